// KARVO_LUNTESSIM end to end: the real program run with logical names in its environment and answers on
// its standard input, on tiny meteorology and land-use files written through the library. The tests
// check the exit status, the log's closing paragraph, the lines on standard output and, read back through
// the library, the output file's description and every value, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/grid_files.hpp"
#include "ganto/parms3.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// The program of this build, or the one GANTO_UTILITY_UNDER_TEST names (another build of it, whose output
// must follow the same formulas bit for bit).
std::string program_under_test() {
    const char* other = std::getenv("GANTO_UTILITY_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : GANTO_TEST_BINARY_DIR "/app/KARVO_LUNTESSIM";
}
const std::string PROGRAM = program_under_test();
const std::string NORMAL_END = "     --->> Normal Completion of program KARVO_LUNTESSIM";
const std::string ABORT_HEADER = "     *** ERROR ABORT in subroutine ";

// ---- The grids ----

constexpr int NCOLS = 4;
constexpr int NROWS = 3;
constexpr std::size_t CELLS = NCOLS * NROWS;

std::size_t cell(int c, int r) { return static_cast<std::size_t>((r - 1) * NCOLS + (c - 1)); }

// The ratio of the two land shares of a cell, in 32-bit floats.
float land_ratio(float blu, float glu) { return blu == 100.0f ? 1.0f : (100.0f - 100.0f * glu) / (100.0f - blu); }

// The smallest land-use water share above 20 whose cell, under a dry meteorology cell, has a ratio above
// 1.25: the ratio just above the reporting threshold.
float water_just_past_threshold() {
    float b = 20.0f;
    while (!(land_ratio(b, 0.0f) > 1.25f)) b = std::nextafter(b, 100.0f);
    return b;
}

struct Cell {
    int c, r;
    float blu;  // land-use water percentage
    float glu;  // meteorology water fraction
};

// One cell per case: the reported ones lie so that column order and row order differ.
std::vector<Cell> standard_cells() {
    return {
        {1, 1, 100.0f, 0.3f},                        // entirely water: ratio 1, kept as it is
        {2, 1, 50.0f, 0.0f},                         // ratio 2: reported first
        {3, 1, 20.0f, 0.0f},                         // ratio exactly 1.25: not reported
        {4, 1, water_just_past_threshold(), 0.0f},   // just above 1.25: reported
        {1, 2, 40.0f, 0.6f},                         // ratio 40/60
        {2, 2, 10.0f, 0.05f},                        // ordinary coastal cell
        {3, 2, 0.0f, 1.0f},                          // the meteorology grid calls it water: ratio 0
        {4, 2, 60.0f, 0.1f},                         // ratio 2.25: reported
        {1, 3, 30.0f, 0.2f},                         // ratio 80/70
        {2, 3, 80.0f, 0.5f},                         // ratio 2.5: reported
        {3, 3, 99.5f, 0.9f},                         // ratio 20: the threshold is no limit
        {4, 3, 5.0f, 0.0f},                          // ratio 100/95
    };
}

struct Inputs {
    GridFile met, lu;
};

// The meteorology file (an unrelated variable first, then "LUFRAC_17") and the land-use file: its
// classes in an order where the water class is not first, and a variable whose name is the water class's
// in lower case.
Inputs standard_inputs() {
    std::vector<float> blu(CELLS), glu(CELLS), one(CELLS), two(CELLS), lower(CELLS), height(CELLS);
    for (const Cell& x : standard_cells()) {
        const std::size_t k = cell(x.c, x.r);
        blu[k] = x.blu;
        glu[k] = x.glu;
        one[k] = (100.0f - x.blu) * 0.375f;
        two[k] = 100.0f - x.blu - one[k];
        lower[k] = 3.3f + 1.7f * static_cast<float>(k);
        height[k] = 250.0f + static_cast<float>(k);
    }
    Inputs in;
    in.met = GridFile{GRDDED3, NCOLS, NROWS, 1, 1, 2026001, 0, 0, "KLTEST", {{"HT", height}, {"LUFRAC_17", glu}}};
    in.lu = GridFile{GRDDED3,
                     NCOLS,
                     NROWS,
                     1,
                     1,
                     2026001,
                     0,
                     0,
                     "KLTEST",
                     {{"MODIS_1", one}, {"MODIS_0", blu}, {"modis_0", lower}, {"MODIS_2", two}}};
    return in;
}

const GridVar* find_var(const GridFile& f, const std::string& name) {
    for (const GridVar& v : f.vars) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

// What the output must hold: the water class set to the meteorology grid's water except where the
// land-use file has all water, every other variable scaled by the cell's ratio.
std::map<std::string, std::vector<float>> expected_output(const Inputs& in) {
    const std::vector<float>& blu = find_var(in.lu, "MODIS_0")->values;
    const std::vector<float>& glu = find_var(in.met, "LUFRAC_17")->values;
    std::map<std::string, std::vector<float>> out;
    for (const GridVar& v : in.lu.vars) {
        std::vector<float> fixed(CELLS);
        for (std::size_t k = 0; k < CELLS; ++k) {
            fixed[k] = v.name == "MODIS_0" ? (blu[k] == 100.0f ? 100.0f : 100.0f * glu[k])
                                           : v.values[k] * land_ratio(blu[k], glu[k]);
        }
        out[v.name] = fixed;
    }
    return out;
}

void expect_bits(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(want[k]))
            << what << " at column " << k % NCOLS + 1 << ", row " << k / NCOLS + 1 << ": " << got[k] << " instead of "
            << want[k];
    }
}

// The output's description is the land-use file's: everything but the stamps of its creation and writers.
void expect_same_description(const GridContents& out, const GridContents& lu) {
    const Bdesc3 &a = *out.b, &b = *lu.b;
    EXPECT_EQ(a.FTYPE, b.FTYPE);
    EXPECT_EQ(a.SDATE, b.SDATE);
    EXPECT_EQ(a.STIME, b.STIME);
    EXPECT_EQ(a.TSTEP, b.TSTEP);
    EXPECT_EQ(a.MXREC, b.MXREC);
    EXPECT_EQ(a.NVARS, b.NVARS);
    EXPECT_EQ(a.NCOLS, b.NCOLS);
    EXPECT_EQ(a.NROWS, b.NROWS);
    EXPECT_EQ(a.NLAYS, b.NLAYS);
    EXPECT_EQ(a.NTHIK, b.NTHIK);
    EXPECT_EQ(a.GDTYP, b.GDTYP);
    EXPECT_EQ(a.VGTYP, b.VGTYP);
    for (auto [x, y] : {std::pair{a.P_ALP, b.P_ALP}, {a.P_BET, b.P_BET}, {a.P_GAM, b.P_GAM}, {a.XCENT, b.XCENT},
                        {a.YCENT, b.YCENT}, {a.XORIG, b.XORIG}, {a.YORIG, b.YORIG}, {a.XCELL, b.XCELL},
                        {a.YCELL, b.YCELL}}) {
        EXPECT_EQ(x, y);
    }
    EXPECT_EQ(a.VGTOP, b.VGTOP);
    EXPECT_EQ(a.VGLVS, b.VGLVS);
    const Cdesc3 &c = *out.c, &d = *lu.c;
    EXPECT_EQ(c.GDNAM.view(), d.GDNAM.view());
    for (int i = 0; i < MXDLINES3; ++i) EXPECT_EQ(c.FDESC3D[i].view(), d.FDESC3D[i].view()) << "line " << i + 1;
    for (int v = 0; v < b.NVARS; ++v) {
        EXPECT_EQ(a.VTYPE[v], b.VTYPE[v]);
        EXPECT_EQ(c.VNAME3D[v].view(), d.VNAME3D[v].view());
        EXPECT_EQ(c.UNITS[v].view(), d.UNITS[v].view());
        EXPECT_EQ(c.VDESC[v].view(), d.VDESC[v].view());
    }
}

// ---- Runs ----

struct RunResult {
    int status = -1;
    Lines out;  // standard output and standard error
    Lines log;
    std::string raw;  // standard output and standard error as written
};

// The bytes of each file (std::nullopt: no such file), to show that a run changed none.
using Contents = std::map<std::string, std::optional<std::string>>;
Contents contents_of(const std::vector<std::string>& paths) {
    Contents c;
    for (const std::string& p : paths) c[p] = read_file(p);
    return c;
}

// The program's own lines on standard output: those after the introduction's usage paragraph.
Lines program_lines(const Lines& out) {
    std::size_t i = out.size();
    while (i > 0 && out[i - 1] != "     <RETURN> key.") --i;
    Lines lines;
    for (; i < out.size(); ++i) {
        if (!out[i].empty()) lines.push_back(out[i]);
    }
    return lines;
}

std::string left_adjusted(const std::string& s) { return std::string(skip_blanks(s)); }

// How many variables the run read in its pass over the land-use variables.
std::size_t variables_read(const Lines& out) {
    return static_cast<std::size_t>(std::count_if(out.begin(), out.end(), [](const std::string& l) {
        return left_adjusted(l).rfind("Reading var = ", 0) == 0;
    }));
}

