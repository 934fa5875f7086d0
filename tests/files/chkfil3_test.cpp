// Consistency of the current description with an open file: each disagreement is a warning block in the
// log. The cases of a test run in one child whose log is a fresh file; a marker line before and after each
// call cuts the log into the lines of each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// The caller's description: a gridded hourly file of two variables with three layers.
void caller_description() { Description{}.apply(); }

// Slot 1 is rebuilt from the caller's description before each case's change, so changing file()
// alters only the file's side of the comparison.
FileEntry& file() { return entry(1); }

// A Case is one call of chkfil3(1): its change to one side, the result it must return, the message
// of each expected warning block in order, and optionally the exact lines it logs.
struct Case {
    std::string label;
    std::function<void()> change;  // applied to the caller's description or to the file's entry
    bool result;
    Lines messages;  // the message line of each warning block, in order
    Lines exact;     // when not empty, the whole log of the call
};

// The parse matches these constants against whole log lines, five leading spaces included, while
// only the text after them is passed to zumsg2; the logged lines must therefore carry that
// five-space indent.
constexpr std::string_view CASE_MARK = "     @@ case";
constexpr std::string_view TRUE_MARK = "     @@ true";
constexpr std::string_view FALSE_MARK = "     @@ false";
// Each line equal to HEADER opens one warning block; the line after it is the block's message.
constexpr std::string_view HEADER = "     >>> WARNING in subroutine CHKFIL3 <<<";

// An Outcome holds the lines logged between a case marker and its result marker, and the result
// read from that marker; it stays false if no result marker follows.
struct Outcome {
    bool result = false;
    Lines lines;
};

// Runs the cases in one child: each starts from the caller's description and a file (slot 1, OUTFILE)
// made from it, then applies its change.
void expect_cases(const std::vector<Case>& cases) {
    // The log lives in dir, which must outlive the parse below; the child gets its path through
    // LOGFILE.
    TempDir dir;
    const std::string path = dir.file("run.log");
    // All cases share one child and one log, so a crash stops every later case; the count check
    // after the parse turns that into one failure instead of mismatched indices.
    const auto child = run_child([&] {
        ::setenv("LOGFILE", path.c_str(), 1);
        for (const Case& c : cases) {
            // The order for each case is: marker, fresh caller description, file entry copied from
            // it, the change, then the call. Every case therefore starts from two sides that
            // agree, and only its change can cause a warning.
            zumsg2(CASE_MARK.substr(5));
            caller_description();
            // This must follow caller_description(): the entry copies the description as it stands
            // at that moment.
            entry_from_description(1, "OUTFILE");
            c.change();
            const bool ok = chkfil3(1);
            zumsg2((ok ? TRUE_MARK : FALSE_MARK).substr(5));
        }
    });
    EXPECT_EQ(child.status, 0);

    std::vector<Outcome> outcomes;
    Outcome* current = nullptr;
    // Lines before the first case marker, or between a result marker and the next case marker, are
    // dropped because current is null there.
    for (const std::string& line : read_lines(path)) {
        if (line == CASE_MARK) {
            // current is taken from each new emplace_back, since a later emplace_back may move the
            // earlier elements.
            current = &outcomes.emplace_back();
        } else if (current != nullptr && (line == TRUE_MARK || line == FALSE_MARK)) {
            current->result = line == TRUE_MARK;
            current = nullptr;
        } else if (current != nullptr) {
            current->lines.push_back(line);
        }
    }
    // With a case marker or result marker missing, outcomes no longer pair with cases by index, so
    // nothing more is compared.
    if (outcomes.size() != cases.size()) {
        ADD_FAILURE() << "the child logged " << outcomes.size() << " of " << cases.size() << " cases";
        return;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Lines& lines = outcomes[i].lines;
        // Names that were never written must show as blanks; a zero byte in any logged line fails
        // the case.
        for (const std::string& l : lines) EXPECT_EQ(l.find('\0'), std::string::npos) << c.label << ": a zero byte";
        EXPECT_EQ(outcomes[i].result, c.result) << c.label;
        // Every block: two empty lines, the header, the message.
        Lines messages;
        // For a line such as "     Inconsistent grid name…", the message kept is "Inconsistent
        // grid name…". The std::min lets a next line shorter than five characters give a short or
        // empty message instead of making substr throw.
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (lines[k] != HEADER) continue;
            // k >= 2 is tested first so that lines[k - 2] is never read below the start.
            EXPECT_TRUE(k >= 2 && lines[k - 1].empty() && lines[k - 2].empty()) << c.label;
            if (k + 1 < lines.size())
                messages.push_back(lines[k + 1].substr(std::min<std::size_t>(5, lines[k + 1].size())));
        }
        EXPECT_EQ(messages, c.messages) << c.label;
        // An empty exact list means only the result and the messages are checked for this case.
        if (!c.exact.empty()) {
            EXPECT_EQ(lines, c.exact) << c.label;
        }
    }
}

