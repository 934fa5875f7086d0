// Native binary files: the slots' states and what the other pieces of the back-end share (the reports,
// the record layout shared by creation and opening), flushing and closing, and the entry of the storage
// table for slots of this kind.
#include "backends/binfile.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/services.hpp"

namespace ganto {

using namespace binfile;

// Stores the value's two's complement bits least significant byte first, whatever the host order.
// The cast to unsigned keeps the shifts defined for negative values; for example, -2 (0xFFFFFFFE)
// becomes the bytes FE FF FF FF.
void put_le32(unsigned char* to, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    to[0] = static_cast<unsigned char>(u & 0xffu);
    to[1] = static_cast<unsigned char>((u >> 8) & 0xffu);
    to[2] = static_cast<unsigned char>((u >> 16) & 0xffu);
    to[3] = static_cast<unsigned char>((u >> 24) & 0xffu);
}

// This is the inverse of put_le32. It assembles the unsigned value and then converts it back, so
// FE FF FF FF gives -2 again.
int32_t get_le32(const unsigned char* from) {
    const uint32_t u = static_cast<uint32_t>(from[0]) | (static_cast<uint32_t>(from[1]) << 8) |
                       (static_cast<uint32_t>(from[2]) << 16) | (static_cast<uint32_t>(from[3]) << 24);
    return static_cast<int32_t>(u);
}

// ---- The slots' states and the reports ----

std::array<std::unique_ptr<BinState>, MXFILES3> binfile::fstate;

// errno is captured before zumesg runs, because the logging call may change it before strerror
// reads it.
void binfile::report(const std::string& msg, bool with_error) {
    const int err = errno;
    zumesg(msg);
    if (with_error && err != 0) std::fprintf(stderr, "%s\n", std::strerror(err));
}

BinState* binfile::state_of(int fid, const char* routine) {
    // The slot is read only after file_index accepts fid, so fid - 1 never indexes outside fstate.
    BinState* s = file_index(fid, FileIndexNeed::in_table) ? fstate[static_cast<std::size_t>(fid - 1)].get() : nullptr;
    // A valid slot holding a state with no stream is treated like an out-of-range FID.
    if (!file_index(fid, FileIndexNeed::in_table) || (s != nullptr && s->stream == nullptr)) {
        report(std::string(routine) + ":  bad FID", true);
        return nullptr;
    }
    // Reaching here with nullptr means the FID is in the table but its slot is empty; the caller
    // still gets nullptr, now with a different report.
    if (s == nullptr) report(std::string(routine) + ":  file not yet open", true);
    return s;
}

// ---- What creation and opening share: the record layout, the entry's fields, the state ----

bool binfile::record_layout(const LayoutSpec& in, BinState& s) {
    // Bounding nvars here also bounds the reads of in.vtype further down.
    if (in.nvars < 0 || in.nvars > MXVARS3) {
        report("Invalid NVARS " + num(in.nvars) + ":  0 to " + num(MXVARS3) + " variables");
        return false;
    }
    if (in.nlays < 1 || in.nlays > MXLAYERS3) {
        report("Invalid NLAYS " + num(in.nlays) + ":  1 to " + num(MXLAYERS3) + " layers");
        return false;
    }
    // The extents are widened to 64 bits so the products below cannot overflow. For example, 50000
    // x 50000 gives 2.5e9, which is then rejected by the INT32_MAX test.
    const int64_t c = in.ncols, r = in.nrows, t = in.nthik;
    int64_t laysize = 0, list = 0;
    bool extents = true;
    switch (in.ftype) {
        case CUSTOM3:
            extents = c > 0;
            laysize = c;
            break;
        case GRDDED3:
            extents = c > 0 && r > 0;
            laysize = c * r;
            break;
        case BNDARY3:
            // 2T x (C + N + 2T) cells around the grid, or inside it for a negative thickness.
            extents = c > 0 && r > 0 && t != 0 && c + r + 2 * t > 0;
            // With C=10, N=5 and T=1 this gives 2 x 17 = 34 cells; with T=-1 it gives 2 x 13 = 26.
            // A product too large for 64 bits makes the extents invalid.
            if (extents) extents = !__builtin_mul_overflow(2 * (t < 0 ? -t : t), c + r + 2 * t, &laysize);
            break;
        case IDDATA3:
            extents = r > 0;
            laysize = r;
            // The list header holds NROWS + 1 integers; with 3 rows and 4-byte integers that is 16
            // bytes.
            list = (r + 1) * in.int_size;
            break;
        case PROFIL3:
            extents = c > 0 && r > 0;
            laysize = c * r;
            // With 2 rows, 4-byte integers and 8-byte doubles this is 5 x 4 + 6 x 8 = 68 bytes.
            list = (2 * r + 1) * in.int_size + 3 * r * in.double_size;
            break;
        case SMATRX3:
            extents = c > 0 && r > 0;
            laysize = c;
            list = (r + c) * in.int_size;
            break;
        default: report("CRTBIN3():  unsupported FTYPE " + num(in.ftype)); return false;
    }
    // The upper bound exists because the entry's LAYSIZE is a 32-bit field, filled by a cast in
    // fill_layout_fields.
    if (!extents || laysize < 1 || laysize > INT32_MAX) {
        report("Invalid dimensions for FTYPE " + num(in.ftype) + ":  NCOLS " + num(c) + ", NROWS " + num(r) +
               ", NTHIK " + num(t));
        return false;
    }

    s.ftype = in.ftype;
    s.ncols = in.ncols;
    s.nrows = in.nrows;
    s.nlays = in.nlays;
    s.nthik = in.nthik;
    s.nvars = in.nvars;
    s.mxrec = in.mxrec;
    s.int_size = in.int_size;
    s.real_size = in.real_size;
    s.double_size = in.double_size;
    s.laysize = laysize;
    // Each variable gets one pair of 4-byte flags, and there is always at least one pair even with
    // no variables; for example, 3 variables need 24 bytes.
    s.flags_size = 8 * std::max<int64_t>(1, in.nvars);
    s.data_start = s.flags_size + list;
    s.layer_bytes.assign(static_cast<std::size_t>(in.nvars), 0);
    s.offset.assign(static_cast<std::size_t>(in.nvars), 0);
    s.vtype.assign(in.vtype, in.vtype + in.nvars);

    // When a type is invalid, that variable's size and offset stay 0 and the loop goes on, so each
    // bad variable is reported; the layout then fails through ok.
    bool ok = true;
    int64_t running = s.data_start;
    for (int v = 0; v < in.nvars; ++v) {
        int64_t width = 0;
        switch (in.vtype[v]) {
            case ZUINT: width = in.int_size; break;
            case ZUREAL: width = in.real_size; break;
            case ZUDBLE:
            case ZUINT8: width = in.double_size; break;
            default:
                report("Variable " + num(v) + ":  invalid type " + num(in.vtype[v]));
                ok = false;
                continue;
        }
        const auto i = static_cast<std::size_t>(v);
        s.layer_bytes[i] = laysize * width;
        s.offset[i] = running;
        // Each variable's data follow every layer of the previous one. With data_start 24, laysize
        // 100, 2 layers and two 4-byte reals, the offsets are 24 and 824 and the record is 1624
        // bytes.
        running += in.nlays * s.layer_bytes[i];
    }
    s.record_size = running;
    // For example, 3 variables give 19884 + 336 = 20220 bytes, which is where record 1 starts.
    s.header_size = BIN_HEADER_BYTES + BIN_VAR_BYTES * in.nvars;
    return ok;
}

// This expects a state already filled by a successful record_layout, whose bounds make the LAYSIZE
// cast exact.
void binfile::fill_layout_fields(FileEntry& e, const BinState& s, int32_t gdtyp) {
    e.GDTYP = gdtyp;
    e.MXREC = s.mxrec;
    e.NVARS = s.nvars;
    e.NLAYS = s.nlays;
    e.NROWS = s.nrows;
    e.NCOLS = s.ncols;
    e.NTHIK = s.nthik;
    e.FTYPE = s.ftype;
    e.LAYSIZE = static_cast<int32_t>(s.laysize);
    for (int v = 0; v < s.nvars; ++v) e.VTYPE[static_cast<std::size_t>(v)] = s.vtype[static_cast<std::size_t>(v)];
}

// errno is cleared so that the report shows fclose's own error. The false return lets a failure
// path write return give_up(...).
bool binfile::give_up(std::unique_ptr<BinState>& s, const char* routine) {
    if (s && s->stream != nullptr) {
        errno = 0;
        if (std::fclose(s->stream) != 0) report(std::string(routine) + ":  fclose() failure", true);
        s->stream = nullptr;
    }
    s.reset();
    return false;
}

void binfile::drop_stale(int fid) {
    std::unique_ptr<BinState>& old = fstate[static_cast<std::size_t>(fid - 1)];
    // The result of fclose is ignored here: the old state is discarded either way.
    if (old && old->stream != nullptr) std::fclose(old->stream);
    old.reset();
}

// Allocation uses nothrow new, so an allocation failure comes back as an empty pointer after a
// report rather than as an exception.
std::unique_ptr<BinState> binfile::new_state(const char* routine) {
    std::unique_ptr<BinState> s(new (std::nothrow) BinState);
    if (!s) report(std::string(routine) + ":  malloc( BIN_STATE ) failure");
    return s;
}

// ---- Flushing and closing ----

bool flushbin3(int fid) {
    BinState* s = state_of(fid, "FLUSHBIN3");
    if (s == nullptr) return false;
    // Both steps are attempted even when the flush fails; a failure of either one makes the result
    // false.
    bool ok = true;
    // The stream's buffer first: the descriptor alone does not hold its last bytes.
    errno = 0;
    if (std::fflush(s->stream) != 0) {
        report("FLUSHBIN3:  fflush() failure", true);
        ok = false;
    }
    errno = 0;
    if (::fsync(::fileno(s->stream)) != 0) {
        report("FLUSHBIN3:  fsync() failure", true);
        ok = false;
    }
    return ok;
}

bool closebin3(int fid) {
    if (!file_index(fid, FileIndexNeed::in_table)) {
        report("CLOSEBIN3:  bad FID", true);
        return false;
    }
    // Moving the state out empties the slot at once. Every return below, failed ones included,
    // therefore leaves the slot empty, and the local pointer deletes the state when the function
    // returns.
    std::unique_ptr<BinState> s = std::move(fstate[static_cast<std::size_t>(fid - 1)]);
    if (!s) {
        report("CLOSEBIN3:  file not yet open", true);
        return false;
    }
    if (s->stream == nullptr) {
        report("CLOSEBIN3:  bad FID", true);
        return false;
    }
    errno = 0;
    if (std::fclose(s->stream) != 0) {  // its last bytes could not be written: the file is not whole
        report("CLOSEBIN3:  fclose() failure", true);
        return false;
    }
    return true;
}

// The index is checked first, so fstate is never read outside its range.
bool binary_state_held(int fid) { return file_index(fid, FileIndexNeed::in_table) && fstate[static_cast<std::size_t>(fid - 1)] != nullptr; }

int binary_descriptor(int fid) {
    if (!binary_state_held(fid)) return -1;
    std::FILE* f = fstate[static_cast<std::size_t>(fid - 1)]->stream;
    // Gives -1 both when the slot has no state and when the state has no stream.
    return f != nullptr ? ::fileno(f) : -1;
}

// ---- The entry of the storage table ----

namespace {

// A failed open or creation frees the slot.
bool free_slot(FileEntry& e) {
    // Returning false lets callers write return free_slot(e).
    e.NCID = MISSINT3;
    e.LNAME = MISSNAME3;
    return false;
}

// The steps run in order: open the file, ask the optional accept check (nullptr accepts any file),
// and only then record the descriptor. A rejected file is therefore never noted for the slot.
bool open_binary(std::string_view path, int fid, int mode, std::string_view pgname, bool (*accept)(int fid)) {
    FileEntry& e = entry(fid);
    if (!opnbin3(path, fid, mode, pgname)) return free_slot(e);
    // A file that the caller does not accept is closed here: the slot has no netCDF dataset to close.
    if (accept != nullptr && !accept(fid)) {
        closebin3(fid);
        return free_slot(e);
    }
    note_slot_file(fid, binary_descriptor(fid));
    return true;
}

bool create_binary(std::string_view path, int fid, std::string_view pgname) {
    if (!crtbin3(path, fid, pgname)) return free_slot(entry(fid));
    note_created_slot_file(fid, binary_descriptor(fid));
    return true;
}

bool close_binary(int fid, std::string_view fname, Closer who) {
    if (closebin3(fid)) return true;
    // The kind of closer decides how the error is logged: as a warning block under SHUT3, or as a
    // single message.
    if (who == Closer::shut3) {
        log_warning_block("SHUT3",
                          {"Error closing BINFIL3 file ", "File name:  " + std::string(entry(fid).LNAME.view())});
    } else {
        zumsg2("Error closing BINFIL3 file " + quoted(fname));
    }
    return false;
}

bool sync_binary(int fid) {
    if (flushbin3(fid)) return true;
    zumsg2("Error flushing BINIO3 file " + quoted_trimmed(entry(fid).LNAME.view()));
    return false;
}

bool describe_binary(int fid, std::string_view fname) {
    if (dscbin3(fid)) return true;
    zuwarn("DESC3", 0, 0, "Error reading header for BINFIL3 file " + std::string(fname));
    return false;
}

bool read_flags_binary(int fid, int vid, int record, std::span<int> pairs, std::string_view fname,
                       std::string& failure) {
    if (rdbflag(fid, vid, record, pairs)) return true;
    failure = "Error reading time-flags for BINIO3 file " + std::string(fname);
    return false;
}

bool write_flag_binary(int fid, int vid, const int flags[2], int record) {
    if (wrbflag(fid, vid, record, flags)) return true;
    const FileEntry& e = entry(fid);
    // A vid below 1 stands for every variable. Clamping it to 1 keeps the index non-negative, so
    // the message then names variable 1.
    zumsg2("WRTFLAG:  Error writing time-flag for vble " +
           std::string(e.VLIST3D[static_cast<std::size_t>(std::max(vid, 1) - 1)].view()) + " to file " +
           std::string(e.LNAME.view()));
    return false;
}

}  // namespace

// The table starts from the defaults for binary storage and replaces only the handlers set here;
// every other field keeps its default value.
constinit const StorageOps binary_storage = [] {
    StorageOps s = storage_defaults(StorageKind::binary);
    s.open = open_binary;
    s.create = create_binary;
    s.close = close_binary;
    s.sync = sync_binary;
    s.describe = describe_binary;
    s.read_flags = read_flags_binary;
    s.write_flag = write_flag_binary;
    s.holds_record = holds_record_binary;
    s.read_vars = read_vars_binary;
    s.write_vars = write_vars_binary;
    s.vertical_grid = false;  // never compared with a description
    s.failed_close_releases = true;  // the stream is gone whatever its close answered
    return s;
}();

}  // namespace ganto
