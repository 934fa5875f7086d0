// KARVO_LUNTESSIM: makes the water share of every cell of a fractional land-use grid agree with the water
// fraction of a meteorology grid, and rescales the other land classes of the cell to fill the rest.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ganto/app.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/landuse_kernels.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace {

using namespace ganto;

const Text<NAMELEN3> PROGNAME("KARVO_LUNTESSIM");
constexpr std::string_view VERSION = "$Name: GANTO-1.0 $";

std::string pgname() { return std::string(PROGNAME.view()); }

[[noreturn]] void fail(const std::string& msg, int jdate = 0, int jtime = 0) {
    zuexit(pgname(), jdate, jtime, msg, 2);
}

// One grid of the land-use extent. Memory never touched costs nothing. Grids are not asked for in huge
// pages: those come from large free blocks, whose first touch at times stalls for far longer than
// thousands of small page faults take (while memory is compacted, or while a virtual machine's host
// gives the memory back).
struct FreeGrid {
    void operator()(float* p) const { std::free(p); }
};
using Grid = std::unique_ptr<float[], FreeGrid>;

Grid allocate(std::size_t cells, std::string_view name) {
    Grid grid(static_cast<float*>(std::malloc(std::max<std::size_t>(cells, 1) * sizeof(float))));
    checkmem(grid ? 0 : ENOMEM, name, pgname());
    return grid;
}

// A grid about to be filled, its memory asked of the system in one step: filled page by page (as a read
// into it fills it) it takes a fault for each page, which on some machines costs more than the read.
void prefault(float* grid, std::size_t cells) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(grid) + page - 1) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(grid + cells) / page * page;
    // Where the system cannot, the pages come as they are touched.
    if (end > begin) static_cast<void>(::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE));
#else
    static_cast<void>(grid), static_cast<void>(cells);
#endif
}

void say(const std::string& line) { unit_write_line(STDOUT_UNIT, trim_blanks(line)); }

// A cell of the report, with what its line shows but its column.
struct ReportedCell {
    int r;  // its row, from 0
    float ratio, lu_land, met_land;
};

// Writes the report's lines of a block of columns to standard output, a stretch of lines at a time: the
// block's cells are in column order (within a column in row order), its columns begin at column c0 (from
// 0) and column i's cells end at ends[i]. The reals of a stretch's lines are worked out in one pass before
// its lines are written. The lines are numbered on from the blocks before.
class ReportWriter {
public:
    void write(const std::vector<ReportedCell>& cells, const std::vector<std::size_t>& ends, std::size_t ncols,
               int c0) {
        std::size_t i = 0;  // the column of cell k
        char text[FREE_NUMBER_ROOM];
        std::string_view c;  // its number
        for (std::size_t k0 = 0; k0 < cells.size(); k0 += STRETCH) {
            const std::size_t k1 = std::min(cells.size(), k0 + STRETCH);
            for (std::size_t k = k0; k < k1; ++k) {
                float* const v = &values_[3 * (k - k0)];
                v[0] = cells[k].ratio;
                v[1] = cells[k].lu_land;
                v[2] = cells[k].met_land;
            }
            prepare_free_reals(std::span<const float>(values_.data(), 3 * (k1 - k0)), reals_.data());
            for (std::size_t k = k0; k < k1; ++k) {
                if (k == 0 || k == ends[i]) {
                    while (i < ncols && k == ends[i]) ++i;
                    const int64_t col = int64_t{c0} + static_cast<int64_t>(i) + 1;
                    c = std::string_view(text, static_cast<std::size_t>(put_free_integer(text, col) - text));
                }
                const FreeReal* const r = &reals_[3 * (k - k0)];
                count_.next();
                lines_.add(c, cells[k].r + 1, r[0], r[1], r[2], count_.text());
            }
            unit_write(STDOUT_UNIT, lines_.text());
            lines_.clear();
        }
    }

private:
    static constexpr std::size_t STRETCH = 1024;  // lines
    std::vector<float> values_ = std::vector<float>(3 * STRETCH);
    std::vector<FreeReal> reals_ = std::vector<FreeReal>(3 * STRETCH);
    FreeLines lines_;
    FreeCount count_;  // the lines so far
};

