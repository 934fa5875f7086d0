// The public record interface: read3 and write3.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backends/netcdf_direct.hpp"
#include "backends/storage.hpp"
#include "ganto/dictionary.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "records/copy3.hpp"

namespace ganto {

namespace {

// Read at the first write of the run.
FirstCall first_write;
// Whether each successful write logs a line. It stays true until the first write of the run reads
// GANTO_LOG_WRITE.
bool log_writes = true;

std::string_view write_type_name(int ftype) {
    static constexpr std::string_view NAMES[] = {"UNKNOWN", "DGRAPH3", "CUSTOM3", "DCTNRY3", "GRDDED3", "BNDARY3",
                                                 "IDDATA3", "PROFIL3", "GRNEST3", "SMATRX3"};
    // Names are indexed by code plus 3, so codes -2 to 6 map to the nine named types; for example,
    // code 6 gives NAMES[9], SMATRX3. Code -3 and any code outside -3 to 6 give UNKNOWN.
    return (ftype < -3 || ftype > 6) ? NAMES[0] : NAMES[ftype + 3];
}

// Whether the file type has a record writer.
bool has_writer(int ftype) {
    // A type that is not listed here makes write3 refuse when the storage has no write_record of
    // its own.
    switch (ftype) {
        case CUSTOM3:
        case GRDDED3:
        case GRDATT3:
        case PTRFLY3:
        case BNDARY3:
        case MPIGRID3:
        case IDDATA3:
        case PROFIL3:
        case GRNEST3:
        case SMATRX3: return true;
        default: return false;
    }
}

// Writes the record by the layout of the file's type.
bool write_by_type(int fid, int vid, const int flags[2], int record, const void* buffer) {
    switch (entry(fid).FTYPE) {
        case CUSTOM3: return wrcustom(fid, vid, flags, record, buffer);
        case BNDARY3: return wrbndary(fid, vid, flags, record, buffer);
        case MPIGRID3: return wrmpigrd(fid, vid, flags, record, buffer);
        case IDDATA3: return wriddata(fid, flags, record, buffer);
        case PROFIL3: return wrprofil(fid, flags, record, buffer);
        case GRNEST3: return wrgrnest(fid, flags, record, buffer);
        case SMATRX3: return wrsmatrx(fid, flags, record, buffer);
        // GRDDED3, GRDATT3 and PTRFLY3 share the gridded writer. From write3, has_writer has
        // already refused every type not listed here.
        default: return wrgrdded(fid, vid, flags, record, buffer);  // GRDDED3, GRDATT3, PTRFLY3
    }
}

}  // namespace

bool read3(std::string_view fname, std::string_view vname, int layer, int jdate, int jtime, void* buffer) {
    auto warn = [&](const std::string& msg) { zuwarn("READ3", jdate, jtime, msg); };
    int fid = name2fid(fname);
    // A fid below 1 means name2fid found no open file by that name. Name faults are all gathered
    // before a single warning.
    bool bad = fid < 1;
    const std::string_view var = trim_blanks(vname);
    if (var.size() > static_cast<std::size_t>(NAMELEN3)) {
        zumsg2("Max vble name length 16; actual:" + fmt_int(static_cast<int64_t>(var.size()), 10));
        bad = true;
    }
    if (bad) {
        zumsg2("File \"" + std::string(fname) + "\" Variable \"" + std::string(vname) + "\"");
        warn("Invalid variable or file name arguments");
        return false;
    }
    const FileEntry& e = entry(fid);
    // A dictionary's records are entries named by the variable argument; nothing else is used.
    if (e.FTYPE == DCTNRY3) return rddict3(fid, vname);
    int vid = -1;
    // ALLVAR3 leaves vid at -1, meaning all variables. Otherwise index1 gives the 1-based position
    // in VLIST3D, or 0 when the name is absent.
    if (!same_text(var, ALLVAR3)) {
        vid = index1(var, bounded_nvars(e.NVARS), e.VLIST3D);
        if (vid == 0) {
            zumsg2("File " + std::string(trim_blanks(fname)) + " contains vbles");
            std::string line;
            const int n = bounded_nvars(e.NVARS);
            for (int v = 0; v < n; ++v) {
                line += quoted(e.VLIST3D[v].view()) + "    ";
                // Lists the file's variables three to a line; the last line may hold fewer.
                if (v % 3 == 2 || v == n - 1) {
                    zumsg2(line);
                    line.clear();
                }
            }
            warn("Requested variable \"" + std::string(var) + "\" not available");
            return false;
        }
    }
    // Layers count from 1. ALLLAYERS3 passes without a range check.
    if (layer != ALLLAYERS3 && (layer < 1 || layer > e.NLAYS)) {
        zumsg2("Requested layer:" + fmt_int(layer, 5));
        zumsg2("Layers in the file:  1 ..." + fmt_int(e.NLAYS, 5));
        warn("LAYER not available in file " + std::string(fname));
        return false;
    }
    const StorageOps& storage_of = storage(e);
    // A storage kind that cannot read records by step refuses with its own message before any flag
    // is read.
    if (!storage_of.record_refusal.empty()) {
        warn(std::string(storage_of.record_refusal));
        return false;
    }
    // A storage kind with its own reader takes the request here, before rdtflag runs.
    if (storage_of.read_record != nullptr) return storage_of.read_record(fid, vid, layer, jdate, jtime, buffer);
    int record = 0;
    // rdtflag checks that the step is flagged and gives the record number. It may change fid to
    // the slot that holds the step, which is why entry(fid) is looked up again below.
    if (!rdtflag(fid, vid, jdate, jtime, record, true)) return false;
    // The flags say the step is written: its values are in the file, or the file lost them.
    const WrittenStepRead written;
    switch (entry(fid).FTYPE) {
        case GRDDED3:
        case GRDATT3:
        case PTRFLY3:
        case MPIGRID3: return rdgrdded(fid, vid, layer, record, buffer);
        case BNDARY3: return rdbndary(fid, vid, layer, record, buffer);
        case CUSTOM3: return rdcustom(fid, vid, layer, record, buffer);
        case IDDATA3: return rdiddata(fid, vid, layer, record, buffer);
        case PROFIL3: return rdprofil(fid, vid, layer, record, buffer);
        case GRNEST3: return rdgrnest(fid, vid, layer, record, buffer);
        case SMATRX3: return rdsmatrx(fid, vid, record, buffer);
        default:
            warn("File:  " + std::string(trim_blanks(fname)) + " of unknown type:" + fmt_int(entry(fid).FTYPE, 5));
            return false;
    }
}

bool write3(std::string_view fname, std::string_view vname, int jdate, int jtime, const void* buffer) {
    auto warn = [&](const std::string& msg) { zuwarn("WRITE3", jdate, jtime, msg); };
    const std::string file(fname);
    const int fid = name2fid(fname);
    if (fid < 1) {
        warn("Invalid file.  FNAME=\"" + file);
        return false;
    }
    bool bad = false;
    // The environment is read only once per run. A bad setting makes this write fail together with
    // any other argument fault.
    if (first_write.first()) {
        int status = 0;
        log_writes = envyn("GANTO_LOG_WRITE", "Log write operations or not", true, status);
        if (status > 0) {
            zumsg2("Bad environment vble \"GANTO_LOG_WRITE\"");
            bad = true;
        }
    }
    const std::string_view var = trim_blanks(vname);
    if (var.size() > static_cast<std::size_t>(NAMELEN3)) {
        warn("File \"" + file + "\" Variable \"" + std::string(vname) + "\"");
        zumsg2("Max vble name length 16; actual:" + fmt_int(static_cast<int64_t>(var.size()), 10));
        bad = true;
    }
    FileEntry& e = entry(fid);
    if (e.READONLY) {
        zumsg2("File:  " + file + " IS READ-ONLY.");
        bad = true;
    }
    // Name and read-only faults are collected first, then reported with one warning.
    if (bad) {
        warn("Invalid arguments: file=\"" + file + "\" or variable=\"" + std::string(vname) + "\"");
        return false;
    }
    if (change_refused(fid, "WRITE3", jdate, jtime)) return false;
    // Volatile files are synchronized before anything is written.
    if (e.VOLATILE && !syncfid(fid)) {
        warn("Error with disk synch for file:  " + file);
        return false;
    }

    int vid = -1;
    // Writing by variable is allowed only for these types. Other types must be written whole with
    // ALLVAR3.
    if (!same_text(var, ALLVAR3)) {
        switch (e.FTYPE) {
            case CUSTOM3:
            case GRDDED3:
            case BNDARY3:
            case GRDATT3:
            case PTRFLY3:
            case MPIGRID3:
                vid = index1(var, bounded_nvars(e.NVARS), e.VLIST3D);
                if (vid == 0) {
                    warn("Variable " + std::string(vname) + " not in file:  " + file);
                    return false;
                }
                break;
            case DCTNRY3:
                // The variable argument names the entry: no step, no record count, no log line.
                return wrdict3(fid, vname);
            default:
                warn("File " + file + " of type " + std::string(write_type_name(e.FTYPE)) +
                     " WRITE BY VARIABLE not supported.");
                return false;
        }
    } else if (e.FTYPE == DCTNRY3) {
        // A dictionary has no time axis: its entries are written one by one, by name.
        warn("File:  " + file + " of unknown type:" + fmt_int(e.FTYPE, 5));
        return false;
    }

    // A step of -2**31 has no magnitude in 32 bits: no date lies on such an axis.
    const int step = e.TSTEP == INT32_MIN ? -1 : jstep3(jdate, jtime, e.SDATE, e.STIME, std::abs(e.TSTEP));
    // A negative step means the date and time do not lie on the file's time axis.
    if (step < 0) {
        zumsg2("Requested date & time:" + date_time_text(jdate, jtime));
        zumsg2("File starting date & time:" + date_time_text(e.SDATE, e.STIME) + "  time step:" + fmt_int(e.TSTEP, 10, 6));
        warn("Time step error writing file:  " + file);
        return false;
    }
    int record = step;
    int flags[2] = {jdate, jtime};
    if (e.TSTEP < 0) {
        // A negative TSTEP keeps two records used in turn: steps 1, 2, 3, 4 go to records 1, 2, 1,
        // 2. Example: step 5 gives ((5 - 1) % 2) + 1 = 1.
        record = ((step - 1) % 2) + 1;
    } else if (e.TSTEP == 0) {
        // Time-independent files flag their record with 0,0, the pair rdtflag expects when TSTEP
        // is 0.
        flags[0] = flags[1] = 0;
    }

    const StorageOps& storage_of = storage(e);
    if (!storage_of.record_refusal.empty()) {
        warn(std::string(storage_of.record_refusal));
        return false;
    }
    bool ok = false;
    // A storage kind with its own writer gets the date, time and record directly. Otherwise
    // prepare_write must succeed before the type's writer runs.
    if (storage_of.write_record != nullptr) {
        ok = storage_of.write_record(fid, vid, jdate, jtime, record, buffer);
    } else {
        if (!has_writer(e.FTYPE)) {
            warn("File:  " + file + " of unknown type:" + fmt_int(e.FTYPE, 5));
            return false;
        }
        ok = storage_of.prepare_write(fid, record) && write_by_type(fid, vid, flags, record, buffer);
    }

    const std::string vtrim(var);
    const std::string ftrim(trim_blanks(fname));
    if (!ok) {
        if (e.TSTEP == 0) {
            warn("Error writing \"" + vtrim + "\" to \"" + ftrim + "\"");
        } else {
            warn("Error writing \"" + vtrim + "\" to \"" + ftrim + "\" for" + fmt_int(jdate, 9, 7) + ":" +
                 fmt_int(jtime, 6, 6));
        }
        return false;
    }
    // MXREC tracks the largest step written, not the record. On a two-record file it keeps growing
    // past 2.
    e.MXREC = std::max(e.MXREC, step);
    if (log_writes) {
        const std::string when = fmt_int(jdate, 9, 7) + ":" + fmt_int(jtime, 6, 6);
        // A vid above 0 means one variable was written; -1 means the whole step was.
        if (vid > 0) {
            zumsg2(e.TSTEP == 0 ? vtrim + " written to " + ftrim : vtrim + " written to " + ftrim + " for " + when);
        } else {
            zumsg2(e.TSTEP == 0 ? "Record written to " + ftrim
                                : "Timestep written to " + ftrim + " for date and time " + when);
        }
    }
    return true;
}

}  // namespace ganto
