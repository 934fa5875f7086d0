// Text and number helpers: searching lists, integers and reals from text, letter case, leading blanks, the
// line break inside messages, greatest common divisor and least common multiple, and the readers and
// fixers of description-line text.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "ganto/fdesc3.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace ganto {

namespace {

constexpr std::size_t MESSAGE_LEN = 80;  // warnings of this module are built as texts of this length

std::string message(std::string s) {
    if (s.size() > MESSAGE_LEN) s.resize(MESSAGE_LEN);
    return s;
}

// Greatest common divisor of the magnitudes, 0 when either is 0. In 64 bits, so that -2147483648 has a
// magnitude; the result may be 2**31 (both arguments -2147483648).
int64_t gcd64(int64_t p, int64_t q) {
    if (p == 0 || q == 0) return 0;
    p = p < 0 ? -p : p;
    q = q < 0 ? -q : q;
    while (q != 0) {
        const int64_t r = p % q;
        p = q;
        q = r;
    }
    return p;
}

void change_case(std::span<char> text, char from_lo, char from_hi, int shift) {
    for (char& ch : text) {
        if (ch >= from_lo && ch <= from_hi) ch = static_cast<char>(ch + shift);
    }
}

// Finds the first description line holding the key as passed (trailing blanks included) and gives the rest
// of that line after the key, the key's trailing blanks not counted; false when no line holds it.
bool find_key(std::string_view key, std::string_view& rest) {
    for (const Text<DESCLEN3>& line : cdesc3.FDESC3D) {
        const std::string_view text = line.view();
        const std::size_t at = text.find(key);
        if (at != std::string_view::npos) {
            rest = text.substr(std::min(text.size(), at + len_trim(key)));
            return true;
        }
    }
    return false;
}

}  // namespace

int indexint1(int key, int n, std::span<const int> list) {
    const int64_t count = std::min<int64_t>(n, static_cast<int64_t>(list.size()));
    for (int64_t i = 0; i < count; ++i) {
        if (list[static_cast<std::size_t>(i)] == key) return static_cast<int>(i + 1);
    }
    return 0;
}

int32_t str2int(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
    if (i == text.size()) return MISSINT3;

    int64_t sign = 1;
    if (text[i] == '-') {
        sign = -1;
        ++i;
    } else if (text[i] == '+') {
        ++i;
    }

    // The magnitude in 64 bits, held at 2**31 + 1 once it is past what a 32-bit result can take, so that
    // any number of digits can follow without the sum itself overflowing.
    constexpr int64_t past_range = (int64_t{1} << 31) + 1;
    int64_t mag = 0;
    std::size_t ndigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++ndigits) {
        mag = std::min(past_range, mag * 10 + (text[i] - '0'));
    }
    if (ndigits == 0) {
        // The two blanks before the quote are the system's own text, kept as they are.
        zuwarn("STR2INT", 0, 0, message("No digits in  \"" + std::string(text) + "\""));
        return MISSINT3;
    }

    // A number beyond the 32-bit range gives the nearest 32-bit value, with a warning: the text does hold
    // a number, and MISSINT3 would pass for a value read.
    const int64_t value = sign * mag;
    if (value > INT32_MAX || value < INT32_MIN) {
        zuwarn("STR2INT", 0, 0, message("Integer out of range in \"" + std::string(text) + "\""));
        return value > 0 ? INT32_MAX : INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

float str2real(std::string_view text) {
    if (trim_blanks(text).empty()) return BADREAL3;

    double value = 0.0;
    int status = read_free_real(text, value);
    // A value beyond the range of a 32-bit real is not read as one: it would round to infinity.
    if (status == IO_OK && std::fabs(value) >= REAL32_OVERFLOW) status = IO_BAD_VALUE;
    if (status != IO_OK) {
        zuwarn("STR2REAL", 0, 0,
               message("Error reading REAL from \"" + std::string(trim_blanks(text)) + "\"; IOSTAT=" +
                       fmt_int(status, 10)));
        return BADREAL3;
    }
    return static_cast<float>(value);
}

void upcase(std::span<char> text) { change_case(text, 'a', 'z', 'A' - 'a'); }

void downcase(std::span<char> text) { change_case(text, 'A', 'Z', 'a' - 'A'); }

int lblank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return static_cast<int>(std::min<std::size_t>(i, INT_MAX));
}

std::string_view crlf() {
    static constexpr char pair[2] = {' ', '\n'};
    return {pair, 2};
}

// 0 when either argument is 0. gcd(-2147483648, -2147483648) is 2**31, which no 32-bit integer holds: it
// gives 0, the same "no divisor" answer, rather than a wrong divisor.
int32_t gcd(int32_t p, int32_t q) {
    const int64_t g = gcd64(p, q);
    return g > INT32_MAX ? 0 : static_cast<int32_t>(g);
}

// The product in 64 bits divided by the gcd, with the sign of the product. 0 when either argument is 0,
// and when the multiple lies outside the 32-bit range (no 32-bit integer is a multiple of both then).
int32_t lcm(int32_t p, int32_t q) {
    const int64_t g = gcd64(p, q);
    if (g == 0) return 0;
    const int64_t m = static_cast<int64_t>(p) * q / g;
    return (m > INT32_MAX || m < INT32_MIN) ? 0 : static_cast<int32_t>(m);
}

void fixfield(std::span<char> field) {
    const std::string_view text(field.data(), field.size());
    if (text.find("-9") != std::string_view::npos || same_text(text, "0")) {
        // The field of zeros is at most 256 characters long; beyond that the field is blank.
        constexpr std::size_t max_zeros = 256;
        const std::size_t nzeros = std::min(field.size(), max_zeros);
        std::fill_n(field.begin(), nzeros, '0');
        std::fill(field.begin() + static_cast<std::ptrdiff_t>(nzeros), field.end(), ' ');
        return;
    }
    for (char& ch : field) {
        if (ch != ' ') break;
        ch = '0';
    }
}

float keyval(std::string_view key) {
    std::string_view rest;
    if (!find_key(key, rest)) return BADREAL3;
    return str2real(rest);
}

void keystr(std::string_view key, std::span<char> value) {
    std::string_view rest;
    if (!find_key(key, rest)) {
        put_text(value, MISSNAME3);
        return;
    }
    put_text(value, trim_blanks(skip_blanks(rest)));
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string quoted_trimmed(std::string_view text) { return quoted(trim_blanks(text)); }

std::string date_time_text(int jdate, int jtime) { return fmt_int(jdate, 9) + ":" + fmt_int(jtime, 6, 6); }

std::string path_too_long() { return "Path longer than" + fmt_int(PATHLEN3, 4) + " characters"; }

std::string log_text(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

std::string without_volatile_mark(std::string value, bool& marked) {
    const std::size_t mark = std::min(value.find(" -v"), value.find(" -V"));
    marked = mark != std::string::npos;
    if (marked) value.resize(mark);
    return value;
}

}  // namespace ganto
