// The entry of file lists ("LIST:"): a read-only sequence of files read as one. This build does not open
// lists; a list's entry, where one is filled, sends each step to the member that holds it.
#include <string>

#include "backends/storage.hpp"
#include "ganto/files.hpp"
#include "ganto/services.hpp"

namespace ganto {

bool opnlist3(int fid, std::string_view) {
    zuwarn("OPEN3", 0, 0, "LIST files not implemented in this GANTO version");
    FileEntry& e = entry(fid);
    e.NCID = MISSINT3;
    e.LNAME = MISSNAME3;
    return false;
}

namespace {

// A list has no path: its value names its members.
bool open_list(std::string_view, int fid, int, std::string_view pgname, bool (*)(int)) {
    return opnlist3(fid, pgname);
}

// The member whose records cover the step on the list's time axis; the messages name the list.
bool member_of_step(int& fid, int jdate, int jtime) {
    const FileEntry& list = entry(fid);
    const int s = jstep3(jdate, jtime, list.SDATE, list.STIME, list.TSTEP);
    int member = 0;
    for (int p = list.LISTFIRST; s > 0 && p < list.LISTFIRST + list.LISTCOUNT; ++p) {
        if (p < 1 || p > MXFILES3) break;
        const auto i = static_cast<std::size_t>(p - 1);
        if (bstate3.LISTBEGREC[i] <= s && s <= bstate3.LISTENDREC[i]) {
            member = bstate3.LISTMEMBER[i];
            break;
        }
    }
    if (!valid_fid(member)) {
        zumsg2("Requested date & time:" + date_time_text(jdate, jtime));
        zuwarn("RDTFLAG", jdate, jtime, "Time step not available in file-set " + std::string(list.LNAME.view()));
        return false;
    }
    fid = member;
    return true;
}

}  // namespace

constinit const StorageOps list_storage = [] {
    StorageOps s = storage_defaults(StorageKind::list);
    s.open = open_list;
    s.step_slot = member_of_step;
    s.read_only = true;
    s.has_path = false;
    return s;
}();

}  // namespace ganto
