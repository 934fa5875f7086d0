/*
 * Describes, in constant tables, how each file type's header sits in a netCDF file: the scalar
 * attributes and the types they apply to, the named dimensions and the extent behind each length,
 * the dimensions of data variables, and each type's record-header variables with their messages.
 * file_layout finds a type's row in LAYOUTS. extent_uses walks that row to learn which of NCOLS,
 * NROWS and NTHIK it uses as counts, and negative_extent refuses a negative count on that basis.
 * Dimension and layer sizes are computed in 64 bits and saturate on overflow.
 */
#include "files/ncheader.hpp"

#include <array>
#include <limits>

#include "ganto/parms3.hpp"

namespace ganto {

namespace {

// Each of these answers whether its scalar applies to a file type: NTHIK applies only to boundary
// files, NCOLS to all but site lists, and NROWS to all but custom files.
bool boundary_only(int ftype) { return ftype == BNDARY3; }
bool unless_site_list(int ftype) { return ftype != IDDATA3; }  // a site list counts its sites in NROWS
bool unless_custom(int ftype) { return ftype != CUSTOM3; }     // a custom file has no rows

// Pairs a description field with the file entry's field of the same name. T is deduced from both
// pointers, so the two fields must have one type.
template <class T>
constexpr ScalarField<T> field(T Bdesc3::*desc, T FileEntry::*file) {
    return {desc, file};
}

// There is one row per header attribute: its name, the two fields it fills, its role, a type
// filter or nullptr, and the message for a failed read. desc3 copies the type and count roles for
// every file, and the step, start, grid and vertical roles only for files other than DCTNRY3.
constexpr HeaderScalar HEADER_SCALARS[] = {
    {"FTYPE", field(&Bdesc3::FTYPE, &FileEntry::FTYPE), ScalarRole::type, nullptr,
     "Error reading netCDF file attribute FTYPE."},
    {"SDATE", field(&Bdesc3::SDATE, &FileEntry::SDATE), ScalarRole::start, nullptr,
     "Error reading file attribute SDATE"},
    {"STIME", field(&Bdesc3::STIME, &FileEntry::STIME), ScalarRole::start, nullptr,
     "Error reading file attribute STIME"},
    {"TSTEP", field(&Bdesc3::TSTEP, &FileEntry::TSTEP), ScalarRole::step, nullptr,
     "Error reading file attribute TSTEP"},
    {"NTHIK", field(&Bdesc3::NTHIK, &FileEntry::NTHIK), ScalarRole::grid, boundary_only,
     "Error reading file attribute NTHIK"},
    {"NCOLS", field(&Bdesc3::NCOLS, &FileEntry::NCOLS), ScalarRole::grid, unless_site_list,
     "Error reading file attribute NCOLS"},
    {"NROWS", field(&Bdesc3::NROWS, &FileEntry::NROWS), ScalarRole::grid, unless_custom,
     "Error reading file attribute NROWS"},
    {"NLAYS", field(&Bdesc3::NLAYS, &FileEntry::NLAYS), ScalarRole::grid, nullptr,
     "Error reading file attribute NLAYS"},
    {"NVARS", field(&Bdesc3::NVARS, &FileEntry::NVARS), ScalarRole::count, nullptr,
     "Error reading netCDF file attribute NVARS"},
    {"GDTYP", field(&Bdesc3::GDTYP, &FileEntry::GDTYP), ScalarRole::grid, nullptr,
     "Error reading file attribute GDTYP"},
    {"P_ALP", field(&Bdesc3::P_ALP, &FileEntry::P_ALP), ScalarRole::grid, nullptr,
     "Error reading file attribute P_ALP"},
    {"P_BET", field(&Bdesc3::P_BET, &FileEntry::P_BET), ScalarRole::grid, nullptr,
     "Error reading file attribute P_BET"},
    {"P_GAM", field(&Bdesc3::P_GAM, &FileEntry::P_GAM), ScalarRole::grid, nullptr,
     "Error reading file attribute P_GAM"},
    {"XCENT", field(&Bdesc3::XCENT, &FileEntry::XCENT), ScalarRole::grid, nullptr,
     "Error reading file attribute XCENT"},
    {"YCENT", field(&Bdesc3::YCENT, &FileEntry::YCENT), ScalarRole::grid, nullptr,
     "Error reading file attribute YCENT"},
    {"XORIG", field(&Bdesc3::XORIG, &FileEntry::XORIG), ScalarRole::grid, nullptr,
     "Error reading file attribute XORIG"},
    {"YORIG", field(&Bdesc3::YORIG, &FileEntry::YORIG), ScalarRole::grid, nullptr,
     "Error reading file attribute YORIG"},
    {"XCELL", field(&Bdesc3::XCELL, &FileEntry::XCELL), ScalarRole::grid, nullptr,
     "Error reading file attribute XCELL"},
    {"YCELL", field(&Bdesc3::YCELL, &FileEntry::YCELL), ScalarRole::grid, nullptr,
     "Error reading file attribute YCELL"},
    {"VGTYP", field(&Bdesc3::VGTYP, &FileEntry::VGTYP), ScalarRole::vertical, nullptr,
     "Error reading file attribute VGTYP."},
    {"VGTOP", field(&Bdesc3::VGTOP, &FileEntry::VGTOP), ScalarRole::vertical, nullptr,
     "Error reading file attribute VGTOP."},
};

// The named dimensions of each type, with the extent that sets each length. Profile and nest files
// take their LEVEL length from NCOLS, and a sparse matrix takes its SP-COEF-NO length from NCOLS.
// PERIM's length is computed by perimeter from all three extents.
constexpr DimSpec GRID_DIMS[] = {{"ROW", DimLen::nrows}, {"COL", DimLen::ncols}};
constexpr DimSpec BOUNDARY_DIMS[] = {{"PERIM", DimLen::perim}};
constexpr DimSpec SITE_DIMS[] = {{"SITE-NO", DimLen::nrows}};
constexpr DimSpec PROFILE_DIMS[] = {{"SITE-NO", DimLen::nrows}, {"LEVEL", DimLen::ncols}};
constexpr DimSpec MATRIX_DIMS[] = {{"ROW-NO", DimLen::nrows}, {"SP-COEF-NO", DimLen::ncols}};
constexpr DimSpec EVENT_DIMS[] = {{"CELL-EVENT", DimLen::nthik}, {"ROW", DimLen::nrows}, {"COL", DimLen::ncols}};
constexpr DimSpec CUSTOM_DIMS[] = {{"COL", DimLen::ncols}};

// The dimension names of each type's data variables, in the order listed. A matrix variable lies
// only along SP-COEF-NO, and an event variable only along LAY.
constexpr std::string_view GRID_VARDIMS[] = {"LAY", "ROW", "COL"};
constexpr std::string_view BOUNDARY_VARDIMS[] = {"LAY", "PERIM"};
constexpr std::string_view SITE_VARDIMS[] = {"LAY", "SITE-NO"};
constexpr std::string_view PROFILE_VARDIMS[] = {"LAY", "SITE-NO", "LEVEL"};
constexpr std::string_view MATRIX_VARDIMS[] = {"SP-COEF-NO"};
constexpr std::string_view EVENT_VARDIMS[] = {"LAY"};
constexpr std::string_view CUSTOM_VARDIMS[] = {"LAY", "COL"};

// The record-header variables of each type. Their messages are kept exactly as they stand, "netcdf" in
// lower case, "WIN-ROWST" and "ID" in quotes among them.
constexpr HeaderVar SITE_VARS[] = {
    {"ID-COUNT", NC_INT, 1, {"TSTEP"}, 1, false,
     "Error reading netcdf ID for variable ID-COUNT", "Error creating netCDF variable ID-COUNT",
     "Error reading count for file ", "Error writing site count to file "},
    {"ID", NC_INT, 2, {"TSTEP", "SITE-NO"}, 2, false,
     "Error reading netcdf ID for variable ID", "Error creating netCDF variable ID",
     "Error reading ID list for file ", "Error writing site ID list to file "},
};

// Profile files repeat the site list's count and ID with their own read messages. They add a level
// count and X, Y and Z coordinates, all stored as NC_FLOAT.
constexpr HeaderVar PROFILE_VARS[] = {
    {"ID-COUNT", NC_INT, 1, {"TSTEP"}, 1, false,
     "Error reading netcdf ID for variable ID-COUNT", "Error creating netCDF variable ID-COUNT",
     "Error reading site count for file ", "Error writing site count to file "},
    {"ID", NC_INT, 2, {"TSTEP", "SITE-NO"}, 2, false,
     "Error reading netcdf ID for variable ID", "Error creating netCDF variable ID",
     "Error reading ID list for file ", "Error writing ID list to file "},
    {"LEVEL-COUNT", NC_INT, 2, {"TSTEP", "SITE-NO"}, 3, false,
     "Error reading ID for variable LEVEL-COUNT", "Error creating netCDF variable LEVEL-COUNT",
     "Error reading profile-count for file ", "Error writing profile-counts to file "},
    {"X", NC_FLOAT, 2, {"TSTEP", "SITE-NO"}, 6, true,
     "Error reading ID for variable X", "Error creating netCDF variable X",
     "Error reading X-coordinate for file ", "Error writing X-coordinate list to file "},
    {"Y", NC_FLOAT, 2, {"TSTEP", "SITE-NO"}, 7, true,
     "Error reading ID for variable Y", "Error creating netCDF variable Y",
     "Error reading Y-coordinate for file ", "Error writing Y-coordinate list to file "},
    {"Z", NC_FLOAT, 2, {"TSTEP", "SITE-NO"}, 8, true,
     "Error reading ID for variable Z", "Error creating netCDF variable Z",
     "Error reading Z-coordinate for file ", "Error writing Z-coordinate list to file "},
};

// Nest files add column, row and level counts for each site, and keep their coordinates and cell
// sizes DX and DY as NC_DOUBLE.
constexpr HeaderVar NEST_VARS[] = {
    {"ID-COUNT", NC_INT, 1, {"TSTEP"}, 1, false,
     "Error reading ID for variable ID-COUNT", "Error creating netCDF variable ID-COUNT",
     "Error reading count for file ", "Error writing site count to file "},
    {"ID", NC_INT, 2, {"TSTEP", "SITE-NO"}, 2, false,
     "Error reading netcdf ID for variable \"ID\"", "Error creating netCDF variable ID",
     "Error reading ID list for file ", "Error writing site ID list to file "},
    {"WIN-COLS", NC_INT, 2, {"TSTEP", "SITE-NO"}, 4, false,
     "Error reading ID for variable WIN-COLS", "Error creating netCDF variable WIN-COLS",
     "Error reading column count for file ", "Error writing site column count to file "},
    {"WIN-ROWS", NC_INT, 2, {"TSTEP", "SITE-NO"}, 5, false,
     "Error reading ID for variable WIN-ROWST", "Error creating netCDF variable WIN-ROWS",
     "Error reading row count for file ", "Error writing site row count to file "},
    {"WIN-LEVS", NC_INT, 2, {"TSTEP", "SITE-NO"}, 3, false,
     "Error reading ID for variable WIN-LEVS", "Error creating netCDF variable WIN-LEVS",
     "Error reading profile count for file ", "Error writing site level count to file "},
    {"X", NC_DOUBLE, 2, {"TSTEP", "SITE-NO"}, 6, true,
     "Error reading ID for variable X", "Error creating netCDF variable X",
     "Error reading X coord for file ", "Error writing X-coordinate list to file "},
    {"Y", NC_DOUBLE, 2, {"TSTEP", "SITE-NO"}, 7, true,
     "Error reading ID for variable Y", "Error creating netCDF variable Y",
     "Error reading Y coord for file ", "Error writing Y-coordinate list to file "},
    {"DX", NC_DOUBLE, 2, {"TSTEP", "SITE-NO"}, 9, true,
     "Error reading ID for variable DX", "Error creating netCDF variable DX",
     "Error reading cell DX for file ", "Error writing cellsize DX to file "},
    {"DY", NC_DOUBLE, 2, {"TSTEP", "SITE-NO"}, 10, true,
     "Error reading ID for variable DY", "Error creating netCDF variable DY",
     "Error reading cell DY for file ", "Error writing cellsize DY to file "},
};

// A sparse matrix has no site count. Its two index arrays run per time step along ROW-NO and along
// SP-COEF-NO.
constexpr HeaderVar MATRIX_VARS[] = {
    {"COL-COUNT", NC_INT, 2, {"TSTEP", "ROW-NO"}, 2, false,
     "Error reading ID for variable COL-COUNT", "Error creating netCDF variable COL-COUNT",
     "Error reading MAXROW for file ", "Error writing max-col-count array to file "},
    {"COEFF-INDEX", NC_INT, 2, {"TSTEP", "SP-COEF-NO"}, 3, false,
     "Error reading ID for variable COEFF-INDEX", "Error creating netCDF variable COEFF-INDEX",
     "Error reading ROW INDEX for file ", "Error writing column-index array to file "},
};

// Event variables have no TSTEP dimension: they are shaped by ROW, COL and CELL-EVENT alone. Their
// record read and write messages are empty.
constexpr HeaderVar EVENT_VARS[] = {
    {"KFCOUNT", NC_INT, 2, {"ROW", "COL"}, 1, false,
     "Error reading netCDF ID for variable KFCOUNT", "Error creating netCDF variable KFCOUNT",
     {}, {}},
    {"KFEVENT", NC_INT, 3, {"ROW", "COL", "CELL-EVENT"}, 2, false,
     "Error reading netCDF ID for variable KFEVENT", "Error creating netcdf variable KFEVENT",
     {}, {}},
    {"KFSDATE", NC_INT, 3, {"ROW", "COL", "CELL-EVENT"}, 3, false,
     "Error reading netCDF ID for variable KFSDATE", "Error creating netCDF variable KFSDATE",
     {}, {}},
    {"KFSTIME", NC_INT, 3, {"ROW", "COL", "CELL-EVENT"}, 6, false,
     "Error reading netCDF ID for variable KFSTIME", "Error creating netCDF variable KFSTIME",
     {}, {}},
    {"KFLNGTH", NC_INT, 3, {"ROW", "COL", "CELL-EVENT"}, 7, false,
     "Error reading netCDF ID for variable KFLNGTH", "Error creating netCDF variable KFLNGTH",
     {}, {}},
};

// One row per file type that has a layout: its dimensions, its record-header variables, its
// data-variable dimensions and how a layer's size is computed. Gridded, boundary and custom types
// have no record-header variables. Nest files share the profile dimensions. DCTNRY3 and MPIGRID3
// have no row here.
constexpr FileLayout LAYOUTS[] = {
    {GRDDED3, GRID_DIMS, {}, GRID_VARDIMS, LaySize::ncols_x_nrows},
    {GRDATT3, GRID_DIMS, {}, GRID_VARDIMS, LaySize::ncols_x_nrows},
    {PTRFLY3, GRID_DIMS, {}, GRID_VARDIMS, LaySize::ncols_x_nrows},
    {BNDARY3, BOUNDARY_DIMS, {}, BOUNDARY_VARDIMS, LaySize::perim},
    {IDDATA3, SITE_DIMS, SITE_VARS, SITE_VARDIMS, LaySize::nrows},
    {PROFIL3, PROFILE_DIMS, PROFILE_VARS, PROFILE_VARDIMS, LaySize::ncols_x_nrows},
    {GRNEST3, PROFILE_DIMS, NEST_VARS, PROFILE_VARDIMS, LaySize::ncols_x_nrows},
    {SMATRX3, MATRIX_DIMS, MATRIX_VARS, MATRIX_VARDIMS, LaySize::ncols},
    {KFEVNT3, EVENT_DIMS, EVENT_VARS, EVENT_VARDIMS, LaySize::nrows},
    {CUSTOM3, CUSTOM_DIMS, {}, CUSTOM_VARDIMS, LaySize::ncols},
};

}  // namespace

std::span<const HeaderScalar> header_scalars() { return HEADER_SCALARS; }

// A linear search of LAYOUTS that answers nullptr for a type with no row.
const FileLayout* file_layout(int ftype) {
    for (const FileLayout& l : LAYOUTS) {
        if (l.ftype == ftype) return &l;
    }
    return nullptr;
}

namespace {

void use(ExtentUse& field, ExtentUse how) {
    // A count is the stricter use: it wins over a signed width.
    if (field != ExtentUse::count) field = how;
}

// PERIM counts columns and rows but uses NTHIK only as a signed width, because perimeter takes the
// thickness's absolute value.
void use_dimension(ExtentUses& u, DimLen len) {
    switch (len) {
        case DimLen::ncols: use(u.ncols, ExtentUse::count); break;
        case DimLen::nrows: use(u.nrows, ExtentUse::count); break;
        case DimLen::nthik: use(u.nthik, ExtentUse::count); break;
        case DimLen::perim:
            use(u.ncols, ExtentUse::count);
            use(u.nrows, ExtentUse::count);
            use(u.nthik, ExtentUse::signed_width);
            break;
    }
}

}  // namespace

// An unknown type is taken to use NCOLS and NROWS as counts and NTHIK not at all. For a known
// type, every dimension and the layer size mark their extents. For example, a boundary file marks
// NCOLS and NROWS as counts and NTHIK as a signed width, so a negative NTHIK passes.
ExtentUses extent_uses(int ftype) {
    const FileLayout* layout = file_layout(ftype);
    if (layout == nullptr) return {ExtentUse::count, ExtentUse::count, ExtentUse::unused};
    ExtentUses u{ExtentUse::unused, ExtentUse::unused, ExtentUse::unused};
    // The record-header variables are shaped by these same dimensions (and "TSTEP").
    for (const DimSpec& d : layout->dims) use_dimension(u, d.len);
    // The layer size marks extents too, so an extent that only the layer size reads is still
    // checked as a count.
    switch (layout->laysize) {
        case LaySize::ncols_x_nrows:
            use_dimension(u, DimLen::ncols);
            use_dimension(u, DimLen::nrows);
            break;
        case LaySize::perim: use_dimension(u, DimLen::perim); break;
        case LaySize::ncols: use_dimension(u, DimLen::ncols); break;
        case LaySize::nrows: use_dimension(u, DimLen::nrows); break;
    }
    return u;
}

// Answers the first extent, in the order NCOLS, NROWS, NTHIK, that the type uses as a count and
// that is negative; an empty view means none is. For example, a site list with NROWS -1 answers
// "NROWS", while its unused NCOLS may be negative.
std::string_view negative_extent(int ftype, int64_t ncols, int64_t nrows, int64_t nthik) {
    const ExtentUses u = extent_uses(ftype);
    if (u.ncols == ExtentUse::count && ncols < 0) return "NCOLS";
    if (u.nrows == ExtentUse::count && nrows < 0) return "NROWS";
    if (u.nthik == ExtentUse::count && nthik < 0) return "NTHIK";
    return {};
}

namespace {

// Products and sums of counts from a header can leave 64 bits (a boundary of 2**31 cells around a grid of
// 2**31 columns); such a size saturates, so that every bound check refuses it.
constexpr int64_t saturated(bool negative) {
    // The sign of the true result picks the end: the minimum when it would be negative, the
    // maximum otherwise.
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int64_t checked_sum(int64_t a, int64_t b) {
    int64_t r = 0;
    // A sum can overflow only when both addends share a sign, so the sign of a gives the
    // direction.
    return __builtin_add_overflow(a, b, &r) ? saturated(a < 0) : r;
}

int64_t checked_product(int64_t a, int64_t b) {
    int64_t r = 0;
    // A product overflows toward the negative end when exactly one factor is negative. For
    // example, 2**40 × -2**40 saturates to the minimum.
    return __builtin_mul_overflow(a, b, &r) ? saturated((a < 0) != (b < 0)) : r;
}

}  // namespace

// Computes 2 × |nthik| × (ncols + nrows + 2 × nthik). A 10 × 5 grid with NTHIK 1 gives 2 × 1 × (15
// + 2) = 34 cells. NTHIK -1 shrinks the side sum instead: 2 × 1 × (15 − 2) = 26.
int64_t perimeter(int64_t ncols, int64_t nrows, int64_t nthik) {
    // Negation goes through checked_product, so an nthik at the int64 minimum saturates to the
    // maximum instead of overflowing.
    const int64_t width = nthik < 0 ? checked_product(-1, nthik) : nthik;
    const int64_t side = checked_sum(checked_sum(ncols, nrows), checked_product(2, nthik));
    return checked_product(checked_product(2, width), side);
}

// Gives the length of a named dimension from the extents. The final 0 is reached only for a value
// outside the enumeration.
int64_t dim_length(DimLen len, int64_t ncols, int64_t nrows, int64_t nthik) {
    switch (len) {
        case DimLen::ncols: return ncols;
        case DimLen::nrows: return nrows;
        case DimLen::nthik: return nthik;
        case DimLen::perim: return perimeter(ncols, nrows, nthik);
    }
    return 0;
}

// Gives a layer's size as the layout's laysize picks it. For example, a profile file of 20 sites
// (NROWS) and 30 levels (NCOLS) gives 600, and a sparse matrix gives NCOLS alone. The final 0 is
// reached only for a value outside the enumeration.
int64_t layer_size(const FileLayout& layout, int64_t ncols, int64_t nrows, int64_t nthik) {
    switch (layout.laysize) {
        case LaySize::ncols_x_nrows: return checked_product(ncols, nrows);
        case LaySize::perim: return perimeter(ncols, nrows, nthik);
        case LaySize::ncols: return ncols;
        case LaySize::nrows: return nrows;
    }
    return 0;
}

}  // namespace ganto
