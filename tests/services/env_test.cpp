// Environment values and logical names: typed lookups and their log lines, text lookups, the converters,
// logical names, setting variables, deleting files, lists of names and text files opened by logical name.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;  // no value: unset

// Every typed lookup test reads this one variable, so each expected log line names it as it
// stands.
constexpr const char* VAR = "GANTO_ENV_V";

// What a child run sends back: the body's text, the log file's lines and the child's exit status;
// status keeps -1 unless run_child gives one.
struct Logged {
    std::string result;  // what the body returned
    Lines log;
    int status = -1;
};

// Runs body in a fresh child whose log is a new file in dir, with the variables of env set or unset;
// hands back the body's result text and the log's lines.
Logged logged(const TempDir& dir, const Env& env, const std::function<std::string()>& body) {
    // Counts calls in this process, so runs that share one directory get distinct log and result
    // files: the third call writes run3.log and result3.
    static int run = 0;
    const std::string tag = std::to_string(++run);
    const std::string log = dir.file("run" + tag + ".log");
    const std::string res = dir.file("result" + tag);
    // The variables are set inside the body handed to run_child, before body runs, so the lookups
    // under test see exactly this environment and LOGFILE points at the fresh log.
    const auto r = run_child([&] {
        ::setenv("LOGFILE", log.c_str(), 1);
        ::unsetenv("SCENFILE");
        // An entry with no value is unset, not set empty, so an "undefined" case holds even when
        // the variable exists outside.
        for (const auto& [k, v] : env) {
            if (v) ::setenv(k.c_str(), v->c_str(), 1); else ::unsetenv(k.c_str());
        }
        // The body's text crosses back to the parent only through this file.
        write_file(res, body());
    });
    // If the child stops before writing its result, the file is missing and "<no result>" shows in
    // the failed comparison.
    return {read_file(res).value_or("<no result>"), read_lines(log), r.status};
}

// A temporary directory just for this call; the result and log are read before it goes out of
// scope.
Logged logged(const Env& env, const std::function<std::string()>& body) {
    TempDir dir;
    return logged(dir, env, body);
}

Lines tail(const Lines& log, std::size_t n) {
    return log.size() < n ? log : Lines(log.end() - static_cast<std::ptrdiff_t>(n), log.end());
}

// The warning paragraph that an unreadable value produces.
Lines warning(const std::string& caller, const std::string& msg) {
    // Four lines: a blank, the header naming the caller, the indented message and a blank, which
    // is why an unreadable value gives a log of size 4.
    return {"", "     >>--->> WARNING in subroutine " + caller, "     " + msg, ""};
}

// Each ordinary log line starts with five blanks.
std::string line(const std::string& text) { return "     " + text; }

// Formats one number into a 64-byte buffer; "%.17g" of -1e300 gives 24 characters, well inside it.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// ---- Typed lookups ----

enum class Kind { yn, integer, real, dble };

// One row of the typed lookup table; dflt is held as a double so a single field serves flags,
// integers, floats and doubles.
struct LookupCase {
    Kind kind;
    const char* value;  // nullptr: undefined
    double dflt;
    int status;
    std::string result;  // yes-or-no as T or F, integers as they are, floats with 9 and doubles with 17 digits
    Lines log;
};

// st starts at 99 so a lookup that never writes its status shows up as a mismatch; the result is
// the value and status joined by a blank, such as "7 1".
std::string lookup_in_child(Kind kind, double dflt) {
    int st = 99;
    std::string r;
    switch (kind) {
        // The double default is turned back into a flag: any non-zero value means true.
        case Kind::yn: r = envyn(VAR, "a flag", dflt != 0, st) ? "T" : "F"; break;
        case Kind::integer: r = std::to_string(envint(VAR, "a count", static_cast<int32_t>(dflt), st)); break;
        case Kind::real: r = fmt("%.9g", envreal(VAR, "a real", static_cast<float>(dflt), st)); break;
        case Kind::dble: r = fmt("%.17g", envdble(VAR, "a double", dflt, st)); break;
    }
    return r + " " + std::to_string(st);
}

// How a case's environment value shows in test names.
std::string shown(const char* value) {
    // Tells a missing variable from one set to the empty string, which the lookups treat
    // differently (status -2 against -1).
    return value == nullptr ? "undefined" : *value == '\0' ? "empty" : "value [" + std::string(value) + "]";
}

// Lets googletest print a case as its environment value rather than as raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << shown(c.value); }

class EnvLookups : public ::testing::TestWithParam<LookupCase> {};

