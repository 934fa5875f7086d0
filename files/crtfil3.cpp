// Creating a file from the current file description: the limits of what can be created, checked before
// anything is, and the storage kind's creation.
#include <algorithm>
#include <iterator>
#include <span>
#include <string>

#include "backends/netcdf.hpp"
#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "files/ncheader.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "metadata/conventions.hpp"

namespace ganto {

namespace {

// The switches of creation are read at the first creation of the run, whether it succeeds or not.
FirstCall first_creation;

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

// With CF metadata on, a netCDF file cannot have a data variable that takes the name of one of the
// metadata's own variables: the name of the first such variable, else empty.
std::string cf_name_in_use(const FileEntry& e) {
    const StorageKind kind = storage_kind(e);
    if (!metadata_switches_state().cfmeta || (kind != StorageKind::none && kind != StorageKind::netcdf) ||
        bdesc3.FTYPE == DCTNRY3) {
        return {};
    }
    const auto nvars = static_cast<std::size_t>(bounded_nvars(bdesc3.NVARS));
    return cf_name_taken(bdesc3.FTYPE, bdesc3.NLAYS, bdesc3.GDTYP, std::span(cdesc3.VNAME3D).first(nvars));
}

// Limits that the file table relies on, extra attributes that could not be stored as given, and names
// that the metadata would take; refused before anything is created. A refusal is warned and frees the
// slot.
bool within_limits_or_free_slot(FileEntry& e) {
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
    if (const std::string taken = what.empty() ? cf_name_in_use(e) : std::string(); !taken.empty()) {
        what = "Variable " + quoted(taken) + " is named like a CF metadata variable:  file ";
    }
    if (what.empty()) return true;
    zuwarn("OPEN3/CRTFIL3", 0, 0, what + std::string(e.LNAME.view()));
    e.NCID = MISSINT3;
    e.LNAME = MISSNAME3;
    return false;
}

// The switches of creation, read once: by the first creation of the run, or by the check of a re-creation
// before it.
void read_switches_once() {
    if (first_creation.first()) {
        netcdf_creation_switches();
        metadata_switches();
    }
}

}  // namespace

bool creatable(int fid) {
    if (!file_index(fid, FileIndexNeed::holds_file, "CREATABLE")) return false;
    read_switches_once();
    return within_limits_or_free_slot(entry(fid));
}

bool crtfil3(std::string_view path, int fid, std::string_view pgname) {
    if (!file_index(fid, FileIndexNeed::holds_file, "CRTFIL3")) return false;
    read_switches_once();
    FileEntry& e = entry(fid);
    if (!within_limits_or_free_slot(e)) return false;
    return storage(e).create(path, fid, pgname);
}

}  // namespace ganto
