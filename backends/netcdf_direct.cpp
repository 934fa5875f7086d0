// Direct transfers of whole records of classic netCDF files (see netcdf_direct.hpp).
//
// Coherence with netCDF: files open for writing are opened and created with NC_SHARE, so netCDF keeps no
// data buffered between its calls, and netCDF itself still writes the header, the flags and the record
// count. A record that does not exist yet is written here whole, and then brought into existence through
// netCDF, which writes its last value once more and counts the record. Data are never written here while
// netCDF's fill mode is on, since a fill of the records would overwrite them. Bytes after the records the
// header counts are left as they are until a write through the slot brings records into existence over
// them: what such a write checks and clears is stated at ready_new_records in netcdf_direct.hpp.
//
// Every transfer first makes sure that its layout is the file's: the count of the header's variables,
// and the variable's own entry, which ends with its offset, must be what they were, where they were, when
// the layout was read; one read of the header takes both where they lie close together, and the reads of
// one call that reads a read-only file's variables one after another check its whole list of variables
// once, at the first of them. A file open for writing, whose header netCDF rewrites (and whose data it
// moves) when definitions grow, has its layout read again once its header has changed. A file open
// read-only keeps the layout that netCDF read with the header, at the open and at each synchronisation,
// when netCDF reads the header anew: while the file's own header differs from it, netCDF serves the slot,
// as it alone would.
#include "backends/netcdf_direct.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "backends/byteswap.hpp"
#include "files/file_identity.hpp"
#include "files/filetable.hpp"
#include "ganto/parms3.hpp"
#include "ganto/state3.hpp"
#include "records/copy3.hpp"
#include "records/transfer.hpp"

namespace ganto {

namespace {

struct DirectSlot {
    int fd = -1;
    bool writable = false;
    bool known = false;  // whether layout is the file's (read-only: also the one netCDF read)
    ClassicLayout layout;
    uint64_t version = 0;  // new at every attach, detach and change of layout: what a held read relies on
};

std::array<DirectSlot, MXFILES3> slots;
uint64_t versions = 0;
bool forced_netcdf = false;
long transfers = 0;
long piecewise = 0;
int written_step_reads = 0;
HeldRead* hold = nullptr;
DirectFeed* feed = nullptr;

// The reads of one call under way (ReadsOfOneCall): its slot, and what the check of its header found.
enum class CallCheck { unchecked, current, changed };
struct CallReads {
    int fid = 0;
    CallCheck found = CallCheck::unchecked;
    uint64_t version = 0;  // of the slot's layout that was checked
};
CallReads call;

// The smallest run a file open for writing moves directly: below it, reading the header back costs more
// than netCDF's own transfer.
constexpr int64_t MIN_WRITABLE_RUN = int64_t{64} << 10;

// The longest run of the header read in one call to check a variable's place, rather than two small
// reads: each system call costs about as much as copying sixteen kilobytes from the page cache.
constexpr int64_t ONE_READ_SPAN = int64_t{16} << 10;

// Bytes moved by one system call: small enough that a piece is still in cache when it is swapped.
constexpr std::size_t PIECE = std::size_t{1} << 20;

// Bytes of a fed write's piece: read, corrected and written in the piece buffer while it stays in the
// second-level cache next to the correction's own data. A fix in the host's order takes a part at a time.
constexpr std::size_t FEED_PIECE = std::size_t{256} << 10;
constexpr std::size_t FEED_PART = std::size_t{16} << 10;

// The write scratch buffer of the back-end, reused by every write.
std::vector<unsigned char>& scratch() {
    static std::vector<unsigned char> buffer(PIECE);
    return buffer;
}

// The scratch buffer of a fed write, one for each write under way: a correction may itself write (or
// copy) while the piece it corrects waits in its buffer.
class FeedScratch {
public:
    FeedScratch() {
        if (pool.size() <= depth) pool.push_back(std::make_unique<unsigned char[]>(FEED_PIECE));
        data_ = pool[depth++].get();
    }
    ~FeedScratch() { --depth; }
    FeedScratch(const FeedScratch&) = delete;
    FeedScratch& operator=(const FeedScratch&) = delete;
    unsigned char* data() const { return data_; }

private:
    static inline std::vector<std::unique_ptr<unsigned char[]>> pool;
    static inline std::size_t depth = 0;
    unsigned char* data_;
};

// File order to the host's, or back, in place.
void reorder(unsigned char* p, std::size_t bytes, int size) {
    if constexpr (std::endian::native == std::endian::little) {
        if (size == 4) {
            swap32_in_place(p, bytes);
        } else {
            swap64_in_place(p, bytes);
        }
    }
}

// Between the file's order and the host's (either way: a swap is its own inverse), from one buffer into
// another.
void swapped_copy(const unsigned char* from, unsigned char* to, std::size_t bytes, int size) {
    if constexpr (std::endian::native == std::endian::big) {
        std::memcpy(to, from, bytes);
    } else if (size == 4) {
        swap32_copy(from, to, bytes);
    } else {
        swap64_copy(from, to, bytes);
    }
}

// The whole of n bytes at the offset, into out: 0, or the errno of a failed read, or FILE_ENDS_BEFORE_RUN
// for a file that ends inside the run.
int pread_all(int fd, unsigned char* out, std::size_t n, int64_t offset) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? errno : FILE_ENDS_BEFORE_RUN;
        got += static_cast<std::size_t>(r);
    }
    return NC_NOERR;
}

