// The file table's life: library start-up, shut-down and lookup by logical name.
#include <netcdf.h>

#include <array>
#include <cstdint>
#include <string>

#include "backends/buffered.hpp"
#include "backends/netcdf_direct.hpp"
#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/buffered.hpp"
#include "ganto/dictionary.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace ganto {

// The file table, initialised at load (every field zero but LOGUNIT, MISSINT3) before any code runs.
constinit Bstate3 bstate3;
constinit Cstate3 cstate3;
constinit std::array<FileEntry, MXFILES3> detail::file_slots{};

namespace {

// The library's notice, written at start-up: 17 lines.
constexpr std::array<std::string_view, 17> NOTICE = {
    "This program uses the GANTO library for gridded scientific",
    "data files: logical file names, gridded, boundary and other",
    "file types with their descriptions, time-stepped records, and",
    "the run's log. GANTO stores its files in the netCDF format and",
    "is built on the netCDF-C library and on the C and C++ standard",
    "libraries of the system that runs it.",
    "",
    "Copyright (C) 2026 the GANTO developers.",
    "",
    "GANTO comes with ABSOLUTELY NO WARRANTY, not even of fitness",
    "for a purpose.",
    "",
    "The library's documentation, and that of its programs, is",
    "the file README.md at the top of the source tree that this",
    "program was built from.",
    "",
    "Report problems to the GANTO developers.",
};

constexpr std::string_view VERSION_TEXT =
    "GANTO 1.0: $Id: filetable.cpp 1.0 2026-12-15 00:00:00Z ganto-developers $";

void log_line(int unit, std::string_view text) { unit_write_line(unit, trim_blanks(text)); }


// Reads one line into each SCENDESC entry, in order, from the file that the logical name SCENFILE
// names. Lines beyond the entries' count are not read. A path that is too long is warned about,
// and a missing file is silent. An open failure warns, and so does a read failure, which stops the
// reading but keeps the lines already read. After a successful open the unit is closed on every
// path.
void read_scenario() {
    std::string path;
    if (!logical_path("SCENFILE", path)) {
        log_warning_block("INIT3", {"Scenario file path longer than" + fmt_int(PATHLEN3, 4) + " characters"});
        return;
    }
    // When file_exists answers anything but 1, there is no scenario: nothing is read and nothing
    // is logged.
    if (file_exists(path) != 1) return;
    const int unit = junit();
    int st = unit_open(unit, path, UnitMode::read_existing);
    if (st != IO_OK) {
        log_warning_block("INIT3",
                      {"Error opening scenario file.  Error number" + fmt_int(st, 3), "File: " + path});
        return;
    }
    std::string line;
    for (auto& desc : cstate3.SCENDESC) {
        st = unit_read_line(unit, DESCLEN3, line, "INIT3");
        if (st == IO_END) break;
        if (st != IO_OK) {
            log_warning_block("INIT3",
                          {"Error reading scenario file.  Error number" + fmt_int(st, 3), "File: " + path});
            break;
        }
        desc = line;
    }
    unit_close(unit);
}

// Per slot, indexed by fid - 1 (see slot_generation).
std::array<uint64_t, MXFILES3> generations{};

}  // namespace

const LibraryHooks library_hooks(init3, shut3);  // the log starts and shuts the library through these

