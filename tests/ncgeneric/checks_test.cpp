// The checks of the typed readers and writers, each failing alone with its lines: the open, the variable,
// its rank, time dimension, type and each length role, the transfer and the close; and the refusals that
// keep a call to the file and the step it names (long paths, negative lengths and steps).
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/classic_header.hpp"
#include "ganto/ncgeneric.hpp"
#include "ncgeneric/ncgeneric_cases.hpp"

namespace ganto {
namespace {

using namespace ncgeneric_tests;

// A file of 2 steps with variables of every shape the checks need.
const char* const CHECKS_CDL = R"(netcdf checks {
dimensions:
	time = UNLIMITED ;
	spc = 2 ;
	lay = 2 ;
	row = 3 ;
	col = 4 ;
	one = 1 ;
variables:
	float F2(row, col) ;
	float F3(lay, row, col) ;
	float F4(spc, lay, row, col) ;
	float F1x(one, row, col) ;
	double D2(row, col) ;
	int I2(row, col) ;
	char C2(row, col) ;
	float Z ;
	float T2(time, row, col) ;
	float T0(time) ;
	float F8(one, one, one, one, one, one, row, col) ;
	float F9(one, one, one, one, one, one, one, row, col) ;
data:
 F2 = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;
 F1x = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;
 D2 = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;
 Z = 42 ;
 T2 = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24 ;
 T0 = 10, 20 ;
}
)";

// The file without an unlimited dimension.
const char* const FIXED_CDL = R"(netcdf fixed {
dimensions:
	row = 3 ;
	col = 4 ;
variables:
	float F2(row, col) ;
}
)";

// No value written in CHECKS_CDL is -7, so a refused call that wrote anything into the grid would
// show up.
constexpr float UNTOUCHED = -7.0f;

// dir is declared first, so it is built before checks and fixed call dir.file. Moving those
// members above it would use the folder before it exists.
struct Files {
    testkit::TempDir dir;
    std::string checks = dir.file("checks.nc");
    std::string fixed = dir.file("fixed.nc");
    Files() {
        testkit::cdl_to_nc(CHECKS_CDL, checks);
        testkit::cdl_to_nc(FIXED_CDL, fixed);
        testkit::write_file(dir.file("text.nc"), "not a netCDF file\n");
    }
    // The logical names of the cases.
    void names() const {
        ::setenv("CHK", checks.c_str(), 1);
        ::setenv("FIXED", fixed.c_str(), 1);
        ::setenv("NOFILE", dir.file("absent.nc").c_str(), 1);
        ::setenv("NOTNC", dir.file("text.nc").c_str(), 1);
    }
};

// A grid of 48 values that no reader has touched.
std::vector<float> grid() { return std::vector<float>(48, UNTOUCHED); }
// True only if all 48 values still hold UNTOUCHED.
bool untouched(const std::vector<float>& g) { return g == grid(); }
// The first n values count up from `from`, and the rest stay UNTOUCHED. For example, counting(13,
// 12) is 13..24 followed by 36 sentinels, which is the second step of T2.
std::vector<float> counting(int from, int n) {
    std::vector<float> v(48, UNTOUCHED);
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(from + i);
    return v;
}

// A refusal by a reader of floats: false and the grid untouched.
template <class F>
bool refused(F call) {
    // 48 values are exactly F4's 2*2*3*4, the largest shape any float reader here is given, so no
    // refused read can run past the buffer.
    std::vector<float> g = grid();
    return !call(g.data()) && untouched(g);
}

