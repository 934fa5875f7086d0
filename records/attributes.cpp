// Attributes of a netCDF file read and written by name.

namespace ganto {}  // namespace ganto