// Starts the library once; a later call answers the log unit at once. The routine opens the log
// and writes the notice and version lines to it, and also to standard output unless LOGSTDOUT is
// set. It then reads the scenario, records EXECUTION_ID and resets every slot to free. Only after
// all of that are LIBINIT and MAXFID 0 set.
int init3() {
    if (bstate3.LIBINIT) return bstate3.LOGUNIT;

    const int unit = initlog3("INIT3");
    bstate3.LOGUNIT = unit;
    // The netCDF version string is cut to 80 characters before it is trimmed and logged.
    const std::string ncversion(std::string_view(nc_inq_libvers()).substr(0, 80));
    cstate3.VERSIONID = VERSION_TEXT;
    const std::string mxvars = "Version with PARMS3.EXT/PARAMETER::MXVARS3=" + fmt_int(MXVARS3, 5);
    const std::string ncline = "     netCDF version " + std::string(trim_blanks(ncversion));

    for (std::string_view l : NOTICE) log_line(unit, "     " + std::string(l));
    log_line(unit, "     " + std::string(cstate3.VERSIONID.trimmed()));
    log_line(unit, "     " + mxvars);
    log_line(unit, ncline);
    log_line(unit, "");
    if (!bstate3.LOGSTDOUT) {
        for (std::string_view l : NOTICE) log_line(STDOUT_UNIT, "     " + std::string(l));
        log_line(STDOUT_UNIT, "     " + std::string(cstate3.VERSIONID.trimmed()));
        log_line(STDOUT_UNIT, ncline);
        log_line(STDOUT_UNIT, "");
        unit_flush(STDOUT_UNIT);
    }
    log_line(unit, "");

    read_scenario();

    // When nameval answers the variable's own name, the variable is taken as unset. The run id
    // then becomes MISSNAME3, and its absence is logged.
    nameval("EXECUTION_ID", cstate3.RUNEXECID);
    if (cstate3.RUNEXECID == "EXECUTION_ID") {
        cstate3.RUNEXECID = MISSNAME3;
        log_line(unit, "     Missing environment variable EXECUTION_ID");
    } else {
        log_line(unit, "     EXECUTION_ID: " + std::string(cstate3.RUNEXECID.trimmed()));
    }

    bstate3.LISTUSED = 0;
    // Every slot in the table is reset, whatever MAXFID says: LNAME becomes MISSNAME3, the list
    // links are cleared and the buffered steps and variable names are marked missing.
    for (int fid = 1; fid <= MXFILES3; ++fid) {
        FileEntry& e = entry(fid);
        e.LNAME = MISSNAME3;
        e.LAYSIZE = MISSINT3;
        e.LISTCOUNT = 0;
        e.LISTFIRST = MISSINT3;
        e.BUFDATE1.fill(MISSINT3);
        e.BUFTIME1.fill(MISSINT3);
        e.BUFDATE2.fill(MISSINT3);
        e.BUFTIME2.fill(MISSINT3);
        for (auto& name : e.VLIST3D) name = MISSNAME3;
    }
    bstate3.LISTMEMBER.fill(MISSINT3);

    getdttime(bstate3.INITDATE, bstate3.INITTIME);

    // A negative MAXFID is taken as the mark that shut3 leaves, and the restart after shut-down is
    // logged.
    if (bstate3.MAXFID < 0) {
        log_line(unit, "");
        log_line(unit, "     INIT3() called subsequent to SHUT3()");
        log_line(unit, "");
    }
    unit_flush(unit);
    // MAXFID 0 means that name2fid searches no slot until files are opened.
    bstate3.LIBINIT = true;
    bstate3.MAXFID = 0;
    return bstate3.LOGUNIT;
}

void clear_variables(FileEntry& e) {
    const int nvars = bounded_nvars(e.NVARS);
    for (int v = 0; v < nvars; ++v) {
        e.BUFSLOT[v] = MISSINT3;
        e.BUFDATE1[v] = MISSINT3;
        e.BUFTIME1[v] = MISSINT3;
        e.BUFDATE2[v] = MISSINT3;
        e.BUFTIME2[v] = MISSINT3;
        e.VLIST3D[v] = MISSNAME3;
    }
}

// Only the table bounds are checked, so every release below runs even for a free slot. The
// generation is advanced last.
void release_slot_state(int fid) {
    if (!file_index(fid, FileIndexNeed::in_table, "RELEASE_SLOT_STATE")) return;
    release_buffers(fid);
    forget_dictionary(fid);
    direct_detach(fid);
    release_created_slot_file(fid);
    next_slot_generation(fid);
}

// The two wordings are told apart by the bounds alone: any fid from 1 to MXFILES3 gets the "no
// file open" line.
bool detail::refuse_file_index(int fid, std::string_view routine) {
    if (!file_index(fid, FileIndexNeed::in_table)) {
        zumesg(std::string(routine) + ":  file index " + std::to_string(fid) + " outside the file table (1 to" +
               fmt_int(MXFILES3, 3) + ")");
    } else {
        zumesg(std::string(routine) + ":  no file open at file index " + std::to_string(fid));
    }
    return false;
}