// Length arguments run fastest first (columns, rows, layers, species). The logged names lose
// trailing blanks ("NOTNC  " shows as NOTNC, and "    " as ""), but an embedded zero byte is kept
// in the logged name. A length-1 dimension still counts toward the rank, so F1x is refused by a
// 2-D reader.
TEST(Checks, EachFailsAloneWithItsLines) {
    Files f;
    const std::string var_not_found = lib(NC_ENOTVAR);
    const std::vector<Case> cases = {
        {"absent file",
         [] { return refused([](float* g) { return readncvar2dr("NOFILE", "F2", 4, 3, g); }); },
         {"Error opening \"NOFILE\"", lib(ENOENT)}},
        {"not a netCDF file",
         [] { return refused([](float* g) { return readncvar2dr("NOTNC  ", "F2", 4, 3, g); }); },
         {"Error opening \"NOTNC\"", lib(NC_ENOTNC)}},
        {"missing variable",
         [] { return refused([](float* g) { return readncvar2dr("CHK", "X", 4, 3, g); }); },
         {"Error reading ID for variable \"X\" in \"CHK\"", var_not_found}},
        {"blank variable name",
         [] { return refused([](float* g) { return readncvar2dr("CHK", "    ", 4, 3, g); }); },
         {"Error reading ID for variable \"\" in \"CHK\"", var_not_found}},
        {"zero byte in the variable name",
         [] { return refused([](float* g) { return readncvar2dr("CHK", std::string_view("F2\0x", 4), 4, 3, g); }); },
         {"Error reading ID for variable \"" + std::string("F2\0x", 4) + "\" in \"CHK\"", var_not_found}},
        {"rank above the member's",
         [] { return refused([](float* g) { return readncvar2dr("CHK", "F3", 4, 3, g); }); },
         {"Bad NDIMS for  \"F3\" in \"CHK\""}},
        {"extra dimension of length 1",
         [] { return refused([](float* g) { return readncvar2dr("CHK", "F1x", 4, 3, g); }); },
         {"Bad NDIMS for  \"F1x\" in \"CHK\""}},
        {"ranks above 7",
         [] {
             // F8 has rank 8 and F9 rank 9; both the whole reader and the step reader refuse them
             // with the rank line.
             return refused([](float* g) { return readncvar2dr("CHK", "F8", 4, 3, g); }) &&
                    refused([](float* g) { return readnvstep4dr("CHK", 1, "F9", 4, 3, 1, 1, g); });
         },
         {"Bad NDIMS for  \"F8\" in \"CHK\"", "Bad NDIMS for  \"F9\" in \"CHK\""}},
        {"scalar member on a dimensioned variable",
         [] { return refused([](float* g) { return readncvar0dr("CHK", "F2", g); }); },
         {"Bad NDIMS for  \"F2\" in \"CHK\""}},
        {"rank before type",
         [] {
             // F3 is float and is read here as int. Only the NDIMS line is logged, because the
             // rank is checked first and the check stops there.
             std::vector<int32_t> g(48, 7);
             return !readncvar2di("CHK", "F3", 4, 3, g.data()) && g == std::vector<int32_t>(48, 7);
         },
         {"Bad NDIMS for  \"F3\" in \"CHK\""}},
        {"int for a float member",
         [] { return refused([](float* g) { return readncvar2dr("CHK", "I2", 4, 3, g); }); },
         {"Bad TYPE for  \"I2\" in \"CHK\""}},
        {"double for a float member",
         [] { return refused([](float* g) { return readncvar2dr("CHK", "D2", 4, 3, g); }); },
         {"Bad TYPE for  \"D2\" in \"CHK\""}},
        {"int for the short and byte members",
         [] {
             // I2 is int, so both the short and the byte readers are refused; each buffer must
             // keep its sevens.
             std::vector<int16_t> s(12, 7);
             std::vector<signed char> b(12, 7);
             return !readncvar2ds("CHK", "I2", 4, 3, s.data()) && !readncvar2db("CHK", "I2", 4, 3, b.data()) &&
                    s == std::vector<int16_t>(12, 7) && b == std::vector<signed char>(12, 7);
         },
         {"Bad TYPE for  \"I2\" in \"CHK\"", "Bad TYPE for  \"I2\" in \"CHK\""}},
        {"char for every member",
         [] {
             // Twelve doubles hold twelve values of any of the five types, so one buffer serves
             // every reader. Each call logs one TYPE line, five in all.
             std::vector<double> g(12);
             return !readncvar2dr("CHK", "C2", 4, 3, reinterpret_cast<float*>(g.data())) &&
                    !readncvar2di("CHK", "C2", 4, 3, reinterpret_cast<int32_t*>(g.data())) &&
                    !readncvar2ds("CHK", "C2", 4, 3, reinterpret_cast<int16_t*>(g.data())) &&
                    !readncvar2db("CHK", "C2", 4, 3, reinterpret_cast<signed char*>(g.data())) &&
                    !readncvar2dd("CHK", "C2", 4, 3, g.data());
         },
         Lines(5, "Bad TYPE for  \"C2\" in \"CHK\"")},
        {"COL",
         [] { return refused([](float* g) { return readncvar2dr("CHK", "F2", 5, 3, g); }); },
         {"Bad COL dimension for  \"F2\" in \"CHK\""}},
        {"ROW, and nothing after it",
         [] { return refused([](float* g) { return readncvar3dr("CHK", "F3", 4, 9, 9, g); }); },
         {"Bad ROW dimension for  \"F3\" in \"CHK\""}},
        {"LVL",
         [] { return refused([](float* g) { return readncvar3dr("CHK", "F3", 4, 3, 3, g); }); },
         {"Bad LVL dimension for  \"F3\" in \"CHK\""}},
        {"SPC",
         [] { return refused([](float* g) { return readncvar4dr("CHK", "F4", 4, 3, 2, 3, g); }); },
         {"Bad SPC dimension for  \"F4\" in \"CHK\""}},
        {"zero and negative lengths",
         [] {
             // A zero or negative column count never matches the file's 4, so both fail as COL.
             return refused([](float* g) { return readncvar2dr("CHK", "F2", 0, 3, g); }) &&
                    refused([](float* g) { return readncvar2dr("CHK", "F2", -4, 3, g); });
         },
         {"Bad COL dimension for  \"F2\" in \"CHK\"", "Bad COL dimension for  \"F2\" in \"CHK\""}},
        {"flat buffer of the right size in the wrong shape",
         [] { return refused([](float* g) { return readncvec2dr("CHK", "F2", 3, 4, g); }); },
         {"Bad COL dimension for  \"F2\" in \"CHK\""}},
        {"reads that pass",
         [] {
             // The && chain stops at the first failure. "F2   " loses its blanks, the flat reader
             // gives the same 12 values, and F1x read as 3-D with one layer matches F2. d[11] is
             // the last of D2's 12 values.
             std::vector<float> a = grid(), b = grid(), c = grid();
             std::vector<double> d(12);
             float z = 0;
             return readncvar2dr("CHK", "F2   ", 4, 3, a.data()) && a == counting(1, 12) &&
                    readncvec2dr("CHK", "F2", 4, 3, b.data()) && b == a &&
                    readncvar3dr("CHK", "F1x", 4, 3, 1, c.data()) && c == a &&
                    readncvar2dd("CHK", "D2", 4, 3, d.data()) && d[11] == 12 && readncvar0dr("CHK", "Z", &z) && z == 42;
         },
         {}},
        // The time-step members.
        {"steps that pass",
         [] {
             // Steps count from 1: step 2 of T2 is 13..24, and step 2 of T0 is 20.
             std::vector<float> a = grid();
             float t = 0;
             return readnvstep2dr("CHK", 2, "T2", 4, 3, a.data()) && a == counting(13, 12) &&
                    readnvstep0dr("CHK", 2, "T0", &t) && t == 20;
         },
         {}},
        {"step beyond the last",
         [] { return refused([](float* g) { return readnvstep2dr("CHK", 3, "T2", 4, 3, g); }); },
         {"Error reading \"T2\" in \"CHK\"", lib(NC_EINVALCOORDS)}},
        {"steps before the first",
         [] {
             // Steps 0 and INT_MIN are not caught by a local check; both reach the library, which
             // reports a coordinate error.
             return refused([](float* g) { return readnvstep2dr("CHK", 0, "T2", 4, 3, g); }) &&
                    refused([](float* g) { return readnvstep0dr("CHK", INT_MIN, "T0", g); });
         },
         {"Error reading \"T2\" in \"CHK\"", lib(NC_EINVALCOORDS), "Error reading \"T0\" in \"CHK\"",
          lib(NC_EINVALCOORDS)}},
        {"no time dimension",
         [] { return refused([](float* g) { return readnvstep1dr("CHK", 1, "F2", 4, g); }); },
         {"Bad TIME-DIMENSION for  \"F2\" in \"CHK\""}},
        {"no time dimension and the rank of the member",
         [] { return refused([](float* g) { return readnvstep2dr("CHK", 1, "F2", 4, 3, g); }); },
         {"Bad NDIMS for  \"F2\" in \"CHK\""}},
        {"time dimension before type",
         [] {
             // The int buffer must keep its sevens, because the call fails at the time-dimension
             // check.
             std::vector<int32_t> g(48, 7);
             return !readnvstep1di("CHK", 1, "I2", 4, g.data()) && g == std::vector<int32_t>(48, 7);
         },
         {"Bad TIME-DIMENSION for  \"I2\" in \"CHK\""}},
        {"file without an unlimited dimension",
         [] {
             // FIXED's F2 has rank 2. The 1-D step reader expects 2 and fails on the missing time
             // dimension, while the 2-D step reader expects 3 and fails on the rank first.
             return refused([](float* g) { return readnvstep1dr("FIXED", 1, "F2", 4, g); }) &&
                    refused([](float* g) { return readnvstep2dr("FIXED", 1, "F2", 4, 3, g); });
         },
         {"Bad TIME-DIMENSION for  \"F2\" in \"FIXED\"", "Bad NDIMS for  \"F2\" in \"FIXED\""}},
        {"absent file for a step",
         [] { return refused([](float* g) { return readnvstep2dr("NOFILE", 1, "T2", 4, 3, g); }); },
         {"Error opening \"NOFILE\"", lib(ENOENT)}},
    };
    // The setup lambda sets the logical names CHK, FIXED, NOFILE and NOTNC to the files made by
    // Files.
    expect_cases(f.dir, cases, [&] { f.names(); });
}

