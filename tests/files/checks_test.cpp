// Checks of file descriptions and of opened files' entries, and legal variable names.
//
// The GANTO_CHECK_HEADERS switch is read once per routine, so each test runs its cases in one fresh child
// process: the child logs a marker line before and after every call, and the test cuts the log into the
// lines of each call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "files/ncatts.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// ---- Fixtures ----

void set_vars(const std::vector<const char*>& names) {
    // Sets the count to the list's length and fills name, units "ppmV" and type ZUREAL for the
    // first slots; slots past the list keep what the description left in them, which some cases
    // rely on to see fields never written.
    bdesc3.NVARS = static_cast<int32_t>(names.size());
    std::size_t i = 0;
    for (const char* n : names) {
        cdesc3.VNAME3D[i] = n;
        cdesc3.UNITS[i] = "ppmV";
        bdesc3.VTYPE[i] = ZUREAL;
        ++i;
    }
}

// Writes the levels from index 0 and touches nothing else, so the caller sets NLAYS; the cases
// pass one level more than the layers, e.g. four levels for three layers.
void set_levels(const std::vector<float>& levels) {
    std::size_t i = 0;
    for (float v : levels) bdesc3.VGLVS[i++] = v;
}

// A sound description: a gridded file of two variables on a Lambert grid with three sigma layers.
void sound_description() {
    // Each case and the first call start from this description, so a case's change is judged on
    // top of a description that passes every check.
    Description d;
    d.xorig = d.yorig = -1.0E6;  // not a longitude: only geographic grids look at the origin
    d.vgtop = 10000;
    d.apply();
}

// ---- Running cases in a child ----

struct Case {
    // The label is printed with every failed expectation so a mismatch names its case.
    std::string label;
    // Runs in the child after sound_description, so its writes to bdesc3 and cdesc3 are the only
    // changes the call sees.
    std::function<void()> change;  // applied to the sound description
    // The result the call is expected to return.
    bool result;
    // The log lines expected between the case's mark and its result mark; empty means the call
    // logs nothing.
    Lines lines;  // what the call logs
};

// What the child actually returned and logged for one case, rebuilt from the log.
struct Outcome {
    bool result = false;
    Lines lines;
};

// The child's exit status, what the first call logged, and one outcome per case mark found in the
// log.
struct ChildLog {
    // Stays -1 only if it is never overwritten; run_cases always copies the child's status into
    // it.
    int status = -1;
    Lines head;  // the log before the first case: the first call's lines
    std::vector<Outcome> outcomes;
};

// The marks are the lines as read back: the child logs them without their first five spaces, and
// msg assumes every logged message gains that five-space indent.
constexpr std::string_view CASE_MARK = "     @@ case";
constexpr std::string_view TRUE_MARK = "     @@ true";
constexpr std::string_view FALSE_MARK = "     @@ false";

// Chooses whether a case's description goes to ckdesc3 directly or through entry slot 1 to
// ckfile3.
enum class Check { description, opened };

// Runs the cases in one child with GANTO_CHECK_HEADERS set to header_switch (unset when null). A first call
// on the sound description comes before the cases. For opened files the description becomes the entry of
// slot 1, named INFILE.
ChildLog run_cases(const char* header_switch, Check check, const std::vector<Case>& cases) {
    // The log lives in a temporary directory, so every run starts from an empty log.
    TempDir dir;
    const std::string path = dir.file("run.log");
    // For opened files the entry is rebuilt from the description on each call, so a case's change
    // reaches ckfile3; the description check's name is padded to 16 characters, and its messages
    // show it without the padding.
    const auto call = [check] {
        if (check == Check::description) return ckdesc3("GRIDFILE        ");
        entry_from_description(1, "INFILE");
        return ckfile3(1);
    };
    // The environment is set inside the child before any check runs, so the first call reads the
    // switch with the value chosen here and the parent's environment is left alone.
    const auto child = run_child([&] {
        ::setenv("LOGFILE", path.c_str(), 1);
        if (header_switch != nullptr) {
            ::setenv("GANTO_CHECK_HEADERS", header_switch, 1);
        } else {
            ::unsetenv("GANTO_CHECK_HEADERS");
        }
        // The first call reads the switch for its routine; require makes the child fail if the
        // sound description does not pass, and its log lines become head.
        sound_description();
        require(call());
        for (const Case& c : cases) {
            // substr(5) drops the five spaces that the logged line gains back, so the line read
            // back equals CASE_MARK.
            zumsg2(CASE_MARK.substr(5));
            // Restoring the sound description before each change keeps one case's edits from
            // leaking into the next.
            sound_description();
            c.change();
            const bool ok = call();
            // The result mark closes the case; any line logged after it and before the next case
            // mark belongs to no case.
            zumsg2((ok ? TRUE_MARK : FALSE_MARK).substr(5));
        }
    });
    // Cuts the log: lines before the first case mark go to head, lines between a case mark and its
    // result mark go to that case, and all others are dropped.
    ChildLog run;
    run.status = child.status;
    // Points at the outcome being filled while inside a case, and is null between a result mark
    // and the next case mark.
    Outcome* current = nullptr;
    for (const std::string& line : read_lines(path)) {
        if (line == CASE_MARK) {
            // emplace_back adds the outcome in case order, so outcome i matches case i.
            current = &run.outcomes.emplace_back();
        } else if (current != nullptr && (line == TRUE_MARK || line == FALSE_MARK)) {
            // A case whose result mark never appears keeps result false and every line logged
            // after its mark.
            current->result = line == TRUE_MARK;
            current = nullptr;
        } else if (current != nullptr) {
            current->lines.push_back(line);
        } else if (run.outcomes.empty()) {
            // Only before the first case mark; lines between a result mark and the next case mark
            // are dropped rather than added to head.
            run.head.push_back(line);
        }
    }
    return run;
}

