// In-memory files: the storage kind of a logical name whose value is "BUFFERED".
#pragma once

namespace ganto {

// Creates the in-memory file of the slot from the current file description, whatever the open status.
bool crtbuf3(int fid);

}  // namespace ganto