// A writer whose checks fail leaves the file as it was; a step before the first never grows the file.
TEST(Checks, WritersRefuseWithoutChangingTheFile) {
    // Taken before any case, so the check at the end covers every refused write together.
    Files f;
    const std::string before = bytes_of(f.checks);
    // 100..147 fill all 48 values, so any part of the buffer that reached the file would change
    // its bytes.
    const std::vector<float> g = counting(100, 48);
    const std::vector<Case> cases = {
        {"missing variable",
         [&] { return !writencvar2dr("CHK", "X", 4, 3, g.data()); },
         {"Error reading ID for variable \"X\" in \"CHK\"", lib(NC_ENOTVAR)}},
        {"rank", [&] { return !writencvar0dr("CHK", "F2", g.data()); }, {"Bad NDIMS for  \"F2\" in \"CHK\""}},
        {"type", [&] { return !writencvec2dr("CHK", "D2", 4, 3, g.data()); }, {"Bad TYPE for  \"D2\" in \"CHK\""}},
        {"length",
         [&] { return !writencvar2dr("CHK", "F2", 4, -3, g.data()); },
         {"Bad ROW dimension for  \"F2\" in \"CHK\""}},
        {"records of a whole variable",
         [&] { return !writencvar3dr("CHK", "T2", 4, 3, 3, g.data()); },
         {"Bad LVL dimension for  \"T2\" in \"CHK\""}},
        {"time dimension",
         [&] { return !writenvstep1dr("CHK", 1, "F2", 4, g.data()); },
         {"Bad TIME-DIMENSION for  \"F2\" in \"CHK\""}},
        {"steps before the first",
         [&] {
             // None of the steps 0, -1 or INT_MIN may add a record; each is refused with the
             // library's coordinate error.
             return !writenvstep2dr("CHK", 0, "T2", 4, 3, g.data()) && !writenvstep0dr("CHK", -1, "T0", g.data()) &&
                    !writenvstep0dr("CHK", INT_MIN, "T0", g.data());
         },
         {"Error reading \"T2\" in \"CHK\"", lib(NC_EINVALCOORDS), "Error reading \"T0\" in \"CHK\"",
          lib(NC_EINVALCOORDS), "Error reading \"T0\" in \"CHK\"", lib(NC_EINVALCOORDS)}},
        {"absent file",
         [&] { return !writencvar2dr("NOFILE", "F2", 4, 3, g.data()); },
         {"Error opening \"NOFILE\"", lib(ENOENT)}},
    };
    expect_cases(f.dir, cases, [&] { f.names(); });
    // The file must be byte for byte what it was before the refused writes.
    EXPECT_EQ(bytes_of(f.checks), before);
    // A failed open must not leave an empty file behind at the absent path.
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("absent.nc")));
}

