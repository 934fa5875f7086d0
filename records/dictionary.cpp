// Dictionary files: their schema, and file descriptions stored and returned by name. Record k of the
// file holds one description under its entry name; "FLAG"(k) says whether the record is valid.
#include "ganto/dictionary.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "files/filetable.hpp"
#include "files/ncheader.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"
#include "records/copy3.hpp"
#include "records/hyperslab.hpp"

namespace ganto {

namespace {

// ---- The schema ----

struct DictDim {
    const char* name;
    std::size_t len;
    std::string_view create_error;
};

constexpr DictDim DIMENSIONS[] = {
    {"FINDX3", NC_UNLIMITED, "Error creating netCDF file dimension FINDX3."},
    {"VINDX", MXVARS3, "Error creating netCDF dimension VINDX"},
    {"ZINDX", MXLAYERS3 + 1, "Error creating netCDF dimension ZINDX"},
    {"NAME-POS", NAMELEN3, "Error creating netCDF dimension NAME-POS."},
    {"DESC-POS", DESCLEN3, "Error creating netCDF dimension DESC-POS."},
    {"DLINE-NUM", MXDLINES3, "Error creating netCDF dimension DLINE-NUM."},
};

// A variable of the schema: its dimensions slowest first (indices into DIMENSIONS), its attributes, and
// the field name its transfer failures are reported under.
struct DictVar {
    const char* name;
    nc_type type;
    int ndims;
    int dims[3];
    std::string_view units;
    std::string_view desc;
    std::string_view field;
};

constexpr int FINDX3 = 0, VINDX = 1, ZINDX = 2, NAME_POS = 3, DESC_POS = 4, DLINE_NUM = 5;

constexpr DictVar FLAG_VAR = {"FLAG", NC_INT, 1, {FINDX3}, "5461 or not", "Record-valid flags:  OKFLAG3=5461, or not",
                              {}};

// The 26 variables of an entry, in the order of definition; the two blanks in three of the descriptions
// are kept exactly as they stand.
constexpr DictVar VARIABLES[] = {
    {"FNAME", NC_CHAR, 2, {FINDX3, NAME_POS}, "name text", "File-schema name variable", "FNAME"},
    {"FTYPE", NC_INT, 1, {FINDX3}, "-1...5", "file type variable", "FTYPE"},
    {"TSTEP", NC_INT, 1, {FINDX3}, "hhmmss", "time step variable", "TSTEP"},
    {"NVARS", NC_INT, 1, {FINDX3}, "count", "variables-count variable", "NVARS"},
    {"NLAYS", NC_INT, 1, {FINDX3}, "count", "layers-count variable", "NLAYS"},
    {"NROWS", NC_INT, 1, {FINDX3}, "count", "rows-count variable", "NROWS"},
    {"NCOLS", NC_INT, 1, {FINDX3}, "count", "columns-count variable", "NCOLS"},
    {"NTHIK", NC_INT, 1, {FINDX3}, "count", "bdy perimeter thickness variable", "NTHIK"},
    {"GDTYP", NC_INT, 1, {FINDX3}, "token", "horizontal grid type (see FDESC3.EXT)", "GDTYP"},
    {"VGTYP", NC_INT, 1, {FINDX3}, "token", "vertical grid type (see FDESC3.EXT)", "VGTYP"},
    {"VGLVS", NC_DOUBLE, 2, {FINDX3, ZINDX}, "vert.proj", "level surfaces", "VGLVS"},
    {"P_ALP", NC_DOUBLE, 1, {FINDX3}, "deg", "First map projection parameter angle", "P_ALP"},
    {"P_BET", NC_DOUBLE, 1, {FINDX3}, "deg", "Second map projection parameter angle", "P_BET"},
    {"P_GAM", NC_DOUBLE, 1, {FINDX3}, "deg", "Third map projection parameter angle", "P_GAM"},
    {"XCENT", NC_DOUBLE, 1, {FINDX3}, "deg.lon", "X-coordinate map coord origin variable", "XCENT"},
    {"YCENT", NC_DOUBLE, 1, {FINDX3}, "deg.lat", "Y-coordinate map coord origin variable", "YCENT"},
    {"XORIG", NC_DOUBLE, 1, {FINDX3}, "position", "X-coordinate grid origin variable", "XORIG"},
    {"YORIG", NC_DOUBLE, 1, {FINDX3}, "position", "Y-coordinate grid origin variable", "YORIG"},
    {"XCELL", NC_DOUBLE, 1, {FINDX3}, "size", "X-coordinate cell size variable", "XCELL"},
    {"YCELL", NC_DOUBLE, 1, {FINDX3}, "size", "Y-coordinate cell size  variable", "YCELL"},
    {"GDNAM", NC_CHAR, 2, {FINDX3, NAME_POS}, "name text", "grid domain name variable", "GDNAM"},
    {"FDESC", NC_CHAR, 3, {FINDX3, DLINE_NUM, DESC_POS}, "desc text", "file description variable", "FILEDESC"},
    {"VNAME", NC_CHAR, 3, {FINDX3, VINDX, NAME_POS}, "name text", "variable-names-list variable", "VNAME"},
    {"VUNIT", NC_CHAR, 3, {FINDX3, VINDX, NAME_POS}, "name text", "variable-units-list  variable", "UNITS"},
    {"VDESC", NC_CHAR, 3, {FINDX3, VINDX, DESC_POS}, "desc text", "variable-descriptions-list  variable", "VDESC"},
    {"VTYPE",
     NC_INT,
     2,
     {FINDX3, VINDX},
     "basic datatype",
     "ZUINT, ZUREAL, ZUDBLE, or ZUINT8 for INTEGER, REAL, DOUBLE PRECISION, or INTEGER*8 types",
     "VTYPE"},
};
constexpr int NDICTVARS = static_cast<int>(std::size(VARIABLES));
static_assert(NDICTVARS == 26);

// The int fields of an entry, in the order of the schema, and the double fields.
struct IntField {
    const char* var;
    int32_t Bdesc3::*field;
};
constexpr IntField INT_FIELDS[] = {
    {"FTYPE", &Bdesc3::FTYPE}, {"TSTEP", &Bdesc3::TSTEP}, {"NVARS", &Bdesc3::NVARS},
    {"NLAYS", &Bdesc3::NLAYS}, {"NROWS", &Bdesc3::NROWS}, {"NCOLS", &Bdesc3::NCOLS},
    {"NTHIK", &Bdesc3::NTHIK}, {"GDTYP", &Bdesc3::GDTYP}, {"VGTYP", &Bdesc3::VGTYP},
};
struct DoubleField {
    const char* var;
    double Bdesc3::*field;
};
constexpr DoubleField DOUBLE_FIELDS[] = {
    {"P_ALP", &Bdesc3::P_ALP}, {"P_BET", &Bdesc3::P_BET}, {"P_GAM", &Bdesc3::P_GAM},
    {"XCENT", &Bdesc3::XCENT}, {"YCENT", &Bdesc3::YCENT}, {"XORIG", &Bdesc3::XORIG},
    {"YORIG", &Bdesc3::YORIG}, {"XCELL", &Bdesc3::XCELL}, {"YCELL", &Bdesc3::YCELL},
};

// ---- Paragraphs written straight to the log ----

constexpr std::string_view READ_HEAD = ">>--->> WARNING in subroutine RDDICT3";
constexpr std::string_view WRITE_HEAD = ">>> WARNING in subroutine WRDICT3 <<<";

// Two empty lines, the lines (five blanks in front of each), and two empty lines more when the paragraph
// ends with a status.
void paragraph(std::initializer_list<std::string> lines, bool ends_with_status) {
    const int unit = initlog3("DICTIONARY");
    unit_write_line(unit, "");
    unit_write_line(unit, "");
    for (const std::string& l : lines) unit_write_line(unit, trim_blanks("     " + log_text(l)));
    if (ends_with_status) {
        unit_write_line(unit, "");
        unit_write_line(unit, "");
    }
    unit_flush(unit);
}

std::string status_line(int st, int width) { return "netCDF error number" + fmt_int(st, width); }

// ---- The name caches ----

// The entry names of one dictionary as a routine last read them, and the slot they belong to (0: none).
struct NameCache {
    int fid = 0;
    int count = 0;  // names held, from the first record on
    std::array<Text<NAMELEN3>, MXVARS3> names{};
};
NameCache write_cache;
NameCache read_cache;

void forget(NameCache& c) {
    c.fid = 0;
    c.count = 0;
}

// Entries addressed in a dictionary: its records, at most MXVARS3.
int entries_addressed(const FileEntry& e) { return std::clamp<int32_t>(e.MXREC, 0, MXVARS3); }

// Fills the cache with the names of records 1 to n of the slot's file unless it holds them already.
bool load_names(NameCache& c, int fid, int n, std::string_view head, std::string_view name) {
    if (c.fid == fid && c.count >= n) return true;
    forget(c);
    int st = NC_NOERR;
    if (n > 0) {
        const int ncid = entry(fid).NCID;
        int varid = -1;
        std::vector<char> text(static_cast<std::size_t>(n) * NAMELEN3);
        const int start[2] = {1, 1};
        const int count[2] = {NAMELEN3, n};
        Hyperslab slab;
        st = nc_inq_varid(ncid, "FNAME", &varid);
        if (st == NC_NOERR) st = variable_slab(ncid, varid, start, count, slab);
        if (st == NC_NOERR) st = nc_get_vara_text(ncid, varid, slab.start.data(), slab.count.data(), text.data());
        if (st == NC_NOERR) {
            for (int i = 0; i < n; ++i) {
                c.names[static_cast<std::size_t>(i)] =
                    std::string_view(text.data() + static_cast<std::size_t>(i) * NAMELEN3, NAMELEN3);
            }
        }
    }
    if (st != NC_NOERR) {
        paragraph({std::string(head), status_line(st, 6),
                   "Dictionary file:  " + std::string(trim_blanks(name)) + "; entry requested:" + fmt_int(fid, 6)},
                  false);
        return false;
    }
    c.fid = fid;
    c.count = n;
    return true;
}

// Holds the name of record k in the cache, when the cache is that of the slot; a cache that would have a
// gap is read again when next needed.
void note_name(NameCache& c, int fid, int k, const Text<NAMELEN3>& name16) {
    if (c.fid != fid) return;
    if (c.count < k - 1) return forget(c);
    c.names[static_cast<std::size_t>(k - 1)] = name16.view();
    c.count = std::max(c.count, k);
}

// ---- Transfers of one record ----

// One entry's record in one dictionary: every transfer looks its variable up by name and asks netCDF for
// its rank, so that a file whose variables are not those of the schema is refused rather than read or
// written with start and count arrays of another rank. The lengths are those of the variable's dimensions
// after the record's, slowest first; each starts at 1.
class Record {
public:
    Record(int ncid, int k) : ncid_(ncid), k_(k) {}

