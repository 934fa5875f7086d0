// Derived reads over the buffers of in-memory files: every routine on a two-slot and on a one-slot buffer,
// 8-byte values, the fill from a netCDF file, and the refusal of every slot, count or window that does
// not fit the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "backends/buffered.hpp"
#include "ganto/buffered.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// A variable of 2 layers of 4 x 3 values: slot 0 holds 2 + 8k at place k, slot 1 holds 4 + 8k.
constexpr int NCOLS = 4, NROWS = 3, NLAYS = 2;
constexpr int N = NCOLS * NROWS * NLAYS;
constexpr int TWO = 1, ONE = 2;  // the files holding a two-slot and a one-slot buffer of that variable

template <class T>
std::vector<T> slot_values(int slot) {
    std::vector<T> v(N);
    // Slot 0 holds 2 + 8k and slot 1 holds 4 + 8k, so the two slots differ by exactly 2 at every
    // place. For example, slot 1 at k = 5 is 44. Every expected result below follows from this.
    for (int k = 0; k < N; ++k) v[static_cast<std::size_t>(k)] = static_cast<T>((slot == 0 ? 2 : 4) + 8 * k);
    return v;
}

// Child side: both buffers of floats.
void make_buffers() {
    // File TWO gets both slots from two calls. File ONE gets only slot 0, so its buffer is the
    // 96-byte single slot that the refusal messages report.
    require(bufput3(TWO, 1, N, 0, 10000, slot_values<float>(0).data()) &&
            bufput3(TWO, 1, N, 1, 10000, slot_values<float>(1).data()));
    require(bufput3(ONE, 1, N, 0, 0, slot_values<float>(0).data()));
}

// The places k of a window, in the order of its result.
std::vector<int> window_places(int col0, int col1, int row0, int row1, int lay0, int lay1) {
    std::vector<int> k;
    for (int l = lay0; l <= lay1; ++l) {
        for (int r = row0; r <= row1; ++r) {
            // Column runs fastest, then row, then layer, all 1-based. For example, column 3, row
            // 2, layer 2 gives k = 2 + 4 + 12 = 18.
            for (int c = col0; c <= col1; ++c) k.push_back((c - 1) + NCOLS * (r - 1) + NCOLS * NROWS * (l - 1));
        }
    }
    return k;
}

std::string shown_values(const std::vector<float>& v) {
    std::string s;
    // Values are joined with single spaces, so expected strings built by affine compare exactly.
    for (float x : v) s += (s.empty() ? "" : " ") + num(x);
    return s;
}

// a x + b at each of the places.
std::string affine(float a, float b, const std::vector<int>& places) {
    std::vector<float> v;
    // Slot 0 is affine(8, 2) and slot 1 is affine(8, 4). Each expectation is a line in k over the
    // same places as the read.
    for (int k : places) v.push_back(a * static_cast<float>(k) + b);
    return shown_values(v);
}

// Covers the whole 4 x 3 x 2 grid, which is k = 0 to 23 in order.
std::vector<int> all_places() { return window_places(1, NCOLS, 1, NROWS, 1, NLAYS); }

// Each case is run once on each buffer. Its two strings are the facts expected under the names
// "<name>/two" and "<name>/one".
struct DerivedCase {
    const char* name;
    // Reads from the buffer of the file (two_slots: the caller's two-slot flag) into the result.
    std::function<bool(int fid, int two_slots, std::vector<float>& result)> read;
    std::string two_slot;  // the result on the two-slot buffer ("refused": false)
    std::string one_slot;  // and on the one-slot buffer
};