// A file that may be read but not written fails at the open, whatever the member; it is left unchanged.
TEST(Checks, WritersRefuseAReadOnlyFile) {
    // The superuser's writes pass the permission check, so the expected EACCES would never appear.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
    Files f;
    // Only the owner's read bit is left, so an open for writing fails.
    std::filesystem::permissions(f.checks, std::filesystem::perms::owner_read);
    const std::string before = bytes_of(f.checks);
    const std::vector<float> g = counting(100, 48);
    expect_cases(
        f.dir,
        {{"whole", [&] { return !writencvar2dr("CHK", "F2", 4, 3, g.data()); }, {"Error opening \"CHK\"", lib(EACCES)}},
         {"step",
          [&] { return !writenvstep2dr("CHK", 3, "T2", 4, 3, g.data()); },
          {"Error opening \"CHK\"", lib(EACCES)}}},
        [&] { f.names(); });
    EXPECT_EQ(bytes_of(f.checks), before);
}

// A whole variable along the unlimited dimension is rewritten in place: its records are the caller's
// length for that role, and their number stays.
TEST(Checks, WholeWriterKeepsTheRecords) {
    // T2 has 2 records, so the whole writer takes 2 as the layer length: 24 values 100..123. Step
    // 2 then reads back 112..123, and the time length stays 2.
    Files f;
    const std::vector<float> g = counting(100, 24);
    // Passing the file's path instead of a logical name is accepted here as well.
    EXPECT_TRUE(writencvar3dr(f.checks, "T2", 4, 3, 2, g.data()));
    std::vector<float> got = grid();
    EXPECT_TRUE(readnvstep2dr(f.checks, 2, "T2", 4, 3, got.data()));
    EXPECT_EQ(got, counting(112, 12));
    EXPECT_EQ(dim_length(f.checks, "time"), 2);
}

