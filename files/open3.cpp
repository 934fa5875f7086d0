// Opening, closing and synchronising files by logical name, and the report on an opened file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "backends/storage.hpp"
#include "files/file_identity.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"
#include "records/copy3.hpp"

namespace ganto {

namespace {

void warn(const std::string& msg) { zuwarn("OPEN3", 0, 0, msg); }

std::string upper(std::string_view s) {
    std::string u(s);
    upcase(u);
    return u;
}

// Values that select a storage kind other than a netCDF path, by their first characters (compared in upper
// case). A kind this system does not offer is refused with its warning; the path of an offered kind is the
// rest of the value after path_from characters.
struct ValuePrefix {
    std::string_view prefix;
    StorageKind kind;
    std::string_view refusal;  // empty for the kinds that are offered
    std::size_t path_from;
};

constexpr ValuePrefix VALUE_PREFIXES[] = {
    {"BUFFERED", StorageKind::buffered, {}, 0},
    {"VIRTUAL ", StorageKind::virtual_file, "VIRTUAL files not implemented in this GANTO version", 0},
    {"PVM:", StorageKind::virtual_file, "VIRTUAL files not implemented in this GANTO version", 0},
    {"MPI:", StorageKind::none, "PMPI files not implemented in this GANTO version", 0},  // no kind of this system
    {"BIN:", StorageKind::binary, {}, 4},
    {"LIST:", StorageKind::list, {}, 0},
};

const ValuePrefix* value_prefix(std::string_view upper_value) {
    for (const ValuePrefix& p : VALUE_PREFIXES) {
        if (upper_value.starts_with(p.prefix)) return &p;
    }
    return nullptr;
}

// Frees the slot taken for an open that failed.
bool free_slot(int fid) {
    entry(fid).LNAME = MISSNAME3;
    return false;
}

void raise_maxfid(int fid) {
    if (bstate3.MAXFID < fid) bstate3.MAXFID = fid;
}

void illegal_status(int fstatus) {
    warn("File opening error:  illegal FSTATUS argument.");
    zumsg2("Legal: 1-READONLY, 2-READ/WRITE, 3-NEW, 4-UNKNOWN");
    zumsg2("Value supplied by caller:" + fmt_int(fstatus, 9));
}

// By open status, clamped to 0 to 6; the blank in "NEW(READ-WRITE )" is kept exactly as it stands.
constexpr std::array<std::string_view, 7> STATUS_NAMES = {
    "????????????????", "OLD:READ-ONLY", "OLD:READ-WRITE", "NEW(READ-WRITE )",
    "UNKNOWN(R-W)",     "NEW(CREAT/TRUNC)", "????????????????"};

std::string_view type_name(int ftype) {
    switch (ftype) {
        case KFEVNT3: return "KFEVNT3";
        case DGRAPH3: return "DGRAPH3";
        case CUSTOM3: return "CUSTOM3";
        case DCTNRY3: return "DCTNRY3";
        case GRDDED3: return "GRDDED3";
        case BNDARY3: return "BNDARY3";
        case IDDATA3: return "IDDATA3";
        case PROFIL3: return "PROFIL3";
        case GRNEST3: return "GRNEST3";
        case SMATRX3: return "SMATRX3";
        default: return "UNKNOWN";
    }
}

std::string access_text(const FileEntry& e) {
    if (e.VOLATILE) return e.READONLY ? "VOLATILE READONLY" : "VOLATILE READWRITE";
    return e.READONLY ? "READONLY" : "READWRITE";
}

// The file on disk that an open created, by slot: the open creates only where nothing is (netCDF with
// NC_NOCLOBBER, native binary files exclusively), and the file is known by what its kind noted of it from
// the descriptor that created it; the kind holds a descriptor on it while it is in the slot. It holds
// while the slot's generation is the one of that open.
struct CreatedFile {
    uint64_t generation = 0;  // 0: no open of the slot created a file
    std::string path;
};
std::array<CreatedFile, MXFILES3> created_files;

void note_created(int fid, const std::string& path) {
    CreatedFile& c = created_files[static_cast<std::size_t>(fid - 1)];
    c = {};
    if (slot_file(fid)) {
        c.generation = slot_generation(fid);
        c.path = path;
    }
}

// Moves a file in one step, never over another file; 0 or the errno of the failure.
int move_file(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot refuse to replace: a name that is free is taken instead.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The k-th name under which a removal moves the file at path aside: in the same folder, the file's own
// name (cut so that the whole fits in a file name) followed by ".ganto-removing-PID-K", so that a file
// left under it lies beside the path, by its name.
std::string aside_path(const std::string& path, int k) {
    const std::filesystem::path at(path);
    const std::filesystem::path folder = at.has_parent_path() ? at.parent_path() : std::filesystem::path(".");
    const std::string suffix = ".ganto-removing-" + std::to_string(::getpid()) + "-" + std::to_string(k);
    std::string name = at.filename().string();
    name.resize(std::min(name.size(), NAME_MAX - suffix.size()));
    return (folder / (name + suffix)).string();
}

// Removes the file that an open created, held open by the descriptor held (so that no other file can have
// been given its inode), if the path still leads to it. The path's file is first moved aside, in one step,
// and only then compared with the held file: a file that another program puts at the path at any moment
// is never the one removed. A file moved aside and not removed (another program's, or the created file
// where the removal fails) goes back to the path, unless yet another has taken the path meanwhile; the log
// says where it is.
bool remove_own_file(const CreatedFile& made, int held) {
    std::string aside;
    int st = EEXIST;
    for (int k = 0; k < 100 && st == EEXIST; ++k) {
        aside = aside_path(made.path, k);
        st = move_file(made.path, aside);
    }
    if (st != 0) {
        zumsg2("Could not remove " + made.path + ": " + std::strerror(st));
        return false;
    }
    const std::optional<FileIdentity> own = file_identity(held);
    const bool ours = own && same_file(own, file_identity_at(aside, FollowLinks::no));
    if (ours && rmfile(aside) == 0) return true;
    const int back = move_file(aside, made.path);
    const std::string lies =
        " now at " + aside +
        (back == EEXIST ? " since another file has taken the path"
                        : " since it could not be moved back: " + std::string(std::strerror(back)));
    if (ours) {
        zumsg2("Could not remove " + made.path + ", which its open created; it is" +
               (back == 0 ? " back at its path" : lies));
    } else {
        zumsg2("The file at " + made.path + " is not the one its open created; it is not removed" +
               (back == 0 ? "" : ", and is" + lies));
    }
    return false;
}

// The file that the open of the open file fname created, or nullptr.
const CreatedFile* created_file(std::string_view fname) {
    const int fid = name2fid(fname);
    if (fid < 1) return nullptr;
    const CreatedFile& c = created_files[static_cast<std::size_t>(fid - 1)];
    return c.generation != 0 && c.generation == slot_generation(fid) ? &c : nullptr;
}

// open3 of a file that is open already, in slot fid: open3's answer, or none when the status creates the
// file anew and it has been closed for that.
std::optional<bool> open_again(int fid, std::string_view fname, int fstatus) {
    const std::string name(fname);
    const FileEntry& e = entry(fid);
    switch (fstatus) {
        case FSNEWFILE3:
            warn("File " + name + " already opened;  cannot subsequently create it \"NEW\".");
            return false;
        case FSUNKNOWN3:
            if (e.READONLY) {
                warn("File " + name + " already opened READONLY;  cannot subsequently open it \"UNKNOWN");
                return false;
            }
            return chkfil3(fid);
        case FSREADWRITE3:
            if (e.READONLY) {
                warn("File " + name + " already opened READONLY;  cannot subsequently open it \"READ/WRITE");
                return false;
            }
            return true;
        case FSREADONLY3:
            return true;
        case FSCREA3:
            // Closing the file, deleting it and creating it anew changes it.
            if (change_refused(fid, "OPEN3")) return false;
            if (!ckdesc3(fname)) {
                warn("Error:  bad file description in FDESC");
                return false;
            }
            if (!close3(fname)) {
                warn("File " + name + " already opened; Could not close to reopen with status FSCREA3");
                return false;
            }
            warn("File " + name + " already opened; Closing, deleting, and re-opening it");
            return std::nullopt;
        default:
            // An illegal status is refused for an open file just as for one that is not open.
            illegal_status(fstatus);
            return false;
    }
}

// The first free slot of the table; 0 when none is free.
int free_fid() {
    for (int f = 1; f <= MXFILES3; ++f) {
        if (entry(f).LNAME == MISSNAME3) return f;
    }
    return 0;
}

// One open of a file that is not open yet, in the free slot fid.
struct Opening {
    int fid;
    std::string_view fname;  // the logical name as the caller passed it
    std::string name;
    int fstatus;
    std::string pname;  // the caller's program name, cut or padded to 16 characters
};

// The file takes the slot under its logical name, with no storage yet (a path names a netCDF file unless
// its prefix says otherwise); the logical name's value without its volatile mark.
std::string name_slot(const Opening& o) {
    FileEntry& e = entry(o.fid);
    next_slot_generation(o.fid);
    bool marked = false;
    std::string val = without_volatile_mark(logical_value(o.fname), marked);
    e.VOLATILE = marked;
    e.LNAME = o.fname;
    e.NCID = 0;
    e.READONLY = o.fstatus == FSREADONLY3;
    return val;
}

// Whether the storage kind that the value's prefix selects is offered, and can be opened under the status;
// otherwise false after the warning.
bool kind_accepted(const ValuePrefix& p, const Opening& o, const std::string& val) {
    if (!p.refusal.empty()) {
        warn(std::string(p.refusal));
        return false;
    }
    if (storage_ops(p.kind).read_only && o.fstatus != FSREADONLY3) {
        zumsg2(o.name + ":" + std::string(trim_blanks(val)));
        warn("LIST-File not readonly.");
        return false;
    }
    return true;
}

// The open of a kind whose value names no file on disk: in-memory files are made from the current
// description whatever the status; a list is opened from its members, and counts as a file that does not
// exist.
bool open_without_path(const Opening& o, std::string_view value, const std::string& val) {
    const StorageOps& ops = storage(entry(o.fid));
    const bool ok = ops.always_create ? ops.create(value, o.fid, o.pname) : opnfil3(value, o.fid, 0, o.pname);
    if (!ok) return free_slot(o.fid);
    raise_maxfid(o.fid);
    opnlog3(o.fid, val, o.fstatus);
    return true;
}

// The path of the file on disk that the value names, and whether a file is there; false after the warning
// when the path is too long, the file cannot be asked about, or the open would write to a file that a
// copy's correction may not change.
bool disk_file(const Opening& o, std::string_view value, std::string& path, bool& exists) {
    if (!checked_path(value, path)) {
        zumsg2(o.name + ":" + std::string(trim_blanks(value)).substr(0, 80) + "...");
        warn(path_too_long() + ".");
        return false;
    }
    const int there = file_exists(path);
    if (there < 0) {
        zumsg2(o.name + ":" + path);
        warn("Error number" + fmt_int(-there, 9) + "  inquiring about file.");
        return false;
    }
    exists = there == 1;
    // An open for writing stamps the file, and a re-creation deletes it.
    const bool writes = o.fstatus == FSREADWRITE3 || o.fstatus == FSUNKNOWN3 || o.fstatus == FSCREA3;
    return !(exists && writes && open_refused(path, o.fname));
}

// What the open of a file on disk did.
enum class Outcome { failed, opened, created };

Outcome opened_if(bool ok) { return ok ? Outcome::opened : Outcome::failed; }
Outcome created_if(bool ok) { return ok ? Outcome::created : Outcome::failed; }

// FSREADONLY3 and FSREADWRITE3: the file must be there.
Outcome open_old(const Opening& o, const std::string& path, bool exists) {
    if (exists) return opened_if(opnfil3(path, o.fid, o.fstatus == FSREADONLY3 ? 0 : 1, o.pname));
    zumsg2(o.name + ":" + path);
    warn("File not available.");
    return Outcome::failed;
}

// FSNEWFILE3: the file must not be there.
Outcome open_new(const Opening& o, const std::string& path, bool exists) {
    if (exists) {
        warn("File already exists.");
        return Outcome::failed;
    }
    return created_if(crtfil3(path, o.fid, o.pname));
}

// FSUNKNOWN3: the file is opened for writing when it is there, else created.
Outcome open_unknown(const Opening& o, const std::string& path, bool exists) {
    // The file must agree with the description before the open for writing stamps it.
    if (exists) return opened_if(opnfil3(path, o.fid, 1, o.pname, &chkfil3));
    return created_if(crtfil3(path, o.fid, o.pname));
}

// FSCREA3: the file is created anew, a file that is there deleted first.
Outcome open_created(const Opening& o, const std::string& path, bool exists) {
    // A description that cannot be created leaves the existing file as it is.
    if (!creatable(o.fid)) return Outcome::failed;
    if (exists) {
        const int st = rmfile(path);
        if (st != 0) {
            warn("Error number" + fmt_int(st, 9) + "  removing " + o.name + " from pathname:");
            zumsg2(path);
            return Outcome::failed;
        }
    }
    return created_if(crtfil3(path, o.fid, o.pname));
}

Outcome open_by_status(const Opening& o, const std::string& path, bool exists) {
    switch (o.fstatus) {
        case FSREADONLY3:
        case FSREADWRITE3: return open_old(o, path, exists);
        case FSNEWFILE3: return open_new(o, path, exists);
        case FSUNKNOWN3: return open_unknown(o, path, exists);
        case FSCREA3: return open_created(o, path, exists);
        default: illegal_status(o.fstatus); return Outcome::failed;
    }
}

}  // namespace

bool disk_path(std::string_view lname, std::string& path) {
    bool marked = false;
    const std::string val = without_volatile_mark(logical_value(lname), marked);
    std::string_view value = val;
    if (const ValuePrefix* p = value_prefix(upper(val))) {
        if (!p->refusal.empty() || !storage_ops(p->kind).has_path) return false;
        value.remove_prefix(p->path_from);
    }
    return checked_path(value, path);
}

bool open3(std::string_view fname, int fstatus, std::string_view pgname) {
    const int open_slot = name2fid(fname);
    if (open_slot < 0) return false;
    const std::string name(fname);
    if (open_slot > 0) {
        if (const std::optional<bool> answer = open_again(open_slot, fname, fstatus)) return *answer;
    } else if (fstatus == FSNEWFILE3 || fstatus == FSUNKNOWN3 || fstatus == FSCREA3) {
        if (!ckdesc3(fname)) {
            warn("Error:   bad file description in FDESC");
            return false;
        }
    }

    const int fid = free_fid();
    if (fid == 0) {
        warn("Could not open " + name + ":  Maximum number of files already opened.");
        return false;
    }
    const Opening o{fid, fname, name, fstatus, std::string(Text<NAMELEN3>(pgname).view())};
    const std::string val = name_slot(o);
    std::string_view value = val;
    if (const ValuePrefix* p = value_prefix(upper(val))) {
        if (!kind_accepted(*p, o, val)) return free_slot(fid);
        entry(fid).NCID = storage_code(p->kind);
        value.remove_prefix(p->path_from);
        if (!storage(entry(fid)).has_path) return open_without_path(o, value, val);
    }
    std::string path;
    bool exists = false;
    if (!disk_file(o, value, path, exists)) return free_slot(fid);
    const Outcome outcome = open_by_status(o, path, exists);
    if (outcome == Outcome::failed) return free_slot(fid);
    if (outcome == Outcome::created) note_created(fid, path);
    raise_maxfid(fid);
    opnlog3(fid, path, fstatus);
    return true;
}

bool created_by_open3(std::string_view fname, std::string& path) {
    const CreatedFile* c = created_file(fname);
    if (c == nullptr) return false;
    path = c->path;
    return true;
}

bool close_and_remove_created(std::string_view fname) {
    const CreatedFile* c = created_file(fname);
    if (c == nullptr) return false;
    const CreatedFile made = *c;
    // The descriptor on the created file stays open past the close, until the removal has decided.
    const int held = take_created_slot_file(name2fid(fname));
    static_cast<void>(close3(fname));  // a failed close reports itself; the file goes all the same
    const bool removed = remove_own_file(made, held);
    if (held >= 0) ::close(held);
    return removed;
}

bool close3(std::string_view fname) {
    const int fid = name2fid(fname);
    if (fid == 0) {
        zumsg2("File \"" + std::string(fname) + "\" not currently open");
        return false;
    }
    if (fid < 0 || close_refused(fid)) return false;
    FileEntry& e = entry(fid);
    const StorageOps& ops = storage(e);
    const bool closed = ops.close(fid, fname, Closer::close3);
    if (!closed && !ops.failed_close_releases) return false;  // the entry stays, to try again
    release_slot_state(fid);
    e.FTYPE = MISSINT3;
    e.LNAME = MISSNAME3;
    clear_variables(e);
    if (closed) zumsg2("Closing file " + std::string(fname));
    return closed;
}

bool syncfid(int fid) {
    if (!file_index(fid, FileIndexNeed::holds_file, "SYNCFID")) return false;
    const FileEntry& e = entry(fid);
    if (e.FTYPE == MPIGRID3) {
        zumesg("SYNCFID:  MP:I/PnetCDF not supported for this build");  // "MP:I" kept exactly as it stands
        return false;
    }
    return storage(e).sync(fid);
}

void opnlog3(int fid, std::string_view path, int fstatus) {
    if (!file_index(fid, FileIndexNeed::holds_file, "OPNLOG3")) return;
    const FileEntry& e = entry(fid);
    const int unit = bstate3.LOGUNIT;
    Text<DESCLEN3> execid;
    std::string opened_as;
    if (!storage(e).report(e, execid, opened_as)) return;

    auto line = [unit](const std::string& text) { unit_write_line(unit, trim_blanks("     " + text)); };
    const int sidx = fstatus < 0 ? 0 : (fstatus > 6 ? 6 : fstatus);
    line("");
    line(quoted_trimmed(e.LNAME.view()) + " opened as " + std::string(STATUS_NAMES[static_cast<std::size_t>(sidx)]));
    line("File name " + quoted(trim_blanks(path)));
    line("File type " + std::string(type_name(e.FTYPE)));
    line("Execution ID " + quoted(execid.trimmed()));
    line("Grid name " + quoted(e.GDNAM.trimmed()));
    std::string dims = "Dimensions: " + std::to_string(e.NROWS) + " rows, " + std::to_string(e.NCOLS) + " cols, " +
                       std::to_string(e.NLAYS) + " lays, " + std::to_string(e.NVARS);
    if (e.FTYPE == KFEVNT3) {
        dims += " vbles, " + std::to_string(e.NTHIK) + " max recs/cell, " + std::to_string(e.MXREC) + " total recs";
    } else if (e.FTYPE == BNDARY3) {
        dims += " vbles, " + std::to_string(e.NTHIK) + " cells thick";
    } else {
        dims += " vbles";
    }
    line(dims);
    line(opened_as + access_text(e));
    const std::string start = "Starting date and time" + fmt_int(e.SDATE, 9) + ":" + fmt_int(e.STIME, 6, 6) + " (" +
                              std::string(trim_blanks(dt2str(e.SDATE, e.STIME))) + ")";
    if (e.FTYPE == KFEVNT3) {
        line(start);
        line("Maximum current record number" + fmt_int(e.MXREC, 11, 6));
    } else if (e.TSTEP == 0) {
        line("Time-independent data.");
    } else {
        line(start);
        const int64_t step = std::llabs(static_cast<int64_t>(e.TSTEP));
        line("Timestep                     " + fmt_int(e.TSTEP, 11, 6) + " (" +
             std::string(trim_blanks(hhmmss(static_cast<int>(std::min<int64_t>(step, INT32_MAX))))) + " hh:mm:ss)");
        line("Maximum current record number" + fmt_int(e.MXREC, 10));
    }
    zuflush(unit);
}

}  // namespace ganto
