// Opening an existing file for a slot that open3 has named: the slot's storage kind opens it.
#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"

namespace ganto {

bool opnfil3(std::string_view path, int fid, int mode, std::string_view pgname, bool (*accept)(int fid)) {
    if (!file_index(fid, FileIndexNeed::holds_file, "OPNFIL3")) return false;
    return storage(entry(fid)).open(path, fid, mode, pgname, accept);
}

}  // namespace ganto
