// The entry of native binary files ("BIN:"): not offered by this build; opening, creating and describing
// one is refused.
#include <string>

#include "backends/storage.hpp"
#include "ganto/services.hpp"

namespace ganto {

namespace {

// A refused open or creation frees the slot.
bool free_slot(FileEntry& e) {
    e.NCID = MISSINT3;
    e.LNAME = MISSNAME3;
    return false;
}

bool open_binary(std::string_view, int fid, int, std::string_view, bool (*)(int)) {
    FileEntry& e = entry(fid);
    zumsg2("Native binary files are not available in this build:  file " + std::string(e.LNAME.trimmed()));
    return free_slot(e);
}

bool create_binary(std::string_view, int fid, std::string_view) {
    zuwarn("OPEN3/CRTFIL3", 0, 0, "BINFIL3 files not implemented in this GANTO version");
    return free_slot(entry(fid));
}

bool describe_binary(int, std::string_view fname) {
    zuwarn("DESC3", 0, 0, "Error reading header for BINFIL3 file " + std::string(fname));
    return false;
}

}  // namespace

constinit const StorageOps binary_storage = [] {
    StorageOps s = storage_defaults(StorageKind::binary);
    s.open = open_binary;
    s.create = create_binary;
    s.describe = describe_binary;
    s.vertical_grid = false;  // the header keeps no vertical grid to compare
    return s;
}();

}  // namespace ganto
