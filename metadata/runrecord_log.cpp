// The model-run record written to a text unit.

namespace ganto {}  // namespace ganto
