// The metadata conventions that a created netCDF file carries when the run asks for them.
#pragma once

namespace ganto {

// Reads the switches of the conventions; called once, at the first creation of the run.
void metadata_switches();
// Adds the attributes of every convention that is switched on to the file just created in the slot (in
// data mode, its entry complete). False after a report: the creation fails.
bool write_metadata(int fid);

}  // namespace ganto
