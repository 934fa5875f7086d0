// The metadata conventions of created files. No convention is switched on in this build.
#include "metadata/conventions.hpp"

namespace ganto {

void metadata_switches() {}

bool write_metadata(int) { return true; }

}  // namespace ganto
