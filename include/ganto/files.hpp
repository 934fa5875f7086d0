// The file table's life and the file interface: start-up, shut-down and lookup by logical name.
#pragma once

#include <string_view>

#include "ganto/fdesc3.hpp"
#include "ganto/parms3.hpp"
#include "ganto/state3.hpp"

namespace ganto {

// Starts the library on the first call; returns the log unit.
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
// Forces the file's data to disk.
bool syncfid(int fid);
// Logs the report on a file just opened.
void opnlog3(int fid, std::string_view path, int fstatus);
// Copies the description of the open file into the current file description.
bool desc3(std::string_view fname);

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
// Opens a list of files for a slot.
bool opnlist3(int fid, std::string_view pgname);

// Checks of the current file description before a file is created from it.
bool ckdesc3(std::string_view fname);
// Checks of the entry of a file just opened.
bool ckfile3(int fid);
// Whether the name is a legal variable name.
bool ckname(std::string_view name);
// Whether the current file description agrees with the open file in the slot.
bool chkfil3(int fid);

// Clears the held steps and the names of the entry's variables 1 to NVARS (bounded by MXVARS3), as a
// closed file leaves them.
void clear_variables(FileEntry& e);

// Kept for callers; does nothing.
void flush();
// Kept for callers; logs that it is not enabled and answers false.
bool initsnoop();
// Distributed decomposition entries: this build has none; each ends the run.
[[noreturn]] void setup_decomp();
[[noreturn]] void pn_setup();
[[noreturn]] void pn_flag(bool eflag);

}  // namespace ganto