// For example, attribute("NVARS") gives "Inconsistent file attribute NVARS for file OUTFILE".
std::string attribute(const std::string& field) { return "Inconsistent file attribute " + field + " for file OUTFILE"; }

// A whole block as it stands in the log.
Lines block(const std::string& message, std::initializer_list<std::string> values) {
    Lines l{"", "", std::string(HEADER), "     " + message};
    for (const std::string& v : values) l.push_back("     " + v);
    return l;
}

TEST(Chkfil3, ExactBlocks) {
    expect_cases({
        {"identical", [] {}, true, {}, {}},
        {"an integer",
         [] {
             // The file now claims three variables while the caller keeps two, so only NVARS is
             // reported: 3 from the file against 2 from the caller.
             file().NVARS = 3;
             file().VLIST3D[2] = "CO";
             cdesc3.VNAME3D[2] = "CO";  // beyond the caller's count, but the file's variables are walked
         },
         false,
         {attribute("NVARS")},
         block(attribute("NVARS"), {"Value from file:          3", "Value from caller:        2"})},
        {"a double",
         [] { file().P_ALP = 30.0001; },
         false,
         {attribute("P_ALP")},
         block(attribute("P_ALP"),
               {"Value from file:   3.00000999999999998D+01", "Value from caller: 3.00000000000000000D+01"})},
        {"a level",
         [] {
             // The levels differ by 2.0E-5 relative. The block names the level counting from 1, so
             // index 1 is reported as level 2.
             bdesc3.VGLVS[1] = 0.5f;
             file().VGLVS[1] = 0.50001f;
         },
         false,
         {"Inconsistent attribute VGLVLS for file OUTFILE"},
         block("Inconsistent attribute VGLVLS for file OUTFILE",
               {"Value from file:   5.00010E-01", "Value from caller: 5.00000E-01", "Error at level            2"})},
        {"a variable name",
         [] {
             // With the two names swapped, each position disagrees, so two blocks appear, one per
             // variable and in the file's order.
             cdesc3.VNAME3D[0] = "NO2";
             cdesc3.VNAME3D[1] = "O3";
             bdesc3.VTYPE[0] = ZUDBLE;  // not compared for a name that differs
         },
         false,
         {"Inconsistent variable list for file OUTFILE", "Inconsistent variable list for file OUTFILE"},
         [] {
             Lines l = block("Inconsistent variable list for file OUTFILE",
                             {"Value from file:   O3", "Value from caller: NO2"});
             for (const std::string& s : block("Inconsistent variable list for file OUTFILE",
                                               {"Value from file:   NO2", "Value from caller: O3"}))
                 l.push_back(s);
             return l;
         }()},
        {"a type",
         [] { bdesc3.VTYPE[1] = ZUDBLE; },
         false,
         {"Inconsistent type for variable NO2              from file OUTFILE"},
         block("Inconsistent type for variable NO2              from file OUTFILE",
               {"Value from file:          5", "Value from caller:        6"})},
        {"the start",
         [] { bdesc3.STIME = 3000; },
         false,
         {"Inconsistent SDATE:STIME for file OUTFILE"},
         block("Inconsistent SDATE:STIME for file OUTFILE",
               {"Value from file:    2020001:000000", "Value from caller:  2020001:003000"})},
        {"the grid name",
         [] { cdesc3.GDNAM = "LAMB36"; },
         false,
         {"Inconsistent grid name for file OUTFILE"},
         block("Inconsistent grid name for file OUTFILE", {"Value from file:  LAMB12", "Value from caller:LAMB36"})},
        {"an illegal name",
         [] { cdesc3.VNAME3D[0] = "1X"; },
         false,
         {"Illegal variable name \"1X              \" in file OUTFILE"},
         block("Illegal variable name \"1X              \" in file OUTFILE", {})},
        // The file's variables are walked beyond the caller's count, where the caller's names were never
        // written: they show as blanks, never as zero bytes.
        {"fewer variables than the file",
         [] {
             // The file's third variable is compared with a caller name never set. It logs as
             // sixteen blanks and is reported as an illegal name after the NVARS block.
             file().NVARS = 3;
             file().VLIST3D[2] = "CO";
         },
         false,
         {attribute("NVARS"), "Illegal variable name \"                \" in file OUTFILE"},
         block(attribute("NVARS"), {"Value from file:          3", "Value from caller:        2"}) +
             block("Illegal variable name \"                \" in file OUTFILE", {})},
        {"a grid name never written",
         [] { cdesc3.GDNAM.zero(); },
         false,
         {"Inconsistent grid name for file OUTFILE"},
         block("Inconsistent grid name for file OUTFILE", {"Value from file:  LAMB12", "Value from caller:"})},
    });
}

