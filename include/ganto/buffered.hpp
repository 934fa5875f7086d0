// In-memory files and their buffers: a file whose logical name has the value "BUFFERED" lives in memory
// for the run and keeps, per variable, the two latest time steps written (one record when the file is
// time-independent). read3 and write3 reach them like any other file; the routines here work on the
// buffers directly, by file index (slot 1 to MXFILES3) and variable index (1 to MXVARS3).
//
// A buffer holds one slot, or two when it was made for a time-stepped file; slot s (0 or 1) starts at
// value s x (slot size). Each buffer knows its length in bytes: every routine refuses, with a log line and
// false, a slot, count, layer or window that does not fit it. Values are copied as raw memory, 4 bytes
// each for 32-bit integers and floats, 8 bytes for doubles and 64-bit integers.
//
// The routines that change a slot's buffers (bufcre3, bufput3 and its twins, bufdel3) refuse, with a
// warning, a file of a copy whose correction is running (see copy3 in ganto/records.hpp).
#pragma once

#include <cstdint>
#include <span>

#include "ganto/records.hpp"

namespace ganto {

// ---- The buffers of a file ----

// Allocates every variable's buffer for a file: nvars buffers of nlays x laysize values of each
// variable's type (the first nvars of vtypes), two slots when tstep is not 0. Buffers the file had before
// are released first; a failure releases those allocated so far.
bool bufcre3(int fid, int nvars, int nlays, int64_t laysize, std::span<const int32_t> vtypes, int tstep);

// Copies count values into the slot (0 or 1) of the variable's buffer, the slot starting at value
// slot x count. A variable without a buffer gets one of count values, two slots when tstep is not 0.
bool bufput3(int fid, int vid, int64_t count, int slot, int tstep, const float* values);
bool bufput3i(int fid, int vid, int64_t count, int slot, int tstep, const int32_t* values);
bool bufput3d(int fid, int vid, int64_t count, int slot, int tstep, const double* values);

// Copies one layer (layer 1 to nlays) or every layer (layer <= 0) of the slot out; the slot starts at
// value slot x nlays x laysize. bufget3d serves doubles and 64-bit integers alike.
bool bufget3(int fid, int vid, int layer, int nlays, int64_t laysize, int slot, float* result);
bool bufget3i(int fid, int vid, int layer, int nlays, int64_t laysize, int slot, int32_t* result);
bool bufget3d(int fid, int vid, int layer, int nlays, int64_t laysize, int slot, double* result);

// Releases every buffer of the file.
void bufdel3(int fid);

// ---- Records of an in-memory file, by date and time ----

// Stores one step (date, time; record number as write3 computes it) of one variable (vid 1 to NVARS) or
// of all of them (vid -1, all 32-bit floats, one after another in the record buffer) into the two held
// steps: a step that follows the later held step or precedes the earlier one moves the pair, a held step
// is rewritten in place, and any other step is refused as out of order.
bool wrbuf3(int fid, int vid, int jdate, int jtime, int record, const void* buffer);
// Reads a held step of one variable or of all of them (vid -1), one layer or all (layer -1).
bool rdbuf3(int fid, int vid, int layer, int jdate, int jtime, void* buffer);

// ---- Derived reads over the buffers ----
//
// n is the slot size in values, s the slot (0 or 1) and two_slots the time step the buffer was made with
// (not 0: two slots). A result holds n values, or those of the window, packed column fastest, then row,
// then layer.

// Time interpolation: P x (slot s) + Q x (the other slot); Q = 0 gives slot s, P = 0 the other slot, and a
// one-slot buffer (two_slots 0) gives slot 0 whatever the weights.
bool bufint3(int fid, int vid, int64_t n, int s, int two_slots, float p, float q, float* result);
bool bufint3d(int fid, int vid, int64_t n, int s, int two_slots, double p, double q, double* result);

// The same over a window of a grid of ncols x nrows values per layer: columns col0 to col1, rows row0 to
// row1, layers lay0 to lay1, all counted from 1.
bool bufintx(int fid, int vid, int64_t n, int s, int two_slots, int ncols, int nrows, int col0, int row0, int lay0,
             int col1, int row1, int lay1, float p, float q, float* result);
bool bufintxd(int fid, int vid, int64_t n, int s, int two_slots, int ncols, int nrows, int col0, int row0, int lay0,
              int col1, int row1, int lay1, double p, double q, double* result);

// A window of slot s of a variable of nlays x nrows x ncols values per slot.
bool bufxtr3(int fid, int vid, int lay0, int lay1, int row0, int row1, int col0, int col1, int nlays, int nrows,
             int ncols, int s, float* result);
bool bufxtr3i(int fid, int vid, int lay0, int lay1, int row0, int row1, int col0, int col1, int nlays, int nrows,
              int ncols, int s, int32_t* result);
bool bufxtr3d(int fid, int vid, int lay0, int lay1, int row0, int row1, int col0, int col1, int nlays, int nrows,
              int ncols, int s, double* result);

// Time difference: F x (the other slot - slot s). The buffer must hold both slots.
bool bufddt3(int fid, int vid, int64_t n, int s, int two_slots, float f, float* result);
bool bufddt3d(int fid, int vid, int64_t n, int s, int two_slots, double f, double* result);

// Gives the variable (vid 1 to NVARS) of the netCDF file open in slot fid a buffer of n values per slot
// (4 bytes each for bufvgt3, 8 for bufvgt3d; two slots when two_slots is not 0) if it has none, and when
// read is true fills slot s from the file with rdvars (start and count fastest first, from 1).
bool bufvgt3(int fid, int vid, bool read, const Dims5& start, const Dims5& count, int64_t n, int s, int two_slots);
bool bufvgt3d(int fid, int vid, bool read, const Dims5& start, const Dims5& count, int64_t n, int s, int two_slots);

}  // namespace ganto
