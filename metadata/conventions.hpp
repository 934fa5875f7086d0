// The metadata conventions' place in file creation.
#pragma once

namespace ganto {

// Reads the settings of the conventions and starts those that are asked for; called once, at the first
// creation of the run.
void metadata_switches();
// Adds the attributes of every convention that is on to the netCDF file just created in the slot (in data
// mode, its entry complete), in their order. A failure is reported through zuabort, which closes the
// dataset; false, and the creation fails.
bool write_metadata(int fid);

}  // namespace ganto
