// Numbered text units: the one place that opens text files. Units 10 to 99 name open text files; unit 6 is
// standard output, one stream for the log, the banners and the utility's own lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ganto {

inline constexpr int STDOUT_UNIT = 6;
inline constexpr int FIRST_UNIT = 10;
inline constexpr int LAST_UNIT = 99;

// I/O statuses: 0 success, IO_END at end of input, else a positive number from 1 to 255 (the operating
// system's error number where there is one).
inline constexpr int IO_OK = 0;
inline constexpr int IO_END = -1;
inline constexpr int IO_ERROR = 5;       // a read or write failed without an error number of its own
inline constexpr int IO_BAD_UNIT = 9;    // the unit is not open, or not a unit number
inline constexpr int IO_BAD_VALUE = 225; // formatted read: the text is not a value of the wanted kind

// How a unit is opened.
enum class UnitMode {
    read_existing,  // an existing file, for reading
    write_new,      // a new file; a file that exists already makes the open fail
    write_any,      // an existing file (rewritten) or a new one
    write_existing  // an existing file (such as the null device), for writing; nothing is created
};

// Makes sure that descriptors 0, 1 and 2 are taken before any file is opened, so that no file opened later
// becomes standard input, output or error: one that the process started without is held open on the null
// device, the wrong way round, so that reading or writing it fails as on a closed descriptor. The log and
// every text unit ask it before they open their file.
void hold_standard_descriptors();
// Opens path on unit (10 to 99). Returns an I/O status.
int unit_open(int unit, const std::string& path, UnitMode mode);
// Closes the unit. Returns an I/O status (IO_BAD_UNIT when it is not open).
int unit_close(int unit);
// True when the unit is open (unit 6 is always open).
bool unit_is_open(int unit);
// Flushes the unit's output; returns an I/O status.
int unit_flush(int unit);
// The status of the first write or flush of the unit (0 to 99) that failed since the unit was last
// opened, a write to it while it was closed included; IO_OK when none failed.
int unit_write_failure(int unit);
// Writes one line (the text and a line end). Returns an I/O status.
int unit_write_line(int unit, std::string_view text);
// Writes the text without ending the line. Returns an I/O status.
int unit_write(int unit, std::string_view text);
// The longest line a reader passes over. A line that has not ended by then is no text (a device such as
// /dev/zero named as a text file): the run ends through zuexit, with status 2.
inline constexpr int64_t MAX_LINE_LENGTH = int64_t{1} << 30;

// Reads one line, without its line end, into line, keeping its first keep characters (at least 1): the
// rest of a longer line is passed over without being stored. Returns IO_OK, IO_END or an error status. A
// line longer than MAX_LINE_LENGTH ends the run, with the caller's name in the closing paragraph.
int unit_read_line(int unit, std::size_t keep, std::string& line, std::string_view caller);
// Rewinds the unit; returns an I/O status.
int unit_rewind(int unit);
// Whether a file of this path exists: 1 yes, 0 no; a negative value is the failed inquiry's status, negated.
int file_exists(const std::string& path);

// The same for one line of standard input.
int read_stdin_line(std::size_t keep, std::string& line, std::string_view caller);
// True when standard input and standard output are both terminals.
bool interactive_terminal();

}  // namespace ganto
