// Program set-up: the introduction of a run and its version text, program descriptions and the
// allocation check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ganto/app.hpp"
#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

constexpr std::string_view PROGRAM = "KARVO_LUNTESSIM";
constexpr std::string_view VERSION = "$Name: GANTO-1.0 $";

// The fixed usage text that closes each introduction, 10 lines.
const Lines USAGE = {
    "",
    "     You will need to enter the logical names for the input and",
    "     output files (and to have set them prior to program start,",
    "     using \"setenv <logicalname> <pathname>\").",
    "",
    "     You may use END_OF-FILE (control-D) to quit the program",
    "     during logical-name entry. Default responses are given in",
    "     brackets [LIKE THIS] and can be accepted by hitting the",
    "     <RETURN> key.",
    "",
};

// The lines from the marker line on (the marker excluded); all lines when there is no marker.
Lines after_marker(const Lines& lines) {
    // Used to drop what init3 printed before the marker; without a marker all lines are kept.
    const auto at = std::find(lines.begin(), lines.end(), "@@ start");
    return at == lines.end() ? lines : Lines(at + 1, lines.end());
}

// Lines of an introduction: banner, blank, program line, documentation, description, usage.
const std::size_t INTRO_LINES = 3 + 1 + 1 + 2 + 2 + USAGE.size();

Lines first(const Lines& lines, std::size_t n) {
    return Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(n, lines.size())));
}

// Checks that lines begin with one introduction and returns what follows it. The banner and the
// documentation lines are the product's own texts: they are only required to be there.
Lines check_introduction(const Lines& lines, const std::string& program_line) {
    // n is 19: banner at 0 to 2, blank at 3, program line at 4, documentation at 5 and 6, blank
    // and description at 7 and 8, usage at 9 to 18.
    const std::size_t n = INTRO_LINES;
    EXPECT_GE(lines.size(), n);
    // The early return keeps the indexing below in range; the failure is already recorded.
    if (lines.size() < n) return {};
    // Banner and documentation lines are only checked for the five-space indent and some text
    // after it.
    for (std::size_t i : {0u, 1u, 2u, 5u, 6u}) {
        EXPECT_EQ(lines[i].rfind("     ", 0), 0u) << i;
        EXPECT_GT(lines[i].size(), 5u) << i;
    }
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], program_line);
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "     No program description is available for KARVO_LUNTESSIM");
    EXPECT_EQ(Lines(lines.begin() + 9, lines.begin() + static_cast<std::ptrdiff_t>(n)), USAGE);
    return Lines(lines.begin() + static_cast<std::ptrdiff_t>(n), lines.end());
}

const Lines ASKED_YES = {"     Continue with program? (Y/N) [Y] >>", "     Returning value TRUE for query:",
                         "     \"Continue with program?\""};

// With PROMPTFLAG unset, the default TRUE makes initem ask, and the "y" on standard input answers;
// "returned" shows that initem came back.
TEST(Initem, LogOnStandardOutputGetsTheIntroductionOnce) {
    const auto r = run_child(
        [] {
            ::unsetenv("LOGFILE");
            ::unsetenv("PROMPTFLAG");
            initem(STDOUT_UNIT, VERSION, PROGRAM);
            unit_write_line(STDOUT_UNIT, "returned");
        },
        "y\n");
    EXPECT_EQ(r.status, 0);
    const Lines rest = check_introduction(split_lines(r.out), "     Program KARVO_LUNTESSIM, Version GANTO-1.0");
    EXPECT_EQ(rest, (Lines{"     Value for PROMPTFLAG not defined;returning default:   TRUE", ASKED_YES[0], ASKED_YES[1],
                           ASKED_YES[2], "returned"}));
}