// Runs the cases and compares each outcome with its case; returns the log so a test can also check
// the first call's lines.
ChildLog expect_cases(const char* header_switch, Check check, const std::vector<Case>& cases) {
    ChildLog run = run_cases(header_switch, check, cases);
    EXPECT_EQ(run.status, 0);
    // Without a matching count the outcomes cannot be paired with cases by index, so no per-case
    // comparison is made.
    if (run.outcomes.size() != cases.size()) {
        ADD_FAILURE() << "the child logged " << run.outcomes.size() << " of " << cases.size() << " cases";
        return run;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(run.outcomes[i].result, cases[i].result) << cases[i].label;
        EXPECT_EQ(run.outcomes[i].lines, cases[i].lines) << cases[i].label;
        for (const std::string& l : run.outcomes[i].lines) {
            // A name from a field never written or zeroed must not put a zero byte into a logged
            // line.
            EXPECT_EQ(l.find('\0'), std::string::npos) << cases[i].label << ": a zero byte in the log";
        }
    }
    return run;
}

// ---- Expected lines ----

std::string msg(const std::string& text) { return "     " + text; }

// Four lines: an empty line, the header naming the caller, the text, and another empty line.
Lines warning(const std::string& caller, const std::string& text) {
    return {"", msg(">>--->> WARNING in subroutine " + caller), msg(text), ""};
}

// The description check's lines for its findings, then its closing warning.
Lines bad_description(std::initializer_list<std::string> texts) {
    Lines lines;
    for (const std::string& t : texts) lines.push_back(msg(t));
    for (const std::string& l : warning("CKDESC", "Bad file description found")) lines.push_back(l);
    return lines;
}

// Messages use one of two forms, "for file" or "in file", and the cases expect each message with
// its own form.
const std::string FOR_GRID = "  for file \"GRIDFILE\"";
const std::string IN_GRID = "  in file \"GRIDFILE\"";
const std::string FOR_IN = "  for file \"INFILE\"";
const std::string IN_IN = "  in file \"INFILE\"";

// A whole number of three digits in the 14 columns of a grid value.
std::string v3(int x) { return "  " + std::to_string(x) + ".0000    "; }
// NaN in the 14 columns of a grid value.
const std::string NAN_VALUE = "           NaN";

// ---- Legal names ----

TEST(CkName, LegalAndIllegalNames) {
    // A name and whether ckname should accept it.
    struct NameCase {
        std::string name;
        bool legal;
    };
    // Refused: empty, all blanks, a leading digit, a leading or inner blank, '-' or '.', and zero
    // bytes; accepted: letters, digits, '_', '$', '@' and '#' in any position but a leading digit,
    // trailing blanks, and a full 16 characters.
    const NameCase cases[] = {
        {"", false},
        {"                ", false},
        {"1ABC", false},
        {"A B", false},
        {" A", false},
        {"A-B", false},
        {"A.B", false},
        {std::string("A\0B", 3), false},
        {std::string(16, '\0'), false},
        {"A", true},
        {"_X", true},
        {"$X", true},
        {"@A", true},
        {"#A", true},
        {"A#B@C", true},
        {"O3      ", true},
        {"abc_DEF9", true},
        {"ABCDEFGHIJKLMNOP", true},
    };
    // The name is printed in quotes so a blank or empty name can be told apart in a failure.
    for (const NameCase& c : cases) EXPECT_EQ(ckname(c.name), c.legal) << '"' << c.name << '"';
}

// ---- The description check with the switch off ----

TEST(CkDesc3, SwitchOffChecksOnlyTheCountAndRepeatedNames) {
    // With the switch unset, only a negative count and repeated names are refused; file type,
    // dimensions, grids, name syntax and types all pass.
    std::vector<Case> cases = {
        {"sound", [] {}, true, {}},
        {"negative count", [] { bdesc3.NVARS = -1; }, false,
         bad_description({"Illegal negative number of variables:        -1" + FOR_GRID})},
        {"repeated names",
         [] {
             // FTYPE 99 would be refused with the checks on, so only the repeats can explain the
             // failure.
             set_vars({"A", "B", "A", "B"});
             bdesc3.FTYPE = 99;
         },
         false,
         bad_description(
             {"Variable name VNAME3D(    3  ) = \"A\" duplicates VNAME3D(    1  ) = \"A\" in file \"GRIDFILE\"",
              "Variable name VNAME3D(    4  ) = \"B\" duplicates VNAME3D(    2  ) = \"B\" in file \"GRIDFILE\""})},
        {"names differ in case",
         [] {
             // Names are compared with case, so "o3" and "O3" are not a repeat.
             set_vars({"o3", "O3"});
         },
         true,
         {}},
        {"nothing else is checked",
         [] {
             // Each of these faults is refused when the checks are on, yet none is reported here.
             bdesc3.FTYPE = 99;
             bdesc3.NCOLS = 0;
             bdesc3.GDTYP = 99;
             bdesc3.VGTYP = 99;
             cdesc3.VNAME3D[0] = "1X";
             bdesc3.VTYPE[1] = 7;
         },
         true,
         {}},
        {"count beyond the table",
         [] {
             // Fills every name in the table with a distinct value, so no repeat exists within it.
             for (int i = 0; i < MXVARS3; ++i)
                 cdesc3.VNAME3D[static_cast<std::size_t>(i)] = "V" + std::to_string(i + 1);
             // One more than the table holds; the case expects the call to accept it and log
             // nothing.
             bdesc3.NVARS = MXVARS3 + 1;
             cdesc3.UNITS[0] = "V1";  // the field after the names: a read past them would find a repeat
         },
         true,
         {}},
        // The creation's bound refuses it; the names never written are not searched.
        {"count beyond the table, two names",
         [] {
             set_vars({"A", "B"});
             // Only the first two names are written, yet no repeat among the unwritten ones is
             // reported.
             bdesc3.NVARS = MXVARS3 + 1;
         },
         true,
         {}},
        // Each repeated name once, however often it repeats: here the empty name of the fields never written.
        {"the whole table, two names",
         [] {
             set_vars({"A", "B"});
             // Exactly the table's size, so the unwritten names are searched and their emptiness
             // repeats.
             bdesc3.NVARS = MXVARS3;
         },
         false,
         bad_description({"Variable name VNAME3D(    4  ) = \"\" duplicates VNAME3D(    3  ) = \"\" in file \"GRIDFILE\""})},
        {"a name three times",
         [] { set_vars({"A", "B", "A", "B", "A", "C", "B"}); },
         false,
         bad_description(
             {"Variable name VNAME3D(    3  ) = \"A\" duplicates VNAME3D(    1  ) = \"A\" in file \"GRIDFILE\"",
              "Variable name VNAME3D(    4  ) = \"B\" duplicates VNAME3D(    2  ) = \"B\" in file \"GRIDFILE\""})},
        {"the switch is not read again",
         [] {
             ::setenv("GANTO_CHECK_HEADERS", "YES", 1);
             // The switch was already read by the first call, so setting it now leaves the checks
             // off and FTYPE 99 passes.
             bdesc3.FTYPE = 99;
         },
         true,
         {}},
    };
    // A null switch unsets GANTO_CHECK_HEADERS in the child.
    const ChildLog run = expect_cases(nullptr, Check::description, cases);
    // The first call logs an empty line before it reads the switch.
    ASSERT_FALSE(run.head.empty());
    // Only the first call's lines show this, since it alone reads the switch.
    EXPECT_EQ(run.head[0], "");
}

