// Native binary files ("BIN:" followed by a path): a fixed header of 19,884 bytes, the variables' names,
// units and descriptions, then one fixed-size record per time step holding each variable's time-step flag
// pair, the list header of the list-type files and the data.
//
// Integers of the header and of the flags are 4-byte two's complement, least significant byte first,
// whatever the machine; reals of the header are fixed-width number text; list headers and data are raw
// memory in the machine's own order. Sizes and offsets are 64-bit. Each slot's state (its stream and the
// record layout) lives in binfile.cpp; every routine answers true on success and false after logging why.
//
// The back-end is in five pieces: binfile.cpp (the slots' states, what the other pieces share, flushing,
// closing and the entry of the storage table), binfile_header.cpp (the header's identification, its
// fields written and parsed, and dscbin3), binfile_create.cpp (crtbin3), binfile_open.cpp (opnbin3) and
// binfile_records.cpp (the time-step flags and the data of the records).
#pragma once

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/state3.hpp"
#include "ganto/text.hpp"

namespace ganto {

// ---- The layout of the file ----

inline constexpr int64_t BIN_HEADER_BYTES = 19884;  // the fixed part of the header
inline constexpr int64_t BIN_VAR_BYTES = 112;       // per variable: name 16, units 16, description 80

// Offsets of the fixed header's fields.
namespace binhdr {
inline constexpr int64_t MXREC = 0, VERSION = 4, ORDER_MARK = 20, INT_SIZE = 24, REAL_SIZE = 28, DBLE_SIZE = 32;
inline constexpr int64_t CDATE = 36, CTIME = 40, WDATE = 44, WTIME = 48;
inline constexpr int64_t FTYPE = 52, GDTYP = 56, VGTYP = 60, NCOLS = 64, NROWS = 68, NLAYS = 72, NTHIK = 76;
inline constexpr int64_t NVARS = 80, SDATE = 84, STIME = 88, TSTEP = 92;
inline constexpr int64_t REALS = 96;    // P_ALP ... YCELL, 9 fields of DOUBLE_TEXT bytes
inline constexpr int64_t VGTOP = 348;   // one field of FLOAT_TEXT bytes
inline constexpr int64_t VGLVS = 364;   // 101 fields of FLOAT_TEXT bytes
inline constexpr int64_t VTYPE = 1980;  // 2048 integers
inline constexpr int64_t GDNAM = 10172, UPNAM = 10188, EXEC_ID = 10204, FDESC = 10284, UPDSC = 15084;
inline constexpr int64_t DOUBLE_TEXT = 28;  // "%27.19e" and a zero byte
inline constexpr int64_t FLOAT_TEXT = 16;   // "%15.9e"; a negative value fills the field, unterminated
}  // namespace binhdr

// The one pair of helpers for the file's integers: 4 bytes, least significant first.
void put_le32(unsigned char* to, int32_t value);
int32_t get_le32(const unsigned char* from);

// ---- The back-end's routines ----

// Sets the identification written into new headers: the version text (its first 15 characters, blank-
// padded to 16), the run's date and time, and the byte-order mark. Until it is called, new headers carry
// zero bytes of version, mark 0 and date and time 0. Files already open are not touched. Always true.
bool initbin3(std::string_view version, int run_date, int run_time);

// Creates the file at path (by the one path rule; never over an existing file) from the current
// description, and fills the slot's entry.
bool crtbin3(std::string_view path, int fid, std::string_view pgname);
// Opens the existing file at path (mode 0 read-only, 1 read and write), its header checked, and fills the
// slot's entry.
bool opnbin3(std::string_view path, int fid, int mode, std::string_view pgname);
// Re-reads the header into the current description's fields that the entry does not hold. The header's
// MXREC, the highest record written, only ever raises the entry's count of steps.
bool dscbin3(int fid);
// The flag pairs of record `record`: of variable vid (flags holds 2), or of every variable (vid below 1;
// flags holds 2 x max(1, NVARS)).
bool rdbflag(int fid, int vid, int record, std::span<int> flags);
// Writes the pair for variable vid, or for every variable (vid below 1); raises the header's MXREC.
bool wrbflag(int fid, int vid, int record, const int flags[2]);
// The data of record `record` into the buffer: one variable (vid >= 1) or all, one layer (layer >= 1) or
// all. List-type files move their list header and every variable whatever vid and layer say.
bool rdbvars(int fid, int vid, int layer, int record, void* buffer);
// Writes every layer of one variable (vid >= 1) or the record's whole data part (list-type files: the
// list header and the data).
bool wrbvars(int fid, int vid, int record, const void* buffer);
// A window of layers, rows and columns (each from 1, first to last) of one variable (vid >= 1) or of each
// variable in turn (vid below 1), packed column fastest, then row, layer and variable.
bool xtrbin3(int fid, int vid, int lay0, int lay1, int row0, int row1, int col0, int col1, int record, void* buffer);
// Writes a patch of `ncols` x `nrows` cells at (col0, row0) of every layer of variable vid (from 1); the
// values are packed column fastest, then patch row, then layer.
bool wrbpatch(int fid, int vid, int col0, int row0, int ncols, int nrows, int record, const void* buffer);
// Hands the file's bytes to the disk: the stream is flushed, then the descriptor synchronised.
bool flushbin3(int fid);
// Closes the file and releases the slot's state; the state is gone also when the close fails, and
// close3 then frees the slot too.
bool closebin3(int fid);

// Which entry (from 1) of the start and count arrays of rdvars and wrvars is the record, by file type; 0
// for the types whose records are not moved this way. The entries before it select each variable's
// values: its cells, then its layer (a sparse matrix's coefficients have no layer entry).
int binary_step_entry(int ftype);

// Whether the slot holds a native binary state (an open stream), and that stream's descriptor (-1 when
// none): what a caller needs to see that a failure left nothing behind.
bool binary_state_held(int fid);
int binary_descriptor(int fid);

// ---- What the pieces of the back-end share ----

namespace binfile {

// What new headers are stamped with; zero until initbin3 sets it.
struct Identification {
    std::array<char, 16> version{};
    int32_t byte_order = 0;
    int32_t run_date = 0;
    int32_t run_time = 0;
};
extern Identification ident;  // binfile_header.cpp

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
extern std::array<std::unique_ptr<BinState>, MXFILES3> fstate;

// ---- Reports ----

// One log line for a failed step; with_error adds the failed call's system error text on standard error
// (nothing when the call set no error, as at the end of a file).
void report(const std::string& msg, bool with_error = false);

inline std::string num(int64_t v) { return std::to_string(v); }

// ---- Positioned transfers: one seek, then one read or write; a short one is a failure ----

// Inline: the record transfers (binfile_records.cpp) call them for each run of a record that they move.

inline bool seek_to(std::FILE* f, int64_t pos) {
    errno = 0;
    return pos >= 0 && ::fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
}

inline bool read_bytes(std::FILE* f, void* to, int64_t n) {
    errno = 0;
    std::clearerr(f);
    return n <= 0 || std::fread(to, 1, static_cast<std::size_t>(n), f) == static_cast<std::size_t>(n);
}

inline bool write_bytes(std::FILE* f, const void* from, int64_t n) {
    errno = 0;
    std::clearerr(f);
    return n <= 0 || std::fwrite(from, 1, static_cast<std::size_t>(n), f) == static_cast<std::size_t>(n);
}

// The slot's state for one of the routines; nullptr after its report.
BinState* state_of(int fid, const char* routine);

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
bool record_layout(const LayoutSpec& in, BinState& s);

// The fields of the entry that the layout gives.
void fill_layout_fields(FileEntry& e, const BinState& s, int32_t gdtyp);

// Closes the stream of a state being given up on a failure path; the state goes with the caller's
// pointer, so that nothing is left in the slot.
bool give_up(std::unique_ptr<BinState>& s, const char* routine);

// A state left in the slot by an earlier file would be replaced: its stream is closed first.
void drop_stale(int fid);

std::unique_ptr<BinState> new_state(const char* routine);

// ---- The header (binfile_header.cpp) ----

// The number of a double's field of the header: false unless the field ends in a zero byte and holds one
// number, blanks around it allowed.
bool parse_double(const unsigned char* field, double& v);

// Those fields of a description or an entry.
template <class Fields>
auto grid_reals(Fields& x) {
    return std::array{&x.P_ALP, &x.P_BET, &x.P_GAM, &x.XCENT, &x.YCENT, &x.XORIG, &x.YORIG, &x.XCELL, &x.YCELL};
}

// The vertical grid of a header: VGTOP and the levels 1 to NLAYS + 1.
bool parse_vertical(const unsigned char* h, int nlays, float& vgtop, std::array<float, MXLAYERS3 + 1>& levels);

template <std::size_t N>
void put_text(unsigned char* to, const Text<N>& t) {
    std::memcpy(to, t.data(), N);
}

template <std::size_t N>
void get_text(const unsigned char* from, Text<N>& t) {
    std::memcpy(t.data(), from, N);
}

// The fixed header of a file made from the current description.
std::vector<unsigned char> header_of(const Bdesc3& d, const Cdesc3& c);

// Reads the names, the units or the descriptions of variables 1 to n, one after the other.
template <std::size_t N>
bool read_texts(std::FILE* f, std::array<Text<N>, MXVARS3>& texts, int n) {
    std::vector<unsigned char> bytes(N * static_cast<std::size_t>(n));
    if (!read_bytes(f, bytes.data(), static_cast<int64_t>(bytes.size()))) return false;
    for (int v = 0; v < n; ++v)
        get_text(bytes.data() + N * static_cast<std::size_t>(v), texts[static_cast<std::size_t>(v)]);
    return true;
}

// ---- The storage table's transfers of records (binfile_records.cpp) ----

bool holds_record_binary(int fid, int vid, int record, std::string& failure);
bool read_vars_binary(int fid, int vid, const Dims5& start, const Dims5& count, int64_t nelems, void* buffer);
bool write_vars_binary(int fid, int vid, const int flags[2], int record, const Dims5& start, const Dims5& count,
                       int64_t nelems, const void* buffer);

}  // namespace binfile

}  // namespace ganto
