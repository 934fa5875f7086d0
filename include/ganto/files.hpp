// The file table's life and the file interface: start-up, shut-down and lookup by logical name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ganto/fdesc3.hpp"
#include "ganto/parms3.hpp"
#include "ganto/state3.hpp"

namespace ganto {

// Starts the library on the first call; returns the log unit. Ends the process with status 2 when the log
// cannot be opened (LOGFILE names an existing file), no text unit is free for the scenario file, or the
// clock cannot be read; so can every routine that starts the library (name2fid and those that call it).
int init3();
// Closes every open file and marks the library stopped; true when every file closed cleanly.
bool shut3();
// The slot 1..MXFILES3 of the open file, 0 when not open, -1 when the name is longer than 16 characters.
int name2fid(std::string_view lname);
// Opens the file named by the logical name with the open status (FSREADONLY3 .. FSCREA3); pgname is the
// caller's program name. True when the file is open in a slot.
bool open3(std::string_view fname, int fstatus, std::string_view pgname);
// Closes the file and frees its slot.
bool close3(std::string_view fname);
// Whether open3 created the file on disk of the open file fname (nothing was at its path: the open made
// it), and then its path. False for a file that was there before, for one with no file on disk (in-memory
// files, lists) and for a name that is not open.
bool created_by_open3(std::string_view fname, std::string& path);
// Closes the open file fname (close3) and, when open3 created its file on disk and the path still leads to
// that file, removes it. True when the file was removed; a file that another program has put at the path
// since stays, with a line in the log that says so.
bool close_and_remove_created(std::string_view fname);
// The path of the file on disk that open3 would open or create for the logical name: its value without a
// volatile mark or a prefix of the storage kind, by the one path rule. False when the value names no file
// on disk (an in-memory file, a list, a kind this system does not offer) or is too long for a path.
bool disk_path(std::string_view lname, std::string& path);
// Copies the description of the open file into the current file description.
bool desc3(std::string_view fname);

// The steps of a file's life that open3 and the other routines of the file interface take for a slot:
// opening and creating its file, the checks of descriptions and entries, the report on an opened file, and
// forcing its data to disk.
// Opens an existing file for a slot that open3 has named; mode 0 read-only, 1 read and write. accept, when
// given, is a further check of the filled entry: it runs after the header checks and before anything is
// written to the file, and its refusal closes the file and frees the slot.
bool opnfil3(std::string_view path, int fid, int mode, std::string_view pgname, bool (*accept)(int fid) = nullptr);
// Creates a file for a slot from the current file description.
bool crtfil3(std::string_view path, int fid, std::string_view pgname);
// Whether the current file description fits what creation can store (counts, extents, extra attributes);
// a refusal is logged and frees the slot. crtfil3 asks it first; a re-creation asks it before the old file
// is deleted.
bool creatable(int fid);
// Opens a list of files for a slot that open3 has named (read-only): the open of the list storage kind.
// Each member named in the list's value is opened read-only in a slot of its own and must agree with the
// first; the list's entry then describes the whole sequence. A failure closes every member it opened and
// frees their slots and the list's.
bool opnlist3(int fid, std::string_view pgname);
// Logs the report on a file just opened.
void opnlog3(int fid, std::string_view path, int fstatus);
// Forces the file's data to disk.
bool syncfid(int fid);

// Checks of the current file description before a file is created from it.
bool ckdesc3(std::string_view fname);
// Checks of the entry of a file just opened.
bool ckfile3(int fid);
// Whether the name is a legal variable name.
bool ckname(std::string_view name);
// Whether the current file description agrees with the open file in the slot.
bool chkfil3(int fid);

// Asks for the logical name of a gridded file (offering the default) and opens it with open3 under the
// status; the 16-character name under which the file is open, or "NONE" when the prompt offers "NONE".
// before_open, when given, sees each name before it is opened and may end the run. Starts the library at
// the first call. Ends the run: a bad PROMPTFLAG value (status 2); end of input at a prompt (status 1); a
// file that cannot be opened when nothing is asked, or when the user declines to try again, and an
// unreadable answer that the user declines to retry (status 2); getyn's own ends at "Try again?".
std::string promptmfile(std::string_view prompt, int fstatus, std::string_view dflt, std::string_view caller,
                        const std::function<void(std::string_view name)>& before_open = {});

// Kept for callers; does nothing.
void flush();
// Kept for callers; logs that it is not enabled and answers false.
bool initsnoop();
// Distributed decomposition entries: this build has none; each ends the run.
[[noreturn]] void setup_decomp();
[[noreturn]] void pn_setup();
[[noreturn]] void pn_flag(bool eflag);

}  // namespace ganto
