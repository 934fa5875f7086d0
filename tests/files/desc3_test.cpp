// The description of an open file: the structure from its entry, the descriptive texts from its header on
// every call, the extra attributes of GRDATT3 files, and the faults a header can have. Each test runs its
// cases in one child; a marker line before each call cuts the log into the lines of each call.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// Fields a call must overwrite, and the levels beyond the file's, which it must leave alone.
void scramble_description() {
    // Both globals are reset before the markers go in, so any field desc3 does not write shows up
    // in the summary, either at its default or as one of the markers below.
    bdesc3 = Bdesc3{};
    cdesc3 = Cdesc3{};
    // The summary prints one level slot past those the fixture supplies, and expected_description
    // writes 99 there, so a call that writes levels beyond the file's shows up as a mismatch.
    bdesc3.VGLVS.fill(99);
    // All four stamps start at 99, so the comparison fails unless desc3 overwrites each of them.
    bdesc3.CDATE = bdesc3.CTIME = bdesc3.WDATE = bdesc3.WTIME = 99;
    cdesc3.EXEC_ID = "old exec id";
    cdesc3.UPNAM = "OLDPROG";
    // Each text field gets a recognisable old value. The VDESC slot just past the file's variables
    // must still hold its old value after the call, since the expected text ends with it.
    for (auto& l : cdesc3.FDESC3D) l = "old description";
    for (auto& l : cdesc3.UPDSC) l = "old history";
    for (auto& l : cdesc3.VDESC) l = "old variable description";
}

// The current description as one text, for a file of nvars variables and nlays layers.
std::string description_summary() {
    // Builds one text from bdesc3 and cdesc3 in the same layout expected_description builds from a
    // Fixture, so the two compare as strings and a mismatch shows the differing field.
    const Bdesc3& d = bdesc3;
    const Cdesc3& c = cdesc3;
    std::ostringstream s;
    s << "FTYPE=" << d.FTYPE << " NVARS=" << d.NVARS << " SDATE=" << d.SDATE << " STIME=" << d.STIME;
    // TSTEP is left out for KFEVNT3 files on both sides, so an event file's time step is never
    // compared.
    if (d.FTYPE != KFEVNT3) s << " TSTEP=" << d.TSTEP;
    s << " MXREC=" << d.MXREC << " NCOLS=" << d.NCOLS << " NROWS=" << d.NROWS << " NLAYS=" << d.NLAYS
      << " NTHIK=" << d.NTHIK << " GDTYP=" << d.GDTYP << " P=" << num(d.P_ALP) << "," << num(d.P_BET) << ","
      << num(d.P_GAM) << "," << num(d.XCENT) << "," << num(d.YCENT) << " GRID=" << num(d.XORIG) << ","
      << num(d.YORIG) << "," << num(d.XCELL) << "," << num(d.YCELL) << " GDNAM=" << bracketed(c.GDNAM.view())
      << " VGTYP=" << d.VGTYP << " VGTOP=" << num(d.VGTOP) << " VGLVS=";
    // Prints NLAYS+2 values: the file's levels plus one slot that must stay untouched. With NLAYS
    // 3 that is VGLVS[0] through VGLVS[4]. The MXLAYERS3 bound ends the loop there if NLAYS is
    // larger.
    for (int k = 0; k <= d.NLAYS + 1 && k <= MXLAYERS3; ++k) s << (k ? "," : "") << num(d.VGLVS[k]);
    s << " EXEC_ID=" << bracketed(c.EXEC_ID.view()) << " STAMPS=" << d.CDATE << "," << d.CTIME << "," << d.WDATE
      << "," << d.WTIME << " UPNAM=" << bracketed(c.UPNAM.view()) << " FDESC=" << bracketed(c.FDESC3D[0].view())
      << bracketed(c.FDESC3D[1].view()) << bracketed(c.FDESC3D[59].view())
      << " UPDSC=" << bracketed(c.UPDSC[0].view()) << bracketed(c.UPDSC[59].view()) << " VARS=";
    // Runs one past NVARS. With three variables it prints three full entries (name, type, units,
    // description), then VDESC[3] alone, which must keep the scrambled text.
    for (int v = 0; v <= d.NVARS && v < MXVARS3; ++v) {
        s << (v ? "," : "");
        if (v < d.NVARS) {
            s << bracketed(c.VNAME3D[v].view()) << ":" << d.VTYPE[v] << ":" << bracketed(c.UNITS[v].view()) << ":";
        }
        s << bracketed(c.VDESC[v].view());  // one beyond the file's variables: left as it was
    }
    return s.str();
}