TEST(Checks, LinesAreCutAt512Characters) {
    Files f;
    // The expected line is 31 + 300 + 6 + 300 + 1 = 638 characters, so only its first 512 are
    // logged. The call adds three trailing blanks to the logical name, and these are trimmed
    // before the lookup.
    const std::string lname(300, 'L'), vname(300, 'v');
    const std::string line = "Error reading ID for variable \"" + vname + "\" in \"" + lname + "\"";
    expect_cases(f.dir,
                 {{"long names",
                   [&] { return refused([&](float* g) { return readncvar2dr(lname + "   ", vname, 4, 3, g); }); },
                   {line.substr(0, 512), lib(NC_ENOTVAR)}}},
                 [&] { ::setenv(lname.c_str(), f.checks.c_str(), 1); });
}

// A file whose header does not fit its length never reaches netCDF.
TEST(Checks, TruncatedHeaderIsRefusedAtTheOpen) {
    Files f;
    const std::string cut = f.dir.file("cut.nc");
    // Keeps only the first 60 bytes, so the header promises more than the file holds.
    testkit::write_file(cut, bytes_of(f.checks).substr(0, 60));
    // The same check is run here first, so its reason can be matched word for word in the reader's
    // log.
    const ClassicCheck cc = check_classic_header(cut);
    ASSERT_EQ(cc.verdict, ClassicVerdict::refused);
    expect_cases(f.dir,
                 {{"cut",
                   [] { return refused([](float* g) { return readncvar2dr("CUT", "F2", 4, 3, g); }); },
                   {"Error opening \"CUT\"", "Bad netCDF header: " + cc.reason}}},
                 [&] { ::setenv("CUT", cut.c_str(), 1); });
}

