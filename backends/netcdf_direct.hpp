// Whole records of classic-format netCDF files moved straight between the file and the caller's buffer:
// for a variable's whole record the values are one contiguous run of big-endian bytes, so a pread (or
// pwrite) and a byte swap do what netCDF does per value through its own buffer. Everything else goes
// through netCDF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/classic_header.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "records/hyperslab.hpp"

namespace ganto {

enum class DirectResult {
    not_taken,  // the request is not a whole record the direct path can serve: use netCDF
    done,
    failed,  // the status says why
};

// Opens the file at path (the path netCDF opened) for the slot's direct transfers, once its dataset is
// open and its entry filled, when it is the file that netCDF holds open on library_fd (its own descriptor,
// whose file offset netCDF relies on): another program may have put another file at the path since.
// layout is the one checked before the dataset was opened, which a read-only file keeps until netCDF reads
// its header again (direct_sync); a file open for writing has its layout read from disk at its first
// transfer, and again whenever its header changed, since netCDF rewrites the header (and may move the
// data) whenever definitions change. Each transfer first checks that the layout is still the file's, and
// leaves the request to netCDF when it is not. Without a usable layout, or when the file at the path
// cannot be opened or is not netCDF's, the slot simply has no direct path.
void direct_attach(int fid, const std::string& path, int library_fd, bool writable, const ClassicLayout& layout);

// Closes the slot's file, if any: with every close of its dataset.
void direct_detach(int fid);

// netCDF's sync of the slot's dataset (ncid), a netCDF status. netCDF reads the header of a read-only
// dataset anew there, and the slot's direct reads then take the layout that netCDF read.
int direct_sync(int fid, int ncid);

// The status of a read from a file that ends before the run it reads: the library's own finding, where no
// netCDF call failed; outside every netCDF status and errno, and apart from REFUSED_BY_LIBRARY.
inline constexpr int FILE_ENDS_BEFORE_RUN = REFUSED_BY_LIBRARY + 1;
// The status of a fed write that stopped because a file changed while the values passed: also the
// library's own finding.
inline constexpr int FILE_CHANGED = REFUSED_BY_LIBRARY + 2;

// Reads or writes variable v (from 0) of the slot's entry over slab (netCDF's order) at buffer. A
// failure sets status: the errno of a failed system call, or FILE_ENDS_BEFORE_RUN for a file that ends
// before the run of a step whose flags say it is written (see WrittenStepRead); a fed write's status is
// that of its read where reading failed. Any other read gives zeros for values
// beyond the end of the file, as netCDF does: values never written lie there in a file written with
// netCDF's fill mode off.
DirectResult direct_read(int fid, int v, const Hyperslab& slab, void* buffer, int& status);
DirectResult direct_write(int fid, int v, const Hyperslab& slab, const void* buffer, int& status);

// What a put that brings records into existence writes in them.
enum class NewRecordWrites {
    variable,  // the variable's part of each record the put reaches (wrvars, wrtflag)
    step,      // a step's (write3): the time-step flags of every new record, and the whole of the last one
};

// The records of a put: those the file counts before it, and those it counts after; more than counted
// where the put brings records into existence. A status: 0, or the errno that fails the put.
struct NewRecords {
    std::size_t counted = 0;
    std::size_t reached = 0;
    int status = 0;
};

// Before a put of slab (netCDF's order) into variable varid (its netCDF id) through the slot, whose fill
// mode is off: the records it brings into existence are those past the count of the file's header at this
// put (past netCDF's own count where that is larger; a file without a direct descriptor, netCDF-4, has
// netCDF's count for its header) up to the put's reach. For a classic file open for writing, before any
// byte of the file changes, the put is checked against the process's size limit (RLIMIT_FSIZE) and the
// blocks of what it writes in the new records (`what`) are reserved: a put that cannot be made fails with
// the file as it was. Then the bytes that the file holds where the new records lie, after everything its
// header counts, are cleared without needing room of their own (zeroed in place or freed, where the file
// system can; a hole already reads as zeros), so that the values of those records never written read as
// zeros, as beyond the end of the file, and not as what another writer or netCDF's last buffer block left
// there. The file's length stays, and so does what follows the new records. A failure's status comes after
// a line that says what failed in which file. Nothing is checked or changed for a put within the records
// counted, or of a read-only slot.
NewRecords ready_new_records(int fid, int varid, const Hyperslab& slab, NewRecordWrites what);

// For its scope, reads are of steps whose time-step flags say they are written (read3): their values
// must be in the file, and a file that ends before them has lost them, which fails the read.
class WrittenStepRead {
public:
    WrittenStepRead();
    ~WrittenStepRead();
    WrittenStepRead(const WrittenStepRead&) = delete;
    WrittenStepRead& operator=(const WrittenStepRead&) = delete;
};

// For its scope, the direct reads of slot fid (0: none) are parts of one call that reads the slot's
// variables one after another, such as read3 of all the variables of a step: a read-only slot's header is
// checked once for all of them, at the first, by reading its whole list of variables (the count and every
// entry), rather than at each.
class ReadsOfOneCall {
public:
    explicit ReadsOfOneCall(int fid);
    ~ReadsOfOneCall();
    ReadsOfOneCall(const ReadsOfOneCall&) = delete;
    ReadsOfOneCall& operator=(const ReadsOfOneCall&) = delete;

private:
    int outer_fid_;  // the slot of a scope this one is within, whose check starts again after it
};

// copy3's two steps (see records.hpp). While a hold is set, the first whole-record read the direct path
// would do is only recorded in it, where its bytes lie, and the buffer is left as it is; only a run the
// file holds whole is held.
struct HeldRead {
    bool held = false;
    int fd = -1;  // the reading slot's descriptor, open as long as the slot is
    int64_t offset = 0;
    int64_t bytes = 0;
    int size = 0;  // bytes per value
    int fid = 0;   // the reading slot, whose layout placed the run
    int varid = -1;        // the variable read, by its netCDF id
    uint64_t version = 0;  // of that slot's layout
};
void hold_direct_reads(HeldRead* hold);

// While a feed is set, the write of the feed's buffer takes its values from the held read, through the
// fix: piece by piece when the write moves directly, else they are first read into the buffer (also piece
// by piece, each corrected as it arrives) and netCDF writes them from there. Both files must stay as they
// are through every call of the fix: when the held read's layout, or the layout of a file written piece
// by piece, is no longer the file's after a call, the write stops before it writes another piece.
struct DirectFeed {
    HeldRead read;
    void* buffer = nullptr;
    ValueFix* fix = nullptr;
    bool consumed = false;       // the values have been moved
    bool source_failed = false;  // reading them failed; the write's status is the read's
    int changed = 0;             // the slot of a file that changed while the values passed
};
void feed_direct_writes(DirectFeed* feed);

// Whether the slot's direct path writes, and whether two slots' direct paths reach the same file.
bool direct_writable(int fid);
bool direct_same_file(int a, int b);

// Whether the file holds the whole record (from 1) of variable v (from 0) of the slot's entry where a
// direct read of it would find it; if not, end is the byte where its values end and length the file's.
// True when the direct path would not serve the read: netCDF then reads what lies beyond the end of the
// file as zeros. A few hundred bytes of the header read at most, and the file's length asked.
bool direct_holds_record(int fid, int v, int record, int64_t& end, int64_t& length);

// Tests only: with true, every transfer goes through netCDF; the number of transfers done directly.
void force_netcdf_transfers(bool on);
long direct_transfer_count();
long direct_piecewise_count();  // writes fed piece by piece from a held read

}  // namespace ganto
