// Fixed-length, blank-padded text fields and the rules for comparing them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ganto {

// The text without its trailing blanks (only the blank character counts).
constexpr std::string_view trim_blanks(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// Length of the text without its trailing blanks.
constexpr std::size_t len_trim(std::string_view s) { return trim_blanks(s).size(); }

// Two texts are equal when they agree after the shorter is padded with blanks.
constexpr bool same_text(std::string_view a, std::string_view b) { return trim_blanks(a) == trim_blanks(b); }

// Copies the text into a fixed-length field: cut at the field's length, or padded with blanks.
inline void put_text(std::span<char> out, std::string_view s) {
    const std::size_t n = std::min(out.size(), s.size());
    std::copy_n(s.data(), n, out.data());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), ' ');
}

// The text left-adjusted: leading blanks removed.
constexpr std::string_view skip_blanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// A blank-padded text field of N characters. A field never written holds zero bytes; they are kept as
// they are. Assignment cuts or pads with blanks.
template <std::size_t N>
class Text {
public:
    std::array<char, N> c{};

    constexpr Text() = default;
    Text(std::string_view s) { assign(s); }  // NOLINT: implicit by design
    Text& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    void assign(std::string_view s) { put_text(std::span<char>(c), s); }
    void blank() { c.fill(' '); }
    void zero() { c.fill('\0'); }

    static constexpr std::size_t size() { return N; }
    char* data() { return c.data(); }
    const char* data() const { return c.data(); }
    char* begin() { return c.data(); }
    char* end() { return c.data() + N; }
    const char* begin() const { return c.data(); }
    const char* end() const { return c.data() + N; }
    char& operator[](std::size_t i) { return c[i]; }
    char operator[](std::size_t i) const { return c[i]; }

    std::string_view view() const { return {c.data(), N}; }
    operator std::string_view() const { return view(); }  // NOLINT: implicit by design
    std::string_view trimmed() const { return trim_blanks(view()); }
    std::string str() const { return std::string(trimmed()); }

    bool operator==(std::string_view s) const { return same_text(view(), s); }
    template <std::size_t M>
    bool operator==(const Text<M>& o) const {
        return same_text(view(), o.view());
    }
};

using Name16 = Text<16>;
using Line80 = Text<80>;
using Path512 = Text<512>;

}  // namespace ganto
