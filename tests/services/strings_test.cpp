// Text and number helpers: list searches, integers and reals from text, letter case, leading blanks, gcd and
// lcm, and the readers and fixers of description-line text.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// What a piece of code did in a fresh child whose log is a new file: what it printed to standard output
// (the results it reports) and the lines of the log.
struct ChildRun {
    int status = -1;
    std::string out;
    Lines log;
};

// Runs body in a forked child whose LOGFILE points into a fresh temporary directory, so any
// warning the library writes lands in that file and not in the parent's log. The variable is set
// inside the child, before body, so the parent's environment is untouched. The TempDir lives until
// return, so the log can still be read after the child has ended.
ChildRun in_child(const std::function<void()>& body) {
    TempDir dir;
    const std::string path = dir.file("run.log");
    const auto r = run_child([&] {
        ::setenv("LOGFILE", path.c_str(), 1);
        body();
    });
    return {r.status, r.out, read_lines(path)};
}

// Builds the four log lines of one warning: a blank line, the header naming caller, the message
// indented by five blanks, and a closing blank line. Tests that expect several warnings join these
// blocks in the order the calls were made.
Lines warning(const std::string& caller, const std::string& msg) {
    return {"", "     >>--->> WARNING in subroutine " + caller, "     " + msg, ""};
}

// ---- index1, indexint1 ----

TEST(StrIndex1, FindsPaddedNamesFirstMatchFirst) {
    // TEMP appears twice, so the answer 2 rather than 4 shows that the first match wins. Positions
    // count from 1, and 0 means not found.
    const std::array<Text<NAMELEN3>, 4> list = {Text<NAMELEN3>("PRES"), Text<NAMELEN3>("TEMP"),
                                                Text<NAMELEN3>("QV"), Text<NAMELEN3>("TEMP")};
    EXPECT_EQ(index1("TEMP", 4, list), 2);
    EXPECT_EQ(index1("TEMP    ", 4, list), 2);  // trailing blanks of the name do not count either
    EXPECT_EQ(index1("QV", 4, list), 3);
    EXPECT_EQ(index1("temp", 4, list), 0);  // case counts
    EXPECT_EQ(index1("TEM", 4, list), 0);
    EXPECT_EQ(index1("TEMP", 1, list), 0);  // only the first N entries are searched
    EXPECT_EQ(index1("PRES", 0, list), 0);
    EXPECT_EQ(index1("PRES", -3, list), 0);
    EXPECT_EQ(index1("QV", 99, list), 3);  // a count beyond the list stops at its end
}

TEST(StrIndex1, ZeroFilledFieldIsNotBlank) {
    // Value-initialised entries hold zero bytes. Only entry 2 is assigned, and the empty name
    // matches it and not entry 1, so a zero-filled field does not count as blank.
    std::array<Text<NAMELEN3>, 2> list{};  // zero bytes, not blanks
    list[1] = "";
    EXPECT_EQ(index1("", 2, list), 2);
}

TEST(StrIndexInt1, LooksUpDataTypeCodes) {
    // By these expectations, ZUINT is the first entry of zutypes and 10 the fourth. A count of 3
    // stops before 10, and a count of 0 or less finds nothing.
    EXPECT_EQ(indexint1(ZUINT, 4, zutypes), 1);
    EXPECT_EQ(indexint1(10, 4, zutypes), 4);
    EXPECT_EQ(indexint1(7, 4, zutypes), 0);
    EXPECT_EQ(indexint1(10, 3, zutypes), 0);
    EXPECT_EQ(indexint1(ZUINT, 0, zutypes), 0);
    EXPECT_EQ(indexint1(ZUINT, -1, zutypes), 0);
    // The value 7 is held twice and gives position 1. A count of 10 on three entries stops at the
    // list's end.
    const std::array<int, 3> dup = {7, 8, 7};
    EXPECT_EQ(indexint1(7, 3, dup), 1);
    EXPECT_EQ(indexint1(8, 10, dup), 2);
}

// ---- str2int ----

struct IntCase {
    std::string text;
    int32_t value;
};
// GoogleTest calls this to describe a failing parameter; the text goes through shown and the value
// is printed as it is.
void PrintTo(const IntCase& c, std::ostream* os) { *os << shown(c.text) << " -> " << c.value; }

class StrToInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToInt, ReadsWithoutMessage) {
    const IntCase& c = GetParam();
    // The value is cast to int for %d, so the printed text can be compared with std::to_string. A
    // clean read must leave the log empty and exit with status 0.
    const auto r = in_child([&] { std::printf("%d", static_cast<int>(str2int(c.text))); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(c.value));
    EXPECT_EQ(r.log, Lines{});
}

// Empty or blank text gives MISSINT3 without a message. Reading skips leading blanks, takes an
// optional sign, and stops at the first non-digit: "-42abc" gives -42 and "007 12" gives 7. Both
// 32-bit limits read exactly. Thirty characters of mostly leading zeros still give 5, so a long
// text alone does not count as out of range.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToInt,
    ::testing::Values(IntCase{"", MISSINT3}, IntCase{"        ", MISSINT3},
                      IntCase{std::string("\t\n\r \x01", 5), MISSINT3},  // control characters count as blanks
                      IntCase{"   -42abc", -42}, IntCase{"+7", 7}, IntCase{"007 12", 7},
                      IntCase{"\t 13", 13}, IntCase{"-0", 0}, IntCase{"2147483647", INT32_MAX},
                      IntCase{"-2147483648", INT32_MIN}, IntCase{"000000000000000000000000000005", 5}));