// The whole of n bytes from in to the offset: 0 or the errno (NC_EIO for a write that moves nothing).
int pwrite_all(int fd, const unsigned char* in, std::size_t n, int64_t offset) {
    std::size_t put = 0;
    while (put < n) {
        const ssize_t r = ::pwrite(fd, in + put, n - put, static_cast<off_t>(offset) + static_cast<off_t>(put));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? errno : NC_EIO;
        put += static_cast<std::size_t>(r);
    }
    return NC_NOERR;
}

// Whether the file now holds the whole run of bytes.
bool holds_run(int fd, int64_t offset, int64_t bytes) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size >= offset + bytes;
}

// A run of bytes of the file, from `from` to `to`.
struct ByteRun {
    int64_t from, to;
};

// Whether the file still holds the parts of the kept list of variables where the layout found them,
// read in one call of the bytes of `read`, which holds every part. Only the parts are compared.
bool kept_parts_in_place(int fd, const ClassicLayout& layout, ByteRun read, std::initializer_list<ByteRun> parts) {
    const auto kept = static_cast<int64_t>(layout.list.size());
    if (layout.list.empty() || read.from < layout.list_at || read.to < read.from || read.to - layout.list_at > kept) {
        return false;
    }
    static std::vector<unsigned char> now;
    now.resize(static_cast<std::size_t>(read.to - read.from));
    if (pread_all(fd, now.data(), now.size(), read.from) != NC_NOERR) return false;
    for (const ByteRun& p : parts) {
        if (p.from < read.from || p.to > read.to || p.to < p.from) return false;
        if (std::memcmp(now.data() + (p.from - read.from), layout.list.data() + (p.from - layout.list_at),
                        static_cast<std::size_t>(p.to - p.from)) != 0) {
            return false;
        }
    }
    return true;
}

// Whether the file still holds bytes from to to of the kept list of variables where the layout found them.
bool kept_bytes_in_place(int fd, const ClassicLayout& layout, int64_t from, int64_t to) {
    return kept_parts_in_place(fd, layout, {from, to}, {{from, to}});
}

// Whether the file's header still places variable varid (its netCDF id) as the layout does: the count of
// the list of variables, and the variable's entry, from its name to its offset, are what and where they
// were. A header that netCDF rewrote with another layout has either another count, or the entry moved
// (the header grew or shrank before it; no other variable has its name), or its offset changed. Where the
// entry lies within ONE_READ_SPAN of the count, one read takes both (and the entries between them, which
// are not compared); otherwise the two are read apart, a few hundred bytes.
bool entry_in_place(int fd, const ClassicLayout& layout, int varid) {
    if (varid < 0 || static_cast<std::size_t>(varid) >= layout.variables.size()) return false;
    const ClassicVariable& v = layout.variables[static_cast<std::size_t>(varid)];
    const ByteRun count{layout.list_at, layout.list_at + (layout.version == 5 ? 12 : 8)};  // the tag and the count
    const ByteRun own{v.entry_at, v.entry_end};
    if (v.entry_end - layout.list_at <= ONE_READ_SPAN) {
        return kept_parts_in_place(fd, layout, {layout.list_at, v.entry_end}, {count, own});
    }
    return kept_bytes_in_place(fd, layout, count.from, count.to) && kept_bytes_in_place(fd, layout, own.from, own.to);
}

// Whether the file still holds the whole kept list of variables where the layout found it: the count and
// every entry, read a piece of ONE_READ_SPAN at a time.
bool list_in_place(int fd, const ClassicLayout& layout) {
    const int64_t end = layout.list_at + static_cast<int64_t>(layout.list.size());
    for (int64_t at = layout.list_at; at < end; at += ONE_READ_SPAN) {
        if (!kept_bytes_in_place(fd, layout, at, std::min(end, at + ONE_READ_SPAN))) return false;
    }
    return !layout.list.empty();
}

// Whether the slot's layout places variable varid (with whole_list, every variable) as the file's header
// does. A file open for writing has its layout read again when its header has changed; a read-only file
// keeps the one netCDF holds until netCDF reads the header again.
bool layout_current(DirectSlot& s, int varid, bool whole_list = false) {
    if (s.known && (whole_list ? list_in_place(s.fd, s.layout) : entry_in_place(s.fd, s.layout, varid))) return true;
    if (!s.writable) return false;
    ClassicCheck cc = check_classic_fd(s.fd, true);
    s.known = cc.verdict == ClassicVerdict::valid;
    s.layout = s.known ? std::move(cc.layout) : ClassicLayout{};
    s.version = ++versions;
    return s.known;
}