// A path is never cut short: one longer than 512 characters is refused, and the file whose path is its
// first 512 characters is neither read nor written.
TEST(Checks, PathLongerThan512IsRefused) {
    testkit::TempDir dir;
    // LONG is this path plus "x", 513 characters. If the value were cut to 512, it would name the
    // real file made below.
    const std::string path = path_of_512(dir);
    ASSERT_EQ(path.size(), 512u);
    const std::vector<std::string_view> dims = {"col"}, vars = {"V"}, none = {""};
    // One variable takes 7 dimension slots, fastest first; only the first is used.
    const std::vector<std::string_view> slots = {"col", "", "", "", "", "", ""};
    ASSERT_TRUE(createnc(path, "", "", 1, dims, std::vector<int32_t>{2}, 1, vars, std::vector<int32_t>{NC_FLOAT},
                         std::vector<int32_t>{1}, slots, none, none, none));
    const std::vector<float> one = {1, 2};
    ASSERT_TRUE(writencvar1dr(path, "V", 2, one.data()));
    const std::string before = bytes_of(path);
    const std::vector<float> other = {3, 4};
    expect_cases(dir,
                 {{"write",
                   [&] { return !writencvar1dr("LONG", "V", 2, other.data()); },
                   {"Error opening \"LONG\"", "Path longer than 512 characters"}},
                  {"read",
                   [] {
                       // The zeros must survive, proving nothing was read from the 512-character
                       // file.
                       std::vector<float> g = {0, 0};
                       return !readncvar1dr("LONG", "V", 2, g.data()) && g == std::vector<float>{0, 0};
                   },
                   {"Error opening \"LONG\"", "Path longer than 512 characters"}}},
                 [&] { ::setenv("LONG", (path + "x").c_str(), 1); });
    // The refused write must leave the real file's bytes unchanged.
    EXPECT_EQ(bytes_of(path), before);
}

// A caller length is compared with the file's in signed 64 bits: a negative one never matches, not even
// a dimension longer than 2**31 that 32 bits would show as that negative number.
TEST(Checks, NegativeLengthNeverMatchesALongDimension) {
    testkit::TempDir dir;
    const std::string path = dir.file("long.nc");
    int ncid = -1, dimid = -1, varid = -1, old = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_64BIT_OFFSET, &ncid), NC_NOERR);
    // Without fill, the creation writes none of the 4294967292 bytes of B.
    ASSERT_EQ(nc_set_fill(ncid, NC_NOFILL, &old), NC_NOERR);  // the file stays sparse
    // 4294967292 is 2**32 - 4, which a signed 32-bit length would show as -4, the value the reader
    // is given below.
    ASSERT_EQ(nc_def_dim(ncid, "long", 4294967292u, &dimid), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "B", NC_BYTE, 1, &dimid, &varid), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
    expect_cases(dir,
                 {{"-4",
                   [] {
                       // b must keep its 7, since the call is refused before anything is read.
                       signed char b = 7;
                       return !readncvar1db("LONGDIM", "B", -4, &b) && b == 7;
                   },
                   {"Bad COL dimension for  \"B\" in \"LONGDIM\""}}},
                 [&] { ::setenv("LONGDIM", path.c_str(), 1); });
}

// Every step succeeds but the close, which writes the step: the result is false.
TEST(Checks, FailedCloseMakesTheResultFalse) {
    testkit::TempDir dir;
    const std::string path = dir.file("full.nc");
    const std::vector<std::string_view> dims = {"col", "time"}, vars = {"PAD", "T"}, none = {"", ""};
    // Two variables take 7 slots each: slot 0 holds PAD's only dimension, and slot 7 holds T's.
    std::vector<std::string_view> slots(14, "");
    slots[0] = "col";
    slots[7] = "time";
    ASSERT_TRUE(createnc(path, "", "", 2, dims, std::vector<int32_t>{4096, 0}, 2, vars,
                         std::vector<int32_t>{NC_FLOAT, NC_FLOAT}, std::vector<int32_t>{1, 1}, slots, none, none,
                         none));
    // The limit is set to the file's current size, so writing the first record of T would grow the
    // file past it.
    const auto size = static_cast<rlim_t>(std::filesystem::file_size(path));
    expect_cases(dir,
                 {{"close",
                   [] {
                       const float v = 1;
                       // Every check passes, and only the close, which writes the step, fails; the
                       // result must still be false.
                       return !writenvstep0dr("FULL", 1, "T", &v);
                   },
                   {"Error closing \"FULL\"", lib(EFBIG)}}},
                 [&] {
                     ::setenv("FULL", path.c_str(), 1);
                     testkit::mark_case("setup");  // the log is chosen before the limit
                     // Ignored so that going past the size limit makes the write fail with EFBIG
                     // instead of ending the process.
                     std::signal(SIGXFSZ, SIG_IGN);
                     // Both the soft and the hard limit are set to the file's current size.
                     const rlimit limit{size, size};
                     testkit::require(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
                 });
}

}  // namespace
}  // namespace ganto
