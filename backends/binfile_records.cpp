// The records of native binary files: the time-step flags, the data of the variables (whole, by window, by
// patch), and the storage table's transfers of records through rdvars and wrvars.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "backends/binfile.hpp"
#include "backends/storage.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"

namespace ganto {

using namespace binfile;

namespace {

// The position of byte `within` of record `record`; false when the record is not one of the file's (below
// 1, or so far on that its end lies beyond what 64-bit offsets reach).
bool position(const BinState& s, int record, int64_t within, int64_t& pos) {
    if (record < 1) return false;
    int64_t p = 0, end = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(record) - 1, s.record_size, &p) ||
        __builtin_add_overflow(p, s.header_size, &p) || __builtin_add_overflow(p, s.record_size, &end)) {
        return false;
    }
    pos = p + within;
    return true;
}

bool list_type(int ftype) { return ftype == IDDATA3 || ftype == PROFIL3 || ftype == SMATRX3; }

}  // namespace

// ---- Time-step flags ----

bool rdbflag(int fid, int vid, int record, std::span<int> flags) {
    BinState* s = state_of(fid, "RDBFLAG");
    if (s == nullptr) return false;
    const int64_t pairs = vid >= 1 ? 1 : std::max<int64_t>(1, s->nvars);
    if (vid > std::max(1, s->nvars) || flags.size() < static_cast<std::size_t>(2 * pairs)) {
        report("RDBFLAG:  bad variable index" + fmt_int(vid, 6) + " or flag count" +
               fmt_int(static_cast<int64_t>(flags.size()), 6));
        return false;
    }
    int64_t pos = 0;
    if (!position(*s, record, vid >= 1 ? 8 * (static_cast<int64_t>(vid) - 1) : 0, pos) || !seek_to(s->stream, pos)) {
        report("RDBFLAG:  fseeko( TIMESTEP HEADER ) failure");
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(8 * pairs));
    if (!read_bytes(s->stream, bytes.data(), 8 * pairs)) {
        report("RDBFLAG:  fread( TIMESTEP HEADER ) failure", true);
        return false;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(2 * pairs); ++i) flags[i] = get_le32(bytes.data() + 4 * i);
    return true;
}

bool wrbflag(int fid, int vid, int record, const int flags[2]) {
    BinState* s = state_of(fid, "WRBFLAG");
    if (s == nullptr) return false;
    if (vid > std::max(1, s->nvars)) {
        report("WRBFLAG:  bad variable index" + fmt_int(vid, 6));
        return false;
    }
    const int64_t pairs = vid >= 1 ? 1 : std::max<int64_t>(1, s->nvars);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(8 * pairs));
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        put_le32(bytes.data() + i, flags[0]);
        put_le32(bytes.data() + i + 4, flags[1]);
    }
    int64_t pos = 0;
    if (!position(*s, record, vid >= 1 ? 8 * (static_cast<int64_t>(vid) - 1) : 0, pos) || !seek_to(s->stream, pos)) {
        report("WRBFLAG:  fseeko( TIMESTEP HEADER ) failure");
        return false;
    }
    if (!write_bytes(s->stream, bytes.data(), 8 * pairs)) {
        report("WRBFLAG:  fwrite( TIMESTEP HEADER ) failure", true);
        return false;
    }
    if (record > s->mxrec) {
        unsigned char word[4];
        put_le32(word, record);
        if (!seek_to(s->stream, binhdr::MXREC)) {
            report("WRBFLAG:  fseeko( MXREC ) failure");
            return false;
        }
        if (!write_bytes(s->stream, word, 4)) {
            report("WRBFLAG:  fwrite( MXREC ) failure", true);
            return false;
        }
        s->mxrec = record;
        FileEntry& e = entry(fid);
        e.MXREC = std::max(e.MXREC, record);  // a step beyond it may have gone to a lower record already
    }
    return true;
}

// ---- Data ----

