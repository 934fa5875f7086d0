// Files are written with netCDF's fill mode off, so that every record is written once. What a file open for
// writing never wrote is given netCDF's fill value when the file is closed, so that other readers see the
// fill value there rather than zeros.
#pragma once

#include <cstdint>

namespace ganto {

// Notes, for a file just opened or created for writing in the slot, how many records it held before: only
// the records that come into existence while it is open are filled at its close.
void note_records_at_open(int fid, int32_t records);

// Writes the fill value into each variable of each record whose flags say it was never written, among the
// records that came into existence since the file was opened (every record of a file without time steps).
// Does nothing for files open read-only. The netCDF storage calls it as it closes a file. False, after
// logging why, when netCDF fails.
bool fill_unwritten(int fid);

}  // namespace ganto