// The closing paragraph: the log from the header of the run's end on.
Lines closing(const Lines& log) {
    for (std::size_t i = log.size(); i > 0; --i) {
        if (log[i - 1].rfind(ABORT_HEADER, 0) == 0 || log[i - 1] == NORMAL_END) {
            return Lines(log.begin() + static_cast<std::ptrdiff_t>(i - 1), log.end());
        }
    }
    return {};
}

// The closing paragraph of a failed run: header with the caller, message, and the date line when given.
void expect_failure(const RunResult& run, int status, const std::string& caller, const std::string& message,
                    const std::string& when = "") {
    EXPECT_EQ(run.status, status);
    const Lines tail = closing(run.log);
    ASSERT_GE(tail.size(), 3u) << "no closing paragraph in the log";
    EXPECT_EQ(tail[0], ABORT_HEADER + caller);
    EXPECT_EQ(tail[1], "     " + message);
    if (when.empty()) {
        EXPECT_EQ(tail[2], "");
    } else {
        EXPECT_EQ(tail[2].rfind("     Date and time  ", 0), 0u) << tail[2];
        EXPECT_TRUE(tail[2].ends_with("  " + when)) << tail[2];
    }
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t count_of(const Lines& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class KarvoLuntessim : public ::testing::Test {
protected:
    void SetUp() override { clear_utility_settings(); }

    std::string met_path() const { return dir.file("gridcro2d.nc"); }
    std::string lu_path() const { return dir.file("landuse.nc"); }
    std::string out_path() const { return dir.file("repaired.nc"); }
    std::vector<std::string> default_names() const {
        return {"GRIDCRO2D=" + met_path(), "VELK4=" + lu_path(), "OUTFILE=" + out_path()};
    }
    Contents files() const { return contents_of({met_path(), lu_path(), out_path()}); }

    void write_inputs(const Inputs& in) {
        ASSERT_EQ(write_grid_file(met_path(), in.met), "");
        ASSERT_EQ(write_grid_file(lu_path(), in.lu), "");
    }

    // Runs the program with a fresh log file, the environment additions and the answers; with a limit, in
    // an address space of at most that many kilobytes.
    RunResult run(std::vector<std::string> env, const std::optional<std::string>& answers = std::nullopt,
                  std::optional<long> kilobytes = std::nullopt) {
        const std::string log = dir.file("karvo.log");
        std::filesystem::remove(log);
        env.push_back("LOGFILE=" + log);
        std::vector<std::string> argv = {PROGRAM};
        if (kilobytes) argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(*kilobytes) + " && exec \"$0\"", PROGRAM};
        const auto r = run_program(argv, env, answers);
        return {r.status, split_lines(r.out), read_lines(log), r.out};
    }

    // An unattended run with the default logical names.
    RunResult run_unattended(std::vector<std::string> more = {}) {
        std::vector<std::string> env = default_names();
        env.push_back("PROMPTFLAG=N");
        env.insert(env.end(), more.begin(), more.end());
        return run(env);
    }

    void expect_repaired_output(const Inputs& in, const std::string& path) {
        const GridContents out = read_grid_file(path);
        ASSERT_EQ(out.error, "");
        for (const auto& [name, values] : expected_output(in)) {
            ASSERT_TRUE(out.values.count(name)) << name << " not in the output";
            expect_bits(out.values.at(name), values, name);
        }
    }

    // An unattended run on the two files, which must end normally; the output as read back.
    GridContents run_on(const GridFile& met, const GridFile& lu, RunResult& r) {
        EXPECT_EQ(write_grid_file(met_path(), met), "");
        EXPECT_EQ(write_grid_file(lu_path(), lu), "");
        r = run_unattended();
        EXPECT_EQ(r.status, 0) << read_file(dir.file("karvo.log")).value_or("");
        return read_grid_file(out_path());
    }

    TempDir dir;
};

// ---- Unattended runs ----

TEST_F(KarvoLuntessim, OutputHasTheLandUseDescriptionAndEveryValueRepaired) {
    const Inputs in = standard_inputs();
    write_inputs(in);
    const RunResult r = run_unattended();
    ASSERT_EQ(r.status, 0) << read_file(dir.file("karvo.log")).value_or("");
    EXPECT_EQ(closing(r.log), (Lines{NORMAL_END, "", ""}));

    const GridContents lu = read_grid_file(lu_path());
    const GridContents out = read_grid_file(out_path());
    ASSERT_EQ(lu.error, "");
    ASSERT_EQ(out.error, "");
    expect_same_description(out, lu);
    EXPECT_EQ(global_text_att(out_path(), "UPNAM"), std::optional<std::string>("KARVO_LUNTESSIM "));
    expect_repaired_output(in, out_path());

    // The cells the numbers turn on, spelt out: all water kept whatever the meteorology grid says; a
    // half-water cell gone dry doubles its classes, the lower-case name included; a cell the meteorology
    // grid calls water loses its classes.
    const auto& got = out.values;
    const auto input = [&](const char* name, int c, int row) { return find_var(in.lu, name)->values[cell(c, row)]; };
    EXPECT_EQ(got.at("MODIS_0")[cell(1, 1)], 100.0f);
    EXPECT_EQ(got.at("MODIS_1")[cell(1, 1)], input("MODIS_1", 1, 1));
    EXPECT_EQ(got.at("MODIS_0")[cell(2, 1)], 0.0f);
    EXPECT_EQ(got.at("MODIS_1")[cell(2, 1)], 2.0f * input("MODIS_1", 2, 1));
    EXPECT_EQ(got.at("modis_0")[cell(2, 1)], 2.0f * input("modis_0", 2, 1));
    EXPECT_EQ(got.at("MODIS_0")[cell(3, 2)], 100.0f);
    EXPECT_EQ(got.at("MODIS_2")[cell(3, 2)], 0.0f);
}

// With the log in a file, a standard output that cannot take the report (a full device, or a descriptor
// closed when the run begins) ends the run with status 2, and the closing paragraph says why. A closed
// standard output is not taken by the log or any other file the run opens: the report goes nowhere, the
// log holds the banner once, and the inputs and output are what an ordinary run leaves.
TEST_F(KarvoLuntessim, StandardOutputThatCannotBeWrittenBesideTheLogEndsTheRunAsAnError) {
    struct Case {
        const char* label;
        const char* redirect;
        const char* failure;
    };
    for (const Case c : {Case{"full device", ">/dev/full", "status =        28: No space left on device"},
                         Case{"closed", ">&-", "status =         9: Bad file descriptor"}}) {
        SCOPED_TRACE(c.label);
        const Inputs in = standard_inputs();
        for (const std::string& p : {met_path(), lu_path(), out_path()}) std::filesystem::remove(p);
        write_inputs(in);
        const Contents inputs = contents_of({met_path(), lu_path()});
        const std::string log = dir.file("karvo.log");
        std::filesystem::remove(log);
        std::vector<std::string> env = default_names();
        env.push_back("PROMPTFLAG=N");
        env.push_back("LOGFILE=" + log);
        const auto r = run_program({"/bin/sh", "-c", std::string("exec \"$0\" ") + c.redirect, PROGRAM}, env);
        EXPECT_EQ(r.status, 2);
        const Lines lines = read_lines(log);
        const Lines tail = closing(lines);
        ASSERT_GE(tail.size(), 2u) << read_file(log).value_or("");
        EXPECT_EQ(tail[0], ABORT_HEADER + "KARVO_LUNTESSIM");
        const auto header = std::find(lines.begin(), lines.end(), tail[0]);
        ASSERT_NE(header, lines.begin());
        EXPECT_EQ(*(header - 1), std::string("     Error writing standard output on unit   6 ") + c.failure);
        EXPECT_EQ(variables_read(lines), 0u);
        EXPECT_EQ(count_of(lines, "     This program uses the GANTO library for gridded scientific"), 1u);
        EXPECT_EQ(contents_of({met_path(), lu_path()}), inputs);
        expect_repaired_output(in, out_path());
    }
}

// A parsed report line: column, row, ratio, land-use land, meteorology land, running count.
struct Report {
    int c = 0, r = 0;
    float ratio = 0, lu_land = 0, met_land = 0;
    int count = 0;
};

std::optional<Report> parse_report(const std::string& line) {
    std::istringstream in(line);
    Report p;
    std::string ratio, lu_land, met_land, rest;
    if (!(in >> p.c >> p.r >> ratio >> lu_land >> met_land >> p.count) || (in >> rest)) return std::nullopt;
    char* end = nullptr;
    for (auto [text, value] : {std::pair{&ratio, &p.ratio}, {&lu_land, &p.lu_land}, {&met_land, &p.met_land}}) {
        *value = std::strtof(text->c_str(), &end);
        if (*end != '\0') return std::nullopt;
    }
    return p;
}

TEST_F(KarvoLuntessim, ReportsCellsColumnByColumnThenEachVariableRead) {
    const Inputs in = standard_inputs();
    write_inputs(in);
    const RunResult r = run_unattended();
    ASSERT_EQ(r.status, 0);
    const Lines lines = program_lines(r.out);

    // Ratios above 1.25, column by column and within a column row by row; each number read back is the
    // 32-bit float itself.
    const std::vector<std::pair<int, int>> reported = {{2, 1}, {2, 3}, {3, 3}, {4, 1}, {4, 2}};
    ASSERT_GE(lines.size(), reported.size());
    for (std::size_t i = 0; i < reported.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const auto [c, row] = reported[i];
        const Cell x = standard_cells()[cell(c, row)];
        const std::optional<Report> p = parse_report(lines[i]);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->c, c);
        EXPECT_EQ(p->r, row);
        EXPECT_EQ(std::bit_cast<uint32_t>(p->ratio), std::bit_cast<uint32_t>(land_ratio(x.blu, x.glu)));
        EXPECT_EQ(std::bit_cast<uint32_t>(p->lu_land), std::bit_cast<uint32_t>(100.0f - x.blu));
        EXPECT_EQ(std::bit_cast<uint32_t>(p->met_land), std::bit_cast<uint32_t>(100.0f - 100.0f * x.glu));
        EXPECT_EQ(p->count, static_cast<int>(i + 1));
    }
    EXPECT_EQ(parse_report(lines[0])->ratio, 2.0f);

    // Then each variable in the land-use file's order, the water class announced.
    const Lines reads(lines.begin() + static_cast<std::ptrdiff_t>(reported.size()), lines.end());
    Lines adjusted;
    for (const std::string& l : reads) adjusted.push_back(left_adjusted(l));
    EXPECT_EQ(adjusted, (Lines{"Reading var = MODIS_1", "Reading var = MODIS_0", "SKIPPING WATER TYPE",
                               "Reading var = modis_0", "Reading var = MODIS_2"}));
}