// Status 0 means the child ran its body to the end; the log must then be exactly one indented
// line, or the four-line warning when the value was unreadable.
TEST_P(EnvLookups, GiveValueStatusAndOneLogLine) {
    const LookupCase& c = GetParam();
    // A null value in the table becomes an unset variable in the child.
    Env env = {{VAR, c.value ? std::optional<std::string>(c.value) : std::nullopt}};
    const Logged r = logged(env, [&] { return lookup_in_child(c.kind, c.dflt); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.result, c.result + " " + std::to_string(c.status));
    EXPECT_EQ(r.log, c.log);
}

// Builds a yes-or-no case: status 1 expects the warning from envync, any other status a single
// indented line; the flag default is stored as 1.0 or 0.0.
LookupCase yn(const char* v, bool dflt, int st, bool res, const std::string& log) {
    return {Kind::yn, v, dflt ? 1.0 : 0.0, st, res ? "T" : "F", st == 1 ? warning("envync", log) : Lines{line(log)}};
}

// Status 0 is a value read, 1 an unreadable value, -1 an empty variable and -2 an undefined one;
// the unreadable value is quoted cut to its first 16 characters.
INSTANTIATE_TEST_SUITE_P(
    YesOrNo, EnvLookups,
    ::testing::Values(
        yn("Y", false, 0, true, "Value for GANTO_ENV_V:  Y returning TRUE"),
        yn("yes", false, 0, true, "Value for GANTO_ENV_V:  yes returning TRUE"),
        yn(".TRUE.", false, 0, true, "Value for GANTO_ENV_V:  .TRUE. returning TRUE"),
        yn("t", false, 0, true, "Value for GANTO_ENV_V:  t returning TRUE"),
        yn("N", true, 0, false, "Value for GANTO_ENV_V:  N returning FALSE"),
        yn("no", true, 0, false, "Value for GANTO_ENV_V:  no returning FALSE"),
        yn(".false.", true, 0, false, "Value for GANTO_ENV_V:  .false. returning FALSE"),
        yn("f", true, 0, false, "Value for GANTO_ENV_V:  f returning FALSE"),
        yn(".", true, 1, true, "Value for GANTO_ENV_V not T,F,Y, or N : '.', returning defaultval    TRUE"),
        yn("1", false, 1, false, "Value for GANTO_ENV_V not T,F,Y, or N : '1', returning defaultval    FALSE"),
        yn("x and a long tail to cut", true, 1, true,
           "Value for GANTO_ENV_V not T,F,Y, or N : 'x and a long tai', returning defaultval    TRUE"),
        yn("", true, -1, true, "Value for GANTO_ENV_V defined but empty; returning default :  TRUE"),
        yn(nullptr, false, -2, false, "Value for GANTO_ENV_V not defined;returning default:   FALSE")));

// workers is indexed by the Kind's position in its declaration (yn 0, integer 1, real 2, dble 3),
// so the two orders must stay the same.
LookupCase num(Kind k, const char* v, double dflt, int st, const std::string& res, const std::string& log) {
    static const char* const workers[] = {"envync", "envintc", "envrealc", "envdblec"};
    return {k, v, dflt, st, res, st == 1 ? warning(workers[static_cast<int>(k)], log) : Lines{line(log)}};
}

// Leading digits are taken and the rest ignored ("12abc" gives 12), a leading blank is skipped,
// and -2147483648 is accepted, while anything outside 32 bits falls back to the default with
// status 1.
INSTANTIATE_TEST_SUITE_P(
    Integer, EnvLookups,
    ::testing::Values(
        num(Kind::integer, "12abc", 7, 0, "12", "Value for GANTO_ENV_V:  12"),
        num(Kind::integer, " 42", 7, 0, "42", "Value for GANTO_ENV_V:  42"),
        num(Kind::integer, "-2147483648", 7, 0, "-2147483648", "Value for GANTO_ENV_V:  -2147483648"),
        num(Kind::integer, "abc", 7, 1, "7", "Value for GANTO_ENV_V not an integer : 'abc', returning default  7"),
        num(Kind::integer, " ", -3, 1, "-3", "Value for GANTO_ENV_V not an integer : ' ', returning default  -3"),
        // Beyond 32 bits there is no value to take: no silent wrap-around to 1.
        num(Kind::integer, "4294967297", 7, 1, "7",
            "Value for GANTO_ENV_V not an integer : '4294967297', returning default  7"),
        num(Kind::integer, "-4294967297", 7, 1, "7",
            "Value for GANTO_ENV_V not an integer : '-4294967297', returning default  7"),
        num(Kind::integer, "-2147483649", 7, 1, "7",
            "Value for GANTO_ENV_V not an integer : '-2147483649', returning default  7"),
        num(Kind::integer, "", 7, -1, "7", "Value for GANTO_ENV_V defined but empty; returning default :  7"),
        num(Kind::integer, nullptr, 7, -2, "7", "Value for GANTO_ENV_V not defined; returning default:  7")));

// Values that overflow a float, such as 1e39, are refused with status 1; "inf" spelled out is
// taken with status 0.
INSTANTIATE_TEST_SUITE_P(
    Real, EnvLookups,
    ::testing::Values(
        num(Kind::real, "1.5e3", 2, 0, "1500", "Value for GANTO_ENV_V:  1500"),
        // The value is rounded to a float, and the float is what is logged.
        num(Kind::real, "0.1", 2, 0, "0.100000001", "Value for GANTO_ENV_V:  0.1"),
        num(Kind::real, "2.5e-7x", 2, 0, "2.49999999e-07", "Value for GANTO_ENV_V:  2.5E-07"),
        num(Kind::real, "abc", 2.5, 1, "2.5", "Value for GANTO_ENV_V not a real : 'abc', returning default   2.5"),
        num(Kind::real, "1e39", 2.5, 1, "2.5", "Value for GANTO_ENV_V not a real : '1e39', returning default   2.5"),
        // Beyond a double too: not taken as an infinity.
        num(Kind::real, "1e400", 2.5, 1, "2.5", "Value for GANTO_ENV_V not a real : '1e400', returning default   2.5"),
        num(Kind::real, "-1e400", 2.5, 1, "2.5",
            "Value for GANTO_ENV_V not a real : '-1e400', returning default   2.5"),
        // The largest float is taken; halfway to the next power of two rounds to infinity and is not.
        num(Kind::real, "3.4028235e38", 2, 0, "3.40282347e+38", "Value for GANTO_ENV_V:  3.40282E+38"),
        num(Kind::real, "3.40282357e38", 2, 1, "2",
            "Value for GANTO_ENV_V not a real : '3.40282357e38', returning default   2"),
        // An infinity asked for by name is a value given.
        num(Kind::real, "inf", 2, 0, "inf", "Value for GANTO_ENV_V:  INF"),
        num(Kind::real, "", 2.5, -1, "2.5", "Value for GANTO_ENV_V defined but empty; returning default :  2.5"),
        num(Kind::real, nullptr, 1e10, -2, "1e+10",
            "Value for GANTO_ENV_V not defined; returning default :  1E+10")));

// The double lookup's read line has two blanks after "for", unlike the other kinds.
INSTANTIATE_TEST_SUITE_P(
    Double, EnvLookups,
    ::testing::Values(
        num(Kind::dble, "0.1", 2, 0, "0.10000000000000001", "Value for  GANTO_ENV_V:  0.1"),
        num(Kind::dble, "-1e300", 2, 0, "-1.0000000000000001e+300", "Value for  GANTO_ENV_V:  -1E+300"),
        num(Kind::dble, "x1", 2, 1, "2", "Value for GANTO_ENV_V not a double : 'x1', returning default:  2"),
        num(Kind::dble, "1e400", 2, 1, "2", "Value for GANTO_ENV_V not a double : '1e400', returning default:  2"),
        num(Kind::dble, "", 2, -1, "2", "Value for GANTO_ENV_V defined but empty; returning default :  2"),
        num(Kind::dble, nullptr, 0.25, -2, "0.25",
            "Value for GANTO_ENV_V not defined;returning default :  0.25")));

// A leading blank ends the name before it starts, so the empty name is looked up and the log shows
// nothing between "for" and "not".
TEST(EnvLookup, NameEndsAtItsFirstWhiteSpace) {
    const Env env = {{VAR, "5"}};
    struct NameCase {
        std::string name;
        std::string result;
        std::string log;
    };
    // The length 16 is given explicitly: the 11-character name, a tab and "junk".
    const NameCase cases[] = {
        {"GANTO_ENV_V     ", "5 0", "Value for GANTO_ENV_V:  5"},
        {std::string("GANTO_ENV_V\tjunk", 16), "5 0", "Value for GANTO_ENV_V:  5"},
        {" GANTO_ENV_V", "9 -2", "Value for  not defined; returning default:  9"},
    };
    for (const NameCase& c : cases) {
        // Each name gets its own child and its own log, so every log holds exactly one line.
        const Logged r = logged(env, [&] {
            int st = 99;
            const int32_t v = envint(c.name, "", 9, st);
            return std::to_string(v) + " " + std::to_string(st);
        });
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.log, Lines{line(c.log)}) << c.name;
    }
}