// An explicit "N" turns the opened-file checks off, and a negative count, repeated names and an
// illegal file type all pass.
TEST(CkFile3, SwitchOffAcceptsAnyEntry) {
    const ChildLog run = expect_cases("N", Check::opened,
                                      {{"anything",
                                        [] {
                                            set_vars({"A", "A"});
                                            bdesc3.NVARS = -5;
                                            bdesc3.FTYPE = 99;
                                        },
                                        true,
                                        {}}});
    // Unlike the description check, no empty line comes first.
    ASSERT_FALSE(run.head.empty());
    // ckfile3's first call does log, but what it logs first is not an empty line.
    EXPECT_NE(run.head[0], "");
}

// An unknown switch value is warned about by each routine at its first call only, and leaves the
// checks off, so FTYPE 99 passes twice.
TEST(CheckHeaders, BadSwitchValueIsWarnedAboutOncePerRoutine) {
    TempDir dir;
    const std::string path = dir.file("run.log");
    const auto child = run_child([&] {
        ::setenv("LOGFILE", path.c_str(), 1);
        ::setenv("GANTO_CHECK_HEADERS", "maybe", 1);
        sound_description();
        bdesc3.FTYPE = 99;  // fails when the checks are on
        entry_from_description(1, "INFILE");
        for (int i = 0; i < 2; ++i) {
            // Each routine is called twice; require fails the child if either call refuses the
            // description.
            require(ckdesc3("GRIDFILE") && ckfile3(1));
        }
    });
    EXPECT_EQ(child.status, 0);
    const Lines log = read_lines(path);
    for (const std::string caller : {"CKDESC3", "CKFILE3"}) {
        int found = 0;
        // Starts at 1 and stops before the last two lines so the four-line window i - 1 to i + 2
        // lies inside the log.
        for (std::size_t i = 1; i + 2 < log.size(); ++i) {
            if (log[i] != msg(">>--->> WARNING in subroutine " + caller)) continue;
            ++found;
            // The window must be the whole warning: empty line, header, text, empty line.
            EXPECT_EQ(Lines(log.begin() + static_cast<std::ptrdiff_t>(i) - 1,
                            log.begin() + static_cast<std::ptrdiff_t>(i) + 3),
                      warning(caller, "Invalid value for environment vble \"GANTO_CHECK_HEADERS\""));
        }
        // Exactly one warning per routine, although each routine ran twice.
        EXPECT_EQ(found, 1) << caller;
    }
}

// ---- The description check with the switch on ----

