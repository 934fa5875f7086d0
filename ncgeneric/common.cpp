/*
 * Implements the shared helpers declared in common.hpp. Log lines are composed and cut at a limit
 * before zumesg, and a failed netCDF call adds netCDF's text on a second line. Names and paths
 * holding a zero byte are refused before they reach netCDF. A Dataset is opened by resolving the
 * path, checking a classic header and calling nc_open; open_ records whether the destructor still
 * owes a close.
 */
#include "ncgeneric/common.hpp"

#include <netcdf.h>

#include "files/classic_header.hpp"
#include "ganto/services.hpp"

namespace ganto::ncgeneric {

std::string library_text(int status) {
    return std::string(std::string_view(nc_strerror(status)).substr(0, LIBRARY_LEN));
}

void log_line(std::string line, std::size_t limit) {
    if (line.size() > limit) line.resize(limit);
    zumesg(line);
}

std::string file_line(std::string_view text, std::string_view fname) {
    return std::string(text) + quoted_trimmed(fname);
}

std::string variable_line(std::string_view text, std::string_view vname, std::string_view fname) {
    return std::string(text) + quoted_trimmed(vname) + " in " + quoted_trimmed(fname);
}

void log_failure(const std::string& line, int status) {
    log_line(line);
    log_line(library_text(status));
}

// On failure out is left as it was; a trailing-blank-only name becomes empty.
bool netcdf_name(std::string_view name, std::string& out) {
    const std::string_view n = trim_blanks(name);
    if (n.find('\0') != std::string_view::npos) return false;
    out.assign(n);
    return true;
}

// path may already hold the resolved value when the zero-byte check fails.
bool resolve_path(std::string_view fname, std::string& path, std::string& reason) {
    if (!logical_path(fname, path)) {
        reason = path_too_long();
        return false;
    }
    if (path.find('\0') != std::string::npos) {
        reason = "Path holds a zero byte";
        return false;
    }
    return true;
}

Dataset::~Dataset() {
    // The close status is ignored here; only close() reports one.
    if (open_) nc_close(ncid_);
}

bool Dataset::open(int mode) {
    const std::string opening = file_line("Error opening ", fname_);
    std::string path, reason;
    if (!resolve_path(fname_, path, reason)) {
        log_line(opening);
        log_line(reason);
        return false;
    }
    // netCDF trusts the counts, lengths and offsets of a classic header: one that does not fit the file or
    // netCDF's limits is refused before netCDF reads it.
    if (const ClassicCheck cc = check_classic_header(path); !cc.ok()) {
        log_line(opening);
        log_line("Bad netCDF header: " + cc.reason);
        return false;
    }
    const int status = nc_open(path.c_str(), mode, &ncid_);
    if (status != NC_NOERR) {
        log_failure(opening, status);
        return false;
    }
    open_ = true;
    return true;
}

bool Dataset::close() {
    // Cleared before nc_close, so a failed close is not retried by the destructor.
    open_ = false;
    const int status = nc_close(ncid_);
    if (status == NC_NOERR) return true;
    log_failure(file_line("Error closing ", fname_), status);
    return false;
}

}  // namespace ganto::ncgeneric