// Bit patterns worked out by hand, in exact arithmetic rounded to 32-bit floats (nearest, ties to even),
// not with the program's expressions: a build that contracts 100 - 100 x GLU into a fused multiply-add
// gets other bits.
//   GLU = 0x3F3AE148 (0.73 rounded) = 12247368 / 2^24; 100 x GLU = 73.0000019073486328125 exactly, which
//   rounds to 73; met land = 100 - 73 = 27 (0x41D80000). Fused, 100 - 73.0000019073486328125 =
//   27 - 2^-19 is representable: met land 0x41D7FFFF.
//   Cell 1: BLU 10, land-use land 90; ratio 27 / 90 = 0.3 -> 0x3E99999A (fused: 0x3E999999); the class
//   45 x 0x3E99999A = 13.50000053644180... -> 0x41580001 (fused: 0x4157FFFF).
//   Cell 2: BLU 80, land-use land 20; ratio 27 / 20 = 1.35 -> 0x3FACCCCD, above 1.25, reported (fused:
//   0x3FACCCCC); the class 12.25 x 0x3FACCCCD -> 0x41844CCD (fused: 0x41844CCC).
//   Water written in both: 100 x GLU -> 73 (0x42920000).
TEST_F(KarvoLuntessim, ValuesAreTheRoundedResultsOfEachOperation) {
    const float glu = std::bit_cast<float>(0x3F3AE148u);
    GridFile met{GRDDED3, 2, 1, 1, 1, 2026001, 0, 0, "KLTEST", {{"LUFRAC_17", {glu, glu}}}};
    GridFile lu{GRDDED3, 2, 1, 1, 1, 2026001, 0, 0, "KLTEST",
                {{"MODIS_0", {10.0f, 80.0f}}, {"MODIS_1", {45.0f, 12.25f}}}};
    RunResult r;
    const GridContents out = run_on(met, lu, r);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(out.error, "");
    auto bits = [&](const std::string& name) {
        std::vector<uint32_t> b;
        for (float v : out.values.at(name)) b.push_back(std::bit_cast<uint32_t>(v));
        return b;
    };
    EXPECT_EQ(bits("MODIS_1"), (std::vector<uint32_t>{0x41580001u, 0x41844CCDu}));
    EXPECT_EQ(bits("MODIS_0"), (std::vector<uint32_t>{0x42920000u, 0x42920000u}));

    const Lines lines = program_lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    const std::optional<Report> p = parse_report(lines[0]);
    ASSERT_TRUE(p) << lines[0];
    EXPECT_EQ(std::pair(p->c, p->r), std::pair(2, 1));
    EXPECT_EQ(std::bit_cast<uint32_t>(p->ratio), 0x3FACCCCDu);
    EXPECT_EQ(std::bit_cast<uint32_t>(p->lu_land), 0x41A00000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(p->met_land), 0x41D80000u);
    EXPECT_FALSE(parse_report(lines[1])) << "one cell reported only: " << lines[1];
}

// NaN and water shares beyond 100 percent are not refused: each cell follows the formulas as written.
TEST_F(KarvoLuntessim, NaNAndWaterAboveAHundredFollowTheFormulas) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float blu, glu, land_class;  // MODIS_0, LUFRAC_17, MODIS_1
        float water, scaled;          // written: MODIS_0 and MODIS_1 (NaN: any NaN)
    };
    const std::vector<Case> cases = {
        {10.0f, nan, 30.0f, nan, nan},           // no meteorology water: nothing known
        {nan, 0.5f, 30.0f, 50.0f, nan},          // NaN is not 100: the water is the meteorology's
        {100.0f, nan, 0.0f, 100.0f, 0.0f},       // all water: kept, whatever the meteorology says
        {120.0f, 0.5f, 8.0f, 50.0f, -20.0f},     // land-use land -20: ratio -2.5
        {110.0f, 0.0f, 2.0f, 0.0f, -20.0f},      // ratio 100 / -10
        {20.0f, 1.5f, 40.0f, 150.0f, -25.0f},    // meteorology land -50: ratio -0.625
        {150.0f, 2.0f, 10.0f, 200.0f, 20.0f},    // both lands negative: ratio 2, reported
    };
    const int n = static_cast<int>(cases.size());
    GridVar water{"MODIS_0"}, frac{"LUFRAC_17"}, land{"MODIS_1"};
    for (const Case& c : cases) {
        water.values.push_back(c.blu);
        frac.values.push_back(c.glu);
        land.values.push_back(c.land_class);
    }
    const GridFile met{GRDDED3, n, 1, 1, 1, 2026001, 0, 0, "KLTEST", {frac}};
    const GridFile lu{GRDDED3, n, 1, 1, 1, 2026001, 0, 0, "KLTEST", {water, land}};
    RunResult r;
    const GridContents out = run_on(met, lu, r);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(out.error, "");
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE("cell " + std::to_string(k + 1));
        const Case& c = cases[static_cast<std::size_t>(k)];
        for (auto [name, want] : {std::pair{"MODIS_0", c.water}, {"MODIS_1", c.scaled}}) {
            const float got = out.values.at(name)[static_cast<std::size_t>(k)];
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << name << ": " << got;
            } else {
                EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << name << ": " << got;
            }
        }
    }
    // Only the last cell's ratio exceeds 1.25; a NaN ratio is not above it.
    const Lines lines = program_lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    const std::optional<Report> p = parse_report(lines[0]);
    ASSERT_TRUE(p) << lines[0];
    EXPECT_EQ(std::vector<float>({static_cast<float>(p->c), p->ratio, p->lu_land, p->met_land}),
              std::vector<float>({static_cast<float>(n), 2.0f, -50.0f, -100.0f}));
    EXPECT_FALSE(parse_report(lines[1])) << lines[1];
}

