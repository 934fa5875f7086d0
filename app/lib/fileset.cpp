// File sets: prompting for a set, opening, checking and closing it, and the names of its numbered files.
#include <algorithm>
#include <optional>
#include <string>

#include "files/file_identity.hpp"
#include "ganto/app.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace ganto {

namespace {

// Room for a numbered path: the set's path (at most PATHLEN3 characters), "." and two digits.
constexpr std::size_t NUMBERED_PATHLEN = PATHLEN3 + 3;

// Read at the first call.
FirstCall promptset_first;
bool promptset_on = true;

void warn(const std::string& msg) { zuwarn("OPENSET", 0, 0, msg); }

// Free slots of the table hold this name: it never names an open set.
bool free_slot_name(std::string_view name) { return same_text(name, MISSNAME3); }

std::string name16(std::string_view name) { return std::string(Text<NAMELEN3>(name).view()); }
std::string trimmed(std::string_view s) { return std::string(trim_blanks(s)); }

// The logical name of numbered file n of a set: the set's name and n, cut at 16 characters.
std::string member_name(std::string_view set, int n) {
    std::string s = trimmed(set) + std::to_string(n);
    if (s.size() > static_cast<std::size_t>(NAMELEN3)) s.resize(NAMELEN3);
    return s;
}

// Whether the names of numbered files 1 to nfiles fit in 16 characters uncut: a cut name could be another
// member's name, or the set's own (whose value would then be overwritten).
bool numbered_names_fit(std::string_view set, int nfiles) {
    return trimmed(set).size() + std::to_string(nfiles).size() <= static_cast<std::size_t>(NAMELEN3);
}

void names_too_long(std::string_view set, int nfiles) {
    zumsg2("File set name " + quoted_trimmed(set) + " too long for the names of its" + fmt_int(nfiles, 3) +
           " numbered files");
}

// The path of numbered file n of the set; false, after a warning, when it has none (no "." in the path).
bool numbered_path(std::string_view set, std::string_view path, int n, std::string& out) {
    Text<NUMBERED_PATHLEN> buf;
    int status = 0;
    appendname(path, n, buf, status);
    if (status != 0) {
        warn("Could not generate individual file names for file set " + quoted_trimmed(set));
        return false;
    }
    out = trimmed(buf.view());
    return true;
}

// A count in the header lines of file 1 of a numbered set: the whole value after the key, so that a count
// beyond what the set may have is seen as such.
int header_count(std::string_view key) { return str2int(trimmed(getcfdsc(cdesc3.FDESC3D, key, true))); }

// The current description's variables for file f of the caller's description (first = index of its first).
void describe_member(int first, int nvars) {
    bdesc3.NVARS = nvars;
    for (int i = 0; i < nvars && i < MXVARS3; ++i) {
        const auto k = static_cast<std::size_t>(first + i);
        bdesc3.VTYPE[i] = (*modfileset.vtypeset)[k];
        cdesc3.VNAME3D[i] = (*modfileset.vnameset)[k].view();
    }
}

void add_rows(FileSetInfo& info, std::string_view lname) {
    const int n = bounded_nvars(bdesc3.NVARS);
    for (int i = 0; i < n; ++i) info.vars.push_back({cdesc3.VNAME3D[i], Text<NAMELEN3>(lname)});
}

// Closes the files a failed open had opened itself (a file the caller held open stays open), then frees
// the slot; false.
bool fail_open(int slot) {
    for (const auto& lname : modfileset.file_info[static_cast<std::size_t>(slot - 1)].opened) {
        if (name2fid(lname.view()) > 0) close3(lname.view());
    }
    cleanup(slot);
    return false;
}

// Whether the caller's description of the set passes chksetdesc; a warning when it does not.
bool described(std::string_view fname, const std::string& name) {
    if (chksetdesc(fname)) return true;
    warn("Bad file description for file set " + name);
    return false;
}

bool open_member(FileSetInfo& info, std::string_view lname, int fstatus) {
    return open_set_file(info, lname, fstatus, "OPENSET") && desc3(lname);
}

}  // namespace

void appendname(std::string_view path, int n, std::span<char> newpath, int& status) {
    status = 0;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || newpath.size() < path.size() || n < 1 || n > MXSETFILES) {
        status = -1;
        return;
    }
    // Cut at the output's length: a path passed without padding keeps its end.
    put_text(newpath, std::string(path.substr(0, dot)) + "." + std::to_string(n) + std::string(path.substr(dot)));
}

