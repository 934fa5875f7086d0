// Moving the data of one variable, or of every variable in turn, between a record buffer and the file: the
// file's storage kind moves them.
#include <netcdf.h>

#include <string>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "records/copy3.hpp"

namespace ganto {

namespace {

// Logs the routine's name with a note that netCDF-4 is not enabled, and returns NC_ENOTNC4, the
// status that each 64-bit stub below gives back.
int not_enabled(const char* routine) {
    zumesg(std::string(routine) + ":  netCDF-4 not enabled");
    return NC_ENOTNC4;
}

}  // namespace

// Returns false when the slot holds no file or the file is of the MPI grid type; otherwise the
// storage kind chosen from the file's entry reads the slab and decides the result.
bool rdvars(int fid, int vid, const Dims5& start, const Dims5& count, int64_t nelems, void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDVARS")) return false;
    const FileEntry& e = entry(fid);
    // The MPI grid type is refused with a warning before any storage is asked, so no read is tried
    // for it.
    if (e.FTYPE == MPIGRID3) {
        zuwarn("RDVARS", 0, 0, "MPI/PnetCDF I/O not enabled in this build");
        return false;
    }
    return storage(e).read_vars(fid, vid, start, count, nelems, buffer);
}

bool wrvars(int fid, int vid, const int flags[2], int record, const Dims5& start, const Dims5& count,
            int64_t nelems, const void* buffer) {
    // The short-circuit order matters: change_refused is asked only once file_index has confirmed
    // that the slot holds a file.
    if (!file_index(fid, FileIndexNeed::holds_file, "WRVARS") || change_refused(fid, "WRVARS")) return false;
    // flags and record pass to the storage untouched; how they are used is for the storage kind to
    // decide.
    return storage(entry(fid)).write_vars(fid, vid, flags, record, start, count, nelems, buffer);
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
// Like the other stubs, this one ignores every argument, its stride and map included.
int nf_put_varm_int64(int, int, const std::size_t*, const std::size_t*, const std::ptrdiff_t*,
                      const std::ptrdiff_t*, const long long*) {
    return not_enabled("NF_PUT_VARM_INT64");
}
int nf_get_varm_int64(int, int, const std::size_t*, const std::size_t*, const std::ptrdiff_t*,
                      const std::ptrdiff_t*, long long*) {
    return not_enabled("NF_GET_VARM_INT64");
}

}  // namespace ganto
