// The seam between the file interface and the storage kinds: one table of operations per kind, and the one
// function that tells a slot's kind from its entry. The routines of the file interface (open3, close3,
// syncfid, opnlog3, opnfil3, crtfil3, desc3, chkfil3, read3, write3, the flag and variable transfers) do what
// is common to every kind and call through the table for the rest, so that a kind is added by filling in
// its entry.
//
// Modelled on netCDF-C's dispatch table per format, and its I/O table per medium (in memory or on disk).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_identity.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/state3.hpp"
#include "ganto/text.hpp"

namespace ganto {

enum class StorageKind {
    none,          // no storage yet: the slot is being filled (or a failed open left it); a path is netCDF
    netcdf,        // a netCDF dataset, NCID its id
    buffered,      // an in-memory file (BUFFERFIL3)
    virtual_file,  // VIRTUALFIL3: never produced, such names are refused
    list,          // a read-only list of files read as one (LISTFIL3)
    binary,        // a native binary file (BINFIL3)
};

// The kind of the slot's storage, from its NCID. The only place that reads NCID as a kind code.
StorageKind storage_kind(const FileEntry& e);
// The NCID that marks a slot of the kind before its storage is opened or created (0 for netCDF and none).
int storage_code(StorageKind kind);

// Who asks for a file to be closed: each reports a failure in its own form.
enum class Closer { close3, shut3 };

struct StorageOps {
    StorageKind kind;

    // Opening an existing file for a slot that open3 has named (opnfil3, same arguments and answer).
    bool (*open)(std::string_view path, int fid, int mode, std::string_view pgname, bool (*accept)(int fid));
    // Creating a file for the slot from the current description, its limits checked (crtfil3).
    bool (*create)(std::string_view path, int fid, std::string_view pgname);
    // Closing the file (fname as the caller passed it); false after reporting the failure in the closer's
    // form. The entry is left to the caller (see failed_close_releases).
    bool (*close)(int fid, std::string_view fname, Closer who);
    // Forcing the file's data to disk (syncfid, after its common checks).
    bool (*sync)(int fid);
    // What the report on an opened file says of its storage: the execution id and the start of the access
    // line. False when no report follows (it has logged why, if anything).
    bool (*report)(const FileEntry& e, Text<DESCLEN3>& execid, std::string& opened_as);
    // The texts of the description that the entry does not hold (desc3, after the entry's fields are
    // copied and a volatile file on disk is synchronised).
    bool (*describe)(int fid, std::string_view fname);

    // Kinds that hold whole records (in-memory files) move them at read3 and write3, after the argument
    // checks and the record number: no flags, no layouts by file type. nullptr: records go through the
    // time-step flags and the layouts of the file type.
    bool (*read_record)(int fid, int vid, int layer, int jdate, int jtime, void* buffer);
    bool (*write_record)(int fid, int vid, int jdate, int jtime, int record, const void* buffer);
    // While the kind's records are not offered by this build: the warning of read3 and write3.
    std::string_view record_refusal;

    // The slot whose records hold the step: a list's member replaces fid. False after a warning when no
    // slot holds it.
    bool (*step_slot)(int& fid, int jdate, int jtime);
    // The flag pairs of the record: of variable vid, or of variables 1 to pairs.size() / 2 when vid < 1.
    // False with the failure's text (fname names the file in it), which rdtflag warns when verbose.
    bool (*read_flags)(int fid, int vid, int record, std::span<int> pairs, std::string_view fname,
                       std::string& failure);
    // Writes one variable's flag pair into the record (wrtflag, after its common checks).
    bool (*write_flag)(int fid, int vid, const int flags[2], int record);
    // Whether the file holds the values of variable vid (from 1) in the record whole, where a read of the
    // step would look for them: false, with the failure's text (naming the slot's file), when the file ends
    // before them. Asked without reading the values, at the cost of a header read at most; a kind that
    // cannot tell before reading (netCDF-4 files) or that holds what it holds (in-memory files) answers true.
    bool (*holds_record)(int fid, int vid, int record, std::string& failure);
    // Readies the file for a write into the record (write3, before the layouts move anything).
    bool (*prepare_write)(int fid, int record);
    // The data of one variable or of all of them, for one record (rdvars and wrvars, same arguments).
    bool (*read_vars)(int fid, int vid, const Dims5& start, const Dims5& count, int64_t nelems, void* buffer);
    bool (*write_vars)(int fid, int vid, const int flags[2], int record, const Dims5& start, const Dims5& count,
                       int64_t nelems, const void* buffer);

