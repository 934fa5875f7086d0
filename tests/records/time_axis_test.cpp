// The time axis of records: time-stepped, two-record and time-independent files, steps off the axis and
// steps never written, a step without magnitude, the flags of a file without variables, and read-only
// files.
#include <gtest/gtest.h>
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

// Steps take the file's two records in turn: with times 0, 10000, 20000 and 30000, step 3 lands in
// record 1 and step 4 in record 2, each over the step written there before.
TEST(Write3Read3, TwoRecordFilesTakeTheStepsInTurn) {
    TempDir dir;
    const std::string path = dir.file("turn.nc");
    // The negative time step makes this a two-record file, as the final flag check bears out; the
    // two variables hold four words each, so a whole record is eight words.
    const Desc turn = {GRDDED3, 2, 2, 1, 1, -10000, {{"A", ZUREAL}, {"B", ZUREAL}}};
    Lines log;
    // Everything the body logs goes to log, and each mark starts the section that the checks below
    // read back by its label.
    ASSERT_EQ(
        in_child(dir, log,
                 [&] {
                     create("T", path, turn);
                     Words got(8, 0);
                     mark("unwritten");
                     // Nothing is written yet, so the read fails and RDTFLAG warns that variable A
                     // has no step there.
                     verify("unwritten", !read3("T", "A", 1, D0, 0, got.data()));
                     mark("writes");
                     for (int step = 1; step <= 4; ++step) {
                         // A's four values come first, then B's; float_values differs by step and
                         // by variable, so a read can show which write it found.
                         const Words rec = cat({float_values(step, 1, 4), float_values(step, 2, 4)});
                         require(write3("T", "ALL", D0, (step - 1) * 10000, rec.data()));
                         // MXREC is logged after each write and counts 1 to 4, one more per step,
                         // even though the file keeps only two records.
                         zumsg2("MXREC " + std::to_string(entry(name2fid("T")).MXREC));
                     }
                     mark("reads");
                     // ALL at layer 1 returns both variables in order, which shows that step 3 is
                     // whole in record 1.
                     verify("step 3", read3("T", "ALL", 1, D0, 20000, got.data()) &&
                                          same_words(got.data(), cat({float_values(3, 1, 4), float_values(3, 2, 4)})));
                     // Reading B alone fills only its four values from the start of the buffer.
                     verify("step 4",
                            read3("T", "B", 1, D0, 30000, got.data()) && same_words(got.data(), float_values(4, 2, 4)));
                     mark("overwritten");
                     // Record 2 now holds step 4, so its flags no longer match step 2, and each
                     // variable is reported as not available.
                     verify("step 2", !read3("T", "ALL", 1, D0, 10000, got.data()));
                 }),
        0);
    expect_verified(log, {"unwritten", "step 3", "step 4", "step 2"});
    // One MXREC line per write, in order, as logged inside the loop above.
    EXPECT_EQ(with_prefix(section(log, "writes"), "     MXREC"),
              (Lines{"     MXREC 1", "     MXREC 2", "     MXREC 3", "     MXREC 4"}));
    expect_in_order(section(log, "unwritten"),
                    {"     >>--->> WARNING in subroutine RDTFLAG",
                     "     Time step not available in file T                for variable A"});
    // Record 2 holds step 4 now: step 2 is no longer available, for either variable.
    const Lines over = section(log, "overwritten");
    EXPECT_EQ(with_prefix(over, "     Time step not available"),
              (Lines{"     Time step not available in file T                for variable A",
                     "     Time step not available in file T                for variable B"}));
    // Record 1 ends holding step 3 and record 2 step 4: after four writes, steps 1 and 2 are gone.
    EXPECT_EQ(tflag_of(path), pairs(2, {{D0, 20000}, {D0, 30000}}));
}