    template <class T>
    int put(const char* var, const T* values, std::initializer_list<std::size_t> lengths = {}) const {
        return transfer(var, lengths, [&](int id, const Hyperslab& s) { return put_slab(id, s, values); });
    }
    template <class T>
    int get(const char* var, T* values, std::initializer_list<std::size_t> lengths = {}) const {
        return transfer(var, lengths, [&](int id, const Hyperslab& s) { return get_slab(id, s, values); });
    }

private:
    template <class F>
    int transfer(const char* var, std::initializer_list<std::size_t> lengths, const F& f) const {
        // Fastest first and from 1: the lengths in reverse, then record k alone.
        std::array<int, 3> start{1, 1, 1};
        std::array<int, 3> count{};
        const std::size_t rank = lengths.size() + 1;
        if (rank > start.size()) return NC_EINVAL;
        std::size_t d = rank - 1;
        for (const std::size_t len : lengths) count[--d] = static_cast<int>(std::min<std::size_t>(len, INT32_MAX));
        start[rank - 1] = k_;
        count[rank - 1] = 1;
        int id = -1;
        Hyperslab slab;
        int st = nc_inq_varid(ncid_, var, &id);
        if (st == NC_NOERR) {
            st = variable_slab(ncid_, id, std::span<const int>(start.data(), rank),
                               std::span<const int>(count.data(), rank), slab);
        }
        return st != NC_NOERR ? st : f(id, slab);
    }
    int put_slab(int id, const Hyperslab& s, const char* v) const {
        return nc_put_vara_text(ncid_, id, s.start.data(), s.count.data(), v);
    }
    int put_slab(int id, const Hyperslab& s, const int* v) const {
        return nc_put_vara_int(ncid_, id, s.start.data(), s.count.data(), v);
    }
    int put_slab(int id, const Hyperslab& s, const double* v) const {
        return nc_put_vara_double(ncid_, id, s.start.data(), s.count.data(), v);
    }
    int get_slab(int id, const Hyperslab& s, char* v) const {
        return nc_get_vara_text(ncid_, id, s.start.data(), s.count.data(), v);
    }
    int get_slab(int id, const Hyperslab& s, int* v) const {
        return nc_get_vara_int(ncid_, id, s.start.data(), s.count.data(), v);
    }
    int get_slab(int id, const Hyperslab& s, double* v) const {
        return nc_get_vara_double(ncid_, id, s.start.data(), s.count.data(), v);
    }

