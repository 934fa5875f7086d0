#include "ganto/ncheader.hpp"

#include <array>
#include <limits>

#include "ganto/parms3.hpp"

namespace ganto {

namespace {

constexpr DimSpec GRID_DIMS[] = {{"ROW", DimLen::nrows}, {"COL", DimLen::ncols}};
constexpr DimSpec BOUNDARY_DIMS[] = {{"PERIM", DimLen::perim}};
constexpr DimSpec SITE_DIMS[] = {{"SITE-NO", DimLen::nrows}};
constexpr DimSpec PROFILE_DIMS[] = {{"SITE-NO", DimLen::nrows}, {"LEVEL", DimLen::ncols}};
constexpr DimSpec MATRIX_DIMS[] = {{"ROW-NO", DimLen::nrows}, {"SP-COEF-NO", DimLen::ncols}};
constexpr DimSpec EVENT_DIMS[] = {{"CELL-EVENT", DimLen::nthik}, {"ROW", DimLen::nrows}, {"COL", DimLen::ncols}};
constexpr DimSpec CUSTOM_DIMS[] = {{"COL", DimLen::ncols}};

constexpr std::string_view GRID_VARDIMS[] = {"LAY", "ROW", "COL"};
constexpr std::string_view BOUNDARY_VARDIMS[] = {"LAY", "PERIM"};
constexpr std::string_view SITE_VARDIMS[] = {"LAY", "SITE-NO"};
constexpr std::string_view PROFILE_VARDIMS[] = {"LAY", "SITE-NO", "LEVEL"};
constexpr std::string_view MATRIX_VARDIMS[] = {"SP-COEF-NO"};
constexpr std::string_view EVENT_VARDIMS[] = {"LAY"};
constexpr std::string_view CUSTOM_VARDIMS[] = {"LAY", "COL"};

constexpr HeaderVar SITE_VARS[] = {
    {"ID-COUNT", NC_INT, 1, {"TSTEP"}, 1, "Error reading netcdf ID for variable ID-COUNT",
     "Error creating netCDF variable ID-COUNT"},
    {"ID", NC_INT, 2, {"TSTEP", "SITE-NO"}, 2, "Error reading netcdf ID for variable ID",
     "Error creating netCDF variable ID"},
};

constexpr HeaderVar PROFILE_VARS[] = {
    {"ID-COUNT", NC_INT, 1, {"TSTEP"}, 1, "Error reading netcdf ID for variable ID-COUNT",
     "Error creating netCDF variable ID-COUNT"},
    {"ID", NC_INT, 2, {"TSTEP", "SITE-NO"}, 2, "Error reading netcdf ID for variable ID",
     "Error creating netCDF variable ID"},
    {"LEVEL-COUNT", NC_INT, 2, {"TSTEP", "SITE-NO"}, 3, "Error reading ID for variable LEVEL-COUNT",
     "Error creating netCDF variable LEVEL-COUNT"},
    {"X", NC_FLOAT, 2, {"TSTEP", "SITE-NO"}, 6, "Error reading ID for variable X",
     "Error creating netCDF variable X"},
    {"Y", NC_FLOAT, 2, {"TSTEP", "SITE-NO"}, 7, "Error reading ID for variable Y",
     "Error creating netCDF variable Y"},
    {"Z", NC_FLOAT, 2, {"TSTEP", "SITE-NO"}, 8, "Error reading ID for variable Z",
     "Error creating netCDF variable Z"},
};

constexpr HeaderVar NEST_VARS[] = {
    {"ID-COUNT", NC_INT, 1, {"TSTEP"}, 1, "Error reading ID for variable ID-COUNT",
     "Error creating netCDF variable ID-COUNT"},
    {"ID", NC_INT, 2, {"TSTEP", "SITE-NO"}, 2, "Error reading netcdf ID for variable \"ID\"",
     "Error creating netCDF variable ID"},
    {"WIN-COLS", NC_INT, 2, {"TSTEP", "SITE-NO"}, 4, "Error reading ID for variable WIN-COLS",
     "Error creating netCDF variable WIN-COLS"},
    {"WIN-ROWS", NC_INT, 2, {"TSTEP", "SITE-NO"}, 5, "Error reading ID for variable WIN-ROWST",
     "Error creating netCDF variable WIN-ROWS"},
    {"WIN-LEVS", NC_INT, 2, {"TSTEP", "SITE-NO"}, 3, "Error reading ID for variable WIN-LEVS",
     "Error creating netCDF variable WIN-LEVS"},
    {"X", NC_DOUBLE, 2, {"TSTEP", "SITE-NO"}, 6, "Error reading ID for variable X",
     "Error creating netCDF variable X"},
    {"Y", NC_DOUBLE, 2, {"TSTEP", "SITE-NO"}, 7, "Error reading ID for variable Y",
     "Error creating netCDF variable Y"},
    {"DX", NC_DOUBLE, 2, {"TSTEP", "SITE-NO"}, 9, "Error reading ID for variable DX",
     "Error creating netCDF variable DX"},
    {"DY", NC_DOUBLE, 2, {"TSTEP", "SITE-NO"}, 10, "Error reading ID for variable DY",
     "Error creating netCDF variable DY"},
};

constexpr HeaderVar MATRIX_VARS[] = {
    {"COL-COUNT", NC_INT, 2, {"TSTEP", "ROW-NO"}, 2, "Error reading ID for variable COL-COUNT",
     "Error creating netCDF variable COL-COUNT"},
    {"COEFF-INDEX", NC_INT, 2, {"TSTEP", "SP-COEF-NO"}, 3, "Error reading ID for variable COEFF-INDEX",
     "Error creating netCDF variable COEFF-INDEX"},
};

constexpr HeaderVar EVENT_VARS[] = {
    {"KFCOUNT", NC_INT, 2, {"ROW", "COL"}, 1, "Error reading netCDF ID for variable KFCOUNT",
     "Error creating netCDF variable KFCOUNT"},
    {"KFEVENT", NC_INT, 3, {"ROW", "COL", "CELL-EVENT"}, 2, "Error reading netCDF ID for variable KFEVENT",
     "Error creating netcdf variable KFEVENT"},
    {"KFSDATE", NC_INT, 3, {"ROW", "COL", "CELL-EVENT"}, 3, "Error reading netCDF ID for variable KFSDATE",
     "Error creating netCDF variable KFSDATE"},
    {"KFSTIME", NC_INT, 3, {"ROW", "COL", "CELL-EVENT"}, 6, "Error reading netCDF ID for variable KFSTIME",
     "Error creating netCDF variable KFSTIME"},
    {"KFLNGTH", NC_INT, 3, {"ROW", "COL", "CELL-EVENT"}, 7, "Error reading netCDF ID for variable KFLNGTH",
     "Error creating netCDF variable KFLNGTH"},
};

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

ExtentUses extent_uses(int ftype) {
    const FileLayout* layout = file_layout(ftype);
    if (layout == nullptr) return {ExtentUse::count, ExtentUse::count, ExtentUse::unused};
    ExtentUses u{ExtentUse::unused, ExtentUse::unused, ExtentUse::unused};
    // The record-header variables are shaped by these same dimensions (and "TSTEP").
    for (const DimSpec& d : layout->dims) use_dimension(u, d.len);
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
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int64_t checked_sum(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? saturated(a < 0) : r;
}

int64_t checked_product(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? saturated((a < 0) != (b < 0)) : r;
}

}  // namespace

int64_t perimeter(int64_t ncols, int64_t nrows, int64_t nthik) {
    const int64_t width = nthik < 0 ? checked_product(-1, nthik) : nthik;
    const int64_t side = checked_sum(checked_sum(ncols, nrows), checked_product(2, nthik));
    return checked_product(checked_product(2, width), side);
}

int64_t dim_length(DimLen len, int64_t ncols, int64_t nrows, int64_t nthik) {
    switch (len) {
        case DimLen::ncols: return ncols;
        case DimLen::nrows: return nrows;
        case DimLen::nthik: return nthik;
        case DimLen::perim: return perimeter(ncols, nrows, nthik);
    }
    return 0;
}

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
