// Prompting for a gridded file: the answer or the default opened under the caller's status, "NONE" where
// the prompt offers it, the unattended switch, answers cut to a name's length, retries after a failed
// open, and the ends of the run.
//
// Each case runs in a child (the switch is read once per process) with a fresh log file and the answers
// on standard input; the child reports the name it got back and what is open under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using testkit::TempDir;
using Lines = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr const char* INPUT = "%INPUT%";  // stands for the path of a valid gridded file

const std::string PLAIN = "Enter logical name for the input file";
const std::string OPTIONAL = "Enter logical name for the input file, or \"NONE\"";
const std::string UNQUOTED = "Enter logical name for the input file, or NONE";  // NONE is not offered

struct Result {
    int status = -1;
    std::map<std::string, std::string> facts;
    Lines log;
};

class PromptmfileTest : public ::testing::Test {
protected:
    void SetUp() override { testkit::Fixture{}.write(input_path()); }
    std::string input_path() const { return dir.file("input.nc"); }

    // Asks with the prompt, status and default INFILE under the caller PTEST; reports the name returned,
    // the slot open under it and whether that file is read-only.
    Result ask(const Env& env, const std::optional<std::string>& answers, const std::string& prompt,
               int fstatus = FSREADONLY3) {
        const std::string log = dir.file("run.log");
        std::filesystem::remove(log);
        const auto r = testkit::run_child(
            [&] {
                for (const char* v : {"PROMPTFLAG", "INFILE", "OTHER", "NONE", "MISSING", "GANTO_CHECK_HEADERS"}) {
                    ::unsetenv(v);
                }
                ::setenv("LOGFILE", log.c_str(), 1);
                for (const auto& [name, value] : env) {
                    ::setenv(name.c_str(), value == INPUT ? input_path().c_str() : value.c_str(), 1);
                }
                const std::string name = promptmfile(prompt, fstatus, "INFILE", "PTEST");
                const int fid = name2fid(name);
                testkit::report_fact("name", "[" + name + "]");
                testkit::report_fact("fid", std::to_string(fid));
                if (fid > 0) testkit::report_fact("readonly", entry(fid).READONLY ? "yes" : "no");
            },
            answers);
        return {r.status, testkit::read_facts(r.out), testkit::read_lines(log)};
    }

    TempDir dir;
};

