// Derived reads over the buffers of in-memory files: time interpolation, windows and time differences.
#include "backends/buffered.hpp"

namespace ganto {}  // namespace ganto
