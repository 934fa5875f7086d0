// File sets: checking the caller's description of a new set and creating its files.
#include <algorithm>
#include <cstdint>
#include <string>

#include "ganto/app.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"

namespace ganto {

namespace {

constexpr std::string_view KEY_FILES = "/NUMBER OF FILES/";
constexpr std::string_view KEY_POSITION = "/FILE POSITION/";
constexpr std::string_view KEY_VARIABLES = "/NUMBER OF VARIABLES/";

std::string trimmed(std::string_view s) { return std::string(trim_blanks(s)); }

// A description line that holds nothing: blanks, or the zero bytes of a line never written.
bool blank_line(const Text<DESCLEN3>& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\0'; });
}

template <class T>
bool shorter_than(const std::optional<std::vector<T>>& list, int n) {
    return list->size() < static_cast<std::size_t>(n);
}

}  // namespace

bool chksetdesc(std::string_view fname) {
    FileSetTable& t = modfileset;
    const std::string name = trimmed(fname);
    if (t.nvarset < 1) {
        // "variable", singular, is the system's own text, kept as it is.
        zumsg2("Illegal number of variable for file set " + name);
        return false;
    }
    bool ok = true;
    if (!t.vars_per_file) {
        zumsg2("Number of variables per file array is not allocated for file set " + name + ";");
        zumsg2("using default of " + fmt_int(MXVARS3, 5) + " variables per file");
        // In 64 bits: a count near the 32-bit limit must not wrap (the set is refused further down).
        const int64_t nfiles = (int64_t{t.nvarset} + MXVARS3 - 1) / MXVARS3;
        t.nfileset = static_cast<int>(nfiles);
        std::vector<int> split(static_cast<std::size_t>(nfiles), MXVARS3);
        split.back() = static_cast<int>(int64_t{t.nvarset} - int64_t{MXVARS3} * (nfiles - 1));
        t.vars_per_file = std::move(split);
    }
    if (t.nfileset < 0 || static_cast<std::size_t>(t.nfileset) != t.vars_per_file->size()) {
        zumsg2("Inconsistent number of files in file set " + name);
        ok = false;
    }
    int64_t sum = 0;
    const auto nfiles = std::min(t.vars_per_file->size(), static_cast<std::size_t>(std::max(t.nfileset, 0)));
    for (std::size_t f = 0; f < nfiles; ++f) {
        const int n = (*t.vars_per_file)[f];
        if (n > MXVARS3) {
            zumsg2("More than" + fmt_int(MXVARS3, 5) + " variables per file in file set " + name);
            ok = false;
        }
        // A negative count would move the next file's first variable before the start of the lists.
        if (n < 0) {
            zumsg2("Negative number of variables per file in file set " + name);
            ok = false;
        }
        sum += n;
    }
    if (sum != t.nvarset) {
        zumsg2("Inconsistent number of variables in file set " + name);
        ok = false;
    }
    // The header lines of a set carry at most 99 files and 9999 variables; a larger set could be created
    // but never read back.
    if (t.nfileset > MXSETFILES) {
        zumsg2("More than" + fmt_int(MXSETFILES, 5) + " files in file set " + name);
        ok = false;
    }
    if (t.nvarset > MXSETVARS) {
        zumsg2("More than" + fmt_int(MXSETVARS, 5) + " variables in file set " + name);
        ok = false;
    }
    if (t.nfileset > 1 && name.size() + std::to_string(t.nfileset).size() > static_cast<std::size_t>(NAMELEN3)) {
        zumsg2("File set name " + name + " too long for the names of its" + fmt_int(t.nfileset, 3) +
               " numbered files");
        ok = false;
    }
    if (!t.vtypeset || !t.vnameset || !t.vunitset || !t.vdescset) {
        zumsg2("One or more variable information arrays are not allocated for file set " + name);
        return false;
    }
    if (shorter_than(t.vtypeset, t.nvarset) || shorter_than(t.vnameset, t.nvarset) ||
        shorter_than(t.vunitset, t.nvarset) || shorter_than(t.vdescset, t.nvarset)) {
        zumsg2("One or more variable information arrays are not as large as the number of variables in "
               "file set " + name);
        ok = false;
    }
    return ok;
}

bool createset(int slot, std::string_view fname, std::string_view path, int fstatus) {
    FileSetTable& t = modfileset;
    FileSetInfo& info = t.file_info[static_cast<std::size_t>(slot - 1)];
    info.lnames.clear();
    info.vars.clear();
    info.lnames.reserve(static_cast<std::size_t>(t.nfileset));
    info.vars.reserve(static_cast<std::size_t>(t.nvarset));

    int header = -1;  // index of the first of the three header lines
    int first = 0;
    for (int f = 1; f <= t.nfileset; ++f) {
        const int nv = (*t.vars_per_file)[static_cast<std::size_t>(f - 1)];
        bdesc3.NVARS = nv;
        for (int i = 0; i < nv; ++i) {
            const auto k = static_cast<std::size_t>(first + i);
            bdesc3.VTYPE[i] = (*t.vtypeset)[k];
            cdesc3.VNAME3D[i] = (*t.vnameset)[k].view();
            cdesc3.UNITS[i] = (*t.vunitset)[k].view();
            cdesc3.VDESC[i] = (*t.vdescset)[k].view();
        }
        first += nv;

        if (f == 1) {
            // A description copied from another set still holds that set's header lines: the reader takes
            // the first line with each key, so they go, and this set's own take the first free place.
            for (auto& line : cdesc3.FDESC3D) {
                const std::string_view text = line.view();
                for (std::string_view key : {KEY_FILES, KEY_POSITION, KEY_VARIABLES}) {
                    if (text.find(key) != std::string_view::npos) line.blank();
                }
            }
            for (int l = 0; l + 2 < MXDLINES3; ++l) {
                if (blank_line(cdesc3.FDESC3D[l]) && blank_line(cdesc3.FDESC3D[l + 1]) &&
                    blank_line(cdesc3.FDESC3D[l + 2])) {
                    header = l;
                    break;
                }
            }
            if (header < 0) {
                zuwarn("CREATESET", 0, 0, "No spaces available in FDESC3D array");
                return false;
            }
            cdesc3.FDESC3D[header] = std::string(KEY_FILES) + fmt_int(t.nfileset, 4);
            cdesc3.FDESC3D[header + 2] = std::string(KEY_VARIABLES) + fmt_int(t.nvarset, 4);
        }
        cdesc3.FDESC3D[header + 1] = std::string(KEY_POSITION) + fmt_int(f, 4);

        std::string lname(fname);
        if (t.nfileset > 1) {
            lname = trimmed(fname) + std::to_string(f);
            if (lname.size() > static_cast<std::size_t>(NAMELEN3)) lname.resize(NAMELEN3);
            std::string fpath(path.size() + 3, ' ');  // room for "." and two digits
            int st = 0;
            appendname(path, f, fpath, st);
            if (st != 0 || !setenvvar(lname, fpath)) return false;
        }
        if (!open_set_file(info, lname, fstatus, "CREATESET")) return false;
        for (int i = 0; i < nv; ++i) info.vars.push_back({cdesc3.VNAME3D[i], Text<NAMELEN3>(lname)});
    }
    for (int l = header; l < header + 3; ++l) cdesc3.FDESC3D[l].blank();
    return true;
}

}  // namespace ganto
