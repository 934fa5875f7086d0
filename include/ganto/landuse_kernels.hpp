// The per-cell arithmetic of KARVO_LUNTESSIM: the ratio of the meteorology grid's land share to the
// land-use file's, and the corrections of the land classes, on values in the host's order and on values
// as classic netCDF files store them (big-endian).
//
// Every cell gets exactly the one multiplication or division of the formula. The passes over whole grids
// are plain loops that compilers do several cells per instruction. Every operand is read and worked out
// in every cell, and the choice between results comes last, made on their bits (choose): a choice left to
// the compiler as a condition becomes a branch around the arithmetic, which g++ does not vectorise unless
// told that floating-point operations never trap, and a read under a condition becomes a masked load,
// which g++ 12 at -O3 gets wrong where a loop body spans more than one vector.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ganto {

// Cells whose ratio exceeds this are reported.
inline constexpr float REPORT_RATIO = 1.25f;

// The water share of the meteorology grid, from its water fraction.
inline float met_water(float glu) { return 100.0f * glu; }

// a where c holds, else b, bit for bit: a choice of bits, which no compiler turns into a branch.
inline float choose(bool c, float a, float b) {
    const uint32_t mask = 0u - static_cast<uint32_t>(c);
    return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & mask) | (std::bit_cast<uint32_t>(b) & ~mask));
}

// A cell's ratio of the meteorology grid's land share to the land-use file's; a cell all water keeps 1
// (as 1 / 1). The operands are chosen before the one division, so that loops over cells have no branch.
inline float cell_ratio(float blu, float glu) {
    const bool all_water = blu == 100.0f;
    const float met_land = 100.0f - met_water(glu);
    const float lu_land = 100.0f - blu;
    return choose(all_water, 1.0f, met_land) / choose(all_water, 1.0f, lu_land);
}

// A class value scaled by a ratio. Of two NaNs the value's comes out (made quiet, as arithmetic makes it):
// which of two NaN operands a multiplication passes on depends on the order of its operands, which a
// compiler may swap, so it is chosen here and not left to the instruction.
inline float scaled(float value, float ratio) {
    const float product = value * ratio;
    const float quiet_value = std::bit_cast<float>(std::bit_cast<uint32_t>(value) | 0x00400000u);
    return choose(value != value, quiet_value, product);
}

// The ratios of a run of cells (ratio may not overlap the inputs); the answer is how many exceed
// REPORT_RATIO.
int cell_ratios(const float* __restrict blu, const float* __restrict glu, float* __restrict ratio, std::size_t cells);

// The ratios of a grid, cut into stretches: runs of RUN cells (the last one shorter) whose ratios are all
// one value, bit for bit, and runs that are not, neighbours of one kind (and one value) taken together.
// Across a stretch of one value a class is scaled by that value: the same product in every cell as cell
// by cell, without the stretch's ratios being read again for every class. Most cells of a land-use grid
// keep a ratio of 1, since their water share agrees with the meteorology grid's already. The ratios are
// kept by address: they must outlive this.
class RatioStretches {
public:
    static constexpr std::size_t RUN = 64;

    RatioStretches(const float* ratio, std::size_t cells);

    // Cells first .. first + count - 1 in pieces that each lie in one stretch, in order: for each,
    // f(offset of the piece from first, its length, its ratios), where the ratios are those of its cells
    // or, for a stretch of one value, nullptr and the value.
    template <class F>
    void each(std::size_t first, std::size_t count, F&& f) const;

    // How many stretches there are (for tests).
    std::size_t size() const { return stretches_.size(); }

private:
    struct Stretch {
        std::size_t begin;  // its first cell
        float value;        // the ratio of all its cells, in a stretch of one value
        bool one;
    };
    std::size_t stretch_at(std::size_t cell) const;

    const float* ratio_;
    std::size_t cells_;
    std::vector<Stretch> stretches_;
};

// A land class scaled where it lies: by each cell's ratio, or by one ratio for all the cells.
void rescale_class(float* __restrict grid, const float* __restrict ratio, std::size_t cells);
void rescale_class_by(float* grid, float ratio, std::size_t cells);
// The water class replaced where it lies: the meteorology grid's water, except in cells all water.
inline float water_share(float value, float glu) { return choose(value == 100.0f, 100.0f, met_water(glu)); }
void replace_water(float* __restrict grid, const float* __restrict glu, std::size_t cells);

// The same on stored values (which need only be 4-byte aligned and may not overlap the other operand).
void rescale_stored_class(void* grid, const float* ratio, std::size_t cells);
void rescale_stored_class_by(void* grid, float ratio, std::size_t cells);
void replace_stored_water(void* grid, const float* glu, std::size_t cells);

// A land class other than water, cells first .. first + count - 1 of the grid, at values (its cell first
// first), by the ratios, stretch by stretch: in the host's order or as stored.
void rescale_class_cells(float* values, const RatioStretches& ratios, std::size_t first, std::size_t count);
void rescale_stored_class_cells(void* values, const RatioStretches& ratios, std::size_t first, std::size_t count);

template <class F>
void RatioStretches::each(std::size_t first, std::size_t count, F&& f) const {
    std::size_t s = stretch_at(first);
    for (std::size_t k = first; k < first + count; ++s) {
        const std::size_t stretch_end = s + 1 == stretches_.size() ? cells_ : stretches_[s + 1].begin;
        const std::size_t end = first + count < stretch_end ? first + count : stretch_end;
        const Stretch& st = stretches_[s];
        f(k - first, end - k, st.one ? nullptr : ratio_ + k, st.value);
        k = end;
    }
}

}  // namespace ganto
