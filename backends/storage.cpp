// The kind of a slot's storage, the table of kinds, and the answers of kinds with nothing of their own.
#include "backends/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"

namespace ganto {

// A positive NCID is taken as a netCDF id before the switch, so a marker code can reach its case
// only when it is not positive.
StorageKind storage_kind(const FileEntry& e) {
    if (e.NCID > 0) return StorageKind::netcdf;
    switch (e.NCID) {
        case BUFFERFIL3: return StorageKind::buffered;
        case VIRTUALFIL3: return StorageKind::virtual_file;
        case LISTFIL3: return StorageKind::list;
        case BINFIL3: return StorageKind::binary;
        default: return StorageKind::none;  // 0 while open3 fills the slot, MISSINT3 after a failed open
    }
}

// The netcdf and none kinds both fall out of the switch to 0, which storage_kind reads back as
// none.
int storage_code(StorageKind kind) {
    switch (kind) {
        case StorageKind::buffered: return BUFFERFIL3;
        case StorageKind::virtual_file: return VIRTUALFIL3;
        case StorageKind::list: return LISTFIL3;
        case StorageKind::binary: return BINFIL3;
        case StorageKind::netcdf:
        case StorageKind::none: break;
    }
    return 0;
}

// Only the upper bound is checked, so a vid below 1 passes as all variables; for example, vid 7
// with nvars 5 logs the line and returns false.
bool variable_in_file(const char* routine, int vid, int nvars, std::string_view file) {
    if (vid <= nvars) return true;
    zumesg(std::string(routine) + ":  variable" + fmt_int(vid, 6) + " not in file " + std::string(file));
    return false;
}

// vid counts from 1, so it must lie within VLIST3D's entries for VLIST3D[vid - 1] to name the
// variable.
std::string ends_before_values(const FileEntry& e, int vid, int record, int64_t end, int64_t length) {
    return "File " + std::string(e.LNAME.trimmed()) + " ends at byte " + std::to_string(length) +
           ", before the end of the values of variable " + std::string(e.VLIST3D[vid - 1].trimmed()) + " in record " +
           std::to_string(record) + " at byte " + std::to_string(end);
}

namespace {

// A slot's file on disk, as its kind noted it, and the slot's generation then.
struct SlotFile {
    // The value of slot_generation(fid) when the note was made; once the slot's generation
    // differs, the note counts as nothing.
    uint64_t generation = 0;
    std::optional<FileIdentity> file;  // none: nothing noted
    int held = -1;                     // a descriptor on a file the kind created (note_created_slot_file)
};
std::array<SlotFile, MXFILES3> slot_files{};  // indexed by fid - 1

// Answers only while a file is noted and its generation still matches the slot's, so a note left
// by an earlier file in the slot reads as none; held is not consulted.
const SlotFile* noted_file(int fid) {
    if (!file_index(fid, FileIndexNeed::in_table)) return nullptr;
    const SlotFile& f = slot_files[static_cast<std::size_t>(fid - 1)];
    return f.file && f.generation == slot_generation(fid) ? &f : nullptr;
}

// held is reset to -1 even when nothing was open, so a second call closes nothing.
void release_held(SlotFile& f) {
    if (f.held >= 0) ::close(f.held);
    f.held = -1;
}

// The descriptors the process has open, ascending: /proc/self/fd without the listing's own descriptor or,
// where /proc is not there, each number below the limit of descriptors (at most 65536) that fcntl knows.
std::vector<int> open_descriptors() {
    std::vector<int> fds;
    // The listing also holds entries such as "." and ".."; the whole-name strtol check drops them,
    // and the directory's own descriptor is skipped because it is closed right after.
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (const dirent* de = ::readdir(d)) {
            char* end = nullptr;
            const long fd = std::strtol(de->d_name, &end, 10);
            if (end != de->d_name && *end == '\0' && fd != own) fds.push_back(static_cast<int>(fd));
        }
        ::closedir(d);
        // readdir gives no order, and NewDescriptor binary-searches before_.
        std::sort(fds.begin(), fds.end());
        return fds;
    }
    constexpr rlim_t SCAN_BOUND = 65536;
    rlimit limit{};
    // With a soft limit of 1024, descriptors 0 to 1023 are probed; a larger or unlimited limit, or
    // a failed getrlimit, uses 65536.
    const rlim_t bound = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min(limit.rlim_cur, SCAN_BOUND) : SCAN_BOUND;
    for (int fd = 0; static_cast<rlim_t>(fd) < bound; ++fd) {
        // F_GETFD fails on a number that is not open, so only open descriptors are kept, ascending
        // by the loop.
        if (::fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
    }
    return fds;
}

}  // namespace

// A descriptor held from an earlier creation is closed first; the identity comes from fd, and when
// file_identity gives none the slot reads as unnoted.
void note_slot_file(int fid, int fd) {
    if (!file_index(fid, FileIndexNeed::in_table)) return;
    SlotFile& f = slot_files[static_cast<std::size_t>(fid - 1)];
    release_held(f);
    f.file = file_identity(fd);
    f.generation = slot_generation(fid);
}

// The duplicate is at 3 or above and close-on-exec; if the identity or the duplicate fails, the
// note is dropped, so a created file is never noted without a held descriptor.
void note_created_slot_file(int fid, int fd) {
    note_slot_file(fid, fd);
    if (!file_index(fid, FileIndexNeed::in_table)) return;
    SlotFile& f = slot_files[static_cast<std::size_t>(fid - 1)];
    if (f.file) f.held = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (f.held < 0) f.file.reset();
}

// The caller takes ownership, and the note stays without a held descriptor; a stale note gives -1
// and leaves held untouched.
int take_created_slot_file(int fid) {
    if (noted_file(fid) == nullptr) return -1;
    SlotFile& f = slot_files[static_cast<std::size_t>(fid - 1)];
    const int fd = f.held;
    f.held = -1;
    return fd;
}

// Ignores the generation, so it still closes after the slot has moved on; the identity note is
// kept.
void release_created_slot_file(int fid) {
    if (file_index(fid, FileIndexNeed::in_table)) release_held(slot_files[static_cast<std::size_t>(fid - 1)]);
}

// The list is taken at construction, so the object must be made just before the library call and
// queried just after it.
NewDescriptor::NewDescriptor() : before_(open_descriptors()) {}

// Counts descriptors open now but absent from before_ that fstat calls regular files; fd ends at
// the last, and highest, one found and is untouched when none is.
int NewDescriptor::new_regular_files(int& fd) const {
    int count = 0;
    for (const int f : open_descriptors()) {
        struct stat st {};
        if (!std::binary_search(before_.begin(), before_.end(), f) && ::fstat(f, &st) == 0 && S_ISREG(st.st_mode)) {
            fd = f;
            ++count;
        }
    }
    return count;
}

// Two new regular files give -1 rather than a guess.
int NewDescriptor::regular_file() const {
    int fd = -1;
    return new_regular_files(fd) == 1 ? fd : -1;
}

// When anything is new, the answer matches regular_file; only when nothing is new are the earlier
// descriptors searched for the file now at path.
int NewDescriptor::opened_file(const std::string& path) const {
    int fd = -1;
    const int count = new_regular_files(fd);
    if (count != 0) return count == 1 ? fd : -1;
    const std::optional<FileIdentity> at = file_identity_at(path);
    if (!at) return -1;
    for (const int f : before_) {
        if (same_file(file_identity(f), at)) return f;
    }
    return -1;
}

std::optional<FileIdentity> slot_file(int fid) {
    const SlotFile* f = noted_file(fid);
    return f != nullptr ? f->file : std::nullopt;
}

namespace no_storage {

// With nothing to close or sync, success lets the caller go on.
bool close(int, std::string_view, Closer) { return true; }

bool sync(int) { return true; }

bool report(const FileEntry& e, Text<DESCLEN3>&, std::string&) {
    if (e.FTYPE != MPIGRID3) zumesg("OPNLOG3:  unrecognized file");  // distributed files are not reported
    return false;
}

bool describe(int, std::string_view) { return true; }  // the entry holds all there is

bool step_slot(int&, int, int) { return true; }

// A kind without flags refuses; the text is returned for rdtflag to warn.
bool read_flags(int, int, int, std::span<int>, std::string_view, std::string& failure) {
    failure = "Bad call to RDTFLAG";
    return false;
}

// write_flag has no failure parameter, so the refusal is logged here.
bool write_flag(int fid, int, const int[2], int) {
    zumsg2("WRTFLAG:  invalid file type for " + std::string(entry(fid).LNAME.view()));
    return false;
}

bool holds_record(int, int, int, std::string&) { return true; }  // the read finds out

bool prepare_write(int, int) { return true; }

// Both variable transfers fail after logging the entry's file type and logical name.
bool read_vars(int fid, int, const Dims5&, const Dims5&, int64_t, void*) {
    const FileEntry& e = entry(fid);
    zumesg("RDVARS:  unsupported file type" + fmt_int(e.FTYPE, 9) + " for " + std::string(e.LNAME.view()));
    return false;
}

bool write_vars(int fid, int, const int[2], int, const Dims5&, const Dims5&, int64_t, const void*) {
    const FileEntry& e = entry(fid);
    zumesg("WRVARS:  unsupported file type" + fmt_int(e.FTYPE, 9) + " for " + std::string(e.LNAME.view()));
    return false;
}

}  // namespace no_storage

namespace {

// Virtual files are never produced: their names are refused at opening.
bool virtual_step_slot(int&, int jdate, int jtime) {
    // Warns with the step's date and time and fails, so nothing is read or written.
    zuwarn("RDTFLAG", jdate, jtime, "Bad call to RDTFLAG");
    return false;
}

// Its open and create are netCDF's, so a slot still being filled opens a plain path as netCDF.
constexpr StorageOps NO_STORAGE = storage_defaults(StorageKind::none);

// No vertical grid is kept for comparison with a description.
constexpr StorageOps VIRTUAL_STORAGE = [] {
    StorageOps s = storage_defaults(StorageKind::virtual_file);
    s.step_slot = virtual_step_slot;
    s.vertical_grid = false;
    return s;
}();

}  // namespace

// none falls through the switch to NO_STORAGE.
const StorageOps& storage_ops(StorageKind kind) {
    switch (kind) {
        case StorageKind::netcdf: return netcdf_storage;
        case StorageKind::buffered: return buffered_storage;
        case StorageKind::virtual_file: return VIRTUAL_STORAGE;
        case StorageKind::list: return list_storage;
        case StorageKind::binary: return binary_storage;
        case StorageKind::none: break;
    }
    return NO_STORAGE;
}

}  // namespace ganto