// Whether the slot's layout places variable varid as the file's header does, for a transfer of slot fid.
// The reads of one call from a read-only file (ReadsOfOneCall) have its header checked once, whole, at
// the first of them, and what that found holds for the others: nothing in this process changes the file
// between them, and a change that another process makes while the call runs falls within the call, as one
// made between a transfer's check and its read does.
bool placed(int fid, DirectSlot& s, int varid) {
    if (call.fid != fid || s.writable) return layout_current(s, varid);
    if (call.found == CallCheck::unchecked || call.version != s.version) {
        call.found = layout_current(s, varid, true) ? CallCheck::current : CallCheck::changed;
        call.version = s.version;
    }
    return call.found == CallCheck::current;
}

// Whether the held read's slot is still the one that held it, with the same layout: what a change through
// the library would alter. Nothing is read.
bool held_slot_kept(const HeldRead& h) {
    if (!file_index(h.fid, FileIndexNeed::in_table)) return false;
    const DirectSlot& s = slots[static_cast<std::size_t>(h.fid - 1)];
    return s.version == h.version && s.fd == h.fd;
}

// Whether the held read still lies where it was found: its slot is kept, and the layout still places the
// variable as the file's header does.
bool held_in_place(const HeldRead& h) {
    if (!held_slot_kept(h)) return false;
    const DirectSlot& s = slots[static_cast<std::size_t>(h.fid - 1)];
    return entry_in_place(s.fd, s.layout, h.varid);
}

// After the correction of a piece: whether the held read still lies where it was found. Between pieces
// only the slot is compared (a change through the library is refused while a correction runs, and one
// that got through would change the slot); the file's header is read again before the last piece, so that
// a change made by other means during the copy fails it. Reading the header after every piece would cost
// more system calls than the pieces themselves.
bool held_after_piece(const HeldRead& h, bool last_piece) {
    return last_piece ? held_in_place(h) : held_slot_kept(h);
}

// Corrects the n bytes of values at p, values first on of the run, as the file stores them; they are left
// as the file stores them, or with to_host in the host's order. A fix that cannot work on stored values
// works in the host's order, a part at a time, so that each part stays in the first-level cache through
// both swaps and the fix.
void correct(ValueFix& fix, unsigned char* p, std::size_t n, std::size_t first, int size, bool to_host) {
    const CorrectionRunning running;
    const auto value = static_cast<std::size_t>(size);
    if (fix.apply_stored(p, first, n / value)) {
        if (to_host) reorder(p, n, size);
        return;
    }
    for (std::size_t part = 0; part < n; part += FEED_PART) {
        const std::size_t m = std::min(FEED_PART, n - part);
        reorder(p + part, m, size);
        fix.apply(p + part, first + part / value, m / value);
        if (!to_host) reorder(p + part, m, size);
    }
}

// The run of bytes at the offset read into out a piece at a time, each piece put into the host's order
// (and, with a fix, corrected) while it is still in cache; a status. With a fix, the held read it comes
// from must stay in place through every correction: FILE_CHANGED when it did not.
int read_run(int fd, int64_t offset, int64_t bytes, int size, unsigned char* out, ValueFix* fix,
             const HeldRead* held = nullptr) {
    int64_t done = 0;
    while (done < bytes) {
        const auto want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(PIECE), bytes - done));
        unsigned char* p = out + done;
        const int st = pread_all(fd, p, want, offset + done);
        if (st != NC_NOERR) return st;
        if (fix != nullptr) {
            correct(*fix, p, want, static_cast<std::size_t>(done / size), size, true);
            const bool last_piece = done + static_cast<int64_t>(want) == bytes;
            if (held != nullptr && !held_after_piece(*held, last_piece)) return FILE_CHANGED;
        } else {
            reorder(p, want, size);
        }
        done += static_cast<int64_t>(want);
    }
    return NC_NOERR;
}

// Where the request lies in the file: the run of bytes, and whether its record exists yet.
struct Run {
    int64_t offset = 0;
    int64_t bytes = 0;
    int size = 0;             // bytes per value
    bool new_record = false;  // the record lies beyond netCDF's record count
};

// Records where the run of variable varid (its netCDF id) of slot fid lies, and in which of the slot's
// layouts: what held_after_piece checks.
void run_held(HeldRead& h, int fid, int varid, const Run& run, const DirectSlot& s) {
    h.held = true;
    h.fd = s.fd;
    h.offset = run.offset;
    h.bytes = run.bytes;
    h.size = run.size;
    h.fid = fid;
    h.varid = varid;
    h.version = s.version;
}

// The run read from a file that ends inside it, as netCDF reads one: the bytes the file has, then zeros.
// A status; FILE_ENDS_BEFORE_RUN when the file is shorter still by the time its bytes are read.
int read_run_past_end(int fd, const Run& run, unsigned char* out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    const int64_t have = std::clamp<int64_t>(static_cast<int64_t>(st.st_size) - run.offset, 0, run.bytes);
    const int got = pread_all(fd, out, static_cast<std::size_t>(have), run.offset);
    if (got != NC_NOERR) return got;
    std::memset(out + have, 0, static_cast<std::size_t>(run.bytes - have));
    reorder(out, static_cast<std::size_t>(run.bytes), run.size);
    return NC_NOERR;
}

