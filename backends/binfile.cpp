// Native binary files: the header and its checks, the record layout shared by creation and opening, the
// flag and data transfers, and the entry of the storage table for slots of this kind.
#include "backends/binfile.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace ganto {

void put_le32(unsigned char* to, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    to[0] = static_cast<unsigned char>(u & 0xffu);
    to[1] = static_cast<unsigned char>((u >> 8) & 0xffu);
    to[2] = static_cast<unsigned char>((u >> 16) & 0xffu);
    to[3] = static_cast<unsigned char>((u >> 24) & 0xffu);
}

int32_t get_le32(const unsigned char* from) {
    const uint32_t u = static_cast<uint32_t>(from[0]) | (static_cast<uint32_t>(from[1]) << 8) |
                       (static_cast<uint32_t>(from[2]) << 16) | (static_cast<uint32_t>(from[3]) << 24);
    return static_cast<int32_t>(u);
}

namespace {

// ---- Process-wide state ----

// What new headers are stamped with; zero until initbin3 sets it.
struct Identification {
    std::array<char, 16> version{};
    int32_t byte_order = 0;
    int32_t run_date = 0;
    int32_t run_time = 0;
};
Identification ident;

// The mark that initbin3 sets: the header holds it as the bytes 00 01 02 03.
constexpr int32_t BYTE_ORDER_MARK = 50462976;

// One open file: its stream and the layout of its records.
struct BinState {
    int64_t header_size = 0;  // the offset of record 1
    int64_t record_size = 0;
    int64_t flags_size = 0;            // the flag pairs at the head of each record
    int64_t data_start = 0;            // after the flags and the list header: the offset of variable 1
    int64_t laysize = 0;               // values in one layer of one variable
    std::vector<int64_t> layer_bytes;  // per variable
    std::vector<int64_t> offset;       // of each variable's data within a record
    std::vector<int32_t> vtype;
    int64_t int_size = 4, real_size = 4, double_size = 8;
    std::FILE* stream = nullptr;
    int32_t ftype = 0, ncols = 0, nrows = 0, nlays = 0, nthik = 0, nvars = 0, mxrec = 0;
};

// By slot, index FID - 1; empty when the slot has no open native binary file.
std::array<std::unique_ptr<BinState>, MXFILES3> fstate;

// ---- Reports ----

// One log line for a failed step; with_error adds the failed call's system error text on standard error
// (nothing when the call set no error, as at the end of a file).
void report(const std::string& msg, bool with_error = false) {
    const int err = errno;
    zumesg(msg);
    if (with_error && err != 0) std::fprintf(stderr, "%s\n", std::strerror(err));
}

std::string num(int64_t v) { return std::to_string(v); }

// ---- Positioned transfers: one seek, then one read or write; a short one is a failure ----

bool seek_to(std::FILE* f, int64_t pos) {
    errno = 0;
    return pos >= 0 && ::fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
}

bool read_bytes(std::FILE* f, void* to, int64_t n) {
    errno = 0;
    std::clearerr(f);
    return n <= 0 || std::fread(to, 1, static_cast<std::size_t>(n), f) == static_cast<std::size_t>(n);
}

bool write_bytes(std::FILE* f, const void* from, int64_t n) {
    errno = 0;
    std::clearerr(f);
    return n <= 0 || std::fwrite(from, 1, static_cast<std::size_t>(n), f) == static_cast<std::size_t>(n);
}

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

// The slot's state for one of the routines; nullptr after its report.
BinState* state_of(int fid, const char* routine) {
    BinState* s = file_index(fid, FileIndexNeed::in_table) ? fstate[static_cast<std::size_t>(fid - 1)].get() : nullptr;
    if (!file_index(fid, FileIndexNeed::in_table) || (s != nullptr && s->stream == nullptr)) {
        report(std::string(routine) + ":  bad FID", true);
        return nullptr;
    }
    if (s == nullptr) report(std::string(routine) + ":  file not yet open", true);
    return s;
}

bool list_type(int ftype) { return ftype == IDDATA3 || ftype == PROFIL3 || ftype == SMATRX3; }

// ---- The record layout, shared by creation and opening ----

struct LayoutSpec {
    int32_t ftype, ncols, nrows, nlays, nthik, nvars, mxrec;
    const int32_t* vtype;  // nvars entries once nvars is known to be within the table
    int64_t int_size, real_size, double_size;
};

// Fills the state's layout. Everything is bounded here, before anything is stored: the variable and
// layer counts of the table, extents that give every layer at least one value and a layer the entry can
// count, the six file types and the four data types. So each variable's data lie after the flags and the
// list header, and every size and offset fits in 64 bits.
bool record_layout(const LayoutSpec& in, BinState& s) {
    if (in.nvars < 0 || in.nvars > MXVARS3) {
        report("Invalid NVARS " + num(in.nvars) + ":  0 to " + num(MXVARS3) + " variables");
        return false;
    }
    if (in.nlays < 1 || in.nlays > MXLAYERS3) {
        report("Invalid NLAYS " + num(in.nlays) + ":  1 to " + num(MXLAYERS3) + " layers");
        return false;
    }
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
            if (extents) extents = !__builtin_mul_overflow(2 * (t < 0 ? -t : t), c + r + 2 * t, &laysize);
            break;
        case IDDATA3:
            extents = r > 0;
            laysize = r;
            list = (r + 1) * in.int_size;
            break;
        case PROFIL3:
            extents = c > 0 && r > 0;
            laysize = c * r;
            list = (2 * r + 1) * in.int_size + 3 * r * in.double_size;
            break;
        case SMATRX3:
            extents = c > 0 && r > 0;
            laysize = c;
            list = (r + c) * in.int_size;
            break;
        default: report("CRTBIN3():  unsupported FTYPE " + num(in.ftype)); return false;
    }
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
    s.flags_size = 8 * std::max<int64_t>(1, in.nvars);
    s.data_start = s.flags_size + list;
    s.layer_bytes.assign(static_cast<std::size_t>(in.nvars), 0);
    s.offset.assign(static_cast<std::size_t>(in.nvars), 0);
    s.vtype.assign(in.vtype, in.vtype + in.nvars);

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
        running += in.nlays * s.layer_bytes[i];
    }
    s.record_size = running;
    s.header_size = BIN_HEADER_BYTES + BIN_VAR_BYTES * in.nvars;
    return ok;
}

