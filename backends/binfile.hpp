// Native binary files ("BIN:" followed by a path): a fixed header of 19,884 bytes, the variables' names,
// units and descriptions, then one fixed-size record per time step holding each variable's time-step flag
// pair, the list header of the list-type files and the data.
//
// Integers of the header and of the flags are 4-byte two's complement, least significant byte first,
// whatever the machine; reals of the header are fixed-width number text; list headers and data are raw
// memory in the machine's own order. Sizes and offsets are 64-bit. Each slot's state (its stream and the
// record layout) lives in binfile.cpp; every routine answers true on success and false after logging why.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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

}  // namespace ganto