// A grid whose classes are far larger than a piece of the copy (and than the smallest record written
// directly): every value of every class and every report line follow the formulas cell by cell, bit for
// bit, also across the ends of pieces and parts, of the report's blocks of columns and of stretches of
// cells that share one ratio.
TEST_F(KarvoLuntessim, LargeGridsFollowTheFormulasInEveryCell) {
    constexpr int cols = 1100, rows = 230;
    constexpr std::size_t cells = std::size_t{cols} * rows;
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values a multiplication changes or must keep: a signalling NaN (which comes out quiet), a NaN with a
    // payload, negative zero, a subnormal number and infinity.
    const std::array<float, 5> odd = {std::bit_cast<float>(0x7fa00001u), std::bit_cast<float>(0xffc00123u), -0.0f,
                                      1e-40f, std::numeric_limits<float>::infinity()};
    GridVar water{"MODIS_0"}, frac{"LUFRAC_17"}, first{"MODIS_1"}, second{"MODIS_2"};
    for (std::size_t k = 0; k < cells; ++k) {
        const std::size_t row = k / cols;
        float b = 0.0f, g = 0.0f;  // rows 0 to 19: dry in both grids, a ratio of 1
        if (row >= 20 && row < 30) {
            b = 20.0f, g = 0.1f;  // one ratio other than 1
        } else if (row >= 30 && row < 35) {
            b = 30.0f, g = nan;  // one NaN ratio
        } else if (row >= 35 && row < 45) {
            if (k % 200 == 199) b = 100.0f * next(), g = next();  // a ratio of 1 but in a few cells
        } else if (row >= 45) {
            // All water, dry, and NaN cells among ordinary ones, so that the report has cells in many columns.
            b = k % 97 == 0 ? 100.0f : k % 89 == 0 ? 0.0f : 100.0f * next();
            g = k % 83 == 0 ? nan : next();
        }
        water.values.push_back(b);
        frac.values.push_back(g);
        first.values.push_back(k % 101 == 0 ? odd[(k / 101) % odd.size()] : (100.0f - b) * next());
        second.values.push_back(100.0f - b - first.values.back());
    }
    const GridFile met{GRDDED3, cols, rows, 1, 1, 2026001, 0, 0, "KLTEST", {frac}};
    const GridFile lu{GRDDED3, cols, rows, 1, 1, 2026001, 0, 0, "KLTEST", {first, water, second}};
    // The classes pass a piece at a time from a classic land-use file; from a netCDF-4 one they are read
    // whole, corrected in the program's grid and written from there.
    ASSERT_EQ(write_grid_file(met_path(), met), "");
    ASSERT_EQ(write_grid_file(lu_path(), lu), "");
    for (const bool netcdf4 : {false, true}) {
        SCOPED_TRACE(netcdf4 ? "netCDF-4 land-use file" : "classic land-use file");
        if (netcdf4) {
            const std::string classic = dir.file("landuse-classic.nc");
            std::filesystem::rename(lu_path(), classic);
            ASSERT_EQ(run_program({"/usr/bin/nccopy", "-k", "nc4", classic, lu_path()}, {}).status, 0);
        }
        std::filesystem::remove(out_path());
        const RunResult r = run_unattended();
        ASSERT_EQ(r.status, 0) << read_file(dir.file("karvo.log")).value_or("");
        const GridContents out = read_grid_file(out_path());
        ASSERT_EQ(out.error, "");
        std::size_t wrong = 0;
        for (const GridVar& v : lu.vars) {
            const std::vector<float>& got = out.values.at(v.name);
            ASSERT_EQ(got.size(), cells) << v.name;
            for (std::size_t k = 0; k < cells; ++k) {
                const float b = water.values[k], g = frac.values[k];
                const float ratio = land_ratio(b, g);
                float want = v.name == "MODIS_0" ? (b == 100.0f ? 100.0f : 100.0f * g) : v.values[k] * ratio;
                // Of two NaNs multiplied, the class's comes out (quiet).
                if (v.name != "MODIS_0" && std::isnan(v.values[k]) && std::isnan(ratio)) {
                    want = std::bit_cast<float>(std::bit_cast<uint32_t>(v.values[k]) | 0x00400000u);
                }
                if (std::bit_cast<uint32_t>(got[k]) != std::bit_cast<uint32_t>(want)) {
                    if (++wrong <= 5) {
                        ADD_FAILURE() << v.name << " at cell " << k << ": " << got[k] << " (bits " << std::hex
                                      << std::bit_cast<uint32_t>(got[k]) << ") instead of " << want << " (bits "
                                      << std::bit_cast<uint32_t>(want) << ")";
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0u);

        std::vector<std::pair<int, int>> want_reported;
        for (int c = 1; c <= cols; ++c) {
            for (int row = 1; row <= rows; ++row) {
                const std::size_t k = static_cast<std::size_t>(row - 1) * cols + static_cast<std::size_t>(c - 1);
                if (land_ratio(water.values[k], frac.values[k]) > 1.25f) want_reported.emplace_back(c, row);
            }
        }
        std::vector<std::pair<int, int>> reported;
        for (const std::string& line : program_lines(r.out)) {
            if (const std::optional<Report> p = parse_report(line)) {
                reported.emplace_back(p->c, p->r);
                EXPECT_EQ(p->count, static_cast<int>(reported.size()));
            }
        }
        EXPECT_GT(want_reported.size(), 1000u);
        EXPECT_TRUE(reported == want_reported)
            << reported.size() << " cells reported, " << want_reported.size() << " expected";
    }
}

// The report line of a cell written one value at a time: the column, the row, the ratio, the land-use
// land, the meteorology land and the count, each after one blank, integers in decimal and reals as
// printf's "%.9G" writes them.
std::string reference_report_line(int c, int r, float ratio, float lu_land, float met_land, int64_t count) {
    char line[200];
    std::snprintf(line, sizeof line, " %d %d %.9G %.9G %.9G %lld", c, r, static_cast<double>(ratio),
                  static_cast<double>(lu_land), static_cast<double>(met_land), static_cast<long long>(count));
    return line;
}

// A meteorology water fraction whose land share, 100 less 100 times it, is exactly met_land.
float glu_for_met_land(float met_land) {
    float g = (100.0f - met_land) / 100.0f;
    for (int i = 0; i < 64 && 100.0f - 100.0f * g != met_land; ++i) {
        g = std::nextafter(g, 100.0f - 100.0f * g > met_land ? 2.0f : -2.0f);
    }
    return g;
}

// Thousands of cells reported across the report's two blocks of columns (1024 and 76 wide), with the cells
// whose numbers take the other forms of the line among them: the report on standard output is, byte for
// byte, the lines of the reported cells written one value at a time, column by column and within a column
// row by row, the count running.
TEST_F(KarvoLuntessim, ReportIsEveryReportedCellsLineByteForByte) {
    constexpr int cols = 1100, rows = 40;
    constexpr std::size_t cells = std::size_t{cols} * rows;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tie = 641.0f / 512.0f;  // 1.251953125: halfway between two numbers of 9 digits
    struct Edge {
        int c, r;
        float blu, glu;
    };
    const std::vector<Edge> edges = {
        {1, 1, 20.0f, 0.0f},                                // ratio exactly 1.25: not reported
        {1, 40, water_just_past_threshold(), 0.0f},         // just above 1.25: reported
        {1024, 1, 50.0f, -inf},                             // meteorology land and ratio infinite
        {1024, 40, 150.0f, inf},                            // both lands negative, one infinite
        {1025, 1, std::nextafter(100.0f, 0.0f), 0.0f},      // the least land: a ratio in exponent form
        {1025, 20, std::nextafter(100.0f, 0.0f), -1.0e6f},  // a ratio beyond 10 to the 9th
        {1100, 1, -1.0e9f, -1.0e10f},                       // lands beyond 10 to the 9th
        {1100, 40, 99.0f, glu_for_met_land(tie)},           // ratio and meteorology land halfway
        {2, 5, 100.0f - tie, 0.0f},                         // land-use land halfway
        {3, 5, 100.0f, 0.3f},                               // entirely water: ratio 1
        {1023, 7, 10.0f, nan},                              // NaN ratio: not reported
        {1026, 7, 50.0f, 0.0f},                             // ratio 2
        {1099, 9, 60.0f, 0.1f},                             // ratio 2.25
        {700, 3, 99.9999f, 0.0f},                           // land-use land just below 10 to the -4th
    };
    ASSERT_EQ(100.0f - 100.0f * glu_for_met_land(tie), tie);
    uint32_t seed = 2026;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    // The meteorology water is the land-use water moved at random by up to 0.15.
    GridVar water{"MODIS_0"}, frac{"LUFRAC_17"}, land{"MODIS_1"};
    for (std::size_t k = 0; k < cells; ++k) {
        const float u = next();
        water.values.push_back(100.0f * u);
        frac.values.push_back(std::clamp(u + 0.15f * (2.0f * next() - 1.0f), 0.0f, 1.0f));
    }
    for (const Edge& e : edges) {
        const std::size_t k = static_cast<std::size_t>(e.r - 1) * cols + static_cast<std::size_t>(e.c - 1);
        water.values[k] = e.blu;
        frac.values[k] = e.glu;
    }
    for (std::size_t k = 0; k < cells; ++k) land.values.push_back(100.0f - water.values[k]);
    const GridFile met{GRDDED3, cols, rows, 1, 1, 2026001, 0, 0, "KLTEST", {frac}};
    const GridFile lu{GRDDED3, cols, rows, 1, 1, 2026001, 0, 0, "KLTEST", {water, land}};
    RunResult r;
    run_on(met, lu, r);
    ASSERT_EQ(r.status, 0);

    std::string want;
    int64_t count = 0;
    for (int c = 1; c <= cols; ++c) {
        for (int row = 1; row <= rows; ++row) {
            const std::size_t k = static_cast<std::size_t>(row - 1) * cols + static_cast<std::size_t>(c - 1);
            const float b = water.values[k], g = frac.values[k];
            const float ratio = land_ratio(b, g);
            if (ratio > 1.25f) {
                want += reference_report_line(c, row, ratio, 100.0f - b, 100.0f - 100.0f * g, ++count) + "\n";
            }
        }
    }
    EXPECT_GT(count, 5000);
    const std::string intro_end = "     <RETURN> key.\n\n";
    const std::size_t begin = r.raw.find(intro_end);
    ASSERT_NE(begin, std::string::npos) << r.raw.substr(0, 2000);
    const std::size_t from = begin + intro_end.size();
    const std::size_t to = r.raw.find(" Reading var = ", from);
    ASSERT_NE(to, std::string::npos);
    const std::string got = r.raw.substr(from, to - from);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    // The lines of the cells whose numbers take the other forms, as the program has always written them:
    // infinities, exponent forms, and values halfway between two of 9 digits, rounded to the even one.
    for (const char* line :
         {" 1 40 1.25000012 79.9999924 100 5\n", " 2 5 79.8751984 1.25195312 100 7\n", " 1024 1 INF 50 INF 6101\n",
          " 1024 40 INF -50 -INF 6109\n", " 700 3 1008246.12 9.91821289E-05 100 4228\n",
          " 1025 1 13107200 7.62939453E-06 100 6110\n", " 1025 20 1.31072126E+13 7.62939453E-06 100000096 6114\n",
          " 1100 1 999.999878 1.00000013E+09 9.99999996E+11 6570\n", " 1100 40 1.25195312 1 1.25195312 6575\n"}) {
        EXPECT_NE(got.find(line), std::string::npos) << line;
    }
}

// Along a coast, runs of cells share one ratio: 0 where the meteorology grid calls a cell water and the
// land use does not, 1 where the two agree or the land use is all water, and one other value. Runs of 63,
// 64 and 65 cells, beginning on, just after and just before a multiple of 64 cells, after mixed cells or
// after a run of another ratio, with mixed cells after them: every class of every cell follows the
// formula, so that no mixed cell is taken into a run beside it.
TEST_F(KarvoLuntessim, RunsOfOneRatioAndTheCellsAroundThemFollowTheFormulas) {
    struct Kind {
        const char* name;
        float blu, glu;
    };
    const Kind kinds[] = {{"ratio 0", 50.0f, 1.0f},
                          {"ratio 1, dry", 0.0f, 0.0f},
                          {"ratio 1, all water", 100.0f, 0.25f},
                          {"ratio 1.125", 20.0f, 0.1f}};
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    std::vector<float> blu, glu;
    auto mixed = [&] {
        blu.push_back(100.0f * next());
        glu.push_back(next());
    };
    auto run = [&](const Kind& kind, std::size_t length) {
        blu.insert(blu.end(), length, kind.blu);
        glu.insert(glu.end(), length, kind.glu);
    };
    // The grid begins with a run; then each kind of run after mixed cells, and each after a run of
    // another kind (land, then sea, then the coast), each followed by mixed cells.
    run(kinds[0], 64);
    for (const Kind& kind : kinds) {
        for (const Kind* before : {static_cast<const Kind*>(nullptr), &kinds[1], &kinds[0]}) {
            if (before == &kind) continue;
            for (const std::size_t length : {63, 64, 65}) {
                for (const std::size_t start : {0, 1, 63}) {
                    for (int i = 0; i < 3; ++i) mixed();
                    if (before == nullptr) {
                        while (blu.size() % 64 != start) mixed();
                    } else {
                        while (blu.size() % 64 != 0) mixed();
                        run(*before, 64 + start);
                    }
                    run(kind, length);
                }
            }
        }
    }
    for (int i = 0; i < 70; ++i) mixed();
    constexpr int cols = 64;
    while (blu.size() % cols != 0) mixed();
    const int rows = static_cast<int>(blu.size() / cols);
    GridVar water{"MODIS_0", blu}, frac{"LUFRAC_17", glu}, first{"MODIS_1"}, second{"MODIS_2"};
    for (std::size_t k = 0; k < blu.size(); ++k) {
        first.values.push_back((100.0f - blu[k]) * next());
        second.values.push_back(100.0f - blu[k] - first.values.back());
    }
    const GridFile met{GRDDED3, cols, rows, 1, 1, 2026001, 0, 0, "KLTEST", {frac}};
    const GridFile lu{GRDDED3, cols, rows, 1, 1, 2026001, 0, 0, "KLTEST", {first, water, second}};
    RunResult r;
    const GridContents out = run_on(met, lu, r);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(out.error, "");
    for (const GridVar& v : lu.vars) {
        const std::vector<float>& got = out.values.at(v.name);
        ASSERT_EQ(got.size(), blu.size()) << v.name;
        int wrong = 0;
        for (std::size_t k = 0; k < blu.size(); ++k) {
            const float want = v.name == "MODIS_0" ? (blu[k] == 100.0f ? 100.0f : 100.0f * glu[k])
                                                   : v.values[k] * land_ratio(blu[k], glu[k]);
            if (std::bit_cast<uint32_t>(got[k]) != std::bit_cast<uint32_t>(want) && ++wrong <= 5) {
                ADD_FAILURE() << v.name << " at cell " << k << " (land-use water " << blu[k] << ", meteorology water "
                              << glu[k] << "): " << got[k] << " instead of " << want;
            }
        }
    }
}

// A write that fails ends the run with the variable and the output named, and the output the run created
// removed; a bad GANTO_LOG_WRITE makes the first write of the run fail.
TEST_F(KarvoLuntessim, FailedWriteEndsTheRun) {
    write_inputs(standard_inputs());
    const RunResult r = run_unattended({"GANTO_LOG_WRITE=maybe"});
    expect_failure(r, 2, "KARVO_LUNTESSIM",
                   "Could not write variable MODIS_1 to file OUTFILE; the incomplete output file OUTFILE was removed",
                   "(2026001:000000)");
    EXPECT_TRUE(contains(r.log, "     Bad environment vble \"GANTO_LOG_WRITE\""));
    EXPECT_TRUE(contains(r.log,
                         "     Output file \"OUTFILE\" is incomplete: this run wrote 0 of its 4 variables "
                         "before it failed on \"MODIS_1\""));
    EXPECT_EQ(variables_read(r.out), 1u);
    EXPECT_FALSE(std::filesystem::exists(out_path()));
}

// Makes the file a netCDF-4 copy of itself that stores the variable's values with a checksum (HDF5's
// Fletcher-32 filter, number 3), and changes one byte of them: the file opens, every other variable reads,
// and only a read of that one finds the fault.
void damage_chunk(const std::string& path, const std::string& var, const std::vector<float>& values,
                  const std::string& scratch) {
    std::filesystem::rename(path, scratch);
    ASSERT_EQ(run_program({"/usr/bin/nccopy", "-k", "nc4", "-F", var + ",3", scratch, path}, {}).status, 0);
    std::string bytes = read_file(path).value_or("");
    const std::string stored(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    const std::size_t at = bytes.find(stored);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(stored, at + 1), std::string::npos);
    bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x10);
    write_file(path, bytes);
}

// A class whose read fails after the output is open (a damaged netCDF-4 chunk, which nothing but the read
// finds) leaves nothing that reads as written by this run: an output the run created is removed; in the
// output of a first run, the classes this run wrote and the one it failed on read as not written (and,
// the output being time-independent, hold their fill value for other readers), and the class it never
// reached keeps the first run's values. The closing lines say so.
TEST_F(KarvoLuntessim, ClassThatFailsToReadLeavesNothingWrittenByTheRun) {
    const Inputs first = standard_inputs();
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "the output of a first run" : "no output before");
        for (const auto& f : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(f.path());
        write_inputs(first);
        if (existing) {
            ASSERT_EQ(run_unattended().status, 0);
        }
        // The user corrects the meteorology file; one land-use class is damaged.
        Inputs second = first;
        for (float& g : second.met.vars[1].values) g *= 0.5f;
        std::filesystem::remove(met_path());
        ASSERT_EQ(write_grid_file(met_path(), second.met), "");
        damage_chunk(lu_path(), "modis_0", find_var(first.lu, "modis_0")->values, dir.file("landuse-classic.nc"));

        const RunResult r = run_unattended();
        expect_failure(r, 2, "KARVO_LUNTESSIM",
                       "Could not read variable modis_0 from file VELK4" +
                           std::string(existing ? "; output file OUTFILE is incomplete"
                                                : "; the incomplete output file OUTFILE was removed"),
                       "(2026001:000000)");
        EXPECT_EQ(variables_read(r.out), 3u);
        expect_in_order(r.log, {"     Output file \"OUTFILE\" is incomplete: this run wrote 2 of its 4 variables "
                                "before it failed on \"modis_0\":",
                                "     \"MODIS_1\"    \"MODIS_0\"",
                                existing ? "     The step of each of these variables and of \"modis_0\" is marked "
                                           "not written in \"OUTFILE\""
                                         : "     Removed the incomplete output file \"OUTFILE\", which this run "
                                           "created: " +
                                               out_path()});
        if (!existing) {
            EXPECT_FALSE(std::filesystem::exists(out_path()));
            continue;
        }
        const GridContents out = read_grid_file(out_path());
        ASSERT_EQ(out.error, "");
        for (const char* name : {"MODIS_1", "MODIS_0", "modis_0"}) {
            EXPECT_EQ(out.values.count(name), 0u) << name;
            EXPECT_EQ(stored_floats(out_path(), name), std::vector<float>(CELLS, NC_FILL_FLOAT)) << name;
        }
        ASSERT_EQ(out.values.count("MODIS_2"), 1u);
        expect_bits(out.values.at("MODIS_2"), expected_output(first).at("MODIS_2"), "MODIS_2");
    }
}

// Another program changes the output's path while the run looks at it and opens it: it moves there the
// output of another run of the same description, or removes the output of a first run. After whichever of
// the run's looks at the path it acts, a run that fails after the open removes only a file that its own
// open created, and leaves none of its own behind: another's file stays, with the class the run never
// reached as it was.
TEST_F(KarvoLuntessim, FailedRunRemovesOnlyAFileItsOwnOpenCreated) {
    const Inputs in = standard_inputs();
    const std::string other = dir.file("other.nc"), mark = dir.file("race.mark");
    // The library is loaded ahead of the sanitizer's runtime, which must not refuse to start for it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    // One run, the other program acting after the run's look at the path; false when the run looked fewer
    // times.
    auto race = [&](bool put, int look, bool& acted) {
        for (const auto& f : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(f.path());
        write_inputs(in);
        ASSERT_EQ(run_unattended().status, 0);
        if (put) std::filesystem::rename(out_path(), other);
        damage_chunk(lu_path(), "modis_0", find_var(in.lu, "modis_0")->values, dir.file("landuse-classic.nc"));

        std::vector<std::string> env = {"LD_PRELOAD=" GANTO_RACE_PRELOAD, asan_options, "GANTO_RACE_PATH=" + out_path(),
                                        "GANTO_RACE_AFTER=" + std::to_string(look), "GANTO_RACE_MARK=" + mark};
        if (put) env.push_back("GANTO_RACE_PUT=" + other);
        const RunResult r = run_unattended(env);
        const std::optional<std::string> done = read_file(mark);
        acted = done.has_value();
        if (!acted) return;
        ASSERT_EQ(*done, "0") << "the other program's change failed";
        const std::string log = read_file(dir.file("karvo.log")).value_or("");
        EXPECT_EQ(r.status, 2) << log;
        if (!put) {
            EXPECT_FALSE(std::filesystem::exists(out_path())) << log;
            return;
        }
        EXPECT_EQ(log.find("Removed the incomplete output file"), std::string::npos) << log;
        const GridContents out = read_grid_file(out_path());
        ASSERT_EQ(out.error, "") << log;
        ASSERT_EQ(out.values.count("MODIS_2"), 1u);
        expect_bits(out.values.at("MODIS_2"), expected_output(in).at("MODIS_2"), "MODIS_2");
    };
    for (const bool put : {true, false}) {
        int looks = 0;
        for (bool acted = true; acted && looks < 12;) {
            SCOPED_TRACE(std::string(put ? "another run's output put at the path" : "the output removed") +
                         " after look " + std::to_string(looks + 1));
            race(put, looks + 1, acted);
            if (acted) ++looks;
        }
        // Two looks of the check that the output is not an input, and the open's own.
        EXPECT_GE(looks, 3);
    }
}

// A run whose output is held in memory and that fails after the output is open has nothing on disk to
// remove or mark: the closing lines name the output as incomplete, and nothing else is tried.
TEST_F(KarvoLuntessim, FailedRunWithItsOutputInMemoryTouchesNoFile) {
    const Inputs in = standard_inputs();
    write_inputs(in);
    damage_chunk(lu_path(), "modis_0", find_var(in.lu, "modis_0")->values, dir.file("landuse-classic.nc"));
    const Contents before = contents_of({met_path(), lu_path(), dir.file("BUFFERED"), "BUFFERED"});
    const RunResult r = run({"GRIDCRO2D=" + met_path(), "VELK4=" + lu_path(), "OUTFILE=BUFFERED", "PROMPTFLAG=N"});
    expect_failure(r, 2, "KARVO_LUNTESSIM",
                   "Could not read variable modis_0 from file VELK4; output file OUTFILE is incomplete",
                   "(2026001:000000)");
    expect_in_order(r.log, {"     Output file \"OUTFILE\" is incomplete: this run wrote 2 of its 4 variables "
                            "before it failed on \"modis_0\":",
                            "     \"MODIS_1\"    \"MODIS_0\""});
    for (const std::string& l : r.log) {
        EXPECT_EQ(l.find("marked not written"), std::string::npos) << l;
        EXPECT_EQ(l.find("RMFILE"), std::string::npos) << l;
        EXPECT_EQ(l.find("Removed"), std::string::npos) << l;
    }
    EXPECT_TRUE(contents_of({met_path(), lu_path(), dir.file("BUFFERED"), "BUFFERED"}) == before);
}

// An allocation that fails ends the run through the memory check, naming the grid. The grids are of
// 16384 x 16384 cells, a GiB each, allocated in the order BLU, BFIX, GLU, GBRATIO and not touched before
// the last: in an address space of 0.75 GiB the first fails, of 1.75 GiB the second, and so on. The inputs
// need no data for it (the files are headers only), since nothing is read before the grids are there.
TEST_F(KarvoLuntessim, FailedAllocationNamesTheGrid) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit in a limited address space";
#else
    constexpr int side = 16384;
    Fixture met, lu;
    for (Fixture* f : {&met, &lu}) {
        f->ncols = f->nrows = side;
        f->nlays = 1;
        f->xorig = f->yorig = -0.5 * side * f->xcell;
    }
    met.vars = {{"LUFRAC_17", "float", "fraction", "water fraction"}};
    lu.vars = {{"MODIS_0", "float", "percent", "water"}};
    met.write(met_path());
    lu.write(lu_path());
    const Contents before = files();
    const std::vector<std::pair<const char*, long>> grids = {
        {"BLU", 768L << 10}, {"BFIX", 1792L << 10}, {"GLU", 2816L << 10}, {"GBRATIO", 3840L << 10}};
    for (const auto& [grid, kilobytes] : grids) {
        SCOPED_TRACE(grid);
        std::vector<std::string> env = default_names();
        env.push_back("PROMPTFLAG=N");
        const RunResult r = run(env, std::nullopt, kilobytes);
        expect_failure(r, 2, "KARVO_LUNTESSIM:CHECKMEM",
                       "Failure allocating memory for \"" + std::string(grid) + "\":  STATUS=        12");
        EXPECT_TRUE(files() == before);
    }
#endif
}

TEST_F(KarvoLuntessim, MeteorologyLayersBeyondTheFirstAreNotUsed) {
    Inputs in = standard_inputs();
    GridFile met = in.met;
    met.nlays = 2;
    for (GridVar& v : met.vars) {
        std::vector<float> second(CELLS, 0.875f);
        v.values.insert(v.values.end(), second.begin(), second.end());
    }
    ASSERT_EQ(write_grid_file(met_path(), met), "");
    ASSERT_EQ(write_grid_file(lu_path(), in.lu), "");
    const RunResult r = run_unattended();
    ASSERT_EQ(r.status, 0) << read_file(dir.file("karvo.log")).value_or("");
    expect_repaired_output(in, out_path());
}

TEST_F(KarvoLuntessim, TimeSteppedFilesAreUsedAtTheLandUseStart) {
    // The land-use file starts at 1:00; the meteorology file has hourly records from 0:00, the first of
    // them all water.
    Inputs in = standard_inputs();
    in.lu.tstep = 10000;
    in.lu.stime = 10000;
    GridFile met = in.met;
    met.tstep = 10000;
    for (GridVar& v : met.vars) {
        v.later = {v.values, std::vector<float>(CELLS, 0.25f)};
        v.values.assign(CELLS, 1.0f);
    }
    ASSERT_EQ(write_grid_file(met_path(), met), "");
    ASSERT_EQ(write_grid_file(lu_path(), in.lu), "");
    const RunResult r = run_unattended();
    ASSERT_EQ(r.status, 0) << read_file(dir.file("karvo.log")).value_or("");
    const GridContents out = read_grid_file(out_path());
    EXPECT_EQ(out.b->TSTEP, 10000);
    EXPECT_EQ(out.b->SDATE, 2026001);
    EXPECT_EQ(out.b->STIME, 10000);
    EXPECT_EQ(out.b->MXREC, 1);
    expect_repaired_output(in, out_path());
}

// ---- The output file that exists already ----

TEST_F(KarvoLuntessim, ExistingOutputThatMatchesIsRewritten) {
    const Inputs in = standard_inputs();
    write_inputs(in);
    GridFile old = in.lu;
    for (GridVar& v : old.vars) v.values.assign(CELLS, -1.0f);
    ASSERT_EQ(write_grid_file(out_path(), old), "");

    const RunResult r = run_unattended();
    ASSERT_EQ(r.status, 0) << read_file(dir.file("karvo.log")).value_or("");
    EXPECT_TRUE(contains(r.log, "     \"OUTFILE\" opened as UNKNOWN(R-W)"));
    expect_repaired_output(in, out_path());
    EXPECT_EQ(global_text_att(out_path(), "UPNAM"), std::optional<std::string>("KARVO_LUNTESSIM "));
}

TEST_F(KarvoLuntessim, ExistingOutputThatDoesNotMatchIsRefused) {
    const Inputs in = standard_inputs();
    write_inputs(in);
    struct Case {
        const char* label;
        std::function<void(GridFile&)> edit;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"other grid", [](GridFile& f) { f.ncols = 3; }, "     Inconsistent file attribute NCOLS for file OUTFILE"},
        {"other variables", [](GridFile& f) { f.vars[0].name = "MODIS_9"; },
         "     Inconsistent variable list for file OUTFILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(out_path());
        GridFile old = in.lu;
        c.edit(old);
        for (GridVar& v : old.vars) v.values.clear();
        ASSERT_EQ(write_grid_file(out_path(), old), "");
        const Contents before = files();
        const RunResult r = run_unattended();
        expect_failure(r, 2, "KARVO_LUNTESSIM", "Could not open file \"OUTFILE\".");
        EXPECT_TRUE(contains(r.log, c.warning));
        EXPECT_EQ(variables_read(r.out), 0u);
        EXPECT_TRUE(files() == before);
    }
}

// An output that is one of the inputs, by whatever path, is refused before anything opens it for writing.
TEST_F(KarvoLuntessim, OutputThatIsAnInputIsRefused) {
    write_inputs(standard_inputs());
    std::filesystem::create_symlink(lu_path(), dir.file("link.nc"));
    std::filesystem::create_hard_link(met_path(), dir.file("hard.nc"));
    struct Case {
        const char* label;
        std::string out_value;           // the value of the output's logical name
        std::optional<std::string> answers;  // none: nothing is asked
        std::string out_name, input;
    };
    const std::string lu_input = "VELK4", met_input = "GRIDCRO2D";
    const std::vector<Case> cases = {
        {"the land-use path", lu_path(), std::nullopt, "OUTFILE", lu_input},
        {"a symbolic link to the land-use file", dir.file("link.nc"), std::nullopt, "OUTFILE", lu_input},
        {"a ./ path to the land-use file", dir.path() + "/./landuse.nc", std::nullopt, "OUTFILE", lu_input},
        {"the land-use path, synchronised", lu_path() + " -v", std::nullopt, "OUTFILE", lu_input},
        {"the land-use path as a native binary file", "BIN:" + lu_path(), std::nullopt, "OUTFILE", lu_input},
        {"the meteorology path", met_path(), std::nullopt, "OUTFILE", met_input},
        {"a hard link to the meteorology file, answered", dir.file("hard.nc"), "y\n\n\nMY_OUT\n", "MY_OUT", met_input},
        {"the land-use logical name, answered", lu_path(), "y\n\n\nVELK4\n", "VELK4", lu_input},
    };
    const Contents before = contents_of({met_path(), lu_path(), out_path()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> env = {"GRIDCRO2D=" + met_path(), "VELK4=" + lu_path(),
                                        c.out_name + "=" + c.out_value};
        if (!c.answers) env.push_back("PROMPTFLAG=N");
        const RunResult r = run(env, c.answers);
        expect_failure(r, 2, "KARVO_LUNTESSIM",
                       "Output file \"" + c.out_name + "\" is the same file as the input file \"" + c.input +
                           "\"; the output must be another file");
        // The path of the file on disk: without the synchronisation mark and the prefix of its kind.
        std::string path = c.out_value.substr(0, c.out_value.find(" -v"));
        if (path.starts_with("BIN:")) path.erase(0, 4);
        EXPECT_EQ(count_of(r.log, "     " + std::string(Text<NAMELEN3>(c.out_name).view()) + ":" + path), 1u);
        EXPECT_EQ(variables_read(r.out), 0u);
        EXPECT_TRUE(contents_of({met_path(), lu_path(), out_path()}) == before);
    }
}

// ---- Runs that end early ----

struct Refusal {
    const char* label;
    std::function<void(Inputs&)> edit;
    std::string message;
    std::string when;                   // the date and time of the closing paragraph, "" when none
    std::vector<std::string> env = {};  // more settings of the run
    std::function<void(const std::string& path)> damage = {};  // done to the land-use file once written
};

const std::string NAMED_ALL =
    "File \"VELK4\": a variable is named \"ALL\", the name that stands for all variables; the program needs each "
    "variable by its own name";

std::vector<float> cells_of(std::size_t n, float value) { return std::vector<float>(n, value); }

const std::vector<Refusal> REFUSALS = {
    // Inputs the program's grids cannot hold.
    {"MetColumns",
     [](Inputs& in) {
         in.met.ncols = 5;
         for (GridVar& v : in.met.vars) v.values = cells_of(5 * NROWS, 0.5f);
     },
     "File \"GRIDCRO2D\": NCOLS is 5; the land-use file \"VELK4\" has 4", ""},
    {"MetRows",
     [](Inputs& in) {
         in.met.nrows = 2;
         for (GridVar& v : in.met.vars) v.values = cells_of(NCOLS * 2, 0.5f);
     },
     "File \"GRIDCRO2D\": NROWS is 2; the land-use file \"VELK4\" has 3", ""},
    {"LandUseLayers",
     [](Inputs& in) {
         in.lu.nlays = 2;
         for (GridVar& v : in.lu.vars) v.values = cells_of(2 * CELLS, 10.0f);
     },
     "File \"VELK4\": NLAYS is 2; the program needs 1", ""},
    {"CustomLandUse",
     [](Inputs& in) {
         in.lu.ftype = CUSTOM3;
         for (GridVar& v : in.lu.vars) v.values.clear();
     },
     "File \"VELK4\": FTYPE is -1; the program needs a gridded file (FTYPE 1, 7 or 8)", ""},
    {"BoundaryMet",
     [](Inputs& in) {
         in.met.ftype = BNDARY3;
         for (GridVar& v : in.met.vars) v.values.clear();
     },
     "File \"GRIDCRO2D\": FTYPE is 2; the program needs a gridded file (FTYPE 1, 7 or 8)", ""},
    {"IntegerClass", [](Inputs& in) { in.lu.vars[3].type = ZUINT; },
     "File \"VELK4\": VTYPE of variable \"MODIS_2\" is 4; the program needs 5 (32-bit float)", ""},
    {"DoubleClass", [](Inputs& in) { in.lu.vars[0].type = ZUDBLE; },
     "File \"VELK4\": VTYPE of variable \"MODIS_1\" is 6; the program needs 5 (32-bit float)", ""},
    {"DoubleWaterFraction", [](Inputs& in) { in.met.vars[1].type = ZUDBLE; },
     "File \"GRIDCRO2D\": VTYPE of variable \"LUFRAC_17\" is 6; the program needs 5 (32-bit float)", ""},
    // Records that cannot be read.
    {"NoWaterClass", [](Inputs& in) { in.lu.vars.erase(in.lu.vars.begin() + 1); },
     "Could not read variable MODIS_0 from file VELK4", "(2026001:000000)"},
    {"NoLandUseVariables", [](Inputs& in) { in.lu.vars.clear(); }, "Could not read variable MODIS_0 from file VELK4",
     "(2026001:000000)"},
    {"NoWaterFraction", [](Inputs& in) { in.met.vars.pop_back(); },
     "Could not read variable LUFRAC_17 from file GRIDCRO2D", "(2026001:000000)"},
    {"NoMetRecordAtLandUseTime",
     [](Inputs& in) {
         in.met.tstep = 10000;  // hourly, one record at 0:00
         in.lu.stime = 30000;
     },
     "Could not read variable LUFRAC_17 from file GRIDCRO2D", "(2026001:030000)"},
    // A class without its step would be found only in the pass over the variables, the output half written.
    {"ClassWithoutRecord", [](Inputs& in) { in.lu.vars[3].values.clear(); },
     "File \"VELK4\": variable \"MODIS_2\" has no record at the file's start date and time", "(2026001:000000)"},
    {"ClassWithoutRecordInTimeSteppedFile",
     [](Inputs& in) {
         in.lu.tstep = in.met.tstep = 10000;
         in.lu.vars[0].values.clear();
     },
     "File \"VELK4\": variable \"MODIS_1\" has no record at the file's start date and time", "(2026001:000000)"},
    // So would a class flagged written whose values the file does not hold: a time-stepped file of one
    // record cut inside it, as a copy still under way leaves it (the record's flags come first and are whole).
    {"ClassCutShort",
     [](Inputs& in) { in.lu.tstep = 10000; },
     "File \"VELK4\": variable \"MODIS_2\" has a record at the file's start date and time, but the file ends "
     "before its values",
     "(2026001:000000)",
     {},
     [](const std::string& path) { std::filesystem::resize_file(path, std::filesystem::file_size(path) - 8); }},
    // "ALL" is a legal variable name, but read3 and write3 take it for every variable.
    {"VariableNamedAll",
     [](Inputs& in) {
         in.lu.vars.insert(in.lu.vars.begin() + 2, GridVar{"ALL", std::vector<float>(CELLS, 7.0f)});
     },
     NAMED_ALL, ""},
    {"VariableNamedAllWithHeaderChecks",
     [](Inputs& in) {
         in.lu.vars.push_back(GridVar{"ALL", std::vector<float>(CELLS, 7.0f)});
     },
     NAMED_ALL,
     "",
     {"GANTO_CHECK_HEADERS=Y"}},
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.label; }

class KarvoRefusal : public KarvoLuntessim, public ::testing::WithParamInterface<Refusal> {};

// Each ends with status 2 and the reason naming the file, before the output file is made and with no byte
// of the inputs changed.
TEST_P(KarvoRefusal, EndsBeforeTheOutputIsMade) {
    Inputs in = standard_inputs();
    GetParam().edit(in);
    write_inputs(in);
    if (GetParam().damage) GetParam().damage(lu_path());
    const Contents before = files();
    const RunResult r = run_unattended(GetParam().env);
    expect_failure(r, 2, "KARVO_LUNTESSIM", GetParam().message, GetParam().when);
    EXPECT_FALSE(std::filesystem::exists(out_path()));
    EXPECT_TRUE(files() == before);
    EXPECT_EQ(variables_read(r.out), 0u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, KarvoRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& p) { return std::string(p.param.label); });

// The sample tool's summary reads every land-use variable by its name as well.
TEST_F(KarvoLuntessim, SampleSummaryRefusesAVariableNamedAll) {
    Inputs in = standard_inputs();
    in.lu.vars.push_back(GridVar{"ALL", std::vector<float>(CELLS, 7.0f)});
    write_inputs(in);
    const std::string tool = GANTO_TEST_BINARY_DIR "/app/ganto_sample";
    const auto r = run_program({tool, "summary", met_path(), lu_path(), lu_path()}, {});
    EXPECT_EQ(r.status, 1);
    const std::string message = " has a variable named \"ALL\", the name that stands for all variables";
    EXPECT_EQ(split_lines(r.out), Lines{"ganto_sample: " + lu_path() + message});
}

TEST_F(KarvoLuntessim, MissingInputFileEndsTheRun) {
    const Inputs in = standard_inputs();
    for (const std::string name : {"GRIDCRO2D", "VELK4"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove(met_path());
        std::filesystem::remove(lu_path());
        ASSERT_EQ(write_grid_file(name == "GRIDCRO2D" ? lu_path() : met_path(), name == "GRIDCRO2D" ? in.lu : in.met),
                  "");
        const RunResult r = run_unattended();
        expect_failure(r, 2, "KARVO_LUNTESSIM", "Could not open file set \"" + name + "\".");
        EXPECT_FALSE(std::filesystem::exists(out_path()));
    }
}


// A logical name that stands for a numbered set (its path absent, the path with ".1" before the
// extension present) opens as a set, but no file is open under the set's own name to be described.
TEST_F(KarvoLuntessim, NumberedSetCannotBeDescribed) {
    const Inputs in = standard_inputs();
    for (const std::string name : {"GRIDCRO2D", "VELK4"}) {
        SCOPED_TRACE(name);
        for (const auto& f : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(f.path());
        const bool met = name == "GRIDCRO2D";
        GridFile member = met ? in.met : in.lu;
        member.lines = {"/NUMBER OF FILES/   1",
                        "/NUMBER OF VARIABLES/" + std::string(met ? "   2" : "   4")};
        ASSERT_EQ(write_grid_file(dir.file("set.1.nc"), member), "");
        ASSERT_EQ(write_grid_file(met ? lu_path() : met_path(), met ? in.lu : in.met), "");
        const RunResult r = run_unattended({name + "=" + dir.file("set.nc")});
        expect_failure(r, 2, "KARVO_LUNTESSIM", "Could not get description of file \"" + name + "\"");
        EXPECT_TRUE(contains(r.log, "     \"" + name + "1\" opened as OLD:READ-ONLY"));
        EXPECT_FALSE(std::filesystem::exists(out_path()));
    }
}

// ---- Interactive runs ----

TEST_F(KarvoLuntessim, BlankAnswersTakeTheDefaults) {
    const Inputs in = standard_inputs();
    write_inputs(in);
    const RunResult r = run(default_names(), "\n\n\n\n");
    ASSERT_EQ(r.status, 0) << read_file(dir.file("karvo.log")).value_or("");
    expect_repaired_output(in, out_path());

    // The file-set prompts go to standard output, after a blank line; the question and the output prompt
    // to the log.
    const Lines sets = {"", "     Enter logical name for GRIDCRO2D file [GRIDCRO2D] >>", "",
                        "     Enter logical name for VELK4 landuse file [VELK4] >>"};
    EXPECT_NE(std::search(r.out.begin(), r.out.end(), sets.begin(), sets.end()), r.out.end());
    // As written, each of them ends with the blank after ">>".
    for (const std::string& p : {sets[1], sets[3]}) EXPECT_NE(r.raw.find("\n" + p + " \n"), std::string::npos) << p;
    for (const std::string p : {"     Continue with program? (Y/N) [Y] >>", "     Output file name: [OUTFILE] >>"}) {
        EXPECT_EQ(count_of(r.log, p), 1u) << p;
        EXPECT_EQ(count_of(r.out, p), 0u) << p;
    }
    EXPECT_EQ(count_of(r.log, sets[1]), 0u);
    EXPECT_TRUE(contains(r.log, "     Returning default value TRUE for query:"));
}

TEST_F(KarvoLuntessim, AnswersNameTheFilesAndCommentsAreDropped) {
    const Inputs in = standard_inputs();
    write_inputs(in);
    const std::string out = dir.file("chosen.nc");
    const RunResult r = run({"MY_MET=" + met_path(), "MY_LU=" + lu_path(), "MY_OUT=" + out},
                      "yes ! go on\nMY_MET ! the meteorology\nMY_LU\nMY_OUT   !\n");
    ASSERT_EQ(r.status, 0) << read_file(dir.file("karvo.log")).value_or("");
    EXPECT_TRUE(contains(r.log, "     Returning value TRUE for query:"));
    EXPECT_TRUE(contains(r.log, "     \"MY_OUT\" opened as UNKNOWN(R-W)"));
    expect_repaired_output(in, out);
    EXPECT_FALSE(std::filesystem::exists(out_path()));
}

TEST_F(KarvoLuntessim, AnswersThatEndTheRun) {
    write_inputs(standard_inputs());
    struct Case {
        const char* input;
        int status;
        const char* caller;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", 1, "ZUPROMPT", "END-OF-FILE encountered"},                         // at the question
        {"n\n", 2, "KARVO_LUNTESSIM", "Ending program."},                       // the user declines
        {"y\n", 2, "KARVO_LUNTESSIM", "Ending program \"KARVO_LUNTESSIM\"."},   // at the meteorology set
        {"y\n\n", 2, "KARVO_LUNTESSIM", "Ending program \"KARVO_LUNTESSIM\"."}, // at the land-use set
        {"y\n\n\n", 1, "ZUPROMPT", "END-OF-FILE encountered"},                  // at the output file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answers \"") + c.input + "\"");
        const RunResult r = run(default_names(), std::string(c.input));
        expect_failure(r, c.status, c.caller, c.message);
        EXPECT_FALSE(std::filesystem::exists(out_path()));
    }
}

TEST_F(KarvoLuntessim, FailedOpensAreTriedAgain) {
    const Inputs in = standard_inputs();
    write_inputs(in);
    std::vector<std::string> env = default_names();
    env.push_back("NO_MET=" + dir.file("absent.nc"));
    env.push_back("NO_OUT=" + dir.file("no/such/folder/out.nc"));
    const RunResult r = run(env, "\nNO_MET\ny\n\n\nNO_OUT\n\n\n");
    ASSERT_EQ(r.status, 0) << read_file(dir.file("karvo.log")).value_or("");
    expect_repaired_output(in, out_path());

    EXPECT_EQ(count_of(r.out, "     Enter logical name for GRIDCRO2D file [GRIDCRO2D] >>"), 2u);
    EXPECT_EQ(count_of(r.out, "     Enter logical name for VELK4 landuse file [VELK4] >>"), 1u);
    EXPECT_TRUE(contains(r.log, "     Could not open file set \"NO_MET\"."));
    EXPECT_TRUE(contains(r.log, "     Could not open file \"NO_OUT\"."));
    EXPECT_EQ(count_of(r.log, "     Try again? (Y/N) [Y] >>"), 2u);
    EXPECT_EQ(count_of(r.log, "     Output file name: [OUTFILE] >>"), 2u);
}

// Input whose line never ends (a device such as /dev/zero named as a text file, or given as the answers)
// ends the run through the closing paragraph with status 2, whichever reader meets it, before any output
// is made. Outside the address sanitizer the program runs in 1 GiB of address space, so that a reader that
// kept the whole line would fail fast; the sanitizer's own limit on the memory used does the same there.
TEST_F(KarvoLuntessim, EndlessLinesEndTheRun) {
    write_inputs(standard_inputs());
    struct Case {
        std::string setting;  // NAME=/dev/zero; empty: the answers come from /dev/zero
        std::string caller, where;
    };
    const std::vector<Case> cases = {
        {"SCENFILE=/dev/zero", "INIT3", "\"/dev/zero\""},
        {"GANTO_TEXTMETA=/dev/zero", "MODATTS3/INITMTEXT", "\"/dev/zero\""},
        {"GANTO_PLOVMETA=/dev/zero", "MODATTS3/INITPLOV", "\"/dev/zero\""},
        {"", "ZUPROMPT", "standard input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.empty() ? "answers" : c.setting);
        const std::string log = dir.file("karvo.log");
        std::filesystem::remove(log);
        std::vector<std::string> env = default_names();
        env.push_back("LOGFILE=" + log);
        if (c.setting.empty()) {
            env.push_back("PROMPTFLAG=Y");
        } else {
            env.insert(env.end(), {"PROMPTFLAG=N", c.setting});
        }
#if defined(__SANITIZE_ADDRESS__)
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":hard_rss_limit_mb=1024");
        const std::string limit = "true";
#else
        const std::string limit = "ulimit -v 1048576";
#endif
        const auto r = run_program({"/bin/sh", "-c", limit + " && exec \"$0\" < /dev/zero", PROGRAM}, env);
        expect_failure({r.status, split_lines(r.out), read_lines(log), r.out}, 2, c.caller,
                       "Line 1 is longer than 1073741824 characters: " + c.where);
        EXPECT_FALSE(std::filesystem::exists(out_path()));
    }
}

}  // namespace
}  // namespace ganto
