// Byte swaps between big-endian file order and the host's, over buffers that need only be 4-byte aligned.
// A swap is its own inverse, so each serves both ways. The lengths are in bytes; a partial word at the
// end is left as it is.
#pragma once

#include <cstddef>

namespace ganto {

// In place (one pointer, nothing to alias) or from one buffer into another that does not overlap it.
void swap32_in_place(unsigned char* p, std::size_t bytes);
void swap64_in_place(unsigned char* p, std::size_t bytes);
void swap32_copy(const unsigned char* __restrict from, unsigned char* __restrict to, std::size_t bytes);
void swap64_copy(const unsigned char* __restrict from, unsigned char* __restrict to, std::size_t bytes);

}  // namespace ganto