std::string getcfdsc(std::span<const Text<DESCLEN3>> lines, std::string_view key, bool required,
                     std::size_t length) {
    const std::string k = trimmed(skip_blanks(key));
    for (const auto& l : lines) {
        const std::string_view text = l.view();
        const std::size_t at = text.find(k);
        if (at == std::string_view::npos) continue;
        // The value's length counts the blanks between the key and the value; it is left-adjusted after.
        std::string value = trimmed(text.substr(at + k.size()));
        if (value.size() > length) {
            // The blank before ". Trimming" is the system's own text, kept as it is.
            zumsg2("INTERNAL WARNING: Length of string used to call function \"GETCFDSC\"" + std::string(crlf()) +
                   std::string(16, ' ') + "is not long enough. Needs to be at least" +
                   fmt_int(static_cast<int64_t>(value.size()), 6) + "  . Trimming FDESC3D entry.");
        }
        value = skip_blanks(value);
        value.resize(length, ' ');
        return value;
    }
    if (required) {
        zuexit("GETCFDSC", 0, 0, "FDESC3D packet \"" + std::string(key) + "\" was not found in NetCDF file!", 2);
    }
    return std::string(length, ' ');
}

bool open_set_file(FileSetInfo& info, std::string_view lname, int fstatus, std::string_view pgname) {
    const bool was_open = bstate3.LIBINIT && name2fid(lname) > 0;
    if (!open3(lname, fstatus, pgname)) return false;
    info.lnames.emplace_back(lname);
    if (!was_open) info.opened.emplace_back(lname);
    return true;
}

bool open_path(std::string_view lname, std::string& path) { return disk_path(lname, path); }

std::string set_member_at(std::string_view set, std::string_view path) {
    if (!modfileset.initialised || free_slot_name(set)) return "";
    const std::optional<FileIdentity> target = file_identity_at(std::string(path));
    if (!target) return "";
    const int slot = index1(set, MXFILESETS, modfileset.rnames);
    if (slot == 0) return "";
    for (const auto& lname : modfileset.file_info[static_cast<std::size_t>(slot - 1)].lnames) {
        std::string member;
        if (open_path(lname.view(), member) && same_file(file_identity_at(member), target)) return lname.str();
    }
    return "";
}

void cleanup(int slot) {
    if (slot < 1 || slot > MXFILESETS) return;
    auto& info = modfileset.file_info[static_cast<std::size_t>(slot - 1)];
    modfileset.rnames[static_cast<std::size_t>(slot - 1)] = MISSNAME3;
    info.lnames.clear();
    info.vars.clear();
    info.opened.clear();
}

bool chkfileset(int slot) {
    if (slot < 1 || slot > MXFILESETS) return false;
    const auto& info = modfileset.file_info[static_cast<std::size_t>(slot - 1)];
    const std::string set = trimmed(modfileset.rnames[static_cast<std::size_t>(slot - 1)].view());
    bool ok = true;
    auto report = [&](const char* what, std::size_t have, int want) {
        zumsg2("     >>> WARNING in function CHKFILESET <<<");
        zumsg2(std::string("     Inconsistent number of ") + what + " for file set " + set);
        zumsg2("     Value from file:  " + fmt_int(static_cast<int64_t>(have), 4));
        zumsg2("     Value from caller:" + fmt_int(want, 4));
        ok = false;
    };
    if (info.lnames.size() != static_cast<std::size_t>(std::max(modfileset.nfileset, 0)) ||
        modfileset.nfileset < 0) {
        report("files", info.lnames.size(), modfileset.nfileset);
    }
    if (info.vars.size() != static_cast<std::size_t>(std::max(modfileset.nvarset, 0)) || modfileset.nvarset < 0) {
        report("variables", info.vars.size(), modfileset.nvarset);
    }
    return ok;
}

bool closeset(std::string_view fname) {
    if (trim_blanks(fname).size() > static_cast<std::size_t>(NAMELEN3)) {
        zumsg2("Max file name length (16) exceeded for \"" + std::string(fname) + "\"");
        return false;
    }
    const int slot = modfileset.initialised && !free_slot_name(fname) ? index1(fname, MXFILESETS, modfileset.rnames) : 0;
    if (slot == 0) {
        zumsg2("File set " + quoted_trimmed(fname) + " is not " + "currently open");
        return false;
    }
    const auto& info = modfileset.file_info[static_cast<std::size_t>(slot - 1)];
    for (const auto& lname : info.lnames) {
        if (!close3(lname.view())) return false;
    }
    if (info.lnames.size() > 1) zumsg2("Closing file set " + quoted_trimmed(fname));
    cleanup(slot);
    --modfileset.nopensets;
    return true;
}

