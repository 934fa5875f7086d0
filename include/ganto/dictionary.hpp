// Dictionary files: netCDF files that store file descriptions under names, one record per name.
#pragma once

#include <string>
#include <string_view>

namespace ganto {

// Defines the schema of a new dictionary in the slot's netCDF file, which is still in define mode, and
// leaves define mode; fills the entry's NVARS, VLIST3D, VARID, VTYPE, UNITS and TFLAGID. False after a
// report; the dataset has then been aborted (the file being defined is discarded).
bool crdict3(int fid);

// Stores the current file description as the entry of that name (its first 16 characters count): a name
// present already is rewritten in place, after a warning; a new one is appended. False after a report.
bool wrdict3(int fid, std::string_view name);

// Fills the current file description from the entry of that name. The fields that an entry does not hold
// keep their values. False after a report; false without one when the file is not a dictionary.
bool rddict3(int fid, std::string_view name);

// Why the open dataset is not a dictionary of this schema: the first of its variables whose type or
// dimensions (each by name and length) differ, or that it lacks, with both shapes. Empty when every
// variable of the schema is as it should be; records are then moved with arrays of the right rank.
std::string dictionary_schema_error(int ncid, std::string_view lname);

// A dictionary has no grid, layers or time axis: blanks and zeros those fields of the slot's entry, which
// opening or creating a dictionary does not set, so that nothing of a file that held the slot before
// shows through.
void clear_grid_fields(int fid);

// Forgets the entry names held for the slot: a file opened, created or closed in it is another file.
void forget_dictionary(int fid);

}  // namespace ganto
