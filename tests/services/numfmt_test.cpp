// Number text: fixed-width integer and real fields, free-format lines, and free-format reading of reals.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ganto/numfmt.hpp"
#include "ganto/units.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using testkit::shown;

// ---- fmt_int ----

struct IntField {
    int64_t value;
    int w, m;
    std::string text;
};
void PrintTo(const IntField& c, std::ostream* os) { *os << c.value << " in " << c.w << "." << c.m; }

class NumFmtInt : public ::testing::TestWithParam<IntField> {};
TEST_P(NumFmtInt, Field) {
    const IntField& c = GetParam();
    EXPECT_EQ(fmt_int(c.value, c.w, c.m), c.text);
}
INSTANTIATE_TEST_SUITE_P(
    Fields, NumFmtInt,
    ::testing::Values(IntField{42, 5, 0, "   42"}, IntField{-42, 5, 0, "  -42"}, IntField{0, 4, 0, "   0"},
                      IntField{42, 5, 4, " 0042"}, IntField{-42, 6, 4, " -0042"}, IntField{120000, 6, 6, "120000"},
                      IntField{5, 6, 6, "000005"}, IntField{0, 3, 3, "000"},
                      IntField{12345, 5, 0, "12345"}, IntField{123456, 5, 0, "*****"},
                      IntField{-1234, 4, 0, "****"}, IntField{5, 3, 4, "***"},
                      IntField{INT64_MIN, 20, 0, "-9223372036854775808"},
                      IntField{INT64_MIN, 19, 0, std::string(19, '*')},
                      IntField{INT64_MAX, 19, 0, "9223372036854775807"},
                      IntField{-2147483648LL, 12, 0, " -2147483648"}));

// ---- fmt_exp ----

struct RealField {
    double value;
    int w, d;
    char expch;
    std::string text;
};
void PrintTo(const RealField& c, std::ostream* os) { *os << c.value << " in " << c.w << "." << c.d; }

class NumFmtExp : public ::testing::TestWithParam<RealField> {};
TEST_P(NumFmtExp, Field) {
    const RealField& c = GetParam();
    EXPECT_EQ(fmt_exp(c.value, c.w, c.d, c.expch), c.text);
}
INSTANTIATE_TEST_SUITE_P(
    Fields, NumFmtExp,
    ::testing::Values(RealField{0.5, 12, 5, 'E', " 5.00000E-01"},
                      RealField{30.0, 24, 17, 'D', " 3.00000000000000000D+01"},
                      RealField{-1.5e-5, 12, 3, 'E', "  -1.500E-05"}, RealField{0.0, 11, 4, 'E', " 0.0000E+00"},
                      RealField{123456.0, 11, 5, 'E', "1.23456E+05"},
                      // Rounding that carries into the exponent.
                      RealField{9.999996, 12, 5, 'E', " 1.00000E+01"},
                      // Exponents of three digits lose the letter.
                      RealField{1.0e100, 12, 5, 'E', " 1.00000+100"}, RealField{-2.5e-100, 12, 5, 'D', "-2.50000-100"},
                      RealField{9.999996e99, 12, 5, 'E', " 1.00000+100"},
                      RealField{4.9e-324, 11, 1, 'E', "    4.9-324"},
                      RealField{1.0e99, 11, 5, 'E', "1.00000E+99"},
                      // No digits after the point: the point stays.
                      RealField{5.0, 7, 0, 'E', " 5.E+00"},
                      RealField{-12345.0, 11, 5, 'E', "***********"},
                      RealField{std::numeric_limits<double>::quiet_NaN(), 5, 2, 'E', "  NaN"},
                      RealField{-std::numeric_limits<double>::infinity(), 12, 3, 'E', "   -Infinity"}));

TEST(NumFmtExp, ManyDigitsAreNotCut) {
    EXPECT_EQ(fmt_exp(1.0, 70, 60), "    1." + std::string(60, '0') + "E+00");
}

// ---- fmt_gen ----