namespace {

// What openset does, one case a function, in the order openset comes to them.

FileSetInfo& info_of(int slot) { return modfileset.file_info[static_cast<std::size_t>(slot - 1)]; }

// At the first call: every slot free.
void init_table(FileSetTable& t) {
    for (auto& n : t.rnames) n = MISSNAME3;
    for (auto& info : t.file_info) info = FileSetInfo{};
    t.initialised = true;
}

// Whether the name can name a set: at most 16 characters, and not the name of a free slot.
bool set_name_ok(std::string_view fname) {
    if (trim_blanks(fname).size() > static_cast<std::size_t>(NAMELEN3)) {
        zumsg2("Max file name length (16) exceeded for \"" + std::string(fname) + "\"");
        return false;
    }
    if (free_slot_name(fname)) {
        zumsg2("Bad file set name \"" + trimmed(fname) + "\":  the name of a free slot");
        return false;
    }
    return true;
}

// Gives the current description the variables of each file f (1 to nfileset) of the caller's description
// in turn and opens it with open_file(f); false at the first that fails.
template <class OpenFile>
bool open_described_files(OpenFile open_file) {
    int first = 0;
    for (int f = 1; f <= modfileset.nfileset; ++f) {
        const int nv = (*modfileset.vars_per_file)[static_cast<std::size_t>(f - 1)];
        describe_member(first, nv);
        first += nv;
        if (!open_file(f)) return false;
    }
    return true;
}

// The logical name of numbered file n of the set, given the file's path as its value; false when the
// path cannot be made or the value not set.
bool name_member(std::string_view fname, std::string_view path, int n, std::string& lname) {
    lname = member_name(fname, n);
    std::string member_path;
    return numbered_path(fname, path, n, member_path) && setenvvar(lname, member_path);
}

// An open set asked for with FSUNKNOWN3: its files opened again for the caller's description, which must
// pass and match the set.
bool reopen_unknown(int slot, std::string_view fname, const std::string& name) {
    if (!described(fname, name)) return false;
    if (!chkfileset(slot)) {
        warn("File description does not match for file set " + name);
        return false;
    }
    const FileSetInfo& info = info_of(slot);
    return open_described_files([&](int f) {
        return open3(info.lnames[static_cast<std::size_t>(f - 1)].view(), FSUNKNOWN3, "OPENSET");
    });
}

// An open set asked for with any status but FSCREA3: "NEW" is refused, and so is writing to a set opened
// read-only; any other status finds the set open.
bool open_again(int slot, std::string_view fname, int fstatus, const std::string& name) {
    if (fstatus == FSNEWFILE3) {
        warn("File " + name + " already opened; " + "cannot subsequently create in \"NEW\".");
        return false;
    }
    if ((fstatus == FSREADWRITE3 || fstatus == FSUNKNOWN3) && info_of(slot).readonly) {
        warn("File " + name + " already opened " + "READONLY; cannot subsequently open it " + "for READ/WRITE.");
        return false;
    }
    if (fstatus == FSUNKNOWN3) return reopen_unknown(slot, fname, name);
    return true;
}

// An open set asked for with FSCREA3: closed, once the caller's description passes, to be created again.
bool close_to_create(std::string_view fname, const std::string& name) {
    if (!described(fname, name)) return false;
    if (!closeset(fname)) {
        warn("File " + name + " already " + "opened. Could not close to reopen " + "with status FSCREA3");
        return false;
    }
    warn("File " + name + " already " + "opened. Closing, deleting, and " + "re-opening it");
    return true;
}

// The first free slot; 0, after a warning, when every slot is taken.
int free_slot(const std::string& name) {
    for (int i = 1; i <= MXFILESETS; ++i) {
        if (modfileset.rnames[static_cast<std::size_t>(i - 1)] == MISSNAME3) return i;
    }
    // The name runs into "Maximum" as in the system's own text, kept as it is.
    warn("Could not open " + name + "Maximum number of files already have been opened.");
    return 0;
}

// Where a set lies on disk.
struct SetOnDisk {
    std::string path;        // the set's path
    std::string first_path;  // the path of numbered file 1, looked for when the set's path names no file
    bool exists = false;     // the set's path names a file
    bool numbered = false;   // numbered file 1 is there instead
};

// The set's path by the one path rule: the path looked at (and deleted, for FSCREA3) is the path that
// open3 opens. The slot is freed when numbered file 1 has no path.
bool find_on_disk(std::string_view fname, const std::string& name, int slot, SetOnDisk& disk) {
    if (!logical_path(fname, disk.path)) {
        zumsg2(name + ":" + trimmed(logical_value(fname)).substr(0, 80) + "...");
        warn(path_too_long() + ".");
        return false;
    }
    disk.exists = file_exists(disk.path) == 1;
    if (!disk.exists) {
        if (!numbered_path(fname, disk.path, 1, disk.first_path)) {
            cleanup(slot);
            return false;
        }
        disk.numbered = file_exists(disk.first_path) == 1;
    }
    return true;
}

// The slot takes the set's name, with no files or variables yet.
FileSetInfo& claim_slot(int slot, std::string_view fname, int fstatus) {
    modfileset.rnames[static_cast<std::size_t>(slot - 1)] = fname;
    FileSetInfo& info = info_of(slot);
    info.readonly = fstatus == FSREADONLY3;
    info.lnames.clear();
    info.vars.clear();
    info.opened.clear();
    return info;
}

// A set of numbered files: file 1 first, whose header lines give the number of files and of variables,
// then the others, whose variables must not outnumber the header's.
bool open_numbered(FileSetInfo& info, std::string_view fname, int fstatus, const SetOnDisk& disk) {
    if (!numbered_names_fit(fname, 1)) {
        names_too_long(fname, 1);
        return false;
    }
    const std::string n1 = member_name(fname, 1);
    if (!setenvvar(n1, disk.first_path) || !open_member(info, n1, fstatus)) return false;
    const int nfiles = header_count("/NUMBER OF FILES/");
    if (nfiles == MISSINT3 || nfiles < 1 || nfiles > MXSETFILES) {
        zumsg2("Invalid number of files in header of file set " + quoted_trimmed(fname));
        return false;
    }
    const int nvars = header_count("/NUMBER OF VARIABLES/");
    if (nvars == MISSINT3 || nvars < 1 || nvars > MXSETVARS) {
        zumsg2("Invalid number of variables in header of file set " + quoted_trimmed(fname));
        return false;
    }
    if (!numbered_names_fit(fname, nfiles)) {
        names_too_long(fname, nfiles);
        return false;
    }
    info.lnames.reserve(static_cast<std::size_t>(nfiles));
    info.vars.reserve(static_cast<std::size_t>(nvars));
    add_rows(info, n1);
    for (int n = 2; n <= nfiles; ++n) {
        std::string nn;
        if (!name_member(fname, disk.path, n, nn) || !open_member(info, nn, fstatus)) return false;
        add_rows(info, nn);
    }
    if (info.vars.size() > static_cast<std::size_t>(nvars)) {
        zumsg2("Inconsistent number of variables in header of file set " + quoted_trimmed(fname) + ": header" +
               fmt_int(nvars, 5) + ", files" + fmt_int(static_cast<int64_t>(info.vars.size()), 6));
        return false;
    }
    return true;
}

// FSREADONLY3 and FSREADWRITE3: the set's one file, or its numbered files.
bool open_existing(FileSetInfo& info, std::string_view fname, int fstatus, const std::string& name,
                   const SetOnDisk& disk) {
    if (disk.exists) {
        if (!open_member(info, fname, fstatus)) return false;
        add_rows(info, fname);
        return true;
    }
    if (disk.numbered) return open_numbered(info, fname, fstatus, disk);
    zumsg2(name + ":" + disk.path);
    warn("File not available.");
    return false;
}

// FSNEWFILE3: created, where neither its path nor numbered file 1 is there.
bool open_new(int slot, std::string_view fname, const std::string& name, const SetOnDisk& disk) {
    if (disk.exists || disk.numbered) {
        zumsg2(name + ":" + disk.path);
        warn("File already exists on disk, cannot open as \"NEW\".");
        return false;
    }
    return createset(slot, fname, disk.path, FSNEWFILE3);
}

// FSUNKNOWN3: the files of the caller's description opened where the set is there, created where not.
bool open_unknown(int slot, FileSetInfo& info, std::string_view fname, const SetOnDisk& disk) {
    if (!disk.exists && !disk.numbered) return createset(slot, fname, disk.path, FSUNKNOWN3);
    return open_described_files([&](int f) {
        std::string lname = std::string(fname);
        if (modfileset.nfileset > 1 && !name_member(fname, disk.path, f, lname)) return false;
        if (!open_set_file(info, lname, FSUNKNOWN3, "OPENSET")) return false;
        add_rows(info, lname);
        return true;
    });
}

// FSCREA3: the files of the caller's description that are there are removed, then the set is created.
bool open_create(int slot, std::string_view fname, const SetOnDisk& disk) {
    if (disk.exists || disk.numbered) {
        for (int f = 1; f <= modfileset.nfileset; ++f) {
            std::string fpath = disk.path;
            if (modfileset.nfileset > 1 && !numbered_path(fname, disk.path, f, fpath)) return false;
            if (file_exists(fpath) == 1) {
                const int st = rmfile(fpath);
                if (st != 0) {
                    warn("Error number" + fmt_int(st, 9) + "  removing file " + fpath);
                    return false;
                }
            }
        }
    }
    return createset(slot, fname, disk.path, FSCREA3);
}

void illegal_status(int fstatus) {
    warn("File opening error: illegal FSTATUS argument.");
    // "4 -UNKNOWN" is the system's own text, kept as it is.
    zumsg2("Legal values: 1-READONLY, 2-READ/WRITE, 3-NEW, 4 -UNKNOWN");
    zumsg2("Value supplied by caller:" + fmt_int(fstatus, 9));
}

}  // namespace