// Works out every cell's ratio and reports the cells whose ratio exceeds the reporting threshold, column by
// column, within a column row by row; the land-use water becomes the ratios in place on the way. The grids
// are gone through a block of columns at a time, row by row, so that each is read once (and the ratios
// written once) and each row's part of a block is a run of cache lines. The cells to report are noted as
// they are found, in row order, with what their lines show; once the block is gone through, they are put
// in column order by counting (each column's cells stay in row order) and reported. The block is narrower
// where rows are many, so that the cells noted, and their copy in column order, take at most 17 MiB even if
// every cell is one (or 34 bytes a row, beyond half a million rows).
void report_and_prepare(float* blu_to_ratio, const float* glu, int ncols, int nrows) {
    constexpr int MAX_BLOCK = 1024;
    const int fit = (1 << 19) / std::max(nrows, 1);
    const int BLOCK = std::clamp(fit >= 16 ? fit / 16 * 16 : fit, 1, MAX_BLOCK);
    std::vector<float> ratios(MAX_BLOCK);            // of one row's part of the block
    std::vector<uint16_t> at(MAX_BLOCK);             // where in that part the cells to report are
    std::vector<ReportedCell> found;                 // of the block, in row order
    std::vector<uint16_t> column;                    // of each of them, within the block
    std::vector<ReportedCell> ordered;               // the same in column order
    std::vector<std::size_t> starts(MAX_BLOCK + 1);  // of each column's cells in ordered
    // Room for every cell of a block (up to 2^19 cells, more only where rows are more), asked for once:
    // only the pages that cells are put in are ever touched, and a block of many cells is not copied on the
    // way as its lists grow.
    const std::size_t block_cells = std::min(
        static_cast<std::size_t>(std::min(BLOCK, std::max(ncols, 1))) * static_cast<std::size_t>(std::max(nrows, 0)),
        std::size_t{1} << 19);
    found.reserve(block_cells);
    column.reserve(block_cells);
    ordered.reserve(block_cells);
    ReportWriter report;
    for (int c0 = 0; c0 < ncols; c0 += std::min(BLOCK, ncols - c0)) {
        const int c1 = c0 + std::min(BLOCK, ncols - c0);
        const auto n = static_cast<std::size_t>(c1 - c0);
        found.clear();
        column.clear();
        for (int r = 0; r < nrows; ++r) {
            const std::size_t k0 =
                static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols) + static_cast<std::size_t>(c0);
            if (cell_ratios(blu_to_ratio + k0, glu + k0, ratios.data(), n) > 0) {
                // Every cell's place is written, and the count moves on past those to report.
                std::size_t m = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    at[m] = static_cast<uint16_t>(i);
                    m += ratios[i] > REPORT_RATIO ? 1 : 0;
                }
                for (std::size_t j = 0; j < m; ++j) {
                    const std::size_t i = at[j];
                    // The meteorology land share is 100 less the water share, as it was worked out for the
                    // ratio.
                    found.push_back({r, ratios[i], 100.0f - blu_to_ratio[k0 + i], 100.0f - met_water(glu[k0 + i])});
                    column.push_back(static_cast<uint16_t>(i));
                }
            }
            std::copy_n(ratios.data(), n, blu_to_ratio + k0);
        }
        std::fill_n(starts.begin(), n + 1, 0);
        for (const uint16_t i : column) ++starts[i + 1];
        for (std::size_t i = 0; i < n; ++i) starts[i + 1] += starts[i];
        ordered.resize(found.size());
        for (std::size_t k = 0; k < found.size(); ++k) ordered[starts[column[k]]++] = found[k];
        // starts[i] is now the end of column i's cells, and the start of column i + 1's.
        report.write(ordered, starts, n, c0);
    }
}

// The correction of one land class, applied to its values as they pass from the land-use file to the
// output.
class ClassFix final : public ValueFix {
public:
    ClassFix(bool water, const RatioStretches& ratios, const float* glu) : water_(water), ratios_(ratios), glu_(glu) {}

