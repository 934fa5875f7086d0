/*
 * Gives the rank of each file type's data variables and the buffer words per value of each
 * data-type code, and moves hyperslabs between netCDF variables and untyped buffers by type code.
 * get_typed and put_typed pick the netCDF call from the code. For doubles at an address not
 * aligned for double, they go through a temporary vector of the slab's element count and copy its
 * bytes to or from the buffer.
 */
#include "records/transfer.hpp"

#include <netcdf.h>

#include <cstring>
#include <vector>

#include "files/ncheader.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"

namespace ganto {

int data_rank(int ftype) {
    const FileLayout* layout = file_layout(ftype);
    // The rank is one for the record dimension plus one per entry of the layout's vardims. A type
    // with no layout gives -1.
    return layout ? 1 + static_cast<int>(layout->vardims.size()) : -1;
}

int words_per_value(int vtype) {
    // By data-type code 1 to 10; only the codes of zutypes name data types of a file.
    static constexpr int WORDS[10] = {1, 1, 1, 1, 1, 2, 1, 1, 1, 2};
    return (vtype >= 1 && vtype <= 10) ? WORDS[vtype - 1] : 0;
}

namespace {

// Whether netCDF can read or write doubles directly at the buffer address depends on its remainder
// modulo alignof(double).
bool aligned_for_double(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(double) == 0; }

}  // namespace

int get_typed(int ncid, int varid, int vtype, const Hyperslab& s, void* dst) {
    switch (vtype) {
        case ZUINT: return nc_get_vara_int(ncid, varid, s.start.data(), s.count.data(), static_cast<int*>(dst));
        case ZUREAL: return nc_get_vara_float(ncid, varid, s.start.data(), s.count.data(), static_cast<float*>(dst));
        case ZUDBLE: {
            if (aligned_for_double(dst)) {
                return nc_get_vara_double(ncid, varid, s.start.data(), s.count.data(), static_cast<double*>(dst));
            }
            std::vector<double> tmp(s.elements());
            const int st = nc_get_vara_double(ncid, varid, s.start.data(), s.count.data(), tmp.data());
            // Bytes are copied only on success; an empty slab copies nothing.
            if (st == NC_NOERR && !tmp.empty()) std::memcpy(dst, tmp.data(), tmp.size() * sizeof(double));
            return st;
        }
        case ZUINT8:
            return nf_get_vara_int64(ncid, varid, s.start.data(), s.count.data(), static_cast<long long*>(dst));
        // Any other code is refused with NC_EBADTYPE, and nothing is transferred.
        default: return NC_EBADTYPE;
    }
}

int put_typed(int ncid, int varid, int vtype, const Hyperslab& s, const void* src) {
    switch (vtype) {
        case ZUINT:
            return nc_put_vara_int(ncid, varid, s.start.data(), s.count.data(), static_cast<const int*>(src));
        case ZUREAL:
            return nc_put_vara_float(ncid, varid, s.start.data(), s.count.data(), static_cast<const float*>(src));
        case ZUDBLE: {
            if (aligned_for_double(src)) {
                return nc_put_vara_double(ncid, varid, s.start.data(), s.count.data(), static_cast<const double*>(src));
            }
            std::vector<double> tmp(s.elements());
            // The buffer's bytes are copied into aligned storage before the write; an empty slab
            // copies nothing.
            if (!tmp.empty()) std::memcpy(tmp.data(), src, tmp.size() * sizeof(double));
            return nc_put_vara_double(ncid, varid, s.start.data(), s.count.data(), tmp.data());
        }
        case ZUINT8:
            return nf_put_vara_int64(ncid, varid, s.start.data(), s.count.data(), static_cast<const long long*>(src));
        default: return NC_EBADTYPE;
    }
}

}  // namespace ganto
