// Limits, codes and missing values shared by every part of the library.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ganto {

// Limits.
inline constexpr int MXVARS3 = 2048;   // variables per file
inline constexpr int MXFILES3 = 64;    // open files
inline constexpr int MXLAYERS3 = 100;  // layers per file (levels: MXLAYERS3 + 1)
inline constexpr int MXDLINES3 = 60;   // description lines
inline constexpr int DESCLEN3 = 80;    // length of a description line
inline constexpr int NAMELEN3 = 16;    // length of a name
inline constexpr int PATHLEN3 = 512;   // length of a path
inline constexpr int MXATTRS3 = 20;    // extra attributes per variable

// Flags and missing values.
inline constexpr int OKFLAG3 = 5461;
inline constexpr int MISSINT3 = -9999;
inline constexpr float MISSREAL3 = -9.0E36f;
inline constexpr float BADREAL3 = -9.999E36f;
inline constexpr std::string_view MISSNAME3 = "????????????????";
inline constexpr std::string_view ALLVAR3 = "ALL";
inline constexpr int ALLLAYERS3 = -1;

// Open status.
inline constexpr int FSREADONLY3 = 1;
inline constexpr int FSREADWRITE3 = 2;
inline constexpr int FSNEWFILE3 = 3;
inline constexpr int FSUNKNOWN3 = 4;
inline constexpr int FSCREA3 = 5;

// File types.
inline constexpr int KFEVNT3 = -3;
inline constexpr int DGRAPH3 = -2;
inline constexpr int CUSTOM3 = -1;
inline constexpr int DCTNRY3 = 0;
inline constexpr int GRDDED3 = 1;
inline constexpr int BNDARY3 = 2;
inline constexpr int IDDATA3 = 3;
inline constexpr int PROFIL3 = 4;
inline constexpr int GRNEST3 = 5;
inline constexpr int SMATRX3 = 6;
inline constexpr int GRDATT3 = 7;
inline constexpr int PTRFLY3 = 8;
inline constexpr int MPIGRID3 = 9;

// Whether a file of the type holds plain grids of NCOLS x NROWS values per layer.
constexpr bool is_gridded(int ftype) { return ftype == GRDDED3 || ftype == GRDATT3 || ftype == PTRFLY3; }

// Data types (equal to the netCDF type numbers).
inline constexpr int ZUINT = 4;
inline constexpr int ZUREAL = 5;
inline constexpr int ZUDBLE = 6;
inline constexpr int ZUINT8 = 10;

// Storage kinds held in NCID when it is not a netCDF dataset id.
inline constexpr int BUFFERFIL3 = -1;
inline constexpr int VIRTUALFIL3 = -2;
inline constexpr int LISTFIL3 = -3;
inline constexpr int BINFIL3 = -4;

// Horizontal grid types.
inline constexpr int GDGEO3 = 1;
inline constexpr int GDLCC3 = 2;
inline constexpr int GDGMERC3 = 3;
inline constexpr int GDGSTER3 = 4;
inline constexpr int GDUTM3 = 5;
inline constexpr int GDPSTER3 = 6;
inline constexpr int GDEMERC3 = 7;
inline constexpr int GDTMERC3 = 8;
inline constexpr int GDCONIC3 = 9;
inline constexpr int GDCENTER3 = 10;

// Vertical grid types.
inline constexpr int VGSIGA3 = 1;
inline constexpr int VGSIGB3 = 2;
inline constexpr int VGSIGC3 = 3;
inline constexpr int VGPRESS3 = 4;
inline constexpr int VGHTERR3 = 5;
inline constexpr int VGHMSL3 = 6;
inline constexpr int VGHYBA3 = 7;
inline constexpr int VGHYBB3 = 8;

// Legal data-type codes, in this order.
inline constexpr std::array<int, 4> zutypes = {ZUINT, ZUREAL, ZUDBLE, ZUINT8};

}  // namespace ganto
