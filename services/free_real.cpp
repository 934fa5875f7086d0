// The free-format writer of reals: the text of printf's "%.9G", most of it from nine digits worked out in
// double arithmetic, the rest through std::to_chars.
#include "ganto/numfmt.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "services/free_digits.hpp"

namespace ganto {

namespace {

// printf's "%.9G" text of a value through std::to_chars, which gives it exactly (in lower case).
char* general9_exact(char* out, double value) {
    char* const end = std::to_chars(out, out + NUMBER_ROOM, value, std::chars_format::general, 9).ptr;
    for (char* p = out; p != end; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    return end;
}

// Powers of ten from 10^-80 to 10^80 as doubles, each the nearest to its power (exact from 10^0 to 10^22).
constexpr int MAX_POWER = 80;
constexpr double POWERS_OF_TEN[2 * MAX_POWER + 1] = {
    1e-80, 1e-79, 1e-78, 1e-77, 1e-76, 1e-75, 1e-74, 1e-73, 1e-72, 1e-71, 1e-70, 1e-69, 1e-68, 1e-67, 1e-66,
    1e-65, 1e-64, 1e-63, 1e-62, 1e-61, 1e-60, 1e-59, 1e-58, 1e-57, 1e-56, 1e-55, 1e-54, 1e-53, 1e-52, 1e-51,
    1e-50, 1e-49, 1e-48, 1e-47, 1e-46, 1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36,
    1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21,
    1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5,
    1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14,
    1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31,
    1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48,
    1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59, 1e60, 1e61, 1e62, 1e63, 1e64, 1e65,
    1e66, 1e67, 1e68, 1e69, 1e70, 1e71, 1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79, 1e80,

};
constexpr double ten_to(int k) { return POWERS_OF_TEN[k + MAX_POWER]; }

// How the values of one binary exponent b are brought to nine digits: those from 2^b on have the decimal
// exponent `exponent` and are scaled by `below`; those from `next` on (the power of ten between 2^b and
// 2^(b+1), where there is one; else 2^(b+1)) have the exponent after it and are scaled by `above`.
struct Scaling {
    double next = 0;
    double factors[2] = {};  // below, above
    int exponent = 0;
};
// The binary exponents (biased, as a double holds them) whose scalings are at hand: those of the decimal
// exponents from -72 to 72, whose factors lie among the powers above.
constexpr int FIRST_BIASED = 1023 - 239, LAST_BIASED = 1023 + 239;
struct Scalings {
    Scaling of[LAST_BIASED - FIRST_BIASED + 1];
};
constexpr Scalings SCALINGS = [] {
    Scalings t{};
    double two = 1.0;  // 2^b, exact
    for (int b = 0; b < 1023 - FIRST_BIASED; ++b) two /= 2;
    for (Scaling& s : t.of) {
        // 10^e <= 2^b < 10^(e+1), by the powers' doubles: where a power's rounding puts it on the other side
        // of 2^b, a value next to it gets the exponent next to its own, which nine_digits mends.
        int e = -MAX_POWER;
        while (ten_to(e + 1) <= two) ++e;
        s.exponent = e;
        s.next = ten_to(e + 1) < 2 * two ? ten_to(e + 1) : 2 * two;
        s.factors[0] = ten_to(8 - e);
        s.factors[1] = ten_to(7 - e);
        two *= 2;
    }
    return t;
}();

// The nine significant digits of a value above 0, rounded to nearest, and the decimal exponent of the
// first: the value is about digits x 10 to the (exponent - 8), 100000000 <= digits <= 999999999. The
// exponent comes from the value's binary exponent and one comparison, and the value is scaled to between
// 10^8 and 10^9 by one multiplication, which errs by less than 2^-52 of the result (less than 3E-7); the
// digits are the scaled value rounded, taken from it only where it lies farther than a margin (2^-16)
// from halfway between two integers. Nearer, and for values beyond the scalings at hand (0, subnormal,
// very small or large, infinite, NaN), false: the caller then asks std::to_chars, which is exact but
// slower. The margin is far wider than the error, so that the digits are the exact ones either way. A value
// that the comparison puts on the wrong side of a power of ten is scaled to within the error of 10^8 or
// 10^9, and its digits round to 10^8 of the right exponent whichever side it lies.
bool nine_digits(double value, uint32_t& digits, int& exponent) {
    constexpr double margin = 1.0 / 65536;
    const auto biased = static_cast<unsigned>(std::bit_cast<uint64_t>(value) >> 52);
    if (biased - FIRST_BIASED > LAST_BIASED - FIRST_BIASED) return false;
    const Scaling& s = SCALINGS.of[biased - FIRST_BIASED];
    const int above = value >= s.next ? 1 : 0;
    exponent = s.exponent + above;
    const double scaled = value * s.factors[above];
    // Rounded to an integer by adding 2^52, where a double has no bits below the units (scaled lies far
    // below 2^32): the integer is then the low bits of the sum, and what the rounding took off is exact.
    constexpr double units = 4503599627370496.0;  // 2^52
    const double sum = scaled + units;
    if (std::fabs(scaled - (sum - units)) > 0.5 - margin) return false;
    digits = static_cast<uint32_t>(std::bit_cast<uint64_t>(sum));
    if (digits >= 1000000000) {  // 999999999.5 and above: 10^8 of the next exponent
        digits = 100000000;
        ++exponent;
    }
    return true;
}

// The digits of a real of a free-format line, and where they go: most values take the short way of
// nine_digits, which a report of a line for every cell of a grid needs.
void prepare_general9(double value, FreeReal& r) {
    uint32_t d = 0;
    int exponent = 0;
    r.value = value;
    r.short_way = nine_digits(std::fabs(value), d, exponent);
    // The first digit, and the eight after it one a byte; the significant ones, trailing zeros dropped.
    const uint32_t lead = d / 100000000;
    const uint64_t rest = eight_digits(d - lead * 100000000);
    r.digits = rest + 0x3030303030303030u;  // as characters
    r.lead = static_cast<char>('0' + lead);
    r.exponent = static_cast<int16_t>(exponent);
    r.significant = static_cast<uint8_t>(9 - (rest == 0 ? 8 : std::countl_zero(rest) / 8));
}

// A real of a free-format line: the text of printf's "%.9G" (9 significant digits, without trailing
// zeros; fixed notation for decimal exponents from -4 to 8, else an exponent of at least two digits), at
// out, which has room for NUMBER_ROOM characters; the end of the text.
char* put_general9(char* out, const FreeReal& r) {
    if (!r.short_way) return general9_exact(out, r.value);
    const int exponent = r.exponent;
    const int n = r.significant;
    const uint64_t rest = r.digits;
    // Each form is written in pieces of one length, whatever the digits; what lies beyond the form's end
    // stays within the room and is no part of the text.
    char* p = out;
    *p = '-';
    p += std::signbit(r.value) ? 1 : 0;
    p[0] = r.lead;
    if (exponent >= 0 && exponent < 9) {
        // The digits before the point, the point, and those after it, which end the text only where the
        // digits reach beyond the point. At exponent 8 every digit lies before the point: nothing comes
        // after it (and a shift by all 64 bits is undefined).
        put_bytes(p + 1, rest);
        p[exponent + 1] = '.';
        put_bytes(p + exponent + 2, exponent < 8 ? rest >> (8 * exponent) : 0);
        return p + (n > exponent + 1 ? n + 1 : exponent + 1);
    }
    if (exponent < 0 && exponent >= -4) {
        std::memcpy(p, "0.000", 5);
        p[1 - exponent] = r.lead;
        put_bytes(p + 2 - exponent, rest);
        return p + 1 - exponent + n;
    }
    p[1] = '.';
    put_bytes(p + 2, rest);
    p += n > 1 ? n + 1 : 1;
    p[0] = 'E';
    p[1] = exponent < 0 ? '-' : '+';
    // Within the scalings at hand, the exponent has two digits.
    const int e = std::abs(exponent);
    p[2] = static_cast<char>('0' + e / 10);
    p[3] = static_cast<char>('0' + e % 10);
    return p + 4;
}

char* put_general9(char* out, double value) {
    FreeReal r;
    prepare_general9(value, r);
    return put_general9(out, r);
}

}  // namespace

char* put_free_real(char* out, double value) { return put_general9(out, value); }

void prepare_free_reals(std::span<const float> values, FreeReal* reals) {
    for (std::size_t i = 0; i < values.size(); ++i) prepare_general9(static_cast<double>(values[i]), reals[i]);
}

char* put_free_real(char* out, const FreeReal& real) { return put_general9(out, real); }

}  // namespace ganto