TEST(Chkfil3, Tolerances) {
    // p_alp makes a change that sets P_ALP on both sides. The cases bracket the tolerance: 30
    // against 30.000001 passes and 30.0001 fails. Near zero, 1.0E-9 passes and 0.001 fails.
    // Missing and bad values on either side skip the comparison.
    const auto p_alp = [](double caller, double in_file) {
        return [=] {
            bdesc3.P_ALP = caller;
            file().P_ALP = in_file;
        };
    };
    // level makes a change that sets the first level on both sides. Against 0.5, a level of
    // 0.500001 passes and 0.50001 fails; 1.0 against 0.99999 passes.
    const auto level = [](float caller, float in_file) {
        return [=] {
            bdesc3.VGLVS[0] = caller;
            file().VGLVS[0] = in_file;
        };
    };
    const Lines alpha{attribute("P_ALP")};
    const Lines level_1{"Inconsistent attribute VGLVLS for file OUTFILE"};
    expect_cases({
        {"30 against 30.000001", p_alp(30.0, 30.000001), true, {}, {}},
        {"30 against 30.0001", p_alp(30.0, 30.0001), false, alpha, {}},
        {"0 against 0.001", p_alp(0, 0.001), false, alpha, {}},
        {"0 against 1.0E-9", p_alp(0, 1.0E-9), true, {}, {}},
        {"missing against anything", p_alp(MISSREAL3, 5), true, {}, {}},
        {"anything against missing", p_alp(5, MISSREAL3), true, {}, {}},
        {"below missing", p_alp(5, -1.0E37), true, {}, {}},
        {"bad value", p_alp(5, BADREAL3), true, {}, {}},
        {"missing against not a number", p_alp(MISSREAL3, std::nan("")), true, {}, {}},
        // Beyond the missing values and the float range, and infinities: compared, not taken as missing.
        {"huge negative", p_alp(-24000, -1.5E300), false, alpha, {}},
        {"huge", p_alp(24000, 1.5E300), false, alpha, {}},
        {"huge against huge", p_alp(1.5E300, 1.5E300 * (1 + 1.0E-9)), true, {}, {}},
        {"huge against near huge", p_alp(1.5E300, 1.5E300 * (1 + 1.0E-5)), false, alpha, {}},
        {"largest against lowest", p_alp(1.7E308, -1.7E308), false, alpha, {}},
        {"infinity", p_alp(5, HUGE_VAL), false, alpha, {}},
        {"minus infinity", p_alp(5, -HUGE_VAL), false, alpha, {}},
        {"infinity against itself", p_alp(HUGE_VAL, HUGE_VAL), true, {}, {}},
        {"not a number", p_alp(std::nan(""), 5), false, alpha, {}},
        {"not a number against itself", p_alp(std::nan(""), std::nan("")), true, {}, {}},
        {"top infinity", [] { file().VGTOP = HUGE_VALF; }, false, {attribute("VGTOP")}, {}},
        {"top huge", [] { file().VGTOP = 1.0E30f; }, false, {attribute("VGTOP")}, {}},
        {"top huge against huge", [] {
             // Both tops stay within float range, and they differ by about one part in 1.0E7,
             // which passes.
             bdesc3.VGTOP = 3.0E38f;
             file().VGTOP = 3.0E38f * (1 + 1.0E-7f);
         }, true, {}, {}},
        {"level not a number", level(std::nanf(""), 1.0f), false, level_1, {}},
        {"0.5 against 0.50001", level(0.5f, 0.50001f), false, level_1, {}},
        {"0.5 against 0.500001", level(0.5f, 0.500001f), true, {}, {}},
        {"1.0 against 0.99999", level(1.0f, 0.99999f), true, {}, {}},
        {"top", [] { file().VGTOP = 5001; }, false, {attribute("VGTOP")}, {}},
    });
}

