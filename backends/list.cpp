// The entry of file lists ("LIST:"): a read-only sequence of netCDF files that continue one another in
// time, read as one. Each member is open in a slot of its own; the list's slot describes the whole
// sequence, and the list positions of the file table say which member covers which records of the list's
// time axis.
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "backends/netcdf_direct.hpp"
#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace ganto {

namespace {

// The member names each position was given, by position - 1: a member closed by its own name, and its
// slot taken by another file, must not be read as the list's member.
std::array<Text<NAMELEN3>, MXFILES3> position_names{};

std::size_t pos_index(int p) { return static_cast<std::size_t>(p - 1); }

// The member at list position p, when that slot still holds it; 0 otherwise.
int member_at(int p) {
    if (p < 1 || p > MXFILES3) return 0;
    const int m = bstate3.LISTMEMBER[pos_index(p)];
    if (!file_index(m, FileIndexNeed::in_table)) return 0;
    const FileEntry& e = entry(m);
    if (e.LNAME == MISSNAME3 || !(e.LNAME == position_names[pos_index(p)])) return 0;
    return m;
}

// The list's positions that lie in the table.
int first_position(const FileEntry& list) { return std::max(list.LISTFIRST, 1); }
int end_position(const FileEntry& list) {
    if (list.LISTFIRST < 1 || list.LISTCOUNT < 1) return first_position(list);
    return static_cast<int>(std::min<int64_t>(int64_t{list.LISTFIRST} + list.LISTCOUNT, MXFILES3 + 1));
}

// Grid values of the list (a) and a member (b) differ beyond what their 32-bit origin explains.
bool differs(double a, double b) {
    const double d = a - b;
    return d * d > (a * a + b * b + static_cast<double>(1.0E-5f)) * static_cast<double>(1.0E-10f);
}

// The first member's description becomes the list's.
void take_description(FileEntry& list, const FileEntry& m) {
    list.SDATE = m.SDATE;
    list.STIME = m.STIME;
    list.TSTEP = m.TSTEP;
    list.FTYPE = m.FTYPE;
    list.GDTYP = m.GDTYP;
    list.NCOLS = m.NCOLS;
    list.NROWS = m.NROWS;
    list.NLAYS = m.NLAYS;
    list.NTHIK = m.NTHIK;
    list.NVARS = m.NVARS;
    list.P_ALP = m.P_ALP;
    list.P_BET = m.P_BET;
    list.P_GAM = m.P_GAM;
    list.XCENT = m.XCENT;
    list.YCENT = m.YCENT;
    list.XORIG = m.XORIG;
    list.YORIG = m.YORIG;
    list.XCELL = m.XCELL;
    list.YCELL = m.YCELL;
    // desc3 describes a list from its entry: nothing of a former occupant of the slot may remain there.
    list.VGTYP = m.VGTYP;
    list.VGTOP = m.VGTOP;
    list.VGLVS = m.VGLVS;
    list.GDNAM = m.GDNAM.view();
    const int nvars = bounded_nvars(m.NVARS);
    for (int v = 0; v < nvars; ++v) {
        list.VLIST3D[v] = m.VLIST3D[v].view();
        list.VTYPE[v] = m.VTYPE[v];
        list.UNITS[v] = m.UNITS[v].view();
    }
}

// Compares a later member with the list; every difference is warned. True when they agree.
bool agrees_with_list(FileEntry& list, const FileEntry& m) {
    const std::string tail = std::string(m.LNAME.view()) + " in file list " + std::string(list.LNAME.view());
    bool ok = true;
    auto check = [&](bool same, std::string_view lead) {
        if (!same) {
            zuwarn("OPEN3", 0, 0, std::string(lead) + tail);
            ok = false;
        }
    };
    check(m.TSTEP == list.TSTEP, "Bad TSTEP for ");
    if (secsdiff(list.SDATE, list.STIME, m.SDATE, m.STIME) < 0) {
        list.SDATE = m.SDATE;
        list.STIME = m.STIME;
    }
    check(m.FTYPE == list.FTYPE, "Bad FTYPE for ");
    check(m.GDTYP == list.GDTYP, "Bad GDTYP for ");
    check(m.NCOLS == list.NCOLS, "Bad NCOLS for ");
    check(m.NROWS == list.NROWS, "Bad NROWS for ");
    check(m.NLAYS == list.NLAYS, "Bad NLAYS for ");
    check(m.NTHIK == list.NTHIK, "Bad NTHIK for ");
    check(m.NVARS == list.NVARS, "Bad NVARS for ");
    check(!differs(list.P_ALP, m.P_ALP), "Bad P_ALP for ");
    check(!differs(list.P_BET, m.P_BET), "Bad P_BET for ");
    check(!differs(list.P_GAM, m.P_GAM), "Bad P_GAM for ");
    check(!differs(list.XORIG, m.XORIG), "Bad XORIG for ");
    check(!differs(list.YORIG, m.YORIG), "Bad YORIG for ");
    check(!differs(list.XCENT, m.XCENT), "Bad XCENT for ");
    check(!differs(list.YCENT, m.YCENT), "Bad YCENT for ");
    check(!differs(list.XCELL, m.XCELL), "Bad XCELL for ");
    check(!differs(list.YCELL, m.YCELL), "Bad YCELL for ");
    // A variable beyond the member's own count is one it does not have; its table holds nothing of it.
    const int nvars = bounded_nvars(list.NVARS);
    const int member_nvars = bounded_nvars(m.NVARS);
    for (int v = 0; v < nvars; ++v) {
        check(v < member_nvars && m.VLIST3D[v] == list.VLIST3D[v] && m.VTYPE[v] == list.VTYPE[v], "Bad VNAME for ");
    }
    return ok;
}

// Opens one member in the first free slot and stores it at position p. False after its report.
bool open_member(const Text<NAMELEN3>& name, int p, std::string_view pgname) {
    int m = 0;
    for (int f = 1; f <= MXFILES3; ++f) {
        if (entry(f).LNAME == MISSNAME3) {
            m = f;
            break;
        }
    }
    if (m == 0) {
        zumsg2("Could not open " + std::string(name.view()) + " Max # of files already opened.");
        return false;
    }
    bool marked = false;
    const std::string value = without_volatile_mark(logical_value(name.view()), marked);
    std::string path;
    if (!checked_path(value, path)) {
        zumsg2(std::string(name.view()) + ":" + std::string(trim_blanks(value)).substr(0, 80) + "...");
        zuwarn("OPNLIST3", 0, 0, path_too_long() + ".");
        return false;
    }
    if (file_exists(path) != 1) {
        zumsg2(std::string(name.view()) + ":" + path);
        zuwarn("OPNLIST3", 0, 0, "File not available.");
        return false;
    }
    FileEntry& e = entry(m);
    // The slot may have held a file of another kind: a member is a netCDF file, opened read-only.
    e.NCID = storage_code(StorageKind::netcdf);
    e.READONLY = true;
    e.VOLATILE = marked;
    e.LNAME = name.view();
    next_slot_generation(m);
    if (!opnfil3(path, m, 0, pgname)) return false;  // the open has freed the slot
    bstate3.LISTMEMBER[pos_index(p)] = m;
    position_names[pos_index(p)] = name.view();
    return true;
}

// Closes the member at each position from first to end (exclusive) and frees its slot.
void close_members(int first, int end) {
    for (int p = first; p < end; ++p) {
        const int m = member_at(p);
        bstate3.LISTMEMBER[pos_index(p)] = MISSINT3;
        if (m == 0) continue;
        FileEntry& e = entry(m);
        if (storage_kind(e) == StorageKind::netcdf) {
            direct_detach(m);
            const int st = nc_close(e.NCID);
            // The dataset is gone or in an unknown state: it is not aborted as well.
            if (st != NC_NOERR) zuabort(e.LNAME.view(), -1, st, "Error NF_CLOSE-ing file");
        }
        e.NCID = MISSINT3;
        e.FTYPE = MISSINT3;
        clear_variables(e);
        e.LNAME = MISSNAME3;
        next_slot_generation(m);
    }
}

bool free_list_slot(FileEntry& list) {
    list.NCID = MISSINT3;
    list.LNAME = MISSNAME3;
    list.LISTCOUNT = 0;
    list.LISTFIRST = MISSINT3;
    return false;
}

}  // namespace

