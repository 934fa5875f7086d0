// Records of a gridded file through read3 and write3, all the ways around: whole records and single
// variables, all layers and one, into buffers at odd words; read back bit for bit by the library, by the
// netCDF C API and by ncdump; and the log line of every record written.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "records/record_files.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;
using namespace record_tests;

// Runs in a child whose log is checked afterwards. Steps 1 and 2 are written as whole records
// ("ALL") and step 3 one variable at a time. Every record is then read back several ways inside
// the child, and after the child exits the file is checked from outside with ncdump and the netCDF
// C API.
TEST(Write3Read3, GriddedRecordsRoundTripBitForBit) {
    TempDir dir;
    const std::string path = dir.file("grid.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("G", path, GRID);
                           // The log from here up to mark("reads") is what section(log, "writes")
                           // returns below, so the lines of the create are kept out of the write
                           // check.
                           mark("writes");
                           // Steps 1 and 2 whole; step 3 one variable at a time.
                           for (int step = 1; step <= 2; ++step) {
                               // Step n is written at time (n - 1) * 10000: step 1 at 000000 and
                               // step 2 at 010000, as the expected "Timestep written" lines show.
                               require(write3("G", "ALL", D0, (step - 1) * 10000, grid_record(step).data()));
                           }
                           for (int v = 0; v < 3; ++v) {
                               const Words w = values_of(GRID.vars[v].type, 3, v + 1, VALUES);
                               require(write3("G", GRID.vars[v].name, D0, 20000, w.data()));
                           }
                           mark("reads");
                           // After steps 1 to 3 have been written, the file's entry counts three
                           // records.
                           verify("MXREC", entry(name2fid("G")).MXREC == 3);
                           for (int step = 1; step <= 3; ++step) {
                               const std::string s = " step " + std::to_string(step);
                               const int t = (step - 1) * 10000;
                               const Words rec = grid_record(step);
                               // got is two words longer than the record. The 0xdeadbeef left at
                               // got[rec.size()] shows that the read wrote no word past the
                               // record's end.
                               Words got(rec.size() + 2, 0xdeadbeefu);
                               verify("ALL" + s, read3("G", "ALL", ALLLAYERS3, D0, t, got.data()) &&
                                                     same_words(got.data(), rec) && got[rec.size()] == 0xdeadbeefu);
                               // One variable, all layers, into a buffer that starts at an odd word.
                               std::size_t offset = 0;
                               for (int v = 0; v < 3; ++v) {
                                   // A ZUDBLE value fills two 32-bit words and the other types
                                   // fill one. offset therefore runs through R's VALUES words,
                                   // then D's 2 * VALUES words, then I's VALUES words.
                                   const int wpv = GRID.vars[v].type == ZUDBLE ? 2 : 1;
                                   // want is variable v's slice of the whole record, since in the
                                   // record the variables follow one another in order.
                                   const Words want(rec.begin() + static_cast<std::ptrdiff_t>(offset),
                                                    rec.begin() + static_cast<std::ptrdiff_t>(offset + VALUES * wpv));
                                   offset += VALUES * wpv;
                                   // The buffer is cleared before each read so that words left by
                                   // the previous read cannot make same_words pass.
                                   std::fill(got.begin(), got.end(), 0u);
                                   // Reading into got.data() + 1 makes the buffer start at an odd
                                   // word, so D's doubles land at an address that is not a
                                   // multiple of 8.
                                   verify(GRID.vars[v].name + s,
                                          read3("G", GRID.vars[v].name, ALLLAYERS3, D0, t, got.data() + 1) &&
                                              same_words(got.data() + 1, want));
                                   // One layer of one variable.
                                   std::fill(got.begin(), got.end(), 0u);
                                   // read3 counts layers from 1, while layer_of counts from 0:
                                   // here both mean the second layer. The zero word right after it
                                   // shows that only CELLS * wpv words were written.
                                   verify(GRID.vars[v].name + " layer 2" + s,
                                          read3("G", GRID.vars[v].name, 2, D0, t, got.data() + 1) &&
                                              same_words(got.data() + 1, layer_of(want, 1, CELLS, wpv)) &&
                                              got[1 + CELLS * wpv] == 0u);
                               }
                               // One layer of every variable: the layers follow one another.
                               const Words layer3 = cat({layer_of(float_values(step, 1, VALUES), 2, CELLS, 1),
                                                         layer_of(double_values(step, 2, VALUES), 2, CELLS, 2),
                                                         layer_of(int_values(step, 3, VALUES), 2, CELLS, 1)});
                               // With "ALL" and a single layer, the result is layer 3 of R, then
                               // of D, then of I, packed back to back. The zero at layer3.size()
                               // shows that nothing is written after them.
                               std::fill(got.begin(), got.end(), 0u);
                               verify("ALL layer 3" + s, read3("G", "ALL", 3, D0, t, got.data()) &&
                                                             same_words(got.data(), layer3) &&
                                                             got[layer3.size()] == 0u);
                           }
                       }),
              0);
    // These labels must match the verify calls in the order they ran: MXREC first, then the eight
    // checks of each step.
    Lines labels = {"MXREC"};
    for (const char* s : {" step 1", " step 2", " step 3"}) {
        for (const char* v : {"ALL", "R", "D", "I", "R layer 2", "D layer 2", "I layer 2", "ALL layer 3"}) {
            labels.push_back(v + std::string(s));
        }
    }
    expect_verified(log, labels);
    // One line per record written, nothing else; reading logs nothing.
    EXPECT_EQ(section(log, "writes"),
              (Lines{"     Timestep written to G for date and time   2020001:000000",
                     "     Timestep written to G for date and time   2020001:010000",
                     "     R written to G for   2020001:020000", "     D written to G for   2020001:020000",
                     "     I written to G for   2020001:020000"}));
    // Every line logged in the reads section is a "verified" line, which shows that read3 logs
    // nothing of its own.
    EXPECT_EQ(with_prefix(section(log, "reads"), "     verified").size(), section(log, "reads").size());

    // The file itself, read by others: netCDF's own order is slowest first, so the caller's column-fastest
    // buffer is the variable's array as it stands.
    EXPECT_EQ(tflag_of(path), pairs(3, {{D0, 0}, {D0, 10000}, {D0, 20000}}));
    // ncdump_ints gives long long values, so each word is taken as int32_t first to keep negative
    // values negative.
    std::vector<long long> ints;
    for (int step = 1; step <= 3; ++step) {
        for (uint32_t w : int_values(step, 3, VALUES)) ints.push_back(static_cast<int32_t>(w));
    }
    EXPECT_EQ(ncdump_ints(path, "I"), ints);
    int ncid = -1, r = -1, d = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "R", &r), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "D", &d), NC_NOERR);
    Words fr(3 * VALUES), dr(3 * VALUES * 2);
    // nc_get_var_float reads all three records of R in netCDF's slowest-first order. The result
    // equals each step's buffer in turn, as compared at 306.
    ASSERT_EQ(nc_get_var_float(ncid, r, reinterpret_cast<float*>(fr.data())), NC_NOERR);
    ASSERT_EQ(nc_get_var_double(ncid, d, reinterpret_cast<double*>(dr.data())), NC_NOERR);
    EXPECT_EQ(fr, cat({float_values(1, 1, VALUES), float_values(2, 1, VALUES), float_values(3, 1, VALUES)}));
    EXPECT_EQ(dr, cat({double_values(1, 2, VALUES), double_values(2, 2, VALUES), double_values(3, 2, VALUES)}));
    nc_close(ncid);
}

