// Derived reads over the buffers of in-memory files: time interpolation, windows and time differences,
// and the fill of a buffer from a netCDF file. Every slot, count and window is checked against the
// buffer's length before a value is touched.
#include <netcdf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "backends/buffered.hpp"
#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"

namespace ganto {

namespace {

template <class T>
T value_at(const std::byte* base, int64_t k) {
    T v;
    std::memcpy(&v, base + k * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return v;
}

// The buffer of the variable, or the routine's message when it has none (or the file index is outside the
// table).
bool existing(std::string_view routine, int fid, int vid, const char* missing, BufferRef& buf) {
    if (!file_index(fid, FileIndexNeed::in_table, routine)) return false;
    buf = buffer_of(fid, vid);
    if (buf.data != nullptr) return true;
    zumesgc(missing);
    return false;
}

// A window of columns, rows and layers, each from low to high, counted from 1.
struct Window {
    int col0, col1, row0, row1, lay0, lay1;
};

// Whether the window lies in a grid of ncols x nrows values per layer and nlays layers; logs why not.
bool window_fits(std::string_view routine, int fid, int vid, const Window& w, int ncols, int nrows, int nlays) {
    const bool fits = 1 <= w.col0 && w.col0 <= w.col1 && w.col1 <= ncols && 1 <= w.row0 && w.row0 <= w.row1 &&
                      w.row1 <= nrows && 1 <= w.lay0 && w.lay0 <= w.lay1 && w.lay1 <= nlays;
    if (fits) return true;
    zumesg(std::string(routine) + ":  window of columns " + std::to_string(w.col0) + " to " + std::to_string(w.col1) +
           ", rows " + std::to_string(w.row0) + " to " + std::to_string(w.row1) + ", layers " + std::to_string(w.lay0) +
           " to " + std::to_string(w.lay1) + " outside the grid of " + std::to_string(ncols) + " x " +
           std::to_string(nrows) + " x " + std::to_string(nlays) + " values for variable " + std::to_string(vid) +
           " of file " + std::to_string(fid));
    return false;
}

// The combination of the values A (slot s) and B (the other slot) at one place.
template <class T>
T interpolated(bool two, T a0, T a, T b, T p, T q) {
    if (!two) return a0;
    if (q == T(0)) return a;
    if (p == T(0)) return b;
    return p * a + q * b;
}

// The slots an interpolation reads: slot 0 alone from a one-slot buffer, both slots otherwise.
template <class T>
bool interpolation_fits(std::string_view routine, int fid, int vid, const BufferRef& buf, int64_t n, int s, bool two) {
    if (!slot_and_count(routine, fid, vid, s, n)) return false;
    const int64_t slot_bytes = saturating_product(n, static_cast<int64_t>(sizeof(T)));
    return within_buffer(routine, fid, vid, buf, 0, two ? saturating_product(slot_bytes, 2) : slot_bytes);
}

template <class T>
bool interpolate(std::string_view routine, const char* missing, int fid, int vid, int64_t n, int s, int two_slots, T p,
                 T q, T* result) {
    BufferRef buf;
    if (!existing(routine, fid, vid, missing, buf)) return false;
    const bool two = two_slots != 0;
    if (!interpolation_fits<T>(routine, fid, vid, buf, n, s, two)) return false;
    const std::byte* first = buf.data;  // a one-slot buffer has only slot 0
    const std::byte* a = two ? buf.data + s * n * static_cast<int64_t>(sizeof(T)) : first;
    const std::byte* b = two ? buf.data + (1 - s) * n * static_cast<int64_t>(sizeof(T)) : first;
    for (int64_t k = 0; k < n; ++k) {
        result[k] = interpolated(two, value_at<T>(first, k), value_at<T>(a, k), value_at<T>(b, k), p, q);
    }
    return true;
}

template <class T>
bool interpolate_window(std::string_view routine, const char* missing, int fid, int vid, int64_t n, int s,
                        int two_slots, int ncols, int nrows, const Window& w, T p, T q, T* result) {
    BufferRef buf;
    if (!existing(routine, fid, vid, missing, buf)) return false;
    const bool two = two_slots != 0;
    if (!interpolation_fits<T>(routine, fid, vid, buf, n, s, two)) return false;
    // The window's layers must lie within the slot of n values.
    const int64_t layer = saturating_product(ncols, nrows);
    const int64_t nlays = layer > 0 ? n / layer : 0;
    if (!window_fits(routine, fid, vid, w, ncols, nrows, static_cast<int>(std::min<int64_t>(nlays, INT32_MAX)))) {
        return false;
    }
    const std::byte* first = buf.data;
    const std::byte* a = two ? buf.data + s * n * static_cast<int64_t>(sizeof(T)) : first;
    const std::byte* b = two ? buf.data + (1 - s) * n * static_cast<int64_t>(sizeof(T)) : first;
    int64_t out = 0;
    for (int l = w.lay0; l <= w.lay1; ++l) {
        for (int r = w.row0; r <= w.row1; ++r) {
            for (int c = w.col0; c <= w.col1; ++c) {
                const int64_t k = (c - 1) + int64_t{ncols} * (r - 1) + layer * (l - 1);
                result[out++] = interpolated(two, value_at<T>(first, k), value_at<T>(a, k), value_at<T>(b, k), p, q);
            }
        }
    }
    return true;
}

template <class T>
bool extract(std::string_view routine, int fid, int vid, const Window& w, int nlays, int nrows, int ncols, int s,
             T* result) {
    BufferRef buf;
    if (!existing(routine, fid, vid, "BUFFERED file not yet allocated.", buf)) return false;
    if (!window_fits(routine, fid, vid, w, ncols, nrows, nlays)) return false;
    if (!slot_and_count(routine, fid, vid, s, 0)) return false;
    const auto width = static_cast<int64_t>(sizeof(T));
    const int64_t slot_bytes = saturating_product(saturating_product(saturating_product(nlays, nrows), ncols), width);
    const int64_t start = saturating_product(s, slot_bytes);
    if (!within_buffer(routine, fid, vid, buf, start, slot_bytes)) return false;
    const std::byte* slot = buf.data + start;
    const int64_t row_bytes = (w.col1 - w.col0 + 1) * width;
    auto* out = reinterpret_cast<std::byte*>(result);
    for (int l = w.lay0; l <= w.lay1; ++l) {
        for (int r = w.row0; r <= w.row1; ++r) {
            const int64_t k = (w.col0 - 1) + int64_t{ncols} * (r - 1) + int64_t{ncols} * nrows * (l - 1);
            std::memcpy(out, slot + k * width, static_cast<std::size_t>(row_bytes));
            out += row_bytes;
        }
    }
    return true;
}

template <class T>
bool difference(std::string_view routine, int fid, int vid, int64_t n, int s, T f, T* result) {
    BufferRef buf;
    if (!existing(routine, fid, vid, "Error referencing internal buffer for DDTVAR3()", buf)) return false;
    if (!slot_and_count(routine, fid, vid, s, n)) return false;
    // Both slots are read, whatever the caller says the buffer holds.
    const int64_t slot_bytes = saturating_product(n, static_cast<int64_t>(sizeof(T)));
    if (!within_buffer(routine, fid, vid, buf, 0, saturating_product(slot_bytes, 2))) return false;
    const std::byte* a = buf.data + s * slot_bytes;
    const std::byte* b = buf.data + (1 - s) * slot_bytes;
    for (int64_t k = 0; k < n; ++k) result[k] = f * (value_at<T>(b, k) - value_at<T>(a, k));
    return true;
}

// Values rdvars puts into the caller's buffer for one variable of a netCDF file: the product of the counts
// over the variable's rank, in bytes; -1 when netCDF cannot say or a count is negative.
int64_t netcdf_read_bytes(const FileEntry& e, int v, const Dims5& count) {
    int ndims = 0;
    if (nc_inq_varndims(e.NCID, e.VARID[v], &ndims) != NC_NOERR || ndims < 0 || ndims > 5) return -1;
    int64_t n = 1;
    for (int i = 0; i < ndims; ++i) n = saturating_product(n, count[i]);
    return saturating_product(n, int64_t{4} * words_per_value(e.VTYPE[v]));
}

bool fill(std::string_view routine, const char* alloc_failure, int64_t width, int fid, int vid, bool read,
          const Dims5& start, const Dims5& count, int64_t n, int s, int two_slots) {
    if (!file_index(fid, FileIndexNeed::in_table) || vid < 1 || vid > MXVARS3) {
        zumesg(std::string(routine) + ":  file or variable index outside the buffer table for variable " +
               std::to_string(vid) + " of file " + std::to_string(fid));
        return false;
    }
    if (!slot_and_count(routine, fid, vid, s, n)) return false;
    const FileEntry& e = entry(fid);
    // A closed slot keeps the dataset id of its last file, which netCDF may since have given to another.
    if (read && (!file_index(fid, FileIndexNeed::holds_file) || storage_kind(e) != StorageKind::netcdf ||
                 vid > bounded_nvars(e.NVARS))) {
        zumesg(std::string(routine) + ":  variable " + std::to_string(vid) + " not in a netCDF file open as file " +
               std::to_string(fid));
        return false;
    }
    const int64_t slot_bytes = saturating_product(n, width);
    const int64_t offset = saturating_product(s, slot_bytes);
    BufferRef buf;
    if (!slot_buffer(routine, alloc_failure, fid, vid, offset, slot_bytes, two_slots != 0, buf)) return false;
    if (!read) return true;
    // What the read puts into the slot must fit it: the other slot is not its to fill. A rank netCDF cannot
    // tell fails the read itself.
    const int64_t bytes = netcdf_read_bytes(e, vid - 1, count);
    if (bytes > slot_bytes) {
        zumesg(std::string(routine) + ":  " + (bytes == INT64_MAX ? "more" : std::to_string(bytes)) +
               " bytes to read into a slot of " + std::to_string(slot_bytes) + " bytes for variable " +
               std::to_string(vid) + " of file " + std::to_string(fid));
        return false;
    }
    return rdvars(fid, vid, start, count, n, buf.data + offset);
}

}  // namespace

bool bufint3(int fid, int vid, int64_t n, int s, int two_slots, float p, float q, float* result) {
    return interpolate("BUFINT3", "Error referencing internal buffer for INTERP3()", fid, vid, n, s, two_slots, p, q,
                       result);
}

bool bufint3d(int fid, int vid, int64_t n, int s, int two_slots, double p, double q, double* result) {
    return interpolate("BUFINT3D", "Error referencing internal buffer for INTERP3()", fid, vid, n, s, two_slots, p, q,
                       result);
}

bool bufintx(int fid, int vid, int64_t n, int s, int two_slots, int ncols, int nrows, int col0, int row0, int lay0,
             int col1, int row1, int lay1, float p, float q, float* result) {
    return interpolate_window("BUFINTX", "Error referencing internal buffer for INTERPX()", fid, vid, n, s, two_slots,
                              ncols, nrows, Window{col0, col1, row0, row1, lay0, lay1}, p, q, result);
}

bool bufintxd(int fid, int vid, int64_t n, int s, int two_slots, int ncols, int nrows, int col0, int row0, int lay0,
              int col1, int row1, int lay1, double p, double q, double* result) {
    return interpolate_window("BUFINTXD", "Error referencing internal buffer for INTERPXD()", fid, vid, n, s, two_slots,
                              ncols, nrows, Window{col0, col1, row0, row1, lay0, lay1}, p, q, result);
}

bool bufxtr3(int fid, int vid, int lay0, int lay1, int row0, int row1, int col0, int col1, int nlays, int nrows,
             int ncols, int s, float* result) {
    return extract("BUFXTR3", fid, vid, Window{col0, col1, row0, row1, lay0, lay1}, nlays, nrows, ncols, s, result);
}

bool bufxtr3i(int fid, int vid, int lay0, int lay1, int row0, int row1, int col0, int col1, int nlays, int nrows,
              int ncols, int s, int32_t* result) {
    return extract("BUFXTR3I", fid, vid, Window{col0, col1, row0, row1, lay0, lay1}, nlays, nrows, ncols, s, result);
}

bool bufxtr3d(int fid, int vid, int lay0, int lay1, int row0, int row1, int col0, int col1, int nlays, int nrows,
              int ncols, int s, double* result) {
    return extract("BUFXTR3D", fid, vid, Window{col0, col1, row0, row1, lay0, lay1}, nlays, nrows, ncols, s, result);
}

bool bufddt3(int fid, int vid, int64_t n, int s, int, float f, float* result) {
    return difference("BUFDDT3", fid, vid, n, s, f, result);
}

bool bufddt3d(int fid, int vid, int64_t n, int s, int, double f, double* result) {
    return difference("BUFDDT3D", fid, vid, n, s, f, result);
}

bool bufvgt3(int fid, int vid, bool read, const Dims5& start, const Dims5& count, int64_t n, int s, int two_slots) {
    return fill("BUFVGT3", "Error allocating internal buffer for BUFVGTP3()", 4, fid, vid, read, start, count, n, s,
                two_slots);
}

bool bufvgt3d(int fid, int vid, bool read, const Dims5& start, const Dims5& count, int64_t n, int s, int two_slots) {
    return fill("BUFVGT3D", "Error allocating internal buffer for BUFVGT3D()", 8, fid, vid, read, start, count, n, s,
                two_slots);
}

}  // namespace ganto
