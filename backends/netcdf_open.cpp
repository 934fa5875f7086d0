// Opening an existing netCDF file: the slot's entry is filled from the file's header, once the header has
// been read and checked whole. Every refusal leaves through the dataset slot, which closes or aborts what
// this call opened and frees the slot.
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "backends/netcdf.hpp"
#include "backends/netcdf_direct.hpp"
#include "files/classic_header.hpp"
#include "files/dataset_slot.hpp"
#include "files/ncatts.hpp"
#include "files/ncheader.hpp"
#include "ganto/dictionary.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"

namespace ganto {

namespace {

// The header of a file being opened, read and checked before anything reaches the entry: its scalars and
// levels in the fields of a description, and the ids and sizes its records need.
struct Header {
    Bdesc3 d{};
    std::size_t nlevels = 0;
    Text<NAMELEN3> gdnam;
    const FileLayout* layout = nullptr;  // none for a dictionary
    int64_t laysize = 0;
    int tflagid = -1;
    int recdim = -1;
    std::size_t nrecs = 0;
    std::array<int, MXHDRID3> hdrid{};
};

std::string att_error(const char* name) { return std::string("Error reading file attribute ") + name; }

// A count outside what the table holds: the file is refused before anything is stored.
std::string bound_error(const char* name, int64_t value) {
    return std::string("Value") + fmt_int(value, 12) + " of attribute " + name + " outside the limits of this build";
}

int att_get(int ncid, const char* name, int32_t& v) { return att_get_int(ncid, NC_GLOBAL, name, v); }
int att_get(int ncid, const char* name, double& v) { return att_get_double(ncid, NC_GLOBAL, name, v); }
int att_get(int ncid, const char* name, float& v) { return att_get_float(ncid, NC_GLOBAL, name, v); }

int read_scalar(int ncid, const HeaderScalar& s, Bdesc3& d) {
    return std::visit([&](const auto& f) { return att_get(ncid, s.name, d.*f.desc); }, s.field);
}

// The length a dimension of the header convention has for the counts of the header; -1 for a name the
// convention does not give a length ("TSTEP", the record axis, is checked by id).
int64_t expected_length(std::string_view dim, const Bdesc3& h, const FileLayout& layout) {
    if (dim == "DATE-TIME") return h.FTYPE == KFEVNT3 ? 5 : 2;
    if (dim == "LAY") return h.NLAYS;
    if (dim == "VAR") return std::max(h.NVARS, 1);
    for (const DimSpec& d : layout.dims) {
        if (d.name == dim) return dim_length(d.len, h.NCOLS, h.NROWS, h.NTHIK);
    }
    return -1;
}

// Whether the variable has the dimensions of the convention for the counts of the header; when it has
// not, why. A file whose extents disagree with its header would have records read and written as blocks
// of the wrong size.
bool shape_agrees(int ncid, int varid, std::string_view vname, std::span<const std::string_view> dims,
                  int recdim, const Bdesc3& h, const FileLayout& layout, std::string& why) {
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


// The scalars, levels and grid name of the header, the ids of the flags and of the record-header
// variables, and the sizes of its records; every count is checked against the table's limits.
bool read_header(DatasetSlot& op, Header& h) {
    const int ncid = op.ncid();
    Bdesc3& d = h.d;
    int st = NC_NOERR;
    bool read = true;
    for_each_scalar({ScalarRole::type, ScalarRole::count}, [&](const HeaderScalar& s) {
        if (read && (st = read_scalar(ncid, s, d)) != NC_NOERR) read = op.fail(st, s.open_error);
    });
    if (!read) return false;
    if (d.NVARS > MXVARS3) return op.refuse("Max value of attribute NVARS exceeded for this build");
    if (d.NVARS < 0) return op.refuse(bound_error("NVARS", d.NVARS));

    if (d.FTYPE == DCTNRY3) {
        if ((st = nc_inq_varid(ncid, "FLAG", &h.tflagid)) != NC_NOERR) {
            return op.fail(st, "Error reading file attribute FLAG");
        }
        int dimid = -1;
        if ((st = nc_inq_dimid(ncid, "FINDX3", &dimid)) != NC_NOERR ||
            (st = nc_inq_dimlen(ncid, dimid, &h.nrecs)) != NC_NOERR) {
            return op.fail(st, "Error reading maximum timestep number");
        }
    } else {
        for_each_scalar({ScalarRole::step}, [&](const HeaderScalar& s) {
            st = read_scalar(ncid, s, d);
            // The time step of an event file plays no part in its records; it is kept when the header has it.
            if (st != NC_NOERR && d.FTYPE == KFEVNT3) {
                d.TSTEP = 0;
            } else if (st != NC_NOERR) {
                read = op.fail(st, s.open_error);
            }
        });
        for_each_scalar({ScalarRole::start, ScalarRole::grid, ScalarRole::vertical}, [&](const HeaderScalar& s) {
            if (read && (st = read_scalar(ncid, s, d)) != NC_NOERR) read = op.fail(st, s.open_error);
        });
        if (!read) return false;
        // "VGLVS" is the field's name, not the attribute's: the message is kept as it stands.
        if ((st = att_get_floats(ncid, NC_GLOBAL, "VGLVLS", d.VGLVS, h.nlevels)) != NC_NOERR) {
            return op.fail(st, "Error reading file attribute VGLVS.");
        }
        if ((st = att_get_text(ncid, NC_GLOBAL, "GDNAM", h.gdnam)) != NC_NOERR) {
            return op.fail(st, att_error("GDNAM"));
        }
        // Layers beyond the table's limits would overrun later loops. The extents a file type uses are
        // checked against the file's dimensions below; those it does not use are free.
        if (d.NLAYS < 0 || d.NLAYS > MXLAYERS3) return op.refuse(bound_error("NLAYS", d.NLAYS));
        // Every layer has its two boundary levels; levels missing from the header would be taken from
        // whatever file held the slot before.
        if (h.nlevels < static_cast<std::size_t>(d.NLAYS) + 1) {
            return op.refuse("Error reading file attribute VGLVS.");
        }

        if ((st = nc_inq_varid(ncid, "TFLAG", &h.tflagid)) != NC_NOERR) {
            return op.fail(st, "Error reading file attribute TFLAG");
        }
        if ((st = nc_inq_dimid(ncid, "TSTEP", &h.recdim)) != NC_NOERR) {
            return op.fail(st, "Error reading time-dimension ID");
        }
        if ((st = nc_inq_dimlen(ncid, h.recdim, &h.nrecs)) != NC_NOERR) {
            return op.fail(st, "Error reading maximum timestep number");
        }

        h.layout = file_layout(d.FTYPE);
        if (h.layout == nullptr) {
            zumsg2("ILLEGAL FILE TYPE for file " + std::string(op.e().LNAME.view()));
            zumsg2("Unknown file type " + fmt_int(d.FTYPE, 5));
            return false;
        }
        // A negative extent is refused where the file type counts it; the others are free.
        if (const std::string_view x = negative_extent(d.FTYPE, d.NCOLS, d.NROWS, d.NTHIK); !x.empty()) {
            const int32_t value = x == "NCOLS" ? d.NCOLS : (x == "NROWS" ? d.NROWS : d.NTHIK);
            return op.refuse(bound_error(std::string(x).c_str(), value));
        }
        h.laysize = layer_size(*h.layout, d.NCOLS, d.NROWS, d.NTHIK);
        if (h.laysize < 0 || h.laysize > INT32_MAX) {
            return op.refuse(bound_error("NCOLS", d.NCOLS) + " for its file type");
        }
        for (const HeaderVar& v : h.layout->hdrvars) {
            const std::string name(v.name);
            if ((st = nc_inq_varid(ncid, name.c_str(), &h.hdrid[static_cast<std::size_t>(v.slot - 1)])) != NC_NOERR) {
                return op.fail(st, v.open_error);
            }
        }
    }
    if (h.nrecs > static_cast<std::size_t>(INT32_MAX)) {
        return op.refuse(bound_error("TSTEP", static_cast<int64_t>(h.nrecs)));
    }
    return true;
}

// Everything counted has passed: the entry is filled.
void fill_entry(FileEntry& e, const Header& h) {
    for_each_scalar({ScalarRole::type, ScalarRole::count}, [&](const HeaderScalar& s) { copy_to_entry(s, h.d, e); });
    e.TFLAGID = h.tflagid;
    e.MXREC = static_cast<int32_t>(h.nrecs);
    if (h.d.FTYPE == DCTNRY3) return;
    for_each_scalar({ScalarRole::step, ScalarRole::start, ScalarRole::grid, ScalarRole::vertical},
                    [&](const HeaderScalar& s) { copy_to_entry(s, h.d, e); });
    for (std::size_t k = 0; k < h.nlevels; ++k) e.VGLVS[k] = h.d.VGLVS[k];
    e.GDNAM = h.gdnam.view();
    e.LAYSIZE = static_cast<int32_t>(h.laysize);
    for (const HeaderVar& v : h.layout->hdrvars) {
        const auto slot = static_cast<std::size_t>(v.slot - 1);
        e.HDRID[slot] = h.hdrid[slot];
    }
}

// The names, ids, types and units of the data variables.
bool read_variables(DatasetSlot& op, int nvars) {
    FileEntry& e = op.e();
    const int ncid = op.ncid();
    if (nvars < 1) return true;
    int st = NC_NOERR;
    std::string names(static_cast<std::size_t>(nvars) * NAMELEN3, ' ');
    if ((st = att_get_text(ncid, NC_GLOBAL, "VAR-LIST", names)) != NC_NOERR) {
        return op.fail(st, "Error reading attribute VAR-LIST");
    }
    for (int v = 0; v < nvars; ++v) {
        e.VLIST3D[v] = std::string_view(names).substr(static_cast<std::size_t>(v) * NAMELEN3, NAMELEN3);
    }
    for (int v = 0; v < nvars; ++v) {
        const std::string vname(e.VLIST3D[v].trimmed());
        if ((st = nc_inq_varid(ncid, vname.c_str(), &e.VARID[v])) != NC_NOERR) {
            // Two blanks before "variable": the message is kept as it stands, here and below.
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
    return true;
}

// Records are moved as blocks of the sizes the header gives: every variable must have them.
bool shapes_agree(DatasetSlot& op, const Header& h) {
    if (h.layout == nullptr) return true;
    const FileEntry& e = op.e();
    const int ncid = op.ncid();
    static constexpr std::string_view TFLAG_DIMS[] = {"TSTEP", "VAR", "DATE-TIME"};
    static constexpr std::string_view EVENT_TFLAG_DIMS[] = {"TSTEP", "DATE-TIME"};
    std::string why;
    bool agrees = shape_agrees(ncid, h.tflagid, "TFLAG",
                               h.d.FTYPE == KFEVNT3 ? std::span<const std::string_view>(EVENT_TFLAG_DIMS)
                                                    : std::span<const std::string_view>(TFLAG_DIMS),
                               h.recdim, h.d, *h.layout, why);
    for (std::size_t k = 0; agrees && k < h.layout->hdrvars.size(); ++k) {
        const HeaderVar& v = h.layout->hdrvars[k];
        agrees = shape_agrees(ncid, e.HDRID[static_cast<std::size_t>(v.slot - 1)], v.name,
                              std::span<const std::string_view>(v.dims, static_cast<std::size_t>(v.ndims)),
                              h.recdim, h.d, *h.layout, why);
    }
    std::vector<std::string_view> vardims = {"TSTEP"};
    vardims.insert(vardims.end(), h.layout->vardims.begin(), h.layout->vardims.end());
    for (int v = 0; agrees && v < h.d.NVARS; ++v) {
        agrees = shape_agrees(ncid, e.VARID[v], e.VLIST3D[v].trimmed(), vardims, h.recdim, h.d, *h.layout, why);
    }
    return agrees || op.refuse(why);
}

// A file opened for writing takes the program's name and the run's scenario lines.
bool stamp_for_update(DatasetSlot& op, std::string_view pgname) {
    const int ncid = op.ncid();
    int st = nc_redef(ncid);
    if (st != NC_NOERR) return op.fail(st, "Error opening history for update");
    std::string history;
    history.reserve(MXDLINES3 * DESCLEN3);
    for (const auto& line : cstate3.SCENDESC) history.append(line.data(), DESCLEN3);
    AttributeWriter w(ncid, NC_GLOBAL);
    w.text("UPNAM", Text<NAMELEN3>(pgname).view(), "Error writing file attribute UPNAM");
    w.text("HISTORY", history, "Error writing file attribute HISTORY");
    if (!w.ok()) return op.fail(w.status(), w.report({}));
    if ((st = nc_enddef(ncid)) != NC_NOERR) return op.fail(st, "Error flushing HISTORY to disk");
    return true;
}

}  // namespace

bool netcdf_open(std::string_view path, int fid, int mode, std::string_view pgname, bool (*accept)(int fid)) {
    DatasetSlot op(fid);
    FileEntry& e = op.e();
    forget_dictionary(fid);  // entry names held for the slot belong to the file that held it before

    int omode = NC_NOWRITE;
    if (mode == 1) {
        omode = NC_WRITE | NC_SHARE;
    } else if (e.VOLATILE) {
        omode = NC_SHARE;
    }
    std::string cpath;
    if (!checked_path(path, cpath)) {
        zumsg2(path_too_long() + " for file " + std::string(e.LNAME.trimmed()));
        return false;
    }
    // netCDF trusts the counts, lengths and offsets of a classic header: one that does not fit the file or
    // netCDF's limits is refused before netCDF reads it.
    const ClassicCheck cc = check_classic_header(cpath);
    if (!cc.ok()) {
        zumsg2("Bad netCDF header: " + cc.reason);
        op.refuse("Error opening file at path-name:");
        zumsg2(cpath);
        return false;
    }
    int ncid = -1;
    std::size_t bufsize = DATASET_BUFFER_SIZE;
    const NewDescriptor opened;  // the file is known by the descriptor that opened it
    int st = nc__open(cpath.c_str(), omode, &bufsize, &ncid);
    const int opened_fd = st == NC_NOERR ? opened.opened_file(cpath) : -1;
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

    Header h;
    if (!read_header(op, h)) return false;
    // Entries are moved with start and count arrays for the schema's shapes: a file of other shapes is
    // refused before any of it is read.
    if (h.d.FTYPE == DCTNRY3) {
        if (const std::string why = dictionary_schema_error(ncid, e.LNAME.view()); !why.empty()) {
            zumsg2(why);
            return op.close_and_fail("Error NF_CLOS-ing file");
        }
    }
    // A dictionary's new records are written in parts: the parts an entry does not use hold fill values.
    if (mode == 1 && h.d.FTYPE == DCTNRY3) {
        int oldfill = 0;
        if ((st = nc_set_fill(ncid, NC_FILL, &oldfill)) != NC_NOERR) {
            return op.fail(st, "Error opening file for update");
        }
    }
    fill_entry(e, h);
    if (h.d.FTYPE == DCTNRY3) clear_grid_fields(fid);
    if (!read_variables(op, h.d.NVARS)) return false;

    // Every check that can refuse the file comes before anything is written to it.
    if (!ckfile3(fid)) return op.close_and_fail("Error NF_CLOS-ing file");
    if (!shapes_agree(op, h)) return false;
    if (accept != nullptr && !accept(fid)) return op.close_and_fail("Error NF_CLOS-ing file");

    if (mode == 1 && !stamp_for_update(op, pgname)) return false;
    if (e.VOLATILE && (st = nc_sync(ncid)) != NC_NOERR) return op.fail(st, "Error with disk synchronization");
    // Only the records that come into existence from now on are filled at the close, if never written.
    if (mode == 1) note_records_at_open(fid, e.MXREC);
    // Nothing below can fail: the direct file is closed with the dataset.
    note_slot_file(fid, opened_fd);
    direct_attach(fid, cpath, opened_fd, mode == 1, cc.layout);
    return op.keep();
}

}  // namespace ganto
