// The model-run record as attributes of a netCDF file.

namespace ganto {}  // namespace ganto
