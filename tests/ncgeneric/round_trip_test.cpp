// Values written and read back bit for bit through every public reader and writer, for the five element
// types and every rank: whole variables, flat buffers and time steps, with the fill values of the steps not
// yet written; and files made by ncgen in each classic format read by the readers.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ganto/ncgeneric.hpp"
#include "ncgeneric/ncgeneric_cases.hpp"

namespace ganto {
namespace {

using namespace ncgeneric_tests;

// The element types as the tests see them: the netCDF type, its fill value, its CDL name and the public
// names of each family, by rank (the flat-buffer families from rank 2).
template <class T>
struct Kind;
// Each tuple is indexed by rank, so std::get<N> picks the rank-N member; the flat-buffer tuples
// begin at rank 2, hence std::get<N - 2> for them.
template <>
struct Kind<float> {
    // create_file types all three variables with this code.
    static constexpr int code = NC_FLOAT;
    // The value the step readers must return for steps never written.
    static constexpr float fill = NC_FILL_FLOAT;
    static constexpr const char* cdl = "float";
    static constexpr auto var_read = std::tuple{readncvar0dr, readncvar1dr, readncvar2dr, readncvar3dr, readncvar4dr};
    static constexpr auto var_write =
        std::tuple{writencvar0dr, writencvar1dr, writencvar2dr, writencvar3dr, writencvar4dr};
    static constexpr auto vec_read = std::tuple{readncvec2dr, readncvec3dr, readncvec4dr};
    static constexpr auto vec_write = std::tuple{writencvec2dr, writencvec3dr, writencvec4dr};
    static constexpr auto step_read =
        std::tuple{readnvstep0dr, readnvstep1dr, readnvstep2dr, readnvstep3dr, readnvstep4dr};
    static constexpr auto step_write =
        std::tuple{writenvstep0dr, writenvstep1dr, writenvstep2dr, writenvstep3dr, writenvstep4dr};
};
template <>
struct Kind<int32_t> {
    static constexpr int code = NC_INT;
    static constexpr int32_t fill = NC_FILL_INT;
    static constexpr const char* cdl = "int";
    static constexpr auto var_read = std::tuple{readncvar0di, readncvar1di, readncvar2di, readncvar3di, readncvar4di};
    static constexpr auto var_write =
        std::tuple{writencvar0di, writencvar1di, writencvar2di, writencvar3di, writencvar4di};
    static constexpr auto vec_read = std::tuple{readncvec2di, readncvec3di, readncvec4di};
    static constexpr auto vec_write = std::tuple{writencvec2di, writencvec3di, writencvec4di};
    static constexpr auto step_read =
        std::tuple{readnvstep0di, readnvstep1di, readnvstep2di, readnvstep3di, readnvstep4di};
    static constexpr auto step_write =
        std::tuple{writenvstep0di, writenvstep1di, writenvstep2di, writenvstep3di, writenvstep4di};
};
template <>
struct Kind<int16_t> {
    static constexpr int code = NC_SHORT;
    static constexpr int16_t fill = NC_FILL_SHORT;
    static constexpr const char* cdl = "short";
    static constexpr auto var_read = std::tuple{readncvar0ds, readncvar1ds, readncvar2ds, readncvar3ds, readncvar4ds};
    static constexpr auto var_write =
        std::tuple{writencvar0ds, writencvar1ds, writencvar2ds, writencvar3ds, writencvar4ds};
    static constexpr auto vec_read = std::tuple{readncvec2ds, readncvec3ds, readncvec4ds};
    static constexpr auto vec_write = std::tuple{writencvec2ds, writencvec3ds, writencvec4ds};
    static constexpr auto step_read =
        std::tuple{readnvstep0ds, readnvstep1ds, readnvstep2ds, readnvstep3ds, readnvstep4ds};
    static constexpr auto step_write =
        std::tuple{writenvstep0ds, writenvstep1ds, writenvstep2ds, writenvstep3ds, writenvstep4ds};
};
// signed char stands for NC_BYTE, whose values are signed, -128 through 127.
template <>
struct Kind<signed char> {
    static constexpr int code = NC_BYTE;
    static constexpr signed char fill = NC_FILL_BYTE;
    static constexpr const char* cdl = "byte";
    static constexpr auto var_read = std::tuple{readncvar0db, readncvar1db, readncvar2db, readncvar3db, readncvar4db};
    static constexpr auto var_write =
        std::tuple{writencvar0db, writencvar1db, writencvar2db, writencvar3db, writencvar4db};
    static constexpr auto vec_read = std::tuple{readncvec2db, readncvec3db, readncvec4db};
    static constexpr auto vec_write = std::tuple{writencvec2db, writencvec3db, writencvec4db};
    static constexpr auto step_read =
        std::tuple{readnvstep0db, readnvstep1db, readnvstep2db, readnvstep3db, readnvstep4db};
    static constexpr auto step_write =
        std::tuple{writenvstep0db, writenvstep1db, writenvstep2db, writenvstep3db, writenvstep4db};
};
template <>
struct Kind<double> {
    static constexpr int code = NC_DOUBLE;
    static constexpr double fill = NC_FILL_DOUBLE;
    static constexpr const char* cdl = "double";
    static constexpr auto var_read = std::tuple{readncvar0dd, readncvar1dd, readncvar2dd, readncvar3dd, readncvar4dd};
    static constexpr auto var_write =
        std::tuple{writencvar0dd, writencvar1dd, writencvar2dd, writencvar3dd, writencvar4dd};
    static constexpr auto vec_read = std::tuple{readncvec2dd, readncvec3dd, readncvec4dd};
    static constexpr auto vec_write = std::tuple{writencvec2dd, writencvec3dd, writencvec4dd};
    static constexpr auto step_read =
        std::tuple{readnvstep0dd, readnvstep1dd, readnvstep2dd, readnvstep3dd, readnvstep4dd};
    static constexpr auto step_write =
        std::tuple{writenvstep0dd, writenvstep1dd, writenvstep2dd, writenvstep3dd, writenvstep4dd};
};

// Values that differ by position and by salt, and that any conversion on the way would change: reals
// with all the digits of their type, integers near the ends of their range, of both signs.
template <class T>
std::vector<T> values(std::size_t n, int salt) {
    std::vector<T> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            // Thirds have no exact binary form and so fill every digit: i = 0 with salt 2 gives
            // 2.333..., which a narrowing on the way would change.
            v[i] = (T(1) + T(i)) / T(3) + T(salt);
        } else {
            // Counted in long long so the subtraction stays exact for the small types; with at
            // most 48 values and a salt of at most 5, byte values stay within 75 through 127 in
            // size, e.g. int16_t, i = 1, salt 2 gives -32764.
            const auto magnitude =
                static_cast<long long>(std::numeric_limits<T>::max()) - static_cast<long long>(i) - salt;
            v[i] = static_cast<T>(i % 2 != 0 ? -magnitude : magnitude);
        }
    }
    return v;
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    // Compared byte for byte, so a real off in its last bit fails, and no tolerance applies.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// A member called with its lengths, from an array.
template <class F, std::size_t N, class G>
bool whole(F fn, const std::string& file, const std::string& var, const std::array<int32_t, N>& len, G grid) {
    // The lengths become separate arguments: rank 2 with {4, 3} calls fn(file, var, 4, 3, grid),
    // and rank 0 calls fn(file, var, grid).
    return std::apply([&](auto... l) { return fn(file, var, l..., grid); }, len);
}
template <class F, std::size_t N, class G>
bool one_step(F fn, const std::string& file, int32_t jstep, const std::string& var, const std::array<int32_t, N>& len,
              G grid) {
    // As whole, with the step number placed between the file and the variable name.
    return std::apply([&](auto... l) { return fn(file, jstep, var, l..., grid); }, len);
}

// Rank N uses the first N lengths: rank 4 holds 4 * 3 * 2 * 2 = 48 values.
constexpr std::array<int32_t, 4> LENGTHS = {4, 3, 2, 2};
const std::vector<std::string_view> DIMS = {"col", "row", "lay", "spc", "time"};

// Creates a file with the whole variable W of rank N and the step variables S and O of rank N + 1, the
// unlimited dimension last in the caller's order.
template <class T, std::size_t N>
void create_file(const std::string& path) {
    // time gets size 0; the check that its length is 3 after step 3 is written relies on it
    // growing with the records.
    const std::vector<int32_t> sizes = {LENGTHS[0], LENGTHS[1], LENGTHS[2], LENGTHS[3], 0};
    // Seven dimension slots for each of the three variables: slot 7k + j is dimension j of
    // variable k, and unused slots stay empty.
    std::vector<std::string_view> slots(21, "");
    for (std::size_t j = 0; j < N; ++j) slots[j] = slots[7 + j] = slots[14 + j] = DIMS[j];
    // time goes in slot N of S and O, after the N fixed dimensions, e.g. col, row, time at rank 2.
    slots[7 + N] = slots[14 + N] = "time";
    const std::vector<std::string_view> names = {"W", "S", "O"}, blank = {"", "", ""};
    const std::vector<int32_t> types(3, Kind<T>::code), ranks = {int32_t(N), int32_t(N + 1), int32_t(N + 1)};
    ASSERT_TRUE(createnc(path, "", "", 5, DIMS, sizes, 3, names, types, ranks, slots, blank, blank, blank));
}

template <class T, std::size_t N>
void round_trip(const testkit::TempDir& dir) {
    SCOPED_TRACE("rank " + std::to_string(N));
    const std::string path = dir.file("rank" + std::to_string(N) + ".nc");
    create_file<T, N>(path);
    // An ASSERT failure inside create_file returns only from create_file, so the check is repeated
    // here to stop this rank.
    if (::testing::Test::HasFatalFailure()) return;
    std::array<int32_t, N> len{};
    std::copy_n(LENGTHS.begin(), N, len.begin());
    // At rank 0 the product of no lengths is 1, a single value.
    std::size_t n = 1;
    for (int32_t l : len) n *= static_cast<std::size_t>(l);
    std::vector<T> got(n);

    // A whole variable; a second write leaves only its own values.
    const auto write = std::get<N>(Kind<T>::var_write);
    const auto read = std::get<N>(Kind<T>::var_read);
    EXPECT_TRUE(whole(write, path, "W", len, values<T>(n, 1).data()));
    // The trailing blanks in "W  " still name W: the read below expects the values of salt 2, not
    // salt 1.
    EXPECT_TRUE(whole(write, path, "W  ", len, values<T>(n, 2).data()));
    EXPECT_TRUE(whole(read, path, "W", len, got.data()));
    EXPECT_TRUE(same_bits(got, values<T>(n, 2)));
    if constexpr (N >= 2) {
        // The flat-buffer twins move the same values to and from the same places.
        EXPECT_TRUE(whole(std::get<N - 2>(Kind<T>::vec_write), path, "W", len, values<T>(n, 3).data()));
        std::vector<T> flat(n);
        EXPECT_TRUE(whole(std::get<N - 2>(Kind<T>::vec_read), path, "W", len, flat.data()));
        EXPECT_TRUE(whole(read, path, "W", len, got.data()));
        EXPECT_TRUE(same_bits(flat, values<T>(n, 3)));
        EXPECT_TRUE(same_bits(got, flat));
    }

    // Steps 1 and 3: step 2 and every step of the other variable hold the fill value.
    const auto write_step = std::get<N>(Kind<T>::step_write);
    const auto read_step = std::get<N>(Kind<T>::step_read);
    // Step 3 is written before step 1, which grows time to 3 and leaves step 2 never written.
    EXPECT_TRUE(one_step(write_step, path, 3, "S", len, values<T>(n, 5).data()));
    EXPECT_TRUE(one_step(write_step, path, 1, "S", len, values<T>(n, 4).data()));
    EXPECT_EQ(dim_length(path, "time"), 3);
    const std::vector<T> fill(n, Kind<T>::fill);
    const std::vector<std::vector<T>> want = {values<T>(n, 4), fill, values<T>(n, 5)};
    for (int32_t s = 1; s <= 3; ++s) {
        EXPECT_TRUE(one_step(read_step, path, s, "S", len, got.data()));
        EXPECT_TRUE(same_bits(got, want[static_cast<std::size_t>(s - 1)])) << "step " << s;
        // O shares the time dimension, so it has three steps too, all holding fill values.
        EXPECT_TRUE(one_step(read_step, path, s, "O", len, got.data()));
        EXPECT_TRUE(same_bits(got, fill)) << "other variable, step " << s;
    }
}

template <class T>
class RoundTrip : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, int32_t, int16_t, signed char, double>;
// Each of the five element types runs the whole test once.
TYPED_TEST_SUITE(RoundTrip, ElementTypes);

TYPED_TEST(RoundTrip, EveryRankAndFamilyKeepsTheBits) {
    testkit::TempDir dir;
    // Expands to round_trip<TypeParam, 0> through round_trip<TypeParam, 4> in order, each rank in
    // its own file.
    [&]<std::size_t... N>(std::index_sequence<N...>) { (round_trip<TypeParam, N>(dir), ...); }
    (std::make_index_sequence<5>{});
}

// Files that ncgen makes, in each classic format: every element type read whole and by step.
class NcgenFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(NcgenFiles, AreReadByTheReaders) {
    testkit::TempDir dir;
    const std::string path = dir.file("ncgen.nc");
    testkit::cdl_to_nc(R"(netcdf ncgen {
dimensions:
	t = UNLIMITED ;
	r = 2 ;
	c = 3 ;
variables:
	float F(r, c) ;
	int I(r, c) ;
	short S(r, c) ;
	byte B(r, c) ;
	double D(r, c) ;
	double DT(t, c) ;
	byte BT(t) ;
data:
 F = 0.5, -1.25, 3e+38, 1e-45, 7, -0 ;
 I = 2147483647, -2147483647, 0, 1, -1, 65536 ;
 S = 32767, -32767, 0, 1, -1, 256 ;
 B = 127, -127, 0, 1, -1, 64 ;
 D = 0.1, -1e+300, 4.9e-324, 2, 3, 4 ;
 DT = 1, 2, 3, 4, 5, 6 ;
 BT = -5, 5 ;
}
)",
                       path, GetParam());
    std::vector<float> f(6);
    std::vector<int32_t> i(6);
    std::vector<int16_t> s(6);
    std::vector<signed char> b(6);
    std::vector<double> d(6), dt(3);
    signed char bt = 0;
    // Lengths are given fastest first, c = 3 then r = 2, matching F(r, c).
    EXPECT_TRUE(readncvar2dr(path, "F", 3, 2, f.data()));
    EXPECT_TRUE(readncvar2di(path, "I", 3, 2, i.data()));
    // S is read with the flat-buffer reader, which must also take a file made by ncgen.
    EXPECT_TRUE(readncvec2ds(path, "S", 3, 2, s.data()));
    EXPECT_TRUE(readncvar2db(path, "B", 3, 2, b.data()));
    EXPECT_TRUE(readncvar2dd(path, "D", 3, 2, d.data()));
    // Step 2 of DT is its second record, the values 4, 5 and 6.
    EXPECT_TRUE(readnvstep1dd(path, 2, "DT", 3, dt.data()));
    // Step 1 of the byte record variable BT is its first value, -5.
    EXPECT_TRUE(readnvstep0db(path, 1, "BT", &bt));
    // The expected values are the data section's, in the file's order.
    EXPECT_EQ(f, (std::vector<float>{0.5f, -1.25f, 3e38f, 1e-45f, 7, -0.0f}));
    EXPECT_EQ(i, (std::vector<int32_t>{2147483647, -2147483647, 0, 1, -1, 65536}));
    EXPECT_EQ(s, (std::vector<int16_t>{32767, -32767, 0, 1, -1, 256}));
    EXPECT_EQ(b, (std::vector<signed char>{127, -127, 0, 1, -1, 64}));
    EXPECT_EQ(d, (std::vector<double>{0.1, -1e300, 4.9e-324, 2, 3, 4}));
    EXPECT_EQ(dt, (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(bt, -5);
}

// Each of the three classic formats makes its own instance of the test.
INSTANTIATE_TEST_SUITE_P(Formats, NcgenFiles, ::testing::Values("classic", "64-bit offset", "netCDF-4 classic model"));

}  // namespace
}  // namespace ganto