// Each slot's generation starts at 0, and file indexes begin at 1, so the array is indexed fid -
// 1.
uint64_t slot_generation(int fid) {
    return file_index(fid, FileIndexNeed::in_table) ? generations[static_cast<std::size_t>(fid - 1)] : 0;
}

void next_slot_generation(int fid) {
    if (file_index(fid, FileIndexNeed::in_table)) ++generations[static_cast<std::size_t>(fid - 1)];
}

// Closes each open slot from 1 to MAXFID through its storage and frees it. A failed close makes
// the answer false, but the slot is still released and cleared. Afterwards MAXFID is MISSINT3 and
// LIBINIT is clear, so a later init3 starts over. When the library was never started, nothing is
// done and the answer is true.
bool shut3() {
    if (!bstate3.LIBINIT) return true;
    bool ok = true;
    for (int fid = 1; fid <= bstate3.MAXFID && fid <= MXFILES3; ++fid) {
        FileEntry& e = entry(fid);
        // A slot of type MPIGRID3 is not closed through its storage. Its state is still released
        // and the slot is freed like the others.
        const bool open = !(e.LNAME == MISSNAME3) && e.FTYPE != MPIGRID3;
        if (open && !storage(e).close(fid, e.LNAME.view(), Closer::shut3)) ok = false;  // freed all the same
        release_slot_state(fid);
        e.LISTCOUNT = 0;
        e.LISTFIRST = MISSINT3;
        e.LNAME = MISSNAME3;
        clear_variables(e);
    }
    bstate3.MAXFID = MISSINT3;
    bstate3.LISTUSED = 0;
    bstate3.LIBINIT = false;
    return ok;
}

// Answers the slot whose logical name equals lname after trim_blanks, or 0 when no slot holds it.
// It answers -1 for a name longer than NAMELEN3 or equal to MISSNAME3. If the library is not
// started, this starts it but still answers 0. Only slots 1 to MAXFID are searched, capped at
// MXFILES3.
int name2fid(std::string_view lname) {
    if (!bstate3.LIBINIT) {
        init3();
        zumsg2("GANTO not yet initialized");
        return 0;
    }
    const std::string_view name = trim_blanks(lname);
    if (name.size() > static_cast<std::size_t>(NAMELEN3)) {
        std::string msg = "Bad file name length for \"" + std::string(name) + "\":  max length " +
                          fmt_int(NAMELEN3, 9) + " actual " + fmt_int(static_cast<int64_t>(name.size()), 9);
        // The message is cut to 80 characters.
        if (msg.size() > 80) msg.resize(80);
        zumsg2(msg);
        return -1;
    }
    // Free slots hold this name: it can never name an open file, nor be given to one.
    if (name == MISSNAME3) {
        zumsg2("Bad file name \"" + std::string(name) + "\":  the name of a free slot");
        return -1;
    }
    const int nfiles = bstate3.MAXFID < MXFILES3 ? bstate3.MAXFID : MXFILES3;
    for (int fid = 1; fid <= nfiles; ++fid) {
        if (entry(fid).LNAME == name) return fid;
    }
    return 0;
}

void flush() {}

// Always refuses: it logs that SNOOP is not enabled and answers false.
bool initsnoop() {
    // "buiod" is kept exactly as it stands.
    zumesg("\"SNOOP\" not enabled in this GANTO buiod.");
    return false;
}

namespace {
constexpr std::string_view NO_PARALLEL = "MPI/PnetCDF \"GANTO_PNCF\" not defined for this build";
}

// Each of these three routines only calls zuexit with NO_PARALLEL; none of them sets anything up.
void setup_decomp() { zuexit("MODPDATA:SETUP_DECOMP", 0, 0, NO_PARALLEL, 2); }
void pn_setup() { zuexit("MODPDATA:PN_SETUP", 0, 0, NO_PARALLEL, 2); }
void pn_flag(bool) { zuexit("MODPDATA:PN_FLAG", 0, 0, NO_PARALLEL, 2); }

}  // namespace ganto