namespace {

// The values of a record that one transfer moves: a box of each variable's values (cells, then layers),
// for variables first to last (from 0). In the caller's buffer the list header of the list-type files
// comes first, then each variable's box, `elements` values from the start of the one before.
struct Window {
    int dims = 0;
    std::array<int64_t, 3> extent{}, start{}, count{};  // start from 0
    int first = 0, last = -1;
    int64_t elements = 0;

    int64_t values() const {
        int64_t n = 1;
        for (int i = 0; i < dims; ++i) n *= count[static_cast<std::size_t>(i)];
        return n;
    }
};

// A variable's values as the file holds them: columns and rows of a grid or of profiles, the cells of a
// layer of the other types, then the layers.
int value_extents(const BinState& s, std::array<int64_t, 3>& extent) {
    if (s.ftype == GRDDED3 || s.ftype == PROFIL3) {
        extent = {s.ncols, s.nrows, s.nlays};
        return 3;
    }
    extent = {s.laysize, s.nlays, 0};
    return 2;
}

// All cells of layer `layer` (all layers when below 1) of variable vid (all variables when below 1).
Window whole_window(const BinState& s, int vid, int layer) {
    Window w;
    w.dims = value_extents(s, w.extent);
    w.count = w.extent;
    if (layer >= 1) {
        const auto l = static_cast<std::size_t>(w.dims - 1);
        w.start[l] = layer - 1;
        w.count[l] = 1;
    }
    w.first = vid >= 1 ? vid - 1 : 0;
    w.last = vid >= 1 ? vid - 1 : s.nvars - 1;
    w.elements = w.values();
    return w;
}

int64_t value_bytes(const BinState& s, int v) {
    const auto i = static_cast<std::size_t>(v);
    return s.layer_bytes[i] / s.laysize;
}

// One positioned read or write of a contiguous run; a short one is a failure, reported by the routine
// with `what` (TIMESTEP or V-TIMESTEP) and the failed step.
struct Mover {
    std::FILE* stream;
    bool write;
    std::string routine, what;

    bool operator()(int64_t pos, unsigned char* buf, int64_t n) const {
        if (!seek_to(stream, pos)) {
            report(routine + ":  fseeko( " + what + " ) failure");
            return false;
        }
        if (!(write ? write_bytes(stream, buf, n) : read_bytes(stream, buf, n))) {
            report(routine + (write ? ":  fwrite( " : ":  fread( ") + what + " ) failure", true);
            return false;
        }
        return true;
    }
};

// Moves the window of the record between the file and the buffer, in as few runs as the window allows:
// runs that follow one another both in the file and in the buffer (the whole layers of a variable, the
// variables of a whole record, the list header before them) go as one.
bool move_window(const BinState& s, const Window& w, int record, unsigned char* buf, const Mover& move) {
    const int64_t list = s.data_start - s.flags_size;  // the list header of the list-type files
    std::array<int64_t, 3> stride{};
    int64_t total = 1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(w.dims); ++i) {
        stride[i] = total;
        total *= w.extent[i];
    }
    // The leading entries that the window covers whole join the first one it does not: a run.
    std::size_t j = 0;
    while (j < static_cast<std::size_t>(w.dims) && w.count[j] == w.extent[j]) ++j;
    const int64_t run = j < static_cast<std::size_t>(w.dims) ? stride[j] * w.count[j] : total;
    const int64_t runs = run == 0 ? 0 : w.values() / run;
    int64_t start = 0;
    if (!position(s, record, 0, start)) {
        report(move.routine + ":  fseeko( " + move.what + " ) failure");
        return false;
    }
    int64_t pend_pos = 0, pend_n = 0;
    unsigned char* pend_buf = nullptr;
    auto add = [&](int64_t pos, unsigned char* b, int64_t n) {
        if (n == 0) return true;
        if (pend_n > 0 && pos == pend_pos + pend_n && b == pend_buf + pend_n) {
            pend_n += n;
            return true;
        }
        if (pend_n > 0 && !move(pend_pos, pend_buf, pend_n)) return false;
        pend_pos = pos, pend_buf = b, pend_n = n;
        return true;
    };
    if (!add(start + s.flags_size, buf, list)) return false;
    unsigned char* out = buf + list;
    for (int v = w.first; v <= w.last; ++v) {
        const int64_t size = value_bytes(s, v);
        const int64_t base = start + s.offset[static_cast<std::size_t>(v)];
        for (int64_t k = 0; k < runs; ++k) {
            // The run's first value: the entries up to j at their start, the later ones counted out from
            // k, the one after j fastest.
            int64_t at = 0, rest = k;
            for (std::size_t i = 0; i < static_cast<std::size_t>(w.dims); ++i) {
                int64_t index = w.start[i];
                if (i > j) {
                    index += rest % w.count[i];
                    rest /= w.count[i];
                }
                at += index * stride[i];
            }
            if (!add(base + at * size, out + k * run * size, run * size)) return false;
        }
        if (v < w.last) out += w.elements * size;
    }
    return pend_n == 0 || move(pend_pos, pend_buf, pend_n);
}

}  // namespace