    bool on_disk;           // a volatile file is synchronised before it is described
    bool separate_headers;  // the record headers of the list-type files lie in variables of their own, moved
                            // apart from the data; otherwise they travel with the data
    bool vertical_grid;     // the file keeps a vertical grid that a description can be compared with
    bool read_only;         // the kind can only be read
    bool has_path;          // the value names a file whose existence decides between opening and creating
    bool always_create;     // open3 creates the file from the current description whatever the status
    bool failed_close_releases;  // a failed close leaves nothing to close again: close3 frees the slot
                                 // all the same; otherwise the entry stays, so that the caller may retry
};

// The operations of a kind, and of the slot's kind.
const StorageOps& storage_ops(StorageKind kind);
inline const StorageOps& storage(const FileEntry& e) { return storage_ops(storage_kind(e)); }

// The entries of each kind, in the back-end that builds it.
extern const StorageOps netcdf_storage;
extern const StorageOps buffered_storage;
extern const StorageOps binary_storage;
extern const StorageOps list_storage;

// The netCDF back-end's opening and creation (backends/netcdf.hpp). A slot that no other kind has claimed
// is opened and created by them: its path names a netCDF file.
bool netcdf_open(std::string_view path, int fid, int mode, std::string_view pgname, bool (*accept)(int fid));
bool netcdf_create(std::string_view path, int fid, std::string_view pgname);

// The file on disk that a slot's storage is, by its identity, so that two names of one file (the same
// path, or hard links to one file) are known as one whatever the kind. A kind with a file on disk notes it
// as its open or creation of the file succeeds, from the descriptor that opened or created it (never from
// a look at the path, which another program may have given to another file since); the note holds until
// the file leaves the slot (its generation changes). A slot with nothing noted is no file on disk.
void note_slot_file(int fid, int fd);
// The same for a file that the kind has just created, where nothing was: a descriptor of the note's own on
// the file is held besides, from now until the file leaves the slot or the descriptor is taken, so that
// the file's inode cannot be handed to another file while a removal of the created file may still come.
// Nothing is noted when no such descriptor can be had.
void note_created_slot_file(int fid, int fd);
// The descriptor held on the slot's created file, handed to the caller, who closes it; -1 when the slot's
// open file was not created by its kind or nothing is held.
int take_created_slot_file(int fid);
// Closes what is held on the file that has just left the slot (a close).
void release_created_slot_file(int fid);

// The descriptor that a library which keeps its descriptors to itself (netCDF) opens on a file in a call:
// the process's descriptors are listed as this is made, just before the call, and again just after it.
class NewDescriptor {
public:
    NewDescriptor();
    // The one regular file among the new descriptors, the library's; -1 when there is not exactly one.
    int regular_file() const;
    // The same for an open of the file at path. Where no descriptor is new, since the library shares one
    // that it had open on the same file (HDF5 does, for a netCDF-4 file opened twice), the descriptor
    // open before the call on the file that is at path now; -1 when there is none.
    int opened_file(const std::string& path) const;

private:
    std::vector<int> before_;  // ascending
    int new_regular_files(int& fd) const;
};

// The identity noted for the slot's open file; none when nothing is noted. Two slots whose files have
// the same identity (same_file) are open on one file on disk.
std::optional<FileIdentity> slot_file(int fid);

// Answers shared by the entries of kinds that have nothing of their own for an operation.
namespace no_storage {
bool close(int fid, std::string_view fname, Closer who);
bool sync(int fid);
bool report(const FileEntry& e, Text<DESCLEN3>& execid, std::string& opened_as);
bool describe(int fid, std::string_view fname);
bool step_slot(int& fid, int jdate, int jtime);
bool read_flags(int fid, int vid, int record, std::span<int> pairs, std::string_view fname, std::string& failure);
bool write_flag(int fid, int vid, const int flags[2], int record);
bool holds_record(int fid, int vid, int record, std::string& failure);
bool prepare_write(int fid, int record);
bool read_vars(int fid, int vid, const Dims5& start, const Dims5& count, int64_t nelems, void* buffer);
bool write_vars(int fid, int vid, const int flags[2], int record, const Dims5& start, const Dims5& count,
                int64_t nelems, const void* buffer);
}  // namespace no_storage

// What rdvars and wrvars of the kinds on disk refuse before anything moves. A variable index past the
// file's nvars variables (an index below 1 stands for all of them): false after the line "ROUTINE:
// variable N not in file F" (file as given).
bool variable_in_file(const char* routine, int vid, int nvars, std::string_view file);

// Adds to bytes those of nelems values of each of the variables first to last (value_bytes(v) bytes a
// value), as a buffer that holds the variables one after the other takes them. False when nelems is
// negative or a product or sum does not fit in 64 bits.
template <class ValueBytes>
bool add_values_bytes(int64_t nelems, int first, int last, int64_t& bytes, ValueBytes value_bytes) {
    if (nelems < 0) return false;
    for (int v = first; v <= last; ++v) {
        int64_t b = 0;
        if (__builtin_mul_overflow(nelems, static_cast<int64_t>(value_bytes(v)), &b) ||
            __builtin_add_overflow(bytes, b, &bytes)) {
            return false;
        }
    }
    return true;
}

// The failure text of holds_record for a file of length bytes whose values of variable vid (from 1) in
// the record end at byte end.
std::string ends_before_values(const FileEntry& e, int vid, int record, int64_t end, int64_t length);

// The entry of a kind with no operation of its own: each kind's entry starts from it and replaces what
// the kind does itself.
constexpr StorageOps storage_defaults(StorageKind kind) {
    return {
        .kind = kind,
        .open = netcdf_open,
        .create = netcdf_create,
        .close = no_storage::close,
        .sync = no_storage::sync,
        .report = no_storage::report,
        .describe = no_storage::describe,
        .read_record = nullptr,
        .write_record = nullptr,
        .record_refusal = {},
        .step_slot = no_storage::step_slot,
        .read_flags = no_storage::read_flags,
        .write_flag = no_storage::write_flag,
        .holds_record = no_storage::holds_record,
        .prepare_write = no_storage::prepare_write,
        .read_vars = no_storage::read_vars,
        .write_vars = no_storage::write_vars,
        .on_disk = true,
        .separate_headers = false,
        .vertical_grid = true,
        .read_only = false,
        .has_path = true,
        .always_create = false,
        .failed_close_releases = false,
    };
}

}  // namespace ganto
