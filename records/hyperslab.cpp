/*
 * Converts caller start and count arrays into the netCDF hyperslab order and origin, checking that
 * the rank fits and that every start is at least 1; variable_slab first asks netCDF for the
 * variable's rank and requires exactly that many entries.
 */
#include "records/hyperslab.hpp"

#include <netcdf.h>

namespace ganto {

bool to_netcdf(std::span<const int> start, std::span<const int> count, int rank, Hyperslab& slab) {
    if (rank < 0 || rank > static_cast<int>(slab.start.size())) return false;
    const auto r = static_cast<std::size_t>(rank);
    if (start.size() < r || count.size() < r) return false;
    for (std::size_t i = 0; i < r; ++i) {
        if (start[i] < 1 || count[i] < 0) return false;
        // Index i lands at r - 1 - i, which reverses the order. Example: rank 2 with start {3,5}
        // gives slab.start {4,2}.
        slab.start[r - 1 - i] = static_cast<std::size_t>(start[i]) - 1;
        slab.count[r - 1 - i] = static_cast<std::size_t>(count[i]);
    }
    slab.rank = rank;
    return true;
}

int variable_slab(int ncid, int varid, std::span<const int> start, std::span<const int> count, Hyperslab& slab) {
    int ndims = 0;
    const int st = nc_inq_varndims(ncid, varid, &ndims);
    if (st != NC_NOERR) return st;
    // The entry count must equal the variable's rank exactly, so extra entries are refused as well
    // as missing ones.
    if (static_cast<std::size_t>(ndims) != start.size() || !to_netcdf(start, count, ndims, slab)) {
        return NC_EINVAL;
    }
    return NC_NOERR;
}

}  // namespace ganto