std::size_t count_of(const Lines& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool any_open_report(const Lines& log) {
    return std::any_of(log.begin(), log.end(),
                       [](const std::string& l) { return l.find(" opened as ") != std::string::npos; });
}

// ---- Names returned ----

struct Answered {
    const char* label;
    Env env;
    std::optional<std::string> answers;
    std::string prompt;
    std::string name;  // returned, blank-padded to 16 characters
    bool opened;
    int fstatus;
};

const std::vector<Answered> ANSWERED = {
    {"BlankAnswerOpensTheDefault", {{"INFILE", INPUT}}, "\n", PLAIN, "INFILE", true, FSREADONLY3},
    {"CommentOnlyOpensTheDefault", {{"INFILE", INPUT}}, "   ! the usual one\n", PLAIN, "INFILE", true, FSREADONLY3},
    {"AnswerWithCommentIsOpened", {{"OTHER", INPUT}}, "OTHER ! my file\n", PLAIN, "OTHER", true, FSREADONLY3},
    {"LongAnswerIsCutToSixteen", {{"ABCDEFGHIJKLMNOP", INPUT}}, "ABCDEFGHIJKLMNOPQRSTU\n", PLAIN, "ABCDEFGHIJKLMNOP",
     true, FSREADONLY3},
    {"NoneWhenOffered", {{"INFILE", INPUT}, {"NONE", INPUT}}, "NONE\n", OPTIONAL, "NONE", false, FSREADONLY3},
    {"NoneNotOfferedIsAName", {{"NONE", INPUT}}, "NONE\n", UNQUOTED, "NONE", true, FSREADONLY3},
    {"StatusIsPassedOn", {{"INFILE", INPUT}}, "\n", PLAIN, "INFILE", true, FSREADWRITE3},
    // Unattended: nothing is read.
    {"SwitchOffOpensTheDefault", {{"PROMPTFLAG", "N"}, {"INFILE", INPUT}}, std::nullopt, PLAIN, "INFILE", true,
     FSREADONLY3},
    {"SwitchOffOfferedNoneStillOpensADefinedDefault", {{"PROMPTFLAG", "NO"}, {"INFILE", INPUT}}, std::nullopt,
     OPTIONAL, "INFILE", true, FSREADONLY3},
    {"SwitchOffUndefinedDefaultGivesNone", {{"PROMPTFLAG", "N"}}, std::nullopt, OPTIONAL, "NONE", false, FSREADONLY3},
    {"SwitchOffEmptyDefaultGivesNone", {{"PROMPTFLAG", ".FALSE."}, {"INFILE", ""}}, std::nullopt, OPTIONAL, "NONE",
     false, FSREADONLY3},
};

void PrintTo(const Answered& c, std::ostream* os) { *os << c.label; }

class PromptmfileAnswer : public PromptmfileTest, public ::testing::WithParamInterface<Answered> {};

TEST_P(PromptmfileAnswer, ReturnsTheNameUnderWhichTheFileIsOpen) {
    const Answered& c = GetParam();
    const Result r = ask(c.env, c.answers, c.prompt, c.fstatus);
    ASSERT_EQ(r.status, 0) << testkit::read_file(dir.file("run.log")).value_or("");
    EXPECT_EQ(r.facts.at("name"), "[" + testkit::padded(c.name, 16) + "]");
    if (c.opened) {
        EXPECT_GT(std::stoi(r.facts.at("fid")), 0);
        EXPECT_EQ(r.facts.at("readonly"), c.fstatus == FSREADONLY3 ? "yes" : "no");
    } else {
        EXPECT_EQ(r.facts.at("fid"), "0");
        EXPECT_FALSE(any_open_report(r.log));
    }
    // The prompt, when asked, goes to the log with the default in brackets.
    const std::string shown = "     " + c.prompt + " [INFILE] >>";
    EXPECT_EQ(count_of(r.log, shown), c.answers ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PromptmfileAnswer, ::testing::ValuesIn(ANSWERED),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(PromptmfileTest, FailedOpenAsksToTryAgain) {
    const Result r = ask({{"INFILE", INPUT}, {"MISSING", dir.file("absent.nc")}}, "MISSING\ny\n\n", PLAIN);
    ASSERT_EQ(r.status, 0) << testkit::read_file(dir.file("run.log")).value_or("");
    EXPECT_EQ(r.facts.at("name"), "[INFILE          ]");
    EXPECT_GT(std::stoi(r.facts.at("fid")), 0);
    EXPECT_EQ(count_of(r.log, "     " + PLAIN + " [INFILE] >>"), 2u);
    EXPECT_EQ(count_of(r.log, "     Could not open file \"MISSING\"."), 1u);
    EXPECT_EQ(count_of(r.log, "     Try again? (Y/N) [Y] >>"), 1u);
    EXPECT_EQ(count_of(r.log, "     Returning value TRUE for query:"), 1u);
}

// ---- Ends of the run ----

struct Ending {
    const char* label;
    Env env;
    std::optional<std::string> answers;
    std::string prompt;
    int status;
    std::string caller;
    std::string message;
};

const std::vector<Ending> ENDINGS = {
    {"EndOfInputAtThePrompt", {{"INFILE", INPUT}}, std::nullopt, PLAIN, 1, "ZUPROMPT", "END-OF-FILE encountered"},
    {"EndOfInputAtTryAgain", {}, "MISSING\n", PLAIN, 1, "ZUPROMPT", "END-OF-FILE encountered"},
    {"UserDeclinesToTryAgain", {}, "MISSING\nn\n", PLAIN, 2, "PTEST", "Ending program \"PTEST\"."},
    {"SwitchOffDefaultCannotBeOpened", {{"PROMPTFLAG", "N"}}, std::nullopt, PLAIN, 2, "PTEST",
     "Could not open file \"INFILE\"."},
    {"BadPromptFlag", {{"PROMPTFLAG", "maybe"}, {"INFILE", INPUT}}, "\n", PLAIN, 2, "PROMPTMFILE",
     "Bad env vble \"PROMPTFLAG\""},
};

void PrintTo(const Ending& c, std::ostream* os) { *os << c.label; }

class PromptmfileEnding : public PromptmfileTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(PromptmfileEnding, EndsTheRunWithItsStatus) {
    const Ending& c = GetParam();
    const Result r = ask(c.env, c.answers, c.prompt);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.facts.count("name"), 0u);
    const auto header = std::find(r.log.begin(), r.log.end(), "     *** ERROR ABORT in subroutine " + c.caller);
    ASSERT_NE(header, r.log.end()) << testkit::read_file(dir.file("run.log")).value_or("");
    ASSERT_NE(header + 1, r.log.end());
    EXPECT_EQ(header[1], "     " + c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, PromptmfileEnding, ::testing::ValuesIn(ENDINGS),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(PromptmfileTest, SwitchOffFailureIsLoggedBeforeTheEnd) {
    const Result r = ask({{"PROMPTFLAG", "N"}}, std::nullopt, PLAIN);
    EXPECT_EQ(r.status, 2);
    const std::string msg = "     Could not open file \"INFILE\".";
    // Once as a message of its own, once in the closing paragraph.
    EXPECT_EQ(count_of(r.log, msg), 2u);
}

}  // namespace
}  // namespace ganto
