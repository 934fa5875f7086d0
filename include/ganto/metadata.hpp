// Metadata conventions of created netCDF files: the process-wide switches, the helpers the conventions
// share, and the entries of each convention: CF-1.0 grid mapping and coordinates, free text, the reserved
// product record, and the input and output grids of matrix files. (The model-run record has its own
// header, ganto/runrecord.hpp.)
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ganto/parms3.hpp"
#include "ganto/text.hpp"

namespace ganto {

// ---- Switches ----
// One per convention; false at load, and nothing resets them at shut-down. crtfil3 reads their settings
// at its first creation and calls the writer of each convention that is on for every netCDF file it creates.
struct MetadataSwitches {
    bool cfmeta = false;     // CF-1.0 grid mapping and coordinates
    bool plovmeta = false;   // the model-run record
    bool vornemeta = false;  // the product record: reserved, never on
    bool textmeta = false;   // free text
    bool matxmeta = false;   // the grid pair of matrix files
};
MetadataSwitches& metadata_switches_state();

// ---- Shared helpers ----
// Turns CF-1.0 metadata on.
void initcf();
// 1 (yes), 0 (no) or MISSINT3 from the first letter of the text (after leading blanks; a leading "." is
// skipped): Y, y, T, t give 1; N, n, F, f give 0.
int32_t str2log(std::string_view text);
// str2log of the environment variable's value (MISSINT3 when undefined or empty); eflag is left as passed.
int32_t envlog(std::string_view name, std::string_view desc, bool& eflag);
// Whether the line is a comment: after leading blanks it starts with "!", "#", "$" or "//".
bool iscomment(std::string_view line);
// Whether two doubles differ beyond the tolerance of grid comparisons; a NaN differs from every value.
bool dblerr(double p, double q);

// ---- Writers called by crtfil3 for each file it creates, each while its switch is on ----
// Each takes the slot of an open netCDF file in data mode and leaves it in data mode when it answers true.
bool setcf1(int fid);
bool setplov1(int fid);
bool setvorne1(int fid);
bool setmtext(int fid);

// ---- Start entries read by crtfil3's first creation for a setting other than "NONE" ----
bool initplova();
bool initvornea();
bool initmtexta();

// ---- CF-1.0 ----
// setcf1 marks the file as following CF-1.0: the global "Conventions", a grid-mapping variable named by
// the map projection, "LAY" (more than one layer) and, for gridded files, "COL" and "ROW". Their values are
// written only while cfmeta is on. Dictionary files and files of more than MXLAYERS3 layers are refused
// with a warning before the file is touched. A netCDF failure on the way is reported through zuabort,
// which abandons the dataset: the slot is freed, so that nothing is left on a dead dataset id.
//
// setcff does the same for the open netCDF file of the logical name. A failure on the way is reported and
// the file is put back into data mode: it stays open in its slot, without the definitions that failed.
bool setcff(std::string_view lname);
// The parallel variant, not available: logs why and answers false.
bool pn_setcf1();
// Turns CF-1.0 metadata off.
void endcf();

// ---- Free text: the global text attribute "TEXT_MDATA", the stored lines of 80 characters each ----
// initmtexta reads the lines of the text file named by GANTO_TEXTMETA (blank lines and comments skipped,
// the others left-adjusted, cut or padded to 80); true, changing nothing, when the convention is on.
// initmtextt stores the caller's lines as they are (left-adjusted); refused while the convention is on.
bool initmtextt(std::span<const std::string_view> lines);
// Forgets the lines and turns the convention off.
void endmtext();
// The stored lines laid end to end, 80 characters each (empty while the convention is off).
std::string_view text_metadata();

// ---- The product record: reserved. Every entry answers false and moves nothing ----
int32_t& vorne_metadata();
bool isvorne(std::string_view lname);
bool getvornef(std::string_view lname);
bool getvornet(std::string_view lname, int32_t& record);
bool getvorne1(int fid, int32_t& record);
bool logvorne1();
bool logvornem(const int32_t& record);
bool logvornedm(int unit, const int32_t& record);
bool logvornef(std::string_view fname);
bool logvornefm(std::string_view fname, const int32_t& record);
bool setvornec(std::string_view lname);
bool setvornea(std::string_view lname, const int32_t& record);
bool setvorne2(int fid, const int32_t& record);
void endvorne();
bool initvornet(const int32_t& record);

// ---- Grid pairs of matrix files ----
// A grid description, fields in the order of the attributes. The defaults are the module's load values.
struct MatrixGrid {
    Text<NAMELEN3> GDNAM{};  // 16 zero bytes until given
    int32_t GDTYP = MISSINT3;
    double P_ALP = BADREAL3, P_BET = BADREAL3, P_GAM = BADREAL3;
    double XCENT = BADREAL3, YCENT = BADREAL3;
    double XORIG = BADREAL3, YORIG = BADREAL3, XCELL = BADREAL3, YCELL = BADREAL3;
    int32_t NCOLS = MISSINT3, NROWS = MISSINT3;
};
// Mode 1 is the input grid (attributes "GDNAM_IN" ... "NROWS_IN"), 2 the output grid ("..._OUT").
// The set entries store what they wrote; 3 and the check of 3 use the stored pair.
bool setmtxatt1(std::string_view lname, int mode, const MatrixGrid& grid);
bool setmtxatt2(std::string_view lname, const MatrixGrid& in, const MatrixGrid& out);
bool setmtxatt3(std::string_view lname);
bool getmtxatt1(std::string_view lname, int mode, MatrixGrid& grid);
bool getmtxatt2(std::string_view lname, MatrixGrid& in, MatrixGrid& out);
bool chkmtxatt1(std::string_view lname, int mode, const MatrixGrid& expected);
bool chkmtxatt2(std::string_view lname, const MatrixGrid& in, const MatrixGrid& out);
bool chkmtxatt3(std::string_view lname);
// Stores the pair (no file is touched) and turns matxmeta on.
void initmtxatt(const MatrixGrid& in, const MatrixGrid& out);
// Turns matxmeta off; the stored pair stays.
void endmtxatt();
// The stored grid of the mode (1 or 2).
const MatrixGrid& stored_matrix_grid(int mode);

}  // namespace ganto
