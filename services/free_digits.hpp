// The digit work that the free-format writers of integers and of reals share: eight decimal digits at once,
// and their bytes written in one store.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ganto/numfmt.hpp"

namespace ganto {

// The longest text of a number on a free-format line: "-9223372036854775808", or a real such as
// "-1.23456789E-308".
inline constexpr std::size_t NUMBER_ROOM = FREE_NUMBER_ROOM;

// The digits of a number below 10^8, eight of them with zeros in front, one a byte from the lowest byte
// on (as numbers, not yet characters): halves of four digits, then pairs, then single digits, each step
// on all lanes at once with a multiplication that divides every lane (by 100, by 10) exactly for the
// lane's range.
inline uint64_t eight_digits(uint32_t value) {
    const uint64_t halves = value / 10000 | uint64_t{value % 10000} << 32;
    const uint64_t hundreds = (halves * 10486) >> 20 & 0x0000007F0000007Fu;
    const uint64_t pairs = hundreds | (halves - 100 * hundreds) << 16;
    const uint64_t tens = (pairs * 103) >> 10 & 0x000F000F000F000Fu;
    return tens | (pairs - 10 * tens) << 8;
}

// Writes the eight bytes of v at out, its lowest byte first.
inline void put_bytes(char* out, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) {
        uint64_t reversed = 0;
        for (int i = 0; i < 8; ++i) reversed = reversed << 8 | (v >> (8 * i) & 0xff);
        v = reversed;
    }
    std::memcpy(out, &v, sizeof v);
}

}  // namespace ganto