// ---- The header's texts of reals ----

void put_double_text(unsigned char* to, double v) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%27.19e", v);  // at most 27 characters for any double
    std::memset(to, 0, binhdr::DOUBLE_TEXT);
    std::memcpy(to, text, static_cast<std::size_t>(std::clamp(n, 0, 27)));
}

void put_float_text(unsigned char* to, float v) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%15.9e", static_cast<double>(v));
    std::memset(to, 0, binhdr::FLOAT_TEXT);
    std::memcpy(to, text, static_cast<std::size_t>(std::clamp(n, 0, 16)));  // a negative value fills the field
}

// Whether the text, which ends at its zero byte, holds one number, blanks around it allowed.
bool whole_number(const char* text, const char* end) {
    if (end == text) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

// The reals are parsed from bounded copies of their fields: a double's field must end in a zero byte, a
// float's field may be full.
bool parse_double(const unsigned char* field, double& v) {
    char text[binhdr::DOUBLE_TEXT + 1] = {};
    std::memcpy(text, field, binhdr::DOUBLE_TEXT);
    if (std::memchr(text, '\0', binhdr::DOUBLE_TEXT) == nullptr) return false;
    char* end = nullptr;
    v = std::strtod(text, &end);
    return whole_number(text, end);
}

bool parse_float(const unsigned char* field, float& v) {
    char text[binhdr::FLOAT_TEXT + 1] = {};
    std::memcpy(text, field, binhdr::FLOAT_TEXT);
    char* end = nullptr;
    v = std::strtof(text, &end);
    return whole_number(text, end);
}

// The nine reals of the horizontal grid, in the order of the header.
constexpr const char* GRID_REALS[9] = {"P_ALP", "P_BET", "P_GAM", "XCENT", "YCENT", "XORIG", "YORIG", "XCELL", "YCELL"};

// Those fields of a description or an entry.
template <class Fields>
auto grid_reals(Fields& x) {
    return std::array{&x.P_ALP, &x.P_BET, &x.P_GAM, &x.XCENT, &x.YCENT, &x.XORIG, &x.YORIG, &x.XCELL, &x.YCELL};
}

// The vertical grid of a header: VGTOP and the levels 1 to NLAYS + 1.
bool parse_vertical(const unsigned char* h, int nlays, float& vgtop, std::array<float, MXLAYERS3 + 1>& levels) {
    if (!parse_float(h + binhdr::VGTOP, vgtop)) {
        report("Invalid number text in the header field of VGTOP");
        return false;
    }
    for (int k = 0; k <= nlays; ++k) {
        if (!parse_float(h + binhdr::VGLVS + binhdr::FLOAT_TEXT * k, levels[static_cast<std::size_t>(k)])) {
            report("Invalid number text in the header field of level " + num(k + 1));
            return false;
        }
    }
    return true;
}

template <std::size_t N>
void put_text(unsigned char* to, const Text<N>& t) {
    std::memcpy(to, t.data(), N);
}

template <std::size_t N>
void get_text(const unsigned char* from, Text<N>& t) {
    std::memcpy(t.data(), from, N);
}

// The fixed header of a file made from the current description.
std::vector<unsigned char> header_of(const Bdesc3& d, const Cdesc3& c) {
    namespace H = binhdr;
    std::vector<unsigned char> h(static_cast<std::size_t>(BIN_HEADER_BYTES), 0);
    unsigned char* p = h.data();
    put_le32(p + H::MXREC, 0);
    std::memcpy(p + H::VERSION, ident.version.data(), ident.version.size());
    put_le32(p + H::ORDER_MARK, ident.byte_order);
    put_le32(p + H::INT_SIZE, 4);
    put_le32(p + H::REAL_SIZE, 4);
    put_le32(p + H::DBLE_SIZE, 8);
    put_le32(p + H::CDATE, ident.run_date);
    put_le32(p + H::CTIME, ident.run_time);
    put_le32(p + H::WDATE, ident.run_date);
    put_le32(p + H::WTIME, ident.run_time);
    put_le32(p + H::FTYPE, d.FTYPE);
    put_le32(p + H::GDTYP, d.GDTYP);
    put_le32(p + H::VGTYP, d.VGTYP);
    put_le32(p + H::NCOLS, d.NCOLS);
    put_le32(p + H::NROWS, d.NROWS);
    put_le32(p + H::NLAYS, d.NLAYS);
    put_le32(p + H::NTHIK, d.NTHIK);
    put_le32(p + H::NVARS, d.NVARS);
    put_le32(p + H::SDATE, d.SDATE);
    put_le32(p + H::STIME, d.STIME);
    put_le32(p + H::TSTEP, d.TSTEP);
    const auto reals = grid_reals(d);
    for (std::size_t i = 0; i < reals.size(); ++i) {
        put_double_text(p + H::REALS + H::DOUBLE_TEXT * static_cast<int64_t>(i), *reals[i]);
    }
    put_float_text(p + H::VGTOP, d.VGTOP);
    for (int k = 0; k <= d.NLAYS; ++k) {
        put_float_text(p + H::VGLVS + H::FLOAT_TEXT * k, d.VGLVS[static_cast<std::size_t>(k)]);
    }
    for (int v = 0; v < d.NVARS; ++v) put_le32(p + H::VTYPE + 4 * v, d.VTYPE[static_cast<std::size_t>(v)]);
    put_text(p + H::GDNAM, c.GDNAM);
    put_text(p + H::UPNAM, c.UPNAM);
    put_text(p + H::EXEC_ID, c.EXEC_ID);
    for (std::size_t i = 0; i < MXDLINES3; ++i) {
        put_text(p + H::FDESC + DESCLEN3 * static_cast<int64_t>(i), c.FDESC3D[i]);
        put_text(p + H::UPDSC + DESCLEN3 * static_cast<int64_t>(i), c.UPDSC[i]);
    }
    return h;
}

// The names, the units or the descriptions of variables 1 to n, one after the other.
template <std::size_t N>
std::vector<unsigned char> texts_of(const std::array<Text<N>, MXVARS3>& texts, int n) {
    std::vector<unsigned char> bytes(N * static_cast<std::size_t>(n));
    for (int v = 0; v < n; ++v)
        put_text(bytes.data() + N * static_cast<std::size_t>(v), texts[static_cast<std::size_t>(v)]);
    return bytes;
}

template <std::size_t N>
bool read_texts(std::FILE* f, std::array<Text<N>, MXVARS3>& texts, int n) {
    std::vector<unsigned char> bytes(N * static_cast<std::size_t>(n));
    if (!read_bytes(f, bytes.data(), static_cast<int64_t>(bytes.size()))) return false;
    for (int v = 0; v < n; ++v)
        get_text(bytes.data() + N * static_cast<std::size_t>(v), texts[static_cast<std::size_t>(v)]);
    return true;
}

// The fields of the entry that the layout gives.
void fill_layout_fields(FileEntry& e, const BinState& s, int32_t gdtyp) {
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

// Closes the stream of a state being given up on a failure path; the state goes with the caller's
// pointer, so that nothing is left in the slot.
bool give_up(std::unique_ptr<BinState>& s, const char* routine) {
    if (s && s->stream != nullptr) {
        errno = 0;
        if (std::fclose(s->stream) != 0) report(std::string(routine) + ":  fclose() failure", true);
        s->stream = nullptr;
    }
    s.reset();
    return false;
}

// A state left in the slot by an earlier file would be replaced: its stream is closed first.
void drop_stale(int fid) {
    std::unique_ptr<BinState>& old = fstate[static_cast<std::size_t>(fid - 1)];
    if (old && old->stream != nullptr) std::fclose(old->stream);
    old.reset();
}

std::unique_ptr<BinState> new_state(const char* routine) {
    std::unique_ptr<BinState> s(new (std::nothrow) BinState);
    if (!s) report(std::string(routine) + ":  malloc( BIN_STATE ) failure");
    return s;
}

}  // namespace

// ---- Identification ----

bool initbin3(std::string_view version, int run_date, int run_time) {
    ident.run_date = run_date;
    ident.run_time = run_time;
    ident.version.fill(' ');
    std::copy_n(version.data(), std::min<std::size_t>(version.size(), 15), ident.version.data());
    ident.byte_order = BYTE_ORDER_MARK;
    return true;
}

// ---- Creating ----

bool crtbin3(std::string_view path, int fid, std::string_view) {
    if (!file_index(fid, FileIndexNeed::in_table)) {
        report("CRTBIN3:  bad FID");
        return false;
    }
    FileEntry& e = entry(fid);
    const Bdesc3& d = bdesc3;
    const Cdesc3& c = cdesc3;
    std::unique_ptr<BinState> s = new_state("CRTBIN3");
    if (!s) return false;
    const LayoutSpec spec{d.FTYPE, d.NCOLS, d.NROWS, d.NLAYS, d.NTHIK, d.NVARS, 0, d.VTYPE.data(), 4, 4, 8};
    if (!record_layout(spec, *s)) {
        report("CRTBIN3:  invalid file specification");
        return false;
    }
    std::string cpath;
    if (!checked_path(path, cpath)) {
        report("CRTBIN3:  " + path_too_long());
        return false;
    }
    // Created exclusively: a file that appeared at the path since open3 looked is never truncated.
    errno = 0;
    s->stream = std::fopen(cpath.c_str(), "w+x");
    if (s->stream == nullptr) {
        report("CRTBIN3:  fopen() failure", true);
        return false;
    }
    const int n = s->nvars;
    const std::vector<unsigned char> header = header_of(d, c);
    if (!write_bytes(s->stream, header.data(), BIN_HEADER_BYTES)) {
        report("CRTBIN3:  fwrite( HEADER ) failure");
        return give_up(s, "CRTBIN3");
    }
    struct Part {
        std::vector<unsigned char> bytes;
        const char* failure;
    };
    const Part parts[] = {{texts_of(c.VNAME3D, n), "CRTBIN3:  fwrite( HEADER VNAME ) failure"},
                          {texts_of(c.UNITS, n), "CRTBIN3:  fwrite( HEADER UNITS ) failure"},
                          {texts_of(c.VDESC, n), "CRTBIN3:  fwrite( HEADER VDESC ) failure"}};
    for (const Part& part : parts) {
        if (!write_bytes(s->stream, part.bytes.data(), static_cast<int64_t>(part.bytes.size()))) {
            report(part.failure, true);
            return give_up(s, "CRTBIN3");
        }
    }
    // The one record of a time-independent file starts with every variable flagged as never written, as a
    // netCDF file's fill flags do: zero bytes would be the (0, 0) of written data.
    if (d.TSTEP == 0) {
        std::vector<unsigned char> flags(static_cast<std::size_t>(s->flags_size));
        for (std::size_t i = 0; i < flags.size(); i += 4) put_le32(flags.data() + i, MISSINT3);
        if (!write_bytes(s->stream, flags.data(), s->flags_size)) {
            report("CRTBIN3:  fwrite( TIMESTEP HEADER ) failure", true);
            return give_up(s, "CRTBIN3");
        }
    }
    if (e.VOLATILE) {
        // The stream's buffer first: the descriptor alone does not hold its last bytes.
        errno = 0;
        if (std::fflush(s->stream) != 0) {
            report("CRTBIN3:  fflush( HEADER VDESC ) failure", true);
            return give_up(s, "CRTBIN3");
        }
        if (::fsync(::fileno(s->stream)) != 0) {
            report("CRTBIN3:  fsync( HEADER VDESC ) failure", true);
            return give_up(s, "CRTBIN3");
        }
    }

    fill_layout_fields(e, *s, d.GDTYP);
    const auto from = grid_reals(d);
    const auto to = grid_reals(e);
    for (std::size_t i = 0; i < from.size(); ++i) *to[i] = *from[i];
    e.SDATE = d.SDATE;
    e.STIME = d.STIME;
    e.TSTEP = d.TSTEP;
    e.GDNAM = c.GDNAM.view();
    e.VGTYP = d.VGTYP;
    e.VGTOP = d.VGTOP;
    for (int k = 0; k <= s->nlays; ++k) e.VGLVS[static_cast<std::size_t>(k)] = d.VGLVS[static_cast<std::size_t>(k)];
    for (int v = 0; v < n; ++v) {
        e.VLIST3D[static_cast<std::size_t>(v)] = c.VNAME3D[static_cast<std::size_t>(v)].view();
        e.UNITS[static_cast<std::size_t>(v)] = c.UNITS[static_cast<std::size_t>(v)].view();
    }
    drop_stale(fid);
    fstate[static_cast<std::size_t>(fid - 1)] = std::move(s);
    return true;
}

// ---- Opening ----

bool opnbin3(std::string_view path, int fid, int mode, std::string_view) {
    namespace H = binhdr;
    if (!file_index(fid, FileIndexNeed::in_table)) {
        report("OPNBIN3:  bad FID");
        return false;
    }
    std::unique_ptr<BinState> s = new_state("OPNBIN3");
    if (!s) return false;
    std::string cpath;
    if (!checked_path(path, cpath)) {
        report("OPNBIN3:  " + path_too_long());
        return false;
    }
    errno = 0;
    s->stream = std::fopen(cpath.c_str(), mode == 0 ? "r" : "r+");
    if (s->stream == nullptr) {
        report("OPNBIN3:  fopen() failure", true);
        return false;
    }
    std::vector<unsigned char> header(static_cast<std::size_t>(BIN_HEADER_BYTES));
    const unsigned char* h = header.data();
    if (!read_bytes(s->stream, header.data(), BIN_HEADER_BYTES)) {
        report("OPNBIN3:  fread( HEADER ) failure", true);
        return give_up(s, "OPNBIN3");
    }
    if (get_le32(h + H::ORDER_MARK) != ident.byte_order) zuwarnc("OPNBIN3", 0, 0, "Byte-order mismatch");

    // Nothing of the header reaches the entry before all of it has been checked.
    const int64_t sizes[3] = {get_le32(h + H::INT_SIZE), get_le32(h + H::REAL_SIZE), get_le32(h + H::DBLE_SIZE)};
    const int32_t mxrec = get_le32(h + H::MXREC);
    std::array<int32_t, MXVARS3> vtype{};
    for (int v = 0; v < MXVARS3; ++v) vtype[static_cast<std::size_t>(v)] = get_le32(h + H::VTYPE + 4 * v);
    const LayoutSpec spec{get_le32(h + H::FTYPE),
                          get_le32(h + H::NCOLS),
                          get_le32(h + H::NROWS),
                          get_le32(h + H::NLAYS),
                          get_le32(h + H::NTHIK),
                          get_le32(h + H::NVARS),
                          mxrec,
                          vtype.data(),
                          sizes[0],
                          sizes[1],
                          sizes[2]};
    Bdesc3 grid{};
    const auto reals = grid_reals(grid);
    float vgtop = 0;
    std::array<float, MXLAYERS3 + 1> levels{};
    bool valid = true;
    if (sizes[0] != 4 || sizes[1] != 4 || sizes[2] != 8) {
        report("Invalid value sizes:  INT " + num(sizes[0]) + ", REAL " + num(sizes[1]) + ", DOUBLE " + num(sizes[2]));
        valid = false;
    } else if (mxrec < 0) {
        report("Invalid MXREC " + num(mxrec));
        valid = false;
    } else if (!record_layout(spec, *s)) {
        valid = false;
    } else {
        for (std::size_t i = 0; i < reals.size() && valid; ++i) {
            if (!parse_double(h + H::REALS + H::DOUBLE_TEXT * static_cast<int64_t>(i), *reals[i])) {
                report(std::string("Invalid number text in the header field of ") + GRID_REALS[i]);
                valid = false;
            }
        }
        valid = valid && parse_vertical(h, s->nlays, vgtop, levels);
    }
    if (!valid) {
        report("OPNBIN3:  invalid file specification");
        return give_up(s, "OPNBIN3");
    }
    const int n = s->nvars;
    // The stream stands at the end of the fixed header: the names follow, then the units.
    std::array<Text<NAMELEN3>, MXVARS3> names, units;
    if (!read_texts(s->stream, names, n)) {
        report("OPNBIN3:  fread( HEADER VNAME ) failure", true);
        return give_up(s, "OPNBIN3");
    }
    if (!read_texts(s->stream, units, n)) {
        report("OPNBIN3:  fread( HEADER UNITS ) failure", true);
        return give_up(s, "OPNBIN3");
    }

    FileEntry& e = entry(fid);
    fill_layout_fields(e, *s, get_le32(h + H::GDTYP));
    const auto to = grid_reals(e);
    for (std::size_t i = 0; i < reals.size(); ++i) *to[i] = *reals[i];
    e.SDATE = get_le32(h + H::SDATE);
    e.STIME = get_le32(h + H::STIME);
    e.TSTEP = get_le32(h + H::TSTEP);
    get_text(h + H::GDNAM, e.GDNAM);
    e.VGTYP = get_le32(h + H::VGTYP);
    e.VGTOP = vgtop;
    for (int k = 0; k <= s->nlays; ++k) e.VGLVS[static_cast<std::size_t>(k)] = levels[static_cast<std::size_t>(k)];
    for (int v = 0; v < n; ++v) {
        e.VLIST3D[static_cast<std::size_t>(v)] = names[static_cast<std::size_t>(v)];
        e.UNITS[static_cast<std::size_t>(v)] = units[static_cast<std::size_t>(v)];
    }
    drop_stale(fid);
    fstate[static_cast<std::size_t>(fid - 1)] = std::move(s);
    return true;
}

// ---- Describing ----

bool dscbin3(int fid) {
    namespace H = binhdr;
    BinState* s = state_of(fid, "DSCBIN3");
    if (s == nullptr) return false;
    if (!seek_to(s->stream, 0)) {
        report("DSCBIN3:  fseeko( HEADER ) failure");
        return false;
    }
    std::vector<unsigned char> header(static_cast<std::size_t>(BIN_HEADER_BYTES));
    const unsigned char* h = header.data();
    if (!read_bytes(s->stream, header.data(), BIN_HEADER_BYTES)) {
        report("DSCBIN3:  fread( HEADER ) failure", true);
        return false;
    }
    const int32_t mxrec = get_le32(h + H::MXREC);
    float vgtop = 0;
    std::array<float, MXLAYERS3 + 1> levels{};
    if (mxrec < 0 || !parse_vertical(h, s->nlays, vgtop, levels)) {
        if (mxrec < 0) report("Invalid MXREC " + num(mxrec));
        report("DSCBIN3:  invalid file specification");
        return false;
    }
    // The header word holds the highest record written; the entry counts the steps on the time axis, which
    // for a file of two records used in turn run past it. The header only ever raises the count.
    FileEntry& e = entry(fid);
    s->mxrec = mxrec;
    e.MXREC = std::max(e.MXREC, mxrec);
    bdesc3.MXREC = e.MXREC;
    get_text(h + H::UPNAM, cdesc3.UPNAM);
    get_text(h + H::EXEC_ID, cdesc3.EXEC_ID);
    for (std::size_t i = 0; i < MXDLINES3; ++i) {
        get_text(h + H::FDESC + DESCLEN3 * static_cast<int64_t>(i), cdesc3.FDESC3D[i]);
        get_text(h + H::UPDSC + DESCLEN3 * static_cast<int64_t>(i), cdesc3.UPDSC[i]);
    }
    bdesc3.CDATE = get_le32(h + H::CDATE);
    bdesc3.CTIME = get_le32(h + H::CTIME);
    bdesc3.WDATE = get_le32(h + H::WDATE);
    bdesc3.WTIME = get_le32(h + H::WTIME);
    bdesc3.VGTYP = get_le32(h + H::VGTYP);
    bdesc3.VGTOP = vgtop;
    for (int k = 0; k <= s->nlays; ++k) bdesc3.VGLVS[static_cast<std::size_t>(k)] = levels[static_cast<std::size_t>(k)];
    // The stream stands at the end of the fixed header: names, units and descriptions follow.
    if (!read_texts(s->stream, cdesc3.VNAME3D, s->nvars)) {
        report("DSCBIN3:  fread( HEADER VNAME ) failure", true);
        return false;
    }
    if (!read_texts(s->stream, cdesc3.UNITS, s->nvars)) {
        report("DSCBIN3:  fread( HEADER UNITS ) failure", true);
        return false;
    }
    if (!read_texts(s->stream, cdesc3.VDESC, s->nvars)) {
        report("DSCBIN3:  fread( HEADER VDESC ) failure", true);
        return false;
    }
    return true;
}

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

// ---- Flushing and closing ----

bool flushbin3(int fid) {
    BinState* s = state_of(fid, "FLUSHBIN3");
    if (s == nullptr) return false;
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

bool binary_state_held(int fid) {
    return file_index(fid, FileIndexNeed::in_table) && fstate[static_cast<std::size_t>(fid - 1)] != nullptr;
}

int binary_descriptor(int fid) {
    if (!binary_state_held(fid)) return -1;
    std::FILE* f = fstate[static_cast<std::size_t>(fid - 1)]->stream;
    return f != nullptr ? ::fileno(f) : -1;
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

// ---- The entry of the storage table ----

namespace {

// A failed open or creation frees the slot.
bool free_slot(FileEntry& e) {
    e.NCID = MISSINT3;
    e.LNAME = MISSNAME3;
    return false;
}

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

// Whether the file reaches the end of the values of variable vid in the record (of the whole record for
// the list-type files, whose records are read whole). The length is that of the stream, its own writes
// included.
bool holds_record_binary(int fid, int vid, int record, std::string& failure) {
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

bool write_flag_binary(int fid, int vid, const int flags[2], int record) {
    if (wrbflag(fid, vid, record, flags)) return true;
    const FileEntry& e = entry(fid);
    zumsg2("WRTFLAG:  Error writing time-flag for vble " +
           std::string(e.VLIST3D[static_cast<std::size_t>(std::max(vid, 1) - 1)].view()) + " to file " +
           std::string(e.LNAME.view()));
    return false;
}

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

bool read_vars_binary(int fid, int vid, const Dims5& start, const Dims5& count, int64_t nelems, void* buffer) {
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

bool write_vars_binary(int fid, int vid, const int flags[2], int record, const Dims5& start, const Dims5& count,
                       int64_t nelems, const void* buffer) {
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

}  // namespace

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
