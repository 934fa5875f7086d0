// Record I/O: one time step of one variable, or of all variables, by file, variable, layer, date and time.
//
// A record buffer is a run of 4-byte words: a 32-bit integer or float takes one word, a double two, with no
// alignment gap; with "ALL" the variables follow one another in the file's variable order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ganto {

// Reads one record of a variable (or "ALL") at the date and time; layer 1..NLAYS or ALLLAYERS3.
bool read3(std::string_view fname, std::string_view vname, int layer, int jdate, int jtime, void* buffer);
// Writes one record, all layers, of a variable (or "ALL") at the date and time.
bool write3(std::string_view fname, std::string_view vname, int jdate, int jtime, const void* buffer);

// What copy3 does to the values between reading and writing them: a correction that must change neither
// of the two files (see copy3).
class ValueFix {
public:
    virtual ~ValueFix() = default;
    // Once the read has succeeded, before anything is written.
    virtual void begin() {}
    // Corrects values first .. first + count - 1 of the step (from 0, in the host's order) at values. It is
    // called piece by piece, and a value may come more than once: the correction of a value must depend
    // only on the value and its place.
    virtual void apply(void* values, std::size_t first, std::size_t count) = 0;
    // The same correction of the same values still as the file stores them, big-endian (see stored.hpp).
    // A fix that can work on stored values overrides this and answers true, which spares every value two
    // swaps; the default answers false, and the values are put into the host's order for apply and back.
    virtual bool apply_stored(void* values, std::size_t first, std::size_t count) {
        static_cast<void>(values), static_cast<void>(first), static_cast<void>(count);
        return false;
    }
};

enum class CopyResult { done, read_failed, write_failed };

// One variable's step of a gridded file (all layers, or one) read from one file, corrected and written to
// another: read3 into buffer, fix over the values, then write3 of them, with the same checks, messages,
// flags and log lines. Where both files are classic netCDF files whose whole records move directly, the
// values move a piece at a time instead, each read, corrected and written while it is in cache, and the
// buffer is not used: its contents afterwards are not defined. buffer has room for the step.
//
// While the values pass, they may still lie in either file, or be on their way to where the output's
// header places them: the correction must change neither of the two files. It may read any file, and
// write and copy other files, but must not write, close or reopen the two being copied. While it runs,
// every change to either of them through the library (a record or its flags, an attribute, metadata, an
// in-memory file's buffers, a re-creation; under the copy's logical names, or another one open on the same
// file on disk, by the same path or a hard link, whatever its kind) is refused with a warning before
// anything is written, and the copy goes on; so is closing another name open for writing on either file,
// whose close may write to it (fill records, its header), and opening either file for writing under any
// name or link (an open for writing stamps the file, and a re-creation deletes it). Another name may open
// either file read-only, and close it again. A slot that a shut-down has freed, or that another file has
// taken since, is no longer the copy's. A change made to either file by other means (netCDF called
// directly, another process) while the values pass a piece at a time is found before the last piece is
// written: the copy then fails with a warning that names the file, and the output's step is not marked
// written.
CopyResult copy3(std::string_view from, std::string_view to, std::string_view vname, int layer, int jdate, int jtime,
                 void* buffer, ValueFix& fix);

// Start and count arrays, fastest first and from 1, five entries each.
using Dims5 = int[5];

// Moves the data of one variable (vid 1..NVARS) or of all variables (vid < 1) of one record.
bool rdvars(int fid, int vid, const Dims5& start, const Dims5& count, int64_t nelems, void* buffer);
bool wrvars(int fid, int vid, const int flags[2], int record, const Dims5& start, const Dims5& count, int64_t nelems,
            const void* buffer);

// Whether the date and time lie on the file's time axis and their flags are written; the record to read.
// For a file list, fid is replaced by the slot of the member that holds the step, whose entry the caller
// then reads; the messages still name the list.
bool rdtflag(int& fid, int vid, int jdate, int jtime, int& record, bool verbose);
// Writes one variable's flag pair into the record. For an MPIGRID3 file it ends the run (pn_flag).
bool wrtflag(int fid, int vid, const int flags[2], int record);