// Whether the request is a whole record (or the whole of a fixed variable) of a 4- or 8-byte type whose
// bytes the layout places; if so, where.
bool locate(int fid, int v, const Hyperslab& slab, Run& run) {
    if (forced_netcdf || !file_index(fid, FileIndexNeed::in_table)) return false;
    DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    if (s.fd < 0) return false;
    const FileEntry& e = entry(fid);
    if (v < 0 || v >= MXVARS3 || e.FTYPE == DCTNRY3) return false;
    const int vtype = e.VTYPE[v];
    if (vtype != ZUINT && vtype != ZUREAL && vtype != ZUDBLE) return false;
    run.size = vtype == ZUDBLE ? 8 : 4;
    if (s.writable && static_cast<int64_t>(slab.elements()) * run.size < MIN_WRITABLE_RUN) return false;
    const int ncid = e.NCID;
    const int varid = e.VARID[v];
    if (!placed(fid, s, varid)) return false;
    const ClassicLayout& layout = s.layout;
    if (varid < 0 || static_cast<std::size_t>(varid) >= layout.variables.size()) return false;
    const ClassicVariable& cv = layout.variables[static_cast<std::size_t>(varid)];
    char name[NC_MAX_NAME + 1] = {};
    if (cv.type != vtype || nc_inq_varname(ncid, varid, name) != NC_NOERR || cv.name != name) return false;

    int ndims = 0;
    int ids[NC_MAX_VAR_DIMS];
    if (nc_inq_varndims(ncid, varid, &ndims) != NC_NOERR || ndims != slab.rank || ndims < 1 ||
        ndims > static_cast<int>(slab.start.size()) || nc_inq_vardimid(ncid, varid, ids) != NC_NOERR) {
        return false;
    }
    int64_t record = 0;
    for (int d = 0; d < ndims; ++d) {
        const auto k = static_cast<std::size_t>(d);
        std::size_t len = 0;
        if (nc_inq_dimlen(ncid, ids[d], &len) != NC_NOERR) return false;
        if (d == 0 && cv.record) {
            if (slab.count[0] != 1 || slab.start[0] > static_cast<std::size_t>(INT32_MAX)) return false;
            record = static_cast<int64_t>(slab.start[0]);
            run.new_record = slab.start[0] >= len;
        } else if (slab.start[k] != 0 || slab.count[k] != len) {
            return false;
        }
    }
    run.bytes = static_cast<int64_t>(slab.elements()) * run.size;
    if (run.bytes != cv.bytes || run.bytes == 0) return false;
    int64_t skip = 0;
    if (__builtin_mul_overflow(record, layout.record_size, &skip) ||
        __builtin_add_overflow(cv.begin, skip, &run.offset)) {
        return false;
    }
    return true;
}

#ifdef __linux__
// fallocate of the bytes from `from` to `to` in the mode, tried again when a signal interrupts it: 0 or
// the errno.
int allocate(int fd, int mode, int64_t from, int64_t to) {
    int st = 0;
    do {
        st = ::fallocate(fd, mode, static_cast<off_t>(from), static_cast<off_t>(to - from));
    } while (st != 0 && errno == EINTR);
    return st == 0 ? NC_NOERR : errno;
}
#endif

// The disk blocks of the runs about to be written, reserved where the file system can: the file's size
// does not change, and the writes that follow find their blocks in place rather than reserving them block
// by block. 0, or the errno of a reservation that found no room (the writes would not find it either);
// where the file system cannot reserve, the writes reserve their blocks as they go.
int reserve_runs(int fd, std::span<const ByteRun> runs) {
#ifdef __linux__
    for (const ByteRun& r : runs) {
        const int st = allocate(fd, FALLOC_FL_KEEP_SIZE, r.from, r.to);
        if (st == ENOSPC || st == EDQUOT || st == EFBIG) return st;
    }
#else
    static_cast<void>(fd), static_cast<void>(runs);
#endif
    return NC_NOERR;
}

// The blocks of a run about to be written, as above; a run without room fails as it is written.
void reserve_run(int fd, const Run& run) {
    const ByteRun r{run.offset, run.offset + run.bytes};
    static_cast<void>(reserve_runs(fd, {&r, 1}));
}

// Writes are cut into pieces that end on the file's own multiples of the piece size, the first piece
// shorter: the page cache then keeps each piece as one large block of memory rather than page by page,
// which is quicker to write and, later, to read or map. The answer is the first piece's length, or 0 where
// the boundaries would split a value (8-byte values at an offset of 4 modulo 8): pieces from the run's start.
int64_t lead_to_boundary(const Run& run, std::size_t piece) {
    const auto p = static_cast<int64_t>(piece);
    const int64_t lead = (p - run.offset % p) % p;
    return lead % run.size == 0 ? lead : 0;
}

// The length of the piece that starts done bytes into the run.
std::size_t piece_at(const Run& run, int64_t done, int64_t lead, std::size_t piece) {
    const int64_t room = done == 0 && lead > 0 ? lead : static_cast<int64_t>(piece);
    return static_cast<std::size_t>(std::min<int64_t>(room, run.bytes - done));
}

