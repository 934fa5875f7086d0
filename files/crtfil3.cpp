// Creating a netCDF file from the current file description: the whole header is defined before one end of
// define mode, then the entry is complete.
#include <netcdf.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "files/dataset_slot.hpp"
#include "ganto/files.hpp"
#include "ganto/ncheader.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"

namespace ganto {

namespace {

// Read at the first creation of the run.
bool first_creation = true;
int create_mode = NC_NOCLOBBER | NC_SHARE;

void read_switches() {
    first_creation = false;
    int status = 0;
    const bool offset64 = envyn("GANTO_OFFSET_64", "Use NF_64BIT_OFFSET or not", false, status);
    if (status > 0) {
        zumsg2("Bad environment vble \"GANTO_OFFSET_64\"");
    } else if (offset64) {
        create_mode |= NC_64BIT_OFFSET;
    }
    // The metadata conventions are not part of this build: every created file carries the header alone.
}

int put_text_att(int ncid, int varid, const char* name, std::string_view text) {
    return nc_put_att_text(ncid, varid, name, text.size(), text.data());
}

// The text of fixed-length fields laid end to end, as held (blanks and zero bytes kept).
template <class Lines>
std::string joined(const Lines& lines, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s.append(lines[i].data(), lines[i].size());
    return s;
}

// Whether a dimension of the file type would be negative: the events per cell of a KFEVNT3 file, the
// perimeter of a BNDARY3 file whose boundary is thicker than half the grid.
bool negative_type_dimension() {
    const FileLayout* layout = file_layout(bdesc3.FTYPE);
    if (layout == nullptr) return false;
    for (const DimSpec& d : layout->dims) {
        if (dim_length(d.len, bdesc3.NCOLS, bdesc3.NROWS, bdesc3.NTHIK) < 0) return true;
    }
    return false;
}

// A layer of one variable's record must be countable in the entry's 32-bit LAYSIZE.
bool layer_too_large() {
    const FileLayout* layout = file_layout(bdesc3.FTYPE);
    return layout != nullptr && bdesc3.FTYPE != KFEVNT3 &&
           layer_size(*layout, bdesc3.NCOLS, bdesc3.NROWS, bdesc3.NTHIK) > INT32_MAX;
}

// The attributes that every data variable of a GRDATT3 file has before its extra ones; an extra attribute
// of the same name would replace one of them.
constexpr std::string_view OWN_ATTRIBUTES[] = {"long_name", "units", "var_desc", "natts"};

// The netCDF name of an extra attribute: its field without trailing blanks or zero bytes.
std::string_view extra_name(const Text<NAMELEN3>& field) {
    std::string_view s = field.view();
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

// Length of the UTF-8 sequence that starts s, 0 when it is not a well-formed one.
std::size_t utf8_length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte: no overlong forms, surrogates or > U+10FFFF
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    }
    return n;
}

// netCDF's rule for names (trailing blanks already removed): not empty; the first character a letter, a
// digit, an underscore or a UTF-8 character; no control character, DEL or "/" anywhere.
bool netcdf_name(std::string_view s) {
    if (s.empty()) return false;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_length(s.substr(i));
            if (n == 0) return false;
            i += n;
            continue;
        }
        const bool first_ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (i == 0 ? !first_ok : (c < 0x20 || c == 0x7F || c == '/')) return false;
        ++i;
    }
    return true;
}

// A name as the log can show it: characters that are not printable become "?".
std::string shown(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return r;
}

// The first extra attribute of a GRDATT3 description that cannot be written as its own float attribute:
// a name netCDF refuses (an empty one among them), one of the variable's own attributes, or a name that
// an earlier extra attribute of the variable already has (its value would be lost). Empty when all can.
std::string bad_extra_attribute() {
    for (int v = 0; v < bdesc3.NVARS; ++v) {
        const auto& names = catts3.ATTNAME[static_cast<std::size_t>(v)];
        const std::string vname = shown(cdesc3.VNAME3D[static_cast<std::size_t>(v)].trimmed());
        for (int k = 0; k < batts3.NATTS[static_cast<std::size_t>(v)]; ++k) {
            const std::string_view name = extra_name(names[static_cast<std::size_t>(k)]);
            std::string what;
            if (!netcdf_name(name)) {
                what = "Illegal name";
            } else if (std::find(std::begin(OWN_ATTRIBUTES), std::end(OWN_ATTRIBUTES), name) !=
                       std::end(OWN_ATTRIBUTES)) {
                what = "Reserved name";
            } else {
                for (int j = 0; j < k && what.empty(); ++j) {
                    if (extra_name(names[static_cast<std::size_t>(j)]) == name) what = "Repeated name";
                }
            }
            if (!what.empty()) {
                return what + " \"" + shown(name) + "\" of extra attribute" + fmt_int(k + 1, 3) + " for variable " +
                       vname + ":  file ";
            }
        }
    }
    return {};
}

