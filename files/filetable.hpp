// The file table's own checks and the state of its slots, for the library's routines.
#pragma once

#include <string_view>

#include "ganto/parms3.hpp"
#include "ganto/state3.hpp"

namespace ganto {

// What a routine needs of a file index before it reads the table.
enum class FileIndexNeed {
    in_table,    // a slot of the file table, 1 to MXFILES3
    holds_file,  // a slot that holds a file: one open, or one that open3 has named and is filling (its
                 // logical name is set); none does before start-up or after shut-down, whatever the name
};

namespace detail {
// The refusal of a file index: the line "ROUTINE:  file index N outside the file table (1 to 64)", or for
// an index inside the table "ROUTINE:  no file open at file index N". Answers false.
bool refuse_file_index(int fid, std::string_view routine);
}  // namespace detail

// Whether fid is what the caller needs; otherwise false, after the refusal's line when routine is given
// (an empty routine logs nothing). The public routines that take a caller's file index ask it before they
// read the table, but for the few that word such a refusal their own way. Inline, since record paths ask.
inline bool file_index(int fid, FileIndexNeed need, std::string_view routine = {}) {
    if (fid >= 1 && fid <= MXFILES3 &&
        (need == FileIndexNeed::in_table || (bstate3.LIBINIT && !(entry(fid).LNAME == MISSNAME3)))) {
        return true;
    }
    return !routine.empty() && detail::refuse_file_index(fid, routine);
}

}  // namespace ganto