    int ncid_;
    int k_;
};

// Fixed-length text fields laid end to end, as held (blanks and zero bytes kept), and back.
template <class Field>
std::vector<char> joined(const Field* fields, std::size_t n) {
    std::vector<char> s;
    s.reserve(n * Field::size());
    for (std::size_t i = 0; i < n; ++i) s.insert(s.end(), fields[i].begin(), fields[i].end());
    return s;
}
template <class Field>
void split(const std::vector<char>& text, Field* fields, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::copy_n(text.data() + i * Field::size(), Field::size(), fields[i].begin());
    }
}

// The field names of the description's lines: the error paragraphs name the field, not the variable.
std::string_view field_of(const char* var) {
    for (const DictVar& v : VARIABLES) {
        if (std::string_view(v.name) == var) return v.field;
    }
    return var;
}

// NVARS and NLAYS size the transfers of an entry: values outside what the schema and the description
// hold are refused.
bool fits(int32_t Bdesc3::*field, int32_t value) {
    if (field == &Bdesc3::NVARS) return value >= 0 && value <= MXVARS3;
    if (field == &Bdesc3::NLAYS) return value >= 0 && value <= MXLAYERS3;
    return true;
}

}  // namespace

void forget_dictionary(int fid) {
    if (write_cache.fid == fid) forget(write_cache);
    if (read_cache.fid == fid) forget(read_cache);
}