// Limits that the file table relies on, and extra attributes that could not be stored as given; refused
// before anything is created.
bool within_limits(FileEntry& e) {
    std::string what;
    if (bdesc3.NVARS > MXVARS3) {
        what = "Max NVARS for this build exceeded:  file ";
    } else if (bdesc3.NLAYS > MXLAYERS3) {
        what = "Max NLAYS for this build exceeded:  file ";
    } else if (bdesc3.NVARS < 0 || bdesc3.NLAYS < 0 ||
               !negative_extent(bdesc3.FTYPE, bdesc3.NCOLS, bdesc3.NROWS, bdesc3.NTHIK).empty() ||
               negative_type_dimension()) {
        // Extents that the file type does not use are kept as given, whatever their sign.
        what = "Negative dimension in the file description:  file ";
    } else if (layer_too_large()) {
        what = "Max record size for this build exceeded:  file ";
    } else if (bdesc3.FTYPE == GRDATT3) {
        for (int v = 0; v < bdesc3.NVARS; ++v) {
            if (batts3.NATTS[v] < 0 || batts3.NATTS[v] > MXATTRS3) {
                what = "Max NATTS for this build exceeded:  file ";
                break;
            }
        }
        if (what.empty()) what = bad_extra_attribute();
    }
    if (what.empty()) return true;
    zuwarn("OPEN3/CRTFIL3", 0, 0, what + std::string(e.LNAME.view()));
    e.NCID = MISSINT3;
    e.LNAME = MISSNAME3;
    return false;
}

}  // namespace

bool creatable(int fid) { return within_limits(entry(fid)); }

