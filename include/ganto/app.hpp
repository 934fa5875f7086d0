// The utility's program set-up and its file sets: one logical name standing for one file or for up to 99
// numbered files whose variables together form one list.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ganto/parms3.hpp"
#include "ganto/text.hpp"

namespace ganto {

// ---- Program set-up ----

// Writes the introduction (banner, program and version, description, usage) to standard output and to the
// log, then asks "Continue with program?"; a no ends the run (status 2), as getyn itself may.
void initem(int logdev, std::string_view version, std::string_view pgname);
// Writes the program's description to the unit.
void progdesc(int unit, std::string_view pgname);
// Ends the run (status 2) when an allocation failed (status > 0).
void checkmem(int status, std::string_view vname, std::string_view caller);

// ---- File sets ----

inline constexpr int MXFILESETS = 64;       // open file sets
inline constexpr int MXSETFILES = 99;       // numbered files of one set
inline constexpr int MXSETVARS = 9999;      // variables of one set, as its header lines can carry them

// One variable of an open set: its name and the logical name of the file that holds it.
struct SetVar {
    Text<NAMELEN3> name;
    Text<NAMELEN3> file;
};

struct FileSetInfo {
    bool readonly = false;
    std::vector<Text<NAMELEN3>> lnames;  // the set's files
    std::vector<SetVar> vars;            // the set's variables, in file order
    std::vector<Text<NAMELEN3>> opened;  // the files this set opened itself, closed again if its opening fails
};

// The table of open sets and the caller's description of a set to be created or checked.
struct FileSetTable {
    std::array<Text<NAMELEN3>, MXFILESETS> rnames{};
    std::array<FileSetInfo, MXFILESETS> file_info{};
    int nopensets = 0;
    bool initialised = false;

    int nfileset = 0;
    int nvarset = 0;
    std::optional<std::vector<int>> vars_per_file;
    std::optional<std::vector<Text<NAMELEN3>>> vnameset;
    std::optional<std::vector<int>> vtypeset;
    std::optional<std::vector<Text<NAMELEN3>>> vunitset;
    std::optional<std::vector<Text<DESCLEN3>>> vdescset;
};

inline FileSetTable modfileset;

// Asks for a set's logical name and opens the set; its 16-character name, or "NONE". Ends the run with
// status 2 at end of input, for a set that cannot be opened when nothing is asked or when the user declines
// to try again, and for an unreadable answer that the user declines to retry; getyn may end it at
// "Try again?"; openset may end it too.
std::string promptset(std::string_view prompt, int fstatus, std::string_view dflt, std::string_view caller);
// Opens or creates the set. Ends the run (status 2) when file 1 of a numbered set lacks the
// "/NUMBER OF FILES/" or "/NUMBER OF VARIABLES/" line (getcfdsc).
bool openset(std::string_view fname, int fstatus, std::string_view pgname);
bool closeset(std::string_view fname);
// Frees the set's slot (1..MXFILESETS).
void cleanup(int slot);
// Whether the open set in the slot has the caller's number of files and variables.
bool chkfileset(int slot);
// The path of numbered file n: "." and n before the path's last "."; status 0, or -1 on failure.
void appendname(std::string_view path, int n, std::span<char> newpath, int& status);
// The value after the key in the description lines, left-adjusted, at the result's length. A required key
// that no line holds ends the run (status 2).
std::string getcfdsc(std::span<const Text<DESCLEN3>> lines, std::string_view key, bool required,
                     std::size_t length = 10);
// Opens one file of a set with open3 and lists it among the set's files; a file that was not open before
// is also remembered as opened by the set.
bool open_set_file(FileSetInfo& info, std::string_view lname, int fstatus, std::string_view pgname);
// The path that open3 opens for a logical name (disk_path): its value up to a " -v" or " -V" mark, without
// the prefix of a storage kind, by the one path rule; false when the value names no file on disk or is too
// long for a path.
bool open_path(std::string_view lname, std::string& path);
// The logical name of the file of the open set that is the same file as the path (same device and inode,
// whatever the path or link leading there); "" when none is, when the path names no file, or when the set
// is not open.
std::string set_member_at(std::string_view set, std::string_view path);
// Checks (and completes) the caller's description of a set.
bool chksetdesc(std::string_view fname);
// Creates the set's files, one by one, from the current file description.
bool createset(int slot, std::string_view fname, std::string_view path, int fstatus);

}  // namespace ganto