// The same text from the fixture a file was made of.
std::string expected_description(const Fixture& f) {
    // Mirrors description_summary field for field. Each fixture text is padded to the width its
    // global field holds, 16 for names and units and 80 for descriptions and EXEC_ID, because the
    // summary brackets the whole fixed-width field.
    std::ostringstream s;
    s << "FTYPE=" << f.ftype << " NVARS=" << f.vars.size() << " SDATE=" << f.sdate << " STIME=" << f.stime;
    if (f.ftype != KFEVNT3) s << " TSTEP=" << f.tstep;
    s << " MXREC=" << f.records << " NCOLS=" << f.ncols << " NROWS=" << f.nrows << " NLAYS=" << f.nlays
      << " NTHIK=" << f.nthik << " GDTYP=" << f.gdtyp << " P=" << num(f.p_alp) << "," << num(f.p_bet) << ","
      << num(f.p_gam) << "," << num(f.xcent) << "," << num(f.ycent) << " GRID=" << num(f.xorig) << ","
      << num(f.yorig) << "," << num(f.xcell) << "," << num(f.ycell) << " GDNAM=" << bracketed(padded(f.gdnam, 16))
      << " VGTYP=" << f.vgtyp << " VGTOP=" << num(f.vgtop) << " VGLVS=";
    // Each fixture level is followed by a comma, then 99 for the slot past them that
    // scramble_description filled and desc3 must not touch.
    for (float l : f.levels()) s << num(l) << ",";
    s << "99";
    // A line the fixture does not have is expected as padded empty text, so desc3 must clear
    // unused description lines rather than keep the scrambled ones.
    auto line = [](const std::vector<std::string>& lines, std::size_t i) {
        return bracketed(padded(i < lines.size() ? lines[i] : "", 80));
    };
    s << " EXEC_ID=" << bracketed(padded(f.exec_id, 80)) << " STAMPS=" << f.cdate << "," << f.ctime << ","
      << f.wdate << "," << f.wtime << " UPNAM=" << bracketed(padded(f.upnam, 16)) << " FDESC=" << line(f.filedesc, 0)
      << line(f.filedesc, 1) << line(f.filedesc, 59) << " UPDSC=" << line(f.history, 0) << line(f.history, 59)
      << " VARS=";
    // VTYPE is expected as the netCDF type code of the fixture's type name. Any name other than
    // int or float counts as double.
    const auto type_code = [](const std::string& t) { return t == "int" ? NC_INT : t == "float" ? NC_FLOAT : NC_DOUBLE; };
    for (const auto& v : f.vars) {
        s << bracketed(padded(v.name, 16)) << ":" << type_code(v.type) << ":" << bracketed(padded(v.units, 16)) << ":"
          << bracketed(padded(v.desc, 80)) << ",";
    }
    // The entry after the last variable: only its description, still the scrambled text.
    s << bracketed(padded("old variable description", 80));
    return s.str();
}

// One file kind to describe: change turns the default fixture into that kind, and label names the
// file, its fact and its log section.
struct KindCase {
    std::string label;
    std::function<void(Fixture&)> change;
    std::string suffix = {};  // after the path in the logical name's value
};

