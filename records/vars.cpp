// Moving the data of one variable, or of every variable in turn, between a record buffer and the file.
#include <netcdf.h>

#include <span>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "records/transfer.hpp"

namespace ganto {

namespace {

std::string five(const Dims5& a, int w) {
    std::string s;
    for (int v : a) s += fmt_int(v, w);
    return s;
}

// The report of a failed put.
void logerr(int fid, int vid, int v, int status, const Dims5& start, const Dims5& count, int64_t offset) {
    const FileEntry& e = entry(fid);
    std::vector<std::string> lines;
    if (vid < 1) {
        lines.emplace_back("WRITE3 request: ALL VARIABLES");
    } else {
        lines.emplace_back("");
        lines.emplace_back("");
    }
    lines.push_back("WRVARS:  Error writing variable " + std::string(e.VLIST3D[v].view()) + " to file " +
                    std::string(e.LNAME.view()));
    lines.push_back("Error number" + fmt_int(status, 7));
    lines.push_back("GANTO ID    " + fmt_int(fid, 7));
    lines.push_back("netCDF ID   " + fmt_int(e.NCID, 7));
    lines.push_back("vble        " + fmt_int(e.VARID[v], 7));
    lines.push_back("dims array  " + five(start, 7));
    lines.push_back("delts array " + five(count, 7));
    lines.push_back("offset      " + fmt_int(offset, 7));
    zuparag(lines);
}

// The slab of variable v (0-based) for the file's data rank; a netCDF status.
int slab_of(const FileEntry& e, int v, const Dims5& start, const Dims5& count, Hyperslab& slab) {
    const int rank = data_rank(e.FTYPE);
    if (rank < 1 || rank > 5) return NC_EINVAL;
    const auto r = static_cast<std::size_t>(rank);
    return variable_slab(e.NCID, e.VARID[v], std::span<const int>(start, r), std::span<const int>(count, r), slab);
}

int not_enabled(const char* routine) {
    zumesg(std::string(routine) + ":  netCDF-4 not enabled");
    return NC_ENOTNC4;
}

}  // namespace

bool rdvars(int fid, int vid, const Dims5& start, const Dims5& count, int64_t nelems, void* buffer) {
    const FileEntry& e = entry(fid);
    if (e.FTYPE == MPIGRID3) {
        zuwarn("RDVARS", 0, 0, "MPI/PnetCDF I/O not enabled in this build");
        return false;
    }
    if (e.NCID < 1) {
        zumesg("RDVARS:  unsupported file type" + fmt_int(e.FTYPE, 9) + " for " + std::string(e.LNAME.view()));
        return false;
    }
    const int first = vid >= 1 ? vid - 1 : 0;
    const int last = vid >= 1 ? vid - 1 : bounded_nvars(e.NVARS) - 1;
    int64_t word = 1;
    for (int v = first; v <= last; ++v) {
        Hyperslab slab;
        int st = slab_of(e, v, start, count, slab);
        if (st == NC_NOERR) st = get_typed(e.NCID, e.VARID[v], e.VTYPE[v], slab, word_at(buffer, word));
        if (st != NC_NOERR) {
            zumesg("RDVARS:  netCDF error number" + fmt_int(st, 6));
            zumesg("Error reading variable \"" + std::string(e.VLIST3D[v].view()) + "\" from file \"" +
                   std::string(e.LNAME.view()) + "\"");
            return false;
        }
        word += nelems * words_per_value(e.VTYPE[v]);
    }
    return true;
}

bool wrvars(int fid, int vid, const int flags[2], int record, const Dims5& start, const Dims5& count,
            int64_t nelems, const void* buffer) {
    const FileEntry& e = entry(fid);
    if (e.NCID < 1) {
        zumesg("WRVARS:  unsupported file type" + fmt_int(e.FTYPE, 9) + " for " + std::string(e.LNAME.view()));
        return false;
    }
    if (vid >= 1) {
        const int v = vid - 1;
        Hyperslab slab;
        int st = slab_of(e, v, start, count, slab);
        if (st == NC_NOERR) st = put_typed(e.NCID, e.VARID[v], e.VTYPE[v], slab, buffer);
        if (st != NC_NOERR) {
            logerr(fid, vid, v, st, start, count, 1);
            return false;
        }
        return wrtflag(fid, vid, flags, record);
    }
    const int nvars = bounded_nvars(e.NVARS);
    if (nvars == 0) return wrtflag(fid, vid, flags, record);
    int64_t word = 1;
    for (int v = 0; v < nvars; ++v) {
        Hyperslab slab;
        int st = slab_of(e, v, start, count, slab);
        if (st == NC_NOERR) st = put_typed(e.NCID, e.VARID[v], e.VTYPE[v], slab, word_at(buffer, word));
        if (st != NC_NOERR) {
            logerr(fid, vid, v, st, start, count, word);
            return false;
        }
        if (!wrtflag(fid, v + 1, flags, record)) {
            zumsg2("Error writing time-flags for file " + std::string(e.LNAME.view()));
            return false;
        }
        word += nelems * words_per_value(e.VTYPE[v]);
    }
    if (e.VOLATILE && !syncfid(fid)) {
        zumsg2("Error with disk synchronization for file:  " + std::string(e.LNAME.view()));
        return false;
    }
    return true;
}

// The file formats of this build hold no 64-bit integers: these move nothing and fail.
int nf_put_var_int64(int, int, const long long*) { return not_enabled("NF_PUT_VAR_INT64"); }
int nf_get_var_int64(int, int, long long*) { return not_enabled("NF_GET_VAR_INT64"); }
int nf_put_var1_int64(int, int, const std::size_t*, const long long*) {
    return not_enabled("NF_PUT_VAR1_INT64");
}
int nf_get_var1_int64(int, int, const std::size_t*, long long*) {
    return not_enabled("NF_GET_VAR1_INT64");
}
int nf_put_vara_int64(int, int, const std::size_t*, const std::size_t*, const long long*) {
    return not_enabled("NF_PUT_VARA_INT64");
}
int nf_get_vara_int64(int, int, const std::size_t*, const std::size_t*, long long*) {
    return not_enabled("NF_GET_VARA_INT64");
}
int nf_put_vars_int64(int, int, const std::size_t*, const std::size_t*, const std::ptrdiff_t*, const long long*) {
    return not_enabled("NF_PUT_VARS_INT64");
}
int nf_get_vars_int64(int, int, const std::size_t*, const std::size_t*, const std::ptrdiff_t*, long long*) {
    return not_enabled("NF_GET_VARS_INT64");
}
int nf_put_varm_int64(int, int, const std::size_t*, const std::size_t*, const std::ptrdiff_t*,
                      const std::ptrdiff_t*, const long long*) {
    return not_enabled("NF_PUT_VARM_INT64");
}
int nf_get_varm_int64(int, int, const std::size_t*, const std::size_t*, const std::ptrdiff_t*,
                      const std::ptrdiff_t*, long long*) {
    return not_enabled("NF_GET_VARM_INT64");
}

}  // namespace ganto
