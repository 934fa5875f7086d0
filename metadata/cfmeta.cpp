// CF-1.0 metadata: the "Conventions" mark, a grid-mapping variable named by the map projection with its
// parameters, and the coordinate variables "LAY", "COL" and "ROW" with the cell-centre coordinates.
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "files/ncheader.hpp"
#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "metadata/conventions.hpp"
#include "records/copy3.hpp"

namespace ganto {

namespace {

// The grid-mapping variable's name by grid type, limited to 0..9. "general_steereographic" is the name
// that files carry, spelling and all.
constexpr std::array<std::string_view, 10> prjnames = {
    "unknown_cartesian",      "geographic",          "lambert_conformal_conic", "general_mercator",
    "general_steereographic", "transverse_mercator", "polar_stereographic",     "mercator",
    "transverse_mercator",    "unknown_cartesian"};

// Each coordinate variable receives at most this many values.
constexpr std::size_t MAX_COORDS = 16384;

// One numeric attribute of the grid-mapping variable: one value, or two.
struct MappingAtt {
    const char* name;
    std::vector<double> values;
    std::string failure;  // the report of a failed put
};

// The texts of the horizontal coordinates and the grid-mapping attributes of a grid type.
struct Projection {
    std::string_view xlong, ylong, xunits, yunits;  // empty: not written
    std::vector<MappingAtt> atts;
    bool mapped = false;           // "grid_mapping_name" is written
    std::string_view unsupported;  // the line logged instead of the attributes
};

std::string att_failure(std::string_view name, bool extra_blank = false) {
    return std::string("Error creating netCDF file attribute ") + (extra_blank ? " " : "") + "\"" + std::string(name) +
           "\"";
}

MappingAtt att(const char* name, std::vector<double> v, bool extra_blank = false) {
    return {name, std::move(v), att_failure(name, extra_blank)};
}

// The mapping of the Lambert conformal and equatorial Mercator grids: their two standard parallels, then
// the central meridian and the origin at the grid's centre, without false offsets.
std::vector<MappingAtt> parallels_and_centre(const FileEntry& e, std::vector<double> parallels) {
    return {att("standard_parallel", std::move(parallels)),
            att("longitude_of_central_meridian", {e.P_GAM}),
            att("latitude_of_projection_origin", {e.YCENT}),
            att("longitude_of_projection_origin", {e.XCENT}),
            att("false_easting", {0.0}),
            att("false_northing", {0.0})};
}

Projection projection(const FileEntry& e) {
    constexpr std::string_view XPROJ = "X coordinate of projection", YPROJ = "Y coordinate of projection";
    Projection p;
    if (e.GDTYP == GDGEO3) {
        p = {"longitude", "latitude", "degrees_east", "degrees_north", {}, true, {}};
        return p;
    }
    if (e.GDTYP < GDLCC3 || e.GDTYP > GDTMERC3) return p;  // no texts of their own
    p = {XPROJ, YPROJ, "m", "m", {}, true, {}};
    switch (e.GDTYP) {
        case GDLCC3: p.atts = parallels_and_centre(e, {e.P_ALP, e.P_BET}); break;
        case GDGMERC3:
            p.mapped = false;
            p.unsupported = "CF metadata not supported for MERCATOR";
            break;
        case GDGSTER3:
            p.mapped = false;
            p.unsupported = "CF metadata not supported for STEREO";
            break;
        case GDUTM3:
            // The zone number in P_ALP gives the central meridian: zone 31 is at 3 degrees east.
            p.atts = {att("longitude_of_central_meridian", {6.0 * e.P_ALP - 183.0}, true),
                      att("scale_factor_at_central_meridian", {0.9996}), att("latitude_of_projection_origin", {0.0}),
                      att("false_easting", {e.XCENT}), att("false_northing", {e.YCENT})};
            break;
        case GDPSTER3:
            p.atts = {att("straight_vertical_longitude_from_pole", {e.P_GAM}), att("standard_parallel", {e.P_BET}),
                      att("latitude_of_projection_origin", {90.0 * e.P_ALP}), att("false_easting", {e.XCENT}),
                      att("false_northing", {e.YCENT})};
            break;
        case GDEMERC3: p.atts = parallels_and_centre(e, {e.P_ALP, -e.P_ALP}); break;
        case GDTMERC3:
            p.atts = {att("longitude_of_central_meridian", {e.P_GAM}),
                      att("scale_factor_at_central_meridian", {e.P_BET}),
                      att("latitude_of_projection_origin", {e.P_ALP}), att("false_easting", {e.XCENT}),
                      att("false_northing", {e.YCENT})};
            break;
        default: break;
    }
    return p;
}

// The "standard_name" and "units" of "LAY" by vertical grid type; empty: not written.
struct Vertical {
    std::string_view standard_name, units;
};
Vertical vertical(int32_t vgtyp) {
    switch (vgtyp) {
        case VGSIGA3:
        case VGSIGB3:
        case VGSIGC3: return {"atmosphere_sigma_coordinate", {}};
        case VGPRESS3: return {"pres", "Pa"};
        case VGHTERR3: return {"height_above_terrain", "m"};
        case VGHMSL3: return {"height_above_MSL", "m"};
        case VGHYBA3:
        case VGHYBB3: return {"atmosphere_hybrid_coordinate", {}};
        default: return {};
    }
}

// How a failure after define mode was entered ends.
enum class OnFailure {
    abandon,       // zuabort abandons the dataset; the slot is freed
    back_to_data,  // the failure is logged and the file is put back into data mode
};

class CfWriter {
public:
    CfWriter(int fid, OnFailure how) : fid_(fid), e_(entry(fid)), how_(how) {}

