// The input and output grids of matrix files: 13 global attributes per grid written, read back and
// checked by logical name; the pair the module keeps and its switch; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// Builds the four lines that a warning takes in the log: a blank line, the header that names the
// subroutine, the indented message, and another blank line. Tests compare whole sections against
// it, so a section that holds only one warning equals this exactly.
Lines warning(const std::string& caller, const std::string& msg) {
    return {"", "     >>--->> WARNING in subroutine " + caller, "     " + msg, ""};
}

// The input grid of the tests: a Lambert grid whose YORIG has a fractional part. The expected
// header below shows its type as GDTYP_IN = 2.
MatrixGrid grid_in() {
    MatrixGrid g;
    g.GDNAM = "GRID12";
    g.GDTYP = GDLCC3;
    g.P_ALP = 33, g.P_BET = 45, g.P_GAM = -97, g.XCENT = -97, g.YCENT = 40;
    g.XORIG = -1008000, g.YORIG = -1620000.5, g.XCELL = 12000, g.YCELL = 12000;
    g.NCOLS = 100, g.NROWS = 80;
    return g;
}

// The output grid: a UTM grid whose XORIG, YORIG and YCELL are not whole numbers. YCELL = 1/3 has
// no finite decimal form, so ncdump prints it as 0.333333333333333.
MatrixGrid grid_out() {
    MatrixGrid g;
    g.GDNAM = "UTM36";
    g.GDTYP = GDUTM3;
    g.P_ALP = 31, g.P_BET = 0, g.P_GAM = 0, g.XCENT = 500000, g.YCENT = 0;
    g.XORIG = 0.1, g.YORIG = -0.1, g.XCELL = 36000, g.YCELL = 1.0 / 3;
    g.NCOLS = 50, g.NROWS = 40;
    return g;
}

// Every field, as one text.
std::string shown(const MatrixGrid& g) {
    // The name goes through log_text and each double through num, so two grids give the same text
    // exactly when every field prints the same. Facts compare grids this way.
    std::string s = "[" + log_text(g.GDNAM.view()) + "] " + std::to_string(g.GDTYP);
    for (double v : {g.P_ALP, g.P_BET, g.P_GAM, g.XCENT, g.YCENT, g.XORIG, g.YORIG, g.XCELL, g.YCELL})
        s += " " + num(v);
    return s + " " + std::to_string(g.NCOLS) + " " + std::to_string(g.NROWS);
}

// The 13 attribute stems in the order the read and write failures are logged. Each one is written
// with the suffix _IN or _OUT.
const char* const FIELDS[] = {"GDNAM", "GDTYP", "P_ALP", "P_BET", "P_GAM", "XCENT", "YCENT",
                              "XORIG", "YORIG", "XCELL", "YCELL", "NCOLS", "NROWS"};

// Two identical fixture files, each written fresh for every test, so neither starts with matrix
// attributes.
struct Files {
    TempDir dir;
    Files() {
        Fixture().write(dir.file("mtx.nc"));
        Fixture().write(dir.file("ro.nc"));
    }
    // The child's logical names. MEM is set to "BUFFERED", and the tests expect that name to be
    // refused as "not netCDF".
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"MTX", dir.file("mtx.nc")}, {"RO", dir.file("ro.nc")}, {"MEM", "BUFFERED"}};
    }
};

