#include "ganto/numfmt.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ganto/units.hpp"
#include "services/free_digits.hpp"

namespace ganto {

namespace {

std::string right_align(std::string s, int w) {
    if (w <= 0) return s;
    const auto width = static_cast<std::size_t>(w);
    if (s.size() > width) return std::string(width, '*');
    return std::string(width - s.size(), ' ') + s;
}

// printf text of one double with a precision, as long as it needs to be. The '#' flag keeps the decimal
// point when no digits follow it.
std::string sci_text(double value, int prec) {
    const int n = std::snprintf(nullptr, 0, "%#.*E", prec, value);
    std::string s(static_cast<std::size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, "%#.*E", prec, value);
    return s;
}

std::string fixed_text(double value, int prec) {
    const int n = std::snprintf(nullptr, 0, "%#.*f", prec, value);
    std::string s(static_cast<std::size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, "%#.*f", prec, value);
    return s;
}

// Text of a value that has no digits to show; nullptr for a finite value.
const char* non_finite(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    return nullptr;
}

}  // namespace

std::string fmt_int(int64_t value, int w, int m) {
    const bool neg = value < 0;
    // Magnitude in unsigned arithmetic, so that the most negative value needs no special case.
    uint64_t mag = neg ? (~static_cast<uint64_t>(value) + 1) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(mag);
    if (m > 0 && digits.size() < static_cast<std::size_t>(m)) {
        digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
    }
    if (neg) digits.insert(0, 1, '-');
    return right_align(std::move(digits), w);
}

std::string fmt_exp(double value, int w, int d, char expch) {
    if (const char* t = non_finite(value)) return right_align(t, w);
    if (d < 0) d = 0;
    const std::string s = sci_text(value, d);
    const std::size_t epos = s.find('E');
    std::string mant = s.substr(0, epos);
    const int ex = std::atoi(s.c_str() + epos + 1);
    const int aex = std::abs(ex);
    std::string exp;
    char digits[16];
    if (aex <= 99) {
        std::snprintf(digits, sizeof digits, "%02d", aex);
        exp = std::string(1, expch) + (ex < 0 ? "-" : "+") + digits;
    } else {
        std::snprintf(digits, sizeof digits, "%03d", aex);
        exp = std::string(ex < 0 ? "-" : "+") + digits;
    }
    return right_align(mant + exp, w);
}

std::string fmt_fixed(double value, int w, int d) {
    if (const char* t = non_finite(value)) return right_align(t, w);
    if (d < 0) d = 0;
    return right_align(fixed_text(value, d), w);
}

std::string fmt_gen(double value, int w, int d) {
    if (const char* t = non_finite(value)) return right_align(t, w);
    if (d < 1) d = 1;
    const std::string s = sci_text(std::fabs(value), d - 1);
    const int k = std::atoi(s.c_str() + s.find('E') + 1) + 1;  // 10**(k-1) <= rounded magnitude < 10**k
    const bool fixed = value == 0.0 || (k >= 0 && k <= d);
    if (!fixed) return fmt_exp(value, w, d, 'E');
    // The fixed form takes w - 4 columns; a field of 4 or fewer leaves it none.
    if (w > 0 && w <= 4) return std::string(static_cast<std::size_t>(w), '*');
    return fmt_fixed(value, w - 4, value == 0.0 ? d - 1 : d - k) + "    ";
}

namespace {

// An integer of a free-format line, as std::to_chars writes it, at out (room for NUMBER_ROOM characters);
// the end of the text. Magnitudes below 10^8 (columns, rows, counts) take the digits of eight_digits,
// without the zeros in front.
char* put_integer(char* out, int64_t value) {
    if (value <= -100000000 || value >= 100000000) return std::to_chars(out, out + NUMBER_ROOM, value).ptr;
    *out = '-';
    out += value < 0 ? 1 : 0;
    const uint64_t digits = eight_digits(static_cast<uint32_t>(value < 0 ? -value : value));
    const int zeros = digits == 0 ? 7 : std::countr_zero(digits) / 8;  // zeros in front; 0 keeps one
    put_bytes(out, (digits + 0x3030303030303030u) >> (8 * zeros));
    return out + 8 - zeros;
}

// Room for an item and the blank before it.
std::size_t room_for(const FreeItem& item) {
    const auto* text = std::get_if<std::string_view>(&item);
    return 1 + (text != nullptr ? text->size() : NUMBER_ROOM);
}

// An item and the blank before it, at out; the end of what was written.
char* put_item(char* out, const FreeItem& item) {
    *out++ = ' ';
    if (const auto* i = std::get_if<int64_t>(&item)) return put_integer(out, *i);
    if (const auto* r = std::get_if<double>(&item)) return put_free_real(out, *r);
    if (const auto* f = std::get_if<float>(&item)) return put_free_real(out, static_cast<double>(*f));
    const std::string_view text = std::get<std::string_view>(item);
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

char* put_free_integer(char* out, int64_t value) { return put_integer(out, value); }

std::string free_line(std::initializer_list<FreeItem> items) {
    std::size_t room = 0;
    for (const FreeItem& item : items) room += room_for(item);
    std::string line(room, '\0');
    char* p = line.data();
    for (const FreeItem& item : items) p = put_item(p, item);
    line.resize(static_cast<std::size_t>(p - line.data()));
    return line;
}

char* FreeLines::put(char* out, std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

void FreeLines::grow(std::size_t room) { text_.resize(std::max(2 * text_.size(), size_ + room)); }

int read_free_real(std::string_view text, double& value) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) return IO_END;
    if (text[i] == ',' || text[i] == '/') return IO_BAD_VALUE;  // an empty value or the end of the list
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',' && text[j] != '/') ++j;
    std::string token(text.substr(i, j - i));
    // Only decimal forms: digits, one point, and an exponent marked E or D.
    for (char& ch : token) {
        if (ch == 'd' || ch == 'D') ch = 'E';
        const bool ok = std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '+' || ch == '-' ||
                        ch == 'E' || ch == 'e';
        if (!ok) return IO_BAD_VALUE;
    }
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(token.c_str(), &end);
    if (end == token.c_str() || *end != '\0') return IO_BAD_VALUE;
    // A value beyond the range of a double is no value; one too small for it reads as 0 or a subnormal.
    if (errno == ERANGE && std::isinf(v)) return IO_BAD_VALUE;
    value = v;
    return IO_OK;
}

}  // namespace ganto
