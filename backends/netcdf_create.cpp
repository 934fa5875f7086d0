// Creating a netCDF file from the current file description: the whole header is defined before one end of
// define mode, then the entry is complete. Each step reports its own failure; the dataset slot aborts or
// closes what this call made and frees the slot.
#include <netcdf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backends/netcdf.hpp"
#include "backends/netcdf_direct.hpp"
#include "files/dataset_slot.hpp"
#include "files/ncheader.hpp"
#include "ganto/dictionary.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "metadata/conventions.hpp"

namespace ganto {

namespace {

// Read at the first creation of the run.
int create_mode = NC_NOCLOBBER | NC_SHARE;

// The text of fixed-length fields laid end to end, as held (blanks and zero bytes kept).
template <class Lines>
std::string joined(const Lines& lines, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s.append(lines[i].data(), lines[i].size());
    return s;
}

void write_scalar(AttributeWriter& w, const HeaderScalar& s, const FileEntry& e) {
    std::visit([&](const auto& f) { w.value(s.name, e.*f.file); }, s.field);
}

// The global attributes of the header, each from the entry, which takes the description's fields first.
bool write_header_attributes(DatasetSlot& slot, std::string_view pgname) {
    FileEntry& e = slot.e();
    AttributeWriter w(slot.ncid(), NC_GLOBAL);
    constexpr std::string_view FAILED = "Error creating netCDF file attribute ";
    w.text("GANTO_VERSION", cstate3.VERSIONID.trimmed()).text("EXEC_ID", cstate3.RUNEXECID.view());
    for_each_scalar({ScalarRole::type}, [&](const HeaderScalar& s) {
        copy_to_entry(s, bdesc3, e);
        write_scalar(w, s, e);
    });
    w.value("CDATE", bstate3.INITDATE).value("CTIME", bstate3.INITTIME);
    w.value("WDATE", bstate3.INITDATE).value("WTIME", bstate3.INITTIME);
    if (!w.ok()) return slot.fail(w.status(), w.report(FAILED));

    if (e.FTYPE == DCTNRY3) return true;  // the dictionary's own schema follows

    for (const HeaderScalar& s : header_scalars()) {
        if (s.role != ScalarRole::type) copy_to_entry(s, bdesc3, e);
    }
    nextime(e.SDATE, e.STIME, 0);  // the start as the file keeps it
    e.MXREC = 0;
    const auto nlevels = static_cast<std::size_t>(e.NLAYS) + 1;
    std::copy_n(bdesc3.VGLVS.begin(), nlevels, e.VGLVS.begin());
    e.GDNAM = cdesc3.GDNAM.view();

    for (const HeaderScalar& s : header_scalars()) {
        if (s.role != ScalarRole::type) write_scalar(w, s, e);
    }
    w.values("VGLVLS", std::span<const float>(e.VGLVS.data(), nlevels));
    w.text("GDNAM", e.GDNAM.view()).text("UPNAM", Text<NAMELEN3>(pgname).view());
    const auto nvars = static_cast<std::size_t>(e.NVARS);
    if (nvars > 0) w.text("VAR-LIST", joined(cdesc3.VNAME3D, nvars), "Error creating attribute VAR-LIST");
    w.text("FILEDESC", joined(cdesc3.FDESC3D, MXDLINES3)).text("HISTORY", joined(cstate3.SCENDESC, MXDLINES3));
    if (!w.ok()) return slot.fail(w.status(), w.report(FAILED));
    return true;
}

// The dimension ids of a file being created, by name.
class Dimensions {
public:
    void add(std::string_view name, int id) { dims_.push_back({name, id}); }
    int id(std::string_view name) const {
        for (const Named& d : dims_) {
            if (d.name == name) return d.id;
        }
        return -1;
    }

private:
    struct Named {
        std::string_view name;
        int id;
    };
    std::vector<Named> dims_;
};

// The dimensions common to every file type, then those of the file's type.
bool define_dimensions(DatasetSlot& slot, const FileLayout*& layout, Dimensions& dims) {
    FileEntry& e = slot.e();
    const bool event = e.FTYPE == KFEVNT3;
    auto def_dim = [&](std::string_view name, int64_t len) {
        const std::string n(name);
        int id = -1;
        const int s = nc_def_dim(slot.ncid(), n.c_str(), static_cast<std::size_t>(len), &id);
        if (s != NC_NOERR) return slot.fail(s, "Error creating netCDF dimension " + n);
        dims.add(name, id);
        return true;
    };
    const int64_t nsteps = (event || e.TSTEP > 0) ? NC_UNLIMITED : (e.TSTEP == 0 ? 1 : 2);
    if (!def_dim("TSTEP", nsteps) || !def_dim("DATE-TIME", event ? 5 : 2) || !def_dim("LAY", e.NLAYS) ||
        !def_dim("VAR", std::max(e.NVARS, 1))) {
        return false;
    }

    layout = file_layout(e.FTYPE);
    if (layout == nullptr) return slot.refuse("ILLEGAL FILE TYPE.");
    // The size was bounded before anything was created.
    if (!event) e.LAYSIZE = static_cast<int32_t>(layer_size(*layout, e.NCOLS, e.NROWS, e.NTHIK));
    for (const DimSpec& d : layout->dims) {
        if (!def_dim(d.name, dim_length(d.len, e.NCOLS, e.NROWS, e.NTHIK))) return false;
    }
    return true;
}

// "TFLAG", the record-header variables of the file type, the data variables, and the extra attributes of
// GRDATT3 files once every variable is defined.
bool define_variables(DatasetSlot& slot, const FileLayout& layout, const Dimensions& dims) {
    FileEntry& e = slot.e();
    const int ncid = slot.ncid();
    const bool event = e.FTYPE == KFEVNT3;
    int st = NC_NOERR;

    std::vector<int> tflag_dims = {dims.id("TSTEP"), dims.id("VAR"), dims.id("DATE-TIME")};
    if (event) tflag_dims = {dims.id("TSTEP"), dims.id("DATE-TIME")};
    if ((st = nc_def_var(ncid, "TFLAG", NC_INT, static_cast<int>(tflag_dims.size()), tflag_dims.data(),
                         &e.TFLAGID)) != NC_NOERR) {
        return slot.fail(st, "Error creating netCDF variable TFLAG");
    }
    AttributeWriter flag(ncid, e.TFLAGID);
    flag.text("units", event ? TFLAG_UNITS_EVENT : TFLAG_UNITS, "Error creating FLAG attribute \"units\"");
    flag.text("long_name", Text<NAMELEN3>("TFLAG").view(), "Error creating FLAG attribute \"long_name\"");
    flag.text("var_desc", Text<DESCLEN3>(event ? TFLAG_DESC_EVENT : TFLAG_DESC).view(),
              "Error creating FLAG attribute VAR_DESC");
    if (!flag.ok()) return slot.fail(flag.status(), flag.report({}));

    for (const HeaderVar& v : layout.hdrvars) {
        int ids[3];
        for (int k = 0; k < v.ndims; ++k) ids[k] = dims.id(v.dims[k]);
        const std::string n(v.name);
        if ((st = nc_def_var(ncid, n.c_str(), v.type, v.ndims, ids, &e.HDRID[static_cast<std::size_t>(v.slot - 1)])) !=
            NC_NOERR) {
            return slot.fail(st, v.create_error);
        }
    }

    std::vector<int> var_dims = {dims.id("TSTEP")};
    for (std::string_view d : layout.vardims) var_dims.push_back(dims.id(d));
    const auto nvars = static_cast<std::size_t>(e.NVARS);
    for (std::size_t v = 0; v < nvars; ++v) {
        const int type = bdesc3.VTYPE[v];
        const std::string vname(cdesc3.VNAME3D[v].view());
        if (indexint1(type, static_cast<int>(zutypes.size()), zutypes) == 0) {
            return slot.refuse("Illegal data type" + fmt_int(type, 5) + "  for variable " + vname);
        }
        e.VLIST3D[v] = cdesc3.VNAME3D[v].view();
        e.UNITS[v] = cdesc3.UNITS[v].view();
        e.VTYPE[v] = type;
        const std::string ncname(cdesc3.VNAME3D[v].trimmed());
        if ((st = nc_def_var(ncid, ncname.c_str(), type, static_cast<int>(var_dims.size()), var_dims.data(),
                             &e.VARID[v])) != NC_NOERR) {
            return slot.fail(st, "Error creating netCDF variable " + vname);
        }
        // The two blanks after "creating" in these texts are kept exactly as they stand.
        AttributeWriter w(ncid, e.VARID[v]);
        w.text("long_name", cdesc3.VNAME3D[v].view(), "Error creating  attribute LONG_NAME for variable " + vname);
        w.text("units", cdesc3.UNITS[v].view(),
               "Error creating " + vname + " attribute UNITS for file " + std::string(e.LNAME.view()));
        w.text("var_desc", cdesc3.VDESC[v].view(), "Error creating  attribute VAR_DESC for variable " + vname);
        if (!w.ok()) return slot.fail(w.status(), w.report({}));
    }

    if (e.FTYPE != GRDATT3) return true;
    for (std::size_t v = 0; v < nvars; ++v) {
        const std::string vname(cdesc3.VNAME3D[v].view());
        const int32_t natts = batts3.NATTS[v];
        AttributeWriter w(ncid, e.VARID[v]);
        w.value("natts", natts, "Error creating  attribute \"natts\" for variable " + vname);
        for (int k = 0; k < natts && w.ok(); ++k) {
            const std::string aname(extra_name(catts3.ATTNAME[v][k]));
            w.value(aname.c_str(), batts3.ATTVAL[v][k],
                    "Error creating  attribute " + log_text(catts3.ATTNAME[v][k].view()) + " for variable " + vname);
        }
        if (!w.ok()) return slot.fail(w.status(), w.report({}));
    }
    return true;
}

// The flags of the records that exist from the start, marked as not written; the event counts, zero.
bool write_initial_flags(DatasetSlot& slot) {
    const FileEntry& e = slot.e();
    const int ncid = slot.ncid();
    const bool event = e.FTYPE == KFEVNT3;
    int st = NC_NOERR;
    if (!event && e.TSTEP <= 0) {
        const std::size_t nrec = e.TSTEP == 0 ? 1 : 2;
        const std::size_t nflag = std::max<std::size_t>(static_cast<std::size_t>(e.NVARS), 1);
        const std::vector<int> unset(nrec * nflag * 2, NC_FILL_INT);
        const std::size_t start[3] = {0, 0, 0};
        const std::size_t count[3] = {nrec, nflag, 2};
        if ((st = nc_put_vara_int(ncid, e.TFLAGID, start, count, unset.data())) != NC_NOERR) {
            return slot.fail(st, "Error initializing TFLAG");
        }
    }
    if (event) {
        constexpr std::size_t PIECE = 8192;
        const std::vector<int> zeros(std::min<std::size_t>(PIECE, static_cast<std::size_t>(e.NCOLS)), 0);
        const int kfcount = e.HDRID[0];
        for (std::size_t r = 0; r < static_cast<std::size_t>(e.NROWS); ++r) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(e.NCOLS); c += PIECE) {
                const std::size_t start[2] = {r, c};
                const std::size_t count[2] = {1, std::min(PIECE, static_cast<std::size_t>(e.NCOLS) - c)};
                if ((st = nc_put_vara_int(ncid, kfcount, start, count, zeros.data())) != NC_NOERR) {
                    return slot.fail(st, "Error initializing KFCOUNT");
                }
            }
        }
    }
    return true;
}

}  // namespace