// Writes the run a piece at a time, each piece of at most piece_size bytes at piece filled by fill(piece,
// done, length) in the file's order; keeps the run's last value, in the host's order, at last. The first
// failing status of a fill or a write.
template <class Fill>
int write_pieces(int fd, const Run& run, unsigned char* piece, std::size_t piece_size, const Fill& fill,
                 unsigned char* last) {
    const int64_t lead = lead_to_boundary(run, piece_size);
    const auto size = static_cast<std::size_t>(run.size);
    int64_t done = 0;
    while (done < run.bytes) {
        const std::size_t want = piece_at(run, done, lead, piece_size);
        int st = fill(piece, done, want);
        if (st != NC_NOERR) return st;
        if (done + static_cast<int64_t>(want) == run.bytes) {
            std::memcpy(last, piece + want - size, size);
            reorder(last, size, run.size);
        }
        if ((st = pwrite_all(fd, piece, want, run.offset + done)) != NC_NOERR) return st;
        done += static_cast<int64_t>(want);
    }
    return NC_NOERR;
}

// Zeros over the bytes of the file from `from` to `to`, a piece at a time: 0 or the errno (NC_EIO for a
// write that moves nothing).
int write_zeros(int fd, int64_t from, int64_t to) {
    static const std::vector<unsigned char> zeros(PIECE, 0);
    for (int64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(zeros.size())));
        const int st = pwrite_all(fd, zeros.data(), n, at);
        if (st != NC_NOERR) return st;
        at += static_cast<int64_t>(n);
    }
    return NC_NOERR;
}

// Bytes from `from` to `to` of the file, where it holds them, read as zeros, without taking room of their
// own: zeroed in place, keeping their blocks, where the file system can; else their blocks freed, a hole
// (`punched` says so); else, where it can do neither, overwritten with zeros. 0 or the errno.
int zero_in_place(int fd, int64_t from, int64_t to, bool& punched) {
#ifdef __linux__
    if (allocate(fd, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, from, to) == NC_NOERR) return NC_NOERR;
    const int st = allocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to);
    if (st == NC_NOERR) punched = true;
    if (st != EOPNOTSUPP && st != ENOSYS) return st;
#endif
    return write_zeros(fd, from, to);
}

// Bytes from `from` to `to` of the file read as zeros (zero_in_place), where it holds data: its holes read
// as zeros already, and stay holes. A file system that cannot tell holes from data has data throughout.
int clear_data(int fd, int64_t from, int64_t to, bool& punched) {
    for (int64_t at = from; at < to;) {
        int64_t data = at, hole = to;
        const off_t found = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (found < 0 && errno == ENXIO) return NC_NOERR;  // a hole to the end of the file
        if (found >= 0) {
            data = static_cast<int64_t>(found);
            if (data >= to) return NC_NOERR;
            const off_t ends = ::lseek(fd, found, SEEK_HOLE);
            if (ends > found) hole = std::min(to, static_cast<int64_t>(ends));
        }
        const int st = zero_in_place(fd, data, hole, punched);
        if (st != NC_NOERR) return st;
        at = hole;
    }
    return NC_NOERR;
}

// Whether the process may write the file up to byte `end`: its size limit (RLIMIT_FSIZE) fails every write
// at or past the limit.
bool within_size_limit(int64_t end) {
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<uint64_t>(end) <= static_cast<uint64_t>(limit.rlim_cur);
}

// Where the records lie in a classic file's layout: the first record variable's values, the end of the
// last one's in the first record, and the bytes from one record to the next.
struct RecordPlace {
    int64_t first = INT64_MAX;
    int64_t last_end = 0;
    int64_t size = 0;
};

RecordPlace record_place(const ClassicLayout& layout) {
    RecordPlace p;
    p.size = layout.record_size;
    for (const ClassicVariable& v : layout.variables) {
        if (!v.record) continue;
        p.first = std::min(p.first, v.begin);
        p.last_end = std::max(p.last_end, v.begin + v.bytes);
    }
    return p;
}

// The runs of bytes, in the file's order and each apart from the next, that a put of variable v (a record
// variable) reaching the records from `start` (from 0) up to `reached` writes in the records from
// `counted` on, as NewRecordWrites says. None lies past the end of record `reached`, which the caller has
// found to fit in 64 bits.
std::vector<ByteRun> runs_written(const RecordPlace& p, const ClassicVariable& v, std::size_t counted,
                                  std::size_t start, std::size_t reached, NewRecordWrites what) {
    std::vector<ByteRun> runs;
    auto add = [&runs](int64_t from, int64_t to) {
        if (!runs.empty() && runs.back().to >= from) {
            runs.back().to = std::max(runs.back().to, to);
        } else {
            runs.push_back({from, to});
        }
    };
    auto own_part = [&](std::size_t r) {
        const int64_t at = v.begin + static_cast<int64_t>(r) * p.size;
        add(at, at + v.bytes);
    };
    if (what == NewRecordWrites::variable) {
        for (std::size_t r = std::max(counted, start); r < reached; ++r) own_part(r);
        return runs;
    }
    for (std::size_t r = counted; r + 1 < reached; ++r) own_part(r);  // the flags of each new record
    const int64_t skip = static_cast<int64_t>(reached - 1) * p.size;
    add(p.first + skip, p.last_end + skip);
    return runs;
}