bool rdbvars(int fid, int vid, int layer, int record, void* buffer) {
    BinState* s = state_of(fid, "RDBVARS");
    if (s == nullptr) return false;
    int64_t start = 0;
    if (vid > s->nvars || layer > s->nlays || !position(*s, record, 0, start)) {
        report("RDBVARS:  fseeko( TIMESTEP ) failure");
        return false;
    }
    // List-type records travel whole from the end of the flags: the list header, then every variable.
    const bool whole = list_type(s->ftype);
    const Window w = whole_window(*s, whole ? -1 : vid, whole ? ALLLAYERS3 : layer);
    const bool one_by_one = !whole && vid < 1 && layer >= 1;  // one layer of each variable in turn
    return move_window(*s, w, record, static_cast<unsigned char*>(buffer),
                       Mover{s->stream, false, "RDBVARS", one_by_one ? "V-TIMESTEP" : "TIMESTEP"});
}

bool wrbvars(int fid, int vid, int record, const void* buffer) {
    BinState* s = state_of(fid, "WRBVARS");
    if (s == nullptr) return false;
    int64_t start = 0;
    if (vid > s->nvars || !position(*s, record, 0, start)) {
        report("WRBVARS:  fseeko( TIMESTEP ) failure");
        return false;
    }
    const Window w = whole_window(*s, list_type(s->ftype) ? -1 : vid, ALLLAYERS3);
    // The buffer is only read from.
    return move_window(*s, w, record, static_cast<unsigned char*>(const_cast<void*>(buffer)),
                       Mover{s->stream, true, "WRBVARS", "TIMESTEP"});
}