bool openset(std::string_view fname, int fstatus, std::string_view /*pgname*/) {
    FileSetTable& t = modfileset;
    if (!t.initialised) init_table(t);
    if (!set_name_ok(fname)) return false;
    const std::string name = name16(fname);

    const int open_slot = index1(fname, MXFILESETS, t.rnames);
    if (open_slot > 0) {
        if (fstatus != FSCREA3) return open_again(open_slot, fname, fstatus, name);
        if (!close_to_create(fname, name)) return false;
    } else if ((fstatus == FSNEWFILE3 || fstatus == FSUNKNOWN3 || fstatus == FSCREA3) && !described(fname, name)) {
        return false;
    }

    const int slot = free_slot(name);
    if (slot == 0) return false;
    SetOnDisk disk;
    if (!find_on_disk(fname, name, slot, disk)) return false;
    FileSetInfo& info = claim_slot(slot, fname, fstatus);

    bool ok = false;
    switch (fstatus) {
        case FSREADONLY3:
        case FSREADWRITE3:
            ok = open_existing(info, fname, fstatus, name, disk);
            break;
        case FSNEWFILE3:
            ok = open_new(slot, fname, name, disk);
            break;
        case FSUNKNOWN3:
            ok = open_unknown(slot, info, fname, disk);
            break;
        case FSCREA3:
            ok = open_create(slot, fname, disk);
            break;
        default:
            illegal_status(fstatus);
            break;
    }
    if (!ok) return fail_open(slot);
    ++t.nopensets;
    return true;
}