TEST(Chkfil3, StartOnTheFilesTimeAxis) {
    // start sets the step on both sides but the start only on the caller's side. Against the
    // file's start of 2020001:000000 with an hourly step (10000), 2020001:020000 and
    // 2020002:000000 fall on the axis. 003000 does not, and the hour before the file's start is
    // refused too. A step of 0 accepts any start.
    const auto start = [](int tstep, int sdate, int stime) {
        return [=] {
            // Both sides get the same step, so only the start can be reported.
            bdesc3.TSTEP = file().TSTEP = tstep;
            bdesc3.SDATE = sdate;
            bdesc3.STIME = stime;
        };
    };
    const Lines start_block{"Inconsistent SDATE:STIME for file OUTFILE"};
    expect_cases({
        {"two hours later", start(10000, 2020001, 20000), true, {}, {}},
        {"the next day", start(10000, 2020002, 0), true, {}, {}},
        {"30 minutes later", start(10000, 2020001, 3000), false, start_block, {}},
        {"one hour earlier", start(10000, 2019365, 230000), false, start_block, {}},
        {"time-independent", start(0, 2021100, 120000), true, {}, {}},
        {"steps differ", [] { bdesc3.TSTEP = 20000; }, false, {attribute("TSTEP")}, {}},
    });
}

