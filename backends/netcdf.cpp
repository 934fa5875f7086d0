// The netCDF entry of the storage table: closing, synchronising, reporting and describing a netCDF file,
// its time-step flags and the data of its variables. Opening and creating are in netcdf_open.cpp and
// netcdf_create.cpp.
#include "backends/netcdf.hpp"
#include "backends/netcdf_direct.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "files/ncatts.hpp"
#include "records/hyperslab.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "records/transfer.hpp"

namespace ganto {

int flag_record_count(const FileEntry& e, std::size_t& nrecs) {
    int dims[NC_MAX_VAR_DIMS];
    const int st = nc_inq_vardimid(e.NCID, e.TFLAGID, dims);
    return st != NC_NOERR ? st : nc_inq_dimlen(e.NCID, dims[0], &nrecs);
}

namespace {

// ---- Closing, synchronising, the report on an opened file ----

bool close_netcdf(int fid, std::string_view fname, Closer who) {
    const FileEntry& e = entry(fid);
    // The fill pass below goes through netCDF; the direct file is closed whatever happens.
    struct Detach {
        int fid;
        ~Detach() { direct_detach(fid); }
    } detach{fid};
    if (who == Closer::shut3) {
        // At shut-down every file is closed, whatever went wrong before.
        bool ok = fill_unwritten(fid);
        const int st = nc_close(e.NCID);
        if (st != NC_NOERR) {
            log_warning_block("SHUT3", {"Error closing netCDF file ", "File name:  " + std::string(e.LNAME.view()),
                                        "netCDF error number" + fmt_int(st, 5)});
            ok = false;
        }
        return ok;
    }
    if (!fill_unwritten(fid)) {
        zumsg2("Error closing netCDF file " + quoted(fname));
        return false;
    }
    const int st = nc_close(e.NCID);
    if (st != NC_NOERR) {
        const std::string line = "Error closing netCDF file " + quoted(fname);
        zumsg2(line);
        log_warning_block("CLOSE3", {"netCDF error number" + fmt_int(st, 5), line});
        return false;
    }
    return true;
}

bool sync_netcdf(int fid) {
    const FileEntry& e = entry(fid);
    const int st = direct_sync(fid, e.NCID);
    if (st != NC_NOERR) {
        zumsg2("Error flushing netCDF file " + quoted_trimmed(e.LNAME.view()));
        zumsg2("netCDF error number" + fmt_int(st, 9));
        return false;
    }
    return true;
}

bool report_netcdf(const FileEntry& e, Text<DESCLEN3>& execid, std::string& opened_as) {
    if (e.FTYPE == MPIGRID3) return false;  // distributed files are not reported
    const int st = att_get_text(e.NCID, NC_GLOBAL, "EXEC_ID", execid);
    if (st != NC_NOERR) {
        execid = MISSNAME3;
        log_warning_block("OPNLOG3",
                          {"Warning netCDF file header attribute EXEC_ID.",
                           "Not available for file:  " + std::string(e.LNAME.view()),
                           "netCDF error number" + fmt_int(st, 5)});
    } else if (execid[0] == '\0') {
        execid = MISSNAME3;
    }
    opened_as = "NetCDF ID: " + fmt_int(e.NCID, 9) + "  opened as ";
    return true;
}

// ---- The description's texts ----

// The status line of a failed read of the description; none for a refusal of the library's own.
void nc_error_line(int status) {
    if (status != REFUSED_BY_LIBRARY) zumsg2("netCDF error number" + fmt_int(status, 9));
}

// The 60 lines of a description block from one 4,800-character text attribute.
int read_lines_att(int ncid, const char* name, std::array<Text<DESCLEN3>, MXDLINES3>& lines) {
    std::string text(MXDLINES3 * DESCLEN3, ' ');
    const int st = att_get_text(ncid, NC_GLOBAL, name, text);
    if (st != NC_NOERR) return st;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = std::string_view(text).substr(i * DESCLEN3, DESCLEN3);
    }
    return NC_NOERR;
}

bool describe_netcdf(int fid, std::string_view fname) {
    const FileEntry& e = entry(fid);
    const int nvars = bounded_nvars(e.NVARS);
    const int ncid = e.NCID;
    const std::string file = quoted(fname);
    bool ok = true;
    auto global_failed = [&](int st, const char* what) {
        nc_error_line(st);
        zumsg2(std::string("File header attribute ") + what + " not available for file " + file);
    };

    int st = att_get_text(ncid, NC_GLOBAL, "EXEC_ID", cdesc3.EXEC_ID);
    if (st != NC_NOERR) {
        cdesc3.EXEC_ID = MISSNAME3;
        global_failed(st, "EXEC_ID");
        if (st != NC_ENOTATT) ok = false;  // only a missing identifier is no error
    }
    struct Stamp {
        const char* name;
        int32_t* field;
    };
    for (const Stamp s : {Stamp{"CDATE", &bdesc3.CDATE}, Stamp{"CTIME", &bdesc3.CTIME},
                          Stamp{"WDATE", &bdesc3.WDATE}, Stamp{"WTIME", &bdesc3.WTIME}}) {
        if ((st = att_get_int(ncid, NC_GLOBAL, s.name, *s.field)) != NC_NOERR) {
            global_failed(st, s.name);
            ok = false;
        }
    }
    if ((st = att_get_text(ncid, NC_GLOBAL, "UPNAM", cdesc3.UPNAM)) != NC_NOERR) {
        global_failed(st, "UPNAM");
        ok = false;
    }
    if ((st = read_lines_att(ncid, "FILEDESC", cdesc3.FDESC3D)) != NC_NOERR) {
        global_failed(st, "FDESC");
        ok = false;
    }
    if ((st = read_lines_att(ncid, "HISTORY", cdesc3.UPDSC)) != NC_NOERR) {
        global_failed(st, "UPDSC");
        ok = false;
    }

    if (e.FTYPE != DCTNRY3) {
        for (int v = 0; v < nvars; ++v) {
            const std::string vname = quoted(e.VLIST3D[v].view());
            const int varid = e.VARID[v];
            if ((st = att_get_text(ncid, varid, "var_desc", cdesc3.VDESC[v])) != NC_NOERR) {
                nc_error_line(st);
                zumsg2("Error reading VDESC for file " + file + ", vble " + vname);
                ok = false;
            }
            if (e.FTYPE != GRDATT3) continue;
            int32_t natts = 0;
            st = att_get_int(ncid, varid, "natts", natts);
            // More than the table holds.
            if (st == NC_NOERR && (natts < 0 || natts > MXATTRS3)) st = REFUSED_BY_LIBRARY;
            if (st != NC_NOERR) {
                batts3.NATTS[v] = 0;
                nc_error_line(st);
                zumsg2("Error reading dimension \"natts\" for variable " + vname + " in file " + file);
                ok = false;
                continue;
            }
            batts3.NATTS[v] = natts;
            for (int k = 0; k < natts; ++k) {
                char attname[NC_MAX_NAME + 1] = {};
                if ((st = nc_inq_attname(ncid, varid, 4 + k, attname)) != NC_NOERR) {
                    nc_error_line(st);
                    zumsg2("Error reading name for att " + fmt_int(k + 1, 9) + "  for variable " + vname +
                           " in file " + file);
                    ok = false;
                    continue;
                }
                catts3.ATTNAME[v][k] = attname;
                if ((st = att_get_float(ncid, varid, attname, batts3.ATTVAL[v][k])) != NC_NOERR) {
                    nc_error_line(st);
                    zumsg2("Error reading attribute \"" + std::string(catts3.ATTNAME[v][k].view()) +
                           "\" for variable " + vname + " in file " + file);
                    ok = false;
                }
            }
        }
    }
    if (!ok) {
        zuwarn("DESC3", 0, 0, "Error(s) in DESC3(" + std::string(fname) + ")");
        return false;
    }
    return true;
}

// ---- Records brought into existence ----

// Readies a put that may bring records into existence (ready_new_records in netcdf_direct.hpp: what it
// checks and clears) and notes those it brings for the fill pass at the close; counted, where asked, takes
// the records the file counted before the put. A status.
int ready_put(int fid, int varid, const Hyperslab& slab, NewRecordWrites what, std::size_t* counted = nullptr) {
    const NewRecords nr = ready_new_records(fid, varid, slab, what);
    if (nr.status == NC_NOERR && nr.reached > nr.counted) note_new_records(fid, nr.counted, nr.reached);
    if (counted != nullptr) *counted = nr.counted;
    return nr.status;
}

// ---- Time-step flags ----

// Whether the record (from 1) lies after the last record of the flags variable.
bool beyond_last_record(const FileEntry& e, int record) {
    std::size_t nrecs = 0;
    return flag_record_count(e, nrecs) == NC_NOERR && static_cast<std::size_t>(record) > nrecs;
}

bool read_flags_netcdf(int fid, int vid, int record, std::span<int> pairs, std::string_view fname,
                       std::string& failure) {
    const FileEntry& e = entry(fid);
    const int first = vid >= 1 ? vid : 1;
    const int start[3] = {1, first, record};
    const int count[3] = {2, static_cast<int>(pairs.size() / 2), 1};
    Hyperslab slab;
    int st = variable_slab(e.NCID, e.TFLAGID, start, count, slab);
    if (st == NC_NOERR) st = nc_get_vara_int(e.NCID, e.TFLAGID, slab.start.data(), slab.count.data(), pairs.data());
    // A record after the last one is refused as out of bounds by a dataset open read-only, and as a count
    // past the end by one open for writing: either way the step is not written yet.
    if (st == NC_EEDGE && beyond_last_record(e, record)) st = NC_EINVALCOORDS;
    if (st == NC_EINVALCOORDS) {
        failure = "Time step not yet written in netCDF file " + std::string(fname);
        return false;
    }
    if (st != NC_NOERR) {
        zumsg2("netCDF error number" + fmt_int(st, 5));
        failure = "Error reading netCDF time step flag for " + std::string(fname);
        return false;
    }
    return true;
}

bool write_flag_netcdf(int fid, int vid, const int flags[2], int record) {
    const FileEntry& e = entry(fid);
    const int start[3] = {1, vid, record};
    const int count[3] = {2, 1, 1};
    Hyperslab slab;
    int st = variable_slab(e.NCID, e.TFLAGID, start, count, slab);
    if (st == NC_NOERR && ready_put(fid, e.TFLAGID, slab, NewRecordWrites::variable) != NC_NOERR) return false;
    if (st == NC_NOERR) st = nc_put_vara_int(e.NCID, e.TFLAGID, slab.start.data(), slab.count.data(), flags);
    if (st != NC_NOERR) {
        auto numbers = [](std::initializer_list<int> v) {
            std::string s;
            for (int x : v) s += " " + std::to_string(x);
            return s;
        };
        const std::string lines[9] = {
            "WRTFLAG:  Error writing time-flag for file/variable",
            "File \"" + std::string(e.LNAME.view()) + "\", variable \"" +
                std::string(e.VLIST3D[static_cast<std::size_t>(vid - 1)].view()) + "\"",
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

// A classic file whose layout places the values knows whether it still holds them; a netCDF-4 file does
// not before they are read.
bool holds_record_netcdf(int fid, int vid, int record, std::string& failure) {
    int64_t end = 0, length = 0;
    if (direct_holds_record(fid, vid - 1, record, end, length)) return true;
    failure = ends_before_values(entry(fid), vid, record, end, length);
    return false;
}

// Records of a time-stepped file that a write brings into existence get flags that say "not written" for
// every variable, so that no step ever reads as written before it was. Before anything is written, the
// records up to the one written are readied, whatever the file's time step: ready_new_records says which
// records are new.
bool mark_new_records(int fid, int record) {
    const FileEntry& e = entry(fid);
    if (e.FTYPE == KFEVNT3) return true;
    const std::size_t nflag = static_cast<std::size_t>(std::max(bounded_nvars(e.NVARS), 1));
    const int reach_start[3] = {1, 1, record};
    const int reach_count[3] = {2, static_cast<int>(nflag), 1};
    Hyperslab reach;
    std::size_t counted = 0;
    if (variable_slab(e.NCID, e.TFLAGID, reach_start, reach_count, reach) == NC_NOERR &&
        ready_put(fid, e.TFLAGID, reach, NewRecordWrites::step, &counted) != NC_NOERR) {
        return false;
    }
    if (e.TSTEP <= 0) return true;
    std::size_t nrecs = 0;
    int st = flag_record_count(e, nrecs);
    nrecs = std::max(nrecs, counted);
    constexpr std::size_t CHUNK = 256;  // records per write
    std::vector<int> unset;
    while (st == NC_NOERR && nrecs < static_cast<std::size_t>(record)) {
        const std::size_t n = std::min(CHUNK, static_cast<std::size_t>(record) - nrecs);
        unset.assign(n * nflag * 2, NC_FILL_INT);
        const int start[3] = {1, 1, static_cast<int>(nrecs) + 1};
        const int count[3] = {2, static_cast<int>(nflag), static_cast<int>(n)};
        Hyperslab slab;
        st = variable_slab(e.NCID, e.TFLAGID, start, count, slab);
        if (st == NC_NOERR) st = nc_put_vara_int(e.NCID, e.TFLAGID, slab.start.data(), slab.count.data(), unset.data());
        nrecs += n;
    }
    if (st != NC_NOERR) {
        zumsg2("netCDF error number" + fmt_int(st, 5));
        zumsg2("Error initializing time-step flags for file " + std::string(e.LNAME.view()));
        return false;
    }
    return true;
}

// ---- The data of the variables ----

std::string five(const Dims5& a, int w) {
    std::string s;
    for (int v : a) s += fmt_int(v, w);
    return s;
}

// The report of a failed put.
void logerr(int fid, int vid, int v, int status, const Dims5& start, const Dims5& count, int64_t offset) {
    const FileEntry& e = entry(fid);
    std::vector<std::string> lines;
    if (vid < 1) {
        lines.emplace_back("WRITE3 request: ALL VARIABLES");
    } else {
        lines.emplace_back("");
        lines.emplace_back("");
    }
    lines.push_back("WRVARS:  Error writing variable " + std::string(e.VLIST3D[v].view()) + " to file " +
                    std::string(e.LNAME.view()));
    // Values read from a file that ends before them, or a file that changed while they passed, fail no
    // netCDF call: the line says so instead.
    lines.push_back(status == FILE_ENDS_BEFORE_RUN ? "The file read ends before the step's values"
                    : status == FILE_CHANGED       ? "A file changed while the step's values passed"
                                                   : "Error number" + fmt_int(status, 7));
    lines.push_back("GANTO ID    " + fmt_int(fid, 7));
    lines.push_back("netCDF ID   " + fmt_int(e.NCID, 7));
    lines.push_back("vble        " + fmt_int(e.VARID[v], 7));
    lines.push_back("dims array  " + five(start, 7));
    lines.push_back("delts array " + five(count, 7));
    lines.push_back("offset      " + fmt_int(offset, 7));
    zuparag(lines);
}

// Reads or writes the slab of variable v: directly when it is a whole record the direct path serves,
// else through netCDF; a status.
int get_values(int fid, int v, const Hyperslab& slab, void* dst) {
    const FileEntry& e = entry(fid);
    int st = NC_NOERR;
    switch (direct_read(fid, v, slab, dst, st)) {
        case DirectResult::done: return NC_NOERR;
        case DirectResult::failed: return st;
        case DirectResult::not_taken: break;
    }
    return get_typed(e.NCID, e.VARID[v], e.VTYPE[v], slab, dst);
}

int put_values(int fid, int v, const Hyperslab& slab, const void* src) {
    const FileEntry& e = entry(fid);
    int st = ready_put(fid, e.VARID[v], slab, NewRecordWrites::variable);
    if (st != NC_NOERR) return st;
    switch (direct_write(fid, v, slab, src, st)) {
        case DirectResult::done: return NC_NOERR;
        case DirectResult::failed: return st;
        case DirectResult::not_taken: break;
    }
    return put_typed(e.NCID, e.VARID[v], e.VTYPE[v], slab, src);
}

// The slab of variable v (0-based) for the file's data rank; a netCDF status.
int slab_of(const FileEntry& e, int v, const Dims5& start, const Dims5& count, Hyperslab& slab) {
    const int rank = data_rank(e.FTYPE);
    if (rank < 1 || rank > 5) return NC_EINVAL;
    const auto r = static_cast<std::size_t>(rank);
    return variable_slab(e.NCID, e.VARID[v], std::span<const int>(start, r), std::span<const int>(count, r), slab);
}

// What rdvars and wrvars refuse before anything moves, as native binary files refuse it: a variable past
// the file's variables, and, where the buffer holds more than one variable, values per variable that are
// negative or whose bytes do not fit in 64 bits. False after the line that says which.
bool request_fits(const FileEntry& e, const char* routine, int vid, int64_t nelems) {
    const std::string file(trim_blanks(e.LNAME.view()));
    const int nvars = bounded_nvars(e.NVARS);
    if (!variable_in_file(routine, vid, nvars, file)) return false;
    if (vid >= 1 || nvars < 2) return true;
    int64_t bytes = 0;
    if (!add_values_bytes(nelems, 0, nvars - 1, bytes, [&e](int v) { return 4 * words_per_value(e.VTYPE[v]); })) {
        zumesg(std::string(routine) + ":  values per variable" + fmt_int(nelems, 12) + " out of range for file " +
               file);
        return false;
    }
    return true;
}

bool read_vars_netcdf(int fid, int vid, const Dims5& start, const Dims5& count, int64_t nelems, void* buffer) {
    const FileEntry& e = entry(fid);
    if (!request_fits(e, "RDVARS", vid, nelems)) return false;
    const int first = vid >= 1 ? vid - 1 : 0;
    const int last = vid >= 1 ? vid - 1 : bounded_nvars(e.NVARS) - 1;
    const ReadsOfOneCall one_call(first < last ? fid : 0);
    int64_t word = 1;
    for (int v = first; v <= last; ++v) {
        Hyperslab slab;
        int st = slab_of(e, v, start, count, slab);
        if (st == NC_NOERR) st = get_values(fid, v, slab, word_at(buffer, word));
        if (st != NC_NOERR) {
            // A file that ends before a written step's values is the library's finding, not netCDF's.
            zumesg(st == FILE_ENDS_BEFORE_RUN ? "RDVARS:  the file ends before the step's values"
                                              : "RDVARS:  netCDF error number" + fmt_int(st, 6));
            zumesg("Error reading variable \"" + std::string(e.VLIST3D[v].view()) + "\" from file \"" +
                   std::string(e.LNAME.view()) + "\"");
            return false;
        }
        word += nelems * words_per_value(e.VTYPE[v]);
    }
    return true;
}

bool write_vars_netcdf(int fid, int vid, const int flags[2], int record, const Dims5& start, const Dims5& count,
                       int64_t nelems, const void* buffer) {
    const FileEntry& e = entry(fid);
    if (!request_fits(e, "WRVARS", vid, nelems)) return false;
    if (vid >= 1) {
        const int v = vid - 1;
        Hyperslab slab;
        int st = slab_of(e, v, start, count, slab);
        if (st == NC_NOERR) st = put_values(fid, v, slab, buffer);
        if (st != NC_NOERR) {
            logerr(fid, vid, v, st, start, count, 1);
            return false;
        }
        return wrtflag(fid, vid, flags, record);
    }
    const int nvars = bounded_nvars(e.NVARS);
    if (nvars == 0) return wrtflag(fid, vid, flags, record);
    int64_t word = 1;
    for (int v = 0; v < nvars; ++v) {
        Hyperslab slab;
        int st = slab_of(e, v, start, count, slab);
        if (st == NC_NOERR) st = put_values(fid, v, slab, word_at(buffer, word));
        if (st != NC_NOERR) {
            logerr(fid, vid, v, st, start, count, word);
            return false;
        }
        if (!wrtflag(fid, v + 1, flags, record)) {
            zumsg2("Error writing time-flags for file " + std::string(e.LNAME.view()));
            return false;
        }
        word += nelems * words_per_value(e.VTYPE[v]);
    }
    if (e.VOLATILE && !syncfid(fid)) {
        zumsg2("Error with disk synchronization for file:  " + std::string(e.LNAME.view()));
        return false;
    }
    return true;
}

}  // namespace

constinit const StorageOps netcdf_storage = [] {
    StorageOps s = storage_defaults(StorageKind::netcdf);
    s.close = close_netcdf;
    s.sync = sync_netcdf;
    s.report = report_netcdf;
    s.describe = describe_netcdf;
    s.read_flags = read_flags_netcdf;
    s.write_flag = write_flag_netcdf;
    s.holds_record = holds_record_netcdf;
    s.prepare_write = mark_new_records;
    s.read_vars = read_vars_netcdf;
    s.write_vars = write_vars_netcdf;
    s.separate_headers = true;
    return s;
}();

}  // namespace ganto