// One setting of GANTO_LOG_WRITE together with the log it is expected to produce.
struct LogCase {
    std::string label;
    const char* value;  // GANTO_LOG_WRITE; nullptr: undefined
    Lines lines;        // the write lines and results of writing steps 1 and 2
    Lines warning;      // the lines of a refused first write, in order
};

// Lets gtest print a case by its label rather than as raw bytes.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.label; }

class Write3Log : public ::testing::TestWithParam<LogCase> {};

TEST_P(Write3Log, OneLinePerRecordUnlessSwitchedOff) {
    const LogCase& c = GetParam();
    TempDir dir;
    Lines log;
    std::vector<std::pair<std::string, std::string>> env;
    // A null value leaves the variable out of the child's environment entirely, so that case is an
    // undefined variable, not an empty one.
    if (c.value) env.emplace_back("GANTO_LOG_WRITE", c.value);
    ASSERT_EQ(in_child(
                  dir, log,
                  [&] {
                      create("G", dir.file("g.nc"), GRID);
                      mark("writes");
                      const Words rec = grid_record(1);
                      // Logging each write's result interleaves the results with the "written to"
                      // lines, which shows which line belongs to which write.
                      zumsg2(write3("G", "ALL", D0, 0, rec.data()) ? "first true" : "first false");
                      zumsg2(write3("G", "ALL", D0, 10000, rec.data()) ? "second true" : "second false");
                  },
                  env),
              0);
    const Lines s = section(log, "writes");
    Lines got;
    // Only the write lines and the results are kept. The warning lines are checked separately,
    // against c.warning.
    for (const std::string& l : s) {
        if (l.find(" written to ") != std::string::npos || l.find(" true") != std::string::npos ||
            l.find(" false") != std::string::npos) {
            got.push_back(l);
        }
    }
    EXPECT_EQ(got, c.lines);
    expect_in_order(s, c.warning);
}

// In these cases, an undefined variable logs every record, "NO" logs none, and "maybe" fails the
// first write with a warning while the second write logs as the default does. Each instance is
// named by its label.
INSTANTIATE_TEST_SUITE_P(
    Switch, Write3Log,
    ::testing::Values(LogCase{"Undefined",
                              nullptr,
                              {"     Timestep written to G for date and time   2020001:000000", "     first true",
                               "     Timestep written to G for date and time   2020001:010000", "     second true"},
                              {}},
                      LogCase{"Off", "NO", {"     first true", "     second true"}, {}},
                      // A bad value fails the first write; later writes go on with the default.
                      LogCase{
                          "Bad",
                          "maybe",
                          {"     first false", "     Timestep written to G for date and time   2020001:010000",
                           "     second true"},
                          {"     Bad environment vble \"GANTO_LOG_WRITE\"", "     >>--->> WARNING in subroutine WRITE3",
                           "     Invalid arguments: file=\"G\" or variable=\"ALL\"", "     first false"}}),
    [](const ::testing::TestParamInfo<LogCase>& p) { return p.param.label; });
}  // namespace
}  // namespace ganto
