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
#include "files/lifecycle.hpp"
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
    int fid = name2fid(fname);
    if (fid < 0) return false;
    const std::string name(fname);

    if (fid > 0) {
        FileEntry& e = entry(fid);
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
                break;
            default:
                // An illegal status is refused for an open file just as for one that is not open.
                illegal_status(fstatus);
                return false;
        }
    } else if (fstatus == FSNEWFILE3 || fstatus == FSUNKNOWN3 || fstatus == FSCREA3) {
        if (!ckdesc3(fname)) {
            warn("Error:   bad file description in FDESC");
            return false;
        }
    }

    fid = 0;
    for (int f = 1; f <= MXFILES3; ++f) {
        if (entry(f).LNAME == MISSNAME3) {
            fid = f;
            break;
        }
    }
    if (fid == 0) {
        warn("Could not open " + name + ":  Maximum number of files already opened.");
        return false;
    }
    FileEntry& e = entry(fid);
    next_slot_generation(fid);

    bool marked = false;
    const std::string val = without_volatile_mark(logical_value(fname), marked);
    e.VOLATILE = marked;

    e.LNAME = fname;
    e.NCID = 0;  // no storage yet: a path names a netCDF file unless its prefix says otherwise
    e.READONLY = fstatus == FSREADONLY3;

    const std::string pname(Text<NAMELEN3>(pgname).view());
    std::string_view value = val;
    const ValuePrefix* p = value_prefix(upper(val));
    if (p != nullptr) {
        if (!p->refusal.empty()) {
            warn(std::string(p->refusal));
            return free_slot(fid);
        }
        if (storage_ops(p->kind).read_only && fstatus != FSREADONLY3) {
            zumsg2(name + ":" + std::string(trim_blanks(val)));
            warn("LIST-File not readonly.");
            return free_slot(fid);
        }
        e.NCID = storage_code(p->kind);
        value.remove_prefix(p->path_from);
        if (!storage(e).has_path) {
            // In-memory files are made from the current description whatever the status; a list is opened
            // from its members, and counts as a file that does not exist.
            const bool ok = storage(e).always_create ? storage(e).create(value, fid, pname)
                                                     : opnfil3(value, fid, 0, pname);
            if (!ok) return free_slot(fid);
            raise_maxfid(fid);
            opnlog3(fid, val, fstatus);
            return true;
        }
    }
    std::string path;
    if (!checked_path(value, path)) {
        zumsg2(name + ":" + std::string(trim_blanks(value)).substr(0, 80) + "...");
        warn(path_too_long() + ".");
        return free_slot(fid);
    }
    const int exists = file_exists(path);
    if (exists < 0) {
        zumsg2(name + ":" + path);
        warn("Error number" + fmt_int(-exists, 9) + "  inquiring about file.");
        return free_slot(fid);
    }
    // An open for writing stamps the file, and a re-creation deletes it.
    const bool writes = fstatus == FSREADWRITE3 || fstatus == FSUNKNOWN3 || fstatus == FSCREA3;
    if (exists == 1 && writes && open_refused(path, fname)) return free_slot(fid);

    bool ok = false;
    bool created = false;  // the file is this open's own
    switch (fstatus) {
        case FSREADONLY3:
        case FSREADWRITE3:
            if (exists == 1) {
                ok = opnfil3(path, fid, fstatus == FSREADONLY3 ? 0 : 1, pname);
            } else {
                zumsg2(name + ":" + path);
                warn("File not available.");
            }
            break;
        case FSNEWFILE3:
            if (exists == 1) {
                warn("File already exists.");
            } else {
                ok = created = crtfil3(path, fid, pname);
            }
            break;
        case FSUNKNOWN3:
            if (exists == 1) {
                // The file must agree with the description before the open for writing stamps it.
                ok = opnfil3(path, fid, 1, pname, &chkfil3);
            } else {
                ok = created = crtfil3(path, fid, pname);
            }
            break;
        case FSCREA3:
            // A description that cannot be created leaves the existing file as it is.
            if (!creatable(fid)) break;
            if (exists == 1) {
                const int st = rmfile(path);
                if (st != 0) {
                    warn("Error number" + fmt_int(st, 9) + "  removing " + name + " from pathname:");
                    zumsg2(path);
                    break;
                }
            }
            ok = created = crtfil3(path, fid, pname);
            break;
        default:
            illegal_status(fstatus);
            break;
    }
    if (!ok) return free_slot(fid);
    if (created) note_created(fid, path);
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
