// The netCDF header convention of every file type: the dimensions that follow the common ones, the
// record-header variables with their HDRID slots, the dimensions of a data variable and the record size per
// layer. Opening and creating files read the same table.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ganto {

// Lengths a dimension can take, from the description's counts.
enum class DimLen { ncols, nrows, nthik, perim };

struct DimSpec {
    std::string_view name;
    DimLen len;
};

// A record-header variable: its name, netCDF type, dimensions (slowest first, "TSTEP" included where it
// has one) and the HDRID slot (1 to 10) that keeps its id.
struct HeaderVar {
    std::string_view name;
    nc_type type;
    int ndims;
    std::string_view dims[3];
    int slot;
    std::string_view open_error;    // message when the variable cannot be found at opening
    std::string_view create_error;  // message when it cannot be defined at creation
};

enum class LaySize { ncols_x_nrows, perim, ncols, nrows };

struct FileLayout {
    int ftype;
    std::span<const DimSpec> dims;         // defined after "TSTEP", "DATE-TIME", "LAY", "VAR"
    std::span<const HeaderVar> hdrvars;    // in the order of definition and lookup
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

// Texts of the "TFLAG" variable's attributes.
inline constexpr std::string_view TFLAG_UNITS = "<YYYYDDD,HHMMSS>";
inline constexpr std::string_view TFLAG_UNITS_EVENT = "<YYYYDDD,HHMMSS,C,R,H*MMSS>";
inline constexpr std::string_view TFLAG_DESC = "Timestep-valid flags:  (1) YYYYDDD or (2) HHMMSS";
inline constexpr std::string_view TFLAG_DESC_EVENT =
    "Event-valid flags:  start YYYYDDD,HHMMSS; COL,ROW; duration H*MMSS>";

}  // namespace ganto

namespace ganto {

// Size of netCDF's I/O buffer asked for when a dataset is opened or created: records of a grid are
// megabytes, and the default of a few kilobytes would move them in thousands of system calls.
inline constexpr std::size_t NC_BUFFER_HINT = std::size_t{256} << 10;

}  // namespace ganto