TEST(CkDesc3, DimensionsByFileType) {
    // Builds a change that sets the file type and its three dimensions.
    const auto dims = [](int ftype, int ncols, int nrows, int nthik) {
        return [=] {
            bdesc3.FTYPE = ftype;
            bdesc3.NCOLS = ncols;
            bdesc3.NROWS = nrows;
            bdesc3.NTHIK = nthik;
        };
    };
    // Builds a change to a point file with the given names; the three AIR_ names are required in
    // any order.
    const auto point_file = [](std::initializer_list<const char*> names) {
        return [list = std::vector<const char*>(names)] {
            bdesc3.FTYPE = PTRFLY3;
            set_vars(list);
        };
    };
    // An illegal file type ends with its own CKDESC3 warning and no closing CKDESC one, while the
    // count finding made before it is still logged.
    Lines illegal_type{msg("Illegal negative number of variables:        -1" + FOR_GRID)};
    for (const std::string& l : warning("CKDESC3", "Illegal file type:        10" + FOR_GRID))
        illegal_type.push_back(l);
    // The cases show which dimensions each file type checks: NCOLS for custom, both for gridded
    // and event files, NTHIK within -9 to 9 for boundaries, and none for a dictionary.
    expect_cases(
        "Y", Check::description,
        {
            {"custom", dims(CUSTOM3, 0, 0, 0), false, bad_description({"Bad blob-size NCOLS         0" + FOR_GRID})},
            {"gridded", dims(GRDDED3, 0, -1, 0), false,
             bad_description({"Bad NCOLS         0" + FOR_GRID, "Bad NROWS        -1" + FOR_GRID})},
            {"grid with attributes", dims(GRDATT3, 10, 0, 0), false,
             bad_description({"Bad NROWS         0" + FOR_GRID})},
            {"distributed grid", dims(MPIGRID3, 0, 8, 0), false, bad_description({"Bad NCOLS         0" + FOR_GRID})},
            {"point file without AIR_LON", point_file({"AIR_LAT", "X", "AIR_ELV"}), false,
             bad_description({"Variable AIR_LON not found in PTRFLY3-type file \"GRIDFILE\""})},
            {"point file", point_file({"AIR_ELV", "AIR_LON", "AIR_LAT"}), true, {}},
            {"boundary 9", dims(BNDARY3, 10, 8, 9), true, {}},
            {"boundary -9", dims(BNDARY3, 10, 8, -9), true, {}},
            {"boundary 0", dims(BNDARY3, 10, 8, 0), true, {}},
            {"boundary 10", dims(BNDARY3, 10, 8, 10), false,
             bad_description({"Bad boundary width NTHIK        10" + FOR_GRID})},
            {"boundary -10", dims(BNDARY3, 10, 8, -10), false,
             bad_description({"Bad boundary width NTHIK       -10" + FOR_GRID})},
            {"identifier file", dims(IDDATA3, 0, 0, 0), false,
             bad_description({"Bad max site count NROWS         0" + FOR_GRID})},
            {"profile file", dims(PROFIL3, 0, 0, 0), false,
             bad_description(
                 {"Bad max site count NROWS         0" + FOR_GRID, "Bad max level count NCOLS         0" + FOR_GRID})},
            {"nested grid", dims(GRNEST3, 0, 0, 0), false,
             bad_description(
                 {"Bad max cell-count NCOLS         0" + FOR_GRID, "Bad max nest count NROWS         0" + FOR_GRID})},
            {"sparse matrix", dims(SMATRX3, 0, 0, 0), false,
             bad_description({"Bad max matrix coeff-count NCOLS         0" + FOR_GRID,
                              "Bad matrux NROWS         0" + FOR_GRID,
                              "Bad full-matrix col-count NTHIK         0" + FOR_GRID})},
            {"event file", dims(KFEVNT3, 0, 0, 0), false,
             bad_description({"Bad NCOLS         0" + FOR_GRID, "Bad NROWS         0" + FOR_GRID})},
            {"dictionary",
             [] {
                 // A dictionary skips both the dimension and the horizontal grid checks.
                 bdesc3.FTYPE = DCTNRY3;
                 bdesc3.NCOLS = 0;
                 bdesc3.GDTYP = 99;
             },
             true,
             {}},
            {"graph with a repeated name",
             [] {
                 // A graph skips dimensions and grid as a dictionary does, but repeated names are
                 // still refused.
                 bdesc3.FTYPE = DGRAPH3;
                 bdesc3.NCOLS = 0;
                 bdesc3.GDTYP = 99;
                 set_vars({"A", "A"});
             },
             false,
             bad_description(
                 {"Variable name VNAME3D(    2  ) = \"A\" duplicates VNAME3D(    1  ) = \"A\" in file \"GRIDFILE\""})},
            {"illegal file type",
             [] {
                 bdesc3.FTYPE = 10;
                 bdesc3.NVARS = -1;
             },
             false, illegal_type},
        });
}

// Variable checks with the switch on: a zero count is a warning only, and name, type and units are
// each checked for every variable.
TEST(CkDesc3, Variables) {
    expect_cases("Y", Check::description,
                 {
                     {"no variables",
                      [] { bdesc3.NVARS = 0; },
                      true,
                      {msg("WARNING:  number of variables:         0" + FOR_GRID)}},
                     {"name, type and units",
                      [] {
                          // "1X" has a leading digit; NO2 gets type 7 and blank units, CO gets
                          // ZUINT8, which passes, and units that are all zero bytes.
                          set_vars({"1X", "NO2", "CO"});
                          bdesc3.VTYPE[1] = 7;
                          bdesc3.VTYPE[2] = ZUINT8;
                          cdesc3.UNITS[1].blank();
                          cdesc3.UNITS[2].zero();
                      },
                      false,
                      bad_description({"Illegal variable name \"1X\" in file GRIDFILE\"",
                                       "Illegal data type          7  for variable \"NO2\" in file \"GRIDFILE\"",
                                       "No UNITS specifier for variable \"NO2\" in file \"GRIDFILE\"",
                                       "No UNITS specifier for variable \"CO\" in file \"GRIDFILE\""})},
                     {"count beyond the table",
                      [] {
                          // A full table of sound variables, so only the count is out of range.
                          for (int i = 0; i < MXVARS3; ++i) {
                              const auto k = static_cast<std::size_t>(i);
                              cdesc3.VNAME3D[k] = "V" + std::to_string(i + 1);
                              cdesc3.UNITS[k] = "m";
                              bdesc3.VTYPE[k] = ZUINT;
                          }
                          // One beyond the table is accepted without a line.
                          bdesc3.NVARS = MXVARS3 + 1;
                      },
                      true,
                      {}},
                     {"count beyond the table, names never written",
                      [] { bdesc3.NVARS = MXVARS3 + 1; },
                      true,
                      {}},
                     // A variable whose fields were never written: its name shows empty.
                     {"a variable never written",
                      [] { bdesc3.NVARS = 3; },
                      false,
                      bad_description({"Illegal variable name \"\" in file GRIDFILE\"",
                                       "Illegal data type          0  for variable \"\" in file \"GRIDFILE\"",
                                       "No UNITS specifier for variable \"\" in file \"GRIDFILE\""})},
                 });
}