// ---- The schema of an existing dictionary ----

namespace {

std::string type_text(nc_type type) {
    switch (type) {
        case NC_BYTE: return "byte";
        case NC_CHAR: return "char";
        case NC_SHORT: return "short";
        case NC_INT: return "int";
        case NC_FLOAT: return "float";
        case NC_DOUBLE: return "double";
        default: return "type " + std::to_string(type);
    }
}

// A variable's type and its dimensions, slowest first, each with its length: "char(FINDX3 = UNLIMITED,
// NAME-POS = 16)".
std::string shape_text(nc_type type, const std::vector<std::string>& dims) {
    std::string s = type_text(type) + "(";
    for (std::size_t d = 0; d < dims.size(); ++d) s += (d > 0 ? ", " : "") + dims[d];
    return s + ")";
}

std::string dimension_text(std::string_view name, std::size_t len, bool unlimited) {
    return std::string(name) + " = " + (unlimited ? std::string("UNLIMITED") : std::to_string(len));
}

std::string schema_shape(const DictVar& v) {
    std::vector<std::string> dims;
    for (int d = 0; d < v.ndims; ++d) {
        const DictDim& dim = DIMENSIONS[v.dims[d]];
        dims.push_back(dimension_text(dim.name, dim.len, dim.len == NC_UNLIMITED));
    }
    return shape_text(v.type, dims);
}

// The shape of the file's variable of that name; empty when the file has no such variable (or netCDF cannot
// say what it is).
std::string file_shape(int ncid, const char* name) {
    int varid = -1, ndims = 0, unlimited = -1;
    nc_type type = NC_NAT;
    if (nc_inq_varid(ncid, name, &varid) != NC_NOERR || nc_inq_vartype(ncid, varid, &type) != NC_NOERR ||
        nc_inq_varndims(ncid, varid, &ndims) != NC_NOERR || ndims < 0 || ndims > NC_MAX_VAR_DIMS ||
        nc_inq_unlimdim(ncid, &unlimited) != NC_NOERR) {
        return {};
    }
    std::vector<int> ids(static_cast<std::size_t>(std::max(ndims, 1)));
    if (nc_inq_vardimid(ncid, varid, ids.data()) != NC_NOERR) return {};
    std::vector<std::string> dims;
    for (int d = 0; d < ndims; ++d) {
        char dim[NC_MAX_NAME + 1] = {};
        std::size_t len = 0;
        const int id = ids[static_cast<std::size_t>(d)];
        if (nc_inq_dim(ncid, id, dim, &len) != NC_NOERR) return {};
        dims.push_back(dimension_text(dim, len, id == unlimited));
    }
    return shape_text(type, dims);
}

}  // namespace

