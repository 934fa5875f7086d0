// Sample inputs for KARVO_LUNTESSIM, and a summary of a run.
//
//   ganto_sample make <folder> [ncols nrows nclasses [disagree]]
//       writes <folder>/gridcro2d.nc (meteorology grid, water fraction "LUFRAC_17") and
//       <folder>/landuse.nc (land-use classes "MODIS_0" (water) ... in percent): a coast, lakes and cells
//       entirely water, on a grid of 200 x 150 cells with 8 classes unless told otherwise. With "disagree",
//       every cell's land-use water is drawn at random instead, and the meteorology grid's water is the
//       land-use water moved at random by up to 0.15 of the cell: the repair then reports about 15 percent
//       of the cells.
//   ganto_sample summary <gridcro2d.nc> <landuse.nc> <output.nc>
//       prints the cells the repair changed, the cells it reported and whether every cell's classes
//       still add up to 100; exits with 1 when they do not.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "support/description.hpp"

namespace {

using namespace ganto;

constexpr int SDATE = 2026001;
constexpr int STIME = 0;

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "ganto_sample: %s\n", msg.c_str());
    std::exit(1);
}

// A grid of the samples: one layer, time-independent, its description lines blank but the first.
testkit::Description sample_grid(int ncols, int nrows, const std::string& line) {
    testkit::Description d;
    d.ncols = ncols;
    d.nrows = nrows;
    d.nlays = 1;
    d.tstep = 0;
    d.sdate = SDATE;
    d.stime = STIME;
    d.p_alp = 33.0;
    d.p_bet = 45.0;
    d.p_gam = -97.0;
    d.xcent = -97.0;
    d.ycent = 40.0;
    d.xorig = -0.5 * ncols * d.xcell;
    d.yorig = -0.5 * nrows * d.ycell;
    d.vgtop = 10000.0f;
    d.levels = {1.0f, 0.9975f};
    d.gdnam = "SAMPLE_12KM";
    d.lines = {line};
    d.blank_lines = true;
    d.vars.clear();
    return d;
}

void create(const std::string& lname, const std::string& path) {
    if (!setenvvar(lname, path)) die("cannot set " + lname);
    if (!open3(lname, FSCREA3, "GANTO_SAMPLE")) die("cannot create " + path);
}

void open_input(const std::string& lname, const std::string& path) {
    if (!setenvvar(lname, path)) die("cannot set " + lname);
    if (!open3(lname, FSREADONLY3, "GANTO_SAMPLE")) die("cannot open " + path);
}

// Water share (0 to 1) of cell (c, r): an ocean to the west behind a wavy coast, and round lakes. The
// meteorology grid sees the same geography slightly shifted, so that the two disagree near the shores.
float water_share(int c, int r, int ncols, int nrows, double shift) {
    const double x = c + 0.5, y = r + 0.5;
    const double coast = 0.2 * ncols + 0.05 * ncols * std::sin(y / nrows * 6.0) + shift;
    double w = std::clamp(coast - x + 0.5, 0.0, 1.0);
    struct Lake {
        double x, y, radius;
    };
    const Lake lakes[] = {{0.6, 0.33, 0.05}, {0.8, 0.72, 0.08}, {0.45, 0.8, 0.035}, {0.7, 0.15, 0.02}};
    for (const Lake& l : lakes) {
        const double d = std::hypot(x - l.x * ncols, y - l.y * nrows) - l.radius * ncols + shift;
        w = std::max(w, std::clamp(0.5 - d, 0.0, 1.0));
    }
    return static_cast<float>(w);
}

// Water shares (0 to 1) of land use and meteorology that disagree at random, cell by cell.
void disagreeing_water(std::vector<float>& lu, std::vector<float>& met) {
    uint32_t seed = 2026;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    for (std::size_t k = 0; k < lu.size(); ++k) {
        const double u = next();
        lu[k] = static_cast<float>(u);
        met[k] = static_cast<float>(std::clamp(u + 0.15 * (2.0 * next() - 1.0), 0.0, 1.0));
    }
}