struct BoundedCase {
    Kind kind;
    const char* value;
    int status;
    std::string result;
};

void PrintTo(const BoundedCase& c, std::ostream* os) {
    *os << (c.kind == Kind::integer ? "integer " : c.kind == Kind::real ? "real " : "double ") << shown(c.value);
}

class EnvBounded : public ::testing::TestWithParam<BoundedCase> {};

// Ranges: integers [1, 10] default 5; reals [0, 1] default 0.5; doubles [-1, 1] default 0.
TEST_P(EnvBounded, OutsideTheRangeGiveTheDefaultWithStatus2) {
    // Integers must lie in [1, 10], reals in [0, 1] and doubles in [-1, 1]; outside the range the
    // default comes back with status 2.
    const BoundedCase& c = GetParam();
    Env env = {{VAR, c.value ? std::optional<std::string>(c.value) : std::nullopt}};
    const Logged r = logged(env, [&] {
        int st = 99;
        std::string v;
        switch (c.kind) {
            case Kind::integer: v = std::to_string(benvint(VAR, "", 1, 10, 5, st)); break;
            case Kind::real: v = fmt("%g", benvreal(VAR, "", 0.0f, 1.0f, 0.5f, st)); break;
            default: v = fmt("%g", benvdble(VAR, "", -1.0, 1.0, 0.0, st)); break;
        }
        return v + " " + std::to_string(st);
    });
    EXPECT_EQ(r.result, c.result + " " + std::to_string(c.status));
    // Only the lookup's own line (or warning): the range check adds none.
    EXPECT_EQ(r.log.size(), c.status == 1 ? 4u : 1u);
}

