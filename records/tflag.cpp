// Time-step flags: which step each record of a file holds, per variable.
#include <netcdf.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/hyperslab.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"

namespace ganto {

namespace {

std::string file_of(const FileEntry& e) { return std::string(e.LNAME.view()); }

int flag_count(const FileEntry& e) { return e.NVARS < 1 ? 1 : (e.NVARS > MXVARS3 ? MXVARS3 : e.NVARS); }

// Whether the record (from 1) lies after the last record of the flags variable.
bool beyond_last_record(const FileEntry& e, int record) {
    int dims[NC_MAX_VAR_DIMS];
    std::size_t nrecs = 0;
    if (nc_inq_vardimid(e.NCID, e.TFLAGID, dims) != NC_NOERR || nc_inq_dimlen(e.NCID, dims[0], &nrecs) != NC_NOERR) {
        return false;
    }
    return static_cast<std::size_t>(record) > nrecs;
}

}  // namespace

bool rdtflag(int& fid, int vid, int jdate, int jtime, int& record, bool verbose) {
    auto warn = [&](const std::string& msg) { zuwarn("RDTFLAG", jdate, jtime, msg); };
    const std::string fname = file_of(entry(fid));  // a member of a list is reported by the list's name

    if (entry(fid).NCID == LISTFIL3) {
        const FileEntry& list = entry(fid);
        const int s = jstep3(jdate, jtime, list.SDATE, list.STIME, list.TSTEP);
        int member = 0;
        for (int p = list.LISTFIRST; s > 0 && p < list.LISTFIRST + list.LISTCOUNT; ++p) {
            if (p < 1 || p > MXFILES3) break;
            const auto i = static_cast<std::size_t>(p - 1);
            if (bstate3.LISTBEGREC[i] <= s && s <= bstate3.LISTENDREC[i]) {
                member = bstate3.LISTMEMBER[i];
                break;
            }
        }
        if (!valid_fid(member)) {
            zumsg2("Requested date & time:" + date_time_text(jdate, jtime));
            warn("Time step not available in file-set " + fname);
            return false;
        }
        fid = member;
    }
    const FileEntry& e = entry(fid);
    if (e.NCID == VIRTUALFIL3) {
        warn("Bad call to RDTFLAG");
        return false;
    }
    if (e.FTYPE == DCTNRY3) {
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
        record = ((s - 1) % 2) + 1;
    } else {
        record = s;
        if (tstep == 0) expected[0] = expected[1] = 0;
    }

    if (e.VOLATILE && !syncfid(fid)) {
        warn("Error with disk synchronization for file:  " + fname);
        return false;
    }

    const int first = vid >= 1 ? vid : 1;
    const int n = vid >= 1 ? 1 : flag_count(e);
    std::vector<int> pairs(static_cast<std::size_t>(n) * 2, NC_FILL_INT);
    std::string failure;
    if (e.FTYPE == MPIGRID3) {
        failure = "MPI/PnetCDF I/O not enabled in this build";
    } else if (e.FTYPE == KFEVNT3) {
        // Event files flag events, not steps: their flags have no variable dimension to check.
        failure = "Time-step flags not available for KFEVNT3 file " + fname;
    } else if (e.NCID < 1) {
        failure = "Bad call to RDTFLAG";
    } else {
        const int start[3] = {1, first, record};
        const int count[3] = {2, n, 1};
        Hyperslab slab;
        int st = variable_slab(e.NCID, e.TFLAGID, start, count, slab);
        if (st == NC_NOERR) st = nc_get_vara_int(e.NCID, e.TFLAGID, slab.start.data(), slab.count.data(), pairs.data());
        // A record after the last one is refused as out of bounds by a dataset open read-only, and as a
        // count past the end by one open for writing: either way the step is not written yet.
        if (st == NC_EEDGE && beyond_last_record(e, record)) st = NC_EINVALCOORDS;
        if (st == NC_EINVALCOORDS) {
            failure = "Time step not yet written in netCDF file " + fname;
        } else if (st != NC_NOERR) {
            zumsg2("netCDF error number" + fmt_int(st, 5));
            failure = "Error reading netCDF time step flag for " + fname;
        }
    }
    if (!failure.empty()) {
        if (verbose) warn(failure);
        return false;
    }

    bool ok = true;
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
    const FileEntry& e = entry(fid);
    const std::string fname = file_of(e);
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
    if (e.NCID < 1) {
        zumsg2("WRTFLAG:  invalid file type for " + fname);
        return false;
    }
    const int start[3] = {1, vid, record};
    const int count[3] = {2, 1, 1};
    Hyperslab slab;
    int st = variable_slab(e.NCID, e.TFLAGID, start, count, slab);
    if (st == NC_NOERR) st = nc_put_vara_int(e.NCID, e.TFLAGID, slab.start.data(), slab.count.data(), flags);
    if (st != NC_NOERR) {
        auto numbers = [](std::initializer_list<int> v) {
            std::string s;
            for (int x : v) s += " " + std::to_string(x);
            return s;
        };
        const std::string lines[9] = {
            "WRTFLAG:  Error writing time-flag for file/variable",
            "File \"" + fname + "\", variable \"" + std::string(e.VLIST3D[static_cast<std::size_t>(vid - 1)].view()) + "\"",
            "netCDF error number" + numbers({st}),
            "GANTO file ID " + numbers({fid}),
            "netCDF ID     " + numbers({e.NCID}),
            "variable      " + numbers({e.VARID[static_cast<std::size_t>(vid - 1)]}),
            "dims array    " + numbers({start[0], start[1], start[2]}),
            "delts array   " + numbers({count[0], count[1], count[2]}),
            " ",
        };
        zuparag(lines);
        return false;
    }
    return true;
}

}  // namespace ganto
