// Dictionary files: their schema, and descriptions stored and returned by name.
#include "ganto/dictionary.hpp"

#include <netcdf.h>

#include "ganto/services.hpp"
#include "ganto/state3.hpp"

namespace ganto {

bool crdict3(int fid) {
    const FileEntry& e = entry(fid);
    zuabort(e.LNAME.view(), e.NCID, NC_EINVAL, "Dictionary files not implemented in this GANTO version");
    return false;
}

}  // namespace ganto
