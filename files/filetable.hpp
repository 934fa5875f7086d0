// The file table's own checks and the state of its slots, for the library's routines.
#pragma once

#include <cstdint>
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

// Releases what a closed or abandoned slot held besides its entry: in-memory buffers, cached dictionary
// names, the file of its direct transfers, the descriptor held on a file its open created. The slot's
// generation changes.
void release_slot_state(int fid);
// A count of the slot's files: it changes whenever a file takes the slot (an open) or leaves it (a close),
// so that a slot whose generation is what it was has held the same open file ever since. 0 for an fid
// outside the table.
uint64_t slot_generation(int fid);
// A file takes the slot, or leaves it: the slot's generation changes.
void next_slot_generation(int fid);

// Clears the held steps and the names of the entry's variables 1 to NVARS (bounded by MXVARS3), as a
// closed file leaves them.
void clear_variables(FileEntry& e);

}  // namespace ganto