TEST(Desc3, DescribesEachKindOfFile) {
    const std::vector<KindCase> cases = {
        {"GRDDED3", [](Fixture& f) { f.records = 2; }},
        {"BNDARY3",
         [](Fixture& f) {
             f.ftype = BNDARY3;
             f.nthik = -1;
             f.tstep = -20000;
             f.records = 2;  // the fixed length of a two-record file's time axis
         }},
        {"KFEVNT3",
         [](Fixture& f) {
             f.ftype = KFEVNT3;
             f.nthik = 3;
             f.records = 5;
         }},
        {"SMATRX3",
         [](Fixture& f) {
             f.ftype = SMATRX3;
             f.tstep = 0;
             f.records = 1;
         }},
        {"CUSTOM3",
         [](Fixture& f) {
             f.ftype = CUSTOM3;
             f.nlays = 1;
         }},
        {"PROFIL3", [](Fixture& f) { f.ftype = PROFIL3; }},
        {"volatile", [](Fixture&) {}, " -v"},
    };
    TempDir dir;
    std::vector<Fixture> fixtures;
    std::vector<std::pair<std::string, std::string>> env;
    // Each case gets its own file and logical name K0, K1 and so on, with its own grid name, start
    // date and texts, so a description taken from the wrong file would not match.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Fixture f;
        f.exec_id = "run of " + cases[i].label;
        f.gdnam = "GRID_" + std::to_string(i);
        f.sdate = 2021100 + static_cast<int>(i);
        f.stime = 10203;
        f.cdate = 2019001;
        f.ctime = 1;
        f.filedesc = {"description of " + cases[i].label, "second line", std::string(85, 'x')};
        f.history = {"history of " + cases[i].label};
        f.vars = {{"O3", "float", "ppmV", "ozone at the surface"},
                  {"NCOUNT", "int", "1", "a count"},
                  {"CO", "double", "ppbV", std::string(80, 'd')}};
        cases[i].change(f);
        f.write(dir.file(cases[i].label + ".nc"));
        fixtures.push_back(f);
        // The suffix follows the path in the environment value; only the volatile case has one.
        env.emplace_back("K" + std::to_string(i), dir.file(cases[i].label + ".nc") + cases[i].suffix);
    }
    const auto run = run_logged(dir.path(), env, [&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string name = "K" + std::to_string(i);
            // Scrambling after open3 leaves only desc3 to refill the globals, so whatever open3
            // puts there cannot satisfy the comparison.
            require(open3(name, FSREADONLY3, "TESTPROG"));
            scramble_description();
            mark_case(cases[i].label);
            const bool ok = desc3(name);
            report_fact(cases[i].label, std::to_string(ok) + " " + description_summary());
            mark_case("next");
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    // std::to_string of a true result gives 1, so each case must succeed and describe its fixture
    // exactly.
    for (std::size_t i = 0; i < cases.size(); ++i) want[cases[i].label] = "1 " + expected_description(fixtures[i]);
    EXPECT_TRUE(holds_facts(run.facts, want));
    // A successful description logs nothing.
    for (const KindCase& c : cases) EXPECT_EQ(run.sections.at(c.label), Lines{}) << c.label;
}

// A file created from a description is described, once reopened, by that description.
TEST(Desc3, CreatedFilesDescribeAsCreated) {
    // Each kind is created with its own NTHIK and TSTEP: negative for BNDARY3, zero for GRDATT3,
    // positive for the rest.
    struct Case {
        const char* name;
        int ftype;
        int nthik;
        int tstep;
    };
    const std::vector<Case> cases = {
        {"GRDDED3", GRDDED3, 1, 10000},  {"GRDATT3", GRDATT3, 1, 0},        {"PTRFLY3", PTRFLY3, 1, 10000},
        {"BNDARY3", BNDARY3, -1, -10000}, {"IDDATA3", IDDATA3, 1, 10000},   {"PROFIL3", PROFIL3, 1, 10000},
        {"GRNEST3", GRNEST3, 1, 10000},  {"SMATRX3", SMATRX3, 2, 10000},   {"KFEVNT3", KFEVNT3, 2, 10000},
        {"CUSTOM3", CUSTOM3, 1, 20000},
    };
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> env;
    for (const Case& c : cases) env.emplace_back(c.name, dir.file(std::string(c.name) + ".nc"));
    const auto run = run_logged(dir.path(), env, [&] {
        for (const Case& c : cases) {
            Description made{c.ftype,
                             5,
                             4,
                             3,
                             c.nthik,
                             c.tstep,
                             {{"A1", ZUREAL, {{"scale", 0.5f}}, "m", "first"}, {"B2", ZUINT, {}, "K", "second"}},
                             2022010,
                             60000};
            made.p_alp = 33;
            made.p_bet = 45;
            made.p_gam = made.xcent = -97;
            made.xorig = -1000;
            made.yorig = -2000;
            made.xcell = made.ycell = 500;
            made.vgtop = 10000;
            made.levels = levels_down(0.25f, 4);
            made.gdnam = "MADE";
            made.lines = {"made by the test"};
            // apply writes the description into bdesc3 and cdesc3, which the summary taken after
            // creation then reads.
            made.apply();
            // Beyond the file's levels and variables desc3 leaves the description alone: scrambled there.
            std::fill(bdesc3.VGLVS.begin() + 4, bdesc3.VGLVS.end(), 99.0f);
            for (std::size_t v = 2; v < cdesc3.VDESC.size(); ++v) cdesc3.VDESC[v] = "old variable description";
            Bdesc3& d = bdesc3;
            // The file is created by MAKER and closed at once, so the reopen below reads it from
            // disk under another program name.
            require(open3(c.name, FSNEWFILE3, "MAKER") && close3(c.name));
            // Records present in a new file: none on an unlimited time axis, else the axis' fixed length.
            d.MXREC = (c.ftype == KFEVNT3 || c.tstep > 0) ? 0 : (c.tstep == 0 ? 1 : 2);
            // created is what the globals held after creation with MXREC corrected; it is compared
            // with what desc3 reads back.
            const std::string created = description_summary();
            scramble_description();
            // NATTS[0] starts at 7 so that reading a GRDATT3 file's attribute count is visible.
            // Only GRDATT3 reports it.
            batts3.NATTS[0] = 7;
            mark_case(c.name);
            // desc3 runs only if the reopen succeeded, and ok is true only when both calls are.
            const bool ok = open3(c.name, FSREADONLY3, "READER") && desc3(c.name);
            std::string described = description_summary();
            // For GRDATT3 the extra attributes are appended: NATTS[0], the first attribute's name
            // and value, then NATTS[1], all run together.
            if (c.ftype == GRDATT3) {
                described += " NATTS=" + std::to_string(batts3.NATTS[0]) + bracketed(catts3.ATTNAME[0][0].view()) +
                             num(batts3.ATTVAL[0][0]) + std::to_string(batts3.NATTS[1]);
            }
            report_fact(c.name, std::to_string(ok));
            report_fact(std::string(c.name) + "/full", described);
            report_fact(std::string(c.name) + "/created", created);
            mark_case("next");
        }
    });
    ASSERT_EQ(run.status, 0);
    for (const Case& c : cases) {
        const std::string created = run.facts.at(std::string(c.name) + "/created");
        std::string described = run.facts.at(std::string(c.name) + "/full");
        EXPECT_EQ(run.facts.at(c.name), "1") << c.name << "\n" << created << "\n" << described;
        if (c.ftype == GRDATT3) {
            // A1's one attribute, scale 0.5, then B2's count of 0. num gives 0.5 and the zero
            // follows with no separator, hence 0.50.
            const std::string atts = " NATTS=1[scale           ]0.50";
            ASSERT_GE(described.size(), atts.size());
            EXPECT_EQ(described.substr(described.size() - atts.size()), atts) << c.name;
            // The attribute part is cut off so the comparison below sees the same layout as
            // created.
            described.resize(described.size() - atts.size());
        }
        // The texts of the header differ by design (creation stamps, program name, history); the
        // structure, names, units, types and descriptions come back as they went in.
        auto structure = [](const std::string& s) {
            // Drops everything from EXEC_ID up to VARS (stamps, program name, description lines),
            // keeping the structure before it and the variables after it.
            const std::size_t exec = s.find(" EXEC_ID=");
            const std::size_t vars = s.find(" VARS=");
            return s.substr(0, exec) + s.substr(vars);
        };
        EXPECT_EQ(structure(described), structure(created)) << c.name;
        EXPECT_NE(described.find("[made by the test"), std::string::npos) << c.name;
        // Opened read-only, the file still names the program that created it.
        EXPECT_NE(described.find("UPNAM=[MAKER           ]"), std::string::npos) << c.name;
    }
}

// The texts come from the header on every call: a file opened for writing shows its new stamps.
TEST(Desc3, ReadsTheHeaderOnEveryCall) {
    TempDir dir;
    Fixture().write(dir.file("grid.nc"));
    const auto run = run_logged(dir.path(), {{"GRID", dir.file("grid.nc")}}, [&] {
        // Opened read-write under NEWPROG, the header carries the new program name, and desc3
        // reports it from there.
        require(open3("GRID", FSREADWRITE3, "NEWPROG") && desc3("GRID"));
        report_fact("upnam", bracketed(cdesc3.UPNAM.view()));
        // Every byte of every UPDSC line must be zero.
        const bool zero_history = std::all_of(cdesc3.UPDSC.begin(), cdesc3.UPDSC.end(), [](const Text<80>& l) {
            return std::all_of(l.begin(), l.end(), [](char ch) { return ch == '\0'; });
        });
        report_fact("history", std::to_string(zero_history));
    });
    ASSERT_EQ(run.status, 0);
    // This run has no scenario lines: the history is zero bytes, as held.
    EXPECT_TRUE(holds_facts(run.facts, {{"upnam", "[NEWPROG         ]"}, {"history", "1"}}));
}

// ---- Extra attributes of GRDATT3 files ----

TEST(Desc3, ExtraAttributesOfGriddedAttributeFiles) {
    TempDir dir;
    const std::string long_name(NC_MAX_NAME, 'n');  // the longest name netCDF allows
    Fixture f;
    f.ftype = GRDATT3;
    // O3 has two extra attributes, one of them with a name of NC_MAX_NAME characters. NO2 has
    // none, and CO has one whose value is written without a decimal point.
    f.vars = {{"O3", "float", "ppmV", "ozone", {{"alpha", "1.5f"}, {long_name, "-2.25f"}}},
              {"NO2", "float", "ppmV", "no extra attributes"},
              {"CO", "float", "ppbV", "one more", {{"gamma", "3"}}}};
    f.write(dir.file("att.nc"));
    const auto run = run_logged(dir.path(), {{"ATT", dir.file("att.nc")}}, [&] {
        require(open3("ATT", FSREADONLY3, "TESTPROG"));
        // NO2 has no extra attributes, so its slot 0 is set beforehand and desc3 must leave it as
        // it is.
        catts3.ATTNAME[1][0] = "UNTOUCHED";
        batts3.ATTVAL[1][0] = 42;
        mark_case("desc3");
        report_fact("ok", std::to_string(desc3("ATT")));
        std::string s;
        // For each variable, its count, then each name and value; NO2 contributes only 0:.
        for (int v = 0; v < 3; ++v) {
            s += std::to_string(batts3.NATTS[v]) + ":";
            for (int k = 0; k < batts3.NATTS[v]; ++k) {
                s += bracketed(catts3.ATTNAME[v][k].view()) + "=" + num(batts3.ATTVAL[v][k]) + " ";
            }
        }
        report_fact("atts", s + "/" + bracketed(catts3.ATTNAME[1][0].view()) + "=" + num(batts3.ATTVAL[1][0]));
    });
    ASSERT_EQ(run.status, 0);
    // The long name comes back cut to the 16 characters of an attribute name field, and CO's 3 is
    // read as the value 3.
    EXPECT_TRUE(holds_facts(
        run.facts,
        {{"ok", "1"},
         {"atts",
          "2:[alpha           ]=1.5 [nnnnnnnnnnnnnnnn]=-2.25 0:1:[gamma           ]=3 /[UNTOUCHED       ]=42"}}));
    EXPECT_EQ(run.sections.at("desc3"), Lines{});
}

// ---- Faults of a header ----

Lines errors_warning() { return {"", "     >>--->> WARNING in subroutine DESC3", "     Error(s) in DESC3(GRID)", ""}; }

// netCDF's status, where netCDF reported one: a refusal of the library's own has none.
Lines status_line(int status) {
    if (status == REFUSED_BY_LIBRARY) return {};
    // fmt_int right-aligns in nine places, so -43 becomes six spaces then -43, as the literal
    // lines below show.
    return {"     netCDF error number" + fmt_int(status, 9)};
}

// A header attribute desc3 could not read, preceded by netCDF's status where there is one.
Lines unavailable(const std::string& what, int status) {
    return status_line(status) + Lines{"     File header attribute " + what + " not available for file \"GRID\""};
}

// A bad natts on O3: the status, the message naming the padded variable, then the closing warning.
Lines natts_error(int status) {
    return status_line(status) +
           Lines{"     Error reading dimension \"natts\" for variable \"O3              \" in file \"GRID\""} +
           errors_warning();
}

// result is what desc3 must return, report the exact lines it must log, and fact the name passed
// to fault_fact.
struct FaultCase {
    std::string label;
    std::function<void(Fixture&)> change;
    bool result;
    Lines report;
    std::string fact = {};  // when not empty: the fact the child reports after the call
};

// The facts the fault cases can ask for.
std::string fault_fact(const std::string& which) {
    if (which == "exec_id") return bracketed(cdesc3.EXEC_ID.view());
    if (which == "texts") {
        return bracketed(cdesc3.EXEC_ID.view()) + bracketed(cdesc3.UPNAM.view()) + bracketed(cdesc3.FDESC3D[0].view()) +
               bracketed(cdesc3.FDESC3D[1].view()) + bracketed(cdesc3.FDESC3D[59].view()) +
               bracketed(cdesc3.VDESC[0].view());
    }
    if (which == "natts") return std::to_string(batts3.NATTS[0]) + " " + std::to_string(batts3.NATTS[1]);
    return "?";
}

// A GRDATT3 fixture whose first variable carries the given extra attributes and whose second has
// one, beta, so a fault on the first can be seen not to stop the second.
Fixture attributed(std::vector<std::pair<std::string, std::string>> extra) {
    Fixture f;
    f.ftype = GRDATT3;
    f.vars[0].extra = std::move(extra);
    f.vars[1].extra = {{"beta", "2.f"}};
    return f;
}

TEST(Desc3, HeaderFaultsAreReported) {
    // 100 characters, more than the 80 EXEC_ID holds.
    const std::string long_exec(100, 'e');
    const std::string long_desc = std::string(4790, 'a') + std::string(210, 'b');
    // A missing EXEC_ID is reported but the call still succeeds. In every other header case a
    // missing or mistyped attribute makes it fail, and several faults all appear before one
    // warning.
    const std::vector<FaultCase> cases = {
        {"no EXEC_ID", [](Fixture& f) { f.drop(":EXEC_ID"); }, true, unavailable("EXEC_ID", NC_ENOTATT), "exec_id"},
        {"EXEC_ID a number", [](Fixture& f) { f.set(":EXEC_ID", "1"); }, false,
         unavailable("EXEC_ID", NC_ECHAR) + errors_warning()},
        {"CDATE missing", [](Fixture& f) { f.drop(":CDATE"); }, false, unavailable("CDATE", NC_ENOTATT) + errors_warning()},
        {"WTIME of two values", [](Fixture& f) { f.set(":WTIME", "1, 2"); }, false,
         unavailable("WTIME", REFUSED_BY_LIBRARY) + errors_warning()},
        {"UPNAM missing", [](Fixture& f) { f.drop(":UPNAM"); }, false, unavailable("UPNAM", NC_ENOTATT) + errors_warning()},
        {"FILEDESC missing", [](Fixture& f) { f.drop(":FILEDESC"); }, false,
         unavailable("FDESC", NC_ENOTATT) + errors_warning()},
        {"HISTORY a number", [](Fixture& f) { f.set(":HISTORY", "0"); }, false,
         unavailable("UPDSC", NC_ECHAR) + errors_warning()},
        {"two faults", [](Fixture& f) { f.drop(":CTIME").drop(":HISTORY"); }, false,
         unavailable("CTIME", NC_ENOTATT) + unavailable("UPDSC", NC_ENOTATT) + errors_warning()},
        {"var_desc missing", [](Fixture& f) { f.drop("NO2:var_desc"); }, false,
         Lines{"     netCDF error number      -43",
               "     Error reading VDESC for file \"GRID\", vble \"NO2             \""} +
             errors_warning()},
        {"texts longer than their fields",
         [&](Fixture& f) {
             // Each text is longer than its field: EXEC_ID keeps 80 of 100, UPNAM 16 of 30,
             // FILEDESC 60 lines of 80, and var_desc its first 80. None of this is reported.
             f.set(":EXEC_ID", cdl_text(long_exec))
                 .set(":UPNAM", cdl_text("A_PROGRAM_NAME_OF_30_CHARACTER"))
                 .set(":FILEDESC", cdl_text(long_desc))
                 .set("O3:var_desc", cdl_text(std::string(80, 'v') + "beyond"));
         },
         true, {}, "texts"},
        {"texts shorter than their fields",
         [](Fixture& f) {
             // Short texts are padded to their fields, and unused description lines come back
             // blank.
             f.set(":EXEC_ID", cdl_text("x")).set(":UPNAM", cdl_text("P")).set(":FILEDESC", cdl_text("short"));
             f.set("O3:var_desc", cdl_text("o"));
         },
         true, {}, "texts"},
        {"natts above the limit", [](Fixture& f) { f = attributed({}); f.set("O3:natts", "21"); }, false,
         natts_error(REFUSED_BY_LIBRARY), "natts"},
        {"natts negative", [](Fixture& f) { f = attributed({}); f.set("O3:natts", "-1"); }, false,
         natts_error(REFUSED_BY_LIBRARY), "natts"},
        {"natts of two values", [](Fixture& f) { f = attributed({}); f.set("O3:natts", "1, 1"); }, false,
         natts_error(REFUSED_BY_LIBRARY), "natts"},
        {"natts as text", [](Fixture& f) { f = attributed({}); f.set("O3:natts", "\"1\""); }, false,
         natts_error(NC_ECHAR), "natts"},
        {"natts missing", [](Fixture& f) { f = attributed({}); f.drop("O3:natts"); }, false,
         natts_error(NC_ENOTATT), "natts"},
        {"natts beyond the attributes",
         [](Fixture& f) {
             // natts claims two attributes where O3 has one, so reading the second name fails, and
             // NATTS[0] keeps the 2.
             f = attributed({{"alpha", "1.f"}});
             f.set("O3:natts", "2");
         },
         false,
         Lines{"     netCDF error number      -43",
               "     Error reading name for att         2  for variable \"O3              \" in file \"GRID\""} +
             errors_warning(),
         "natts"},
        {"extra attribute as text", [](Fixture& f) { f = attributed({{"alpha", "\"1.5\""}}); }, false,
         Lines{"     netCDF error number      -56",
               "     Error reading attribute \"alpha           \" for variable \"O3              \" in file \"GRID\""} +
             errors_warning()},
        {"extra attribute of two values", [](Fixture& f) { f = attributed({{"alpha", "1.f, 2.f"}}); }, false,
         Lines{"     Error reading attribute \"alpha           \" for variable \"O3              \" in file \"GRID\""} +
             errors_warning()},
    };
    TempDir dir;
    // The parent writes the files for all cases; the child only opens them.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Fixture f;
        cases[i].change(f);
        f.write(dir.file("f" + std::to_string(i) + ".nc"));
    }
    const auto run = run_logged(dir.path(), {}, [&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            ::setenv("GRID", dir.file("f" + std::to_string(i) + ".nc").c_str(), 1);
            require(open3("GRID", FSREADONLY3, "TESTPROG"));
            scramble_description();
            mark_case(cases[i].label);
            const bool ok = desc3("GRID");
            int natts = 0;
            const bool usable = nc_inq_natts(entry(1).NCID, &natts) == NC_NOERR;  // nothing was aborted
            report_fact(cases[i].label, std::to_string(ok) + " " + std::to_string(usable));
            if (!cases[i].fact.empty()) report_fact(cases[i].label + "/fact", fault_fact(cases[i].fact));
            // close3's own lines fall into the closing section, not the case's.
            mark_case("closing");
            require(close3("GRID"));
        }
    });
    ASSERT_EQ(run.status, 0);
    // A missing EXEC_ID comes back as MISSNAME3 followed by 64 spaces.
    Facts want = {
        {"no EXEC_ID/fact", bracketed(std::string(MISSNAME3) + std::string(64, ' '))},
        {"texts longer than their fields/fact",
         bracketed(long_exec.substr(0, 80)) + "[A_PROGRAM_NAME_O]" + bracketed(long_desc.substr(0, 80)) +
             bracketed(long_desc.substr(80, 80)) + bracketed(long_desc.substr(4720, 80)) +
             bracketed(std::string(80, 'v'))},
        {"texts shorter than their fields/fact", bracketed(padded("x", 80)) + bracketed(padded("P", 16)) +
                                                     bracketed(padded("short", 80)) + bracketed(padded("", 80)) +
                                                     bracketed(padded("", 80)) + bracketed(padded("o", 80))},
        {"natts beyond the attributes/fact", "2 1"},
    };
    for (const char* label : {"natts above the limit", "natts negative", "natts of two values", "natts as text",
                              "natts missing"}) {
        // After any of these natts faults, O3 counts no attributes while NO2's beta is still read,
        // giving 0 1.
        want[std::string(label) + "/fact"] = "0 1";
    }
    // Every case must leave the dataset usable.
    for (const FaultCase& c : cases) want[c.label] = std::to_string(c.result) + " 1";
    EXPECT_TRUE(holds_facts(run.facts, want));
    for (const FaultCase& c : cases) EXPECT_EQ(run.sections.at(c.label), c.report) << c.label;
}