// Both bounds are inside the range (10, 1, -1 and 1 are taken); a NaN fails the range check with
// status 2, while 1e400 or -1e39 cannot be read at all and give status 1.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvBounded,
    ::testing::Values(BoundedCase{Kind::integer, "11", 2, "5"}, BoundedCase{Kind::integer, "0", 2, "5"},
                      BoundedCase{Kind::integer, "10", 0, "10"}, BoundedCase{Kind::integer, "1", 0, "1"},
                      BoundedCase{Kind::integer, nullptr, -2, "5"}, BoundedCase{Kind::integer, "x", 1, "5"},
                      BoundedCase{Kind::integer, "", -1, "5"}, BoundedCase{Kind::real, "1.5", 2, "0.5"},
                      BoundedCase{Kind::real, "1", 0, "1"}, BoundedCase{Kind::real, "nan", 2, "0.5"},
                      BoundedCase{Kind::dble, "-1.5", 2, "0"}, BoundedCase{Kind::dble, "-1", 0, "-1"},
                      BoundedCase{Kind::dble, "nan", 2, "0"},
                      // A value beyond the type's range is unreadable, not merely outside the bounds.
                      BoundedCase{Kind::real, "1e400", 1, "0.5"}, BoundedCase{Kind::real, "-1e39", 1, "0.5"},
                      BoundedCase{Kind::dble, "-1e400", 1, "0"}));

// The line logs 11, the value read, even though the call returns the default 5.
TEST(EnvBoundedLookup, OutOfRangeLogsTheValueRead) {
    const Logged r = logged({{VAR, "11"}}, [] {
        int st = 0;
        benvint(VAR, "", 1, 10, 5, st);
        return std::string();
    });
    EXPECT_EQ(r.log, Lines{line("Value for GANTO_ENV_V:  11")});
}

// ---- Text lookups ----

struct TextCase {
    // One text lookup: the environment value, the width of the receiving string, the default and
    // the expected padded result and log line.
    const char* value;  // nullptr: undefined
    std::size_t vlen;
    std::string dflt;
    int status;
    std::string result;  // blank-padded to vlen
    std::string log;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << shown(c.value) << " in " << c.vlen; }

class EnvTextLookups : public ::testing::TestWithParam<TextCase> {};

// The target starts as vlen '#' characters so any position left unwritten shows; the name carries
// trailing blanks that the lookup must ignore.
TEST_P(EnvTextLookups, CopyCutOrPadAndLogTheCopy) {
    const TextCase& c = GetParam();
    Env env = {{VAR, c.value ? std::optional<std::string>(c.value) : std::nullopt}};
    const Logged r = logged(env, [&] {
        std::string v(c.vlen, '#');
        int st = 99;
        envstr("GANTO_ENV_V   ", "", c.dflt, v, st);
        return "[" + v + "] " + std::to_string(st);
    });
    EXPECT_EQ(r.result, "[" + c.result + "] " + std::to_string(c.status));
    EXPECT_EQ(r.log, Lines{line(c.log)});
}

// A long value is cut to the width, a short one padded with blanks, and leading blanks are kept;
// an undefined variable with an empty default gives all blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvTextLookups,
    ::testing::Values(
        TextCase{"ABCDEF", 4, "dflt", 0, "ABCD", "Value for GANTO_ENV_V:  'ABCD'"},
        TextCase{"AB", 6, "dflt", 0, "AB    ", "Value for GANTO_ENV_V:  'AB'"},
        TextCase{" x ", 6, "dflt", 0, " x    ", "Value for GANTO_ENV_V:  ' x '"},
        // The default keeps its trailing blanks, in the result and in the line.
        TextCase{"", 8, "dflt  ", -1, "dflt    ", "Value for GANTO_ENV_V defined but empty; returning default:  'dflt  '"},
        TextCase{nullptr, 3, "dflt", -2, "dfl",
                 "Value for GANTO_ENV_V not defined; returning defaultval ':  'dfl'"},
        TextCase{nullptr, 4, "", -2, "    ", "Value for GANTO_ENV_V not defined; returning defaultval ':  ''"}));