// Whether netCDF's fill mode is off for the dataset: asking sets it off, and it is set back when it was on.
bool fill_is_off(int ncid) {
    int old = NC_FILL;
    if (nc_set_fill(ncid, NC_NOFILL, &old) != NC_NOERR) return false;
    if (old == NC_NOFILL) return true;
    nc_set_fill(ncid, old, &old);
    return false;
}

}  // namespace

void direct_attach(int fid, const std::string& path, int library_fd, bool writable, const ClassicLayout& layout) {
    direct_detach(fid);
    if (!file_index(fid, FileIndexNeed::in_table)) return;
    const FileEntry& e = entry(fid);
    int format = 0, mode = 0;
    if (e.FTYPE == DCTNRY3 || nc_inq_format_extended(e.NCID, &format, &mode) != NC_NOERR ||
        format != NC_FORMATX_NC3) {
        return;
    }
    // Written data must not sit in netCDF's buffer between its calls.
    if (writable && (mode & NC_SHARE) == 0) return;
    if (!writable && layout.version == 0) return;
    // A descriptor of the slot's own, since netCDF's keeps the file offset that netCDF relies on; it must
    // be on the file netCDF has open, as the path may lead to another file by now.
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;  // netCDF serves the slot as before
    if (!same_file(file_identity(fd), file_identity(library_fd))) {
        ::close(fd);
        return;
    }
    DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    s.fd = fd;
    s.writable = writable;
    // A file open for writing has its layout read at its first transfer.
    s.known = !writable;
    if (!writable) s.layout = layout;
    s.version = ++versions;
}

void direct_detach(int fid) {
    if (!file_index(fid, FileIndexNeed::in_table)) return;
    DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    if (s.fd >= 0) ::close(s.fd);
    s = DirectSlot{};
    s.version = ++versions;
}

int direct_sync(int fid, int ncid) {
    DirectSlot* s = file_index(fid, FileIndexNeed::in_table) ? &slots[static_cast<std::size_t>(fid - 1)] : nullptr;
    if (s == nullptr || s->fd < 0 || s->writable) return nc_sync(ncid);
    // The layout is read from the file before and after netCDF reads the header: when the two agree, it
    // is the one netCDF read. When they do not, the header changed meanwhile, and netCDF serves the slot
    // until its next synchronisation.
    auto same_list = [](const ClassicLayout& a, const ClassicLayout& b) {
        return a.list_at == b.list_at && a.list == b.list;
    };
    const ClassicCheck before = check_classic_fd(s->fd, true);
    const int st = nc_sync(ncid);
    ClassicCheck after = st == NC_NOERR ? check_classic_fd(s->fd, true) : ClassicCheck{};
    const bool known = before.verdict == ClassicVerdict::valid && after.verdict == ClassicVerdict::valid &&
                       same_list(before.layout, after.layout);
    // A layout that did not change keeps its version: a read held in it still lies where it was found.
    if (!known || !s->known || !same_list(s->layout, after.layout)) {
        s->layout = known ? std::move(after.layout) : ClassicLayout{};
        s->version = ++versions;
    }
    s->known = known;
    return st;
}

DirectResult direct_read(int fid, int v, const Hyperslab& slab, void* buffer, int& status) {
    Run run;
    // A record beyond netCDF's count is left to netCDF, which reports it as it always has.
    if (!locate(fid, v, slab, run) || run.new_record) return DirectResult::not_taken;
    const DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    if (hold != nullptr && !hold->held) {
        // Held only when the file holds the whole run, so that reading it later fails only as a failing
        // disk would; a short file is read here and reported as always.
        if (holds_run(s.fd, run.offset, run.bytes)) {
            run_held(*hold, fid, entry(fid).VARID[v], run, s);
            ++transfers;
            return DirectResult::done;
        }
    }
    auto* out = static_cast<unsigned char*>(buffer);
    int st = read_run(s.fd, run.offset, run.bytes, run.size, out, nullptr);
    // Values never written lie beyond the end of a file written with netCDF's fill mode off, and netCDF
    // reads them as zeros. Only a step whose flags say it is written has lost them.
    if (st == FILE_ENDS_BEFORE_RUN && written_step_reads == 0) st = read_run_past_end(s.fd, run, out);
    if (st != NC_NOERR) {
        status = st;
        return DirectResult::failed;
    }
    ++transfers;
    return DirectResult::done;
}