bool xtrbin3(int fid, int vid, int lay0, int lay1, int row0, int row1, int col0, int col1, int record, void* buffer) {
    BinState* s = state_of(fid, "XTRBIN3");
    if (s == nullptr) return false;
    const int64_t nc = s->ncols, nr = s->nrows, area = nc * nr;
    int64_t start = 0;
    // Windows are of grids: layers of NCOLS x NROWS values.
    if (area != s->laysize || vid > s->nvars || lay0 < 1 || lay0 > lay1 || lay1 > s->nlays || row0 < 1 || row0 > row1 ||
        row1 > nr || col0 < 1 || col0 > col1 || col1 > nc || !position(*s, record, 0, start)) {
        report("XTRBIN3:  window outside the file");
        return false;
    }
    static std::vector<unsigned char> scratch;  // kept between calls
    const int64_t nlay = static_cast<int64_t>(lay1) - lay0 + 1;
    const auto need = static_cast<std::size_t>(nlay * area * 8);
    if (scratch.size() < need) {
        try {
            scratch.assign(need, 0);
        } catch (const std::bad_alloc&) {
            scratch = {};
            errno = ENOMEM;
            report("XTRBIN3:  malloc() failure", true);
            return false;
        }
    }
    auto* out = static_cast<unsigned char*>(buffer);
    const int first = vid >= 1 ? vid - 1 : 0;
    const int last = vid >= 1 ? vid - 1 : s->nvars - 1;
    for (int v = first; v <= last; ++v) {
        const auto i = static_cast<std::size_t>(v);
        const int64_t size = s->layer_bytes[i] / s->laysize;
        if (!seek_to(s->stream, start + s->offset[i] + (lay0 - 1) * area * size)) {
            report("XTRBIN3:  fseeko( TIMESTEP ) failure", true);
            return false;
        }
        if (!read_bytes(s->stream, scratch.data(), nlay * area * size)) {
            report("XTRBIN3:  fread( TIMESTEP ) failure", true);
            scratch = {};
            return false;
        }
        const auto row_bytes = static_cast<std::size_t>((col1 - col0 + 1) * size);
        for (int64_t l = 0; l < nlay; ++l) {
            for (int64_t r = row0; r <= row1; ++r) {
                std::memcpy(out, scratch.data() + (l * area + (r - 1) * nc + (col0 - 1)) * size, row_bytes);
                out += row_bytes;
            }
        }
    }
    return true;
}

bool wrbpatch(int fid, int vid, int col0, int row0, int ncols, int nrows, int record, const void* buffer) {
    BinState* s = state_of(fid, "WRBPATCH");
    if (s == nullptr) return false;
    if (vid < 1) {
        report("WRBPATCH:  ALLVARS write is not supported", true);
        return false;
    }
    const int64_t nc = s->ncols;
    int64_t start = 0;
    if (nc * s->nrows != s->laysize || vid > s->nvars || col0 < 1 || row0 < 1 || ncols < 1 || nrows < 1 ||
        static_cast<int64_t>(col0) + ncols - 1 > nc || static_cast<int64_t>(row0) + nrows - 1 > s->nrows ||
        !position(*s, record, 0, start)) {
        report("WRBPATCH:  patch outside the grid");
        return false;
    }
    const auto v = static_cast<std::size_t>(vid - 1);
    const int64_t size = s->layer_bytes[v] / s->laysize;
    const auto* in = static_cast<const unsigned char*>(buffer);
    for (int64_t l = 0; l < s->nlays; ++l) {
        for (int64_t r = row0; r < static_cast<int64_t>(row0) + nrows; ++r) {
            const int64_t at = s->offset[v] + l * s->layer_bytes[v] + ((col0 - 1) + (r - 1) * nc) * size;
            if (!seek_to(s->stream, start + at)) {
                report("WRBPATCH:  single-vble fseeko() failure");
                return false;
            }
            if (!write_bytes(s->stream, in, ncols * size)) {
                report("WRBPATCH:  single-vble fwrite() failure", true);
                return false;
            }
            in += ncols * size;
        }
    }
    return true;
}

int binary_step_entry(int ftype) {
    switch (std::clamp(ftype, DGRAPH3, MPIGRID3)) {
        case CUSTOM3:
        case BNDARY3:
        case IDDATA3: return 3;
        case GRDDED3:
        case PROFIL3:
        case GRNEST3:
        case GRDATT3:
        case PTRFLY3: return 4;
        case SMATRX3: return 2;
        default: return 0;
    }
}

// ---- The storage table's transfers of records ----