// Neither lookup cuts a 100,001-character value: envyn still reads "Y" as true and envstr copies
// every character, while each of the two log lines stops at the same fixed length.
TEST(EnvLookup, HugeValuesCutTheLogLineNotTheValue) {
    const std::string big(100000, 'x');
    const Logged r = logged({{VAR, "Y" + big}, {"GANTO_ENV_S", big}}, [&] {
        int st1 = 99, st2 = 99;
        const bool yes = envyn(VAR, "", false, st1);
        std::string v(big.size(), ' ');
        envstr("GANTO_ENV_S", "", "", v, st2);
        return std::string(yes ? "T " : "F ") + std::to_string(st1) + " " + std::to_string(st2) +
               (v == big ? " whole" : " cut");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.result, "T 0 0 whole");
    ASSERT_EQ(r.log.size(), 2u);
    // Five blanks of indent plus 65,543 characters of line body.
    const std::size_t longest = 5 + 65543;
    EXPECT_EQ(r.log[0].size(), longest);
    EXPECT_TRUE(r.log[0].starts_with("     Value for GANTO_ENV_V:  Yxxx"));
    EXPECT_EQ(r.log[1].size(), longest);
    EXPECT_TRUE(r.log[1].starts_with("     Value for GANTO_ENV_S:  'xxx"));
}

// ---- Converters ----

TEST(EnvConverters, NameToCStringEndsAtWhiteSpaceAndFitsTheTarget) {
    // The copy ends at the tab and keeps at most size minus 2 characters, so an 8-byte target
    // holds "ABCDEF"; the last byte is zero in both cases, and a 1-byte target holds only the
    // zero.
    std::array<char, 8> t;
    t.fill('#');
    name2cstr("AB\tCD", t);
    EXPECT_STREQ(t.data(), "AB");
    EXPECT_EQ(t[7], '\0');
    t.fill('#');
    name2cstr("ABCDEFGHIJ", t);  // at most size - 2 characters
    EXPECT_STREQ(t.data(), "ABCDEF");
    EXPECT_EQ(t[7], '\0');
    std::array<char, 1> one{'#'};
    name2cstr("A", one);
    EXPECT_EQ(one[0], '\0');
}

// Trailing blanks survive the copy; a 3-byte target keeps two characters and the terminating zero.
TEST(EnvConverters, FixedToCStringKeepsTrailingBlanks) {
    std::array<char, 8> t;
    fstr2cstr("AB  ", t);
    EXPECT_STREQ(t.data(), "AB  ");
    std::array<char, 3> small;
    fstr2cstr("ABCDEF", small);
    EXPECT_STREQ(small.data(), "AB");
}

// The fixed-length target keeps its size: a short text is padded with blanks, a long one cut, and
// a null pointer leaves all blanks.
TEST(EnvConverters, CStringToFixedPadsOrCuts) {
    std::string t(5, '#');
    cstr2fstr("AB", t);
    EXPECT_EQ(t, "AB   ");
    std::string cut(3, '#');
    cstr2fstr("ABCDEF", cut);
    EXPECT_EQ(cut, "ABC");
    cstr2fstr(nullptr, cut);
    EXPECT_EQ(cut, "   ");
}

// ---- Logical names and setting variables (neither logs anything) ----

TEST(EnvNameval, ValueOrTheNameAsPassed) {
    ::setenv("GANTO_ENV_N", "/tmp/a.nc", 1);
    ::setenv("GANTO_ENV_E", "", 1);
    ::unsetenv("GANTO_ENV_U");
    // The value is padded with blanks to the Text's capacity, and a 4-character Text keeps only
    // "/tmp"; an empty variable gives blanks, not the name.
    Text<16> v;
    nameval("GANTO_ENV_N     ", v);
    EXPECT_EQ(std::string(v.view()), "/tmp/a.nc       ");
    Text<4> shortv;
    nameval("GANTO_ENV_N", shortv);
    EXPECT_EQ(std::string(shortv.view()), "/tmp");
    nameval("GANTO_ENV_E", v);
    EXPECT_EQ(std::string(v.view()), std::string(16, ' '));
    // Undefined: the whole argument, also what follows the blank that ended the name.
    Text<20> u;
    // The name ends at its first blank, but an undefined name returns the whole argument, padded
    // from 18 to 20 characters.
    nameval("GANTO_ENV_U and so", u);
    EXPECT_EQ(std::string(u.view()), "GANTO_ENV_U and so  ");
    ::unsetenv("GANTO_ENV_N");
    ::unsetenv("GANTO_ENV_E");
}

// Trailing blanks are stripped from both name and value before the variable is set, leading blanks
// of the value are kept, and a value of blanks alone sets the empty string.
TEST(EnvSetenvvar, PutsTrimmedNameAndValue) {
    ASSERT_TRUE(setenvvar("GANTO_ENV_F1    ", "/tmp/a.nc      "));
    ASSERT_NE(std::getenv("GANTO_ENV_F1"), nullptr);
    EXPECT_STREQ(std::getenv("GANTO_ENV_F1"), "/tmp/a.nc");
    Text<16> v;
    nameval("GANTO_ENV_F1", v);
    EXPECT_EQ(v, "/tmp/a.nc");
    ASSERT_TRUE(setenvvar("GANTO_ENV_F1", "  lead  "));
    EXPECT_STREQ(std::getenv("GANTO_ENV_F1"), "  lead");
    ASSERT_TRUE(setenvvar("GANTO_ENV_F1", "   "));
    EXPECT_STREQ(std::getenv("GANTO_ENV_F1"), "");
    ::unsetenv("GANTO_ENV_F1");
}

// A blank name and a name holding '=' are both refused, and the refused call leaves GANTO_ENV_A
// unset.
TEST(EnvSetenvvar, RefusesNamesThatNameNoVariable) {
    EXPECT_FALSE(setenvvar("    ", "x"));
    // "A=B" with the value C would otherwise set A to "B=C".
    ::unsetenv("GANTO_ENV_A");
    EXPECT_FALSE(setenvvar("GANTO_ENV_A=B", "C"));
    EXPECT_EQ(std::getenv("GANTO_ENV_A"), nullptr);
}

// Trailing blanks are dropped and inner ones kept; exactly PATHLEN3 characters is accepted, one
// more is refused, and a refusal leaves the output unchanged.
TEST(EnvPaths, CheckedPathTrimsKeepsInnerBlanksAndRefusesLongOnes) {
    std::string p = "untouched";
    EXPECT_TRUE(checked_path("/tmp/my file.nc    ", p));
    EXPECT_EQ(p, "/tmp/my file.nc");
    const std::string longest(PATHLEN3, 'p');
    EXPECT_TRUE(checked_path(longest + "   ", p));
    EXPECT_EQ(p, longest);
    p = "untouched";
    EXPECT_FALSE(checked_path(longest + "q", p));
    EXPECT_EQ(p, "untouched");
}

// An undefined name stands for itself, trimmed; a defined one gives its trimmed value, kept only
// when the whole value fits.
TEST(EnvPaths, LogicalPathJudgesTheWholeValue) {
    std::string p;
    ::unsetenv("GANTO_ENV_P");
    EXPECT_TRUE(logical_path("GANTO_ENV_P   ", p));
    EXPECT_EQ(p, "GANTO_ENV_P");
    ::setenv("GANTO_ENV_P", "/data/a b.nc  ", 1);
    EXPECT_TRUE(logical_path("GANTO_ENV_P", p));
    EXPECT_EQ(p, "/data/a b.nc");
    // 512 characters, then blanks and more: the path is longer than 512 and must not be cut to a prefix.
    const std::string value = std::string(PATHLEN3, 'p') + "   x";
    ::setenv("GANTO_ENV_P", value.c_str(), 1);
    p = "untouched";
    EXPECT_FALSE(logical_path("GANTO_ENV_P", p));
    EXPECT_EQ(p, "untouched");
    ::unsetenv("GANTO_ENV_P");
}

// ---- Deleting files ----

bool exists(const std::string& path) {
    // stat succeeding is taken as the path existing.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A path of exactly len characters under base, its folders made; the last part names the file.
std::string long_path(const std::string& base, std::size_t len) {
    // Adds 199-character folders while more than 201 characters remain, then a file name that
    // brings the path to exactly len: from a 40-character base and len 300 one folder gives 240,
    // and the file name is 59 characters.
    std::string p = base;
    while (len - p.size() > 201) {
        p += "/" + std::string(199, 'd');
        ::mkdir(p.c_str(), 0700);
    }
    return p + "/" + std::string(len - p.size() - 1, 'f');
}

// The blank inside "a b" belongs to the path, so only that file goes, and trailing blanks after a
// path are trimmed before deleting.
TEST(EnvRmfile, DeletesThePathAsNamed) {
    TempDir dir;
    for (const char* f : {"a", "a b", "c"}) write_file(dir.file(f), "x");
    EXPECT_EQ(rmfile(dir.file("a b")), 0);  // not the file "a"
    EXPECT_FALSE(exists(dir.file("a b")));
    EXPECT_TRUE(exists(dir.file("a")));
    EXPECT_EQ(rmfile(dir.file("c") + "    "), 0);
    EXPECT_FALSE(exists(dir.file("c")));

    // A 300-character path next to the file named by its first 255 characters: the long one goes.
    const std::string path = long_path(dir.path(), 300);
    // A file at the long path's first 255 characters, written next to it, must survive the
    // deletion of the full path.
    const std::string prefix = path.substr(0, 255);
    write_file(path, "x");
    write_file(prefix, "x");
    ASSERT_TRUE(exists(path) && exists(prefix));
    EXPECT_EQ(rmfile(path), 0);
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(exists(prefix));
}

// Three calls that must each return -1 and delete nothing: a path one character longer than
// PATHLEN3, a missing file, and a path with a zero byte inside.
TEST(EnvRmfile, RefusalsAndFailuresWarnAndDeleteNothing) {
    TempDir dir;
    const std::string toolong = long_path(dir.path(), PATHLEN3 + 1);
    const std::string prefix = toolong.substr(0, PATHLEN3);
    write_file(toolong, "x");
    write_file(prefix, "x");
    ASSERT_TRUE(exists(toolong) && exists(prefix));
    write_file(dir.file("z"), "x");
    const Logged r = logged(dir, {}, [&] {
        std::string out = std::to_string(rmfile(toolong));
        out += " " + std::to_string(rmfile(dir.file("missing")));
        // The embedded zero would end a C string right after "z"; the call must refuse the whole
        // path rather than delete "z".
        out += " " + std::to_string(rmfile(dir.file("z") + std::string(1, '\0') + "junk"));
        return out;
    });
    EXPECT_EQ(r.result, "-1 -1 -1");
    EXPECT_TRUE(exists(toolong));
    EXPECT_TRUE(exists(prefix));
    EXPECT_TRUE(exists(dir.file("z")));
    // Each call adds its own four-line warning, in the order the calls were made.
    Lines expected = warning("RMFILE", "Path longer than 512 characters; file not deleted");
    for (const auto& l : warning("RMFILE", "No such file or directory")) expected.push_back(l);
    for (const auto& l : warning("RMFILE", "Path holds a zero byte; file not deleted")) expected.push_back(l);
    EXPECT_EQ(r.log, expected);
}

// ---- Lists of names ----

struct ListCase {
    // One list case: the variable's text, the capacity passed, the expected outcome and count, and
    // the entries stored.
    const char* value;
    int nmax;
    bool ok;
    int count;
    Lines names;  // the entries stored, in order (entries not stored stay "-")
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << shown(c.value) << " max " << c.nmax; }

class EnvStrlist : public ::testing::TestWithParam<ListCase> {};

TEST_P(EnvStrlist, ReadNamesUpToTheCapacity) {
    const ListCase& c = GetParam();
    const Logged r = logged({{"GANTO_ENV_L", c.value}}, [&] {
        // Every entry starts as "-" and the count as -7, so entries left untouched and a count
        // never written both show in the result.
        std::array<Text<NAMELEN3>, 4> list;
        for (auto& e : list) e = "-";
        int count = -7;
        const bool ok = strlist("GANTO_ENV_L", "names", c.nmax, count, list);
        std::string out = std::string(ok ? "T " : "F ") + std::to_string(count);
        for (const auto& e : list) out += "|" + e.str();
        return out;
    });
    std::string expected = std::string(c.ok ? "T " : "F ") + std::to_string(c.count);
    for (std::size_t i = 0; i < 4; ++i) expected += "|" + (i < c.names.size() ? c.names[i] : std::string("-"));
    EXPECT_EQ(r.result, expected) << c.value;
    // Whatever the outcome, the log holds just the lookup's line quoting the raw value.
    EXPECT_EQ(r.log, Lines{line(std::string("Value for GANTO_ENV_L:  '") + c.value + "'")});
}

// A "LIST:" prefix in either case is skipped, commas and blanks both separate, and a trailing
// comma adds nothing; an empty entry ("A ,B", "A,,B") is counted but not stored, and the call
// fails.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvStrlist,
    ::testing::Values(ListCase{"LIST:A,B, C", 4, true, 3, {"A", "B", "C"}},
                      ListCase{"list: A B", 4, true, 2, {"A", "B"}},
                      ListCase{"  X,Y,", 4, true, 2, {"X", "Y"}},
                      ListCase{"A ,B", 4, false, 3, {"A", "-", "B"}},
                      ListCase{"A,,B", 4, false, 3, {"A", "-", "B"}},
                      ListCase{"A,B", 2, true, 2, {"A", "B"}},
                      ListCase{"A,B,C", 2, false, 2, {"A", "B"}},
                      ListCase{"SIXTEEN_CHARS_OK,SEVENTEEN_CHARS_X", 4, false, 2, {"SIXTEEN_CHARS_OK"}},
                      ListCase{"LIST:", 4, false, 0, {}},
                      // A capacity beyond the list given is held to the list.
                      ListCase{"A,B,C,D,E", 9, false, 4, {"A", "B", "C", "D"}}));

TEST(EnvStrlistFailure, MissingOrEmptyVariableIsReported) {
    // Runs once with the variable unset and once set to the empty string.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const Logged r = logged({{"GANTO_ENV_L", value}}, [] {
            std::array<Text<NAMELEN3>, 2> list;
            int count = -7;
            const bool ok = strlist("GANTO_ENV_L  ", "", 2, count, list);
            return std::string(ok ? "T " : "F ") + std::to_string(count);
        });
        EXPECT_EQ(r.result, "F 0");
        // The lookup's line differs between the two cases, but both add the same failure line
        // naming the variable with its trailing blanks.
        const std::string lookup = value ? "Value for GANTO_ENV_L defined but empty; returning default:  ' '"
                                         : "Value for GANTO_ENV_L not defined; returning defaultval ':  ' '";
        EXPECT_EQ(r.log, (Lines{line(lookup), line("Could not get environment variable \"GANTO_ENV_L  \"")}));
    }
}

