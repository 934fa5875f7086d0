// What the routines of the generic netCDF module share: the path behind a logical name, names as netCDF
// takes them, the composed log lines with netCDF's text for a status, and a dataset that one call opens
// and closes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ganto::ncgeneric {

inline constexpr std::size_t LINE_LEN = 512;    // a log line is composed in this many characters
inline constexpr std::size_t LIBRARY_LEN = 80;  // netCDF's text for a status is cut here
inline constexpr int MAX_RANK = 7;              // the module's limit on the rank of a variable

// netCDF's text for the status, cut at LIBRARY_LEN characters.
std::string library_text(int status);
// Logs the line, cut at limit characters.
void log_line(std::string line, std::size_t limit = LINE_LEN);
// The lines naming the file, and the variable in the file, each quoted without its trailing blanks:
// text "FNAME" and text "VNAME" in "FNAME".
std::string file_line(std::string_view text, std::string_view fname);
std::string variable_line(std::string_view text, std::string_view vname, std::string_view fname);
// A failed netCDF call: the line, then netCDF's text for its status.
void log_failure(const std::string& line, int status);

// The name as netCDF takes it, without its trailing blanks. False when it holds a zero byte: netCDF would
// take the name as ending there, and so find or define another one.
bool netcdf_name(std::string_view name, std::string& out);

// The path of the file behind the logical name by the one path rule. False, with the reason as one log
// line, when the value does not give a path that netCDF would take as it stands (longer than 512
// characters, or holding a zero byte).
bool resolve_path(std::string_view fname, std::string& path, std::string& reason);

// The dataset of one call. open() resolves the name and opens the file, logging the "Error opening" line
// and its reason on failure (nothing is then open); close() closes it, logging the "Error closing" line
// and netCDF's text on failure. A dataset still open at destruction is closed without a report.
class Dataset {
public:
    explicit Dataset(std::string_view fname) : fname_(fname) {}
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    // NC_NOWRITE or NC_WRITE.
    bool open(int mode);
    bool close();
    int id() const { return ncid_; }

private:
    std::string_view fname_;
    int ncid_ = -1;
    bool open_ = false;
};

}  // namespace ganto::ncgeneric
