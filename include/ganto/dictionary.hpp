// Dictionary files: netCDF files that store file descriptions under names.
#pragma once

namespace ganto {

// Defines the schema of a new dictionary in the slot's netCDF file, which is still in define mode, and
// leaves define mode. False after a report; the dataset has then been discarded.
bool crdict3(int fid);

}  // namespace ganto