    bool write() {
        const int ncid = e_.NCID;
        int st = nc_redef(ncid);
        if (st != NC_NOERR) {
            zuwarn(
                modatts_tag("SETCF"), 0, 0,
                "Error" + fmt_int(st, 10) + "  putting file \"" + std::string(e_.LNAME.view()) + "\" into define mode");
            return false;
        }
        in_define_ = true;
        if ((st = put_text(NC_GLOBAL, "Conventions", "CF-1.0")) != NC_NOERR) {
            return fail(st, "Error creating netCDF file attribute  \"Conventions\"");
        }

        const std::string gmname(prjnames[static_cast<std::size_t>(std::clamp(e_.GDTYP, 0, 9))]);
        int gmid = -1;
        if ((st = nc_def_var(ncid, gmname.c_str(), NC_CHAR, 0, nullptr, &gmid)) != NC_NOERR) {
            return fail(st, "Error creating netCDF variable \"Coords\"");
        }
        const Projection p = projection(e_);
        if (p.mapped && (st = put_text(gmid, "grid_mapping_name", gmname)) != NC_NOERR) {
            return fail(st, att_failure("grid_mapping_name"));
        }
        for (const MappingAtt& a : p.atts) {
            if ((st = nc_put_att_double(ncid, gmid, a.name, NC_DOUBLE, a.values.size(), a.values.data())) != NC_NOERR) {
                return fail(st, a.failure);
            }
        }
        if (!p.unsupported.empty()) zumesg(p.unsupported);

        int layid = -1, colid = -1, rowid = -1;
        if (e_.NLAYS > 1 && !define_layers(layid)) return false;
        const bool gridded = e_.FTYPE == GRDDED3;
        if (gridded && (!define_horizontal("COL", p, gmname, colid) || !define_horizontal("ROW", p, gmname, rowid))) {
            return false;
        }
        if (gridded && e_.GDTYP != GDGEO3 && !map_data_variables(gmname)) return false;

        // A file whose definitions cannot end can take no more data: it is abandoned.
        if ((st = end_definitions()) != NC_NOERR) return abandon(st, "Error putting netCDF file into data mode.");

        if (!metadata_switches_state().cfmeta || !gridded) return true;
        auto centres = [](int32_t n, double orig, double cell) {
            std::vector<double> v(std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), MAX_COORDS));
            for (std::size_t i = 0; i < v.size(); ++i) v[i] = ((static_cast<double>(i + 1) - 0.5) * cell) + orig;
            return v;
        };
        if ((st = put_values(colid, centres(e_.NCOLS, e_.XORIG, e_.XCELL))) != NC_NOERR) {
            return fail(st, "Error initializing cfmeta \"COL\"");
        }
        if ((st = put_values(rowid, centres(e_.NROWS, e_.YORIG, e_.YCELL))) != NC_NOERR) {
            return fail(st, "Error initializing cfmeta \"ROW\"");
        }
        if (e_.NLAYS > 1) {
            // At most MXLAYERS3 layers (checked before): level k + 1 exists for every layer k.
            std::vector<double> v(static_cast<std::size_t>(e_.NLAYS));
            for (std::size_t k = 0; k < v.size(); ++k) {
                const float sum = e_.VGLVS[k] + e_.VGLVS[k + 1];  // the sum in 32 bits, as the levels are
                v[k] = 0.5 * static_cast<double>(sum);
            }
            if ((st = put_values(layid, v)) != NC_NOERR) return fail(st, "Error initializing cfmeta \"LAY\"");
        }
        return true;
    }

private:
    // Ends define mode with netCDF's fill on for the new variables, so that the coordinates not written
    // (beyond the values computed, or all of them while cfmeta is off) hold netCDF's fill value rather
    // than whatever the disk held; the file's own fill mode is restored afterwards.
    int end_definitions() {
        int old = NC_NOFILL;
        const int fill = nc_set_fill(e_.NCID, NC_FILL, &old);
        const int st = nc_enddef(e_.NCID);
        if (st != NC_NOERR) return st;
        in_define_ = false;
        if (fill == NC_NOERR) return nc_set_fill(e_.NCID, old, &old);
        return NC_NOERR;
    }