TEST(MatrixGrid, PairWrittenReadBackAndChecked) {
    Files files;
    const auto run = run_logged(files.dir.path(), files.env(), [&] {
        require(open3("MTX", FSREADWRITE3, "MTXTEST"));
        // The switch is 0 before any grid has been written.
        report_fact("before", std::to_string(metadata_switches_state().matxmeta));
        mark_case("write");
        report_fact("write", std::to_string(setmtxatt2("MTX", grid_in(), grid_out())));
        mark_case("after");
        report_fact("switch", std::to_string(metadata_switches_state().matxmeta));
        // Index 1 holds the kept input grid and index 2 the kept output grid. Both must equal what
        // was passed to setmtxatt2.
        report_fact("stored", shown(stored_matrix_grid(1)) + " / " + shown(stored_matrix_grid(2)));
        MatrixGrid in, out;
        report_fact("read", std::to_string(getmtxatt2("MTX", in, out)));
        report_fact("read in", shown(in));
        report_fact("read out", shown(out));
        report_fact("check",
                    std::to_string(chkmtxatt2("MTX", grid_in(), grid_out())) + std::to_string(chkmtxatt3("MTX")));
        // The stored pair written again to a second file.
        require(close3("MTX") && open3("RO", FSREADWRITE3, "MTXTEST"));
        // setmtxatt3 takes no grids: it writes the pair kept since the call to setmtxatt2, even
        // though MTX has been closed since.
        report_fact("again", std::to_string(setmtxatt3("RO")));
        mark_case("end");
        shut3();
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"before", "0"},
                                        {"write", "1"},
                                        {"switch", "1"},
                                        {"stored", shown(grid_in()) + " / " + shown(grid_out())},
                                        {"read", "1"},
                                        {"read in", shown(grid_in())},
                                        {"read out", shown(grid_out())},
                                        {"check", "11"},
                                        {"again", "1"}}));
    // A successful write logs nothing at all.
    EXPECT_EQ(run.sections.at("write"), Lines{});
    // Both grids, input then output, as ncdump prints them: the name padded to 16 characters,
    // whole doubles with a trailing dot.
    const std::string atts =
        "\t\t:GDNAM_IN = \"GRID12          \" ;\n\t\t:GDTYP_IN = 2 ;\n\t\t:P_ALP_IN = 33. ;\n\t\t:P_BET_IN = 45. ;\n"
        "\t\t:P_GAM_IN = -97. ;\n\t\t:XCENT_IN = -97. ;\n\t\t:YCENT_IN = 40. ;\n\t\t:XORIG_IN = -1008000. ;\n"
        "\t\t:YORIG_IN = -1620000.5 ;\n\t\t:XCELL_IN = 12000. ;\n\t\t:YCELL_IN = 12000. ;\n\t\t:NCOLS_IN = 100 ;\n"
        "\t\t:NROWS_IN = 80 ;\n"
        "\t\t:GDNAM_OUT = \"UTM36           \" ;\n\t\t:GDTYP_OUT = 5 ;\n\t\t:P_ALP_OUT = 31. ;\n\t\t:P_BET_OUT = 0. ;\n"
        "\t\t:P_GAM_OUT = 0. ;\n\t\t:XCENT_OUT = 500000. ;\n\t\t:YCENT_OUT = 0. ;\n\t\t:XORIG_OUT = 0.1 ;\n"
        "\t\t:YORIG_OUT = -0.1 ;\n\t\t:XCELL_OUT = 36000. ;\n\t\t:YCELL_OUT = 0.333333333333333 ;\n"
        "\t\t:NCOLS_OUT = 50 ;\n\t\t:NROWS_OUT = 40 ;\n}\n";
    for (const char* f : {"mtx.nc", "ro.nc"}) {
        const std::string header = ncdump_header(files.dir.file(f));
        // The search starts at the closing quote of the global attribute before and ends at the
        // closing brace. So the 26 attributes must come last among the global attributes, and in
        // this order.
        EXPECT_NE(header.find("\" ;\n" + atts), std::string::npos) << f << "\n" << header;
    }
}

TEST(MatrixGrid, SwitchFollowsTheColumnCountsOfBothGrids) {
    Files files;
    MatrixGrid none = grid_out();
    none.NCOLS = 0;
    const auto run = run_logged(files.dir.path(), files.env(), [&] {
        require(open3("MTX", FSREADWRITE3, "MTXTEST"));
        auto on = [] { return std::to_string(metadata_switches_state().matxmeta); };
        mark_case("mode 3");
        // The answer and then the switch.
        auto set = [&](int mode, const MatrixGrid& g) {
            // Mode 1 writes the input grid and mode 2 the output grid. The fact is the result
            // followed by the switch.
            const bool ok = setmtxatt1("MTX", mode, g);
            return std::to_string(ok) + on();
        };
        // Mode 3 is refused, and the switch stays at 0.
        report_fact("mode 3", set(3, grid_in()));
        mark_case("input only");
        // The input grid alone does not turn the switch on. An output grid with columns turns it
        // on ("11"), and one with NCOLS = 0 turns it off again ("10").
        report_fact("input only", set(1, grid_in()));
        report_fact("output too", set(2, grid_out()));
        report_fact("no output columns", set(2, none));
        // endmtxatt clears the switch but keeps the stored input grid, as the "ended" fact shows.
        endmtxatt();
        report_fact("ended", on() + shown(stored_matrix_grid(1)));
        // Unlike setmtxatt1, initmtxatt turns the switch on even when both grids have no columns,
        // and it replaces the stored input grid.
        initmtxatt(none, none);
        report_fact("init", on() + shown(stored_matrix_grid(1)));
        mark_case("get mode 0");
        MatrixGrid g;
        // An unrecognized mode here is logged as a bare line, not as a warning block.
        report_fact("get mode 0", std::to_string(getmtxatt1("MTX", 0, g)));
        mark_case("check mode 7");
        report_fact("check mode 7", std::to_string(chkmtxatt1("MTX", 7, g)));
        mark_case("end");
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"mode 3", "00"},
                                        {"input only", "10"},
                                        {"output too", "11"},
                                        {"no output columns", "10"},
                                        {"ended", "0" + shown(grid_in())},
                                        {"init", "1" + shown(none)},
                                        {"get mode 0", "0"},
                                        {"check mode 7", "0"}}));
    EXPECT_EQ(run.sections.at("mode 3"), warning("MODATTS3/SETMTXATT", "Unrecognized IMODE =         3"));
    EXPECT_EQ(run.sections.at("get mode 0"), Lines{"     Unrecognized mode        0"});
    EXPECT_EQ(run.sections.at("check mode 7"), warning("MODATTS3/CHKMTXATT", "Unrecognized IMODE =         7"));
}