void netcdf_creation_switches() {
    int status = 0;
    const bool offset64 = envyn("GANTO_OFFSET_64", "Use NF_64BIT_OFFSET or not", false, status);
    if (status > 0) {
        zumsg2("Bad environment vble \"GANTO_OFFSET_64\"");
    } else if (offset64) {
        create_mode |= NC_64BIT_OFFSET;
    }
}

bool netcdf_create(std::string_view path, int fid, std::string_view pgname) {
    DatasetSlot slot(fid);
    FileEntry& e = slot.e();

    std::string cpath;
    if (!checked_path(path, cpath)) {
        zuwarn("OPEN3/CRTFIL3", 0, 0, path_too_long() + ":  file " + std::string(e.LNAME.view()));
        return false;
    }
    int ncid = -1;
    std::size_t bufsize = DATASET_BUFFER_SIZE;
    // The file is known by the descriptor that created it: the path may lead to another file as soon as
    // the creation is done.
    const NewDescriptor opened;
    int st = nc__create(cpath.c_str(), create_mode, 0, &bufsize, &ncid);
    const int created_fd = st == NC_NOERR ? opened.regular_file() : -1;
    if (st != NC_NOERR) {
        slot.fail(st, "Error creating netCDF file");
        zumsg2(cpath);
        return false;
    }
    slot.produced(ncid);
    // Every byte is written by the library itself; netCDF's fill pass would write the file twice.
    int oldfill = 0;
    if ((st = nc_set_fill(ncid, NC_NOFILL, &oldfill)) != NC_NOERR) return slot.fail(st, "Error creating netCDF file");

    if (!write_header_attributes(slot, pgname)) return false;
    if (e.FTYPE == DCTNRY3) {
        e.MXREC = 0;  // no entries yet
        clear_grid_fields(fid);
        if (!crdict3(fid)) return slot.discarded();
        note_created_slot_file(fid, created_fd);
        return slot.keep();
    }
    const FileLayout* layout = nullptr;
    Dimensions dims;
    if (!define_dimensions(slot, layout, dims) ||
        !define_variables(slot, *layout, dims)) {
        return false;
    }
    if ((st = nc_enddef(ncid)) != NC_NOERR) return slot.fail(st, "Error putting netCDF file into data mode.");
    if (!write_initial_flags(slot)) return false;
    if (!write_metadata(fid)) return slot.discarded();  // reported and closed; the file stays

    if (e.VOLATILE && (st = nc_sync(ncid)) != NC_NOERR) return slot.fail(st, "Error with disk synchronization");
    note_records_at_open(fid, 0);  // every record comes into existence while the file is open
    // The layout is read back from the header netCDF wrote, at each transfer (netcdf_direct.hpp).
    note_created_slot_file(fid, created_fd);
    direct_attach(fid, cpath, created_fd, true, ClassicLayout{});
    return slot.keep();
}

}  // namespace ganto
