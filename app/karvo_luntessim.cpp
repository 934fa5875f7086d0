// KARVO_LUNTESSIM: makes the water share of every cell of a fractional land-use grid agree with the water
// fraction of a meteorology grid, and rescales the other land classes of the cell to fill the rest.
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ganto/app.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace {

using namespace ganto;

const Text<NAMELEN3> PROGNAME("KARVO_LUNTESSIM");
constexpr std::string_view VERSION = "$Name: GANTO-1.0 $";
constexpr float REPORT_RATIO = 1.25f;

std::string pgname() { return std::string(PROGNAME.view()); }

[[noreturn]] void fail(const std::string& msg, int jdate = 0, int jtime = 0) {
    zuexit(pgname(), jdate, jtime, msg, 2);
}

// One grid of the land-use extent. Grids are megabytes: they are asked for in huge pages where the system
// offers them, so that touching them costs a few page faults instead of thousands.
struct FreeGrid {
    void operator()(float* p) const { std::free(p); }
};
using Grid = std::unique_ptr<float[], FreeGrid>;

Grid allocate(std::size_t cells, std::string_view name) {
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    const std::size_t bytes = (std::max<std::size_t>(cells, 1) * sizeof(float) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    Grid grid(static_cast<float*>(std::aligned_alloc(HUGE_PAGE, bytes)));
    checkmem(grid ? 0 : ENOMEM, name, pgname());
    ::madvise(grid.get(), bytes, MADV_HUGEPAGE);
    return grid;
}

// The per-cell passes over the grids. Each takes its grids as pointers that do not alias, so that the
// compiler can do several cells per instruction; every cell gets exactly the one multiplication or
// division of the formula.

// The ratio of the meteorology grid's land share to the land-use file's (a cell all water keeps 1), for
// every cell; the answer is the number of cells whose ratio exceeds the reporting threshold.
int64_t land_ratio(const float* __restrict blu, const float* __restrict glu, float* __restrict gbratio,
                   std::size_t cells) {
    int64_t above = 0;
    for (std::size_t k = 0; k < cells; ++k) {
        // Worked out in every cell and then chosen, so that the loop has no branch; in a cell all water
        // the quotient (of a zero land share) is not used.
        const float met_land = 100.0f - 100.0f * glu[k];
        const float lu_land = 100.0f - blu[k];
        const float ratio = met_land / lu_land;
        gbratio[k] = blu[k] == 100.0f ? 1.0f : ratio;
        above += gbratio[k] > REPORT_RATIO ? 1 : 0;
    }
    return above;
}

// A land class, corrected where it lies.
void rescale_class(float* __restrict grid, const float* __restrict gbratio, std::size_t cells) {
    for (std::size_t k = 0; k < cells; ++k) grid[k] = grid[k] * gbratio[k];
}

// The water class, corrected where it lies: the meteorology grid's water, except in cells all water.
void replace_water(float* __restrict grid, const float* __restrict glu, std::size_t cells) {
    for (std::size_t k = 0; k < cells; ++k) {
        const float met_water = 100.0f * glu[k];
        grid[k] = grid[k] == 100.0f ? 100.0f : met_water;
    }
}

void say(const std::string& line) {
    unit_write_line(STDOUT_UNIT, trim_blanks(line));
}

// The grids hold one layer of the land-use grid in 32-bit floats: inputs that do not fit are refused
// before anything is read or created.
void check_inputs(std::string_view metname, std::string_view luname) {
    const FileEntry& met = entry(name2fid(metname));
    const FileEntry& lu = entry(name2fid(luname));
    auto refuse = [&](std::string_view file, const std::string& field, int64_t value, const std::string& wanted) {
        fail("File " + quoted_trimmed(file) + ": " + field + " is " + std::to_string(value) + "; " + wanted);
    };
    auto gridded = [](int ftype) { return ftype == GRDDED3 || ftype == GRDATT3 || ftype == PTRFLY3; };
    if (!gridded(lu.FTYPE)) refuse(luname, "FTYPE", lu.FTYPE, "the program needs a gridded file (FTYPE 1, 7 or 8)");
    if (!gridded(met.FTYPE)) refuse(metname, "FTYPE", met.FTYPE, "the program needs a gridded file (FTYPE 1, 7 or 8)");
    if (lu.NLAYS != 1) refuse(luname, "NLAYS", lu.NLAYS, "the program needs 1");
    if (met.NCOLS != lu.NCOLS) {
        refuse(metname, "NCOLS", met.NCOLS, "the land-use file " + quoted_trimmed(luname) + " has " + std::to_string(lu.NCOLS));
    }
    if (met.NROWS != lu.NROWS) {
        refuse(metname, "NROWS", met.NROWS, "the land-use file " + quoted_trimmed(luname) + " has " + std::to_string(lu.NROWS));
    }
    const int nvars = bounded_nvars(lu.NVARS);
    for (int v = 0; v < nvars; ++v) {
        if (lu.VTYPE[v] != ZUREAL) {
            refuse(luname, "VTYPE of variable " + quoted_trimmed(lu.VLIST3D[v].view()), lu.VTYPE[v],
                   "the program needs " + std::to_string(ZUREAL) + " (32-bit float)");
        }
        // Each variable is read and written by its name into a grid of one variable: a variable whose name
        // is the one that stands for all variables would move every variable through that grid.
        if (same_text(lu.VLIST3D[v].view(), ALLVAR3)) {
            fail("File " + quoted_trimmed(luname) + ": a variable is named " + quoted_trimmed(ALLVAR3) +
                 ", the name that stands for all variables; the program needs each variable by its own name");
        }
    }
    // Every variable's step must be there before the output is opened: a missing one found in the pass
    // over the variables would leave an output half written. "MODIS_0" is read, and reported, before the
    // output is asked for anyway.
    for (int v = 0; v < nvars; ++v) {
        if (same_text(lu.VLIST3D[v].view(), "MODIS_0")) continue;
        int fid = name2fid(luname);
        int record = 0;
        if (!rdtflag(fid, v + 1, lu.SDATE, lu.STIME, record, true)) {
            fail("File " + quoted_trimmed(luname) + ": variable " + quoted_trimmed(lu.VLIST3D[v].view()) +
                     " has no record at the file's start date and time",
                 lu.SDATE, lu.STIME);
        }
    }
    const int water = index1("LUFRAC_17", bounded_nvars(met.NVARS), met.VLIST3D);
    if (water > 0 && met.VTYPE[water - 1] != ZUREAL) {
        refuse(metname, "VTYPE of variable \"LUFRAC_17\"", met.VTYPE[water - 1],
               "the program needs " + std::to_string(ZUREAL) + " (32-bit float)");
    }
}

// Ends the run when the output's logical name leads to the same file as a file of either input set
// (whatever the path or link), before anything opens it for writing.
void refuse_output_at_input(std::string_view outname, const std::vector<std::string>& inputs) {
    std::string path;
    if (!open_path(outname, path)) return;  // open3 refuses the name with its own message
    for (const std::string& set : inputs) {
        const std::string member = set_member_at(set, path);
        if (member.empty()) continue;
        zumsg2(std::string(Text<NAMELEN3>(outname).view()) + ":" + path);
        fail("Output file " + quoted_trimmed(outname) + " is the same file as the input file " + quoted_trimmed(member) +
             "; the output must be another file");
    }
}

}  // namespace

int main() {
    const int logdev = init3();
    initem(logdev, VERSION, pgname());

    const std::string metname =
        promptset("Enter logical name for GRIDCRO2D file", FSREADONLY3, "GRIDCRO2D", pgname());
    if (!desc3(metname)) fail("Could not get description of file " + quoted_trimmed(metname));
    const std::string luname =
        promptset("Enter logical name for VELK4 landuse file", FSREADONLY3, "VELK4", pgname());
    if (!desc3(luname)) fail("Could not get description of file " + quoted_trimmed(luname));

    const int ncols = std::max(bdesc3.NCOLS, 0);
    const int nrows = std::max(bdesc3.NROWS, 0);
    const int sdate = bdesc3.SDATE;
    const int stime = bdesc3.STIME;
    const int nvars = bdesc3.NVARS;
    check_inputs(metname, luname);

    const auto cells = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows);
    const Grid blu = allocate(cells, "BLU");
    const Grid bfix = allocate(cells, "BFIX");
    const Grid glu = allocate(cells, "GLU");
    const Grid gbratio = allocate(cells, "GBRATIO");

    if (!read3(luname, "MODIS_0", 1, sdate, stime, blu.get())) {
        fail("Could not read variable MODIS_0 from file " + std::string(trim_blanks(luname)), sdate, stime);
    }
    if (!read3(metname, "LUFRAC_17", 1, sdate, stime, glu.get())) {
        fail("Could not read variable LUFRAC_17 from file " + std::string(trim_blanks(metname)), sdate, stime);
    }

    // The ratio of the two land shares per cell, row by row; the cells above the reporting threshold are
    // then reported column by column, within a column row by row.
    const int64_t to_report = land_ratio(blu.get(), glu.get(), gbratio.get(), cells);
    int64_t count = 0;
    for (int c = 0; c < ncols && count < to_report; ++c) {
        for (int r = 0; r < nrows; ++r) {
            const std::size_t k = static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols) + static_cast<std::size_t>(c);
            if (!(gbratio[k] > REPORT_RATIO)) continue;
            ++count;
            say(free_line({int64_t{c + 1}, int64_t{r + 1}, gbratio[k], 100.0f - blu[k], 100.0f - 100.0f * glu[k],
                           count}));
        }
    }
    unit_flush(STDOUT_UNIT);

    const std::vector<std::string> inputs = {metname, luname};
    const std::string outname = promptmfile("Output file name:", FSUNKNOWN3, "OUTFILE", pgname(),
                                            [&](std::string_view name) { refuse_output_at_input(name, inputs); });

    for (int v = 0; v < nvars && v < MXVARS3; ++v) {
        const Text<NAMELEN3> name = cdesc3.VNAME3D[v];
        // Each class is read straight into BFIX, corrected there and written from there. The read fills
        // every cell, or the run ends: the grid needs no clearing first.
        say(free_line({std::string_view("Reading var ="), name.view()}));
        if (!read3(luname, name.view(), 1, sdate, stime, bfix.get())) {
            fail("Could not read variable " + name.str() + " from file " + std::string(trim_blanks(luname)), sdate,
                 stime);
        }
        if (!(name == "MODIS_0")) {
            rescale_class(bfix.get(), gbratio.get(), cells);
        } else {
            say(free_line({std::string_view("SKIPPING WATER TYPE")}));
            replace_water(bfix.get(), glu.get(), cells);
        }
        unit_flush(STDOUT_UNIT);
        if (!write3(outname, name.view(), sdate, stime, bfix.get())) {
            fail("Could not write variable " + name.str() + " to file " + std::string(trim_blanks(outname)), sdate,
                 stime);
        }
    }
    zuexit(pgname(), 0, 0, " ", 0);
}