// Whether the file reaches the end of the values of variable vid in the record (of the whole record for
// the list-type files, whose records are read whole). The length is that of the stream, its own writes
// included.
bool binfile::holds_record_binary(int fid, int vid, int record, std::string& failure) {
    const BinState* s = binary_state_held(fid) ? fstate[static_cast<std::size_t>(fid - 1)].get() : nullptr;
    if (s == nullptr || s->stream == nullptr || vid < 1 || vid > s->nvars) return true;  // the read reports it
    const auto v = static_cast<std::size_t>(vid - 1);
    const int64_t within = list_type(s->ftype) ? s->record_size : s->offset[v] + s->nlays * s->layer_bytes[v];
    int64_t end = 0;
    if (!position(*s, record, within, end) || ::fseeko(s->stream, 0, SEEK_END) != 0) return true;
    const auto length = static_cast<int64_t>(::ftello(s->stream));
    if (length < 0 || length >= end) return true;
    failure = ends_before_values(entry(fid), vid, record, end, length);
    return false;
}

namespace {

std::string five(const Dims5& a) {
    std::string s;
    for (int v : a) s += fmt_int(v, 6);
    return s;
}

// Variable vid as the messages name it: its 16-character name, or its index when the file has no such
// variable.
std::string var_name(const FileEntry& e, int vid) {
    if (vid >= 1 && vid <= bounded_nvars(e.NVARS))
        return std::string(e.VLIST3D[static_cast<std::size_t>(vid - 1)].view());
    std::string index = std::to_string(vid);
    index.resize(std::max<std::size_t>(index.size(), NAMELEN3), ' ');
    return index;
}

// The transfer that rdvars and wrvars ask of the file: the window of each record, and the records.
struct Transfer {
    BinState* state = nullptr;
    Window window;
    int64_t rec0 = 0, nrec = 0;
    int64_t advance = 0;  // buffer bytes per record
};

// Entries 1 to k - 1 of the start and count arrays (fastest first, from 1) select each variable's values;
// a sparse matrix's coefficients, which have no layer entry, are those of its first layer. Entry k gives
// the records. The variables lie `nelems` values apart in the buffer, the records one after the other.
// False after a report of what the file cannot move.
bool transfer_of(int fid, const char* routine, const char* backend, int vid, const Dims5& start, const Dims5& count,
                 int64_t nelems, Transfer& t) {
    const FileEntry& e = entry(fid);
    const std::string file(trim_blanks(e.LNAME.view()));
    const int k = binary_step_entry(e.FTYPE);
    BinState* s = state_of(fid, backend);
    if (s == nullptr) return false;
    Window& w = t.window;
    w.dims = value_extents(*s, w.extent);
    const int given = k - 1;  // entries before the record: as many as the variable has, or one fewer
    bool inside = given >= 1 && given <= w.dims;
    for (int i = 0; inside && i < w.dims; ++i) {
        const auto d = static_cast<std::size_t>(i);
        if (i >= given) {
            w.start[d] = 0;
            w.count[d] = 1;
            continue;
        }
        w.start[d] = int64_t{start[i]} - 1;
        w.count[d] = count[i];
        inside = w.start[d] >= 0 && w.count[d] >= 0 && w.start[d] + w.count[d] <= w.extent[d];
    }
    if (inside) {
        t.rec0 = start[given];
        t.nrec = count[given];
        inside = t.rec0 >= 1 && t.nrec >= 0 && t.rec0 - 1 + t.nrec <= INT32_MAX;
    }
    if (!inside) {
        std::string extents;
        for (int i = 0; i < w.dims; ++i) extents += fmt_int(w.extent[static_cast<std::size_t>(i)], 6);
        report(std::string(routine) + ":  start" + five(start) + " and count" + five(count) +
               " outside the variables' extents" + extents + " in file " + file);
        return false;
    }
    if (!variable_in_file(routine, vid, s->nvars, file)) return false;
    w.first = vid >= 1 ? vid - 1 : 0;
    w.last = vid >= 1 ? vid - 1 : s->nvars - 1;
    // The buffer takes nelems only when it holds more than one variable or record; it must then not be
    // negative, and the bytes of every record, within 64 bits.
    const bool spaced = w.last > w.first || t.nrec > 1;
    w.elements = spaced ? nelems : w.values();
    int64_t bytes = s->data_start - s->flags_size, all = 0;
    bool fits = add_values_bytes(w.elements, w.first, w.last, bytes, [s](int v) { return value_bytes(*s, v); });
    fits = fits && !__builtin_add_overflow(bytes, 8 * w.values(), &all) && !__builtin_mul_overflow(all, t.nrec, &all);
    if (!fits) {
        report(std::string(routine) + ":  values per variable" + fmt_int(nelems, 12) + " for" + fmt_int(t.nrec, 11) +
               " records out of range for file " + file);
        return false;
    }
    t.state = s;
    t.advance = bytes;
    // A window of no values and no list header moves nothing, in any record.
    if (w.values() == 0 && s->data_start == s->flags_size) t.nrec = 0;
    return true;
}

}  // namespace