// A time step of 0 makes the file time-independent: one record, whatever date and time a write or
// read names.
TEST(Write3Read3, TimeIndependentFilesTakeAnyDateAndTime) {
    TempDir dir;
    const std::string path = dir.file("fixed.nc");
    // B is an integer variable, so its words are built with int_values rather than float_values.
    const Desc fixed = {GRDDED3, 2, 2, 1, 1, 0, {{"A", ZUREAL}, {"B", ZUINT}}};
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("F", path, fixed);
                           Words got(8, 0);
                           mark("unwritten");
                           // The record exists from the start; its flags say that nothing is written.
                           verify("unwritten", !read3("F", "ALL", 1, D0, 0, got.data()));
                           mark("writes");
                           const Words rec = cat({float_values(1, 1, 4), int_values(1, 2, 4)});
                           // The date and time are arbitrary; the single record takes them.
                           require(write3("F", "ALL", 2021100, 123456, rec.data()));
                           const Words b = int_values(2, 2, 4);
                           // Rewriting B alone at yet another date leaves A as the first write
                           // left it.
                           require(write3("F", "B", 1999001, 0, b.data()));
                           mark("reads");
                           // A third date still finds the record: A from the first write, B from
                           // the second.
                           verify("any time", read3("F", "ALL", ALLLAYERS3, 1980123, 235959, got.data()) &&
                                                  same_words(got.data(), cat({float_values(1, 1, 4), b})));
                           // However many writes, a time-independent file keeps MXREC at 1.
                           verify("MXREC", entry(name2fid("F")).MXREC == 1);
                       }),
              0);
    expect_verified(log, {"unwritten", "any time", "MXREC"});
    EXPECT_EQ(with_prefix(section(log, "unwritten"), "     Time step not available"),
              (Lines{"     Time step not available in file F                for variable A",
                     "     Time step not available in file F                for variable B"}));
    // Writing ALL logs a record message and writing one variable logs its name, one line each.
    EXPECT_EQ(section(log, "writes"), (Lines{"     Record written to F", "     B written to F"}));
    // Only the verify lines fall in this section: neither read logs anything.
    EXPECT_EQ(section(log, "reads"), (Lines{"     verified any time", "     verified MXREC"}));
    // Both variables' flags are stored as 0, not as the dates the writes named.
    EXPECT_EQ(ncdump_ints(path, "TFLAG"), (std::vector<long long>{0, 0, 0, 0}));
}

