// Terminal questions: answers, defaults, comments, retries, end of input and read errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "ganto/services.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// Exit statuses that carry the answer out of the child, set apart from the statuses 0, 1 and 2
// that the tests expect when a run ends on its own.
constexpr int ANSWER_TRUE = 10;
constexpr int ANSWER_FALSE = 11;

// The child's exit status, and the log lines it wrote, read back after the child has ended.
struct Asked {
    int status;
    Lines log;
};

// Asks one question in a child with the given answers on standard input.
Asked ask(const std::string& input, bool dflt, const char* promptflag = nullptr) {
    // The question runs in a child, so its log goes to a file that the parent can still read
    // afterwards.
    TempDir dir;
    const std::string path = dir.file("run.log");
    const auto r = run_child(
        [&] {
            ::setenv("LOGFILE", path.c_str(), 1);
            // PROMPTFLAG is removed when none is given, so a value left in the runner's
            // environment cannot change the answer.
            if (promptflag) ::setenv("PROMPTFLAG", promptflag, 1); else ::unsetenv("PROMPTFLAG");
            const bool yes = getyn("Continue with program?   ", dflt);
            // std::_Exit skips the flushing that exit does, so buffered log lines are flushed
            // first or the tail of the log would be lost.
            std::fflush(nullptr);
            std::_Exit(yes ? ANSWER_TRUE : ANSWER_FALSE);
        },
        input);
    return {r.status, read_lines(path)};
}

// One row per case: the text on standard input, the default, the expected exit status, and the log
// line between the prompt and the quoted question.
struct AnswerCase {
    const char* input;
    bool dflt;
    int status;
    const char* logline;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << shown(c.input) << (c.dflt ? ", default yes" : ", default no");
}

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, GiveTheirValueAndLogIt) {
    const AnswerCase& c = GetParam();
    const Asked a = ask(c.input, c.dflt);
    EXPECT_EQ(a.status, c.status);
    // The trailing blanks of the question are dropped and the default letter follows the (Y/N)
    // mark: with default no, "Continue with program?   " is logged as "Continue with program?
    // (Y/N) [N] >>".
    const std::string prompt = std::string("     Continue with program?") + (c.dflt ? " (Y/N) [Y] >>" : " (Y/N) [N] >>");
    const Lines expected = {prompt, std::string("     ") + c.logline, "     \"Continue with program?\""};
    ASSERT_GE(a.log.size(), 3u);
    // Only the last three log lines are compared, so lines the log holds before them are not
    // pinned.
    EXPECT_EQ(Lines(a.log.end() - 3, a.log.end()), expected);
}

// An answer with a leading blank (" y") is not taken as yes and gives the default; "t" with no
// newline is still read as true; a line starting with "!" counts as no answer.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(AnswerCase{"yes\n", false, ANSWER_TRUE, "Returning value TRUE for query:"},
                      AnswerCase{"Yes\n", false, ANSWER_TRUE, "Returning value TRUE for query:"},
                      AnswerCase{"true\n", false, ANSWER_TRUE, "Returning value TRUE for query:"},
                      AnswerCase{".t\n", false, ANSWER_TRUE, "Returning value TRUE for query:"},
                      AnswerCase{"t", false, ANSWER_TRUE, "Returning value TRUE for query:"},
                      AnswerCase{"no\n", true, ANSWER_FALSE, "Returning value FALSE for query:"},
                      AnswerCase{".F\n", true, ANSWER_FALSE, "Returning value FALSE for query:"},
                      AnswerCase{"false\n", true, ANSWER_FALSE, "Returning value FALSE for query:"},
                      AnswerCase{" y\n", false, ANSWER_FALSE, "Returning default value FALSE for query:"},
                      AnswerCase{"\n", true, ANSWER_TRUE, "Returning default value TRUE for query:"},
                      AnswerCase{"! just a comment\n", false, ANSWER_FALSE,
                                 "Returning default value FALSE for query:"}));

// With PROMPTFLAG set off, getyn returns the default without reading, so empty input gives
// ANSWER_TRUE rather than the end-of-input status 1.
TEST(Getyn, PromptflagOffTakesTheDefaultWithoutReading) {
    for (const char* flag : {"N", ".FALSE."}) {
        const Asked a = ask("", true, flag);  // no input at all: a read would end the run
        EXPECT_EQ(a.status, ANSWER_TRUE) << flag;
        ASSERT_GE(a.log.size(), 2u);
        EXPECT_EQ(Lines(a.log.end() - 2, a.log.end()),
                  (Lines{"     Returning default value TRUE for query:", "     \"Continue with program?\""}));
    }
}

// A PROMPTFLAG value that is neither on nor off ends the run with status 2 before any answer is
// read.
TEST(Getyn, BadPromptflagEndsTheRun) {
    const Asked a = ask("y\n", true, "maybe");
    EXPECT_EQ(a.status, 2);
    ASSERT_GE(a.log.size(), 3u);
    EXPECT_EQ(a.log[a.log.size() - 3], "     *** ERROR ABORT in subroutine GETYN");
    EXPECT_EQ(a.log[a.log.size() - 2], "     Bad env vble \"PROMPTFLAG\"");
}