std::string dictionary_schema_error(int ncid, std::string_view lname) {
    const std::string file(trim_blanks(lname));
    auto check = [&](const DictVar& v) -> std::string {
        const std::string want = schema_shape(v);
        const std::string got = file_shape(ncid, v.name);
        if (got == want) return {};
        const std::string name(v.name);
        if (got.empty()) {
            return "Variable " + name + " not found in dictionary file " + file + "; a dictionary's " + name + " is " +
                   want;
        }
        return "Variable " + name + " of dictionary file " + file + " is " + got + "; a dictionary's " + name + " is " +
               want;
    };
    std::string why = check(FLAG_VAR);
    for (const DictVar& v : VARIABLES) {
        if (!why.empty()) break;
        why = check(v);
    }
    return why;
}

void clear_grid_fields(int fid) {
    if (!file_index(fid, FileIndexNeed::in_table, "CLEAR_GRID_FIELDS")) return;
    FileEntry& e = entry(fid);
    for_each_scalar({ScalarRole::step, ScalarRole::start, ScalarRole::grid, ScalarRole::vertical},
                    [&](const HeaderScalar& s) { std::visit([&](const auto& f) { e.*f.file = {}; }, s.field); });
    e.VGLVS.fill(0.0f);
    e.GDNAM = "";
    e.LAYSIZE = 0;
    e.HDRID.fill(0);
}

// ---- The schema of a new dictionary ----