bool binfile::read_vars_binary(int fid, int vid, const Dims5& start, const Dims5& count, int64_t nelems, void* buffer) {
    const FileEntry& e = entry(fid);
    const std::string file(e.LNAME.view());
    const std::string vname = var_name(e, vid);
    if (binary_step_entry(e.FTYPE) == 0) {
        zumesg(vid >= 1 ? "RDVARS:  bad file type for variable " + vname + "from file " + file
                        : "RDVARS:  bad file type for file " + file);
        return false;
    }
    Transfer t;
    bool ok = transfer_of(fid, "RDVARS", "RDBVARS", vid, start, count, nelems, t);
    if (ok) {
        const bool one_by_one =
            vid < 1 && t.nrec > 0 && (t.window.values() != t.window.elements || t.window.count != t.window.extent);
        const Mover read{t.state->stream, false, "RDBVARS", one_by_one ? "V-TIMESTEP" : "TIMESTEP"};
        auto* out = static_cast<unsigned char*>(buffer);
        for (int64_t r = 0; r < t.nrec; ++r) {  // every record is tried, whatever failed before
            if (!move_window(*t.state, t.window, static_cast<int>(t.rec0 + r), out + r * t.advance, read)) ok = false;
        }
    }
    if (!ok) {
        zumesg(vid >= 1 ? "Error reading variable " + vname + "from file " + file
                        : "Error reading ALL VARIABLES from file " + file);
    }
    return ok;
}

bool binfile::write_vars_binary(int fid, int vid, const int flags[2], int record, const Dims5& start,
                                const Dims5& count, int64_t nelems, const void* buffer) {
    Transfer t;
    bool ok = transfer_of(fid, "WRVARS", "WRBVARS", vid, start, count, nelems, t);
    if (ok) {
        const Mover write{t.state->stream, true, "WRBVARS", "TIMESTEP"};
        // The buffer is only read from.
        auto* in = static_cast<unsigned char*>(const_cast<void*>(buffer));
        for (int64_t r = 0; ok && r < t.nrec; ++r) {
            ok = move_window(*t.state, t.window, static_cast<int>(t.rec0 + r), in + r * t.advance, write);
        }
        ok = ok && wrbflag(fid, vid, record, flags);
    }
    if (ok) return true;
    const FileEntry& e = entry(fid);
    const int unit = bstate3.LOGUNIT;
    auto line = [unit](const std::string& text) { unit_write_line(unit, trim_blanks("     " + text)); };
    line(">>> WARNING in subroutine WRVARS <<<");
    if (vid >= 1) {
        line("Error writing variable " + var_name(e, vid) + "to BINIO file " + std::string(e.LNAME.view()));
        line("variable  ID  " + fmt_int(vid, 6));
    } else {
        line("Error writing ALL-VARIABLES to BINIO file " + std::string(e.LNAME.view()));
    }
    line("GANTO file ID " + fmt_int(fid, 6));
    line("dims array  " + five(start));
    line("delts array " + five(count));
    unit_write_line(unit, "");
    zuflush(unit);
    return false;
}

}  // namespace ganto