TEST(Chkfil3, WhatIsComparedWhen) {
    const std::string levels = "Inconsistent attribute VGLVLS for file OUTFILE";
    // This changes the file's vertical type, top and one level. The cases that call it expect
    // true, so these fields are not compared for a single layer or for a file whose NCID is
    // BINFIL3.
    const auto vertical_differs = [] {
        file().VGTYP = VGPRESS3;
        file().VGTOP = 1;
        file().VGLVS[1] = 0.1f;
    };
    expect_cases({
        {"every field in order",
         [] {
             // Every compared field is changed at once, so the expected messages give the order in
             // which chkfil3 reports them. Both sides are boundary files so that NTHIK is
             // compared; for gridded files the next case shows it is not.
             Bdesc3& d = bdesc3;
             d.FTYPE = file().FTYPE = BNDARY3;
             d.TSTEP = 20000;
             d.NTHIK = 2;
             d.NCOLS = 11;
             d.NROWS = 9;
             d.NLAYS = 4;
             // With four layers, the levels have five entries, so index 4 is among those compared.
             d.VGLVS[4] = 0.6f;
             d.GDTYP = GDPSTER3;
             d.P_ALP = 1;
             d.P_BET = 61;
             d.P_GAM = -91;
             d.XCENT = -91;
             d.YCENT = 41;
             d.XORIG = -61000;
             d.YORIG = -49000;
             d.XCELL = 4000;
             d.YCELL = 4000;
             d.VGTYP = VGSIGB3;
             d.VGTOP = 6000;
             cdesc3.GDNAM = "POLAR4";
         },
         false,
         {attribute("TSTEP"), attribute("NTHIK"), attribute("NCOLS"), attribute("NROWS"), attribute("NLAYS"),
          attribute("GDTYP"), attribute("P_ALP"), attribute("P_BET"), attribute("P_GAM"), attribute("XCENT"),
          attribute("YCENT"), attribute("XORIG"), attribute("YORIG"), attribute("XCELL"), attribute("YCELL"),
          attribute("VGTYP"), attribute("VGTOP"), levels, "Inconsistent grid name for file OUTFILE"},
         {}},
        {"thickness of a gridded file", [] { bdesc3.NTHIK = 7; }, true, {}, {}},
        {"columns of an identifier file",
         [] {
             // For identifier files only NROWS is reported; NCOLS differs too but goes unreported.
             bdesc3.FTYPE = file().FTYPE = IDDATA3;
             bdesc3.NCOLS = 7;
             bdesc3.NROWS = 7;
         },
         false,
         {attribute("NROWS")},
         {}},
        {"rows of a custom file",
         [] {
             // For custom files the reverse holds: only NCOLS is reported.
             bdesc3.FTYPE = file().FTYPE = CUSTOM3;
             bdesc3.NCOLS = 7;
             bdesc3.NROWS = 7;
         },
         false,
         {attribute("NCOLS")},
         {}},
        {"one layer",
         [=] {
             bdesc3.NLAYS = file().NLAYS = 1;
             vertical_differs();
         },
         true,
         {},
         {}},
        {"native binary file",
         [=] {
             file().NCID = BINFIL3;
             vertical_differs();
         },
         true,
         {},
         {}},
        {"150 layers",
         [] {
             // The two level lists are equal except at index MXLAYERS3, which is reported as level
             // 101, even though NLAYS is 150.
             bdesc3.NLAYS = file().NLAYS = 150;
             for (int k = 0; k <= MXLAYERS3; ++k)
                 bdesc3.VGLVS[static_cast<std::size_t>(k)] = 1.0f / static_cast<float>(k + 1);
             bdesc3.VGLVS[MXLAYERS3] = 0.25f;
             file().VGLVS = bdesc3.VGLVS;
             file().VGLVS[MXLAYERS3] = 2.0f;
         },
         false,
         {levels},
         block(levels,
               {"Value from file:   2.00000E+00", "Value from caller: 2.50000E-01", "Error at level          101"})},
        {"dictionaries",
         [] {
             // Both sides are dictionaries here, so the differing NVARS and grid name raise no
             // warning.
             bdesc3.FTYPE = file().FTYPE = DCTNRY3;
             bdesc3.NVARS = 7;
             cdesc3.GDNAM = "OTHER";
         },
         true,
         {},
         {}},
        {"dictionary against a gridded file",
         [] {
             // With only the caller a dictionary, FTYPE and NVARS are both reported.
             bdesc3.FTYPE = DCTNRY3;
             bdesc3.NVARS = 7;
         },
         false,
         {attribute("FTYPE"), attribute("NVARS")},
         {}},
        {"negative counts walk nothing",
         [] {
             // Equal negative counts walk no variable, so the illegal name at index 0 goes
             // unreported.
             bdesc3.NVARS = file().NVARS = -1;
             cdesc3.VNAME3D[0] = "1X";
         },
         true,
         {},
         {}},
        {"counts beyond the table",
         [] {
             // The whole variable table agrees on both sides, and both counts exceed the table by
             // five; the expected result is true with no warning.
             for (int i = 0; i < MXVARS3; ++i) {
                 const auto k = static_cast<std::size_t>(i);
                 cdesc3.VNAME3D[k] = file().VLIST3D[k] = "V" + std::to_string(i + 1);
                 bdesc3.VTYPE[k] = file().VTYPE[k] = ZUINT;
             }
             bdesc3.NVARS = file().NVARS = MXVARS3 + 5;
         },
         true,
         {},
         {}},
    });
}

}  // namespace
}  // namespace ganto