void make(const std::string& folder, int ncols, int nrows, int nclasses, bool disagree) {
    ::setenv("PROMPTFLAG", "N", 1);
    init3();
    const auto cells = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows);
    std::vector<float> lu_share(cells), met_share(cells);
    if (disagree) {
        disagreeing_water(lu_share, met_share);
    } else {
        for (int r = 0; r < nrows; ++r) {
            for (int c = 0; c < ncols; ++c) {
                const std::size_t k = static_cast<std::size_t>(r) * ncols + c;
                lu_share[k] = water_share(c, r, ncols, nrows, 0.0);
                met_share[k] = water_share(c, r, ncols, nrows, 1.5);
            }
        }
    }

    testkit::Description met = sample_grid(ncols, nrows, "Sample meteorology grid");
    met.vars = {{"LUFRAC_17", ZUREAL, {}, "fraction", "Fraction of the cell covered by water"}};
    met.apply();
    create("SAMPLE_MET", folder + "/gridcro2d.nc");
    if (!write3("SAMPLE_MET", "LUFRAC_17", SDATE, STIME, met_share.data())) die("cannot write LUFRAC_17");

    testkit::Description lu = sample_grid(ncols, nrows, "Sample fractional land-use grid");
    lu.vars = {{"MODIS_0", ZUREAL, {}, "percent", "Land-use class 0: water"}};
    for (int v = 1; v < nclasses; ++v) {
        lu.vars.push_back({"MODIS_" + std::to_string(v), ZUREAL, {}, "percent", "Land-use class " + std::to_string(v)});
    }
    lu.apply();
    create("SAMPLE_LU", folder + "/landuse.nc");
    std::vector<float> water(cells);
    for (std::size_t k = 0; k < cells; ++k) water[k] = 100.0f * lu_share[k];
    if (!write3("SAMPLE_LU", "MODIS_0", SDATE, STIME, water.data())) die("cannot write MODIS_0");
    // The land classes share the land of each cell by smooth weights.
    std::vector<std::vector<float>> weights(static_cast<std::size_t>(nclasses));
    std::vector<double> total(cells, 0.0);
    for (int v = 1; v < nclasses; ++v) {
        auto& w = weights[static_cast<std::size_t>(v)];
        w.resize(cells);
        for (int r = 0; r < nrows; ++r) {
            for (int c = 0; c < ncols; ++c) {
                const std::size_t k = static_cast<std::size_t>(r) * ncols + c;
                w[k] = static_cast<float>(1.1 + std::sin(0.07 * v * c + 0.05 * r) * std::cos(0.04 * c - 0.09 * v * r));
                total[k] += w[k];
            }
        }
    }
    std::vector<float> share(cells);
    for (int v = 1; v < nclasses; ++v) {
        const auto& w = weights[static_cast<std::size_t>(v)];
        for (std::size_t k = 0; k < cells; ++k) {
            share[k] = static_cast<float>((100.0 - water[k]) * w[k] / total[k]);
        }
        if (!write3("SAMPLE_LU", cdesc3.VNAME3D[static_cast<std::size_t>(v)].view(), SDATE, STIME, share.data())) {
            die("cannot write land-use class " + std::to_string(v));
        }
    }
    if (!shut3()) die("cannot close the sample files");
}

std::vector<float> read_var(const std::string& lname, std::string_view var, std::size_t cells) {
    std::vector<float> v(cells);
    if (!read3(lname, var, 1, SDATE, STIME, v.data())) die("cannot read " + std::string(var) + " of " + lname);
    return v;
}