bool crdict3(int fid) {
    if (!file_index(fid, FileIndexNeed::holds_file, "CRDICT3")) return false;
    FileEntry& e = entry(fid);
    forget_dictionary(fid);
    const int ncid = e.NCID;
    const std::string lname(e.LNAME.view());
    auto failed = [&](int st, const std::string& msg, bool after_colon = false) {
        paragraph({">>> WARNING in subroutine CRDICT3 <<<", msg, (after_colon ? "File name:  " : "File name ") + lname,
                   status_line(st, 5)},
                  true);
        nc_abort(ncid);
        return false;
    };

    // The parts of a record that an entry does not use read as fill values, not as whatever the disk held.
    int oldfill = 0;
    int st = nc_set_fill(ncid, NC_FILL, &oldfill);
    if (st != NC_NOERR) return failed(st, "Error setting netCDF fill mode.");

    std::array<int, std::size(DIMENSIONS)> dimids{};
    for (std::size_t d = 0; d < std::size(DIMENSIONS); ++d) {
        if ((st = nc_def_dim(ncid, DIMENSIONS[d].name, DIMENSIONS[d].len, &dimids[d])) != NC_NOERR) {
            return failed(st, std::string(DIMENSIONS[d].create_error));
        }
    }
    auto define = [&](const DictVar& v, int& id) {
        int ids[3];
        for (int k = 0; k < v.ndims; ++k) ids[k] = dimids[static_cast<std::size_t>(v.dims[k])];
        return nc_def_var(ncid, v.name, v.type, v.ndims, ids, &id);
    };
    auto put_text = [&](int varid, const char* name, std::string_view text) {
        return nc_put_att_text(ncid, varid, name, text.size(), text.data());
    };

    if ((st = define(FLAG_VAR, e.TFLAGID)) != NC_NOERR) return failed(st, "Error creating netCDF variable FLAG");
    if ((st = put_text(e.TFLAGID, "units", Text<NAMELEN3>(FLAG_VAR.units).view())) != NC_NOERR) {
        return failed(st, "Error creating FLAG attribute UNITS");
    }
    if ((st = put_text(e.TFLAGID, "var_desc", Text<DESCLEN3>(FLAG_VAR.desc).view())) != NC_NOERR) {
        return failed(st, "Error creating FLAG attribute VAR_DESC", true);
    }

    e.NVARS = NDICTVARS;
    std::string varlist;
    for (int v = 0; v < NDICTVARS; ++v) {
        e.VLIST3D[v] = VARIABLES[v].name;
        varlist += e.VLIST3D[v].view();
    }
    const int32_t nvars = NDICTVARS;
    if ((st = nc_put_att_int(ncid, NC_GLOBAL, "NVARS", NC_INT, 1, &nvars)) != NC_NOERR) {
        return failed(st, "Error creating netCDF attribute NVARS");
    }
    if ((st = put_text(NC_GLOBAL, "VAR-LIST", varlist)) != NC_NOERR) {
        return failed(st, "Error creating attribute VAR-LIST");
    }

    for (int v = 0; v < NDICTVARS; ++v) {
        if ((st = define(VARIABLES[v], e.VARID[v])) != NC_NOERR) {
            return failed(st, "Error creating netCDF variable " + std::string(e.VLIST3D[v].view()));
        }
        // An open of the file fills these from it: so does the creation.
        e.VTYPE[v] = VARIABLES[v].type;
        e.UNITS[v] = VARIABLES[v].units;
    }
    for (int v = 0; v < NDICTVARS; ++v) {
        const std::string name(e.VLIST3D[v].view());
        if ((st = put_text(e.VARID[v], "units", Text<NAMELEN3>(VARIABLES[v].units).view())) != NC_NOERR) {
            return failed(st, "Error creating " + name + " attribute UNITS");
        }
        if ((st = put_text(e.VARID[v], "var_desc", Text<DESCLEN3>(VARIABLES[v].desc).view())) != NC_NOERR) {
            return failed(st, "Error creating " + name + " attribute VAR_DESC", true);
        }
    }
    if ((st = nc_enddef(ncid)) != NC_NOERR) return failed(st, "Error returning netCDF file into data mode.");
    return true;
}

// ---- Storing an entry ----