// What read3 of a step would find, as far as can be told without reading its values.
enum class StepState {
    readable,        // flagged written, and the file holds its values where the kind can tell
    not_written,     // the flags say the step is not written (rdtflag fails)
    values_missing,  // flagged written, but the file ends before its values: the read would fail
};
// The step of variable vid (from 1; every variable when vid < 1) of the open file in slot fid, at the date
// and time: its flags (rdtflag), then, for the kinds that know where the values lie before reading them
// (classic netCDF files read directly, native binary files; for a list, the member that holds the step),
// whether the file reaches their end. Costs a header read and the file's length at most, whatever the
// size of the step. A fault that only reading finds (a damaged netCDF-4 chunk, a failing disk) is not
// found. With verbose, a step that is not readable is logged.
StepState step_state(int fid, int vid, int jdate, int jtime, bool verbose);

// Marks the step of the variable (by name) of a file open for writing not written, as the flags of a
// record never written say: rdtflag and read3 then answer that it is not there, and the values it held
// count as never written. A step that is not written already is left as it is. False after a warning.
bool mark_unwritten(std::string_view fname, std::string_view vname, int jdate, int jtime);

// Record layouts by file type.
bool rdgrdded(int fid, int vid, int layer, int record, void* buffer);
bool rdbndary(int fid, int vid, int layer, int record, void* buffer);
bool rdcustom(int fid, int vid, int layer, int record, void* buffer);
bool rdiddata(int fid, int vid, int layer, int record, void* buffer);
bool rdprofil(int fid, int vid, int layer, int record, void* buffer);
bool rdgrnest(int fid, int vid, int layer, int record, void* buffer);
bool rdsmatrx(int fid, int vid, int record, void* buffer);
bool wrgrdded(int fid, int vid, const int flags[2], int record, const void* buffer);
bool wrbndary(int fid, int vid, const int flags[2], int record, const void* buffer);
bool wrcustom(int fid, int vid, const int flags[2], int record, const void* buffer);
bool wrmpigrd(int fid, int vid, const int flags[2], int record, const void* buffer);
bool wriddata(int fid, const int flags[2], int record, const void* buffer);
bool wrprofil(int fid, const int flags[2], int record, const void* buffer);
bool wrgrnest(int fid, const int flags[2], int record, const void* buffer);
bool wrsmatrx(int fid, const int flags[2], int record, const void* buffer);

// 64-bit integer transfers: the file formats of this build have no such type. Each logs its line, moves
// no data and answers NC_ENOTNC4.
int nf_put_var_int64(int ncid, int varid, const long long* values);
int nf_get_var_int64(int ncid, int varid, long long* values);
int nf_put_var1_int64(int ncid, int varid, const std::size_t* index, const long long* value);
int nf_get_var1_int64(int ncid, int varid, const std::size_t* index, long long* value);
int nf_put_vara_int64(int ncid, int varid, const std::size_t* start, const std::size_t* count, const long long* values);
int nf_get_vara_int64(int ncid, int varid, const std::size_t* start, const std::size_t* count, long long* values);
int nf_put_vars_int64(int ncid, int varid, const std::size_t* start, const std::size_t* count,
                      const std::ptrdiff_t* stride, const long long* values);
int nf_get_vars_int64(int ncid, int varid, const std::size_t* start, const std::size_t* count,
                      const std::ptrdiff_t* stride, long long* values);
int nf_put_varm_int64(int ncid, int varid, const std::size_t* start, const std::size_t* count,
                      const std::ptrdiff_t* stride, const std::ptrdiff_t* imap, const long long* values);
int nf_get_varm_int64(int ncid, int varid, const std::size_t* start, const std::size_t* count,
                      const std::ptrdiff_t* stride, const std::ptrdiff_t* imap, long long* values);

// Words of the record buffer taken by one value of a data type; 0 for a code that is not a data type.
int words_per_value(int vtype);

}  // namespace ganto
