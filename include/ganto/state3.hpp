// The file table: the library's globals and one entry per open-file slot (FID 1 to MXFILES3).
#pragma once

#include <array>
#include <cstdint>

#include "ganto/parms3.hpp"
#include "ganto/text.hpp"

namespace ganto {

// Number of record-header variable ids kept per file.
inline constexpr int MXHDRID3 = 10;

// One slot of the file table. Per-variable arrays are indexed by VID - 1.
struct FileEntry {
    // Map projection and horizontal grid.
    double P_ALP, P_BET, P_GAM, XCENT, YCENT, XORIG, YORIG, XCELL, YCELL;
    int32_t VGTYP;
    float VGTOP;
    std::array<float, MXLAYERS3 + 1> VGLVS;
    int32_t NCID;   // netCDF dataset id when positive, else a storage-kind code: read by storage_kind only
    int32_t FTYPE;
    int32_t SDATE, STIME, TSTEP;
    int32_t MXREC;  // highest record written or present
    int32_t NVARS, NLAYS, NROWS, NCOLS, NTHIK;
    int32_t TFLAGID;
    std::array<int32_t, MXHDRID3> HDRID;
    std::array<int32_t, MXVARS3> VARID;
    int32_t GDTYP;
    bool VOLATILE;
    bool READONLY;
    int32_t LAYSIZE;
    std::array<int32_t, MXVARS3> BUFDATE1, BUFTIME1, BUFDATE2, BUFTIME2, BUFSLOT;
    std::array<int32_t, MXVARS3> VTYPE;
    int32_t LISTCOUNT, LISTFIRST;
    // Text fields.
    Text<NAMELEN3> LNAME;  // MISSNAME3 when the slot is free
    Text<NAMELEN3> GDNAM;
    std::array<Text<NAMELEN3>, MXVARS3> VLIST3D;
    std::array<Text<NAMELEN3>, MXVARS3> UNITS;
};

// Numeric globals of the library.
struct Bstate3 {
    bool LIBINIT = false;
    int32_t MAXFID = 0;  // highest slot filled since start-up; MISSINT3 after shut-down
    int32_t INITDATE = 0, INITTIME = 0;
    int32_t LOGUNIT = MISSINT3;  // the log's text unit; MISSINT3 until chosen
    int32_t LISTUSED = 0;
    bool LOGSTDOUT = false;
    // Per list position (1 to MXFILES3), indexed by position - 1.
    std::array<int32_t, MXFILES3> LISTMEMBER{}, LISTBEGREC{}, LISTENDREC{};
};

// Text globals of the library.
struct Cstate3 {
    Text<DESCLEN3> RUNEXECID;
    std::array<Text<DESCLEN3>, MXDLINES3> SCENDESC{};
    Text<DESCLEN3> VERSIONID;
};

// The file table, defined once in files/filetable.cpp.
extern Bstate3 bstate3;
extern Cstate3 cstate3;

namespace detail {
extern std::array<FileEntry, MXFILES3> file_slots;
}  // namespace detail

// The entry of slot fid, 1 to MXFILES3. The caller has checked the range.
inline FileEntry& entry(int fid) { return detail::file_slots[static_cast<std::size_t>(fid - 1)]; }

// How many variables of a count the per-variable arrays hold: 0 to MXVARS3.
constexpr int bounded_nvars(int32_t nvars) { return nvars < 0 ? 0 : (nvars > MXVARS3 ? MXVARS3 : nvars); }

}  // namespace ganto
