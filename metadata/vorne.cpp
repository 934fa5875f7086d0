// The product metadata record, reserved and not implemented: every entry answers false and moves nothing,
// after the file-state checks of the entries that take a logical name.
#include <string>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "metadata/conventions.hpp"

namespace ganto {

namespace {

bool not_implemented() {
    zumesg("VORNE metadata not yet implemented");
    return false;
}

// The slot of an open netCDF file, or 0 after the warning under the tag. The not-open text names the
// file as the caller did; the others by the entry's LNAME.
int netcdf_slot(std::string_view lname, std::string_view word, bool check_mpi) {
    const std::string tag = modatts_tag(word);
    const int fid = name2fid(lname);
    if (fid <= 0) {
        zuwarn(tag, 0, 0, not_yet_open(lname));
        return 0;
    }
    const FileEntry& e = entry(fid);
    if (storage_kind(e) != StorageKind::netcdf) {
        zuwarn(tag, 0, 0, not_netcdf(e.LNAME.view()));
        return 0;
    }
    if (check_mpi && e.FTYPE == MPIGRID3) {
        zuwarn(tag, 0, 0, pnetcdf_unsupported(e.LNAME.view()));
        return 0;
    }
    return fid;
}

}  // namespace

int32_t& vorne_metadata() {
    static int32_t vorne_mdata = 0;
    return vorne_mdata;
}

bool isvorne(std::string_view lname) {
    const std::string tag = modatts_tag("ISVORNE");
    const int fid = name2fid(lname);
    if (fid <= 0) {
        zuwarn(tag, 0, 0, not_yet_open(lname));
        return false;
    }
    if (storage_kind(entry(fid)) != StorageKind::netcdf) {
        zuwarn(tag, 0, 0, not_netcdf(lname));
        return false;
    }
    return not_implemented();
}

bool getvornef(std::string_view lname) {
    // On success it would turn vornemeta on; it never succeeds.
    const bool ok = getvornet(lname, vorne_metadata());
    if (ok) metadata_switches_state().vornemeta = true;
    return ok;
}

bool getvornet(std::string_view lname, int32_t& record) {
    const int fid = netcdf_slot(lname, "GETVORNE", true);
    return fid > 0 && getvorne1(fid, record);
}

bool getvorne1(int fid, int32_t& record) {
    if (!file_index(fid, FileIndexNeed::holds_file, "GETVORNE1")) return false;
    not_implemented();
    record = vorne_metadata();
    return false;
}

bool logvorne1() { return logvornedm(bstate3.LOGUNIT, vorne_metadata()); }
bool logvornem(const int32_t& record) { return logvornedm(bstate3.LOGUNIT, record); }
bool logvornedm(int, const int32_t&) { return not_implemented(); }
bool logvornef(std::string_view fname) { return logvornefm(fname, vorne_metadata()); }
bool logvornefm(std::string_view, const int32_t&) { return not_implemented(); }

bool setvornec(std::string_view lname) { return setvornea(lname, vorne_metadata()); }

bool setvornea(std::string_view lname, const int32_t& record) {
    const int fid = netcdf_slot(lname, "SETVORNEA", false);
    return fid > 0 && setvorne2(fid, record);
}

bool setvorne2(int fid, const int32_t&) {
    return file_index(fid, FileIndexNeed::holds_file, "SETVORNE2") && not_implemented();
}
bool setvorne1(int fid) {
    return file_index(fid, FileIndexNeed::holds_file, "SETVORNE1") && setvorne2(fid, vorne_metadata());
}

void endvorne() { metadata_switches_state().vornemeta = false; }

bool initvornet(const int32_t&) {
    not_implemented();
    metadata_switches_state().vornemeta = false;
    return false;
}

bool initvornea() { return initvornet(vorne_metadata()); }

}  // namespace ganto