std::string promptset(std::string_view prompt, int fstatus, std::string_view dflt, std::string_view caller) {
    if (promptset_first.first()) {
        int status = 0;
        promptset_on = envyn("PROMPTFLAG", "Prompt for input flag", true, status);
    }
    const bool none_allowed = prompt.find("\"NONE\"") != std::string_view::npos;
    const std::string none = name16("NONE");
    const std::string ending = "Ending program \"" + trimmed(caller) + "\".";
    auto open_failed = [](std::string_view name) {
        const std::string msg = "Could not open file set \"" + trimmed(name) + "\".";
        zumsg2(msg);
        return msg;
    };

    if (!promptset_on) {
        const std::string name = name16(dflt);
        if (none_allowed) {
            if (same_text(name, "NONE")) return none;
            Text<PATHLEN3> value;
            int status = 0;
            envstr(name, "Input file name", " ", value, status);
            if (status < 0) return none;
        }
        if (openset(name, fstatus, caller)) return name;
        const std::string msg = open_failed(name);
        zuexit(caller, 0, 0, msg, 2);
    }

    const std::string line = trimmed(prompt) + " [" + trimmed(dflt) + "] >> ";
    for (;;) {
        unit_write_line(STDOUT_UNIT, "");
        unit_write_line(STDOUT_UNIT, "     " + line);
        unit_flush(STDOUT_UNIT);
        std::string answer;
        const int iostat = read_stdin_line(NAMELEN3, answer, "PROMPTSET");
        if (iostat == IO_END) zuexit(caller, 0, 0, ending, 2);
        if (iostat != IO_OK) {
            zumsg2("Could not read your response");
            if (getyn("Try again?", true)) continue;
            zuexit("PROMPTSET", 0, 0, "Could not read logical name for file set", 2);
        }
        const std::size_t bang = answer.find('!');
        if (bang != std::string::npos) answer.resize(bang);
        Text<NAMELEN3> name(answer);
        if (name == "") name = dflt;
        if (none_allowed && name == "NONE") return none;
        if (openset(name.view(), fstatus, caller)) return std::string(name.view());
        open_failed(name.view());
        if (!getyn("Try again?", true)) zuexit(caller, 0, 0, ending, 2);
    }
}

}  // namespace ganto