class NumFmtGen : public ::testing::TestWithParam<RealField> {};
TEST_P(NumFmtGen, Field) {
    const RealField& c = GetParam();
    EXPECT_EQ(fmt_gen(c.value, c.w, c.d), c.text);
}
INSTANTIATE_TEST_SUITE_P(
    Fields, NumFmtGen,
    ::testing::Values(RealField{45.0, 14, 7, 'E', "  45.00000    "}, RealField{0.0, 14, 7, 'E', "  0.000000    "},
                      RealField{-9.0e36, 14, 7, 'E', "-9.0000000E+36"},
                      RealField{1234.5678, 14, 7, 'E', "  1234.568    "},
                      RealField{-0.5, 14, 7, 'E', "-0.5000000    "},
                      // The lower bound: 0.1 after rounding to 7 digits.
                      RealField{0.1, 14, 7, 'E', " 0.1000000    "},
                      RealField{0.09999999, 14, 7, 'E', " 9.9999990E-02"},
                      RealField{0.099999996, 14, 7, 'E', " 0.1000000    "},
                      // The upper bound: 10**7 after rounding to 7 digits.
                      RealField{9999999.4, 14, 7, 'E', "  9999999.    "},
                      RealField{9999999.5, 14, 7, 'E', " 9.9999995E+06"},
                      RealField{1.0e7, 14, 7, 'E', " 1.0000000E+07"},
                      RealField{1.0e-5, 14, 7, 'E', " 1.0000000E-05"},
                      RealField{-4000.0, 10, 3, 'E', "-4.000E+03"},
                      RealField{400.0, 8, 3, 'E', "400.    "},
                      RealField{45.0, 4, 7, 'E', "****"}));

// ---- fmt_fixed ----

class NumFmtFixed : public ::testing::TestWithParam<RealField> {};
TEST_P(NumFmtFixed, Field) {
    const RealField& c = GetParam();
    EXPECT_EQ(fmt_fixed(c.value, c.w, c.d), c.text);
}
INSTANTIATE_TEST_SUITE_P(Fields, NumFmtFixed,
                         ::testing::Values(RealField{3.14159, 8, 2, 'E', "    3.14"},
                                           RealField{-0.5, 6, 3, 'E', "-0.500"},
                                           RealField{0.0, 5, 1, 'E', "  0.0"},
                                           RealField{2.0, 4, 0, 'E', "  2."},
                                           RealField{123.456, 5, 2, 'E', "*****"},
                                           RealField{-99.996, 6, 2, 'E', "******"},
                                           RealField{-99.996, 7, 2, 'E', "-100.00"}));

TEST(NumFmtFixed, LongFieldsAreNotCut) {
    const std::string s = fmt_fixed(1.0e300, 700, 300);
    ASSERT_EQ(s.size(), 700u);
    EXPECT_EQ(s.substr(0, 98), std::string(98, ' '));
    EXPECT_EQ(s.substr(98, 1), "1");
    EXPECT_EQ(s.substr(399), "." + std::string(300, '0'));
}

// ---- free_line ----

TEST(NumFreeLine, ItemsAfterOneBlankEach) {
    EXPECT_EQ(free_line({}), "");
    EXPECT_EQ(free_line({int64_t{-3}, std::string_view("ab  c"), 0.1f, 0.1, 2.5, 1.0e10, int64_t{0}}),
              " -3 ab  c 0.100000001 0.1 2.5 1E+10 0");
    EXPECT_EQ(free_line({INT64_MIN}), " -9223372036854775808");
}

// Reals are written as printf's "%.9G" writes them, at the edges of its two forms and beyond the finite.
TEST(NumFreeLine, RealsAsPrintfWritesThem) {
    const double values[] = {0.0,         -0.0,        1e-4,         9.99999999949e-5, 9.9999999995e-5,
                             999999999.0, 999999999.5, 1234567890.0, 5e-324,           1.7976931348623157e308,
                             -2.5e-310,   HUGE_VAL,    -HUGE_VAL,    std::nan(""),     -std::nan("")};
    for (const double v : values) {
        char want[64];
        std::snprintf(want, sizeof want, " %.9G", v);
        EXPECT_EQ(free_line({v}), want);
        std::snprintf(want, sizeof want, " %.9G", static_cast<double>(static_cast<float>(v)));
        EXPECT_EQ(free_line({static_cast<float>(v)}), want);
    }
}

TEST(NumFreeLine, FloatsReadBackExactly) {
    for (const float f : {0.1f, 1.0f / 3.0f, FLT_MAX, FLT_MIN, -16777215.0f, 3.0e-40f, -9.999E36f}) {
        const std::string line = free_line({f});
        EXPECT_EQ(std::strtof(line.c_str(), nullptr), f) << line;
    }
}

