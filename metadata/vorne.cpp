// The product metadata record, reserved and not implemented.
#include "ganto/metadata.hpp"

namespace ganto {

bool setvorne1(int) { return false; }
bool initvornea() { return false; }

}  // namespace ganto