TEST(Desc3, DictionaryFile) {
    TempDir dir;
    Fixture f;
    f.ftype = DCTNRY3;
    f.records = 2;
    f.write(dir.file("dict.nc"));
    const auto run = run_logged(dir.path(), {{"GRID", dir.file("dict.nc")}}, [&] {
        require(open3("GRID", FSREADONLY3, "TESTPROG"));
        scramble_description();
        // NCOLS, SDATE and GDNAM are set after scrambling and expected unchanged, so desc3 must
        // not write them for this file.
        bdesc3.NCOLS = 77;
        bdesc3.SDATE = 77;
        cdesc3.GDNAM = "KEPT";
        mark_case("desc3");
        const bool ok = desc3("GRID");
        report_fact("result", std::to_string(ok));
        report_fact("fields", std::to_string(bdesc3.FTYPE) + " " + std::to_string(bdesc3.NVARS) + " " +
                                  bracketed(cdesc3.VNAME3D[1].view()) + bracketed(cdesc3.UNITS[1].view()) + " " +
                                  std::to_string(bdesc3.VTYPE[1]) + " " + bracketed(cdesc3.EXEC_ID.trimmed()) + " " +
                                  std::to_string(bdesc3.CDATE) + " " + std::to_string(bdesc3.WTIME) + " kept " +
                                  std::to_string(bdesc3.NCOLS) + " " + std::to_string(bdesc3.SDATE) + " " +
                                  bracketed(cdesc3.GDNAM.trimmed()) + " " + bracketed(cdesc3.VDESC[0].trimmed()));
        // The entry's record count matches the fixture's two records.
        report_fact("mxrec", std::to_string(entry(1).MXREC));
    });
    ASSERT_EQ(run.status, 0);
    // The call fails, yet names, units, types, EXEC_ID and stamps are filled in, while VDESC[0]
    // stays scrambled.
    EXPECT_TRUE(holds_facts(run.facts, {{"result", "0"},
                                        {"fields",
                                         "0 26 [FTYPE           ][-1...5          ] 4 [fixture run] 2020100 "
                                         "654321 kept 77 77 [KEPT] [old variable description]"},
                                        {"mxrec", "2"}}));
    // Only UPNAM, FDESC and UPDSC are reported, not EXEC_ID.
    EXPECT_EQ(run.sections.at("desc3"), unavailable("UPNAM", NC_ENOTATT) + unavailable("FDESC", NC_ENOTATT) +
                                            unavailable("UPDSC", NC_ENOTATT) + errors_warning());
}