// The reals of free-format lines at every place where their 9 digits or their form change, in the range
// of 32-bit reals and far beyond it, as printf's "%.9G" writes them: the powers of ten and the values
// halfway to the next 9 digits at each of them, with their neighbours; values exactly halfway between two
// of 9 digits (rounded to the even one); and random bit patterns.
TEST(NumFreeLine, RealsAsPrintfWritesThemAtEveryChangeOfDigitsOrForm) {
    std::vector<double> values;
    auto with_neighbours = [&](double v) {
        double below = v, above = v;
        values.push_back(v);
        for (int i = 0; i < 3; ++i) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, HUGE_VAL);
            values.push_back(below);
            values.push_back(above);
        }
    };
    for (int x = -70; x <= 80; ++x) {
        for (const char* digits : {"1", "9.999999995", "1.000000005", "1.234567895", "9.99999999"}) {
            const double v = std::strtod((std::string(digits) + "e" + std::to_string(x)).c_str(), nullptr);
            with_neighbours(v);
            with_neighbours(static_cast<double>(static_cast<float>(v)));
        }
    }
    // Exactly halfway: m / 2^k whose decimal digits are the 10 of m x 5^k, the last a 5, both neighbours
    // of each pair of 9 digits among them; and integers of 10 digits that end in 5.
    for (int k = 1; k <= 14; ++k) {
        uint64_t five_k = 1;
        for (int i = 0; i < k; ++i) five_k *= 5;
        for (uint64_t m = (1000000000 + five_k - 1) / five_k | 1, i = 0; i < 6 && m * five_k < 10000000000;
             m += 2, ++i) {
            values.push_back(std::ldexp(static_cast<double>(m), -k));
        }
    }
    for (const double v : {1234567895.0, 1234567885.0, 9999999995.0, 1000000005.0}) values.push_back(v);
    uint64_t seed = 1;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        values.push_back(std::bit_cast<double>(seed));
        values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(seed >> 32))));
    }
    int wrong = 0;
    for (const double v : values) {
        for (const double w : {v, -v}) {
            char want[64];
            std::snprintf(want, sizeof want, " %.9G", w);
            const std::string got = free_line({w});
            if (got != want && ++wrong <= 10)
                ADD_FAILURE() << std::hexfloat << w << ": " << got << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Reals worked out many at a time are written as each alone: floats at the edges of the forms and beyond
// the finite, and random bit patterns, in one pass.
TEST(NumFreeLine, RealsWorkedOutAheadAreWrittenAsEachAlone) {
    std::vector<float> values = {0.0f,       -0.0f,         1e-4f,   9.99999e-5f, 99999999.0f, 999999999.0f,
                                 1e9f,       FLT_MAX,       FLT_MIN, 1e-45f,      -3.0e-40f,   HUGE_VALF,
                                 -HUGE_VALF, std::nanf(""), 1.25f,   100.0f,      0.1f,        -16777215.0f};
    uint32_t seed = 7;
    for (int i = 0; i < 50000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        values.push_back(std::bit_cast<float>(seed));
    }
    std::vector<FreeReal> reals(values.size());
    prepare_free_reals(values, reals.data());
    int wrong = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        char want[FREE_NUMBER_ROOM], got[FREE_NUMBER_ROOM];
        const std::string_view w(want, static_cast<std::size_t>(put_free_real(want, values[i]) - want));
        const std::string_view g(got, static_cast<std::size_t>(put_free_real(got, reals[i]) - got));
        if (g != w && ++wrong <= 10) ADD_FAILURE() << std::hexfloat << values[i] << ": " << g << " instead of " << w;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(NumFreeLine, IntegersAsTheyAre) {
    for (const int64_t v :
         {int64_t{0}, int64_t{7}, int64_t{-7}, int64_t{10}, int64_t{1200}, int64_t{99999999}, int64_t{-99999999},
          int64_t{100000000}, int64_t{-100000000}, int64_t{1234567890123}, INT64_MAX, INT64_MIN}) {
        EXPECT_EQ(free_line({v}), " " + std::to_string(v));
    }
}

// Lines gathered in one buffer are the lines of free_line one after another, each without its trailing
// blanks and ended; a cleared buffer starts again, and a line longer than all the room so far makes room.
TEST(NumFreeLines, LinesFollowOneAnotherAsFreeLineWritesEach) {
    const std::string long_text(5000, 'x');
    FreeLines lines;
    lines.add(int64_t{3}, -17, 2.5f, 0.1f, 1.0e-5, int64_t{12});
    lines.add(std::string_view("Reading var = "), std::string_view("MODIS_0         "));
    lines.add();
    lines.add(std::string_view(long_text), INT64_MIN, -HUGE_VAL);
    EXPECT_EQ(lines.text(), " 3 -17 2.5 0.100000001 1E-05 12\n Reading var =  MODIS_0\n\n " + long_text +
                                " -9223372036854775808 -INF\n");
    EXPECT_EQ(lines.size(), lines.text().size());
    lines.clear();
    EXPECT_EQ(lines.text(), "");
    lines.add(int64_t{1}, 1.25f);
    EXPECT_EQ(lines.text(), " 1 1.25\n");
}

// A count that steps one at a time has the text of its value as put_free_integer writes it, also where a
// step carries into a new digit.
TEST(NumFreeCount, TextOfEachValueAsTheIntegerIsWritten) {
    FreeCount count;
    EXPECT_EQ(count.text(), "0");
    char number[FREE_NUMBER_ROOM];
    for (int64_t v = 1; v <= 100100; ++v) {
        count.next();
        const std::string_view want(number, static_cast<std::size_t>(put_free_integer(number, v) - number));
        if (count.text() != want) {
            ADD_FAILURE() << "at " << v << ": " << count.text();
            return;
        }
    }
}

// ---- read_free_real ----

struct ReadCase {
    std::string text;
    int status;
    double value;  // the value read; the untouched 99 when the read fails
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << shown(c.text); }

class NumReadFreeReal : public ::testing::TestWithParam<ReadCase> {};
TEST_P(NumReadFreeReal, Reads) {
    const ReadCase& c = GetParam();
    double v = 99.0;
    EXPECT_EQ(read_free_real(c.text, v), c.status);
    EXPECT_EQ(v, c.value);
}
INSTANTIATE_TEST_SUITE_P(
    Texts, NumReadFreeReal,
    ::testing::Values(ReadCase{"42", IO_OK, 42.0}, ReadCase{"  -3.5", IO_OK, -3.5}, ReadCase{"+5", IO_OK, 5.0},
                      ReadCase{".5", IO_OK, 0.5}, ReadCase{"5.", IO_OK, 5.0}, ReadCase{"1.5E2", IO_OK, 150.0},
                      ReadCase{"1.5e-2", IO_OK, 0.015}, ReadCase{"2.5D-1", IO_OK, 0.25},
                      ReadCase{"2.5d+1", IO_OK, 25.0}, ReadCase{"\t 7 8", IO_OK, 7.0}, ReadCase{"7,8", IO_OK, 7.0},
                      ReadCase{"7/", IO_OK, 7.0}, ReadCase{"1E-400", IO_OK, 0.0},
                      ReadCase{"", IO_END, 99.0}, ReadCase{"    ", IO_END, 99.0}, ReadCase{" \t ", IO_END, 99.0},
                      ReadCase{",5", IO_BAD_VALUE, 99.0}, ReadCase{"  , 5", IO_BAD_VALUE, 99.0},
                      ReadCase{"/", IO_BAD_VALUE, 99.0}, ReadCase{"abc", IO_BAD_VALUE, 99.0},
                      ReadCase{"12abc", IO_BAD_VALUE, 99.0}, ReadCase{"1.5E", IO_BAD_VALUE, 99.0},
                      ReadCase{"1.2.3", IO_BAD_VALUE, 99.0}, ReadCase{"-", IO_BAD_VALUE, 99.0},
                      ReadCase{"inf", IO_BAD_VALUE, 99.0}, ReadCase{"nan", IO_BAD_VALUE, 99.0},
                      ReadCase{"0x10", IO_BAD_VALUE, 99.0}, ReadCase{"1E999", IO_BAD_VALUE, 99.0},
                      ReadCase{"-1D400", IO_BAD_VALUE, 99.0}));

}  // namespace
}  // namespace ganto
