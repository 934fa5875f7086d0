// Start and count arrays of a hyperslab: callers give them fastest first and from 1; netCDF takes them
// slowest first and from 0, for the variable's real rank.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace ganto {

struct Hyperslab {
    std::array<std::size_t, 8> start{};
    std::array<std::size_t, 8> count{};
    int rank = 0;
    std::size_t elements() const {
        std::size_t n = 1;
        for (int i = 0; i < rank; ++i) n *= count[static_cast<std::size_t>(i)];
        return n;
    }
};

// Fills slab from the first rank entries of start and count (fastest first, from 1). False when the
// rank does not fit, when fewer entries are given, or when an entry is negative (a start below 1).
bool to_netcdf(std::span<const int> start, std::span<const int> count, int rank, Hyperslab& slab);

// The same for the dataset's variable: its rank is asked of netCDF and must equal the entries given.
// Answers a netCDF status; NC_EINVAL when the arrays do not fit the variable (netCDF's own
// NC_EINVALCOORDS stays the sign of a record beyond those written).
int variable_slab(int ncid, int varid, std::span<const int> start, std::span<const int> count, Hyperslab& slab);

}  // namespace ganto