int summary(const std::string& met, const std::string& in, const std::string& out) {
    // The library's log and its start-up notice are of no use here: only the summary is printed.
    ::setenv("LOGFILE", "/dev/null", 1);
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    init3();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(devnull);
    open_input("SUM_MET", met);
    open_input("SUM_IN", in);
    open_input("SUM_OUT", out);
    if (!desc3("SUM_MET")) die("cannot describe " + met);
    const int met_cols = bdesc3.NCOLS, met_rows = bdesc3.NROWS;
    if (!desc3("SUM_IN")) die("cannot describe " + in);
    const int ncols = bdesc3.NCOLS, nrows = bdesc3.NROWS, nvars = bdesc3.NVARS;
    if (met_cols != ncols || met_rows != nrows || bdesc3.NLAYS != 1 || bdesc3.FTYPE != GRDDED3) {
        die("the meteorology and land-use grids do not match, or the land use is not one gridded layer");
    }
    const auto cells = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows);
    const std::vector<float> frac = read_var("SUM_MET", "LUFRAC_17", cells);
    const std::vector<float> water = read_var("SUM_IN", "MODIS_0", cells);

    std::vector<char> changed(cells, 0);
    std::vector<double> sum_in(cells, 0.0), sum_out(cells, 0.0);
    for (int v = 0; v < nvars; ++v) {
        const std::string name(cdesc3.VNAME3D[static_cast<std::size_t>(v)].trimmed());
        // Read by that name, such a variable would bring every variable into a buffer of one.
        if (same_text(name, ALLVAR3)) {
            die(in + " has a variable named \"ALL\", the name that stands for all variables");
        }
        const std::vector<float> a = read_var("SUM_IN", name, cells);
        const std::vector<float> b = read_var("SUM_OUT", name, cells);
        for (std::size_t k = 0; k < cells; ++k) {
            if (a[k] != b[k]) changed[k] = 1;
            sum_in[k] += a[k];
            sum_out[k] += b[k];
        }
    }
    std::size_t nchanged = 0, nreported = 0, nfull = 0, nadd = 0, nwhole = 0;
    for (std::size_t k = 0; k < cells; ++k) {
        nchanged += changed[k];
        const float ratio = water[k] == 100.0f ? 1.0f : (100.0f - 100.0f * frac[k]) / (100.0f - water[k]);
        nreported += ratio > 1.25f;
        nwhole += water[k] == 100.0f;
        if (std::fabs(sum_in[k] - 100.0) <= 1e-3) {
            ++nfull;
            nadd += std::fabs(sum_out[k] - 100.0) <= 1e-3;
        }
    }
    std::printf("Land-use water repair: %d x %d cells, %d land-use classes\n", ncols, nrows, nvars);
    std::printf("  cells entirely water in the land-use file: %zu (kept as they are)\n", nwhole);
    std::printf("  cells changed by the repair:               %zu\n", nchanged);
    std::printf("  cells reported (land ratio above 1.25):    %zu\n", nreported);
    std::printf("  cells whose classes still add up to 100:   %zu of %zu\n", nadd, nfull);
    std::printf("%s\n", nadd == nfull ? "Check passed: every cell's classes add up to 100 percent."
                                       : "CHECK FAILED: some cells' classes no longer add up to 100 percent.");
    return nadd == nfull ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args.size() <= 6 && args[0] == "make") {
        const bool disagree = args.size() == 6 && args[5] == "disagree";
        if (args.size() == 6 && !disagree) die("the last argument of make can only be \"disagree\"");
        const int ncols = args.size() > 2 ? std::atoi(args[2].c_str()) : 200;
        const int nrows = args.size() > 3 ? std::atoi(args[3].c_str()) : 150;
        const int nclasses = args.size() > 4 ? std::atoi(args[4].c_str()) : 8;
        if (ncols < 1 || nrows < 1 || nclasses < 2 || nclasses > MXVARS3) die("bad grid size or class count");
        make(args[1], ncols, nrows, nclasses, disagree);
        return 0;
    }
    if (args.size() == 4 && args[0] == "summary") return summary(args[1], args[2], args[3]);
    std::fprintf(stderr,
                 "usage: ganto_sample make <folder> [ncols nrows nclasses [disagree]]\n"
                 "       ganto_sample summary <gridcro2d.nc> <landuse.nc> <output.nc>\n");
    return 2;
}
