// The netCDF header convention: the scalars of every file header, and for every file type the dimensions
// that follow the common ones, the record-header variables with their HDRID slots, the dimensions of a data
// variable and the record size per layer. Opening, creating, describing and checking files read the same
// tables, and so do the record layouts.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>

#include "ganto/fdesc3.hpp"
#include "ganto/state3.hpp"

namespace ganto {

// Lengths a dimension can take, from the description's counts.
enum class DimLen { ncols, nrows, nthik, perim };

struct DimSpec {
    std::string_view name;
    DimLen len;
};

// A record-header variable: its name, netCDF type, dimensions (slowest first, "TSTEP" included where it
// has one) and the HDRID slot (1 to 10) that keeps its id. A record holds one value of it when its only
// dimension is "TSTEP", else one per entry of its second dimension; the values travel in the record buffer
// as 32-bit integers, or as doubles for coordinates and cell sizes (whatever the file's type).
struct HeaderVar {
    std::string_view name;
    nc_type type;
    int ndims;
    std::string_view dims[3];
    int slot;
    bool as_double;
    std::string_view open_error;    // message when the variable cannot be found at opening
    std::string_view create_error;  // message when it cannot be defined at creation
    std::string_view read_error;    // when a record's values cannot be read (the file's name follows)
    std::string_view write_error;   // when they cannot be written (the file's name follows)
};

enum class LaySize { ncols_x_nrows, perim, ncols, nrows };

struct FileLayout {
    int ftype;
    std::span<const DimSpec> dims;         // defined after "TSTEP", "DATE-TIME", "LAY", "VAR"
    std::span<const HeaderVar> hdrvars;    // in the order of definition and lookup, and of a record's buffer
    std::span<const std::string_view> vardims;  // of a data variable, after "TSTEP", slowest first
    LaySize laysize;
};

// The layout of a file type; nullptr for DCTNRY3 and types with no netCDF layout.
const FileLayout* file_layout(int ftype);

// How a file type's layout takes one of the grid extents NCOLS, NROWS and NTHIK.
enum class ExtentUse {
    unused,        // no dimension, record header or layer size depends on it: any value is kept as given
    count,         // a length in the layout: must not be negative
    signed_width,  // the boundary width of BNDARY3 files: its sign says outside or inside the grid; only the
                   // perimeter it gives must not be negative
};

struct ExtentUses {
    ExtentUse ncols, nrows, nthik;
};

// Which extents the file type's layout uses: its dimensions (which are also those of its record-header
// variables) and its layer size. Types with no netCDF layout (DCTNRY3, DGRAPH3, MPIGRID3, unknown codes)
// are taken to count columns and rows, as a grid does, and not to use the thickness.
ExtentUses extent_uses(int ftype);

// The name ("NCOLS", "NROWS" or "NTHIK") of the first extent that the file type counts and that is negative;
// empty when there is none. A negative perimeter is not judged here: see perimeter and layer_size.
std::string_view negative_extent(int ftype, int64_t ncols, int64_t nrows, int64_t nthik);

// Cells of one boundary layer: 2 |NTHIK| (NCOLS + NROWS + 2 NTHIK), in 64 bits; a size beyond 64 bits
// saturates at the largest (or, when negative, the smallest) 64-bit value, as layer_size does.
int64_t perimeter(int64_t ncols, int64_t nrows, int64_t nthik);

// The length of a dimension for the given counts.
int64_t dim_length(DimLen len, int64_t ncols, int64_t nrows, int64_t nthik);

// Values in one layer of one variable's record.
int64_t layer_size(const FileLayout& layout, int64_t ncols, int64_t nrows, int64_t nthik);

// The netCDF name of an extra attribute of a GRDATT3 variable: its field without trailing blanks or zero
// bytes. Creation writes it under this name, and checks before creating that netCDF takes it.
constexpr std::string_view extra_name(std::string_view field) {
    while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
    return field;
}

// ---- The scalars of a file header ----

// What a header scalar is to the routines that read, write, copy and compare it. Each routine takes the
// roles it needs in its own order; the scalars of one role come in the table's order.
enum class ScalarRole {
    type,      // FTYPE: read first, it decides the rest
    count,     // NVARS
    step,      // TSTEP
    start,     // SDATE and STIME
    grid,      // the extents, the grid type and the map projection
    vertical,  // VGTYP and VGTOP; the levels (an array) and the grid name (a text) are apart
};

// The field of a scalar in the file description and in a file-table entry.
template <class T>
struct ScalarField {
    T Bdesc3::*desc;
    T FileEntry::*file;
};

struct HeaderScalar {
    const char* name;  // of the global attribute, and of both fields
    std::variant<ScalarField<int32_t>, ScalarField<double>, ScalarField<float>> field;
    ScalarRole role;
    bool (*compared)(int ftype);  // the check against a description: whether the caller's file type
                                  // compares it; nullptr: every type
    std::string_view open_error;  // opening: the message when the attribute cannot be read
};

// Every scalar once, in the order creation writes them (the order of a created file's header).
std::span<const HeaderScalar> header_scalars();

// Calls f with the scalars of each role in turn.
template <class F>
void for_each_scalar(std::initializer_list<ScalarRole> roles, const F& f) {
    for (const ScalarRole role : roles) {
        for (const HeaderScalar& s : header_scalars()) {
            if (s.role == role) f(s);
        }
    }
}

// Copies the scalar's value between a description and an entry.
inline void copy_to_entry(const HeaderScalar& s, const Bdesc3& d, FileEntry& e) {
    std::visit([&](const auto& f) { e.*f.file = d.*f.desc; }, s.field);
}
inline void copy_to_description(const HeaderScalar& s, const FileEntry& e, Bdesc3& d) {
    std::visit([&](const auto& f) { d.*f.desc = e.*f.file; }, s.field);
}

// Texts of the "TFLAG" variable's attributes.
inline constexpr std::string_view TFLAG_UNITS = "<YYYYDDD,HHMMSS>";
inline constexpr std::string_view TFLAG_UNITS_EVENT = "<YYYYDDD,HHMMSS,C,R,H*MMSS>";
inline constexpr std::string_view TFLAG_DESC = "Timestep-valid flags:  (1) YYYYDDD or (2) HHMMSS";
inline constexpr std::string_view TFLAG_DESC_EVENT =
    "Event-valid flags:  start YYYYDDD,HHMMSS; COL,ROW; duration H*MMSS>";

}  // namespace ganto