DirectResult direct_write(int fid, int v, const Hyperslab& slab, const void* buffer, int& status) {
    DirectFeed* fed = feed != nullptr && !feed->consumed && buffer == feed->buffer ? feed : nullptr;
    Run run;
    bool taken = locate(fid, v, slab, run);  // the slot is valid and has a descriptor when taken
    DirectSlot& s = slots[static_cast<std::size_t>(taken ? fid - 1 : 0)];
    taken = taken && s.writable && fill_is_off(entry(fid).NCID);
    auto failed = [&](int st) {
        status = st;
        return DirectResult::failed;
    };
    if (fed != nullptr && !held_in_place(fed->read)) {
        // The held values moved before they were read: nothing is written.
        fed->consumed = true;
        fed->changed = fed->read.fid;
        return failed(FILE_CHANGED);
    }
    if (fed != nullptr && (!taken || fed->read.bytes != run.bytes || fed->read.size != run.size)) {
        // The values cannot move piece by piece: they are read into the buffer, and written from there.
        fed->consumed = true;
        const int st = read_run(fed->read.fd, fed->read.offset, fed->read.bytes, fed->read.size,
                                static_cast<unsigned char*>(fed->buffer), fed->fix, &fed->read);
        if (st == FILE_CHANGED) fed->changed = fed->read.fid;
        if (st != NC_NOERR) {
            fed->source_failed = st != FILE_CHANGED;
            return failed(st);
        }
        fed = nullptr;
    }
    if (!taken) return DirectResult::not_taken;
    const FileEntry& e = entry(fid);
    reserve_run(s.fd, run);
    unsigned char last[8] = {};
    int st = NC_NOERR;
    if (fed != nullptr) {
        // Each piece is read from the held run, corrected and written, all in the piece buffer. The
        // correction must change neither file; should one have changed all the same, nothing more is
        // written.
        fed->consumed = true;
        // The run written is checked as the held one is, after each piece.
        HeldRead written;
        run_held(written, fid, e.VARID[v], run, s);
        const FeedScratch buffer_of_piece;
        st = write_pieces(
            s.fd, run, buffer_of_piece.data(), FEED_PIECE,
            [&](unsigned char* piece, int64_t done, std::size_t want) {
                const int got = pread_all(fed->read.fd, piece, want, fed->read.offset + done);
                if (got != NC_NOERR) {
                    fed->source_failed = true;
                    return got;
                }
                correct(*fed->fix, piece, want, static_cast<std::size_t>(done / run.size), run.size, false);
                const bool last_piece = done + static_cast<int64_t>(want) == run.bytes;
                if (!held_after_piece(written, last_piece)) {
                    fed->changed = fid;
                } else if (!held_after_piece(fed->read, last_piece)) {
                    fed->changed = fed->read.fid;
                }
                return fed->changed == 0 ? NC_NOERR : FILE_CHANGED;
            },
            last);
    } else {
        const auto* in = static_cast<const unsigned char*>(buffer);
        st = write_pieces(
            s.fd, run, scratch().data(), scratch().size(),
            [&](unsigned char* piece, int64_t done, std::size_t want) {
                swapped_copy(in + done, piece, want, run.size);
                return NC_NOERR;
            },
            last);
    }
    // netCDF extends the record count (and writes it to the header) with a new record's last value.
    if (st == NC_NOERR && run.new_record) {
        Hyperslab end = slab;
        for (std::size_t k = 1; k < static_cast<std::size_t>(slab.rank); ++k) {
            end.start[k] = slab.count[k] - 1;
            end.count[k] = 1;
        }
        st = put_typed(e.NCID, e.VARID[v], e.VTYPE[v], end, last);
    }
    if (st != NC_NOERR) return failed(st);
    ++transfers;
    if (fed != nullptr) ++piecewise;
    return DirectResult::done;
}

