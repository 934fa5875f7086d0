// The entry of in-memory files ("BUFFERED"): this build describes and reports them, but does not hold
// their records.
#include <string>

#include "backends/buffered.hpp"
#include "backends/storage.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/services.hpp"

namespace ganto {

bool crtbuf3(int fid) {
    zuwarn("OPEN3", 0, 0, "BUFFERED files not implemented in this GANTO version");
    entry(fid).NCID = MISSINT3;
    return false;
}

namespace {

// An in-memory file has no file on disk to open.
bool open_buffered(std::string_view, int fid, int, std::string_view, bool (*)(int)) {
    const FileEntry& e = entry(fid);
    zumsg2("Error opening \"BUFFERED\" file " + std::string(e.LNAME.view()));
    zumsg2("File has not yet been created.");
    return false;
}

bool create_buffered(std::string_view, int fid, std::string_view) { return crtbuf3(fid); }

bool report_buffered(const FileEntry&, Text<DESCLEN3>& execid, std::string& opened_as) {
    execid = cstate3.RUNEXECID.view();
    opened_as = "BUFFERED \"file\" opened as ";
    return true;
}

// The texts of a file of this run: its identifier and dates, no program name, blank descriptions.
bool describe_buffered(int, std::string_view) {
    cdesc3.EXEC_ID = cstate3.RUNEXECID.view();
    bdesc3.CDATE = bstate3.INITDATE;
    bdesc3.CTIME = bstate3.INITTIME;
    bdesc3.WDATE = bstate3.INITDATE;
    bdesc3.WTIME = bstate3.INITTIME;
    cdesc3.UPNAM = MISSNAME3;
    for (auto& l : cdesc3.FDESC3D) l.blank();
    for (auto& l : cdesc3.UPDSC) l.blank();
    return true;
}

}  // namespace

constinit const StorageOps buffered_storage = [] {
    StorageOps s = storage_defaults(StorageKind::buffered);
    s.open = open_buffered;
    s.create = create_buffered;
    s.report = report_buffered;
    s.describe = describe_buffered;
    s.record_refusal = "BUFFERED files not implemented in this GANTO version";
    s.on_disk = false;
    s.has_path = false;
    s.always_create = true;
    return s;
}();

}  // namespace ganto