TEST(Write3Read3, StepsOffTheAxisAndStepsNeverWritten) {
    TempDir dir;
    const std::string path = dir.file("hourly.nc");
    // Hourly steps from D0, with three variables of four words each, twelve in a whole record.
    const Desc hourly = {GRDDED3, 2, 2, 1, 1, 10000, {{"A", ZUREAL}, {"B", ZUREAL}, {"C", ZUREAL}}};
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("H", path, hourly);
                           const Words rec = cat({float_values(1, 1, 4), float_values(1, 2, 4), float_values(1, 3, 4)});
                           Words got(12, 0);
                           mark("write between steps");
                           // Time 3000 lies between step 1 at 0 and step 2 at 10000, so the write
                           // is refused and the file's start and step are logged.
                           verify("between", !write3("H", "ALL", D0, 3000, rec.data()));
                           mark("write before start");
                           // 2019365:230000 is one hour before D0's 2020001:000000, before the
                           // first step, so it is refused too.
                           verify("before", !write3("H", "A", 2019365, 230000, rec.data()));
                           mark("read between steps");
                           // A read between steps also fails, in RDTFLAG, with the requested time,
                           // start and step logged.
                           verify("read between", !read3("H", "A", 1, D0, 3000, got.data()));
                           // Step 3 alone: steps 1 and 2 come into existence unwritten.
                           mark("write step 3");
                           // Writing A and C at step 3 creates records 1 and 2 unwritten; B of
                           // step 3 is never written.
                           require(write3("H", "A", D0, 20000, rec.data()) && write3("H", "C", D0, 20000, rec.data()));
                           mark("step 1");
                           // Record 1 exists but its flags say unwritten, so step 1 is reported as
                           // not available.
                           verify("step 1", !read3("H", "A", 1, D0, 0, got.data()));
                           mark("step 3 all");
                           // ALL fails because B of step 3 is missing, even though A and C are
                           // there.
                           verify("step 3 all", !read3("H", "ALL", 1, D0, 20000, got.data()));
                           mark("step 3 C");
                           // A single-variable write takes its values from the start of the
                           // buffer, so C holds the first four words of rec, which are A's values.
                           verify("step 3 C", read3("H", "C", 1, D0, 20000, got.data()) &&
                                                  same_words(got.data(), Words(rec.begin(), rec.begin() + 4)));
                           mark("step 4");
                           // Step 4 lies past the last of the three records, so it reads as not
                           // yet written, with no netCDF error.
                           verify("step 4", !read3("H", "ALL", 1, D0, 30000, got.data()));
                           verify("MXREC", entry(name2fid("H")).MXREC == 3);
                       }),
              0);
    expect_verified(log, {"between", "before", "read between", "step 1", "step 3 all", "step 3 C", "step 4", "MXREC"});
    expect_in_order(section(log, "write between steps"),
                    {"     Requested date & time:  2020001:003000",
                     "     File starting date & time:  2020001:000000  time step:    010000",
                     "     >>--->> WARNING in subroutine WRITE3", "     Time step error writing file:  H"});
    expect_in_order(section(log, "write before start"),
                    {"     Requested date & time:  2019365:230000", "     Time step error writing file:  H"});
    expect_in_order(section(log, "read between steps"),
                    {"     Requested date & time:      2020001:003000",
                     "     File starting date & time:  2020001:000000", "     File time step:           010000",
                     "     >>--->> WARNING in subroutine RDTFLAG", "     Time step error for file:  H"});
    EXPECT_EQ(with_prefix(section(log, "step 1"), "     Time step"),
              Lines{"     Time step not available in file H                for variable A"});
    // Only the variable that was not written at step 3 is reported.
    EXPECT_EQ(with_prefix(section(log, "step 3 all"), "     Time step"),
              Lines{"     Time step not available in file H                for variable B"});
    // A step after the last record of a file open for writing: not written yet, like in a read-only file.
    const Lines s4 = section(log, "step 4");
    EXPECT_EQ(with_prefix(s4, "     Time step"), Lines{"     Time step not yet written in netCDF file H"})
        << ::testing::PrintToString(s4);
    EXPECT_EQ(with_prefix(s4, "     netCDF error"), Lines{});
    // Eighteen ints, a date-and-time pair for each of three variables in each of three records:
    // records 1 and 2 are all fill, and in record 3 only B's pair is fill.
    EXPECT_EQ(tflag_of(path),
              (std::vector<int>{NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT,
                                NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, D0, 20000,
                                NC_FILL_INT, NC_FILL_INT, D0, 20000}));
}

// A time step of -2**31 passes creation (the full description checks are off), but its magnitude has no
// 32-bit value: no date lies on its axis.
TEST(Write3Read3, StepWithoutMagnitudeHasNoDatesOnItsAxis) {
    TempDir dir;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("X", dir.file("x.nc"), {GRDDED3, 2, 2, 1, 1, INT32_MIN, {{"V", ZUREAL}}});
                           const Words rec = float_values(1, 1, 4);
                           Words got(4, 0);
                           mark("write");
                           // Even the start date is refused, since no date lies on this axis.
                           verify("write", !write3("X", "V", D0, 0, rec.data()));
                           mark("read");
                           // The read fails the same way, in the step check rather than as a step
                           // never written.
                           verify("read", !read3("X", "V", 1, D0, 0, got.data()));
                       }),
              0);
    expect_verified(log, {"write", "read"});
    expect_in_order(section(log, "write"), {"     Time step error writing file:  X"});
    expect_in_order(section(log, "read"), {"     Time step error for file:  X"});
}

