/*
 * Computes each cell's land ratio from the two land-use arrays and rescales class grids by those
 * ratios, in plain float arrays and in stored grids reached through raw bytes. RatioStretches
 * splits the ratio array into blocks of RUN cells and keeps one stretch per run of blocks that
 * agree, so a stretch whose cells all hold one ratio can be rescaled with a single scalar. The
 * *_cells functions walk a range through RatioStretches::each and pick the scalar or the per-cell
 * kernel for each piece. The ratio array must outlive the RatioStretches built on it, since only
 * its pointer is kept.
 */
#include "ganto/landuse_kernels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "ganto/stored.hpp"

namespace ganto {

namespace {

// Compares bit patterns, not float values, so 0.0 and -0.0 count as different. The OR of the XORs
// is zero only when every word equals the first. n must be at least 1, since ratio[0] is always
// read.
bool one_value(const float* ratio, std::size_t n) {
    const uint32_t first = std::bit_cast<uint32_t>(ratio[0]);
    uint32_t differ = 0;
    for (std::size_t k = 0; k < n; ++k) differ |= std::bit_cast<uint32_t>(ratio[k]) ^ first;
    return differ == 0;
}

}  // namespace

// The three arrays must not overlap, as __restrict promises. The return value is how many cells
// have a ratio above REPORT_RATIO.
int cell_ratios(const float* __restrict blu, const float* __restrict glu, float* __restrict ratio, std::size_t cells) {
    int above = 0;
    for (std::size_t k = 0; k < cells; ++k) {
        ratio[k] = cell_ratio(blu[k], glu[k]);
        above += ratio[k] > REPORT_RATIO ? 1 : 0;
    }
    return above;
}

RatioStretches::RatioStretches(const float* ratio, std::size_t cells) : ratio_(ratio), cells_(cells) {
    // The last block holds cells - k0 cells; with RUN 4 and 10 cells the blocks begin at 0, 4 and
    // 8, and the last holds 2.
    for (std::size_t k0 = 0; k0 < cells; k0 += RUN) {
        // A NaN ratio is left to the cells: where a class value is NaN too, the class's NaN comes out.
        const bool one = !std::isnan(ratio[k0]) && one_value(ratio + k0, std::min(RUN, cells - k0));
        // Mixed blocks all store 0 so that the bit comparison below also merges consecutive mixed
        // blocks into one stretch.
        const float value = one ? ratio[k0] : 0.0f;
        if (!stretches_.empty()) {
            const Stretch& last = stretches_.back();
            if (last.one == one && std::bit_cast<uint32_t>(last.value) == std::bit_cast<uint32_t>(value)) continue;
        }
        stretches_.push_back({k0, value, one});
    }
}

// With stretches beginning at 0, 8 and 24, cell 10 makes upper_bound land on the one at 24 (index
// 2), so stretch 1 is returned.
std::size_t RatioStretches::stretch_at(std::size_t cell) const {
    // The last stretch that begins at or before the cell: the first stretch begins at 0.
    const auto s = std::upper_bound(stretches_.begin(), stretches_.end(), cell,
                                    [](std::size_t k, const Stretch& st) { return k < st.begin; });
    return static_cast<std::size_t>(s - stretches_.begin()) - 1;
}

void rescale_class(float* __restrict grid, const float* __restrict ratio, std::size_t cells) {
    for (std::size_t k = 0; k < cells; ++k) grid[k] = scaled(grid[k], ratio[k]);
}

// One ratio for every cell, for a stretch whose cells all share it.
void rescale_class_by(float* grid, float ratio, std::size_t cells) {
    for (std::size_t k = 0; k < cells; ++k) grid[k] = scaled(grid[k], ratio);
}

void replace_water(float* __restrict grid, const float* __restrict glu, std::size_t cells) {
    for (std::size_t k = 0; k < cells; ++k) grid[k] = water_share(grid[k], glu[k]);
}

// The stored variants hand each value and its cell index k to update_stored_floats instead of
// indexing a float array.
GANTO_VECTOR_CLONES void rescale_stored_class(void* grid, const float* ratio, std::size_t cells) {
    update_stored_floats(grid, cells, [ratio](float value, std::size_t k) { return scaled(value, ratio[k]); });
}

GANTO_VECTOR_CLONES void rescale_stored_class_by(void* grid, float ratio, std::size_t cells) {
    update_stored_floats(grid, cells, [ratio](float value, std::size_t) { return scaled(value, ratio); });
}

GANTO_VECTOR_CLONES void replace_stored_water(void* grid, const float* glu, std::size_t cells) {
    update_stored_floats(grid, cells, [glu](float value, std::size_t k) { return water_share(value, glu[k]); });
}

void rescale_class_cells(float* values, const RatioStretches& ratios, std::size_t first, std::size_t count) {
    // The lambda treats a null ratio as a piece whose cells share value, and otherwise rescales
    // cell by cell from ratio.
    ratios.each(first, count, [values](std::size_t at, std::size_t n, const float* ratio, float value) {
        if (ratio == nullptr) {
            rescale_class_by(values + at, value, n);
        } else {
            rescale_class(values + at, ratio, n);
        }
    });
}

void rescale_stored_class_cells(void* values, const RatioStretches& ratios, std::size_t first, std::size_t count) {
    // The stored grid is void*, so a piece starting at cell at is reached by at * sizeof(float)
    // bytes.
    auto* bytes = static_cast<unsigned char*>(values);
    ratios.each(first, count, [bytes](std::size_t at, std::size_t n, const float* ratio, float value) {
        if (ratio == nullptr) {
            rescale_stored_class_by(bytes + at * sizeof(float), value, n);
        } else {
            rescale_stored_class(bytes + at * sizeof(float), ratio, n);
        }
    });
}

}  // namespace ganto