std::vector<DerivedCase> derived_cases() {
    const std::vector<int> all = all_places();
    const std::vector<int> small = window_places(2, 3, 1, 2, 1, 1);
    const std::vector<int> upper = window_places(1, 2, 3, 3, 2, 2);
    const std::vector<int> corner = window_places(3, 4, 2, 3, 1, 2);
    // The interp helper builds a reader that calls bufint3 over all N values from slot s with
    // weights p and q. The cases show that p weights slot s and q weights the other slot. With s =
    // 0, p = 0.25 and q = 0.75, the result is 0.25(2 + 8k) + 0.75(4 + 8k) = 3.5 + 8k. On the
    // one-slot buffer, every weight pair and either s yields 2 + 8k.
    auto interp = [](int s, float p, float q) {
        return [=](int fid, int two, std::vector<float>& r) { return bufint3(fid, 1, N, s, two, p, q, r.data()); };
    };
    return {
        {"weights 1/4 and 3/4", interp(0, 0.25f, 0.75f), affine(8, 3.5f, all), affine(8, 2, all)},
        {"P 0 gives the other slot", interp(0, 0, 0.75f), affine(8, 4, all), affine(8, 2, all)},
        {"Q 0 gives slot s", interp(0, 0.25f, 0), affine(8, 2, all), affine(8, 2, all)},
        {"P and Q 0 give slot s", interp(0, 0, 0), affine(8, 2, all), affine(8, 2, all)},
        {"from slot 1", interp(1, 0.25f, 0.75f), affine(8, 2.5f, all), affine(8, 2, all)},
        {"window of layer 1",
         [](int fid, int two, std::vector<float>& r) {
             // The window arguments after the grid size are (first column, row, layer, last
             // column, row, layer), giving columns 2 to 3, rows 1 to 2 and layer 1. With p = 0.5
             // and q = 0, the result is slot 0 alone at those six places.
             return bufintx(fid, 1, N, 0, two, NCOLS, NROWS, 2, 1, 1, 3, 2, 1, 0.5f, 0, r.data());
         },
         affine(8, 2, small), affine(8, 2, small)},
        {"window of layer 2",
         [](int fid, int two, std::vector<float>& r) {
             // This covers columns 1 to 2, row 3 and layer 2, read from slot 1. It gives 0.25(4 +
             // 8k) + 0.75(2 + 8k) = 2.5 + 8k.
             return bufintx(fid, 1, N, 1, two, NCOLS, NROWS, 1, 3, 2, 2, 3, 2, 0.25f, 0.75f, r.data());
         },
         affine(8, 2.5f, upper), affine(8, 2, upper)},
        {"extract from slot 0",
         [](int fid, int, std::vector<float>& r) {
             // The argument order is layer range, row range, column range, then the grid as
             // layers, rows, columns, then the slot. This picks layers 1 to 2, rows 2 to 3 and
             // columns 3 to 4. It takes no two-slot flag, so only the buffer itself decides what
             // is there.
             return bufxtr3(fid, 1, 1, 2, 2, 3, 3, 4, NLAYS, NROWS, NCOLS, 0, r.data());
         },
         affine(8, 2, corner), affine(8, 2, corner)},
        {"extract from slot 1",
         [](int fid, int, std::vector<float>& r) {
             // The one-slot buffer has no slot 1, so this read is refused there.
             return bufxtr3(fid, 1, 1, 2, 2, 3, 3, 4, NLAYS, NROWS, NCOLS, 1, r.data());
         },
         affine(8, 4, corner), "refused"},
        {"difference from slot 0",
         [](int fid, int two, std::vector<float>& r) { return bufddt3(fid, 1, N, 0, two, 0.5f, r.data()); },
         affine(0, 1, all), "refused"},
        {"difference from slot 1",
         [](int fid, int two, std::vector<float>& r) { return bufddt3(fid, 1, N, 1, two, 0.5f, r.data()); },
         affine(0, -1, all), "refused"},
    };
}

