// The description of an open file, copied into the current file description: the entry's fields, then
// the texts that the file's storage holds.
#include <string>

#include "backends/storage.hpp"
#include "files/ncheader.hpp"
#include "ganto/files.hpp"
#include "ganto/services.hpp"

namespace ganto {

// Copies the named file's description into bdesc3 and cdesc3 and answers what its storage's
// describe answers. A name that name2fid does not resolve to a slot is warned about and refused;
// that includes 0 for an unknown name or an uninitialised library, and -1 for a bad name.
bool desc3(std::string_view fname) {
    const int fid = name2fid(fname);
    if (fid <= 0) {
        zuwarn("DESC3", 0, 0, "Invalid file name argument \"" + std::string(fname) + "\"");
        return false;
    }
    const FileEntry& e = entry(fid);
    const int nvars = bounded_nvars(e.NVARS);

    for_each_scalar({ScalarRole::type, ScalarRole::count},
                    [&](const HeaderScalar& s) { copy_to_description(s, e, bdesc3); });
    for (int v = 0; v < nvars; ++v) {
        cdesc3.VNAME3D[v] = e.VLIST3D[v].view();
        bdesc3.VTYPE[v] = e.VTYPE[v];
        cdesc3.UNITS[v] = e.UNITS[v].view();
    }
    // A dictionary file gets only its type, its count and its variable lists. The time, grid and
    // vertical fields of the description are left as they were.
    if (e.FTYPE != DCTNRY3) {
        for_each_scalar({ScalarRole::step, ScalarRole::start, ScalarRole::grid, ScalarRole::vertical},
                        [&](const HeaderScalar& s) { copy_to_description(s, e, bdesc3); });
        bdesc3.MXREC = e.MXREC;
        cdesc3.GDNAM = e.GDNAM.view();
        // There is one more level bound than there are layers, capped at MXLAYERS3 + 1. For
        // example, NLAYS 3 copies VGLVS[0] to VGLVS[3], and a negative NLAYS copies none.
        const int nlevels = e.NLAYS < 0 ? 0 : (e.NLAYS > MXLAYERS3 ? MXLAYERS3 + 1 : e.NLAYS + 1);
        for (int k = 0; k < nlevels; ++k) bdesc3.VGLVS[k] = e.VGLVS[k];
    }

    const StorageOps& storage_of = storage(e);
    // A volatile file kept on disk is synced before its storage describes it. A failed sync
    // answers false, and describe is not called.
    if (e.VOLATILE && storage_of.on_disk && !syncfid(fid)) {
        zuwarn("DESC3", 0, 0, "Error with disk synch for file " + std::string(e.LNAME.view()));
        return false;
    }
    return storage_of.describe(fid, fname);
}

}  // namespace ganto
