// Written as plain loops over memcpy'd words, which the compiler turns into vector shuffles; the test of
// the kernels compares them bit for bit with one word at a time in every build.
#include "backends/byteswap.hpp"

#include <cstdint>
#include <cstring>

#include "ganto/stored.hpp"

namespace ganto {

namespace {

template <class Word>
inline void swap_word(const unsigned char* from, unsigned char* to) {
    Word w;
    std::memcpy(&w, from, sizeof(Word));
    if constexpr (sizeof(Word) == 4) {
        w = __builtin_bswap32(w);
    } else {
        w = __builtin_bswap64(w);
    }
    std::memcpy(to, &w, sizeof(Word));
}

// Blocks of a fixed number of words, so that the vectoriser's cheapest cost model (-O2) takes the inner
// loop; the rest word by word.
template <class Word>
inline void swap_words(const unsigned char* from, unsigned char* to, std::size_t bytes) {
    constexpr std::size_t BLOCK = 64 / sizeof(Word);
    const std::size_t n = bytes / sizeof(Word);
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        for (std::size_t k = 0; k < BLOCK; ++k)
            swap_word<Word>(from + (i + k) * sizeof(Word), to + (i + k) * sizeof(Word));
    }
    for (; i < n; ++i) swap_word<Word>(from + i * sizeof(Word), to + i * sizeof(Word));
}

}  // namespace

GANTO_VECTOR_CLONES void swap32_in_place(unsigned char* p, std::size_t bytes) { swap_words<uint32_t>(p, p, bytes); }
GANTO_VECTOR_CLONES void swap64_in_place(unsigned char* p, std::size_t bytes) { swap_words<uint64_t>(p, p, bytes); }
GANTO_VECTOR_CLONES void swap32_copy(const unsigned char* __restrict from, unsigned char* __restrict to,
                                     std::size_t bytes) {
    swap_words<uint32_t>(from, to, bytes);
}
GANTO_VECTOR_CLONES void swap64_copy(const unsigned char* __restrict from, unsigned char* __restrict to,
                                     std::size_t bytes) {
    swap_words<uint64_t>(from, to, bytes);
}

}  // namespace ganto