    int put_text(int varid, const char* name, std::string_view text) {
        const std::string_view t = trim_blanks(text);
        return nc_put_att_text(e_.NCID, varid, name, t.size(), t.data());
    }

    int put_values(int varid, const std::vector<double>& v) {
        if (v.empty()) return NC_NOERR;
        const std::size_t start = 0, count = v.size();
        return nc_put_vara_double(e_.NCID, varid, &start, &count, v.data());
    }

    bool define_layers(int& layid) {
        const int ncid = e_.NCID;
        int dim = -1;
        int st = nc_inq_dimid(ncid, "LAY", &dim);
        if (st != NC_NOERR) return fail(st, "Error inquiring for dimension \"LAY\"");
        if ((st = nc_def_var(ncid, "LAY", NC_DOUBLE, 1, &dim, &layid)) != NC_NOERR) {
            return fail(st, "Error creating netCDF variable LAY");
        }
        if ((st = put_text(layid, "axis", "Z")) != NC_NOERR) return fail(st, "Error creating att AXIS for vble LVL");
        const Vertical v = vertical(e_.VGTYP);
        if (!v.standard_name.empty() && (st = put_text(layid, "standard_name", v.standard_name)) != NC_NOERR) {
            const bool hybrid = e_.VGTYP == VGHYBA3 || e_.VGTYP == VGHYBB3;
            return fail(st, att_failure("standard_name") + (hybrid ? "" : " for LAY"));
        }
        if (!v.units.empty() && (st = put_text(layid, "units", v.units)) != NC_NOERR) {
            return fail(st, att_failure("units") + " for LAY");
        }
        return true;
    }

    // "COL" or "ROW" over its own dimension. The texts of the failures differ between the two, blanks and
    // spellings included.
    bool define_horizontal(const char* name, const Projection& p, const std::string& gmname, int& varid) {
        const int ncid = e_.NCID;
        const bool x = name[0] == 'C';
        const std::string n(name);
        int dim = -1;
        int st = nc_inq_dimid(ncid, name, &dim);
        if (st != NC_NOERR) return fail(st, "Error inquiring for dimension \"" + n + "\"");
        if ((st = nc_def_var(ncid, name, NC_DOUBLE, 1, &dim, &varid)) != NC_NOERR) {
            return fail(st, "Error creating netCDF variable " + n);
        }
        if ((st = put_text(varid, "axis", x ? "X" : "Y")) != NC_NOERR) {
            return fail(st, "Error creating attribute AXIS for vble " + n);
        }
        const std::string_view longname = x ? p.xlong : p.ylong;
        if (!longname.empty() && (st = put_text(varid, "long_name", longname)) != NC_NOERR) {
            return fail(st, x ? "Error creating attribute LONG_NAME for vble COL"
                              : "Error creating  attribute LONG_NAME for vble ROW");
        }
        if ((st = put_text(varid, "standard_name", x ? "projection_x_coordinate" : "projection_y_coordinate")) !=
            NC_NOERR) {
            return fail(st, x ? "Error creating att STANDARD_NAME for vble COL"
                              : "Error creating atte STANDARD_NAME for vble ROW");
        }
        const std::string_view units = x ? p.xunits : p.yunits;
        if (!units.empty() && (st = put_text(varid, "units", units)) != NC_NOERR) {
            return fail(st, x ? "Error creating attribute UNITS for variable COL"
                              : "Error creating  attribute UNITS for variable ROW");
        }
        if ((st = put_text(varid, "grid_mapping", gmname)) != NC_NOERR) {
            return fail(st, "Error creating netCDF attribute \"grid_mapping\" for vble " + n);
        }
        return true;
    }

    // Every data variable of a projected grid names the mapping, as "COL" and "ROW" do: CF readers look for
    // it there. A geographic grid's coordinates are longitude and latitude themselves, which CF readers
    // find as they are; "geographic" is no mapping they know, and naming it would hide that grid from them.
    bool map_data_variables(const std::string& gmname) {
        const int nvars = bounded_nvars(e_.NVARS);
        for (int v = 0; v < nvars; ++v) {
            const int st = put_text(e_.VARID[static_cast<std::size_t>(v)], "grid_mapping", gmname);
            if (st != NC_NOERR) {
                return fail(st, "Error creating netCDF attribute \"grid_mapping\" for vble " +
                                    std::string(e_.VLIST3D[static_cast<std::size_t>(v)].trimmed()));
            }
        }
        return true;
    }