// ---- Text files by logical name ----

constexpr const char* EFILE = "GANTO_ENV_IN";

// The file descriptor behind an open path, found among the process's open descriptors.
int fd_of(const std::string& path) {
    // Reads the links in /proc/self/fd; readlink does not end its text with a zero, so only the n
    // bytes it returns are compared. Returns -1 when no descriptor matches or the folder cannot be
    // opened.
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int found = -1;
    while (dirent* e = ::readdir(d)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = std::atoi(e->d_name);
    }
    ::closedir(d);
    return found;
}

// Both the name and its value carry trailing blanks; the file opens for input on unit 98, and its
// first line is read back through that unit.
TEST(EnvGetefile, OpensForInputAndReads) {
    TempDir dir;
    const std::string path = dir.file("in.txt");
    write_file(path, "first line\n");
    const Logged r = logged(dir, {{EFILE, path + "   "}}, [] {
        const int unit = getefile("GANTO_ENV_IN    ", true, true, "CALLER");
        std::string l;
        const int st = unit_read_line(unit, 80, l, "CALLER");
        return std::to_string(unit) + " " + std::to_string(st) + " " + l;
    });
    EXPECT_EQ(r.result, "98 0 first line");
    // Only the last four lines are checked, because other lines come before the open message.
    EXPECT_EQ(tail(r.log, 4), (Lines{"", "     File \"GANTO_ENV_IN\" opened for input on unit:  98", line(path), ""}));
}