TEST(MatrixGrid, ChecksCompareEveryField) {
    struct Case {
        std::string label;
        std::function<void(MatrixGrid&)> change;  // of the expected input grid
        Lines mismatches;
    };
    const std::vector<Case> cases = {
        {"name with trailing blanks", [](MatrixGrid& g) { g.GDNAM = "GRID12          "; }, {}},
        {"cell within the tolerance", [](MatrixGrid& g) { g.XCELL = 12000.1; }, {}},
        {"cell beyond the tolerance", [](MatrixGrid& g) { g.XCELL = 12000.2; }, {"XCELL"}},
        {"cell not a number", [](MatrixGrid& g) { g.XCELL = NAN; }, {"XCELL"}},
        {"origin too large to square", [](MatrixGrid& g) { g.XORIG = 1e200; }, {"XORIG"}},
        {"other name", [](MatrixGrid& g) { g.GDNAM = "GRID13"; }, {"GDNAM"}},
        {"every field",
         [](MatrixGrid& g) {
             g.GDNAM = "X";
             g.GDTYP = 1;
             // Doubling and then adding one changes each of these values, zeros included (0
             // becomes 1).
             for (double* d :
                  {&g.P_ALP, &g.P_BET, &g.P_GAM, &g.XCENT, &g.YCENT, &g.XORIG, &g.YORIG, &g.XCELL, &g.YCELL}) {
                 *d = *d * 2 + 1;
             }
             g.NCOLS = 1;
             g.NROWS = 1;
         },
         {"GDNAM", "GDTYP", "NCOLS", "NROWS", "P_ALP", "P_BET", "P_GAM", "XCENT", "YCENT", "XORIG", "YORIG", "XCELL",
          "YCELL"}},
    };
    Files files;
    const auto run = run_logged(files.dir.path(), files.env(), [&] {
        // The reference pair is written first. Every case below checks against it.
        require(open3("MTX", FSREADWRITE3, "MTXTEST") && setmtxatt2("MTX", grid_in(), grid_out()));
        for (const Case& c : cases) {
            MatrixGrid g = grid_in();
            // Each change applies to a fresh copy of grid_in, checked as the input grid (mode 1).
            // A difference of 0.1 in a cell of 12000 passes, 0.2 fails, and NaN or 1e200 never
            // matches.
            c.change(g);
            mark_case(c.label);
            report_fact(c.label, std::to_string(chkmtxatt1("MTX", 1, g)));
        }
        // Both grids are compared, whatever the first gave.
        MatrixGrid in = grid_in(), out = grid_out();
        // Both grids fail, and both mismatches are logged, so the output grid is compared even
        // after the input grid has failed.
        in.GDTYP = 9;
        out.NROWS = 41;
        mark_case("both grids");
        report_fact("both grids", std::to_string(chkmtxatt2("MTX", in, out)));
        // A file whose grid holds a NaN matches no grid.
        MatrixGrid nan_cell = grid_in();
        nan_cell.XCELL = NAN;
        // This overwrites the file's input grid with a NaN cell. The exact grid_in then fails on
        // XCELL alone.
        require(setmtxatt1("MTX", 1, nan_cell));
        mark_case("NaN in the file");
        report_fact("NaN in the file", std::to_string(chkmtxatt1("MTX", 1, grid_in())));
        mark_case("end");
    });
    ASSERT_EQ(run.status, 0);
    for (const Case& c : cases) {
        Lines want;
        // The expected order is the one logged: GDNAM, GDTYP, NCOLS and NROWS first, then the
        // doubles.
        for (const std::string& f : c.mismatches) want.push_back("     " + f + " mismatch, file MTX");
        EXPECT_EQ(run.sections.at(c.label), want) << c.label;
        // The check returns 1 only when no field mismatches.
        EXPECT_EQ(run.facts.at(c.label), c.mismatches.empty() ? "1" : "0") << c.label;
    }
    EXPECT_EQ(run.sections.at("both grids"), (Lines{"     GDTYP mismatch, file MTX", "     NROWS mismatch, file MTX"}));
    EXPECT_EQ(run.facts.at("both grids"), "0");
    EXPECT_EQ(run.sections.at("NaN in the file"), Lines{"     XCELL mismatch, file MTX"});
    EXPECT_EQ(run.facts.at("NaN in the file"), "0");
}

