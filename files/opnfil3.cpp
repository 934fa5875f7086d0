// Opening an existing netCDF file: the slot's entry is filled from the file's header.
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/ncatts.hpp"
#include "ganto/ncheader.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "files/classic_header.hpp"
#include "files/dataset_slot.hpp"

namespace ganto {

namespace {

// The counts and grid of a header, read and checked before anything reaches the entry.
struct HeaderCounts {
    int32_t ftype = 0, nvars = 0, tstep = 0, sdate = 0, stime = 0, nthik = 0, ncols = 0, nrows = 0,
            nlays = 0, gdtyp = 0, vgtyp = 0;
    double p_alp = 0, p_bet = 0, p_gam = 0, xcent = 0, ycent = 0, xorig = 0, yorig = 0, xcell = 0, ycell = 0;
    float vgtop = 0;
    std::array<float, MXLAYERS3 + 1> vglvs{};
    std::size_t nlevels = 0;
    Text<NAMELEN3> gdnam;
};

struct IntAtt {
    const char* name;
    int32_t HeaderCounts::*field;
};
struct DoubleAtt {
    const char* name;
    double HeaderCounts::*field;
};

constexpr IntAtt GRID_INTS[] = {{"SDATE", &HeaderCounts::sdate}, {"STIME", &HeaderCounts::stime},
                                {"NTHIK", &HeaderCounts::nthik}, {"NCOLS", &HeaderCounts::ncols},
                                {"NROWS", &HeaderCounts::nrows}, {"NLAYS", &HeaderCounts::nlays},
                                {"GDTYP", &HeaderCounts::gdtyp}};
constexpr DoubleAtt GRID_DOUBLES[] = {{"P_ALP", &HeaderCounts::p_alp}, {"P_BET", &HeaderCounts::p_bet},
                                      {"P_GAM", &HeaderCounts::p_gam}, {"XCENT", &HeaderCounts::xcent},
                                      {"YCENT", &HeaderCounts::ycent}, {"XORIG", &HeaderCounts::xorig},
                                      {"YORIG", &HeaderCounts::yorig}, {"XCELL", &HeaderCounts::xcell},
                                      {"YCELL", &HeaderCounts::ycell}};

std::string att_error(const char* name) { return std::string("Error reading file attribute ") + name; }

// A count outside what the table holds: the file is refused before anything is stored.
std::string bound_error(const char* name, int64_t value) {
    return std::string("Value") + fmt_int(value, 12) + " of attribute " + name + " outside the limits of this build";
}

void store_grid(FileEntry& e, const HeaderCounts& h) {
    e.SDATE = h.sdate;
    e.STIME = h.stime;
    e.NTHIK = h.nthik;
    e.NCOLS = h.ncols;
    e.NROWS = h.nrows;
    e.NLAYS = h.nlays;
    e.GDTYP = h.gdtyp;
    e.P_ALP = h.p_alp;
    e.P_BET = h.p_bet;
    e.P_GAM = h.p_gam;
    e.XCENT = h.xcent;
    e.YCENT = h.ycent;
    e.XORIG = h.xorig;
    e.YORIG = h.yorig;
    e.XCELL = h.xcell;
    e.YCELL = h.ycell;
    e.VGTYP = h.vgtyp;
    e.VGTOP = h.vgtop;
    for (std::size_t k = 0; k < h.nlevels; ++k) e.VGLVS[k] = h.vglvs[k];
    e.GDNAM = h.gdnam.view();
}

// The length a dimension of the header convention has for the counts of the header; -1 for a name the
// convention does not give a length ("TSTEP", the record axis, is checked by id).
int64_t expected_length(std::string_view dim, const HeaderCounts& h, const FileLayout& layout) {
    if (dim == "DATE-TIME") return h.ftype == KFEVNT3 ? 5 : 2;
    if (dim == "LAY") return h.nlays;
    if (dim == "VAR") return std::max(h.nvars, 1);
    for (const DimSpec& d : layout.dims) {
        if (d.name == dim) return dim_length(d.len, h.ncols, h.nrows, h.nthik);
    }
    return -1;
}

// Whether the variable has the dimensions of the convention for the counts of the header; when it has
// not, why. A file whose extents disagree with its header would have records read and written as blocks
// of the wrong size.
bool shape_agrees(int ncid, int varid, std::string_view vname, std::span<const std::string_view> dims,
                  int recdim, const HeaderCounts& h, const FileLayout& layout, std::string& why) {
    int ndims = 0;
    int ids[NC_MAX_VAR_DIMS];
    if (nc_inq_varndims(ncid, varid, &ndims) != NC_NOERR || ndims < 0 || ndims > NC_MAX_VAR_DIMS ||
        nc_inq_vardimid(ncid, varid, ids) != NC_NOERR) {
        why = "Cannot read the dimensions of variable " + std::string(vname);
        return false;
    }
    if (static_cast<std::size_t>(ndims) != dims.size()) {
        why = "Variable " + std::string(vname) + " has " + std::to_string(ndims) + " dimensions; its file type gives " +
              std::to_string(dims.size());
        return false;
    }
    for (std::size_t k = 0; k < dims.size(); ++k) {
        if (dims[k] == "TSTEP") {
            if (ids[k] != recdim) {
                why = "Variable " + std::string(vname) + " does not run along the time-step dimension TSTEP";
                return false;
            }
            continue;
        }
        std::size_t len = 0;
        const int64_t want = expected_length(dims[k], h, layout);
        if (nc_inq_dimlen(ncid, ids[k], &len) != NC_NOERR || want < 0 || static_cast<uint64_t>(want) != len) {
            why = "Dimension " + std::string(dims[k]) + " of variable " + std::string(vname) + " has length " +
                  std::to_string(len) + "; the file header gives " + std::to_string(want);
            return false;
        }
    }
    return true;
}

}  // namespace

bool opnfil3(std::string_view path, int fid, int mode, std::string_view pgname, bool (*accept)(int fid)) {
    DatasetSlot op(fid);
    FileEntry& e = op.e();

    if (e.NCID == BUFFERFIL3) {
        zumsg2("Error opening \"BUFFERED\" file " + std::string(e.LNAME.view()));
        zumsg2("File has not yet been created.");
        return false;
    }
    int omode = NC_NOWRITE;
    if (mode == 1) {
        omode = NC_WRITE | NC_SHARE;
    } else if (e.VOLATILE) {
        omode = NC_SHARE;
    }
    if (e.NCID == BINFIL3) {
        zumsg2("Native binary files are not available in this build:  file " + std::string(e.LNAME.trimmed()));
        return op.failure_exit();
    }

    std::string cpath;
    if (!checked_path(path, cpath)) {
        zumsg2(path_too_long() + " for file " + std::string(e.LNAME.trimmed()));
        return op.failure_exit();
    }
    // netCDF trusts the counts, lengths and offsets of a classic header: one that does not fit the file or
    // netCDF's limits is refused before netCDF reads it.
    if (const ClassicCheck cc = check_classic_header(cpath); !cc.ok()) {
        zumsg2("Bad netCDF header: " + cc.reason);
        op.fail(NC_ENOTNC, "Error opening file at path-name:");
        zumsg2(cpath);
        return false;
    }
    int ncid = -1;
    std::size_t bufsize = NC_BUFFER_HINT;
    int st = nc__open(cpath.c_str(), omode, &bufsize, &ncid);
    if (st != NC_NOERR) {
        op.fail(st, "Error opening file at path-name:");
        zumsg2(cpath);
        return false;
    }
    op.produced(ncid);
    // Records written from here on are written once: the flags of every record that comes into existence
    // say "not written" until its data are there, so netCDF's fill pass is not needed.
    if (mode == 1) {
        int oldfill = 0;
        if ((st = nc_set_fill(ncid, NC_NOFILL, &oldfill)) != NC_NOERR) {
            return op.fail(st, "Error opening file for update");
        }
    }

    HeaderCounts h;
    if ((st = att_get_int(ncid, NC_GLOBAL, "FTYPE", h.ftype)) != NC_NOERR) {
        return op.fail(st, "Error reading netCDF file attribute FTYPE.");
    }
    if ((st = att_get_int(ncid, NC_GLOBAL, "NVARS", h.nvars)) != NC_NOERR) {
        return op.fail(st, "Error reading netCDF file attribute NVARS");
    }
    if (h.nvars > MXVARS3) return op.fail(NC_NOERR, "Max value of attribute NVARS exceeded for this build");
    if (h.nvars < 0) return op.fail(NC_NOERR, bound_error("NVARS", h.nvars));

    const FileLayout* layout = nullptr;
    int64_t laysize = 0;
    int tflagid = -1;
    int recdim = -1;
    std::size_t nrecs = 0;
    std::array<int, MXHDRID3> hdrid{};
    if (h.ftype == DCTNRY3) {
        if ((st = nc_inq_varid(ncid, "FLAG", &tflagid)) != NC_NOERR) {
            return op.fail(st, "Error reading file attribute FLAG");
        }
        int dimid = -1;
        if ((st = nc_inq_dimid(ncid, "FINDX3", &dimid)) != NC_NOERR ||
            (st = nc_inq_dimlen(ncid, dimid, &nrecs)) != NC_NOERR) {
            return op.fail(st, "Error reading maximum timestep number");
        }
    } else {
        if (h.ftype != KFEVNT3) {
            if ((st = att_get_int(ncid, NC_GLOBAL, "TSTEP", h.tstep)) != NC_NOERR) {
                return op.fail(st, att_error("TSTEP"));
            }
        } else {
            // The time step of an event file plays no part in its records; it is kept when the header has it.
            if (att_get_int(ncid, NC_GLOBAL, "TSTEP", h.tstep) != NC_NOERR) h.tstep = 0;
        }
        for (const IntAtt& a : GRID_INTS) {
            if ((st = att_get_int(ncid, NC_GLOBAL, a.name, h.*a.field)) != NC_NOERR) {
                return op.fail(st, att_error(a.name));
            }
        }
        for (const DoubleAtt& a : GRID_DOUBLES) {
            if ((st = att_get_double(ncid, NC_GLOBAL, a.name, h.*a.field)) != NC_NOERR) {
                return op.fail(st, att_error(a.name));
            }
        }
        if ((st = att_get_int(ncid, NC_GLOBAL, "VGTYP", h.vgtyp)) != NC_NOERR) {
            return op.fail(st, "Error reading file attribute VGTYP.");
        }
        if ((st = att_get_float(ncid, NC_GLOBAL, "VGTOP", h.vgtop)) != NC_NOERR) {
            return op.fail(st, "Error reading file attribute VGTOP.");
        }
        if ((st = att_get_floats(ncid, NC_GLOBAL, "VGLVLS", h.vglvs, h.nlevels)) != NC_NOERR) {
            return op.fail(st, "Error reading file attribute VGLVS.");
        }
        if ((st = att_get_text(ncid, NC_GLOBAL, "GDNAM", h.gdnam)) != NC_NOERR) {
            return op.fail(st, att_error("GDNAM"));
        }
        // Layers beyond the table's limits would overrun later loops. The extents a file type uses are
        // checked against the file's dimensions below; those it does not use are free.
        if (h.nlays < 0 || h.nlays > MXLAYERS3) return op.fail(NC_NOERR, bound_error("NLAYS", h.nlays));
        // Every layer has its two boundary levels; levels missing from the header would be taken from
        // whatever file held the slot before.
        if (h.nlevels < static_cast<std::size_t>(h.nlays) + 1) {
            return op.fail(NC_EINVAL, "Error reading file attribute VGLVS.");
        }

        if ((st = nc_inq_varid(ncid, "TFLAG", &tflagid)) != NC_NOERR) {
            return op.fail(st, "Error reading file attribute TFLAG");
        }
        if ((st = nc_inq_dimid(ncid, "TSTEP", &recdim)) != NC_NOERR) {
            return op.fail(st, "Error reading time-dimension ID");
        }
        if ((st = nc_inq_dimlen(ncid, recdim, &nrecs)) != NC_NOERR) {
            return op.fail(st, "Error reading maximum timestep number");
        }

        layout = file_layout(h.ftype);
        if (layout == nullptr) {
            zumsg2("ILLEGAL FILE TYPE for file " + std::string(e.LNAME.view()));
            zumsg2("Unknown file type " + fmt_int(h.ftype, 5));
            return op.failure_exit();
        }
        // A negative extent is refused where the file type counts it; the others are free.
        if (const std::string_view x = negative_extent(h.ftype, h.ncols, h.nrows, h.nthik); !x.empty()) {
            const int32_t value = x == "NCOLS" ? h.ncols : (x == "NROWS" ? h.nrows : h.nthik);
            return op.fail(NC_NOERR, bound_error(std::string(x).c_str(), value));
        }
        laysize = layer_size(*layout, h.ncols, h.nrows, h.nthik);
        if (laysize < 0 || laysize > INT32_MAX) {
            return op.fail(NC_NOERR, bound_error("NCOLS", h.ncols) + " for its file type");
        }
        for (const HeaderVar& v : layout->hdrvars) {
            const std::string name(v.name);
            if ((st = nc_inq_varid(ncid, name.c_str(), &hdrid[static_cast<std::size_t>(v.slot - 1)])) != NC_NOERR) {
                return op.fail(st, v.open_error);
            }
        }
    }
    if (nrecs > static_cast<std::size_t>(INT32_MAX)) return op.fail(NC_NOERR, bound_error("TSTEP", static_cast<int64_t>(nrecs)));

    // Everything counted has passed: the entry is filled.
    e.FTYPE = h.ftype;
    e.NVARS = h.nvars;
    e.TFLAGID = tflagid;
    e.MXREC = static_cast<int32_t>(nrecs);
    if (h.ftype != DCTNRY3) {
        e.TSTEP = h.tstep;
        store_grid(e, h);
        e.LAYSIZE = static_cast<int32_t>(laysize);
        for (const HeaderVar& v : layout->hdrvars) {
            const auto slot = static_cast<std::size_t>(v.slot - 1);
            e.HDRID[slot] = hdrid[slot];
        }
    }

    if (h.nvars >= 1) {
        std::string names(static_cast<std::size_t>(h.nvars) * NAMELEN3, ' ');
        if ((st = att_get_text(ncid, NC_GLOBAL, "VAR-LIST", names)) != NC_NOERR) {
            return op.fail(st, "Error reading attribute VAR-LIST");
        }
        for (int v = 0; v < h.nvars; ++v) {
            e.VLIST3D[v] = std::string_view(names).substr(static_cast<std::size_t>(v) * NAMELEN3, NAMELEN3);
        }
        for (int v = 0; v < h.nvars; ++v) {
            const std::string vname(e.VLIST3D[v].trimmed());
            if ((st = nc_inq_varid(ncid, vname.c_str(), &e.VARID[v])) != NC_NOERR) {
                return op.fail(st, "Error reading IDs for  variable " + std::string(e.VLIST3D[v].view()));
            }
            nc_type type = NC_NAT;
            if ((st = nc_inq_vartype(ncid, e.VARID[v], &type)) != NC_NOERR) {
                return op.fail(st, "Error reading type for  variable " + std::string(e.VLIST3D[v].view()));
            }
            e.VTYPE[v] = type;
            if ((st = att_get_text(ncid, e.VARID[v], "units", e.UNITS[v])) != NC_NOERR) {
                return op.fail(st, "Error reading units for  variable " + std::string(e.VLIST3D[v].view()));
            }
        }
    }

    // Every check that can refuse the file comes before anything is written to it.
    if (!ckfile3(fid)) return op.close_and_fail("Error NF_CLOS-ing file");
    if (layout != nullptr) {
        // Records are moved as blocks of the sizes the header gives: every variable must have them.
        static constexpr std::string_view TFLAG_DIMS[] = {"TSTEP", "VAR", "DATE-TIME"};
        static constexpr std::string_view EVENT_TFLAG_DIMS[] = {"TSTEP", "DATE-TIME"};
        std::string why;
        bool agrees = shape_agrees(ncid, tflagid, "TFLAG",
                                   h.ftype == KFEVNT3 ? std::span<const std::string_view>(EVENT_TFLAG_DIMS)
                                                      : std::span<const std::string_view>(TFLAG_DIMS),
                                   recdim, h, *layout, why);
        for (std::size_t k = 0; agrees && k < layout->hdrvars.size(); ++k) {
            const HeaderVar& v = layout->hdrvars[k];
            agrees = shape_agrees(ncid, e.HDRID[static_cast<std::size_t>(v.slot - 1)], v.name,
                                  std::span<const std::string_view>(v.dims, static_cast<std::size_t>(v.ndims)),
                                  recdim, h, *layout, why);
        }
        std::vector<std::string_view> vardims = {"TSTEP"};
        vardims.insert(vardims.end(), layout->vardims.begin(), layout->vardims.end());
        for (int v = 0; agrees && v < h.nvars; ++v) {
            agrees = shape_agrees(ncid, e.VARID[v], e.VLIST3D[v].trimmed(), vardims, recdim, h, *layout, why);
        }
        if (!agrees) return op.fail(NC_NOERR, why);
    }

    if (accept != nullptr && !accept(fid)) return op.close_and_fail("Error NF_CLOS-ing file");

    if (mode == 1) {
        if ((st = nc_redef(ncid)) != NC_NOERR) return op.fail(st, "Error opening history for update");
        const Text<NAMELEN3> upnam(pgname);
        if ((st = nc_put_att_text(ncid, NC_GLOBAL, "UPNAM", NAMELEN3, upnam.data())) != NC_NOERR) {
            return op.fail(st, "Error writing file attribute UPNAM");
        }
        std::string history;
        history.reserve(MXDLINES3 * DESCLEN3);
        for (const auto& line : cstate3.SCENDESC) history.append(line.data(), DESCLEN3);
        if ((st = nc_put_att_text(ncid, NC_GLOBAL, "HISTORY", history.size(), history.data())) != NC_NOERR) {
            return op.fail(st, "Error writing file attribute HISTORY");
        }
        if ((st = nc_enddef(ncid)) != NC_NOERR) return op.fail(st, "Error flushing HISTORY to disk");
    }
    if (e.VOLATILE) {
        if ((st = nc_sync(ncid)) != NC_NOERR) return op.fail(st, "Error with disk synchronization");
    }
    return true;
}

}  // namespace ganto