    // A netCDF failure: reported with the file's name, its dataset id and the status, then ended the
    // writer's way. False.
    bool fail(int status, const std::string& msg) {
        if (how_ == OnFailure::abandon) return abandon(status, msg);
        zuabort(e_.LNAME.view(), -1, status, msg);  // reported only: the file stays
        if (in_define_) {
            const int st = end_definitions();
            if (st != NC_NOERR) return abandon(st, "Error putting netCDF file into data mode.");
        }
        return false;
    }

    // The failure is reported and the dataset abandoned; the slot is released as a close releases it, so
    // that nothing of the file stays open, and it must not keep the id, which netCDF may hand to the next
    // file. False.
    bool abandon(int status, const std::string& msg) {
        zuabort(e_.LNAME.view(), e_.NCID, status, msg);
        in_define_ = false;
        release_slot_state(fid_);
        e_.FTYPE = MISSINT3;
        e_.NCID = MISSINT3;
        e_.LNAME = MISSNAME3;
        clear_variables(e_);
        return false;
    }

    int fid_;
    FileEntry& e_;
    OnFailure how_;
    bool in_define_ = false;
};

}  // namespace

std::string cf_name_taken(int32_t ftype, int32_t nlays, int32_t gdtyp, std::span<const Text<NAMELEN3>> names) {
    const std::string_view gmname = prjnames[static_cast<std::size_t>(std::clamp(gdtyp, 0, 9))];
    for (const Text<NAMELEN3>& name : names) {
        const std::string_view n = name.trimmed();
        if (n == gmname || (nlays > 1 && n == "LAY") || (ftype == GRDDED3 && (n == "COL" || n == "ROW"))) {
            return std::string(n);
        }
    }
    return {};
}

namespace {

// The checks of both entries before the file is touched; the tag names the entry in the warning.
bool cf_refused(const FileEntry& e, std::string_view tag) {
    if (e.FTYPE == DCTNRY3) {
        // Its grid fields are not the file's: a dictionary holds descriptions of other files.
        zuwarn(tag, 0, 0, "File " + quoted_trimmed(e.LNAME.view()) + " is a dictionary file:  no CF metadata");
        return true;
    }
    if (e.NLAYS > MXLAYERS3) {
        zuwarn(tag, 0, 0,
               "File " + quoted_trimmed(e.LNAME.view()) + " has" + fmt_int(e.NLAYS, 10) +
                   " layers, more than the levels held:  no CF metadata");
        return true;
    }
    const std::string taken = cf_name_taken(
        e.FTYPE, e.NLAYS, e.GDTYP, std::span(e.VLIST3D).first(static_cast<std::size_t>(bounded_nvars(e.NVARS))));
    if (!taken.empty()) {
        zuwarn(tag, 0, 0,
               "File " + quoted_trimmed(e.LNAME.view()) + " has a variable " + quoted(taken) +
                   " named like a CF metadata variable:  no CF metadata");
        return true;
    }
    return false;
}

bool write_cf(int fid, OnFailure how, std::string_view tag) {
    if (change_refused(fid, tag)) return false;
    const FileEntry& e = entry(fid);
    if (e.FTYPE == MPIGRID3) return pn_setcf1();
    if (cf_refused(e, tag)) return false;
    return CfWriter(fid, how).write();
}

}  // namespace

bool setcf1(int fid) {
    return file_index(fid, FileIndexNeed::holds_file, "MODATTS3/SETCF1") &&
           write_cf(fid, OnFailure::abandon, modatts_tag("SETCF"));
}

bool setcff(std::string_view lname) {
    const std::string tag = modatts_tag("SETCFC");
    const int fid = name2fid(lname);
    if (fid <= 0) {
        zuwarn(tag, 0, 0, not_yet_open(lname));
        return false;
    }
    const FileEntry& e = entry(fid);
    if (storage_kind(e) != StorageKind::netcdf) {
        zuwarn(tag, 0, 0, not_netcdf(e.LNAME.view()));
        return false;
    }
    return write_cf(fid, OnFailure::back_to_data, tag);
}

bool pn_setcf1() {
    zumesg("PN_SETCF1 error:  PnetCDF Mode not active.");
    return false;
}

void endcf() { metadata_switches_state().cfmeta = false; }

}  // namespace ganto