    void begin() override {
        if (water_) say(free_line({std::string_view("SKIPPING WATER TYPE")}));
        unit_flush(STDOUT_UNIT);
    }

    void apply(void* values, std::size_t first, std::size_t count) override {
        if (water_) {
            replace_water(static_cast<float*>(values), glu_ + first, count);
        } else {
            rescale_class_cells(static_cast<float*>(values), ratios_, first, count);
        }
    }

    bool apply_stored(void* values, std::size_t first, std::size_t count) override {
        if (water_) {
            replace_stored_water(values, glu_ + first, count);
        } else {
            rescale_stored_class_cells(values, ratios_, first, count);
        }
        return true;
    }

private:
    bool water_;
    const RatioStretches& ratios_;
    const float* glu_;  // the meteorology water fraction
};

// The grids hold one layer of the land-use grid in 32-bit floats: inputs that do not fit are refused
// before anything is read or created.
void check_inputs(std::string_view metname, std::string_view luname) {
    const FileEntry& met = entry(name2fid(metname));
    const FileEntry& lu = entry(name2fid(luname));
    auto refuse = [&](std::string_view file, const std::string& field, int64_t value, const std::string& wanted) {
        fail("File " + quoted_trimmed(file) + ": " + field + " is " + std::to_string(value) + "; " + wanted);
    };
    if (!is_gridded(lu.FTYPE)) refuse(luname, "FTYPE", lu.FTYPE, "the program needs a gridded file (FTYPE 1, 7 or 8)");
    if (!is_gridded(met.FTYPE)) refuse(metname, "FTYPE", met.FTYPE, "the program needs a gridded file (FTYPE 1, 7 or 8)");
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
    // Every variable's step must be there, and whole, before the output is opened: a missing one found in
    // the pass over the variables would leave an output half written. "MODIS_0" is read, and reported,
    // before the output is asked for anyway.
    for (int v = 0; v < nvars; ++v) {
        if (same_text(lu.VLIST3D[v].view(), "MODIS_0")) continue;
        const std::string head =
            "File " + quoted_trimmed(luname) + ": variable " + quoted_trimmed(lu.VLIST3D[v].view());
        switch (step_state(name2fid(luname), v + 1, lu.SDATE, lu.STIME, true)) {
            case StepState::readable: break;
            case StepState::not_written:
                fail(head + " has no record at the file's start date and time", lu.SDATE, lu.STIME);
            case StepState::values_missing:
                fail(head + " has a record at the file's start date and time, but the file ends before its values",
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

// The output as the run opened it.
struct Output {
    bool on_disk = false;  // it has a file on disk (an in-memory file is gone with the run)
    bool created = false;  // the run's own open created that file
    std::string path;      // of the file created
};

// Taken from the open itself once the file is open: what was at the path before the open does not tell,
// since another program may put a file there, or remove one, in between.
Output opened_output(std::string_view name) {
    Output out;
    std::string path;
    out.on_disk = disk_path(name, path);
    out.created = created_by_open3(name, out.path);
    return out;
}

// Ends a run that failed after its output was opened, msg saying why, so that nothing in the output reads
// as written by this run: an output the run created is closed and removed; in one that was there before,
// the step of every class the run wrote, and of the class it failed on (whose values it may have begun to
// write), is marked not written. The closing lines name the output as incomplete and the classes written.
[[noreturn]] void abandon_output(const std::string& outname, const Output& out, const std::vector<std::string>& written,
                                 const std::string& failed, int nvars, const std::string& msg, int sdate, int stime) {
    const std::string quoted_file = quoted_trimmed(outname);
    zumsg2("Output file " + quoted_file + " is incomplete: this run wrote " + std::to_string(written.size()) +
           " of its " + std::to_string(nvars) + " variables before it failed on " + quoted_trimmed(failed) +
           (written.empty() ? "" : ":"));
    std::string line;
    for (std::size_t i = 0; i < written.size(); ++i) {
        line += quoted_trimmed(written[i]) + "    ";
        if (i % 4 == 3 || i + 1 == written.size()) {
            zumsg2(line);
            line.clear();
        }
    }
    const std::string file(trim_blanks(outname));
    std::string outcome = "; output file " + file + " is incomplete";
    if (out.created) {
        if (close_and_remove_created(outname)) {
            zumsg2("Removed the incomplete output file " + quoted_file + ", which this run created: " + out.path);
            outcome = "; the incomplete output file " + file + " was removed";
        } else {
            outcome += " and could not be removed";
        }
    } else if (out.on_disk) {  // a file that has none is gone with the run
        bool marked = true;
        for (const std::string& name : written) marked = mark_unwritten(outname, name, sdate, stime) && marked;
        marked = mark_unwritten(outname, failed, sdate, stime) && marked;
        if (marked) {
            zumsg2("The step of " + std::string(written.empty() ? "" : "each of these variables and of ") +
                   quoted_trimmed(failed) + " is marked not written in " + quoted_file);
        } else {
            outcome += ", and not every step it wrote could be marked not written";
        }
    }
    fail(msg + outcome, sdate, stime);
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
    // The program's four grids are asked for in its order, so that a run without room for them ends before
    // anything is read. Touching a grid costs more than reading it, so the work is done in two of them:
    // GBRATIO receives the land-use water and becomes the ratios in place as the report is worked out; GLU
    // receives the meteorology water fraction, from which the water class takes its share. BLU holds a class only where
    // the class cannot pass from file to file a piece at a time; it is corrected there in place, so BFIX
    // is never touched.
    const Grid blu = allocate(cells, "BLU");
    [[maybe_unused]] const Grid bfix = allocate(cells, "BFIX");
    const Grid glu = allocate(cells, "GLU");
    const Grid gbratio = allocate(cells, "GBRATIO");
    prefault(gbratio.get(), cells);
    prefault(glu.get(), cells);

    if (!read3(luname, "MODIS_0", 1, sdate, stime, gbratio.get())) {
        fail("Could not read variable MODIS_0 from file " + std::string(trim_blanks(luname)), sdate, stime);
    }
    if (!read3(metname, "LUFRAC_17", 1, sdate, stime, glu.get())) {
        fail("Could not read variable LUFRAC_17 from file " + std::string(trim_blanks(metname)), sdate, stime);
    }
    report_and_prepare(gbratio.get(), glu.get(), ncols, nrows);
    unit_flush(STDOUT_UNIT);
    const RatioStretches ratios(gbratio.get(), cells);

    const std::vector<std::string> inputs = {metname, luname};
    const std::string outname =
        promptmfile("Output file name:", FSUNKNOWN3, "OUTFILE", pgname(),
                    [&](std::string_view name) { refuse_output_at_input(name, inputs); });
    const Output output = opened_output(outname);

    std::vector<std::string> written;  // the classes this run has written to the output
    for (int v = 0; v < nvars && v < MXVARS3; ++v) {
        const Text<NAMELEN3> name = cdesc3.VNAME3D[v];
        // Each class goes from the land-use file to the output a piece at a time, corrected on the way;
        // where the files do not allow that, it is read into BLU, corrected there and written from there.
        // The read fills every cell, or the run ends: BLU needs no clearing first.
        say(free_line({std::string_view("Reading var ="), name.view()}));
        ClassFix fix(name == "MODIS_0", ratios, glu.get());
        switch (copy3(luname, outname, name.view(), 1, sdate, stime, blu.get(), fix)) {
            case CopyResult::done: written.push_back(name.str()); break;
            case CopyResult::read_failed:
                abandon_output(
                    outname, output, written, name.str(), std::min(nvars, MXVARS3),
                    "Could not read variable " + name.str() + " from file " + std::string(trim_blanks(luname)), sdate,
                    stime);
            case CopyResult::write_failed:
                abandon_output(
                    outname, output, written, name.str(), std::min(nvars, MXVARS3),
                    "Could not write variable " + name.str() + " to file " + std::string(trim_blanks(outname)), sdate,
                    stime);
        }
    }
    zuexit(pgname(), 0, 0, " ", 0);
}
