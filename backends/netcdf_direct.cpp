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
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The smallest run a file open for writing moves directly: below it, reading the header back costs more
// than netCDF's own transfer.
constexpr int64_t MIN_WRITABLE_RUN = int64_t{64} << 10;

// Bytes moved by one system call: small enough that a piece is still in cache when it is swapped.
constexpr std::size_t PIECE = std::size_t{1} << 20;

// The write scratch buffer of the back-end, reused by every write.
std::vector<unsigned char>& scratch() {
    static std::vector<unsigned char> buffer(PIECE);
    return buffer;
}

// Byte swaps between big-endian file order and the host's, over buffers that may be only 4-byte aligned;
// written as plain loops over memcpy'd words, which the compiler turns into vector shuffles.
template <class Word>
inline void swap_word(const unsigned char* from, unsigned char* to) {
    Word w;
    std::memcpy(&w, from, sizeof(Word));
    if constexpr (sizeof(Word) == 4) {
        w = __builtin_bswap32(w);
    } else {
        w = __builtin_bswap64(w);
    }
    std::memcpy(to, &w, sizeof(Word));
}

// Blocks of a fixed number of words, so that the vectoriser's cheapest cost model (-O2) takes the inner
// loop; the rest word by word.
template <class Word>
inline void swap_words(const unsigned char* from, unsigned char* to, std::size_t bytes) {
    constexpr std::size_t BLOCK = 64 / sizeof(Word);
    const std::size_t n = bytes / sizeof(Word);
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        for (std::size_t k = 0; k < BLOCK; ++k) swap_word<Word>(from + (i + k) * sizeof(Word), to + (i + k) * sizeof(Word));
    }
    for (; i < n; ++i) swap_word<Word>(from + i * sizeof(Word), to + i * sizeof(Word));
}

// The baseline x86-64 has no byte shuffle: a clone for AVX2 has one, taken where the processor has it.
#if defined(__x86_64__) && defined(__gnu_linux__)
#define GANTO_SWAP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GANTO_SWAP_CLONES
#endif
// In place (the read path: one pointer, nothing to alias) or into another buffer (the write path).
GANTO_SWAP_CLONES void swap32_in_place(unsigned char* p, std::size_t bytes) { swap_words<uint32_t>(p, p, bytes); }
GANTO_SWAP_CLONES void swap64_in_place(unsigned char* p, std::size_t bytes) { swap_words<uint64_t>(p, p, bytes); }
GANTO_SWAP_CLONES void swap32_copy(const unsigned char* __restrict from, unsigned char* __restrict to,
                                   std::size_t bytes) {
    swap_words<uint32_t>(from, to, bytes);
}
GANTO_SWAP_CLONES void swap64_copy(const unsigned char* __restrict from, unsigned char* __restrict to,
                                   std::size_t bytes) {
    swap_words<uint64_t>(from, to, bytes);
}

// File order to the host's, in place.
void to_host(unsigned char* p, std::size_t bytes, int size) {
    if constexpr (std::endian::native == std::endian::little) {
        if (size == 4) {
            swap32_in_place(p, bytes);
        } else {
            swap64_in_place(p, bytes);
        }
    }
}

// The host's order to the file's, from one buffer into another.
void to_file(const unsigned char* from, unsigned char* to, std::size_t bytes, int size) {
    if constexpr (std::endian::native == std::endian::big) {
        std::memcpy(to, from, bytes);
    } else if (size == 4) {
        swap32_copy(from, to, bytes);
    } else {
        swap64_copy(from, to, bytes);
    }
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
    auto* out = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    while (done < run.bytes) {
        const auto want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(PIECE), run.bytes - done));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t r = ::pread(fd, out + done + got, want - got, static_cast<off_t>(run.offset + done) +
                                                                            static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                // netCDF reports failed system calls by their errno; a file that ends inside the run has
                // lost data, which netCDF would have handed back as zeros.
                status = r < 0 ? errno : NC_EIO;
                return DirectResult::failed;
            }
            got += static_cast<std::size_t>(r);
        }
        to_host(out + done, want, run.size);
        done += static_cast<int64_t>(want);
    }
    ++transfers;
    return DirectResult::done;
}

DirectResult direct_write(int fid, int v, const Hyperslab& slab, const void* buffer, int& status) {
    Run run;
    if (!locate(fid, v, slab, run)) return DirectResult::not_taken;
    DirectSlot& s = slots[static_cast<std::size_t>(fid - 1)];
    const FileEntry& e = entry(fid);
    if (!s.writable || !fill_is_off(e.NCID)) return DirectResult::not_taken;
    const auto* in = static_cast<const unsigned char*>(buffer);
    if (run.new_record) {
        // netCDF extends the record count (and writes it to the header) with the record's last value.
        Hyperslab last = slab;
        for (std::size_t k = 1; k < static_cast<std::size_t>(slab.rank); ++k) {
            last.start[k] = slab.count[k] - 1;
            last.count[k] = 1;
        }
        const int st = put_typed(e.NCID, e.VARID[v], e.VTYPE[v], last, in + run.bytes - run.size);
        if (st != NC_NOERR) {
            status = st;
            return DirectResult::failed;
        }
    }
    std::vector<unsigned char>& tmp = scratch();
    int64_t done = 0;
    while (done < run.bytes) {
        const auto want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(tmp.size()), run.bytes - done));
        to_file(in + done, tmp.data(), want, run.size);
        std::size_t put = 0;
        while (put < want) {
            const ssize_t r = ::pwrite(s.fd, tmp.data() + put, want - put, static_cast<off_t>(run.offset + done) +
                                                                              static_cast<off_t>(put));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                status = r < 0 ? errno : NC_EIO;  // as for reads
                return DirectResult::failed;
            }
            put += static_cast<std::size_t>(r);
        }
        done += static_cast<int64_t>(want);
    }
    ++transfers;
    return DirectResult::done;
}

long direct_transfer_count() { return transfers; }

void force_netcdf_transfers(bool on) { forced_netcdf = on; }

}  // namespace ganto