bool wrdict3(int fid, std::string_view name) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRDICT3") || change_refused(fid, "WRDICT3")) return false;
    FileEntry& e = entry(fid);
    const Text<NAMELEN3> name16(name);
    const std::string entry_name(trim_blanks(name));
    auto write_error = [&](std::string_view field, int st) {
        paragraph({std::string(WRITE_HEAD),
                   "Error writing netCDF dictionary variable " + std::string(field) + "in file:  " + entry_name,
                   "Dictionary entry " + std::string(name16.trimmed()), status_line(st, 5)},
                  true);
        return false;
    };

    // A description whose counts do not fit the schema is not written.
    for (const IntField& f : INT_FIELDS) {
        if (!fits(f.field, bdesc3.*f.field)) return write_error(f.var, NC_EEDGE);
    }

    const int n = entries_addressed(e);
    if (!load_names(write_cache, fid, n, WRITE_HEAD, name)) return false;
    int k = index1(name16.view(), n, write_cache.names);
    if (k > 0) {
        zuwarn(" ", 0, 0, "File description " + std::string(name16.view()) + " being overwritten");
    } else {
        k = n + 1;
        if (k > MXVARS3) {
            paragraph({std::string(WRITE_HEAD),
                       "Dictionary file:  " + entry_name + "; entry requested:" + std::string(name16.view()),
                       "Maximum record number exceeded"},
                      false);
            return false;
        }
        note_name(write_cache, fid, k, name16);
    }

    const Record r(e.NCID, k);
    const auto nvars = static_cast<std::size_t>(bdesc3.NVARS);
    const auto nlevels = static_cast<std::size_t>(bdesc3.NLAYS) + 1;
    int st = r.put("FNAME", name16.data(), {NAMELEN3});
    if (st != NC_NOERR) return write_error("FNAME", st);
    for (const IntField& f : INT_FIELDS) {
        if ((st = r.put(f.var, &(bdesc3.*f.field))) != NC_NOERR) return write_error(f.var, st);
    }
    std::array<double, MXLAYERS3 + 1> levels{};
    std::copy_n(bdesc3.VGLVS.begin(), nlevels, levels.begin());
    if ((st = r.put("VGLVS", levels.data(), {nlevels})) != NC_NOERR) return write_error("VGLVS", st);
    for (const DoubleField& f : DOUBLE_FIELDS) {
        if ((st = r.put(f.var, &(bdesc3.*f.field))) != NC_NOERR) return write_error(f.var, st);
    }
    if ((st = r.put("GDNAM", cdesc3.GDNAM.data(), {NAMELEN3})) != NC_NOERR) return write_error("GDNAM", st);
    const std::vector<char> lines = joined(cdesc3.FDESC3D.data(), MXDLINES3);
    if ((st = r.put("FDESC", lines.data(), {MXDLINES3, DESCLEN3})) != NC_NOERR) {
        return write_error(field_of("FDESC"), st);
    }
    if (nvars > 0) {
        struct TextList {
            const char* var;
            std::vector<char> text;
            std::size_t len;
        };
        const TextList lists[] = {
            {"VNAME", joined(cdesc3.VNAME3D.data(), nvars), NAMELEN3},
            {"VUNIT", joined(cdesc3.UNITS.data(), nvars), NAMELEN3},
            {"VDESC", joined(cdesc3.VDESC.data(), nvars), DESCLEN3},
        };
        for (const TextList& l : lists) {
            if ((st = r.put(l.var, l.text.data(), {nvars, l.len})) != NC_NOERR) return write_error(field_of(l.var), st);
        }
        if ((st = r.put("VTYPE", bdesc3.VTYPE.data(), {nvars})) != NC_NOERR) return write_error("VTYPE", st);
    }
    const int flag = k;
    if ((st = r.put("FLAG", &flag)) != NC_NOERR) return write_error("RECORD-FLAG", st);

    e.MXREC = std::max(e.MXREC, k);
    note_name(read_cache, fid, k, name16);  // the entry can be read back at once
    return true;
}

// ---- Fetching an entry ----