bool crtfil3(std::string_view path, int fid, std::string_view pgname) {
    if (first_creation) read_switches();
    DatasetSlot slot(fid);
    FileEntry& e = slot.e();
    if (!within_limits(e)) return false;
    if (e.NCID == BINFIL3) {
        zuwarn("OPEN3/CRTFIL3", 0, 0, "BINFIL3 files not implemented in this GANTO version");
        return slot.failure_exit();
    }

    std::string cpath;
    if (!checked_path(path, cpath)) {
        zuwarn("OPEN3/CRTFIL3", 0, 0, path_too_long() + ":  file " +
                                          std::string(e.LNAME.view()));
        return slot.failure_exit();
    }
    int ncid = -1;
    std::size_t bufsize = NC_BUFFER_HINT;
    int st = nc__create(cpath.c_str(), create_mode, 0, &bufsize, &ncid);
    if (st != NC_NOERR) {
        slot.fail(st, "Error creating netCDF file");
        zumsg2(cpath);
        return false;
    }
    slot.produced(ncid);
    // Every byte is written by the library itself; netCDF's fill pass would write the file twice.
    int oldfill = 0;
    if ((st = nc_set_fill(ncid, NC_NOFILL, &oldfill)) != NC_NOERR) {
        return slot.fail(st, "Error creating netCDF file");
    }

    auto gatt_failed = [&](int status, std::string_view name) {
        return slot.fail(status, "Error creating netCDF file attribute " + std::string(name));
    };
    auto put_int = [&](const char* name, int32_t value) {
        return nc_put_att_int(ncid, NC_GLOBAL, name, NC_INT, 1, &value);
    };

    const std::string version(cstate3.VERSIONID.trimmed());
    if ((st = put_text_att(ncid, NC_GLOBAL, "GANTO_VERSION", version)) != NC_NOERR) {
        return gatt_failed(st, "GANTO_VERSION");
    }
    if ((st = put_text_att(ncid, NC_GLOBAL, "EXEC_ID", cstate3.RUNEXECID.view())) != NC_NOERR) {
        return gatt_failed(st, "EXEC_ID");
    }
    e.FTYPE = bdesc3.FTYPE;
    if ((st = put_int("FTYPE", e.FTYPE)) != NC_NOERR) return gatt_failed(st, "FTYPE");
    if ((st = put_int("CDATE", bstate3.INITDATE)) != NC_NOERR) return gatt_failed(st, "CDATE");
    if ((st = put_int("CTIME", bstate3.INITTIME)) != NC_NOERR) return gatt_failed(st, "CTIME");
    if ((st = put_int("WDATE", bstate3.INITDATE)) != NC_NOERR) return gatt_failed(st, "WDATE");
    if ((st = put_int("WTIME", bstate3.INITTIME)) != NC_NOERR) return gatt_failed(st, "WTIME");

    if (e.FTYPE == DCTNRY3) {
        e.MXREC = 0;
        return slot.fail(NC_EINVAL, "Dictionary files not implemented in this GANTO version");
    }

    e.SDATE = bdesc3.SDATE;
    e.STIME = bdesc3.STIME;
    nextime(e.SDATE, e.STIME, 0);
    if ((st = put_int("SDATE", e.SDATE)) != NC_NOERR) return gatt_failed(st, "SDATE");
    if ((st = put_int("STIME", e.STIME)) != NC_NOERR) return gatt_failed(st, "STIME");
    e.TSTEP = bdesc3.TSTEP;
    e.MXREC = 0;
    if ((st = put_int("TSTEP", e.TSTEP)) != NC_NOERR) return gatt_failed(st, "TSTEP");
    struct IntField {
        const char* name;
        int32_t Bdesc3::*from;
        int32_t FileEntry::*to;
    };
    constexpr IntField COUNTS[] = {{"NTHIK", &Bdesc3::NTHIK, &FileEntry::NTHIK},
                                   {"NCOLS", &Bdesc3::NCOLS, &FileEntry::NCOLS},
                                   {"NROWS", &Bdesc3::NROWS, &FileEntry::NROWS},
                                   {"NLAYS", &Bdesc3::NLAYS, &FileEntry::NLAYS},
                                   {"NVARS", &Bdesc3::NVARS, &FileEntry::NVARS},
                                   {"GDTYP", &Bdesc3::GDTYP, &FileEntry::GDTYP}};
    for (const IntField& f : COUNTS) {
        e.*f.to = bdesc3.*f.from;
        if ((st = put_int(f.name, e.*f.to)) != NC_NOERR) return gatt_failed(st, f.name);
    }
    struct DoubleField {
        const char* name;
        double Bdesc3::*from;
        double FileEntry::*to;
    };
    constexpr DoubleField GRID[] = {
        {"P_ALP", &Bdesc3::P_ALP, &FileEntry::P_ALP}, {"P_BET", &Bdesc3::P_BET, &FileEntry::P_BET},
        {"P_GAM", &Bdesc3::P_GAM, &FileEntry::P_GAM}, {"XCENT", &Bdesc3::XCENT, &FileEntry::XCENT},
        {"YCENT", &Bdesc3::YCENT, &FileEntry::YCENT}, {"XORIG", &Bdesc3::XORIG, &FileEntry::XORIG},
        {"YORIG", &Bdesc3::YORIG, &FileEntry::YORIG}, {"XCELL", &Bdesc3::XCELL, &FileEntry::XCELL},
        {"YCELL", &Bdesc3::YCELL, &FileEntry::YCELL}};
    for (const DoubleField& f : GRID) {
        e.*f.to = bdesc3.*f.from;
        if ((st = nc_put_att_double(ncid, NC_GLOBAL, f.name, NC_DOUBLE, 1, &(e.*f.to))) != NC_NOERR) {
            return gatt_failed(st, f.name);
        }
    }
    e.VGTYP = bdesc3.VGTYP;
    if ((st = put_int("VGTYP", e.VGTYP)) != NC_NOERR) return gatt_failed(st, "VGTYP");
    e.VGTOP = bdesc3.VGTOP;
    if ((st = nc_put_att_float(ncid, NC_GLOBAL, "VGTOP", NC_FLOAT, 1, &e.VGTOP)) != NC_NOERR) {
        return gatt_failed(st, "VGTOP");
    }
    const auto nlevels = static_cast<std::size_t>(e.NLAYS) + 1;
    if ((st = nc_put_att_float(ncid, NC_GLOBAL, "VGLVLS", NC_FLOAT, nlevels, bdesc3.VGLVS.data())) != NC_NOERR) {
        return gatt_failed(st, "VGLVLS");
    }
    std::copy_n(bdesc3.VGLVS.begin(), nlevels, e.VGLVS.begin());
    e.GDNAM = cdesc3.GDNAM.view();
    if ((st = put_text_att(ncid, NC_GLOBAL, "GDNAM", e.GDNAM.view())) != NC_NOERR) return gatt_failed(st, "GDNAM");
    const Text<NAMELEN3> upnam(pgname);
    if ((st = put_text_att(ncid, NC_GLOBAL, "UPNAM", upnam.view())) != NC_NOERR) return gatt_failed(st, "UPNAM");
    const auto nvars = static_cast<std::size_t>(e.NVARS);
    if (nvars > 0) {
        if ((st = put_text_att(ncid, NC_GLOBAL, "VAR-LIST", joined(cdesc3.VNAME3D, nvars))) != NC_NOERR) {
            return slot.fail(st, "Error creating attribute VAR-LIST");
        }
    }
    if ((st = put_text_att(ncid, NC_GLOBAL, "FILEDESC", joined(cdesc3.FDESC3D, MXDLINES3))) != NC_NOERR) {
        return gatt_failed(st, "FILEDESC");
    }
    if ((st = put_text_att(ncid, NC_GLOBAL, "HISTORY", joined(cstate3.SCENDESC, MXDLINES3))) != NC_NOERR) {
        return gatt_failed(st, "HISTORY");
    }

    // Dimensions common to every file type.
    const bool event = e.FTYPE == KFEVNT3;
    auto def_dim = [&](std::string_view name, int64_t len, int& dimid) {
        const std::string n(name);
        const int s = nc_def_dim(ncid, n.c_str(), static_cast<std::size_t>(len), &dimid);
        if (s != NC_NOERR) slot.fail(s, "Error creating netCDF dimension " + n);
        return s == NC_NOERR;
    };
    int tstep_dim = -1, datetime_dim = -1, lay_dim = -1, var_dim = -1;
    const int64_t nsteps = (event || e.TSTEP > 0) ? NC_UNLIMITED : (e.TSTEP == 0 ? 1 : 2);
    if (!def_dim("TSTEP", nsteps, tstep_dim)) return false;
    if (!def_dim("DATE-TIME", event ? 5 : 2, datetime_dim)) return false;
    if (!def_dim("LAY", e.NLAYS, lay_dim)) return false;
    if (!def_dim("VAR", std::max(e.NVARS, 1), var_dim)) return false;

    std::vector<int> tflag_dims = {tstep_dim, var_dim, datetime_dim};
    if (event) tflag_dims = {tstep_dim, datetime_dim};
    if ((st = nc_def_var(ncid, "TFLAG", NC_INT, static_cast<int>(tflag_dims.size()), tflag_dims.data(),
                         &e.TFLAGID)) != NC_NOERR) {
        return slot.fail(st, "Error creating netCDF variable TFLAG");
    }
    if ((st = put_text_att(ncid, e.TFLAGID, "units", event ? TFLAG_UNITS_EVENT : TFLAG_UNITS)) != NC_NOERR) {
        return slot.fail(st, "Error creating FLAG attribute \"units\"");
    }
    if ((st = put_text_att(ncid, e.TFLAGID, "long_name", Text<NAMELEN3>("TFLAG").view())) != NC_NOERR) {
        return slot.fail(st, "Error creating FLAG attribute \"long_name\"");
    }
    if ((st = put_text_att(ncid, e.TFLAGID, "var_desc", Text<DESCLEN3>(event ? TFLAG_DESC_EVENT : TFLAG_DESC).view())) !=
        NC_NOERR) {
        return slot.fail(st, "Error creating FLAG attribute VAR_DESC");
    }

    // Dimensions and record-header variables of the file type.
    const FileLayout* layout = file_layout(e.FTYPE);
    if (layout == nullptr) return slot.fail(NC_EINVAL, "ILLEGAL FILE TYPE.");
    // The size was bounded before anything was created.
    if (!event) e.LAYSIZE = static_cast<int32_t>(layer_size(*layout, e.NCOLS, e.NROWS, e.NTHIK));
    struct NamedDim {
        std::string_view name;
        int id;
    };
    std::vector<NamedDim> dims = {{"TSTEP", tstep_dim}, {"DATE-TIME", datetime_dim}, {"LAY", lay_dim}, {"VAR", var_dim}};
    for (const DimSpec& d : layout->dims) {
        int id = -1;
        if (!def_dim(d.name, dim_length(d.len, e.NCOLS, e.NROWS, e.NTHIK), id)) return false;
        dims.push_back({d.name, id});
    }
    auto dim_id = [&](std::string_view name) {
        for (const NamedDim& d : dims) {
            if (d.name == name) return d.id;
        }
        return -1;
    };
    for (const HeaderVar& v : layout->hdrvars) {
        int ids[3];
        for (int k = 0; k < v.ndims; ++k) ids[k] = dim_id(v.dims[k]);
        const std::string n(v.name);
        if ((st = nc_def_var(ncid, n.c_str(), v.type, v.ndims, ids, &e.HDRID[static_cast<std::size_t>(v.slot - 1)])) !=
            NC_NOERR) {
            return slot.fail(st, v.create_error);
        }
    }

    // Data variables.
    std::vector<int> var_dims = {tstep_dim};
    for (std::string_view d : layout->vardims) var_dims.push_back(dim_id(d));
    for (std::size_t v = 0; v < nvars; ++v) {
        const int type = bdesc3.VTYPE[v];
        const std::string vname(cdesc3.VNAME3D[v].view());
        if (indexint1(type, static_cast<int>(zutypes.size()), zutypes) == 0) {
            return slot.fail(NC_EINVAL, "Illegal data type" + fmt_int(type, 5) + "  for variable " + vname);
        }
        e.VLIST3D[v] = cdesc3.VNAME3D[v].view();
        e.UNITS[v] = cdesc3.UNITS[v].view();
        e.VTYPE[v] = type;
        const std::string ncname(cdesc3.VNAME3D[v].trimmed());
        if ((st = nc_def_var(ncid, ncname.c_str(), type, static_cast<int>(var_dims.size()), var_dims.data(),
                             &e.VARID[v])) != NC_NOERR) {
            return slot.fail(st, "Error creating netCDF variable " + vname);
        }
        if ((st = put_text_att(ncid, e.VARID[v], "long_name", cdesc3.VNAME3D[v].view())) != NC_NOERR) {
            return slot.fail(st, "Error creating  attribute LONG_NAME for variable " + vname);
        }
        if ((st = put_text_att(ncid, e.VARID[v], "units", cdesc3.UNITS[v].view())) != NC_NOERR) {
            return slot.fail(st, "Error creating " + vname + " attribute UNITS for file " + std::string(e.LNAME.view()));
        }
        if ((st = put_text_att(ncid, e.VARID[v], "var_desc", cdesc3.VDESC[v].view())) != NC_NOERR) {
            return slot.fail(st, "Error creating  attribute VAR_DESC for variable " + vname);
        }
    }

    // Extra attributes of GRDATT3 files, once every variable is defined.
    if (e.FTYPE == GRDATT3) {
        for (std::size_t v = 0; v < nvars; ++v) {
            const std::string vname(cdesc3.VNAME3D[v].view());
            const int32_t natts = batts3.NATTS[v];
            if ((st = nc_put_att_int(ncid, e.VARID[v], "natts", NC_INT, 1, &natts)) != NC_NOERR) {
                return slot.fail(st, "Error creating  attribute \"natts\" for variable " + vname);
            }
            for (int k = 0; k < natts; ++k) {
                const std::string aname(extra_name(catts3.ATTNAME[v][k]));
                if ((st = nc_put_att_float(ncid, e.VARID[v], aname.c_str(), NC_FLOAT, 1, &batts3.ATTVAL[v][k])) !=
                    NC_NOERR) {
                    std::string field(catts3.ATTNAME[v][k].view());
                    std::replace(field.begin(), field.end(), '\0', ' ');  // log lines carry no zero bytes
                    return slot.fail(st, "Error creating  attribute " + field + " for variable " + vname);
                }
            }
        }
    }

    if ((st = nc_enddef(ncid)) != NC_NOERR) return slot.fail(st, "Error putting netCDF file into data mode.");

    // The records that exist from the start are marked as not written.
    if (!event && e.TSTEP <= 0) {
        const std::size_t nrec = e.TSTEP == 0 ? 1 : 2;
        const std::size_t nflag = std::max<std::size_t>(nvars, 1);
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
    // The metadata conventions would add their attributes here; this build has none.

    if (e.VOLATILE) {
        if ((st = nc_sync(ncid)) != NC_NOERR) return slot.fail(st, "Error with disk synchronization");
    }
    return true;
}

}  // namespace ganto
