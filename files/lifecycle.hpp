// The steps of a file's life that open3 and the other routines of the file interface take for a slot:
// opening and creating its file, the checks of descriptions and entries, the report on an opened file, and
// forcing its data to disk.
#pragma once

#include <string_view>

namespace ganto {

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

}  // namespace ganto