bool rddict3(int fid, std::string_view name) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDDICT3")) return false;
    const FileEntry& e = entry(fid);
    if (e.FTYPE != DCTNRY3) return false;
    const Text<NAMELEN3> name16(name);
    const std::string entry_name(trim_blanks(name));
    auto read_error = [&](std::string_view field, int st) {
        paragraph({std::string(READ_HEAD),
                   "Error reading netCDF dictionary variable " + std::string(field) + "in file:  " + entry_name,
                   "Dictionary entry " + std::string(name16.trimmed()), status_line(st, 5)},
                  true);
        return false;
    };

    const int n = entries_addressed(e);
    if (!load_names(read_cache, fid, n, READ_HEAD, name)) return false;
    const int k = index1(name16.view(), n, read_cache.names);
    // An absent name has no record: netCDF would refuse the index as outside the variable.
    if (k == 0) return read_error("Record-FLAG", NC_EINVALCOORDS);

    const Record r(e.NCID, k);
    int flag = 0;
    int st = r.get("FLAG", &flag);
    if (st != NC_NOERR) return read_error("Record-FLAG", st);
    if (flag != OKFLAG3 && flag != k) {
        paragraph({"Dictionary entry requested:" + std::string(name),
                   "Record not available in dictionary file " + std::string(e.LNAME.view())},
                  false);
        return false;
    }

    // NVARS and NLAYS size the transfers that follow: they are kept only when they fit.
    for (const IntField& f : INT_FIELDS) {
        int32_t value = 0;
        if ((st = r.get(f.var, &value)) != NC_NOERR) return read_error(f.var, st);
        if (!fits(f.field, value)) return read_error(f.var, NC_EEDGE);
        bdesc3.*f.field = value;
    }
    const auto nvars = static_cast<std::size_t>(bdesc3.NVARS);
    const auto nlevels = static_cast<std::size_t>(bdesc3.NLAYS) + 1;
    std::array<double, MXLAYERS3 + 1> levels{};
    if ((st = r.get("VGLVS", levels.data(), {nlevels})) != NC_NOERR) return read_error("VGLVS", st);
    for (std::size_t l = 0; l < nlevels; ++l) bdesc3.VGLVS[l] = static_cast<float>(levels[l]);
    for (const DoubleField& f : DOUBLE_FIELDS) {
        if ((st = r.get(f.var, &(bdesc3.*f.field))) != NC_NOERR) return read_error(f.var, st);
    }
    if ((st = r.get("GDNAM", cdesc3.GDNAM.data(), {NAMELEN3})) != NC_NOERR) return read_error("GDNAM", st);
    std::vector<char> text(std::size_t{MXDLINES3} * DESCLEN3);
    if ((st = r.get("FDESC", text.data(), {MXDLINES3, DESCLEN3})) != NC_NOERR) return read_error(field_of("FDESC"), st);
    split(text, cdesc3.FDESC3D.data(), MXDLINES3);
    if (nvars == 0) return true;
    text.resize(nvars * NAMELEN3);
    if ((st = r.get("VNAME", text.data(), {nvars, NAMELEN3})) != NC_NOERR) return read_error(field_of("VNAME"), st);
    split(text, cdesc3.VNAME3D.data(), nvars);
    if ((st = r.get("VUNIT", text.data(), {nvars, NAMELEN3})) != NC_NOERR) return read_error(field_of("VUNIT"), st);
    split(text, cdesc3.UNITS.data(), nvars);
    text.resize(nvars * DESCLEN3);
    if ((st = r.get("VDESC", text.data(), {nvars, DESCLEN3})) != NC_NOERR) return read_error(field_of("VDESC"), st);
    split(text, cdesc3.VDESC.data(), nvars);
    if ((st = r.get("VTYPE", bdesc3.VTYPE.data(), {nvars})) != NC_NOERR) return read_error("VTYPE", st);
    return true;
}

}  // namespace ganto