// The cases show which parameters each horizontal grid type checks and in what order, with the
// tolerances of zones and of the polar alpha.
TEST(CkDesc3, HorizontalGrids) {
    // Every grid parameter out of every range, each with its own value, shows which fields a grid type
    // examines and in which order.
    const auto all_bad = [](int gdtyp) {
        // Each parameter gets its own value from 191 to 197, so the value printed in a finding
        // names the field checked.
        return [gdtyp] {
            Bdesc3& d = bdesc3;
            d.GDTYP = gdtyp;
            d.P_ALP = 191;
            d.P_BET = 192;
            d.P_GAM = 193;
            d.XCENT = 194;
            d.YCENT = 195;
            d.XORIG = 196;
            d.YORIG = 197;
        };
    };
    // P_BET defaults to 60 so a Lambert case varies only alpha unless it passes a beta.
    const auto grid = [](int gdtyp, double p_alp, double p_bet = 60) {
        return [=] {
            bdesc3.GDTYP = gdtyp;
            bdesc3.P_ALP = p_alp;
            bdesc3.P_BET = p_bet;
        };
    };
    const std::string XY = "Bad X-Y origin", ORIGIN = "Bad grid origin", ALPHA = "Bad PROJ-ALPHA",
                      BETA = "Bad PROJ-BETA", GAMMA = "Bad PROJ-GAMMA";
    // e.g. line(XY, 194) is "Bad X-Y origin", then "  194.0000    ", then the in-file suffix.
    const auto line = [](const std::string& text, int v) { return text + v3(v) + IN_GRID; };
    // Lambert checks the centre first, then alpha, beta and gamma, and never the origin; the
    // general Mercator and conic grids expect the same lines.
    const Lines lambert =
        bad_description({line(XY, 194), line(XY, 195), line(ALPHA, 191), line(BETA, 192), line(GAMMA, 193)});
    expect_cases(
        "Y", Check::description,
        {
            {"geographic", all_bad(GDGEO3), false, bad_description({line(ORIGIN, 196), line(ORIGIN, 197)})},
            {"Lambert", all_bad(GDLCC3), false, lambert},
            {"general Mercator", all_bad(GDGMERC3), false, lambert},
            {"general stereographic", all_bad(GDGSTER3), false,
             bad_description({line(XY, 194), line(XY, 195), line(ALPHA, 191), line(BETA, 192)})},
            {"UTM", all_bad(GDUTM3), false, bad_description({line(ALPHA, 191)})},
            {"polar stereographic", all_bad(GDPSTER3), false,
             bad_description({line(XY, 194), line(XY, 195), line(ALPHA, 191), line(BETA, 192), line(GAMMA, 193)})},
            {"equatorial Mercator", all_bad(GDEMERC3), false,
             bad_description({line(XY, 194), line(XY, 195), line(ALPHA, 191), line(GAMMA, 193)})},
            {"transverse Mercator", all_bad(GDTMERC3), false,
             bad_description({line(XY, 194), line(XY, 195), line(GAMMA, 193)})},
            {"conic", all_bad(GDCONIC3), false, lambert},
            {"centered", all_bad(GDCENTER3), false,
             bad_description({line(XY, 194), line(XY, 195), line(ALPHA, 191), line(GAMMA, 193)})},
            {"Lambert: P_BET below P_ALP", grid(GDLCC3, 60, 30), false,
             bad_description({"Bad PROJ-BETA  30.00000    " + IN_GRID})},
            {"Lambert: huge centre", [] { bdesc3.XCENT = -9.0E36; }, false,
             bad_description({"Bad X-Y origin-9.0000000E+36" + IN_GRID})},
            {"UTM 17.005", grid(GDUTM3, 17.005), true, {}},
            {"UTM 37", grid(GDUTM3, 37), true, {}},
            {"UTM 60", grid(GDUTM3, 60), true, {}},
            {"UTM 1", grid(GDUTM3, 1), true, {}},
            {"UTM 17.02", grid(GDUTM3, 17.02), false, bad_description({"Bad PROJ-ALPHA  17.02000    " + IN_GRID})},
            {"UTM 0.95", grid(GDUTM3, 0.95), false, bad_description({"Bad PROJ-ALPHA 0.9500000    " + IN_GRID})},
            {"UTM 61", grid(GDUTM3, 61), false, bad_description({"Bad PROJ-ALPHA  61.00000    " + IN_GRID})},
            {"polar 0.999995", grid(GDPSTER3, 0.999995), true, {}},
            {"polar -1", grid(GDPSTER3, -1), true, {}},
            {"polar 0.99998", grid(GDPSTER3, 0.99998), false,
             bad_description({"Bad PROJ-ALPHA 0.9999800    " + IN_GRID})},
            {"stereographic ignores P_GAM",
             [] {
                 // P_GAM at 193 is out of range, yet the general stereographic grid passes because
                 // it does not check gamma.
                 bdesc3.GDTYP = GDGSTER3;
                 bdesc3.P_GAM = 193;
             },
             true,
             {}},
            {"transverse Mercator ignores P_ALP", grid(GDTMERC3, 191), true, {}},
            {"type 11", grid(11, 30), false,
             bad_description({"Illegal horizontal grid/coordinate type:        11" + IN_GRID})},
            {"missing type",
             [] {
                 // The missing type gives a warning and skips the range checks, so a centre of 999
                 // passes.
                 bdesc3.GDTYP = MISSINT3;
                 bdesc3.XCENT = 999;
             },
             true,
             {msg("WARNING:  Horizontal grid/coordinate type:     -9999  \"MISSING\"  in file \"GRIDFILE\"")}},
            // NaN passes every range: it is refused in every parameter, examined by the grid type or not.
            {"Lambert: NaN centre and cells",
             [] {
                 // NaN fails no range test by itself, yet each NaN field is refused, including the
                 // cell size that no grid type range-checks.
                 bdesc3.YCENT = std::nan("");
                 bdesc3.XCELL = std::nan("");
             },
             false,
             bad_description({XY + NAN_VALUE + IN_GRID, "Bad grid cell size" + NAN_VALUE + IN_GRID})},
            {"UTM: NaN zone and origin",
             [] {
                 bdesc3.GDTYP = GDUTM3;
                 bdesc3.P_ALP = std::nan("");
                 bdesc3.YORIG = std::nan("");
             },
             false,
             bad_description({ALPHA + NAN_VALUE + IN_GRID, ORIGIN + NAN_VALUE + IN_GRID})},
            {"missing type: NaN projection",
             [] {
                 // Even with the type missing, a NaN gamma is refused, and the type warning is
                 // logged before the findings.
                 bdesc3.GDTYP = MISSINT3;
                 bdesc3.P_GAM = std::nan("");
             },
             false,
             Lines{msg("WARNING:  Horizontal grid/coordinate type:     -9999  \"MISSING\"  in file \"GRIDFILE\"")} +
                 bad_description({GAMMA + NAN_VALUE + IN_GRID})},
        });
}

