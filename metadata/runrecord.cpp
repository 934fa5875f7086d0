// The model-run metadata record.
#include "ganto/metadata.hpp"

namespace ganto {

bool setplov1(int) { return true; }
bool initplova() { return false; }

}  // namespace ganto
