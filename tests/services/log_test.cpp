// The log: where it goes, message lines, warning and closing paragraphs, netCDF reports, exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// Runs body in a child whose log is a fresh file; returns the exit status and fills the log's lines.
int with_log(const TempDir& dir, Lines& log, const std::function<void()>& body) {
    // The log file is always named run.log inside the test's own directory, so each test starts
    // from a path that does not yet exist.
    return run_with_log(dir.file("run.log"), log, body);
}

TEST(Log, UndefinedLogfileMeansStandardOutputAndTakesNoUnit) {
    const auto r = run_child([] {
        ::unsetenv("LOGFILE");
        zumsg2("hello   ");
        // With no LOGFILE the log goes to the standard-output unit, and unit 99 is left free for
        // other use.
        require(bstate3.LOGSTDOUT && bstate3.LOGUNIT == STDOUT_UNIT);
        require(!unit_is_open(99));
    });
    EXPECT_EQ(r.status, 0);
    // The message is indented five blanks, and its trailing blanks are dropped.
    EXPECT_EQ(split_lines(r.out), Lines{"     hello"});
}

TEST(Log, LogfileNamedLogfileIsStandardOutput) {
    const auto r = run_child([] {
        ::setenv("LOGFILE", "LOGFILE", 1);
        zumesg("x");
        require(bstate3.LOGSTDOUT);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(split_lines(r.out), Lines{"     x"});
}

TEST(Log, NullDeviceSwallowsMessagesOnUnit99) {
    const auto r = run_child([] {
        ::setenv("LOGFILE", "/dev/null", 1);
        zumsg2("gone");
        // /dev/null is opened like any other path, on unit 99, so nothing reaches standard output.
        require(!bstate3.LOGSTDOUT && bstate3.LOGUNIT == 99 && unit_is_open(99));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(Log, ExistingLogFileEndsTheRunAndIsNotTouched) {
    TempDir dir;
    const std::string path = dir.file("old.log");
    write_file(path, "keep me\n");
    // The log is opened only for a new file, so the first message fails to open it and the child
    // exits before writing anything.
    const auto r = run_child([&] {
        ::setenv("LOGFILE", path.c_str(), 1);
        zumsg2("never written");
    });
    EXPECT_EQ(r.status, 2);
    // The old file's contents are compared byte for byte, which shows it was neither truncated nor
    // appended to.
    EXPECT_EQ(read_file(path).value(), "keep me\n");
    const Lines expected = {"",
                            "     ***  ERROR in ZUMSG2/INITLOG3  ***",
                            "     Error opening log file on unit        99",
                            "     I/O STATUS =        17",
                            "     File: " + path,
                            ""};
    // The header names the routine that first needed the log, here ZUMSG2, followed by INITLOG3.
    EXPECT_EQ(split_lines(r.out), expected);
}

TEST(Log, EmptyLogfileValueCannotBeCreated) {
    const auto r = run_child([] {
        ::setenv("LOGFILE", "", 1);
        // Here init3 is what opens the log, so the header names INIT3 instead of ZUMSG2.
        init3();
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("***  ERROR in INIT3/INITLOG3  ***"), std::string::npos);
}

TEST(Log, MessagesAreWrittenWholeAndSplitAtLineBreaks) {
    TempDir dir;
    Lines log;
    const std::string longmsg(300, 'm');
    EXPECT_EQ(with_log(dir, log, [&] {
                  zumsg2(longmsg + "   ");
                  zumesg("   ");
                  zumsg2("first" + std::string(crlf()) + "second");
              }),
              0);
    // The 300-character message is not cut. A message of only blanks becomes an empty line with no
    // indent. Text after a line break is written as it stands, without the five-blank indent.
    EXPECT_EQ(log, (Lines{"     " + longmsg, "", "     first", "second"}));
}

TEST(Log, ParagraphOfNoLinesWritesNothing) {
    TempDir dir;
    Lines log;
    EXPECT_EQ(with_log(dir, log, [] {
                  zuparag({});
                  // An empty entry in the paragraph gives an empty line, and trailing blanks are
                  // trimmed from each entry.
                  zuparag(std::vector<std::string>{"a  ", "", "b"});
              }),
              0);
    // The empty paragraph on the line above adds no lines at all.
    EXPECT_EQ(log, (Lines{"     a", "", "     b"}));
}

TEST(Log, WarningParagraphs) {
    TempDir dir;
    Lines log;
    const std::string longmsg(300, 'w');
    EXPECT_EQ(with_log(dir, log, [&] {
                  zuwarn("CALLER", 0, 0, "no date");
                  zuwarn("CALLER", 0, 120000, "time only");
                  // This message is cut to its first 256 characters, unlike plain messages.
                  zuwarn("CALLER", 2020060, 0, longmsg);
                  zuwarnc("CCALL", 0, 0, "from C");
              }),
              0);
    // A date line follows the message whenever either the date or the time is nonzero. It ends
    // with the date right-aligned in seven columns and the time zero-padded to six, as in (
    // 0:120000). A paragraph without a date line ends with a blank line; one with a date line does
    // not.
    const Lines expected = {
        "",
        "     >>--->> WARNING in subroutine CALLER",
        "     no date",
        "",
        "",
        "     >>--->> WARNING in subroutine CALLER",
        "     time only",
        "     ZUWARN:  DTBUF " + dt2str(0, 120000) + "(      0:120000)",
        "",
        "     >>--->> WARNING in subroutine CALLER",
        "     " + std::string(256, 'w'),
        "     ZUWARN:  DTBUF " + dt2str(2020060, 0) + "(2020060:000000)",
        "",
        "     >>--->> WARNING in subroutine CCALL",
        "     from C",
        "",
    };
    EXPECT_EQ(log, expected);
}

TEST(Log, NonFatalErrorWarnsAndReturns) {
    TempDir dir;
    Lines log;
    // With a last argument of 0, zuerrc writes a warning paragraph under the caller's name and
    // returns, so the child ends with status 0.
    EXPECT_EQ(with_log(dir, log, [] { zuerrc("WHO", 0, 0, "soft", 0); }), 0);
    EXPECT_EQ(log, (Lines{"", "     >>--->> WARNING in subroutine WHO", "     soft", ""}));
}

// status is passed to zuexit, jdate and jtime go into its date line, and expected_status is what
// the process must actually exit with.
struct ExitCase {
    int status;
    int jdate, jtime;
    int expected_status;
    Lines tail;  // the closing paragraph
};

// Gives gtest a short label for each parameter set in failure messages.
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << "status " << c.status << " at " << c.jdate << ":" << c.jtime;
}

class ExitParagraph : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitParagraph, EndsWithParagraphAndStatus) {
    const ExitCase& c = GetParam();
    TempDir dir;
    Lines log;
    EXPECT_EQ(with_log(dir, log, [&] { zuexit("PROG", c.jdate, c.jtime, "the message", c.status); }),
              c.expected_status);
    ASSERT_GE(log.size(), c.tail.size());
    // Only the closing lines are compared, because the log can hold earlier lines before the
    // paragraph.
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(c.tail.size()), log.end()), c.tail);
}

// Statuses 1, 2 and 255 pass through unchanged, and only a status of 0 gets the Normal Completion
// header. In the last case, date 2021060 is day 60 of 2021, written as March 1, 2021, and time
// 123000 is written as 12:30:00.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ExitParagraph,
    ::testing::Values(
        ExitCase{0, 0, 0, 0, {"", "     --->> Normal Completion of program PROG", "     the message", ""}},
        ExitCase{1, 0, 0, 1, {"", "     *** ERROR ABORT in subroutine PROG", "     the message", ""}},
        ExitCase{2, 0, 0, 2, {"", "     *** ERROR ABORT in subroutine PROG", "     the message", ""}},
        // Statuses the system cannot report faithfully become 2; 256 would read as success.
        ExitCase{256, 0, 0, 2, {"", "     *** ERROR ABORT in subroutine PROG", "     the message", ""}},
        ExitCase{-1, 0, 0, 2, {"", "     *** ERROR ABORT in subroutine PROG", "     the message", ""}},
        ExitCase{255, 0, 0, 255, {"", "     *** ERROR ABORT in subroutine PROG", "     the message", ""}},
        ExitCase{0,
                 2021060,
                 123000,
                 0,
                 {"", "     --->> Normal Completion of program PROG", "     the message",
                  "     Date and time  12:30:00  March 1, 2021   (2021060:123000)", ""}}));

TEST(Log, ExitAfterFailedShutdownIsAnError) {
    TempDir dir;
    Lines log;
    const int status = with_log(dir, log, [] {
        init3();
        FileEntry& e = entry(1);
        e.LNAME = "BROKEN";
        // MAXFID is set to 1 on the line below so that shutting down reaches this entry, and
        // closing the made-up NCID fails.
        e.NCID = 424242;  // no such dataset: closing it fails
        e.FTYPE = GRDDED3;
        e.NVARS = 0;
        bstate3.MAXFID = 1;
        // The requested status 0 becomes 2 because the shut-down failed.
        zuexit("PROG", 0, 0, "done", 0);
    });
    // The status says the run failed, and so does the paragraph.
    EXPECT_EQ(status, 2);
    const Lines tail = {"",
                        "     Could not shut down GANTO files correctly",
                        "     *** ERROR ABORT in subroutine PROG",
                        "     done",
                        ""};
    ASSERT_GE(log.size(), tail.size());
    // The 5 here is tail.size().
    EXPECT_EQ(Lines(log.end() - 5, log.end()), tail);
    // The failed close is reported before the paragraph.
    bool reported = false;
    for (const auto& l : log) reported = reported || l == "     Error closing netCDF file";
    EXPECT_TRUE(reported);
}

TEST(Log, ExitClosesEveryTextUnit) {
    TempDir dir;
    Lines log;
    const std::string other = dir.file("other.txt");
    const int status = with_log(dir, log, [&] {
        zumsg2("start");
        // junit hands out the highest free unit. The text written on the next lines has no line
        // break, so it reaches the file only when zuexit closes the unit.
        const int u = junit();
        require(unit_open(u, other, UnitMode::write_new) == IO_OK);
        unit_write(u, "unflushed text");
        zuexit("PROG", 0, 0, "bye", 0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(other).value_or(""), "unflushed text");
    // The log still ends with the blank line that closes its paragraph.
    EXPECT_EQ(log.back(), "");
}

// A unit on the full device takes its text into its buffer and loses it when it is closed.
TEST(Log, ExitWithAUnitThatCannotBeClosedIsAnError) {
    struct Case {
        int asked, expected;
    };
    // Asking for 0 gives 2 because the failed close makes the run an error, while a requested
    // error status of 1 is kept.
    for (const Case c : {Case{0, 2}, Case{1, 1}}) {
        TempDir dir;
        Lines log;
        const int status = with_log(dir, log, [&] {
            zumsg2("start");
            const int u = junit();
            // The log already holds unit 99 after zumsg2, so junit returns 98.
            require(u == 98 && unit_open(u, "/dev/full", UnitMode::write_existing) == IO_OK);
            unit_write(u, "lost text");
            zuexit("PROG", 0, 0, "bye", c.asked);
        });
        EXPECT_EQ(status, c.expected) << c.asked;
        // 28 is the close status after writing to /dev/full, the same status the later test pairs
        // with No space left on device.
        const Lines tail = {"     Error closing unit    98 status =        28", "",
                            "     *** ERROR ABORT in subroutine PROG", "     bye", ""};
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(Lines(log.end() - 5, log.end()), tail) << c.asked;
    }
}

// A log file that stops taking text part way (here a file size limit, as on a full disk): the run cannot
// end normally, and the report of the lost log goes to standard output.
TEST(Log, ExitAfterTheLogFileCouldNotBeWrittenIsAnError) {
    TempDir dir;
    const std::string path = dir.file("run.log");
    const auto r = run_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {4096, RLIM_INFINITY};
        require(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        ::setenv("LOGFILE", path.c_str(), 1);
        zumsg2("start");
        // This 5000-character line cannot fit under the 4096-byte size limit, so the log stops
        // taking text here.
        zumsg2(std::string(5000, 'x'));
        zumsg2("after the limit");
        zuexit("PROG", 0, 0, "bye", 0);
    });
    EXPECT_EQ(r.status, 2);
    // The log itself can no longer be written, so its failure is the only thing printed to
    // standard output.
    EXPECT_EQ(split_lines(r.out), Lines{"     Error writing log on unit  99 status =        27"});
    EXPECT_TRUE(has_line(read_lines(path), "     start"));  // what was written before the limit stays
}

// With the log on standard output, a standard output that cannot be written is reported on standard error.
TEST(Log, ExitAfterStandardOutputLogCouldNotBeWrittenIsAnError) {
    TempDir dir;
    const std::string errpath = dir.file("stderr");
    const auto r = run_child([&] {
        // Standard output goes to /dev/full and standard error to a file, so the report of the
        // lost log can be read back from that file.
        const int full = ::open("/dev/full", O_WRONLY);
        const int err = ::open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        require(full >= 0 && err >= 0 && ::dup2(full, 1) >= 0 && ::dup2(err, 2) >= 0);
        ::unsetenv("LOGFILE");
        zumsg2("never seen");
        zuexit("PROG", 0, 0, "bye", 0);
    });
    EXPECT_EQ(r.status, 2);
    // The report names unit 6, the unit the log was using on standard output.
    EXPECT_EQ(read_lines(errpath), Lines{"     Error writing log on unit   6 status =        28"});
}

// Standard output beside a log file: text it could not take (a full device, a descriptor closed when the
// run began, a pipe whose reader has gone while SIGPIPE is ignored) makes the run an error, and the closing
// paragraph in the log says why. The text is short enough to wait in the buffer until the end: the last
// buffer is written before the paragraph.
TEST(Log, ExitAfterStandardOutputBesideTheLogCouldNotBeWrittenIsAnError) {
    struct Case {
        const char* label;
        std::function<void()> standard_output;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"full device",
         [] {
             const int full = ::open("/dev/full", O_WRONLY);
             require(full >= 0 && ::dup2(full, 1) == 1);
         },
         "status =        28: No space left on device"},
        {"closed", [] { ::close(1); }, "status =         9: Bad file descriptor"},
        {"pipe without reader",
         [] {
             int ends[2];
             require(::pipe(ends) == 0 && ::dup2(ends[1], 1) == 1);
             ::close(ends[0]);
             ::close(ends[1]);
             ::signal(SIGPIPE, SIG_IGN);
         },
         "status =        32: Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.file("run.log");
        const auto r = run_child([&] {
            c.standard_output();
            ::setenv("LOGFILE", path.c_str(), 1);
            zumsg2("in the log");
            // The write is reported as IO_OK because the line only waits in the buffer; the
            // failure shows up when zuexit writes that buffer out.
            require(unit_write_line(STDOUT_UNIT, "a line of the report") == IO_OK);
            zuexit("PROG", 0, 0, "bye", 0);
        });
        EXPECT_EQ(r.status, 2);
        const Lines log = read_lines(path);
        // The status number and the system's text for it are both written into the closing
        // paragraph.
        const Lines tail = {"", "     Error writing standard output on unit   6 " + c.failure,
                            "     *** ERROR ABORT in subroutine PROG", "     bye", ""};
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(Lines(log.end() - 5, log.end()), tail);
        // The log never became standard output.
        EXPECT_FALSE(has_line(log, "a line of the report"));
        EXPECT_EQ(log.front(), "     in the log");
    }
}

TEST(Log, FreeUnitsAreHandedOutFromTheTop) {
    TempDir dir;
    const auto r = run_child([&] {
        // Unit 99 is returned while it is still unopened; once 99 and 98 are open, the next free
        // unit is 97.
        require(junit() == 99);
        require(unit_open(99, dir.file("a"), UnitMode::write_new) == IO_OK);
        require(unit_open(98, dir.file("b"), UnitMode::write_new) == IO_OK);
        require(junit() == 97);
    });
    EXPECT_EQ(r.status, 0);
}

TEST(Log, NoFreeUnitEndsTheProcess) {
    const auto r = run_child([] {
        // Opening every unit from FIRST_UNIT to LAST_UNIT leaves junit nothing to hand out.
        for (int u = FIRST_UNIT; u <= LAST_UNIT; ++u) unit_open(u, "/dev/null", UnitMode::write_existing);
        junit();
    });
    EXPECT_EQ(r.status, 2);
    // The abort report goes to standard output and names the unit range 10 to 99.
    const Lines expected = {"",
                            "",
                            "",
                            " *** ERROR ABORT IN ROUTINE JUNIT ***",
                            "     NO MORE UNIT NUMBERS AVAILABLE FOR I/O",
                            "     First POSIX-approved unit:  10",
                            "     Last  POSIX-approved unit:  99",
                            "",
                            ""};
    EXPECT_EQ(split_lines(r.out), expected);
}

TEST(Log, NetcdfFailureReport) {
    TempDir dir;
    Lines log;
    const std::string ncpath = dir.file("partial.nc");
    EXPECT_EQ(with_log(dir, log, [&] {
                  // A dataset id of -1 is used with no open dataset, and the file name is written
                  // without its trailing blanks.
                  zuabort("SOMEFILE   ", -1, -33, "Error reading something");
                  int ncid = -1;
                  require(nc_create(ncpath.c_str(), NC_CLOBBER, &ncid) == NC_NOERR);
                  // Given a real dataset id, zuabort does not end the process (the child still
                  // exits 0), but it leaves the dataset closed, as the nc_close check below shows.
                  zuabort("NEWFILE", ncid, NC_EBADDIM, "Error defining");
                  // The aborted dataset is gone: closing it again fails.
                  require(nc_close(ncid) != NC_NOERR);
              }),
              0);
    // The netCDF error text is cut to 80 characters and trimmed before it is written.
    const Lines expected = {
        "     Error reading something",
        "     netCDF error number  -33  processing file \"SOMEFILE\"",
        "     " + std::string(trim_blanks(std::string_view(nc_strerror(-33)).substr(0, 80))),
        "     Error defining",
        "     netCDF error number  -46  processing file \"NEWFILE\"",
        "     " + std::string(trim_blanks(std::string_view(nc_strerror(NC_EBADDIM)).substr(0, 80))),
    };
    EXPECT_EQ(log, expected);
}

TEST(Log, PerrorStartsTheLibrary) {
    TempDir dir;
    Lines log;
    EXPECT_EQ(with_log(dir, log, [] {
                  perror("something failed");
                  require(bstate3.LIBINIT);
              }),
              0);
    ASSERT_GE(log.size(), 2u);
    // Only the last two lines are checked, because starting the library can write lines ahead of
    // the message.
    EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{"", "     something failed"}));
}

}  // namespace
}  // namespace ganto