TEST(Desc3, NamesNotOpenAreRefused) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [&] {
        scramble_description();
        // FTYPE 77 must survive both refused calls.
        bdesc3.FTYPE = 77;
        mark_case("not open");
        // The message keeps the name's trailing spaces.
        report_fact("not open", std::to_string(desc3("NOPE  ")) + " " + std::to_string(bdesc3.FTYPE));
        mark_case("too long");
        // Seventeen characters.
        report_fact("too long", std::to_string(desc3("ABCDEFGHIJKLMNOPQ")) + " " + std::to_string(bdesc3.FTYPE));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"not open", "0 77"}, {"too long", "0 77"}}));
    EXPECT_EQ(run.sections.at("not open"),
              (Lines{"", "     >>--->> WARNING in subroutine DESC3", "     Invalid file name argument \"NOPE  \"", ""}));
    const Lines& log = run.sections.at("too long");
    ASSERT_EQ(log.size(), 5u);  // the lookup's line, then the warning
    EXPECT_EQ(log[3], "     Invalid file name argument \"ABCDEFGHIJKLMNOPQ\"");
}

// Entries of the storage kinds that keep their description elsewhere, and a volatile file that cannot be
// synchronised.
TEST(Desc3, InMemoryListAndUnsyncableEntries) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [&] {
        // Entries 1 and 2 are filled by hand and marked by their NCID as buffer and list files.
        for (int fid : {1, 2}) {
            FileEntry& e = entry(fid);
            e.LNAME = fid == 1 ? "MEM" : "LIST";
            e.NCID = fid == 1 ? BUFFERFIL3 : LISTFIL3;
            e.FTYPE = GRDDED3;
            e.NVARS = 1;
            e.VLIST3D[0] = "V1";
            e.UNITS[0] = "m";
            e.VTYPE[0] = ZUREAL;
            e.NLAYS = 1;
            e.VGLVS[0] = 1;
            e.VGLVS[1] = 0.5f;
            e.GDNAM = "MEMGRID";
            e.VOLATILE = false;
        }
        FileEntry& broken = entry(3);
        // A copy of entry 1 with a dataset id netCDF does not know and VOLATILE set. MAXFID 3
        // brings it into the search.
        broken = entry(1);
        broken.LNAME = "BADSYNC";
        broken.NCID = 987654;  // not a dataset
        broken.VOLATILE = true;
        bstate3.MAXFID = 3;
        mark_case("BADSYNC");
        // A volatile entry whose flush fails makes desc3 return false.
        report_fact("BADSYNC", std::to_string(desc3("BADSYNC")));
        broken.LNAME = MISSNAME3;
        for (const char* name : {"MEM", "LIST"}) {
            scramble_description();
            mark_case(name);
            const bool ok = desc3(name);
            report_fact(name, std::to_string(ok) + " " + bracketed(cdesc3.VNAME3D[0].trimmed()) +
                                  bracketed(cdesc3.GDNAM.trimmed()) + num(bdesc3.VGLVS[1]) + " " +
                                  bracketed(cdesc3.EXEC_ID.trimmed()) + " " +
                                  std::to_string(bdesc3.CDATE == bstate3.INITDATE) + " " +
                                  bracketed(cdesc3.UPNAM.trimmed()) + bracketed(cdesc3.FDESC3D[0].trimmed()) +
                                  bracketed(cdesc3.UPDSC[59].trimmed()) + bracketed(cdesc3.VDESC[0].trimmed()));
        }
        // Entries 1 and 2 get MISSNAME3 as their names once the checks are done.
        entry(1).LNAME = MISSNAME3;
        entry(2).LNAME = MISSNAME3;
    });
    ASSERT_EQ(run.status, 0);
    // Both report the entry's structure. MEM fills its texts (test run, the INITDATE stamp,
    // question marks and blank lines), while LIST leaves them as scrambled, and VDESC[0] stays old
    // in both.
    EXPECT_TRUE(holds_facts(
        run.facts,
        {{"MEM", "1 [V1][MEMGRID]0.5 [test run] 1 [????????????????][][][old variable description]"},
         {"LIST",
          "1 [V1][MEMGRID]0.5 [old exec id] 0 [OLDPROG][old description][old history][old variable description]"},
         {"BADSYNC", "0"}}));
    EXPECT_EQ(run.sections.at("MEM"), Lines{});
    EXPECT_EQ(run.sections.at("LIST"), Lines{});
    // The flush error, with netCDF's -33, comes before the DESC3 warning that names the synch
    // failure.
    EXPECT_EQ(run.sections.at("BADSYNC"),
              (Lines{"     Error flushing netCDF file \"BADSYNC\"", "     netCDF error number      -33", "",
                     "     >>--->> WARNING in subroutine DESC3", "     Error with disk synch for file BADSYNC", ""}));
}

}  // namespace
}  // namespace ganto
