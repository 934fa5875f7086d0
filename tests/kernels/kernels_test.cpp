// The per-value kernels of the record path and of KARVO_LUNTESSIM against plain one-value-at-a-time loops,
// bit for bit: every length from 0 to 70 and a few thousand, buffers on and off 8-byte boundaries, and
// every lane of a block of 16 and of 32 values holding each value that arithmetic treats apart. The
// kernels are compiled the way the build compiles them, and the same test is built with the optimisation
// of every build type as well, so that a compiler that vectorises one of them wrongly at some level is
// caught there.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "backends/byteswap.hpp"
#include "ganto/landuse_kernels.hpp"

namespace ganto {
namespace {

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float from_bits(uint32_t w) { return std::bit_cast<float>(w); }

// ---- The one-value references: out of line, so that no loop around them is vectorised ----

[[gnu::noinline]] float one_water(float value, float glu) { return value == 100.0f ? 100.0f : 100.0f * glu; }
// Of two NaNs, the class value's (made quiet).
[[gnu::noinline]] float one_product(float value, float ratio) {
    if (std::isnan(value)) return from_bits(bits(value) | 0x00400000u);
    return value * ratio;
}
[[gnu::noinline]] float one_ratio(float blu, float glu) {
    return blu == 100.0f ? 1.0f : (100.0f - 100.0f * glu) / (100.0f - blu);
}
[[gnu::noinline]] uint32_t one_swap32(uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
}
[[gnu::noinline]] uint64_t one_swap64(uint64_t w) {
    return (uint64_t{one_swap32(static_cast<uint32_t>(w))} << 32) | one_swap32(static_cast<uint32_t>(w >> 32));
}

// Values that arithmetic and comparison treat apart: 100 exactly and its two neighbours, both zeros, NaNs
// with payloads (quiet, signalling, negative), subnormal numbers and both infinities.
const std::vector<uint32_t> EDGES = {
    bits(100.0f),
    bits(std::nextafter(100.0f, 0.0f)),
    bits(std::nextafter(100.0f, 200.0f)),
    bits(0.0f),
    bits(-0.0f),
    0x7fc12345u,  // quiet NaN with a payload
    0x7fa00001u,  // signalling NaN with a payload
    0xffc00123u,  // negative quiet NaN
    0x00000001u,  // smallest subnormal
    0x807fffffu,  // largest negative subnormal
    bits(std::numeric_limits<float>::infinity()),
    bits(-std::numeric_limits<float>::infinity()),
};

std::string hex(uint64_t w) {
    char s[24];
    std::snprintf(s, sizeof s, "%#llx", static_cast<unsigned long long>(w));
    return s;
}

// A reproducible stream of ordinary values: land shares from 0 to 100, fractions from 0 to 1, and now and
// then one of the edges.
class Values {
public:
    explicit Values(uint32_t seed) : seed_(seed) {}
    uint32_t next() { return seed_ = seed_ * 1664525u + 1013904223u; }
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
    uint32_t share(int edge_percent) {
        if (static_cast<int>(next() % 100) < edge_percent) return EDGES[next() % EDGES.size()];
        return bits(100.0f * unit());
    }
    uint32_t fraction(int edge_percent) {
        if (static_cast<int>(next() % 100) < edge_percent) return EDGES[next() % EDGES.size()];
        return bits(unit());
    }

private:
    uint32_t seed_;
};

// ---- The kernels of one 32-bit value and one operand per cell, as a table ----

// A buffer of words placed at a given word offset of a larger one, with guard words after it: a kernel
// must leave everything beyond its count as it was.
constexpr uint32_t GUARD = 0xdeadbeefu;
constexpr std::size_t GUARDS = 9;

struct Placed {
    std::vector<uint32_t> storage;
    std::size_t at;
    std::size_t n;
    Placed(const std::vector<uint32_t>& words, std::size_t offset)
        : storage(offset + words.size() + GUARDS, GUARD), at(offset), n(words.size()) {
        std::copy(words.begin(), words.end(), storage.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    uint32_t* data() { return storage.data() + at; }
    std::vector<uint32_t> words() const {
        return {storage.begin() + static_cast<std::ptrdiff_t>(at),
                storage.begin() + static_cast<std::ptrdiff_t>(at + n)};
    }
    bool guards_kept() const {
        for (std::size_t k = 0; k < at; ++k) {
            if (storage[k] != GUARD) return false;
        }
        for (std::size_t k = at + n; k < storage.size(); ++k) {
            if (storage[k] != GUARD) return false;
        }
        return true;
    }
};

// A kernel over n cells: values (host order or stored, as the kernel takes them) corrected in place with
// the operand of each cell (or the operand of the first cell, for a kernel of one operand for all).
struct Kernel {
    const char* name;
    bool stored;  // the values as classic files store them: big-endian
    std::function<void(uint32_t* values, const float* operand, std::size_t n)> run;
    std::function<float(float value, float operand)> one;
    bool one_operand;  // the operand of the first cell serves every cell
};

const std::vector<Kernel>& kernels() {
    static const std::vector<Kernel> table = {
        {"replace_water", false,
         [](uint32_t* v, const float* g, std::size_t n) { replace_water(reinterpret_cast<float*>(v), g, n); },
         one_water, false},
        {"replace_stored_water", true,
         [](uint32_t* v, const float* g, std::size_t n) { replace_stored_water(v, g, n); }, one_water, false},
        {"rescale_class", false,
         [](uint32_t* v, const float* r, std::size_t n) { rescale_class(reinterpret_cast<float*>(v), r, n); },
         one_product, false},
        {"rescale_stored_class", true,
         [](uint32_t* v, const float* r, std::size_t n) { rescale_stored_class(v, r, n); }, one_product, false},
        {"rescale_class_by", false,
         [](uint32_t* v, const float* r, std::size_t n) { rescale_class_by(reinterpret_cast<float*>(v), r[0], n); },
         one_product, true},
        {"rescale_stored_class_by", true,
         [](uint32_t* v, const float* r, std::size_t n) { rescale_stored_class_by(v, r[0], n); }, one_product, true},
    };
    return table;
}

// Runs the kernel on the values (host order) and operands at the given word offset, and compares each
// cell with the one-value reference; the first few differences are reported.
void expect_kernel(const Kernel& k, const std::vector<uint32_t>& values, const std::vector<uint32_t>& operands,
                   std::size_t offset, const std::string& what) {
    const std::size_t n = values.size();
    std::vector<uint32_t> input(values);
    if (k.stored) {
        for (uint32_t& w : input) w = one_swap32(w);
    }
    Placed buffer(input, offset);
    std::vector<float> operand(std::max<std::size_t>(n, 1));
    for (std::size_t i = 0; i < operands.size() && i < operand.size(); ++i) operand[i] = from_bits(operands[i]);
    k.run(buffer.data(), operand.data(), n);
    EXPECT_TRUE(buffer.guards_kept()) << k.name << ", " << what << ": words beyond the " << n << " values changed";
    const std::vector<uint32_t> got = buffer.words();
    int shown = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float op = k.one_operand ? operand[0] : operand[i];
        const uint32_t want = bits(k.one(from_bits(values[i]), op));
        const uint32_t have = k.stored ? one_swap32(got[i]) : got[i];
        if (have != want && shown++ < 4) {
            ADD_FAILURE() << k.name << ", " << what << ", cell " << i << " of " << n << ": value " << hex(values[i])
                          << ", operand " << hex(bits(op)) << " gave " << hex(have) << ", not " << hex(want);
        }
    }
}

TEST(Kernels, EveryLengthAndAlignmentFollowsTheOneValueLoop) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {1000, 4099, 8192});
    for (const Kernel& k : kernels()) {
        Values gen(7);
        for (std::size_t n : lengths) {
            for (std::size_t offset : {0, 1, 3}) {
                std::vector<uint32_t> values(n), operands(n);
                for (std::size_t i = 0; i < n; ++i) {
                    values[i] = i % 3 == 0 ? bits(100.0f) : gen.share(10);
                    operands[i] = gen.fraction(10);
                }
                expect_kernel(k, values, operands, offset,
                              "length " + std::to_string(n) + " at word " + std::to_string(offset));
            }
        }
    }
}

// Each edge, in the values and in the operands, at every lane of a block; the other cells hold ordinary
// values, or are all 100 (cells entirely water), so that the lanes of one vector take both sides of every
// choice.
TEST(Kernels, EveryLaneOfABlockTakesEachEdge) {
    for (const Kernel& k : kernels()) {
        for (std::size_t block : {16, 32}) {
            for (const uint32_t edge : EDGES) {
                for (std::size_t lane = 0; lane < block; ++lane) {
                    for (int background = 0; background < 2; ++background) {
                        Values gen(static_cast<uint32_t>(lane * 131 + block));
                        std::vector<uint32_t> values(block), operands(block);
                        for (std::size_t i = 0; i < block; ++i) {
                            values[i] = background == 0 ? gen.share(0) : bits(100.0f);
                            operands[i] = gen.fraction(0);
                        }
                        const std::string where = "block " + std::to_string(block) + ", edge " + hex(edge) +
                                                  " at lane " + std::to_string(lane) +
                                                  (background == 0 ? "" : " among 100s");
                        std::vector<uint32_t> v = values;
                        v[lane] = edge;
                        expect_kernel(k, v, operands, 0, "value " + where);
                        std::vector<uint32_t> o = operands;
                        // A kernel of one operand takes it from the first cell.
                        o[k.one_operand ? 0 : lane] = edge;
                        expect_kernel(k, values, o, 0, "operand " + where);
                        expect_kernel(k, v, o, 0, "both " + where);
                    }
                }
            }
        }
    }
}

// ---- The ratio pass ----

void expect_ratios(const std::vector<uint32_t>& blu, const std::vector<uint32_t>& glu, const std::string& what) {
    const std::size_t n = blu.size();
    std::vector<float> b(n), g(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = from_bits(blu[i]), g[i] = from_bits(glu[i]);
    Placed ratio(std::vector<uint32_t>(n, 0), 1);
    const int above = cell_ratios(b.data(), g.data(), reinterpret_cast<float*>(ratio.data()), n);
    EXPECT_TRUE(ratio.guards_kept()) << what;
    const std::vector<uint32_t> got = ratio.words();
    int want_above = 0, shown = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float want = one_ratio(b[i], g[i]);
        want_above += want > REPORT_RATIO ? 1 : 0;
        if (got[i] != bits(want) && shown++ < 4) {
            ADD_FAILURE() << "cell_ratios, " << what << ", cell " << i << ": land-use water " << hex(blu[i])
                          << ", meteorology water " << hex(glu[i]) << " gave " << hex(got[i]) << ", not "
                          << hex(bits(want));
        }
    }
    EXPECT_EQ(above, want_above) << what;
}

TEST(Kernels, RatioPassFollowsTheOneCellFormula) {
    Values gen(11);
    for (std::size_t n = 0; n <= 70; ++n) {
        std::vector<uint32_t> blu(n), glu(n);
        for (std::size_t i = 0; i < n; ++i)
            blu[i] = i % 4 == 0 ? bits(100.0f) : gen.share(15), glu[i] = gen.fraction(15);
        expect_ratios(blu, glu, "length " + std::to_string(n));
    }
    std::vector<uint32_t> blu(4099), glu(4099);
    for (std::size_t i = 0; i < blu.size(); ++i) blu[i] = gen.share(10), glu[i] = gen.fraction(10);
    expect_ratios(blu, glu, "length 4099");
    for (std::size_t block : {16, 32}) {
        for (const uint32_t edge : EDGES) {
            for (std::size_t lane = 0; lane < block; ++lane) {
                std::vector<uint32_t> b(block), g(block);
                for (std::size_t i = 0; i < block; ++i) b[i] = gen.share(0), g[i] = gen.fraction(0);
                const std::string where =
                    "edge " + hex(edge) + " at lane " + std::to_string(lane) + " of " + std::to_string(block);
                std::vector<uint32_t> eb = b, eg = g;
                eb[lane] = edge;
                eg[lane] = edge;
                expect_ratios(eb, g, "land-use " + where);
                expect_ratios(b, eg, "meteorology " + where);
                expect_ratios(eb, eg, "both " + where);
            }
        }
    }
}

// ---- The byte swaps ----

template <class Word>
void expect_swaps(std::size_t n, std::size_t offset_bytes, uint32_t seed) {
    Values gen(seed);
    std::vector<unsigned char> from(offset_bytes + n * sizeof(Word) + 16), to(from.size(), 0xa5);
    for (unsigned char& c : from) c = static_cast<unsigned char>(gen.next() >> 24);
    std::vector<Word> want(n);
    for (std::size_t i = 0; i < n; ++i) {
        Word w;
        std::memcpy(&w, from.data() + offset_bytes + i * sizeof(Word), sizeof w);
        if constexpr (sizeof(Word) == 4) {
            want[i] = one_swap32(w);
        } else {
            want[i] = one_swap64(w);
        }
    }
    const std::vector<unsigned char> original = from, untouched = to;
    const std::size_t bytes = n * sizeof(Word);
    if constexpr (sizeof(Word) == 4) {
        swap32_copy(from.data() + offset_bytes, to.data() + offset_bytes, bytes);
        swap32_in_place(from.data() + offset_bytes, bytes);
    } else {
        swap64_copy(from.data() + offset_bytes, to.data() + offset_bytes, bytes);
        swap64_in_place(from.data() + offset_bytes, bytes);
    }
    const std::string what = std::to_string(sizeof(Word) * 8) + "-bit words, " + std::to_string(n) + " at byte " +
                             std::to_string(offset_bytes);
    for (const auto* buffer : {&from, &to}) {
        const char* how = buffer == &from ? "in place" : "copied";
        int shown = 0;
        for (std::size_t i = 0; i < n; ++i) {
            Word got;
            std::memcpy(&got, buffer->data() + offset_bytes + i * sizeof(Word), sizeof got);
            if (got != want[i] && shown++ < 4)
                ADD_FAILURE() << what << ", " << how << ", word " << i << ": " << hex(got);
        }
        // Nothing before or after the words changes.
        const std::vector<unsigned char>& before = buffer == &from ? original : untouched;
        EXPECT_TRUE(
            std::equal(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(offset_bytes), before.begin()))
            << what << ", " << how;
        EXPECT_TRUE(std::equal(buffer->begin() + static_cast<std::ptrdiff_t>(offset_bytes + bytes), buffer->end(),
                               before.begin() + static_cast<std::ptrdiff_t>(offset_bytes + bytes)))
            << what << ", " << how;
    }
}

TEST(Kernels, ByteSwapsOfEveryLengthAndAlignment) {
    for (std::size_t n = 0; n <= 70; ++n) {
        for (std::size_t offset : {0, 4, 12}) {
            expect_swaps<uint32_t>(n, offset, static_cast<uint32_t>(n * 7 + offset));
            expect_swaps<uint64_t>(n, offset, static_cast<uint32_t>(n * 5 + offset));
        }
    }
    for (std::size_t n : {1000, 4099}) {
        expect_swaps<uint32_t>(n, 4, 3);
        expect_swaps<uint64_t>(n, 4, 5);
    }
}

// ---- Stretches of one ratio ----

// Runs of one ratio (0: the meteorology grid calls the cell water where the land use does not; 1; 1.125)
// of 63, 64, 65 and more cells, beginning on, just after and just before a multiple of the stretches'
// run, with mixed cells before and after, and the class scaled by the stretches matches the class scaled
// cell by cell, in the host's order and as stored, whatever pieces the cells come in.
TEST(Kernels, StretchesOfOneRatioScaleEveryCellByItsOwnRatio) {
    const float kinds[] = {0.0f, 1.0f, 1.125f, -0.0f};
    std::vector<float> ratio;
    Values gen(17);
    auto mixed = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) ratio.push_back(gen.unit() * 2.0f);
    };
    constexpr std::size_t RUN = RatioStretches::RUN;
    for (float kind : kinds) {
        for (std::size_t length : {1, 63, 64, 65, 127, 128, 129, 200}) {
            for (std::size_t start : {0, 1, 63}) {
                mixed(3);
                while (ratio.size() % RUN != start) mixed(1);
                ratio.insert(ratio.end(), length, kind);
            }
        }
        // Two runs of one ratio back to back, and a run whose neighbours hold the same value but a few
        // cells that do not.
        ratio.insert(ratio.end(), RUN, kind);
        ratio.insert(ratio.end(), RUN, kind == 1.0f ? 0.0f : 1.0f);
        mixed(RUN + 5);
        while (ratio.size() % RUN != 0) mixed(1);
        ratio.insert(ratio.end(), RUN - 1, kind);
        mixed(1);
        ratio.insert(ratio.end(), RUN, kind);
    }
    mixed(RUN + 7);
    // A NaN ratio in a run keeps the run from being one value; a stretch of NaNs is left to the cells.
    ratio.insert(ratio.end(), RUN, std::numeric_limits<float>::quiet_NaN());
    ratio.insert(ratio.end(), RUN, 1.0f);
    ratio[ratio.size() - 10] = std::numeric_limits<float>::quiet_NaN();
    const std::size_t cells = ratio.size();

    std::vector<uint32_t> values(cells);
    for (std::size_t k = 0; k < cells; ++k) values[k] = k % 37 == 0 ? EDGES[(k / 37) % EDGES.size()] : gen.share(0);
    std::vector<uint32_t> want(cells);
    for (std::size_t k = 0; k < cells; ++k) want[k] = bits(one_product(from_bits(values[k]), ratio[k]));

    const RatioStretches stretches(ratio.data(), cells);
    EXPECT_GT(stretches.size(), 100u) << "the grid must have stretches of both kinds";
    for (const bool stored : {false, true}) {
        for (std::size_t piece : {cells, std::size_t{1000}, std::size_t{64}, std::size_t{33}, std::size_t{1}}) {
            std::vector<uint32_t> got(values);
            if (stored) {
                for (uint32_t& w : got) w = one_swap32(w);
            }
            for (std::size_t first = 0; first < cells; first += piece) {
                const std::size_t n = std::min(piece, cells - first);
                if (stored) {
                    rescale_stored_class_cells(got.data() + first, stretches, first, n);
                } else {
                    rescale_class_cells(reinterpret_cast<float*>(got.data() + first), stretches, first, n);
                }
            }
            int shown = 0;
            for (std::size_t k = 0; k < cells; ++k) {
                const uint32_t have = stored ? one_swap32(got[k]) : got[k];
                if (have != want[k] && shown++ < 5) {
                    ADD_FAILURE() << (stored ? "stored" : "host order") << ", pieces of " << piece << ", cell " << k
                                  << ": value " << hex(values[k]) << " by ratio " << hex(bits(ratio[k])) << " gave "
                                  << hex(have) << ", not " << hex(want[k]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace ganto