TEST(BufferedDerived, EveryReadOnATwoSlotAndAOneSlotBuffer) {
    TempDir dir;
    const std::vector<DerivedCase> cases = derived_cases();
    const auto run = run_logged(dir.path(), {}, [&] {
        make_buffers();
        for (const DerivedCase& c : cases) {
            // The two-slot flag passed is 1 for file TWO and 0 for file ONE, matching how each
            // buffer was filled.
            for (const auto& [fid, two, key] : {std::tuple{TWO, 1, "two"}, std::tuple{ONE, 0, "one"}}) {
                constexpr float UNSET = -12345.5f;
                // Starting from a sentinel lets the trim below recover how many values a read
                // wrote. Windows write fewer than N values. The sentinel cannot occur in any
                // expected result.
                std::vector<float> result(N, UNSET);
                const bool ok = c.read(fid, two, result);
                while (!result.empty() && result.back() == UNSET) result.pop_back();  // what the read left
                // A refused read is recorded as "refused" whatever it left in the result.
                report_fact(std::string(c.name) + "/" + key, ok ? shown_values(result) : "refused");
            }
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const DerivedCase& c : cases) {
        want[std::string(c.name) + "/two"] = c.two_slot;
        want[std::string(c.name) + "/one"] = c.one_slot;
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
}

TEST(BufferedDerived, EightByteAndIntegerValues) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        require(bufput3d(TWO, 1, N, 0, 10000, slot_values<double>(0).data()) &&
                bufput3d(TWO, 1, N, 1, 10000, slot_values<double>(1).data()));
        // These checks mirror the float cases in doubles. bufint3d gives 3.5 + 8k. bufintxd with p
        // = 0 and q = 1 returns slot 1 at the window, so r[3] is place 6 (column 3, row 2) and
        // equals 52. bufxtr3d reads layer 2, row 1, column 4, which is k = 15. bufddt3d gives 2 ×
        // (2 − 4) = −4.
        std::vector<double> r(N, -1);
        verify("bufint3d",
               bufint3d(TWO, 1, N, 0, 1, 0.25, 0.75, r.data()) && r[0] == 3.5 && r[N - 1] == 3.5 + 8 * (N - 1));
        verify("bufintxd", bufintxd(TWO, 1, N, 0, 1, NCOLS, NROWS, 2, 1, 1, 3, 2, 1, 0, 1, r.data()) && r[0] == 4 + 8 &&
                               r[3] == 4 + 8 * 6);
        verify("bufxtr3d", bufxtr3d(TWO, 1, 2, 2, 1, 1, 4, 4, NLAYS, NROWS, NCOLS, 1, r.data()) && r[0] == 4 + 8 * 15);
        verify("bufddt3d", bufddt3d(TWO, 1, N, 1, 1, 2.0, r.data()) && r[0] == -4 && r[N - 1] == -4);

        // Integers of slot 1 of a 2-layer 4 x 3 variable: values 24 onward of its buffer.
        std::vector<int32_t> ints(2 * N);
        for (int j = 0; j < 2 * N; ++j) ints[static_cast<std::size_t>(j)] = j;
        // File 3 holds integers 0 to 23 in slot 0 and 24 to 47 in slot 1. Extracting the full grid
        // from slot 1 must therefore return exactly the second half of ints.
        require(bufput3i(3, 1, N, 0, 10000, ints.data()) && bufput3i(3, 1, N, 1, 10000, ints.data() + N));
        std::vector<int32_t> got(N, -1);
        verify("bufxtr3i", bufxtr3i(3, 1, 1, NLAYS, 1, NROWS, 1, NCOLS, NLAYS, NROWS, NCOLS, 1, got.data()) &&
                               got == std::vector<int32_t>(ints.begin() + N, ints.end()));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"bufint3d", "bufintxd", "bufxtr3d", "bufddt3d", "bufxtr3i"});
}