TEST(MatrixGrid, FilesThatCannotTakeOrGiveTheGrid) {
    Files files;
    const auto run = run_logged(files.dir.path(), files.env(), [&] {
        Description{}.apply();
        require(open3("MTX", FSREADWRITE3, "MTXTEST") && open3("RO", FSREADONLY3, "MTXTEST") &&
                open3("MEM", FSUNKNOWN3, "MTXTEST"));
        mark_case("no attributes");
        MatrixGrid g;
        // The fresh fixture has no matrix attributes. The read fails, and g stays
        // default-constructed, so it prints as MatrixGrid{}.
        report_fact("no attributes", std::to_string(getmtxatt1("MTX", 2, g)) + shown(g));
        mark_case("check without attributes");
        report_fact("check without attributes", std::to_string(chkmtxatt1("MTX", 1, grid_in())));
        mark_case("read-only");
        // The name is passed with trailing blanks; the write failures repeat it as given, before
        // the log drops the blanks. The switch stays at 0 after the failed write.
        const bool ro = setmtxatt1("RO  ", 1, grid_in());
        report_fact("read-only", std::to_string(ro) + std::to_string(metadata_switches_state().matxmeta));
        mark_case("in memory");
        report_fact("in memory", std::to_string(setmtxatt1("MEM", 1, grid_in())));
        mark_case("get in memory");
        report_fact("get in memory", std::to_string(getmtxatt1("MEM", 1, g)));
        mark_case("not open");
        report_fact("not open", std::to_string(setmtxatt1("NOPE", 1, grid_in())));
        mark_case("end");
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"no attributes", "0" + shown(MatrixGrid{})},
                                        {"check without attributes", "0"},
                                        {"read-only", "00"},
                                        {"in memory", "0"},
                                        {"get in memory", "0"},
                                        {"not open", "0"}}));
    Lines reads, writes;
    for (const char* f : FIELDS) {
        // The read failure names the _OUT attributes (mode 2). Each of the 13 is tried even after
        // the first one fails.
        reads.push_back("     Could not read attribute \"" + std::string(f) + "_OUT\" from MTX");
        writes.push_back("     Could not write attribute \"" + std::string(f) + "_IN\" to RO  ");
    }
    // The GDTYP line comes again as the text of its warning. Trailing blanks of log lines are dropped.
    writes.insert(writes.begin() + 2, writes[1]);
    // "to RO  " becomes "to RO", as the log logs it.
    writes = [&] {
        Lines t;
        for (const std::string& l : writes) t.push_back(std::string(trim_blanks(l)));
        return t;
    }();
    EXPECT_EQ(with_prefix(run.sections.at("no attributes"), "     Could not read"), reads);
    const Lines& check = run.sections.at("check without attributes");
    // One failed read per field, followed by the warning that the check could not go on.
    EXPECT_EQ(with_prefix(check, "     Could not read").size(), 13u);
    expect_in_order(check, warning("MODATTS3/CHKMTXATT", "Could not get attributes for checking"));
    const Lines& ro = run.sections.at("read-only");
    EXPECT_EQ(with_prefix(ro, "     Could not write"), writes);
    // The notice that the file is read-only comes first. The GDTYP failure then appears both as a
    // plain line and as the text of its warning.
    expect_in_order(
        ro,
        {"     File:  \"RO              \" is READ-ONLY.", "     Could not write attribute \"GDTYP_IN\" to RO",
         "     >>--->> WARNING in subroutine MODATTS3/SETMTXATT", "     Could not write attribute \"GDTYP_IN\" to RO"});
    // Each of these refusals logs a single warning and nothing else.
    EXPECT_EQ(run.sections.at("in memory"), warning("MODATTS3/SETMTXATT", "File \"MEM\" not netCDF"));
    EXPECT_EQ(run.sections.at("get in memory"), warning("MODATTS3/GETMTXATT1", "File \"MEM\" not netCDF"));
    EXPECT_EQ(run.sections.at("not open"), warning("MODATTS3/SETMTXATT", "File \"NOPE\" not yet open"));
}

}  // namespace
}  // namespace ganto
