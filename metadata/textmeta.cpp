// Free-text metadata.
#include "ganto/metadata.hpp"

namespace ganto {

bool setmtext(int) { return true; }
bool initmtexta() { return false; }

}  // namespace ganto