bool opnlist3(int fid, std::string_view pgname) {
    if (!file_index(fid, FileIndexNeed::holds_file, "OPNLIST3")) return false;
    FileEntry& list = entry(fid);
    std::array<Text<NAMELEN3>, MXFILES3> names{};
    int count = 0;
    if (!strlist(list.LNAME.view(), "Logical name list", MXFILES3, count, names)) {
        zumsg2("Could not read the member names of file list " + quoted_trimmed(list.LNAME.view()));
        zuwarn("OPEN3", 0, 0, "Bad FILE_LIST.");
        return free_list_slot(list);
    }
    // The positions of all lists of a run are one table of MXFILES3: a list that does not fit is refused
    // before any member is opened.
    const int left = MXFILES3 - std::clamp(bstate3.LISTUSED, 0, MXFILES3);
    if (count > left) {
        zumsg2("File list " + quoted_trimmed(list.LNAME.view()) + " has" + fmt_int(count, 4) + " members;" +
               fmt_int(left, 4) + " of" + fmt_int(MXFILES3, 4) + " list positions are left in this run");
        zuwarn("OPEN3", 0, 0, "Too many file-list members.");
        return free_list_slot(list);
    }

    const int first = std::max(bstate3.LISTUSED, 0) + 1;
    list.LISTCOUNT = 0;
    list.LISTFIRST = first;
    list.STIME = 0;
    list.SDATE = 99999999;
    int p = first;
    bool error = false;
    for (int i = 0; i < count; ++i) {
        if (!open_member(names[static_cast<std::size_t>(i)], p, pgname)) {
            error = true;
            continue;
        }
        const FileEntry& m = entry(bstate3.LISTMEMBER[pos_index(p)]);
        ++p;
        ++list.LISTCOUNT;
        if (list.LISTCOUNT == 1) {
            take_description(list, m);
        } else if (!error && !agrees_with_list(list, m)) {
            error = true;
        }
    }
    if (error) {
        close_members(first, p);
        return free_list_slot(list);
    }

    int32_t last = 0;
    for (int q = first; q < p; ++q) {
        const int m = bstate3.LISTMEMBER[pos_index(q)];
        const FileEntry& e = entry(m);
        const int beg = jstep3(e.SDATE, e.STIME, list.SDATE, list.STIME, list.TSTEP);
        bstate3.LISTBEGREC[pos_index(q)] = beg;
        const int64_t end = int64_t{beg} + e.MXREC - 1;
        bstate3.LISTENDREC[pos_index(q)] = static_cast<int32_t>(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
        // A member off the list's axis holds none of its records.
        if (beg >= 1) last = std::max(last, bstate3.LISTENDREC[pos_index(q)]);
        if (bstate3.MAXFID < m) bstate3.MAXFID = m;
    }
    list.MXREC = last;
    list.LISTCOUNT = count;
    list.LISTFIRST = first;
    bstate3.LISTUSED = first - 1 + count;
    return true;
}

namespace {

// A list has no path: its value names its members.
bool open_list(std::string_view, int fid, int, std::string_view pgname, bool (*)(int)) { return opnlist3(fid, pgname); }

// The member whose records cover the step on the list's time axis; the messages name the list. A step
// before the list's start, or off its axis, is in no member.
bool member_of_step(int& fid, int jdate, int jtime) {
    const FileEntry& list = entry(fid);
    const int s = jstep3(jdate, jtime, list.SDATE, list.STIME, list.TSTEP);
    int member = 0;
    for (int p = first_position(list); s >= 1 && p < end_position(list); ++p) {
        const int beg = bstate3.LISTBEGREC[pos_index(p)];
        if (beg >= 1 && beg <= s && s <= bstate3.LISTENDREC[pos_index(p)]) {
            member = member_at(p);
            break;
        }
    }
    if (member == 0) {
        zumsg2("Requested date & time:" + date_time_text(jdate, jtime));
        zuwarn("RDTFLAG", jdate, jtime, "Time step not available in file-set " + std::string(list.LNAME.view()));
        return false;
    }
    fid = member;
    return true;
}

// Every member is synchronised; a member no longer open in its slot cannot be.
bool sync_list(int fid) {
    const FileEntry& list = entry(fid);
    bool ok = true;
    for (int p = first_position(list); p < end_position(list); ++p) {
        const int m = member_at(p);
        if (m == 0) {
            zumsg2("Member" + fmt_int(p - list.LISTFIRST + 1, 4) + " of file list " +
                   quoted_trimmed(list.LNAME.view()) + " is no longer open");
            ok = false;
        } else if (!syncfid(m)) {
            ok = false;
        }
    }
    return ok;
}

}  // namespace

constinit const StorageOps list_storage = [] {
    StorageOps s = storage_defaults(StorageKind::list);
    s.open = open_list;
    s.sync = sync_list;
    s.step_slot = member_of_step;
    s.read_only = true;
    s.has_path = false;
    return s;
}();

}  // namespace ganto
