// Values as classic netCDF files store them: big-endian, whatever the host's order. For corrections that
// work on the stored values themselves (ValueFix::apply_stored), sparing each value its two swaps.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Byte swaps become vector shuffles only where the processor has them (not in baseline x86-64): a function
// with this mark gets a clone for AVX2 too, taken where the processor has it. GANTO_NO_VECTOR_CLONES
// leaves the baseline alone (the kernels' test builds it so, since a processor with AVX2 always takes the
// clone).
#if defined(__x86_64__) && defined(__gnu_linux__) && !defined(GANTO_NO_VECTOR_CLONES)
#define GANTO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GANTO_VECTOR_CLONES
#endif

namespace ganto {

// Each of the count stored 32-bit floats at values (which need only be 4-byte aligned) replaced, in place,
// by f(value, k), k counting from 0: f sees and returns the value in the host's order. Done in blocks of a
// fixed number of values, so that the compiler works on several values per instruction. Let f read
// whatever it reads for every value and choose among the results at the end: a read that only one side
// of a choice makes becomes a masked load once vectorised, and g++ 12 at -O3 gives the second vector of a
// block the first one's mask.
template <class F>
inline void update_stored_floats(void* values, std::size_t count, F&& f) {
    auto* p = static_cast<unsigned char*>(values);
    auto one = [&](std::size_t k) {
        uint32_t w;
        std::memcpy(&w, p + 4 * k, 4);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        w = std::bit_cast<uint32_t>(f(std::bit_cast<float>(w), k));
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        std::memcpy(p + 4 * k, &w, 4);
    };
    constexpr std::size_t BLOCK = 16;
    std::size_t k = 0;
    for (; k + BLOCK <= count; k += BLOCK) {
        for (std::size_t i = 0; i < BLOCK; ++i) one(k + i);
    }
    for (; k < count; ++k) one(k);
}

}  // namespace ganto
