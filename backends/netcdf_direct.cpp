// Direct transfers of whole records of classic netCDF files (see netcdf_direct.hpp).
//
// Coherence with netCDF: files open for writing are opened and created with NC_SHARE, so netCDF keeps no
// data buffered between its calls, and netCDF itself still writes the header, the flags and the record
// count. A record that does not exist yet is brought into existence through netCDF (its last value is
// written there) before the rest is written here. Data are never written here while netCDF's fill mode is
// on, since a fill of the records would overwrite them.
#include "backends/netcdf_direct.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "backends/byteswap.hpp"
#include "ganto/parms3.hpp"
#include "ganto/state3.hpp"
#include "records/transfer.hpp"

namespace ganto {

namespace {

struct DirectSlot {
    int fd = -1;
    bool writable = false;
    ClassicLayout layout;  // read-only files: the layout checked at the open
};

std::array<DirectSlot, MXFILES3> slots;
bool forced_netcdf = false;
long transfers = 0;
long piecewise = 0;
HeldRead* hold = nullptr;
DirectFeed* feed = nullptr;

// The smallest run a file open for writing moves directly: below it, reading the header back costs more
// than netCDF's own transfer.
constexpr int64_t MIN_WRITABLE_RUN = int64_t{64} << 10;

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

// The whole of n bytes at the offset, into out: 0, or the errno of a failed read, or NC_EIO for a file
// that ends inside the run (netCDF would have handed back zeros for the lost data).
int pread_all(int fd, unsigned char* out, std::size_t n, int64_t offset) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? errno : NC_EIO;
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

// Corrects the n bytes of values at p, values first on of the run, as the file stores them; they are left
// as the file stores them, or with to_host in the host's order. A fix that cannot work on stored values
// works in the host's order, a part at a time, so that each part stays in the first-level cache through
// both swaps and the fix.
void correct(ValueFix& fix, unsigned char* p, std::size_t n, std::size_t first, int size, bool to_host) {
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
// (and, with a fix, corrected) while it is still in cache; a status.
int read_run(int fd, int64_t offset, int64_t bytes, int size, unsigned char* out, ValueFix* fix) {
    int64_t done = 0;
    while (done < bytes) {
        const auto want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(PIECE), bytes - done));
        unsigned char* p = out + done;
        const int st = pread_all(fd, p, want, offset + done);
        if (st != NC_NOERR) return st;
        if (fix != nullptr) {
            correct(*fix, p, want, static_cast<std::size_t>(done / size), size, true);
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

// Whether the request is a whole record (or the whole of a fixed variable) of a 4- or 8-byte type whose
// bytes the layout places; if so, where.
bool locate(int fid, int v, const Hyperslab& slab, Run& run) {
    if (forced_netcdf || !valid_fid(fid)) return false;
    DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    if (s.fd < 0) return false;
    const FileEntry& e = entry(fid);
    if (v < 0 || v >= MXVARS3 || e.FTYPE == DCTNRY3) return false;
    const int vtype = e.VTYPE[v];
    if (vtype != ZUINT && vtype != ZUREAL && vtype != ZUDBLE) return false;
    run.size = vtype == ZUDBLE ? 8 : 4;

    // A file being written may have had its header rewritten since the last transfer.
    ClassicLayout fresh;
    if (s.writable) {
        if (static_cast<int64_t>(slab.elements()) * run.size < MIN_WRITABLE_RUN) return false;
        ClassicCheck cc = check_classic_fd(s.fd, true);
        if (cc.verdict != ClassicVerdict::valid) return false;
        fresh = std::move(cc.layout);
    }
    const ClassicLayout& layout = s.writable ? fresh : s.layout;
    const int ncid = e.NCID;
    const int varid = e.VARID[v];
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

// The disk blocks of a run about to be written, reserved in one step where the file system can: the
// file's size does not change, and the writes that follow find their blocks in place rather than
// reserving them block by block. Where the file system cannot, the writes reserve them as they go.
void reserve_run(int fd, const Run& run) {
#ifdef __linux__
    static_cast<void>(
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(run.offset), static_cast<off_t>(run.bytes)));
#else
    static_cast<void>(fd), static_cast<void>(run);
#endif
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

// Whether netCDF's fill mode is off for the dataset: asking sets it off, and it is set back when it was on.
bool fill_is_off(int ncid) {
    int old = NC_FILL;
    if (nc_set_fill(ncid, NC_NOFILL, &old) != NC_NOERR) return false;
    if (old == NC_NOFILL) return true;
    nc_set_fill(ncid, old, &old);
    return false;
}

}  // namespace

void direct_attach(int fid, const std::string& path, bool writable, const ClassicLayout& layout) {
    direct_detach(fid);
    if (!valid_fid(fid)) return;
    const FileEntry& e = entry(fid);
    int format = 0, mode = 0;
    if (e.FTYPE == DCTNRY3 || nc_inq_format_extended(e.NCID, &format, &mode) != NC_NOERR ||
        format != NC_FORMATX_NC3) {
        return;
    }
    // Written data must not sit in netCDF's buffer between its calls.
    if (writable && (mode & NC_SHARE) == 0) return;
    if (!writable && layout.version == 0) return;
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;  // netCDF serves the slot as before
    DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    s.fd = fd;
    s.writable = writable;
    if (!writable) s.layout = layout;
}

void direct_detach(int fid) {
    if (!valid_fid(fid)) return;
    DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    if (s.fd >= 0) ::close(s.fd);
    s = DirectSlot{};
}

DirectResult direct_read(int fid, int v, const Hyperslab& slab, void* buffer, int& status) {
    Run run;
    // A record beyond netCDF's count is left to netCDF, which reports it as it always has.
    if (!locate(fid, v, slab, run) || run.new_record) return DirectResult::not_taken;
    const int fd = slots[static_cast<std::size_t>(fid - 1)].fd;
    if (hold != nullptr && !hold->held) {
        // Held only when the file holds the whole run, so that reading it later fails only as a failing
        // disk would; a short file is read here and reported as always.
        if (holds_run(fd, run.offset, run.bytes)) {
            *hold = HeldRead{true, fd, run.offset, run.bytes, run.size};
            ++transfers;
            return DirectResult::done;
        }
    }
    const int st = read_run(fd, run.offset, run.bytes, run.size, static_cast<unsigned char*>(buffer), nullptr);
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
    if (fed != nullptr && (!taken || fed->read.bytes != run.bytes || fed->read.size != run.size)) {
        // The values cannot move piece by piece: they are read into the buffer, and written from there.
        fed->consumed = true;
        const int st = read_run(fed->read.fd, fed->read.offset, fed->read.bytes, fed->read.size,
                                static_cast<unsigned char*>(fed->buffer), fed->fix);
        if (st != NC_NOERR) {
            fed->source_failed = true;
            status = st;
            return DirectResult::failed;
        }
        fed = nullptr;
    }
    if (!taken) return DirectResult::not_taken;
    const FileEntry& e = entry(fid);
    // netCDF extends the record count (and writes it to the header) with a new record's last value, in
    // the host's order at value.
    auto extend_record = [&](const unsigned char* value) {
        Hyperslab last = slab;
        for (std::size_t k = 1; k < static_cast<std::size_t>(slab.rank); ++k) {
            last.start[k] = slab.count[k] - 1;
            last.count[k] = 1;
        }
        return put_typed(e.NCID, e.VARID[v], e.VTYPE[v], last, value);
    };
    reserve_run(s.fd, run);
    if (fed != nullptr) {
        // Each piece is read from the held run, corrected and written, all in the piece buffer. The last
        // value of a new record is kept from its piece, corrected, for netCDF to write once every piece is
        // in place.
        fed->consumed = true;
        const FeedScratch buffer_of_piece;
        unsigned char* const piece = buffer_of_piece.data();
        unsigned char last_value[8] = {};
        const int64_t lead = lead_to_boundary(run, FEED_PIECE);
        int64_t done = 0;
        while (done < run.bytes) {
            const auto want = piece_at(run, done, lead, FEED_PIECE);
            const int got = pread_all(fed->read.fd, piece, want, fed->read.offset + done);
            if (got != NC_NOERR) {
                fed->source_failed = true;
                status = got;
                return DirectResult::failed;
            }
            correct(*fed->fix, piece, want, static_cast<std::size_t>(done / run.size), run.size, false);
            if (done + static_cast<int64_t>(want) == run.bytes) {
                std::memcpy(last_value, piece + want - static_cast<std::size_t>(run.size),
                            static_cast<std::size_t>(run.size));
                reorder(last_value, static_cast<std::size_t>(run.size), run.size);
            }
            const int st = pwrite_all(s.fd, piece, want, run.offset + done);
            if (st != NC_NOERR) {
                status = st;
                return DirectResult::failed;
            }
            done += static_cast<int64_t>(want);
        }
        if (run.new_record) {
            const int st = extend_record(last_value);
            if (st != NC_NOERR) {
                status = st;
                return DirectResult::failed;
            }
        }
        ++transfers;
        ++piecewise;
        return DirectResult::done;
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    if (run.new_record) {
        const int st = extend_record(in + run.bytes - run.size);
        if (st != NC_NOERR) {
            status = st;
            return DirectResult::failed;
        }
    }
    std::vector<unsigned char>& tmp = scratch();
    const int64_t lead = lead_to_boundary(run, tmp.size());
    int64_t done = 0;
    while (done < run.bytes) {
        const auto want = piece_at(run, done, lead, tmp.size());
        swapped_copy(in + done, tmp.data(), want, run.size);
        const int st = pwrite_all(s.fd, tmp.data(), want, run.offset + done);
        if (st != NC_NOERR) {
            status = st;
            return DirectResult::failed;
        }
        done += static_cast<int64_t>(want);
    }
    ++transfers;
    return DirectResult::done;
}

void hold_direct_reads(HeldRead* h) { hold = h; }

void feed_direct_writes(DirectFeed* f) { feed = f; }

bool direct_writable(int fid) {
    if (forced_netcdf || !valid_fid(fid)) return false;
    const DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    return s.fd >= 0 && s.writable;
}

bool direct_same_file(int a, int b) {
    if (!valid_fid(a) || !valid_fid(b)) return false;
    const int fa = slots[static_cast<std::size_t>(a - 1)].fd;
    const int fb = slots[static_cast<std::size_t>(b - 1)].fd;
    struct stat sa {
    }, sb{};
    if (fa < 0 || fb < 0 || ::fstat(fa, &sa) != 0 || ::fstat(fb, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

long direct_transfer_count() { return transfers; }

long direct_piecewise_count() { return piecewise; }

void force_netcdf_transfers(bool on) { forced_netcdf = on; }

}  // namespace ganto