// Each of the four bad answers is followed by a count of the attempts left, from 4 down to 1; the
// fifth answer, "y", is taken.
TEST(Getyn, FourBadAnswersThenYes) {
    const Asked a = ask("maybe\nwhat\n?\nperhaps\ny\n", false);
    EXPECT_EQ(a.status, ANSWER_TRUE);
    Lines warnings;
    for (const auto& l : a.log) {
        if (l.rfind("     (You are allowed", 0) == 0) warnings.push_back(l);
    }
    EXPECT_EQ(warnings, (Lines{"     (You are allowed  4  more attempts.)", "     (You are allowed  3  more attempts.)",
                               "     (You are allowed  2  more attempts.)", "     (You are allowed  1  more attempts.)"}));
    ASSERT_GE(a.log.size(), 3u);
    EXPECT_EQ(a.log[a.log.size() - 3], "     Continue with program? (Y/N) [N] >>");
}

// Five bad answers give only four retry warnings: the fifth ends the run with status 2 instead.
TEST(Getyn, FiveBadAnswersEndTheRun) {
    const Asked a = ask("a\nb\nc\nd\ne\n", true);
    EXPECT_EQ(a.status, 2);
    int warnings = 0;
    for (const auto& l : a.log) warnings += l == "     Did not understand your response; Please try again.";
    EXPECT_EQ(warnings, 4);
    ASSERT_GE(a.log.size(), 3u);
    EXPECT_EQ(a.log[a.log.size() - 2], "     Maximum number of attempts exceeded");
}

TEST(Getyn, EndOfInputEndsTheRunWithStatusOne) {
    const Asked a = ask("", true);
    EXPECT_EQ(a.status, 1);
    // The error report is framed by blank lines, and the prompt is followed by an empty line when
    // input ends.
    const Lines tail = {"     Continue with program? (Y/N) [Y] >>", "",
                        "     *** ERROR ABORT in subroutine ZUPROMPT", "     END-OF-FILE encountered", ""};
    ASSERT_GE(a.log.size(), tail.size());
    EXPECT_EQ(Lines(a.log.end() - 5, a.log.end()), tail);
}

TEST(Getyn, FifthReadErrorEndsWithTheReadStatus) {
    TempDir dir;
    const std::string path = dir.file("run.log");
    const auto r = run_child([&] {
        ::setenv("LOGFILE", path.c_str(), 1);
        ::unsetenv("PROMPTFLAG");
        // Reading a directory fails with an error rather than end of input.
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ::dup2(fd, 0);
        getyn("Continue with program?", true);
    });
    // After the fifth failed read, the run exits with the read's error number as its status.
    EXPECT_EQ(r.status, EISDIR);
    const Lines log = read_lines(path);
    int errors = 0;
    for (const auto& l : log) errors += l == "     I/O ERROR:  I/O status =        21  Please try again.";
    EXPECT_EQ(errors, 4);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2], "     Maximum error-count exceeded");
}

TEST(Zuprompt, CommentIsBlankedAndAnswerPadded) {
    TempDir dir;
    const std::string path = dir.file("run.log");
    const auto r = run_child(
        [&] {
            ::setenv("LOGFILE", path.c_str(), 1);
            char answer[12];
            // ios starts at -5 so that the check below shows zuprompt set it to 0.
            int ios = -5;
            zuprompt("Name please   ", answer, ios);
            zumsg2("next line");
            const std::string got(answer, sizeof answer);
            // These checks run inside the child; the parent sees their outcome only through the
            // exit status.
            require(ios == 0 && got == "abc d       ");
        },
        "abc d! the rest\n");
    EXPECT_EQ(r.status, 0);
    // Only the trimmed prompt is logged: the answer itself is not written to the log.
    EXPECT_EQ(read_lines(path), (Lines{"     Name please", "     next line"}));
}

// An answer field of no characters still takes one line from standard input, and sees the end of input
// as every other field does: the run ends with status 1.
TEST(Zuprompt, AnswerFieldOfNoCharacters) {
    TempDir dir;
    const std::string path = dir.file("run.log");
    const auto r = run_child(
        [&] {
            ::setenv("LOGFILE", path.c_str(), 1);
            int ios = -5;
            // An empty answer field still takes the line "ignored answer", so the next prompt
            // reads "xyz".
            zuprompt("Nothing to keep", std::span<char>(), ios);
            char next[3];
            zuprompt("Next", next, ios);
            require(ios == 0 && std::string(next, sizeof next) == "xyz");
            // No input is left, so this read reaches end of input, the run exits with status 1,
            // and zumsg2 never writes.
            zuprompt("Nothing at the end", std::span<char>(), ios);
            zumsg2("not reached");
        },
        "ignored answer\nxyz\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_lines(path),
              (Lines{"     Nothing to keep", "     Next", "     Nothing at the end", "",
                     "     *** ERROR ABORT in subroutine ZUPROMPT", "     END-OF-FILE encountered", ""}));
}

}  // namespace
}  // namespace ganto
