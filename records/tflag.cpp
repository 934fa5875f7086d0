// Time-step flags: which step each record of a file holds, per variable.
#include <netcdf.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "records/copy3.hpp"

namespace ganto {

namespace {

std::string file_of(const FileEntry& e) { return std::string(e.LNAME.view()); }

// Clamps NVARS to 1 through MXVARS3, so a file with no variables still has one flag pair.
int flag_count(const FileEntry& e) { return e.NVARS < 1 ? 1 : (e.NVARS > MXVARS3 ? MXVARS3 : e.NVARS); }

}  // namespace

bool rdtflag(int& fid, int vid, int jdate, int jtime, int& record, bool verbose) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDTFLAG")) return false;
    auto warn = [&](const std::string& msg) { zuwarn("RDTFLAG", jdate, jtime, msg); };
    const std::string fname = file_of(entry(fid));  // a member of a list is reported by the list's name

    // step_slot may change fid to the slot whose file holds the step. That is why fid is passed by
    // reference and entry(fid) is fetched again here.
    if (!storage(entry(fid)).step_slot(fid, jdate, jtime)) return false;
    const FileEntry& e = entry(fid);
    if (e.FTYPE == DCTNRY3) {
        // For a dictionary the record is the variable index itself, and no step is checked.
        record = vid;
        if (vid > e.NVARS) {
            warn("Dictionary-file " + fname + " does not contain variable-index" + fmt_int(vid, 9));
            return false;
        }
        return true;
    }

    const int tstep = e.TSTEP;
    // A step of -2**31 has no magnitude in 32 bits: no date lies on such an axis.
    const int s = tstep == INT32_MIN ? -1 : jstep3(jdate, jtime, e.SDATE, e.STIME, std::abs(tstep));
    if (s < 0) {
        // The record is set to the negative step so that callers get no valid record number.
        record = s;
        if (verbose) {
            zumsg2("Requested date & time:    " + date_time_text(jdate, jtime));
            zumsg2("File starting date & time:" + date_time_text(e.SDATE, e.STIME));
            zumsg2("File time step:           " + fmt_int(tstep, 6, 6));
            warn("Time step error for file:  " + fname);
        }
        return false;
    }
    int expected[2] = {jdate, jtime};
    if (tstep < 0) {
        // Two-record files alternate: odd steps go to record 1 and even steps to record 2, as in
        // write3.
        record = ((s - 1) % 2) + 1;
    } else {
        record = s;
        if (tstep == 0) expected[0] = expected[1] = 0;
    }

    if (e.VOLATILE && !syncfid(fid)) {
        warn("Error with disk synchronization for file:  " + fname);
        return false;
    }

    // A single variable reads one flag pair. All variables read flag_count pairs, starting at
    // variable 1.
    const int first = vid >= 1 ? vid : 1;
    const int n = vid >= 1 ? 1 : flag_count(e);
    std::vector<int> pairs(static_cast<std::size_t>(n) * 2, MISSINT3);  // no date: nothing read yet
    std::string failure;
    bool read = false;
    if (e.FTYPE == MPIGRID3) {
        failure = "MPI/PnetCDF I/O not enabled in this build";
    } else if (e.FTYPE == KFEVNT3) {
        // Event files flag events, not steps: their flags have no variable dimension to check.
        failure = "Time-step flags not available for KFEVNT3 file " + fname;
    } else {
        read = storage(e).read_flags(fid, vid, record, pairs, fname, failure);
    }
    if (!read) {
        if (verbose) warn(failure);
        return false;
    }

    bool ok = true;
    // Each pair must equal the requested date and time, or 0,0 for time-independent files. Every
    // mismatching variable is reported, not only the first.
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i) * 2;
        if (pairs[k] != expected[0] || pairs[k + 1] != expected[1]) {
            warn("Time step not available in file " + fname + " for variable " +
                 std::string(e.VLIST3D[static_cast<std::size_t>(first - 1 + i)].view()));
            ok = false;
        }
    }
    return ok;
}

bool wrtflag(int fid, int vid, const int flags[2], int record) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRTFLAG") ||
        change_refused(fid, "WRTFLAG", flags[0], flags[1])) {
        return false;
    }
    const FileEntry& e = entry(fid);
    const std::string fname = file_of(e);
    // A vid below 1 is accepted only for a file with no variables, whose single flag belongs to
    // variable 1.
    if (vid < 1) {
        if (e.NVARS != 0) {
            zumsg2("Invalid call to WRTFLAG() for file " + fname);
            return false;
        }
        vid = 1;
    }
    if (e.FTYPE == MPIGRID3) {
        pn_flag(true);
    }
    return storage(e).write_flag(fid, vid, flags, record);
}

StepState step_state(int fid, int vid, int jdate, int jtime, bool verbose) {
    if (!file_index(fid, FileIndexNeed::holds_file, "STEP_STATE")) return StepState::not_written;
    int record = 0;
    if (!rdtflag(fid, vid, jdate, jtime, record, verbose)) return StepState::not_written;
    // fid is now the slot whose records hold the step.
    const FileEntry& e = entry(fid);
    if (e.FTYPE == DCTNRY3) return StepState::readable;  // its records are entries, read by name
    const int first = vid >= 1 ? vid : 1;
    // When no single variable is named, every variable up to the bounded NVARS is checked against
    // the same record.
    const int last = vid >= 1 ? vid : bounded_nvars(e.NVARS);
    for (int v = first; v <= last; ++v) {
        std::string failure;
        // The first variable with no values in the record ends the check.
        if (!storage(e).holds_record(fid, v, record, failure)) {
            if (verbose) zumsg2(failure);
            return StepState::values_missing;
        }
    }
    return StepState::readable;
}

bool mark_unwritten(std::string_view fname, std::string_view vname, int jdate, int jtime) {
    auto warn = [&](const std::string& msg) { zuwarn("MARK_UNWRITTEN", jdate, jtime, msg); };
    const int fid = name2fid(fname);
    if (fid < 1) {
        warn("File " + std::string(trim_blanks(fname)) + " is not open");
        return false;
    }
    const FileEntry& e = entry(fid);
    const std::string file(trim_blanks(fname));
    if (e.READONLY) {
        warn("File " + file + " is read-only");
        return false;
    }
    if (e.FTYPE == DCTNRY3) {
        warn("Dictionary file " + file + " has no time steps");
        return false;
    }
    const int vid = index1(trim_blanks(vname), bounded_nvars(e.NVARS), e.VLIST3D);
    if (vid == 0) {
        warn("Variable " + std::string(trim_blanks(vname)) + " not in file " + file);
        return false;
    }
    // rdtflag may change slot, while fid keeps the entry found for the file name.
    int slot = fid;
    int record = 0;
    if (!rdtflag(slot, vid, jdate, jtime, record, false)) return true;  // not written: nothing to mark
    // The pair that the flags of a record never written hold.
    const int unset[2] = {NC_FILL_INT, NC_FILL_INT};
    // Writing the fill pair over the record's flags means later rdtflag calls find no match for
    // this date and time.
    if (!wrtflag(fid, vid, unset, record)) return false;
    if (e.VOLATILE && !syncfid(fid)) {
        warn("Error with disk synchronization for file:  " + file);
        return false;
    }
    return true;
}

}  // namespace ganto