TEST(BufferedDerived, WhatDoesNotFitTheBufferIsRefused) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        make_buffers();
        // The vector is four times N so that the double read below has room. The copy lets the
        // final check prove that no refused call wrote anything.
        std::vector<float> r(4 * N, -1.0f);
        const std::vector<float> untouched = r;
        mark_case("refusals");
        // A one-slot buffer has no second slot, whatever the caller's flag says.
        verify("two slots of a one-slot buffer", !bufint3(ONE, 1, N, 0, 1, 0.5f, 0.5f, r.data()));
        verify("difference of a one-slot buffer", !bufddt3(ONE, 1, N, 0, 0, 1, r.data()));
        // 25 values in each of two slots need 200 bytes, but the buffer holds 192.
        verify("more values than a slot", !bufint3(TWO, 1, N + 1, 0, 1, 0.5f, 0.5f, r.data()));
        verify("negative count", !bufddt3(TWO, 1, -1, 0, 1, 1, r.data()));
        verify("slot 2", !bufint3(TWO, 1, N, 2, 1, 0.5f, 0.5f, r.data()));
        verify("window beyond the columns",
               !bufintx(TWO, 1, N, 0, 1, NCOLS, NROWS, 3, 1, 1, 5, 1, 1, 0.5f, 0.5f, r.data()));
        verify("window beyond the slot",
               !bufintx(TWO, 1, N, 0, 1, NCOLS, NROWS, 1, 1, 1, 1, 1, 3, 0.5f, 0.5f, r.data()));
        verify("window upside down", !bufxtr3(TWO, 1, 1, 1, 2, 1, 1, 1, NLAYS, NROWS, NCOLS, 0, r.data()));
        // This claims a 3-layer grid, so a slot is 144 bytes and slot 1 starts at byte 144.
        // Reaching byte 288 overruns the 192-byte buffer, even though layer 3 alone would be
        // small.
        verify("more layers than the buffer", !bufxtr3(TWO, 1, 3, 3, 1, 1, 1, 1, 3, NROWS, NCOLS, 1, r.data()));
        // The same 4-byte buffer is read as doubles. Two slots of 24 doubles need 384 bytes, which
        // is refused by size.
        verify("wider values", !bufint3d(TWO, 1, N, 1, 1, 0.5, 0.5, reinterpret_cast<double*>(r.data())));
        // Every refusal above must return false before touching the output.
        verify("nothing written", r == untouched);
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log,
                    {"two slots of a one-slot buffer", "difference of a one-slot buffer", "more values than a slot",
                     "negative count", "slot 2", "window beyond the columns", "window beyond the slot",
                     "window upside down", "more layers than the buffer", "wider values", "nothing written"});
    // Only the refusal lines that carry this prefix are compared. Their order follows the order of
    // the calls.
    EXPECT_EQ(
        with_prefix(run.sections.at("refusals"), "     BUF"),
        (Lines{
            "     BUFINT3:  192 bytes at byte 0 outside the internal buffer of 96 bytes for variable 1 of file 2",
            "     BUFDDT3:  192 bytes at byte 0 outside the internal buffer of 96 bytes for variable 1 of file 2",
            "     BUFINT3:  200 bytes at byte 0 outside the internal buffer of 192 bytes for variable 1 of file 1",
            "     BUFDDT3:  negative value count -1 for variable 1 of file 1",
            "     BUFINT3:  slot 2 is neither 0 nor 1 for variable 1 of file 1",
            "     BUFINTX:  window of columns 3 to 5, rows 1 to 1, layers 1 to 1 outside the grid of 4 x 3 x 2 "
            "values for variable 1 of file 1",
            "     BUFINTX:  window of columns 1 to 1, rows 1 to 1, layers 1 to 3 outside the grid of 4 x 3 x 2 "
            "values for variable 1 of file 1",
            "     BUFXTR3:  window of columns 1 to 1, rows 2 to 1, layers 1 to 1 outside the grid of 4 x 3 x 2 "
            "values for variable 1 of file 1",
            "     BUFXTR3:  144 bytes at byte 144 outside the internal buffer of 192 bytes for variable 1 of file 1",
            "     BUFINT3D:  384 bytes at byte 0 outside the internal buffer of 192 bytes for variable 1 of file 1"}));
}

TEST(BufferedDerived, MissingBuffersAreReportedByEachRoutine) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        // File 9 never had a buffer. Each call returns false, so the negated && chains still
        // evaluate every call and each logs one line. Float and integer outputs alias the double
        // vector, which is large enough for all of them.
        std::vector<double> r(N);
        auto* f = reinterpret_cast<float*>(r.data());
        mark_case("missing");
        require(!bufint3(9, 1, N, 0, 1, 1, 1, f) && !bufint3d(9, 1, N, 0, 1, 1, 1, r.data()));
        require(!bufintx(9, 1, N, 0, 1, NCOLS, NROWS, 1, 1, 1, 1, 1, 1, 1, 1, f));
        require(!bufintxd(9, 1, N, 0, 1, NCOLS, NROWS, 1, 1, 1, 1, 1, 1, 1, 1, r.data()));
        require(!bufxtr3(9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, f) &&
                !bufxtr3i(9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, reinterpret_cast<int32_t*>(f)) &&
                !bufxtr3d(9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, r.data()));
        require(!bufddt3(9, 1, N, 0, 1, 1, f) && !bufddt3d(9, 1, N, 0, 1, 1, r.data()));
    });
    ASSERT_EQ(run.status, 0);
    // The missing-buffer messages differ by family. Both interpolations at full size share the
    // INTERP3 text, the windowed ones are named separately, and all three extracts share one
    // message.
    EXPECT_EQ(run.sections.at("missing"),
              (Lines{"     Error referencing internal buffer for INTERP3()",
                     "     Error referencing internal buffer for INTERP3()",
                     "     Error referencing internal buffer for INTERPX()",
                     "     Error referencing internal buffer for INTERPXD()", "     BUFFERED file not yet allocated.",
                     "     BUFFERED file not yet allocated.", "     BUFFERED file not yet allocated.",
                     "     Error referencing internal buffer for DDTVAR3()",
                     "     Error referencing internal buffer for DDTVAR3()"}));
}