// The cases show that a rising column must rise strictly, a falling one may repeat a level, and
// the first pair sets the direction.
TEST(CkDesc3, VerticalGrid) {
    // Builds a change with NLAYS layers, the given levels from index 0, and a vertical type that
    // defaults to VGSIGA3.
    const auto column = [](int nlays, std::initializer_list<float> levels, int vgtyp = VGSIGA3) {
        return [=, lv = std::vector<float>(levels)] {
            bdesc3.NLAYS = nlays;
            bdesc3.VGTYP = vgtyp;
            set_levels(lv);
        };
    };
    // Right-aligns the layer number in 10 columns, e.g. layer 2 gives nine spaces then "2".
    const auto at_layer = [](int k) {
        const std::string n = std::to_string(k);
        return "Bad layer monotonicity at layer" + std::string(10 - n.size(), ' ') + n + IN_GRID;
    };
    const std::string missing = "WARNING:  Vertical grid/coordinate type:     -9999  \"MISSING\" in file \"GRIDFILE\"";
    expect_cases(
        "Y", Check::description,
        {
            {"rising, then equal", column(3, {0, 10, 10, 20}), false, bad_description({at_layer(2)})},
            {"falling, then rising", column(2, {5, 4, 6}), false, bad_description({at_layer(2)})},
            {"rising twice wrong", column(3, {0, 10, 10, 9}), false, bad_description({at_layer(2), at_layer(3)})},
            {"falling with equal neighbours", column(3, {1.0f, 0.9f, 0.9f, 0.8f}), true, {}},
            {"all equal", column(3, {0.5f, 0.5f, 0.5f, 0.5f}), true, {}},
            {"one layer", column(1, {0, 5, 5}, 99), true, {}},
            {"no layers", column(0, {0, 5, 5}, 99), false,
             bad_description({"Illegal vertical layer dimension:         0" + IN_GRID})},
            {"event file without layers",
             [] {
                 // An event file accepts zero layers but is still refused for the unknown type.
                 bdesc3.FTYPE = KFEVNT3;
                 bdesc3.NLAYS = 0;
                 bdesc3.VGTYP = 99;
             },
             false, bad_description({"Unknown vertical grid/coordinate type:        99" + IN_GRID})},
            {"unknown type skips the levels", column(3, {0, 10, 10, 20}, 99), false,
             bad_description({"Unknown vertical grid/coordinate type:        99" + IN_GRID})},
            {"missing type", column(3, {1.0f, 0.9f, 0.8f, 0.7f}, MISSINT3), true, {msg(missing)}},
            {"missing type, bad levels", column(3, {0, 10, 10, 20}, MISSINT3), false,
             bad_description({missing, at_layer(2)})},
            {"150 layers",
             [] {
                 // Sets levels 0 to MXLAYERS3, all rising, so the column passes with NLAYS 150.
                 bdesc3.NLAYS = 150;
                 for (int k = 0; k <= MXLAYERS3; ++k) bdesc3.VGLVS[static_cast<std::size_t>(k)] = static_cast<float>(k);
             },
             true,
             {}},
            {"150 layers, last pair equal",
             [] {
                 bdesc3.NLAYS = 150;
                 for (int k = 0; k <= MXLAYERS3; ++k) bdesc3.VGLVS[static_cast<std::size_t>(k)] = static_cast<float>(k);
                 // Makes the pair at index MXLAYERS3 equal; the fault is reported at layer 100,
                 // the layer of that pair.
                 bdesc3.VGLVS[MXLAYERS3] = bdesc3.VGLVS[MXLAYERS3 - 1];
             },
             false, bad_description({at_layer(100)})},
        });
}

// Three faults: the description check reports all three, the check of an opened file only the first.
void three_faults() {
    bdesc3.NCOLS = 0;
    cdesc3.VNAME3D[0] = "1X";
    bdesc3.GDTYP = 99;
}

// The description check reports the three faults in the order dimensions, variables, grid, then
// its closing warning.
TEST(CkDesc3, EveryFaultIsReported) {
    expect_cases("Y", Check::description,
                 {{"three faults", three_faults, false,
                   bad_description({"Bad NCOLS         0" + FOR_GRID, "Illegal variable name \"1X\" in file GRIDFILE\"",
                                    "Illegal horizontal grid/coordinate type:        99" + IN_GRID})}});
}

// ---- The check of an opened file with the switch on ----