// A missing input file returns -1, leaves unit 98 closed and logs an error paragraph with a
// one-blank indent.
TEST(EnvGetefile, MissingInputTakesNoUnit) {
    TempDir dir;
    const std::string path = dir.file("absent.txt");
    const Logged r = logged(dir, {{EFILE, path}}, [] {
        const int unit = getefile(EFILE, true, false, "");
        return std::to_string(unit) + (unit_is_open(98) ? " open" : " closed");
    });
    EXPECT_EQ(r.result, "-1 closed");
    EXPECT_EQ(tail(r.log, 4), (Lines{"", " ERROR: input file not found: GANTO_ENV_IN", " " + path, ""}));
}

// New or existing, the file ends up holding only the line written; an existing file gets an extra
// warning paragraph before the open message.
TEST(EnvGetefile, OpensForOutputNewOrExisting) {
    TempDir dir;
    const std::string fresh = dir.file("new.txt");
    const std::string old = dir.file("old.txt");
    write_file(old, "old content that goes\n");
    for (const std::string& path : {fresh, old}) {
        const bool existed = path == old;
        const Logged r = logged(dir, {{EFILE, path}}, [] {
            const int unit = getefile(EFILE, false, true, "");
            const int st = unit_write_line(unit, "written");
            return std::to_string(unit) + " " + std::to_string(st) + " " + std::to_string(unit_close(unit));
        });
        EXPECT_EQ(r.result, "98 0 0");
        EXPECT_EQ(read_file(path).value_or(""), "written\n");
        Lines expected = {"", "     File \"GANTO_ENV_IN\" opened for output on unit:  98", line(path), ""};
        if (existed) {
            expected.insert(expected.begin(), {"", " WARNING: output file already exists: GANTO_ENV_IN", " " + path, ""});
        }
        EXPECT_EQ(tail(r.log, expected.size()), expected) << path;
    }
}

