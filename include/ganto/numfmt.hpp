// Number text: the fixed-width fields of messages, and free-format reading and writing.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ganto {

// An integer right-aligned in w columns, with at least m digits (zeros in front) when m > 0;
// w asterisks when it does not fit.
std::string fmt_int(int64_t value, int w, int m = 0);

// Exponential form with one nonzero digit before the point and d digits after it, the exponent marked
// by expch with a sign and two digits (three digits and no letter beyond 99), right-aligned in w columns;
// w asterisks when it does not fit. Example: fmt_exp(0.5, 12, 5, 'E') gives " 5.00000E-01".
std::string fmt_exp(double value, int w, int d, char expch = 'E');

// General notation in w columns with d significant digits: 0, and values whose magnitude rounded to d
// significant digits is at least 0.1 and below 10**d, in fixed notation right-aligned in w - 4 columns
// followed by 4 blanks; any other value in the exponential form of fmt_exp with d digits after the point.
std::string fmt_gen(double value, int w, int d);

// Fixed notation with d digits after the point, right-aligned in w columns; w asterisks when it does
// not fit.
std::string fmt_fixed(double value, int w, int d);

// One free-format output line: the items separated by one blank, after one leading blank. Integers are
// written as they are, reals with 9 significant digits (enough to read a 32-bit float back exactly),
// text as it stands.
using FreeItem = std::variant<int64_t, double, float, std::string_view>;
std::string free_line(std::initializer_list<FreeItem> items);

// The pieces of a free-format line, each written at out, which has room for the piece (FREE_NUMBER_ROOM
// characters for a number); each answers the end of what it wrote. free_line writes its items with them.
inline constexpr std::size_t FREE_NUMBER_ROOM = 32;
char* put_free_integer(char* out, int64_t value);
char* put_free_real(char* out, double value);

// Reals of free-format lines worked out many at a time, ahead of their text, for a report that writes many
// (bench/NOTES.md has the timings). put_free_real writes the same text for a value's FreeReal as for the
// value.
struct FreeReal {
    double value = 0;
    uint64_t digits = 0;      // the eight digits after the first, as characters, the first of them lowest
    int16_t exponent = 0;     // the decimal exponent of the first digit
    char lead = 0;            // the first digit, as a character
    uint8_t significant = 0;  // how many digits are written, trailing zeros left out
    bool short_way = false;   // false: the text is worked out as it is written
};
// The reals of values, one each, at reals (which has room for as many).
void prepare_free_reals(std::span<const float> values, FreeReal* reals);
char* put_free_real(char* out, const FreeReal& real);

// Free-format lines one after another in one buffer, which keeps its room when it is cleared, so that a
// report of many lines needs no string for each. Each line is the text that free_line gives for the same
// items without its trailing blanks, as a unit writes a line, and a line end: the text goes to a unit as it
// stands (unit_write). The items' types are known where the line is added (integers, 32- or 64-bit reals,
// reals worked out ahead, text).
class FreeLines {
public:
    template <class... Items>
    void add(const Items&... items) {
        const std::size_t room = 1 + (0 + ... + (1 + room_for(items)));
        if (text_.size() - size_ < room) grow(room);
        char* const line = text_.data() + size_;
        char* p = line;
        ((*p++ = ' ', p = put(p, items)), ...);
        while (p != line && p[-1] == ' ') --p;
        *p++ = '\n';
        size_ = static_cast<std::size_t>(p - text_.data());
    }
    std::string_view text() const { return {text_.data(), size_}; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    template <std::integral T>
    static constexpr std::size_t room_for(T) {
        return FREE_NUMBER_ROOM;
    }
    template <std::floating_point T>
    static constexpr std::size_t room_for(T) {
        return FREE_NUMBER_ROOM;
    }
    static constexpr std::size_t room_for(const FreeReal&) { return FREE_NUMBER_ROOM; }
    static std::size_t room_for(std::string_view text) { return text.size(); }
    template <std::integral T>
    static char* put(char* out, T value) {
        return put_free_integer(out, static_cast<int64_t>(value));
    }
    template <std::floating_point T>
    static char* put(char* out, T value) {
        return put_free_real(out, static_cast<double>(value));
    }
    static char* put(char* out, const FreeReal& real) { return put_free_real(out, real); }
    static char* put(char* out, std::string_view text);
    void grow(std::size_t room);

    std::string text_;  // the lines are its first size_ characters
    std::size_t size_ = 0;
};

// A count from 0 up, one at a time, with the free-format text of its value (the digits, as put_free_integer
// writes them), which each step changes in place: a report numbers its lines without writing each number
// anew.
class FreeCount {
public:
    // One more; the text follows.
    void next() {
        char* d = digits_ + ROOM - 1;
        while (*d == '9') *d-- = '0';
        if (*d == ' ') ++length_;
        *d = *d == ' ' ? '1' : static_cast<char>(*d + 1);
    }
    std::string_view text() const { return {digits_ + ROOM - length_, length_}; }

private:
    static constexpr std::size_t ROOM = 20;  // the digits of INT64_MAX and a blank before them
    char digits_[ROOM] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                          ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '0'};
    std::size_t length_ = 1;
};

// Magnitudes from this one up round to an infinity as 32-bit reals (it lies halfway between the largest
// 32-bit real and 2**128): a value read from text that reaches it is beyond the 32-bit range.
inline constexpr double REAL32_OVERFLOW = 0x1.ffffffp127;

// Free-format read of one real: the first value of the text, ended by a blank, a comma, a slash or the
// end; integer, fixed and exponent forms (E or D) are accepted. Returns an I/O status: IO_OK with the
// value, IO_END when the text holds no value, IO_BAD_VALUE when the first value is not a number or the
// text begins with a value separator.
int read_free_real(std::string_view text, double& value);

}  // namespace ganto