TEST(CkFile3, FirstFailureEndsTheCheck) {
    // Each ckfile3 finding is one CKFILE3 warning; no closing warning follows.
    const auto w = [](const std::string& text) { return warning("CKFILE3", text); };
    // Builds a change that sets one integer field through a member pointer, on a gridded file
    // unless another file type is given.
    const auto set = [](int32_t Bdesc3::*field, int32_t value, int ftype = GRDDED3) {
        return [=] {
            bdesc3.FTYPE = ftype;
            bdesc3.*field = value;
        };
    };
    expect_cases(
        "Y", Check::opened,
        {
            {"three faults", three_faults, false, w("Bad NCOLS         0" + FOR_IN)},
            {"boundary 4", set(&Bdesc3::NTHIK, 4, BNDARY3), true, {}},
            {"boundary -4", set(&Bdesc3::NTHIK, -4, BNDARY3), true, {}},
            {"boundary 0", set(&Bdesc3::NTHIK, 0, BNDARY3), true, {}},
            {"boundary 5", set(&Bdesc3::NTHIK, 5, BNDARY3), false, w("Bad boundary width NTHIK         5" + FOR_IN)},
            {"boundary -5", set(&Bdesc3::NTHIK, -5, BNDARY3), false, w("Bad boundary width NTHIK        -5" + FOR_IN)},
            {"event file wants a thickness", set(&Bdesc3::NTHIK, 0, KFEVNT3), false, w("Bad NTHIK         0" + FOR_IN)},
            {"sparse matrix", set(&Bdesc3::NROWS, 0, SMATRX3), false, w("Bad matrix NROWS         0" + FOR_IN)},
            {"point file without AIR_ELV",
             [] {
                 // AIR_LAT and AIR_LON are present, so the missing AIR_ELV is the one named, under
                 // the caller CKFILE.
                 bdesc3.FTYPE = PTRFLY3;
                 set_vars({"AIR_LAT", "AIR_LON"});
             },
             false, warning("CKFILE", "Variable AIR_ELV not found in PTRFLY3-type file \"INFILE\"")},
            {"illegal file type", set(&Bdesc3::FTYPE, 10, 10), false, w("Illegal file type:        10" + FOR_IN)},
            {"dictionary",
             [] {
                 // As in the description check, a dictionary skips its dimensions and grid.
                 bdesc3.FTYPE = DCTNRY3;
                 bdesc3.NCOLS = 0;
                 bdesc3.GDTYP = 99;
             },
             true,
             {}},
            {"negative count", set(&Bdesc3::NVARS, -2), false, w("Illegal number of variables:        -2" + FOR_IN)},
            {"no variables", set(&Bdesc3::NVARS, 0), true, w("WARNING:  number of variables:         0" + FOR_IN)},
            {"illegal name",
             [] {
                 // The illegal name is logged padded to 16 characters.
                 set_vars({"1X", "A"});
             },
             false, w("Illegal variable name \"1X              \" in file INFILE")},
            {"illegal type", [] { bdesc3.VTYPE[1] = 7; }, false,
             w("Illegal data type          7  for variable \"NO2\" in file \"INFILE\"")},
            {"repeated name",
             [] {
                 // Repeats are named by VLIST3D positions in this check.
                 set_vars({"O3", "O3"});
             },
             false,
             w("Variable name VLIST3D(    2  ) = \"O3\" duplicates VLIST3D(    1  ) = \"O3\" in file \"INFILE\"")},
            {"units are not checked", [] { cdesc3.UNITS[0].blank(); }, true, {}},
            {"count beyond the table",
             [] {
                 for (int i = 0; i < MXVARS3; ++i) {
                     const auto k = static_cast<std::size_t>(i);
                     cdesc3.VNAME3D[k] = "V" + std::to_string(i + 1);
                     bdesc3.VTYPE[k] = ZUREAL;
                 }
                 // One beyond the table passes here too, with no line.
                 bdesc3.NVARS = MXVARS3 + 1;
             },
             true,
             {}},
        });
}

// Where ckfile3's grid and layer checks differ from the description check, and that each stops at
// its first finding.
TEST(CkFile3, GridsAndLayers) {
    const auto w = [](const std::string& text) { return warning("CKFILE3", text); };
    // Builds a change that sets the horizontal type and one floating field through a member
    // pointer.
    const auto grid = [](int gdtyp, double Bdesc3::*field, double value) {
        return [=] {
            bdesc3.GDTYP = gdtyp;
            bdesc3.*field = value;
        };
    };
    const auto column = [](int nlays, std::initializer_list<float> levels, int vgtyp) {
        return [=, lv = std::vector<float>(levels)] {
            bdesc3.NLAYS = nlays;
            bdesc3.VGTYP = vgtyp;
            set_levels(lv);
        };
    };
    expect_cases(
        "Y", Check::opened,
        {
            {"sound", [] {}, true, {}},
            {"polar 0.999995", grid(GDPSTER3, &Bdesc3::P_ALP, 0.999995), false,
             w("Bad PROJ-ALPHA 0.9999950    " + IN_IN)},
            {"polar -1", grid(GDPSTER3, &Bdesc3::P_ALP, -1), true, {}},
            {"stereographic P_GAM", grid(GDGSTER3, &Bdesc3::P_GAM, 193), false, w("Bad PROJ-GAMMA" + v3(193) + IN_IN)},
            {"transverse Mercator P_ALP", grid(GDTMERC3, &Bdesc3::P_ALP, 191), false,
             w("Bad PROJ-ALPHA" + v3(191) + IN_IN)},
            {"centered ignores the centre", grid(GDCENTER3, &Bdesc3::XCENT, 194), true, {}},
            {"type 11", grid(11, &Bdesc3::XORIG, 196), true, {}},
            {"type 11, P_GAM", grid(11, &Bdesc3::P_GAM, 193), false, w("Bad PROJ-GAMMA" + v3(193) + IN_IN)},
            {"UTM 60", grid(GDUTM3, &Bdesc3::P_ALP, 60), true, {}},
            {"UTM 61", grid(GDUTM3, &Bdesc3::P_ALP, 61), false, w("Bad PROJ-ALPHA  61.00000    " + IN_IN)},
            {"illegal type", grid(99, &Bdesc3::P_ALP, 30), false,
             w("Illegal horizontal grid/coordinate type:        99" + IN_IN)},
            {"missing type", grid(MISSINT3, &Bdesc3::XCENT, 999), true,
             w("WARNING:  Horizontal grid/coordinate type:     -9999  \"MISSING\"  in file \"INFILE\"")},
            {"event file without layers",
             [] {
                 // An event file without layers passes here, although the description check
                 // refuses its type 99.
                 bdesc3.FTYPE = KFEVNT3;
                 bdesc3.NLAYS = 0;
                 bdesc3.VGTYP = 99;
             },
             true,
             {}},
            {"no layers", column(0, {}, VGSIGA3), false, w("Illegal vertical layer dimension:         0" + IN_IN)},
            {"one layer", column(1, {0, 5, 5}, 99), true, {}},
            {"levels come first", column(3, {0, 10, 10, 10}, 99), false,
             w("Bad layer monotonicity at layer         2" + IN_IN)},
            {"unknown type", column(3, {0, 1, 2, 3}, 99), false,
             w("Unknown vertical grid/coordinate type:        99" + IN_IN)},
            {"missing type", column(3, {0, 1, 2, 3}, MISSINT3), true,
             w("WARNING:  Vertical grid/coordinate type:     -9999  \"MISSING\" in file \"INFILE\"")},
            {"NaN centre", grid(GDLCC3, &Bdesc3::XCENT, std::nan("")), false,
             w("Bad X-Y origin" + NAN_VALUE + IN_IN)},
            {"type 11, NaN origin", grid(11, &Bdesc3::XORIG, std::nan("")), false,
             w("Bad grid origin" + NAN_VALUE + IN_IN)},
            {"NaN cell", grid(GDLCC3, &Bdesc3::YCELL, std::nan("")), false,
             w("Bad grid cell size" + NAN_VALUE + IN_IN)},
        });
}