TEST(Write3Read3, FileWithoutVariablesKeepsTheFlagsOfSlotOne) {
    TempDir dir;
    const std::string path = dir.file("empty.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           // An empty variable list: records then carry flags but no values.
                           create("E", path, {GRDDED3, 2, 2, 1, 1, 10000, {}});
                           // The write has no values to take, so a single zero word stands in as
                           // the buffer.
                           const uint32_t none = 0;
                           verify("write", write3("E", "ALL", D0, 10000, &none));
                           // The read succeeds even with a null buffer, there being no values to
                           // fill.
                           verify("read", read3("E", "ALL", ALLLAYERS3, D0, 10000, nullptr));
                           mark("wrtflag 0");
                           const int flags[2] = {D0, 0};
                           // For a file without variables, wrtflag accepts index 0 and writes its
                           // pair, D0 and 0, to record 1.
                           verify("wrtflag 0 without variables", wrtflag(name2fid("E"), 0, flags, 1));
                           create("G", dir.file("g.nc"), GRID);
                           // A file with variables refuses index 0 and logs an invalid call naming
                           // G.
                           verify("wrtflag 0 with variables", !wrtflag(name2fid("G"), 0, flags, 1));
                       }),
              0);
    expect_verified(log, {"write", "read", "wrtflag 0 without variables", "wrtflag 0 with variables"});
    EXPECT_TRUE(has_line(section(log, "wrtflag 0"), "     Invalid call to WRTFLAG() for file G"));
    // Record 1 keeps the pair wrtflag wrote and record 2 the pair of the write at D0 10000: one
    // pair per record, since there are no variables.
    EXPECT_EQ(tflag_of(path), (std::vector<int>{D0, 0, D0, 10000}));
}

TEST(Write3Read3, ReadOnlyFilesAreNotWrittenAndEndAtTheirLastRecord) {
    TempDir dir;
    const std::string path = dir.file("ro.nc");
    const Desc small = {GRDDED3, 2, 2, 1, 1, 10000, {{"V", ZUREAL}}};
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           // The first child writes three steps, at 0, 10000 and 20000, and the
                           // second opens the result read-only.
                           create("RO", path, small);
                           for (int step = 1; step <= 3; ++step) {
                               require(write3("RO", "V", D0, (step - 1) * 10000, float_values(step, 1, 4).data()));
                           }
                       }),
              0);
    // The file's bytes before the read-only child runs, compared at the end.
    const auto before = read_file(path);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("RO", path.c_str(), 1);
                           require(open3("RO", FSREADONLY3, "RECTEST"));
                           Words got(4, 0);
                           mark("write");
                           // The write is refused: the file is read-only and the call's arguments
                           // are reported.
                           verify("write", !write3("RO", "V", D0, 30000, float_values(4, 1, 4).data()));
                           mark("step 2");
                           verify("step 2", read3("RO", "V", 1, D0, 10000, got.data()) &&
                                                same_words(got.data(), float_values(2, 1, 4)));
                           mark("step 4");
                           // Step 4 is just past the last record and step 5 further on; both read
                           // as not yet written.
                           verify("step 4", !read3("RO", "V", 1, D0, 30000, got.data()));
                           mark("step 5");
                           verify("step 5", !read3("RO", "V", 1, D0, 40000, got.data()));
                           mark("quiet");
                           int fid = name2fid("RO"), record = 0;
                           // With its last argument false, rdtflag fails without logging, so the
                           // quiet section holds only the verify line.
                           verify("quiet", !rdtflag(fid, 1, D0, 40000, record, false));
                       }),
              0);
    expect_verified(log, {"write", "step 2", "step 4", "step 5", "quiet"});
    expect_in_order(section(log, "write"), {"     File:  RO IS READ-ONLY.", "     >>--->> WARNING in subroutine WRITE3",
                                            "     Invalid arguments: file=\"RO\" or variable=\"V\""});
    for (const char* step : {"step 4", "step 5"}) {
        SCOPED_TRACE(step);
        const Lines s = section(log, step);
        expect_in_order(
            s, {"     >>--->> WARNING in subroutine RDTFLAG", "     Time step not yet written in netCDF file RO"});
        EXPECT_EQ(with_prefix(s, "     netCDF error"), Lines{});
    }
    EXPECT_EQ(section(log, "quiet"), Lines{"     verified quiet"});
    // Opening, failed writes and reads leave the file's bytes unchanged.
    EXPECT_EQ(read_file(path), before);
}
}  // namespace
}  // namespace ganto