// The first open fails because its folder does not exist; the second fails at the inquiry because
// one path part is 300 characters. Both return -1, each logs its own numbered error, and unit 98
// stays closed.
TEST(EnvGetefile, FailedOpenAndFailedInquiryAreReported) {
    TempDir dir;
    const std::string nodir = dir.file("no/such/dir.txt");
    const std::string badname = dir.file(std::string(300, 'n'));  // one part longer than a name may be
    const Logged r = logged(dir, {{EFILE, nodir}, {"GANTO_ENV_IN2", badname}}, [] {
        const int a = getefile(EFILE, false, true, "");
        const int b = getefile("GANTO_ENV_IN2  ", true, true, "");
        return std::to_string(a) + " " + std::to_string(b) + (unit_is_open(98) ? " open" : " closed");
    });
    EXPECT_EQ(r.result, "-1 -1 closed");
    const Lines expected = {"",
                            "     ERROR: file not opened successfully",
                            "",
                            " GANTO_ENV_IN:" + nodir,
                            " I/O status:        2",
                            "",
                            "     GETEFILE:  Error         36  inquiring about GANTO_ENV_IN2",
                            "     Path-name: " + badname};
    EXPECT_EQ(tail(r.log, expected.size()), expected);
}

// The second value is a bare relative path of PATHLEN3 - 2 characters, two blanks and x; counting
// the part after the blanks takes it past PATHLEN3, so it is refused.
TEST(EnvGetefile, RefusesPathsLongerThanAPath) {
    TempDir dir;
    // Both longer than 512 characters: the second only through what follows its inner blanks.
    for (const std::string& value : {dir.file(std::string(PATHLEN3, 'p')),
                                     std::string(PATHLEN3 - 2, 'p') + "  x"}) {
        const Logged r = logged(dir, {{EFILE, value}}, [] {
            const int unit = getefile(EFILE, false, true, "");
            return std::to_string(unit) + (unit_is_open(98) ? " open" : " closed");
        });
        EXPECT_EQ(r.result, "-1 closed");
        EXPECT_EQ(tail(r.log, 3),
                  (Lines{"", " ERROR: path longer than 512 characters for file: GANTO_ENV_IN", ""}));
    }
}

// Only the exit status comes back to the parent; the child reaches _Exit(0) after both require
// checks.
TEST(EnvGetefile, FailedLogWriteAfterOpenLeavesNoUnitOpen) {
    TempDir dir;
    const std::string path = dir.file("in.txt");
    write_file(path, "x\n");
    const std::string logpath = dir.file("full.log");
    const auto r = run_child([&] {
        ::setenv("LOGFILE", logpath.c_str(), 1);
        ::unsetenv("SCENFILE");
        ::setenv(EFILE, path.c_str(), 1);
        init3();
        // Flushing first means only writes made after the swap meet the full device.
        unit_flush(99);
        // From here on every write to the log fails, as on a full disk.
        const int logfd = fd_of(logpath);
        // Writing to /dev/full always fails for lack of space; dup2 puts it under the log's
        // descriptor number.
        const int full = ::open("/dev/full", O_WRONLY);
        require(logfd >= 0 && full >= 0 && ::dup2(full, logfd) >= 0);
        const int unit = getefile(EFILE, true, true, "");
        // Once the log write after the open fails, getefile must give back -1 and leave no unit
        // open on 98.
        require(unit == -1 && !unit_is_open(98));
        std::_Exit(0);  // at once: the log cannot take the closing lines
    });
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace ganto