NewRecords ready_new_records(int fid, int varid, const Hyperslab& slab, NewRecordWrites what) {
    NewRecords nr;
    if (!file_index(fid, FileIndexNeed::in_table) || slab.rank < 1) return nr;
    const FileEntry& e = entry(fid);
    const int ncid = e.NCID;
    int unlimited = -1, ndims = 0;
    int ids[NC_MAX_VAR_DIMS];
    // Only a put along the record dimension past netCDF's count can bring records into existence; with
    // netCDF's fill mode on, netCDF fills them itself.
    if (nc_inq_unlimdim(ncid, &unlimited) != NC_NOERR || unlimited < 0 ||
        nc_inq_varndims(ncid, varid, &ndims) != NC_NOERR || ndims != slab.rank ||
        nc_inq_vardimid(ncid, varid, ids) != NC_NOERR || ids[0] != unlimited ||
        nc_inq_dimlen(ncid, unlimited, &nr.counted) != NC_NOERR || slab.count[0] == 0 ||
        __builtin_add_overflow(slab.start[0], slab.count[0], &nr.reached) || nr.reached <= nr.counted ||
        !fill_is_off(ncid)) {
        nr.reached = nr.counted;
        return nr;
    }
    const DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    if (s.fd < 0 || !s.writable) return nr;
    // The header as the file holds it now: netCDF writes the slot's header there, its record count
    // included, whenever it changes, and so does another program's writer as it closes. Without one that
    // can be read, the records are netCDF's and the bytes stay as netCDF leaves them.
    const ClassicCheck cc = check_classic_fd(s.fd, true);
    if (cc.verdict != ClassicVerdict::valid || varid < 0 ||
        static_cast<std::size_t>(varid) >= cc.layout.variables.size() ||
        !cc.layout.variables[static_cast<std::size_t>(varid)].record) {
        return nr;
    }
    const ClassicLayout& layout = cc.layout;
    const RecordPlace place = record_place(layout);
    int64_t reached_end = 0, skip = 0;
    if (place.first == INT64_MAX || place.size <= 0 || __builtin_mul_overflow(nr.reached, place.size, &skip) ||
        __builtin_add_overflow(place.first, skip, &reached_end)) {
        return nr;  // netCDF refuses the put
    }
    // The records the header counts end its data; a count of netCDF's own that is larger is the slot's.
    if (layout.data_end > place.first) {
        nr.counted = std::max(nr.counted, static_cast<std::size_t>((layout.data_end - place.first) / place.size));
    }
    if (nr.reached <= nr.counted) {
        nr.reached = nr.counted;
        return nr;
    }
    const std::vector<ByteRun> runs = runs_written(place, layout.variables[static_cast<std::size_t>(varid)], nr.counted,
                                                   slab.start[0], nr.reached, what);
    // Never the header, the fixed variables or a record the file's header counts; nothing past the end of
    // the file, which reads as zeros.
    const int64_t from = std::max(place.first + static_cast<int64_t>(nr.counted) * place.size, layout.data_end);
    struct stat st {};
    int status = within_size_limit(runs.back().to) ? NC_NOERR : EFBIG;
    if (status == NC_NOERR) status = reserve_runs(s.fd, runs);
    if (status == NC_NOERR && ::fstat(s.fd, &st) != 0) status = errno;
    const int64_t to = std::min(static_cast<int64_t>(st.st_size), reached_end);
    bool punched = false;
    if (status == NC_NOERR && to > from) status = clear_data(s.fd, from, to, punched);
    // The blocks freed held at least those of the runs reserved among them.
    if (status == NC_NOERR && punched) status = reserve_runs(s.fd, runs);
    if (status != NC_NOERR) {
        zumsg2("Error clearing the bytes after the records of file " + std::string(e.LNAME.trimmed()) +
               " where new records begin: " + (status > 0 ? std::strerror(status) : nc_strerror(status)));
    }
    nr.status = status;
    return nr;
}

WrittenStepRead::WrittenStepRead() { ++written_step_reads; }

WrittenStepRead::~WrittenStepRead() { --written_step_reads; }

ReadsOfOneCall::ReadsOfOneCall(int fid) : outer_fid_(call.fid) { call = CallReads{fid}; }

ReadsOfOneCall::~ReadsOfOneCall() { call = CallReads{outer_fid_}; }

void hold_direct_reads(HeldRead* h) { hold = h; }

void feed_direct_writes(DirectFeed* f) { feed = f; }

bool direct_writable(int fid) {
    if (forced_netcdf || !file_index(fid, FileIndexNeed::in_table)) return false;
    const DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    return s.fd >= 0 && s.writable;
}

bool direct_same_file(int a, int b) {
    if (!file_index(a, FileIndexNeed::in_table) || !file_index(b, FileIndexNeed::in_table)) return false;
    return same_file(file_identity(slots[static_cast<std::size_t>(a - 1)].fd),
                     file_identity(slots[static_cast<std::size_t>(b - 1)].fd));
}

bool direct_holds_record(int fid, int v, int record, int64_t& end, int64_t& length) {
    if (!file_index(fid, FileIndexNeed::in_table) || v < 0 || v >= MXVARS3 || record < 1) return true;
    const FileEntry& e = entry(fid);
    const int ncid = e.NCID;
    const int varid = e.VARID[v];
    // The variable's whole record, as read3 asks for it: the record along the record dimension, all of
    // every other.
    Hyperslab slab;
    int ids[NC_MAX_VAR_DIMS];
    int unlimited = -1;
    if (nc_inq_varndims(ncid, varid, &slab.rank) != NC_NOERR || slab.rank < 1 ||
        slab.rank > static_cast<int>(slab.start.size()) || nc_inq_vardimid(ncid, varid, ids) != NC_NOERR ||
        nc_inq_unlimdim(ncid, &unlimited) != NC_NOERR) {
        return true;
    }
    for (int d = 0; d < slab.rank; ++d) {
        const auto k = static_cast<std::size_t>(d);
        std::size_t len = 0;
        if (nc_inq_dimlen(ncid, ids[d], &len) != NC_NOERR) return true;
        if (d == 0 && ids[d] == unlimited) {
            slab.start[k] = static_cast<std::size_t>(record - 1);
            slab.count[k] = 1;
        } else {
            slab.count[k] = len;
        }
    }
    // Only a read the direct path serves finds a file that ends before the values; netCDF reads them as
    // zeros, and a record beyond netCDF's count is not written.
    Run run;
    if (!locate(fid, v, slab, run) || run.new_record) return true;
    struct stat st {};
    if (::fstat(slots[static_cast<std::size_t>(fid - 1)].fd, &st) != 0) return true;  // the read finds out
    end = run.offset + run.bytes;
    length = static_cast<int64_t>(st.st_size);
    return length >= end;
}

long direct_transfer_count() { return transfers; }

long direct_piecewise_count() { return piecewise; }

void force_netcdf_transfers(bool on) { forced_netcdf = on; }

}  // namespace ganto
