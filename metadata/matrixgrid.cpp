// The input and output grids of matrix files, as attributes.

namespace ganto {}  // namespace ganto
