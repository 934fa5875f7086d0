// The model-run record read from a file of KEY=VALUE lines.

namespace ganto {}  // namespace ganto