// When non-blank text has no digit where one is due, the result is -9999 with one warning per
// text, in call order. In "  - 5" the sign is not directly followed by a digit, so no digits are
// read.
TEST(StrToIntWarns, NoDigitsNamesTheWholeText) {
    const auto r = in_child([] {
        for (const char* t : {"x12  ", "  - 5", "+"}) std::printf("%d ", static_cast<int>(str2int(t)));
    });
    EXPECT_EQ(r.out, "-9999 -9999 -9999 ");
    // The message has two blanks after "in" and quotes the text as passed, trailing blanks
    // included.
    Lines expected = warning("STR2INT", "No digits in  \"x12  \"");
    for (const Lines& w : {warning("STR2INT", "No digits in  \"  - 5\""), warning("STR2INT", "No digits in  \"+\"")}) {
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(r.log, expected);
}

TEST(StrToIntWarns, MessageIsCutAt80Characters) {
    const std::string text = "abc" + std::string(100, 'z');
    const auto r = in_child([&] { str2int(text); });
    // The message is the prefix plus the text, cut to 80 characters, so the closing quote is lost.
    // Here the 15-character prefix and the 103-character text make 118 characters, which are cut
    // to 80.
    const std::string msg = ("No digits in  \"" + text).substr(0, 80);
    EXPECT_EQ(r.log, warning("STR2INT", msg));
}

TEST(StrToIntWarns, NumberBeyond32BitsSaturates) {
    // The digits overflow 64 bits as well, so clamping is checked on a value that a 64-bit
    // intermediate could not hold.
    const std::string huge = "99999999999999999999999999";  // far past 64 bits too
    const std::vector<std::string> texts = {"2147483648", "-2147483649", huge, "-" + huge};
    const auto r = in_child([&] {
        for (const std::string& t : texts) std::printf("%d ", static_cast<int>(str2int(t)));
    });
    EXPECT_EQ(r.out, "2147483647 -2147483648 2147483647 -2147483648 ");
    Lines expected;
    for (const std::string& t : texts) {
        // These messages stay under 80 characters, so they keep their closing quote.
        const Lines w = warning("STR2INT", "Integer out of range in \"" + t + "\"");
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(r.log, expected);
}

// ---- str2real ----

struct RealCase {
    std::string text;
    float value;
};
void PrintTo(const RealCase& c, std::ostream* os) { *os << shown(c.text) << " -> " << c.value; }

class StrToReal : public ::testing::TestWithParam<RealCase> {};

TEST_P(StrToReal, ReadsWithoutMessage) {
    const RealCase& c = GetParam();
    // Nine significant digits tell any two floats apart. The expected value is formatted the same
    // way, so strings are compared instead of floats, as for 0.1.
    const auto r = in_child([&] { std::printf("%.9g", static_cast<double>(str2real(c.text))); });
    char want[64];
    std::snprintf(want, sizeof want, "%.9g", static_cast<double>(c.value));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.log, Lines{});
}

// Empty or blank text gives BADREAL3 silently. Both an E exponent and a D exponent are read.
// Reading stops at a blank or a comma: "4000. metres" gives 4000 and "7,8" gives 7. Text equal to
// BADREAL3 itself reads back without a warning. The largest float reads exactly, and 1E-50 gives 0
// without a message.
INSTANTIATE_TEST_SUITE_P(Texts, StrToReal,
                         ::testing::Values(RealCase{"", BADREAL3}, RealCase{"      ", BADREAL3},
                                           RealCase{"1.5E2", 150.0f}, RealCase{"  -2.5   ", -2.5f},
                                           RealCase{"3", 3.0f}, RealCase{"1.5D2", 150.0f},
                                           RealCase{"4000. metres", 4000.0f}, RealCase{"7,8", 7.0f},
                                           RealCase{"0.1", 0.1f}, RealCase{"-9.999E36", BADREAL3},
                                           RealCase{"3.4028235E38", 3.40282347e38f}, RealCase{"1E-50", 0.0f}));

TEST(StrToRealWarns, UnreadableTextsGiveBadRealWithStatus) {
    const auto r = in_child([] {
        // Each of these gives BADREAL3, including "12abc", whereas str2int would take 12 from such
        // text.
        for (const char* t : {"abc   ", ",5", "  /", "12abc"}) std::printf("%g ", static_cast<double>(str2real(t)));
    });
    EXPECT_EQ(r.out, "-9.999e+36 -9.999e+36 -9.999e+36 -9.999e+36 ");
    Lines expected;
    // The expected text lacks the trailing blanks of "abc   ", so this message quotes the text
    // with its trailing blanks removed, unlike str2int's message.
    for (const char* t : {"abc", ",5", "  /", "12abc"}) {
        const Lines w = warning("STR2REAL", "Error reading REAL from \"" + std::string(t) + "\"; IOSTAT=       225");
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(r.log, expected);
}

TEST(StrToRealWarns, ValueBeyond32BitRealIsUnreadable) {
    const auto r = in_child([] {
        // Magnitudes past the float range, and 1E400 past the double range, are refused with the
        // read warning rather than given as an infinity.
        for (const char* t : {"1E40", "-3.5E38", "1E400"}) std::printf("%g ", static_cast<double>(str2real(t)));
    });
    EXPECT_EQ(r.out, "-9.999e+36 -9.999e+36 -9.999e+36 ");
    Lines expected;
    for (const char* t : {"1E40", "-3.5E38", "1E400"}) {
        const Lines w = warning("STR2REAL", "Error reading REAL from \"" + std::string(t) + "\"; IOSTAT=       225");
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(r.log, expected);
}

TEST(StrToRealWarns, MessageIsCutAt80Characters) {
    const std::string text = std::string(90, 'q');
    const auto r = in_child([&] { str2real(text); });
    // The 25-character prefix and 90 characters of text make 115 characters, which are cut to 80.
    EXPECT_EQ(r.log, warning("STR2REAL", ("Error reading REAL from \"" + text).substr(0, 80)));
}

// ---- upcase, downcase, lblank, crlf ----

TEST(StrCase, ChangesOnlyAsciiLettersOverTheWholeText) {
    // The text holds bytes above 127, the characters right next to the letter ranges ([ ` { @),
    // and an embedded zero byte. Lengths are given explicitly so the zero does not end the string.
    // Only A-Z and a-z change, and the letter after the zero byte changes too, so the whole length
    // is processed.
    std::string t("Abc-9z \xe9\xc9[`{@", 13);
    t += std::string("\0q", 2);
    upcase(t);
    EXPECT_EQ(t, std::string("ABC-9Z \xe9\xc9[`{@\0Q", 15));
    downcase(t);
    EXPECT_EQ(t, std::string("abc-9z \xe9\xc9[`{@\0q", 15));
}

TEST(StrLblank, CountsLeadingBlanksAndTabs) {
    EXPECT_EQ(lblank("\t  X"), 3);
    EXPECT_EQ(lblank("     "), 5);
    EXPECT_EQ(lblank(" \t"), 2);
    EXPECT_EQ(lblank(""), 0);
    EXPECT_EQ(lblank("X  "), 0);
    // A zero byte ends the count even though a blank follows it, so only blanks and tabs count.
    EXPECT_EQ(lblank(std::string_view("\0 ", 2)), 0);
}

TEST(StrCrlf, IsBlankAndLineFeedEveryTime) {
    const std::string_view a = crlf();
    EXPECT_EQ(a, std::string_view(" \n"));
    // Each call returns a view of the same storage, so a view kept from one call stays valid.
    EXPECT_EQ(crlf().data(), a.data());
}

// ---- gcd, lcm ----

struct PairCase {
    int32_t p, q, result;
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.p << ", " << c.q << " -> " << c.result; }

class StrGcd : public ::testing::TestWithParam<PairCase> {};
// Each pair is checked in both argument orders, so the result does not depend on which argument
// comes first.
TEST_P(StrGcd, Value) {
    const PairCase& c = GetParam();
    EXPECT_EQ(gcd(c.p, c.q), c.result);
    EXPECT_EQ(gcd(c.q, c.p), c.result);
}
// Results are never negative, and a zero argument gives 0 rather than the other value. INT32_MIN
// is handled without overflow: with 6 the result is 2, and with 1<<30 or -(1<<30) it is 1<<30.
INSTANTIATE_TEST_SUITE_P(
    Pairs, StrGcd,
    ::testing::Values(PairCase{12, -18, 6}, PairCase{-12, -18, 6}, PairCase{0, 5, 0}, PairCase{0, 0, 0},
                      PairCase{7, 7, 7}, PairCase{1, INT32_MAX, 1}, PairCase{3600, 5400, 1800},
                      PairCase{INT32_MIN, 0, 0}, PairCase{INT32_MIN, 6, 2}, PairCase{INT32_MIN, INT32_MAX, 1},
                      PairCase{INT32_MIN, 1 << 30, 1 << 30}, PairCase{INT32_MIN, -(1 << 30), 1 << 30},
                      // 2**31 does not fit: no divisor is given, as for 0.
                      PairCase{INT32_MIN, INT32_MIN, 0}));

class StrLcm : public ::testing::TestWithParam<PairCase> {};
// Both orders are checked here as well, and the result takes the sign of the product: -4 and 6
// give -12, while -4 and -6 give 12.
TEST_P(StrLcm, Value) {
    const PairCase& c = GetParam();
    EXPECT_EQ(lcm(c.p, c.q), c.result);
    EXPECT_EQ(lcm(c.q, c.p), c.result);
}
INSTANTIATE_TEST_SUITE_P(
    Pairs, StrLcm,
    ::testing::Values(PairCase{4, 6, 12}, PairCase{-4, 6, -12}, PairCase{-4, -6, 12}, PairCase{0, 5, 0},
                      PairCase{0, 0, 0}, PairCase{7, 7, 7},
                      // Products past 32 bits whose multiple fits.
                      PairCase{65536, 65536, 65536}, PairCase{100000, 100000, 100000},
                      PairCase{INT32_MIN, 1, INT32_MIN}, PairCase{INT32_MIN, 2, INT32_MIN},
                      // Multiples past 32 bits: none.
                      PairCase{65537, 65539, 0}, PairCase{INT32_MAX, 2, 0}, PairCase{INT32_MIN, -1, 0},
                      PairCase{INT32_MIN, 3, 0}, PairCase{INT32_MIN, INT32_MIN, 0}));

// ---- fixfield ----

struct FixCase {
    std::string in, out;
};
void PrintTo(const FixCase& c, std::ostream* os) { *os << shown(c.in) << " -> " << shown(c.out); }

class StrFixfield : public ::testing::TestWithParam<FixCase> {};
TEST_P(StrFixfield, Normalises) {
    std::string field = GetParam().in;
    // The field is changed in place and keeps its length.
    fixfield(field);
    EXPECT_EQ(field, GetParam().out);
}
// Examples before and after: leading blanks before a digit become zeros ("  12" becomes "0012").
// "-999", "12-9", "0   " and an all-blank field become all zeros. "1 2 " and "- 9 " stay as they
// are. An empty field stays empty.
INSTANTIATE_TEST_SUITE_P(Fields, StrFixfield,
                         ::testing::Values(FixCase{"  12", "0012"}, FixCase{"-999", "0000"}, FixCase{"0   ", "0000"},
                                           FixCase{"1 2 ", "1 2 "}, FixCase{"    ", "0000"},
                                           FixCase{"12-9", "0000"}, FixCase{" 0  ", "00  "},
                                           FixCase{"00  ", "00  "}, FixCase{"- 9 ", "- 9 "}, FixCase{"", ""}));

TEST(StrFixfield, ZerosStopAt256) {
    std::string field = "-9" + std::string(298, ' ');
    fixfield(field);
    // The field "-9" followed by 298 blanks is 300 characters long. Only the first 256 become
    // zeros and the last 44 stay blank, so zeroing stops at 256 however long the field is.
    EXPECT_EQ(field, std::string(256, '0') + std::string(44, ' '));
}

// ---- keyval, keystr ----

// Description lines for one test; the lines are cleared again afterwards.
class StrKeys : public ::testing::Test {
protected:
    // cdesc3 is global, so lines are cleared both before and after each test; otherwise they would
    // leak into the next test.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() { cdesc3.FDESC3D.fill(Text<DESCLEN3>{}); }
    static void line(int n, std::string_view text) { cdesc3.FDESC3D[static_cast<std::size_t>(n - 1)] = text; }
};

TEST_F(StrKeys, ValueAfterKeyInFirstLineHoldingIt) {
    line(1, "Grid description");
    line(3, "XCELL 4000.");
    line(4, "XCELL 8000.");
    line(5, "NLAYSX 7");
    line(6, "NLAYS 3");
    line(MXDLINES3, "LAST:-1.5E3");
    EXPECT_EQ(keyval("XCELL"), 4000.0f);
    EXPECT_EQ(keyval("NLAYS "), 3.0f);  // the key as passed, its blank included: "NLAYSX 7" does not hold it
    EXPECT_EQ(keyval("LAST:"), -1500.0f);
    EXPECT_EQ(keyval("YCELL"), BADREAL3);
    EXPECT_EQ(keyval("description"), BADREAL3);  // key at the end of the line: blank value

    std::array<char, 12> value{};
    // keystr takes the text after the key without its leading blank, padded with blanks to the
    // array's size ("description" becomes 12 characters). When the array is shorter, the text is
    // cut, as with "descri".
    keystr("Grid", value);
    EXPECT_EQ(std::string_view(value.data(), value.size()), "description ");
    keystr("XCELL", value);
    EXPECT_EQ(std::string_view(value.data(), value.size()), "4000.       ");
    std::array<char, 6> shortval{};
    keystr("Grid", shortval);
    EXPECT_EQ(std::string_view(shortval.data(), shortval.size()), "descri");
}

TEST_F(StrKeys, MissingKeyGivesMissingName) {
    line(1, "XCELL 4000.");
    std::array<char, 20> value{};
    keystr("YCELL", value);
    // A missing key gives 16 question marks followed by blanks; an 8-character array holds
    // question marks only.
    EXPECT_EQ(std::string_view(value.data(), value.size()), "????????????????    ");
    std::array<char, 8> shortval{};
    keystr("YCELL", shortval);
    EXPECT_EQ(std::string_view(shortval.data(), shortval.size()), "????????");
}

TEST_F(StrKeys, UnreadableValueWarnsThroughStr2real) {
    line(2, "TSTEP one hour");
    const auto r = in_child([] { std::printf("%g", static_cast<double>(keyval("TSTEP"))); });
    EXPECT_EQ(r.out, "-9.999e+36");
    // keyval hands the rest of the line, leading blank included, to str2real. That function writes
    // the warning under its own name and returns BADREAL3.
    EXPECT_EQ(r.log, warning("STR2REAL", "Error reading REAL from \" one hour\"; IOSTAT=       225"));
}

}  // namespace
}  // namespace ganto