TEST(BufferedDerived, FillFromANetcdfFile) {
    TempDir dir;
    const std::string path = dir.file("fill.nc");
    const auto run = run_logged(dir.path(), {}, [&] {
        // Allocation only: a second call finds the buffer and keeps it.
        const Dims5 start = {1, 1, 1, 1, 1}, count = {NCOLS, NROWS, NLAYS, 1, 1};
        // With the read flag false, the call only allocates. The last argument set to 1 makes two
        // float slots, so the buffer is 2 × 24 × 4 = 192 bytes.
        verify("allocated", bufvgt3(7, 1, false, start, count, N, 0, 1) && buffer_of(7, 1).bytes == 2 * N * 4);
        const std::byte* first = buffer_of(7, 1).data;
        // A second call with a smaller count, another slot and a flag of 0 must reuse the existing
        // allocation unchanged: same pointer and same size.
        verify("kept", bufvgt3(7, 1, false, start, count, N / 2, 1, 0) && buffer_of(7, 1).data == first &&
                           buffer_of(7, 1).bytes == 2 * N * 4);
        // The trailing 0 gives one slot of 24 doubles, which is 192 bytes.
        verify("eight-byte values", bufvgt3d(7, 2, false, start, count, N, 0, 0) && buffer_of(7, 2).bytes == N * 8);

        // A netCDF file of one variable: its record fills slot 1 of its buffer.
        Description{GRDDED3, NCOLS, NROWS, NLAYS, 1, 10000, {{"A"}}}.apply();
        require(setenvvar("NCF", path) && open3("NCF", FSNEWFILE3, "BUFTEST"));
        const int fid = name2fid("NCF");
        const std::vector<float> rec = slot_values<float>(1);
        require(write3("NCF", "A", 2020001, 0, rec.data()));
        std::vector<float> got(N, -1.0f);
        // Reading with the fill flag set loads the record into slot 1. Extracting slot 1 over the
        // full grid must then return the record exactly as written.
        verify("filled", bufvgt3(fid, 1, true, start, count, N, 1, 1) &&
                             bufxtr3(fid, 1, 1, NLAYS, 1, NROWS, 1, NCOLS, NLAYS, NROWS, NCOLS, 1, got.data()) &&
                             got == rec);
        mark_case("refused");
        const Dims5 two_records = {NCOLS, NROWS, NLAYS, 2, 1};
        // Two records of 24 floats are 192 bytes, but one slot holds 96, so this is refused before
        // reading.
        verify("more than the slot", !bufvgt3(fid, 1, true, start, two_records, N, 0, 1));
        verify("no such variable", !bufvgt3(fid, 2, true, start, count, N, 0, 1));
        // File 7 has buffers from the allocations above but no open netCDF variable.
        verify("not a netCDF file", !bufvgt3(7, 1, true, start, count, N, 0, 1));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"allocated", "kept", "eight-byte values", "filled", "more than the slot",
                              "no such variable", "not a netCDF file"});
    EXPECT_EQ(with_prefix(run.sections.at("refused"), "     BUF"),
              (Lines{"     BUFVGT3:  192 bytes to read into a slot of 96 bytes for variable 1 of file 1",
                     "     BUFVGT3:  variable 2 not in a netCDF file open as file 1",
                     "     BUFVGT3:  variable 1 not in a netCDF file open as file 7"}));
}

}  // namespace
}  // namespace ganto
