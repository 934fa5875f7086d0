// The log, its messages and warnings, netCDF failure reports and the orderly end of a run.
#include <netcdf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"

namespace ganto {

namespace {

constexpr std::size_t PARAGRAPH_LINE = 256;  // lines of warning and closing paragraphs are cut here

// The library's start-up and shut-down, handed over by the file layer; null in a program without one.
int (*start_hook)() = nullptr;
bool (*shut_hook)() = nullptr;

// Writes text to the unit as one or more lines: every line end inside it (from crlf) starts a new line,
// and each line loses its trailing blanks.
void write_lines(int unit, std::string_view text) {
    for (;;) {
        const std::size_t nl = text.find('\n');
        unit_write_line(unit, trim_blanks(text.substr(0, nl)));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

int log_unit(std::string_view caller) {
    return bstate3.LOGUNIT >= 0 ? bstate3.LOGUNIT : initlog3(caller);
}

void message_line(std::string_view caller, std::string_view msg) {
    const int unit = log_unit(caller);
    std::string line = "     ";
    line += msg;
    write_lines(unit, line);
    unit_flush(unit);
}

std::string cut(std::string s) {
    if (s.size() > PARAGRAPH_LINE) s.resize(PARAGRAPH_LINE);
    return s;
}

// "(DDDDDDD:HHMMSS)": the date in 7 columns and the time as 6 digits.
std::string date_time_pair(int jdate, int jtime) {
    return "(" + fmt_int(jdate, 7) + ":" + fmt_int(jtime, 6, 6) + ")";
}

void write_stdout_line(std::string_view text) { unit_write_line(STDOUT_UNIT, trim_blanks(text)); }

std::string closing_failure(int unit, int status) {
    return "Error closing unit  " + fmt_int(unit, 4) + " status =" + fmt_int(status, 10);
}

std::string writing_failure(int unit, int status) {
    return "Error writing log on unit" + fmt_int(unit, 4) + " status =" + fmt_int(status, 10);
}

std::string stdout_failure(int status) {
    return "Error writing standard output on unit" + fmt_int(STDOUT_UNIT, 4) + " status =" + fmt_int(status, 10) +
           ": " + std::strerror(status);
}

}  // namespace

void set_library_hooks(int (*start)(), bool (*shut)()) {
    start_hook = start;
    shut_hook = shut;
}

int start_library(std::string_view caller) { return start_hook != nullptr ? start_hook() : log_unit(caller); }

bool shut_library() { return shut_hook != nullptr ? shut_hook() : true; }

int initlog3(std::string_view caller) {
    if (bstate3.LOGUNIT >= 0) return bstate3.LOGUNIT;
    // Neither the log nor any file opened after it may become standard output.
    hold_standard_descriptors();

    const std::string value = logical_value("LOGFILE");
    if (same_text(Text<NAMELEN3>(value).view(), "LOGFILE")) {
        bstate3.LOGSTDOUT = true;
        bstate3.LOGUNIT = STDOUT_UNIT;
        return STDOUT_UNIT;
    }

    const int unit = junit();
    bstate3.LOGUNIT = unit;
    bstate3.LOGSTDOUT = false;
    std::string path;
    int status = IO_OK;
    if (!checked_path(value, path)) {
        path = std::string(trim_blanks(value));
        status = ENAMETOOLONG;
    } else if (path == "/dev/null") {
        status = unit_open(unit, path, UnitMode::write_existing);
    } else {
        status = unit_open(unit, path, UnitMode::write_new);
    }
    if (status != IO_OK) {
        write_stdout_line("");
        // The two blanks of "***  ERROR" are the system's own text, kept as they are.
        write_stdout_line("     ***  ERROR in " + std::string(trim_blanks(caller)) + "/INITLOG3  ***");
        write_stdout_line("     Error opening log file on unit" + fmt_int(unit, 10));
        write_stdout_line("     I/O STATUS =" + fmt_int(status, 10));
        write_stdout_line("     File: " + path);
        write_stdout_line("");
        std::fflush(stdout);
        std::exit(2);
    }
    return bstate3.LOGUNIT;
}

int junit() {
    for (int unit = LAST_UNIT; unit >= FIRST_UNIT; --unit) {
        if (!unit_is_open(unit)) return unit;
    }
    write_stdout_line("");
    write_stdout_line("");
    write_stdout_line("");
    write_stdout_line(" *** ERROR ABORT IN ROUTINE JUNIT ***");
    write_stdout_line("     NO MORE UNIT NUMBERS AVAILABLE FOR I/O");
    write_stdout_line("     First POSIX-approved unit:" + fmt_int(FIRST_UNIT, 4));
    // The two blanks after "Last" are the system's own text, kept as they are.
    write_stdout_line("     Last  POSIX-approved unit:" + fmt_int(LAST_UNIT, 4));
    write_stdout_line("");
    write_stdout_line("");
    std::fflush(stdout);
    std::exit(2);
}

void zumsg2(std::string_view msg) { message_line("ZUMSG2", msg); }

void zumesg(std::string_view msg) { message_line("ZUMSG2/ZUMESG", msg); }

void zuparag(std::span<const std::string> lines) {
    const int unit = log_unit("ZUMSG2/ZUPARAG");
    for (const std::string& line : lines) write_lines(unit, "     " + line);
    unit_flush(unit);
}

void zuflush(int unit) { unit_flush(unit); }

void perror(std::string_view msg) {
    const int unit = start_library("PERROR");
    unit_write_line(unit, "");
    write_lines(unit, "     " + std::string(msg));
}

void zuwarn(std::string_view caller, int jdate, int jtime, std::string_view msg) {
    std::string lines[4];
    lines[1] = cut(">>--->> WARNING in subroutine " + std::string(caller));
    lines[2] = cut(std::string(msg));
    if (jdate > 0 || jtime > 0) {
        lines[3] = cut("ZUWARN:  DTBUF " + dt2str(jdate, jtime) + date_time_pair(jdate, jtime));
    }
    zuparag(lines);
}

void zuexit(std::string_view caller, int jdate, int jtime, std::string_view msg, int status) {
    const bool shut_ok = shut_library();
    // The log is chosen now, if nothing has chosen it yet, so that it is not among the units closed next.
    const int logunit = log_unit("ZUMSG2/ZUPARAG");

    // The other text units are closed before the paragraph is written: a unit whose last data could not
    // be written makes the run an error, and the paragraph's header has to say so.
    bool units_ok = true;
    for (int unit = FIRST_UNIT; unit <= LAST_UNIT; ++unit) {
        if (unit == logunit || !unit_is_open(unit)) continue;
        const int st = unit_close(unit);
        if (st != IO_OK) {
            zumsg2(closing_failure(unit, st));
            units_ok = false;
        }
    }

    // Standard output too, when it is not the log: its last buffer goes now, so that a failure to write it
    // is known before the paragraph is written.
    int stdout_st = IO_OK;
    if (logunit != STDOUT_UNIT) {
        unit_flush(STDOUT_UNIT);
        stdout_st = unit_write_failure(STDOUT_UNIT);
    }

    // A run that lost data (files not all closed, a text unit, standard output or the log not written) has
    // not ended normally, whatever it was asked to end with.
    int code = exit_status(status);
    if (code == 0 && (!shut_ok || !units_ok || stdout_st != IO_OK || unit_write_failure(logunit) != IO_OK)) code = 2;

    std::string lines[7];
    std::size_t n = 0;
    lines[n++] = "";
    if (!shut_ok) lines[n++] = "Could not shut down GANTO files correctly";
    if (stdout_st != IO_OK) lines[n++] = cut(stdout_failure(stdout_st));
    lines[n++] = cut((code != 0 ? "*** ERROR ABORT in subroutine " : "--->> Normal Completion of program ") +
                     std::string(caller));
    lines[n++] = cut(std::string(msg));
    if (jdate > 0 || jtime > 0) {
        lines[n++] = cut("Date and time  " + dt2str(jdate, jtime) + "  " + date_time_pair(jdate, jtime));
    }
    lines[n++] = "";
    zuparag(std::span<const std::string>(lines, n));

    // The log last. A log that could not be written cannot carry its own report: that goes to standard
    // output, or to standard error when standard output is the log.
    const int write_st = unit_write_failure(logunit);
    int close_st = IO_OK;
    if (logunit >= FIRST_UNIT && logunit <= LAST_UNIT && unit_is_open(logunit)) close_st = unit_close(logunit);
    if (write_st != IO_OK || close_st != IO_OK) {
        const std::string report = "     " + (write_st != IO_OK ? writing_failure(logunit, write_st)
                                                                : closing_failure(logunit, close_st));
        if (logunit == STDOUT_UNIT) {
            std::fprintf(stderr, "%s\n", report.c_str());
        } else {
            write_stdout_line(report);
        }
        if (code == 0) code = 2;
    }
    std::fflush(stdout);
    std::exit(code);
}

void zuerr(std::string_view caller, int jdate, int jtime, std::string_view msg, bool fatal) {
    if (fatal) zuexit(caller, jdate, jtime, msg, 2);
    zuwarn(caller, jdate, jtime, msg);
}

namespace {
void abort_dataset(int ncid) {
    if (ncid < 0) return;  // no dataset was produced: nothing to abort
    const int st = nc_abort(ncid);
    if (st != NC_NOERR) zumsg2(std::string_view(nc_strerror(st)).substr(0, 80));
}
}  // namespace

void zuabort(std::string_view fname, int ncid, int ierr, std::string_view msg) {
    if (ierr == REFUSED_BY_LIBRARY) {
        zurefuse(ncid, msg);
        return;
    }
    zumsg2(msg);
    zumsg2("netCDF error number" + fmt_int(ierr, 5) + "  processing file \"" + std::string(trim_blanks(fname)) +
           "\"");
    zumsg2(std::string_view(nc_strerror(ierr)).substr(0, 80));
    abort_dataset(ncid);
}

void zurefuse(int ncid, std::string_view msg) {
    zumsg2(msg);
    abort_dataset(ncid);
}

void log_warning_block(std::string_view routine, std::span<const std::string> lines, int closing) {
    const int unit = log_unit("LOG_WARNING_BLOCK");
    unit_write_line(unit, "");
    unit_write_line(unit, "");
    unit_write_line(unit, "     >>> WARNING in subroutine " + std::string(routine) + " <<<");
    for (const std::string& l : lines) write_lines(unit, "     " + l);
    for (int i = 0; i < closing; ++i) unit_write_line(unit, "");
    unit_flush(unit);
}

namespace {
// A missing string is taken as an empty one.
std::string_view c_text(const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); }
}  // namespace

void zuerrc(const char* caller, int jdate, int jtime, const char* msg, int fatal) {
    zuerr(c_text(caller), jdate, jtime, c_text(msg), fatal != 0);
}

void zumesgc(const char* msg) { zumesg(c_text(msg)); }

void zuwarnc(const char* caller, int jdate, int jtime, const char* msg) {
    zuwarn(c_text(caller), jdate, jtime, c_text(msg));
}

}  // namespace ganto
