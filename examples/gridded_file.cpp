// A first program with the library: it creates a small gridded file, writes two hourly time steps into
// it, opens it again read-only, and reads the description and one step back.
//
//     gridded_file PATH
//
// The library opens files by logical name: an environment variable whose value is the file's path. This
// program names the file GRIDFILE and sets GRIDFILE to PATH itself; a batch job would set it outside.
// Set LOGFILE to a path that does not exist yet to have the log written there instead of to standard
// output. The run ends with status 0 when every value read back is the value written.
#include <cstddef>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"    // the current file description (bdesc3, cdesc3)
#include "ganto/files.hpp"     // init3, open3, desc3, close3
#include "ganto/parms3.hpp"    // limits and codes: GRDDED3, ZUREAL, FSNEWFILE3, ...
#include "ganto/records.hpp"   // read3, write3
#include "ganto/services.hpp"  // setenvvar, nextime, zuexit

namespace {

constexpr const char* PROGRAM = "GRIDDED_FILE";  // the caller's name in the log
constexpr const char* LNAME = "GRIDFILE";        // the file's logical name

constexpr int NCOLS = 4, NROWS = 3, NLAYS = 1;
constexpr int SDATE = 2024001, STIME = 0;  // dates are YYYYDDD, times HHMMSS
constexpr int TSTEP = 10000;               // one hour

// Ends the run through the library: it closes every open file and writes the closing paragraph to the
// log. Status 0 means success; a non-zero status says the run failed, with the message.
[[noreturn]] void finish(const std::string& msg, int status) { ganto::zuexit(PROGRAM, 0, 0, msg, status); }

// The value of a cell at a step: whatever the program writes, it must read back the same.
float cell_value(int step, std::size_t cell, float base) { return base + 10.0f * step + static_cast<float>(cell); }

}  // namespace

int main(int argc, char** argv) {
    using namespace ganto;
    init3();  // starts the library and chooses the log
    if (argc != 2) finish("Usage: gridded_file PATH", 2);
    if (!setenvvar(LNAME, argv[1])) finish("Could not set the logical name GRIDFILE", 2);

    // The description of the new file. Every field starts at zero; a gridded file needs its type, its
    // time axis, its grid and its variables.
    bdesc3 = Bdesc3{};
    cdesc3 = Cdesc3{};
    bdesc3.FTYPE = GRDDED3;
    bdesc3.SDATE = SDATE;
    bdesc3.STIME = STIME;
    bdesc3.TSTEP = TSTEP;
    bdesc3.NCOLS = NCOLS;
    bdesc3.NROWS = NROWS;
    bdesc3.NLAYS = NLAYS;
    bdesc3.NTHIK = 1;
    // A latitude-longitude grid of quarter-degree cells; XORIG and YORIG are the south-west corner.
    bdesc3.GDTYP = GDGEO3;
    bdesc3.XORIG = 10.0;
    bdesc3.YORIG = 45.0;
    bdesc3.XCELL = 0.25;
    bdesc3.YCELL = 0.25;
    cdesc3.GDNAM = "LATLON_Q";
    // One layer between sigma levels 1 and 0.9.
    bdesc3.VGTYP = VGSIGA3;
    bdesc3.VGTOP = 5000.0f;
    bdesc3.VGLVS[0] = 1.0f;
    bdesc3.VGLVS[1] = 0.9f;
    cdesc3.FDESC3D[0] = "A small gridded file made by the library's example";
    // Two variables of 32-bit reals: a name, units and a description line each.
    bdesc3.NVARS = 2;
    cdesc3.VNAME3D[0] = "TEMP";
    cdesc3.UNITS[0] = "K";
    cdesc3.VDESC[0] = "air temperature";
    bdesc3.VTYPE[0] = ZUREAL;
    cdesc3.VNAME3D[1] = "RAIN";
    cdesc3.UNITS[1] = "mm";
    cdesc3.VDESC[1] = "rain in the hour";
    bdesc3.VTYPE[1] = ZUREAL;

    // Creates the file from the description; FSNEWFILE3 refuses a path where a file already lies.
    if (!open3(LNAME, FSNEWFILE3, PROGRAM)) finish("Could not create the file GRIDFILE", 2);

    // Writes two steps of both variables. A record holds one variable's values at one date and time,
    // columns fastest, then rows, then layers.
    const std::size_t cells = static_cast<std::size_t>(NCOLS) * NROWS * NLAYS;
    std::vector<float> values(cells);
    int jdate = SDATE, jtime = STIME;
    for (int step = 0; step < 2; ++step) {
        for (std::size_t c = 0; c < cells; ++c) values[c] = cell_value(step, c, 280.0f);
        if (!write3(LNAME, "TEMP", jdate, jtime, values.data())) finish("Could not write TEMP", 2);
        for (std::size_t c = 0; c < cells; ++c) values[c] = cell_value(step, c, 0.5f);
        if (!write3(LNAME, "RAIN", jdate, jtime, values.data())) finish("Could not write RAIN", 2);
        nextime(jdate, jtime, TSTEP);  // the next hour
    }
    if (!close3(LNAME)) finish("Could not close the file GRIDFILE", 2);

    // Opens the file again, read-only, and puts its description into bdesc3 and cdesc3.
    if (!open3(LNAME, FSREADONLY3, PROGRAM)) finish("Could not open the file GRIDFILE", 2);
    if (!desc3(LNAME)) finish("Could not describe the file GRIDFILE", 2);
    if (bdesc3.NCOLS != NCOLS || bdesc3.NROWS != NROWS || bdesc3.MXREC != 2 || cdesc3.VNAME3D[0] != "TEMP") {
        finish("The description read back is not the one written", 2);
    }

    // Reads the second step of TEMP, all layers, and compares it with what was written.
    jdate = SDATE;
    jtime = STIME;
    nextime(jdate, jtime, TSTEP);
    std::vector<float> back(cells);
    if (!read3(LNAME, "TEMP", ALLLAYERS3, jdate, jtime, back.data())) finish("Could not read TEMP", 2);
    for (std::size_t c = 0; c < cells; ++c) {
        if (back[c] != cell_value(1, c, 280.0f)) finish("A value read back differs from the value written", 2);
    }

    finish("Success: the file holds what was written", 0);
}
