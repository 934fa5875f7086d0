// CF-1.0 metadata of created files, grid mapping and coordinate variables.
#include "ganto/metadata.hpp"

namespace ganto {

bool setcf1(int) { return true; }

}  // namespace ganto