// ---- Integer attributes of a header ----

// A count or code is a whole number of 32 bits, whatever numeric type the file stores it in.
TEST(HeaderIntegers, WholeNumbersOf32BitsOnly) {
    // att_get_int must accept integer types and whole floating values that fit 32 bits, and refuse
    // the rest without touching the field.
    TempDir dir;
    const std::string path = dir.file("ints.nc");
    // CDL text turned into a netCDF file with one global attribute per case; the "absent" case has
    // no attribute.
    cdl_to_nc(
        "netcdf ints {\n// global attributes:\n"
        "\t\t:an_int = -7 ;\n\t\t:a_short = 5s ;\n\t\t:a_byte = -3b ;\n"
        "\t\t:float_whole = 1.f ;\n\t\t:double_whole = 2. ;\n"
        "\t\t:lowest = -2147483648. ;\n\t\t:highest = 2147483647. ;\n"
        "\t\t:float_fraction = 1.7f ;\n\t\t:double_fraction = 1.7 ;\n\t\t:tiny = 1.e-300 ;\n"
        "\t\t:too_high = 2147483648. ;\n\t\t:too_low = -3.e9 ;\n"
        "\t\t:not_a_number = NaN ;\n\t\t:endless = Infinityf ;\n"
        "\t\t:two = 1, 2 ;\n\t\t:text = \"1\" ;\n}\n",
        path);
    struct IntCase {
        const char* name;
        int status;
        // A failed read must leave the field as it was, hence the 99 in every refused case.
        int32_t value;  // what the reader leaves in a field that held 99
    };
    // The bounds -2147483648 and 2147483647 are read exactly; 2147483648, -3e9 and infinity are
    // out of range, while fractions, a tiny value, NaN and two values are refused by the library's
    // own status.
    const IntCase cases[] = {
        {"an_int", NC_NOERR, -7},
        {"a_short", NC_NOERR, 5},
        {"a_byte", NC_NOERR, -3},
        {"float_whole", NC_NOERR, 1},
        {"double_whole", NC_NOERR, 2},
        {"lowest", NC_NOERR, INT32_MIN},
        {"highest", NC_NOERR, INT32_MAX},
        {"float_fraction", REFUSED_BY_LIBRARY, 99},
        {"double_fraction", REFUSED_BY_LIBRARY, 99},
        {"tiny", REFUSED_BY_LIBRARY, 99},
        {"too_high", NC_ERANGE, 99},
        {"too_low", NC_ERANGE, 99},
        {"not_a_number", REFUSED_BY_LIBRARY, 99},
        {"endless", NC_ERANGE, 99},
        {"two", REFUSED_BY_LIBRARY, 99},
        {"text", NC_ECHAR, 99},
        {"absent", NC_ENOTATT, 99},
    };
    int ncid = -1;
    // ASSERT stops the test if the file does not open, since every case reads from it.
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    for (const IntCase& c : cases) {
        // Reset before each read so a case cannot see the previous case's value.
        int32_t value = 99;
        EXPECT_EQ(att_get_int(ncid, NC_GLOBAL, c.name, value), c.status) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    nc_close(ncid);
}

// Opening refuses a header whose file type is not a whole number, rather than taking its whole part.
TEST(HeaderIntegers, FractionalFileTypeIsRefusedAtOpening) {
    // A fractional FTYPE refuses the opening, while a whole 1. opens and reads as GRDDED3.
    TempDir dir;
    const std::string fraction = dir.file("fraction.nc"), whole = dir.file("whole.nc");
    Fixture f;
    // The same fixture written twice, differing only in FTYPE's value.
    f.set(":FTYPE", "1.7").write(fraction);
    f.set(":FTYPE", "1.").write(whole);
    // Each file is reached through its logical name; mark_case splits the log into named sections.
    const LoggedRun run = run_logged(dir.path(), {{"FRACTION", fraction}, {"WHOLE", whole}}, [] {
        mark_case("fraction");
        zumsg2(open3("FRACTION", FSREADONLY3, "TEST") ? "opened" : "refused");
        mark_case("whole");
        // The opening must succeed and the entry must hold the type read from 1., so a whole
        // double is taken as the integer type.
        zumsg2(open3("WHOLE", FSREADONLY3, "TEST") && entry(name2fid("WHOLE")).FTYPE == GRDDED3 ? "opened" : "refused");
    });
    ASSERT_EQ(run.status, 0);
    // at throws if the section is missing, which fails the test.
    const Lines& refused = run.sections.at("fraction");
    EXPECT_TRUE(has_line(refused, "     Error reading netCDF file attribute FTYPE."))
        << ::testing::PrintToString(refused);
    EXPECT_TRUE(has_line(refused, "     refused"));
    EXPECT_TRUE(has_line(run.sections.at("whole"), "     opened"))
        << ::testing::PrintToString(run.sections.at("whole"));
}

}  // namespace
}  // namespace ganto