// The program's documentation lines lead to the README shipped with the source.
TEST(Initem, DocumentationLinesPointToTheReadmeShippedWithTheSource) {
    const auto r = run_child(
        [] {
            ::unsetenv("LOGFILE");
            ::setenv("PROMPTFLAG", "NO", 1);
            initem(STDOUT_UNIT, VERSION, PROGRAM);
        });
    ASSERT_EQ(r.status, 0);
    const Lines lines = split_lines(r.out);
    ASSERT_GT(lines.size(), 6u);
    // The documentation line names README.md and holds no "://", so it points at a file, not a web
    // address.
    EXPECT_EQ(lines[5], "     Documentation of the GANTO library and its programs:");
    EXPECT_NE(lines[6].find("README.md"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[6].find("://"), std::string::npos) << lines[6];
    EXPECT_TRUE(std::filesystem::exists(std::string(GANTO_SOURCE_DIR) + "/README.md"));
}

TEST(Initem, LogFileGetsTheIntroductionAgain) {
    TempDir dir;
    const std::string log = dir.file("run.log");
    const auto r = run_child(
        [&] {
            ::setenv("LOGFILE", log.c_str(), 1);
            ::unsetenv("PROMPTFLAG");
            // The marker goes to the log through zumsg2 and to standard output directly, so that
            // in both places the introduction can be found after what init3 wrote.
            const int logdev = init3();
            zumsg2("@@ start");
            unit_write_line(STDOUT_UNIT, "@@ start");
            initem(logdev, VERSION, PROGRAM);
            unit_write_line(STDOUT_UNIT, "returned");
        },
        "y\n");
    EXPECT_EQ(r.status, 0);
    const Lines out = after_marker(split_lines(r.out));
    EXPECT_EQ(check_introduction(out, "     Program KARVO_LUNTESSIM, Version GANTO-1.0"), Lines{"returned"});
    Lines logged = read_lines(log);
    // The log's copy of the marker carries the five-space indent that zumsg2 adds.
    const auto at = std::find(logged.begin(), logged.end(), "     @@ start");
    ASSERT_NE(at, logged.end());
    logged.erase(logged.begin(), at + 1);
    const Lines rest = check_introduction(logged, "     Program KARVO_LUNTESSIM, Version GANTO-1.0");
    EXPECT_EQ(rest, (Lines{"     Value for PROMPTFLAG not defined;returning default:   TRUE", ASKED_YES[0], ASKED_YES[1],
                           ASKED_YES[2]}));
    // The same introduction in both places.
    EXPECT_EQ(first(out, INTRO_LINES), first(logged, INTRO_LINES));
}

TEST(Initem, NoEndsTheRunAndPromptflagOffGoesOn) {
    const auto declined = run_child(
        [] {
            ::unsetenv("LOGFILE");
            ::unsetenv("PROMPTFLAG");
            initem(STDOUT_UNIT, VERSION, PROGRAM);
            unit_write_line(STDOUT_UNIT, "returned");
        },
        "n\n");
    // Answering "n" ends the child with status 2 and the abort message as the last six lines;
    // initem does not return, so "returned" is absent.
    EXPECT_EQ(declined.status, 2);
    const Lines out = split_lines(declined.out);
    // min keeps the start inside the output if it has fewer than six lines.
    EXPECT_EQ(Lines(out.end() - std::min<std::ptrdiff_t>(6, std::ssize(out)), out.end()),
              (Lines{"     Returning value FALSE for query:", "     \"Continue with program?\"", "",
                     "     *** ERROR ABORT in subroutine KARVO_LUNTESSIM", "     Ending program.", ""}));

    // PROMPTFLAG N reads as FALSE, so no question is asked; initem takes the default TRUE and
    // returns.
    const auto unattended = run_child([] {
        ::unsetenv("LOGFILE");
        ::setenv("PROMPTFLAG", "N", 1);
        initem(STDOUT_UNIT, VERSION, PROGRAM);
        unit_write_line(STDOUT_UNIT, "returned");
    });
    EXPECT_EQ(unattended.status, 0);
    EXPECT_EQ(check_introduction(split_lines(unattended.out), "     Program KARVO_LUNTESSIM, Version GANTO-1.0"),
              (Lines{"     Value for PROMPTFLAG:  N returning FALSE", "     Returning default value TRUE for query:",
                     "     \"Continue with program?\"", "returned"}));
}

struct VersionCase {
    std::string keyword;
    std::string shown;  // the program line after "Version"
};

TEST(Initem, VersionTextFromTheKeyword) {
    // Each case pairs a keyword with the text shown after "Version". For example, "$Revision:
    // 4.1   $ trailer" shows " 4.1" and "   %I% %G%" shows " Dev". In the long case "$Name: " is 7
    // characters, so cutting at 50 leaves 43 of the 60 v's and no closing $.
    const std::vector<VersionCase> cases = {
        {"$Name: GANTO-1.0 $", " GANTO-1.0"},
        {"   %I% %G%", " Dev"},
        {"$Name:  $", " $"},
        {"$Name: $", " $"},
        {"$Revision:   4.1   $ trailer", " 4.1"},
        {"Release 2.3$x", " 2.3"},
        {"", ""},          // nothing after the first blank: one blank
        {"$Name:$", ""},  // likewise
        {"$Name: " + std::string(60, 'v') + " $", " " + std::string(43, 'v')},  // the keyword is cut at 50
    };
    for (const VersionCase& c : cases) {
        const auto r = run_child([&] {
            ::setenv("LOGFILE", "/dev/null", 1);
            ::setenv("PROMPTFLAG", "N", 1);
            // The trailing blanks of the program name must not reach the program line.
            initem(STDOUT_UNIT, c.keyword, "KARVO_LUNTESSIM  ");
        });
        EXPECT_EQ(r.status, 0) << c.keyword;
        const Lines out = split_lines(r.out);
        // A short output compares as "(no program line)" instead of indexing past the end.
        EXPECT_EQ(out.size() > 4 ? out[4] : "(no program line)", "     Program KARVO_LUNTESSIM, Version" + c.shown) << "\"" << c.keyword << "\"";
    }
}

// Case and trailing blanks do not matter, since the name is shown upper-cased; a longer name is
// cut to its first 16 characters, "A_PROGRAM_NAME_O".
TEST(Progdesc, AnyCaseOfANameWithoutDescription) {
    for (const char* name : {"karvo_luntessim", "KARVO_LUNTESSIM ", "Karvo_Luntessim"}) {
        const auto r = run_child([&] { progdesc(STDOUT_UNIT, name); });
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(split_lines(r.out), (Lines{"", "     No program description is available for KARVO_LUNTESSIM"}))
            << name;
    }
    const auto longer = run_child([] { progdesc(STDOUT_UNIT, "a_program_name_of_26_chars"); });
    EXPECT_EQ(split_lines(longer.out), (Lines{"", "     No program description is available for A_PROGRAM_NAME_O"}));
}

// status is what checkmem is given; exit and log are the child's expected status and log lines.
struct CheckmemCase {
    int status;
    std::string vname, caller;
    int exit;
    Lines log;
};

TEST(Checkmem, FailedAllocationEndsTheRun) {
    // Status 0 and -1 pass without a log; a positive status aborts with exit 2. The variable and
    // caller lose their trailing blanks, ":CHECKMEM" follows the short caller but only a colon
    // follows the 31-character one, and the status is right-aligned in 10 columns, e.g. 8 blanks
    // then 12.
    const std::vector<CheckmemCase> cases = {
        {0, "BLU", "KARVO_LUNTESSIM", 0, {}},
        {-1, "BLU", "KARVO_LUNTESSIM", 0, {}},
        {12, "BLU   ", "KARVO_LUNTESSIM  ", 2,
         {"", "     *** ERROR ABORT in subroutine KARVO_LUNTESSIM:CHECKMEM",
          "     Failure allocating memory for \"BLU\":  STATUS=        12", ""}},
        {1, "FILE_INFO%VARS", "A_PROGRAM_NAME_OF_31_CHARACTERS", 2,
         {"", "     *** ERROR ABORT in subroutine A_PROGRAM_NAME_OF_31_CHARACTERS:",
          "     Failure allocating memory for \"FILE_INFO%VARS\":  STATUS=         1", ""}},
    };
    for (const CheckmemCase& c : cases) {
        // A fresh directory per case keeps one case's log out of the next.
        TempDir dir;
        const std::string log = dir.file("run.log");
        const auto r = run_child([&] {
            ::setenv("LOGFILE", log.c_str(), 1);
            checkmem(c.status, c.vname, c.caller);
        });
        EXPECT_EQ(r.status, c.exit) << c.status;
        EXPECT_EQ(read_lines(log), c.log) << c.status;
    }
}

}  // namespace
}  // namespace ganto
