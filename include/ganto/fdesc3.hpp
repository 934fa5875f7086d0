// The current file description and the extra attributes of GRDATT3 files: one process-wide copy each.
#pragma once

#include <array>
#include <cstdint>

#include "ganto/parms3.hpp"
#include "ganto/text.hpp"

namespace ganto {

// Numeric part of the file description.
struct Bdesc3 {
    double P_ALP = 0, P_BET = 0, P_GAM = 0;
    double XCENT = 0, YCENT = 0;
    double XORIG = 0, YORIG = 0;
    double XCELL = 0, YCELL = 0;
    int32_t FTYPE = 0;
    int32_t CDATE = 0, CTIME = 0;
    int32_t WDATE = 0, WTIME = 0;
    int32_t SDATE = 0, STIME = 0;
    int32_t TSTEP = 0;
    int32_t MXREC = 0;
    int32_t NVARS = 0;
    int32_t NCOLS = 0, NROWS = 0, NLAYS = 0, NTHIK = 0;
    int32_t GDTYP = 0, VGTYP = 0;
    float VGTOP = 0;
    std::array<float, MXLAYERS3 + 1> VGLVS{};
    std::array<int32_t, MXVARS3> VTYPE{};
};

// Text part of the file description.
struct Cdesc3 {
    Text<NAMELEN3> GDNAM, UPNAM;
    Text<DESCLEN3> EXEC_ID;
    std::array<Text<DESCLEN3>, MXDLINES3> FDESC3D{}, UPDSC{};
    std::array<Text<NAMELEN3>, MXVARS3> VNAME3D{}, UNITS{};
    std::array<Text<DESCLEN3>, MXVARS3> VDESC{};
};

// The current file description: filled by the caller before a file is created, and by desc3.
inline Bdesc3 bdesc3;
inline Cdesc3 cdesc3;

// Extra attributes of GRDATT3 files, per variable.
struct Batts3 {
    std::array<int32_t, MXVARS3> NATTS{};
    std::array<std::array<float, MXATTRS3>, MXVARS3> ATTVAL{};
};
struct Catts3 {
    std::array<std::array<Text<NAMELEN3>, MXATTRS3>, MXVARS3> ATTNAME{};
};

inline Batts3 batts3;
inline Catts3 catts3;

}  // namespace ganto
