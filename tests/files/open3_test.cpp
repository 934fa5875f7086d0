// Opening and closing existing netCDF files by logical name: the entry filled for every file type, the
// report on the opened file, what an open does to the file, the refusals (hostile headers, storage kinds
// this build lacks, illegal statuses, files open already, a full table) and closing.
//
// Each test runs its cases in one child whose log is a fresh file: a marker line before each case cuts
// the log into the lines of each case, and the child reports what it finds as facts on standard output.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// The lines of a warning of open3.
Lines warning(const std::string& msg) { return {"", "     >>--->> WARNING in subroutine OPEN3", "     " + msg, ""}; }

// The lines of a netCDF failure report for the file BAD.
Lines abort_report(const std::string& msg, int status, const std::string& file = "BAD") {
    return {"     " + msg, "     netCDF error number" + fmt_int(status, 5) + "  processing file \"" + file + "\"",
            "     " + std::string(nc_strerror(status))};
}

// The line of a refusal of the library's own, which netCDF did not report: it claims no netCDF status.
Lines refusal(const std::string& msg) { return {"     " + msg}; }

bool slot_free(int fid) { return entry(fid).LNAME == MISSNAME3; }

// ---- Every file type: the entry that an open fills ----

struct TypeCase {
    const char* name;
    int ftype;
    std::vector<std::pair<int, std::string>> hdrvars;  // HDRID slot, variable
};

const std::vector<TypeCase> TYPES = {
    {"GRDDED3", GRDDED3, {}},
    {"GRDATT3", GRDATT3, {}},
    {"PTRFLY3", PTRFLY3, {}},
    {"BNDARY3", BNDARY3, {}},
    {"IDDATA3", IDDATA3, {{1, "ID-COUNT"}, {2, "ID"}}},
    {"PROFIL3", PROFIL3, {{1, "ID-COUNT"}, {2, "ID"}, {3, "LEVEL-COUNT"}, {6, "X"}, {7, "Y"}, {8, "Z"}}},
    {"GRNEST3",
     GRNEST3,
     {{1, "ID-COUNT"}, {2, "ID"}, {3, "WIN-LEVS"}, {4, "WIN-COLS"}, {5, "WIN-ROWS"}, {6, "X"}, {7, "Y"},
      {9, "DX"}, {10, "DY"}}},
    {"SMATRX3", SMATRX3, {{2, "COL-COUNT"}, {3, "COEFF-INDEX"}}},
    {"KFEVNT3", KFEVNT3, {{1, "KFCOUNT"}, {2, "KFEVENT"}, {3, "KFSDATE"}, {6, "KFSTIME"}, {7, "KFLNGTH"}}},
    {"CUSTOM3", CUSTOM3, {}},
};

Fixture type_fixture(int ftype) {
    Fixture f;
    f.ftype = ftype;
    f.nthik = 2;  // a boundary of 2 (4 + 3 + 4) cells per side pair, two events per cell
    f.sdate = 2021060;
    f.stime = 123000;
    f.records = 3;
    f.gdnam = "GRID_A";
    f.vars = {{"O3", "float", "ppmV", "ozone"}, {"NCOUNT", "int", "1", "count"}, {"CO", "double", "ppbV", "co"}};
    return f;
}

// The entry's fields as one text; the variable ids are shown as the names netCDF gives them.
std::string entry_summary(int fid, const TypeCase& c) {
    const FileEntry& e = entry(fid);
    std::ostringstream s;
    auto var_name = [&](int id) {
        char name[NC_MAX_NAME + 1] = "?";
        nc_inq_varname(e.NCID, id, name);
        return std::string(name);
    };
    s << "FTYPE=" << e.FTYPE << " NVARS=" << e.NVARS << " NCOLS=" << e.NCOLS << " NROWS=" << e.NROWS
      << " NLAYS=" << e.NLAYS << " NTHIK=" << e.NTHIK << " SDATE=" << e.SDATE << " STIME=" << e.STIME;
    if (e.FTYPE != KFEVNT3) s << " TSTEP=" << e.TSTEP;
    s << " MXREC=" << e.MXREC << " GDTYP=" << e.GDTYP << " P=" << num(e.P_ALP) << "," << num(e.P_BET) << ","
      << num(e.P_GAM) << " CENT=" << num(e.XCENT) << "," << num(e.YCENT) << " ORIG=" << num(e.XORIG) << ","
      << num(e.YORIG) << " CELL=" << num(e.XCELL) << "," << num(e.YCELL) << " VGTYP=" << e.VGTYP
      << " VGTOP=" << num(e.VGTOP) << " VGLVS=";
    for (int k = 0; k <= e.NLAYS && k <= MXLAYERS3; ++k) s << (k ? "," : "") << num(e.VGLVS[k]);
    s << " GDNAM=" << bracketed(e.GDNAM.view()) << " LAYSIZE=" << e.LAYSIZE << " READONLY=" << e.READONLY
      << " VOLATILE=" << e.VOLATILE << " TFLAG=" << var_name(e.TFLAGID) << " VARS=";
    for (int v = 0; v < e.NVARS && v < MXVARS3; ++v) {
        s << (v ? "," : "") << bracketed(e.VLIST3D[v].view()) << ":" << var_name(e.VARID[v]) << ":" << e.VTYPE[v]
          << ":" << bracketed(e.UNITS[v].view());
    }
    s << " HDR=";
    for (const auto& [slot, name] : c.hdrvars) s << " " << slot << ":" << var_name(e.HDRID[static_cast<std::size_t>(slot - 1)]);
    return s.str();
}

// The same text from the fixture the file was made of.
std::string expected_summary(const Fixture& f, const TypeCase& c, bool readonly) {
    std::ostringstream s;
    s << "FTYPE=" << f.ftype << " NVARS=" << f.vars.size() << " NCOLS=" << f.ncols << " NROWS=" << f.nrows
      << " NLAYS=" << f.nlays << " NTHIK=" << f.nthik << " SDATE=" << f.sdate << " STIME=" << f.stime;
    if (f.ftype != KFEVNT3) s << " TSTEP=" << f.tstep;
    s << " MXREC=" << f.records << " GDTYP=" << f.gdtyp << " P=" << num(f.p_alp) << "," << num(f.p_bet) << ","
      << num(f.p_gam) << " CENT=" << num(f.xcent) << "," << num(f.ycent) << " ORIG=" << num(f.xorig) << ","
      << num(f.yorig) << " CELL=" << num(f.xcell) << "," << num(f.ycell) << " VGTYP=" << f.vgtyp
      << " VGTOP=" << num(f.vgtop) << " VGLVS=";
    const std::vector<float> levels = f.levels();
    for (std::size_t k = 0; k < levels.size(); ++k) s << (k ? "," : "") << num(levels[k]);
    s << " GDNAM=" << bracketed(padded(f.gdnam, 16)) << " LAYSIZE=" << f.layer_size() << " READONLY=" << readonly
      << " VOLATILE=0 TFLAG=TFLAG VARS=";
    const auto type_code = [](const std::string& t) { return t == "int" ? NC_INT : t == "float" ? NC_FLOAT : NC_DOUBLE; };
    for (std::size_t v = 0; v < f.vars.size(); ++v) {
        s << (v ? "," : "") << bracketed(padded(f.vars[v].name, 16)) << ":" << f.vars[v].name << ":"
          << type_code(f.vars[v].type) << ":" << bracketed(padded(f.vars[v].units, 16));
    }
    s << " HDR=";
    for (const auto& [slot, name] : c.hdrvars) s << " " << slot << ":" << name;
    return s.str();
}

TEST(Open3, EveryFileTypeOpensReadOnlyAndReadWrite) {
    TempDir dir;
    std::vector<Fixture> fixtures;
    for (const TypeCase& c : TYPES) {
        fixtures.push_back(type_fixture(c.ftype));
        fixtures.back().write(dir.file(std::string(c.name) + ".nc"));
    }
    const auto run = run_logged(dir.path(), {}, [&] {
        for (const TypeCase& c : TYPES) {
            ::setenv("INFILE", dir.file(std::string(c.name) + ".nc").c_str(), 1);
            for (int status : {FSREADONLY3, FSREADWRITE3}) {
                const std::string key = std::string(c.name) + "/" + std::to_string(status);
                const bool ok = open3("INFILE", status, "TESTPROG");
                const int fid = name2fid("INFILE");
                report_fact(key + "/ok", std::to_string(ok) + " fid " + std::to_string(fid));
                if (fid > 0) report_fact(key, entry_summary(fid, c));
                report_fact(key + "/MAXFID", std::to_string(bstate3.MAXFID));
                close3("INFILE");
            }
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (std::size_t i = 0; i < TYPES.size(); ++i) {
        for (int status : {FSREADONLY3, FSREADWRITE3}) {
            const std::string key = std::string(TYPES[i].name) + "/" + std::to_string(status);
            want[key + "/ok"] = "1 fid 1";
            want[key] = expected_summary(fixtures[i], TYPES[i], status == FSREADONLY3);
            want[key + "/MAXFID"] = "1";
        }
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
}

TEST(Open3, UndefinedLogicalNameOpensTheFileOfThatName) {
    TempDir dir;
    Fixture().write(dir.file("LOCALGRID"));
    const auto run = run_logged(dir.path(), {}, [&] {
        require(::chdir(dir.path().c_str()) == 0);
        ::unsetenv("LOCALGRID");
        report_fact("ok", std::to_string(open3("LOCALGRID", FSREADONLY3, "TESTPROG")));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"ok", "1"}}));
    EXPECT_NE(std::find(run.log.begin(), run.log.end(), "     File name \"LOCALGRID\""), run.log.end());
}

// ---- The report on an opened file ----

struct ReportCase {
    std::string label;  // also the logical name
    std::function<void(Fixture&)> change;
    std::string suffix;  // after the path in the logical name's value
    int status;
    Lines report;  // {PATH} and {NCID} stand for the file's path and its dataset id in 9 columns
};

std::string start_line(const std::string& date, const std::string& text) {
    return "     Starting date and time  " + date + " (" + text + ")";
}
std::string timestep_line(const std::string& step) {
    return "     Timestep" + std::string(21, ' ') + step + " (1:00:00 hh:mm:ss)";
}
Lines report_head(const std::string& name, const std::string& status, const std::string& type) {
    return {"", "     \"" + name + "\" opened as " + status, "     File name \"{PATH}\"", "     File type " + type,
            "     Execution ID \"fixture run\"", "     Grid name \"TESTGRID\""};
}

TEST(OpenReport, ReportsAreWrittenLineForLine) {
    const std::string jan1 = start_line("2020001:000000", "0:00:00   Jan. 1, 2020");
    const std::vector<ReportCase> cases = {
        {"HOURLY", [](Fixture& f) { f.records = 3; }, "", FSREADONLY3,
         report_head("HOURLY", "OLD:READ-ONLY", "GRDDED3") +
             Lines{"     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles", "     NetCDF ID: {NCID}  opened as READONLY", jan1,
                   timestep_line("     010000"), "     Maximum current record number         3"}},
        {"CIRCULAR", [](Fixture& f) { f.tstep = -10000; }, "", FSREADWRITE3,
         report_head("CIRCULAR", "OLD:READ-WRITE", "GRDDED3") +
             Lines{"     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles", "     NetCDF ID: {NCID}  opened as READWRITE", jan1,
                   timestep_line("    -010000"), "     Maximum current record number         2"}},
        {"STATIC", [](Fixture& f) { f.tstep = 0; }, "", FSREADONLY3,
         report_head("STATIC", "OLD:READ-ONLY", "GRDDED3") +
             Lines{"     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles", "     NetCDF ID: {NCID}  opened as READONLY",
                   "     Time-independent data."}},
        {"EVENTS",
         [](Fixture& f) {
             f.ftype = KFEVNT3;
             f.nthik = 2;
             f.records = 4;
             f.sdate = 2020366;
             f.stime = 235959;
         },
         "", FSREADONLY3,
         report_head("EVENTS", "OLD:READ-ONLY", "KFEVNT3") +
             Lines{"     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles, 2 max recs/cell, 4 total recs",
                   "     NetCDF ID: {NCID}  opened as READONLY",
                   start_line("2020366:235959", "23:59:59  Dec. 31, 2020"),
                   "     Maximum current record number     000004"}},
        {"BOUNDARY",
         [](Fixture& f) {
             f.ftype = BNDARY3;
             f.nthik = -1;
         },
         "", FSREADONLY3,
         report_head("BOUNDARY", "OLD:READ-ONLY", "BNDARY3") +
             Lines{"     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles, -1 cells thick",
                   "     NetCDF ID: {NCID}  opened as READONLY", jan1, timestep_line("     010000"),
                   "     Maximum current record number         0"}},
        {"ATTRIBUTED", [](Fixture& f) { f.ftype = GRDATT3; }, "", FSREADONLY3,
         report_head("ATTRIBUTED", "OLD:READ-ONLY", "UNKNOWN") +
             Lines{"     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles", "     NetCDF ID: {NCID}  opened as READONLY", jan1,
                   timestep_line("     010000"), "     Maximum current record number         0"}},
        {"VOLATILE", [](Fixture&) {}, " -v", FSREADONLY3,
         report_head("VOLATILE", "OLD:READ-ONLY", "GRDDED3") +
             Lines{"     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles",
                   "     NetCDF ID: {NCID}  opened as VOLATILE READONLY", jan1, timestep_line("     010000"),
                   "     Maximum current record number         0"}},
        // Both marks: the path ends at the first of them.
        {"VOLATILE2", [](Fixture&) {}, " -V -v", FSREADWRITE3,
         report_head("VOLATILE2", "OLD:READ-WRITE", "GRDDED3") +
             Lines{"     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles",
                   "     NetCDF ID: {NCID}  opened as VOLATILE READWRITE", jan1, timestep_line("     010000"),
                   "     Maximum current record number         0"}},
        {"VOLATILE3", [](Fixture&) {}, " -v -V", FSREADONLY3,
         report_head("VOLATILE3", "OLD:READ-ONLY", "GRDDED3") +
             Lines{"     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles",
                   "     NetCDF ID: {NCID}  opened as VOLATILE READONLY", jan1, timestep_line("     010000"),
                   "     Maximum current record number         0"}},
        {"NOEXECID", [](Fixture& f) { f.drop(":EXEC_ID"); }, "", FSREADONLY3,
         Lines{"", "", "     >>> WARNING in subroutine OPNLOG3 <<<", "     Warning netCDF file header attribute EXEC_ID.",
               "     Not available for file:  NOEXECID", "     netCDF error number  -43", "", "", "",
               "     \"NOEXECID\" opened as OLD:READ-ONLY", "     File name \"{PATH}\"", "     File type GRDDED3",
               "     Execution ID \"????????????????\"", "     Grid name \"TESTGRID\"",
               "     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles", "     NetCDF ID: {NCID}  opened as READONLY", jan1,
               timestep_line("     010000"), "     Maximum current record number         0"}},
    };
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> env;
    for (const ReportCase& c : cases) {
        Fixture f;
        c.change(f);
        f.write(dir.file(c.label + ".nc"));
        env.emplace_back(c.label, dir.file(c.label + ".nc") + c.suffix);
    }
    const auto run = run_logged(dir.path(), env, [&] {
        for (const ReportCase& c : cases) {
            mark_case(c.label);
            const bool ok = open3(c.label, c.status, "TESTPROG");
            const int fid = name2fid(c.label);
            report_fact(c.label, std::to_string(ok) + " " + std::to_string(fid > 0 ? entry(fid).NCID : 0));
        }
    });
    ASSERT_EQ(run.status, 0);
    for (const ReportCase& c : cases) {
        const std::string fact = run.facts.at(c.label);
        if (fact.substr(0, 2) != "1 ") {
            ADD_FAILURE() << c.label << " not opened";
            continue;
        }
        const std::string ncid = fmt_int(std::stoi(fact.substr(2)), 9);
        Lines expected;
        for (std::string line : c.report) {
            if (const auto p = line.find("{PATH}"); p != std::string::npos) line.replace(p, 6, dir.file(c.label + ".nc"));
            if (const auto p = line.find("{NCID}"); p != std::string::npos) line.replace(p, 6, ncid);
            expected.push_back(line);
        }
        EXPECT_EQ(run.sections.at(c.label), expected) << c.label;
    }
}

// The name tables of the report, and the storage kinds other than netCDF, by calls on a file's entry.
TEST(OpenReport, NamesOfStatusesAndTypesAndOtherKinds) {
    struct Case {
        std::string label;
        int ftype;
        int ncid;  // 0: the file's own dataset
        int status;
        Lines lines;  // the whole report, or (when `head`) its lines 2 and 4
        bool head = true;
    };
    const std::vector<Case> cases = {
        {"status 0", GRDDED3, 0, 0, {"     \"GRID\" opened as ????????????????", "     File type GRDDED3"}},
        {"status 3", GRDDED3, 0, 3, {"     \"GRID\" opened as NEW(READ-WRITE )", "     File type GRDDED3"}},
        {"status 4", GRDDED3, 0, 4, {"     \"GRID\" opened as UNKNOWN(R-W)", "     File type GRDDED3"}},
        {"status 5", GRDDED3, 0, 5, {"     \"GRID\" opened as NEW(CREAT/TRUNC)", "     File type GRDDED3"}},
        {"status 6", GRDDED3, 0, 6, {"     \"GRID\" opened as ????????????????", "     File type GRDDED3"}},
        {"type -4", -4, 0, 1, {"     \"GRID\" opened as OLD:READ-ONLY", "     File type UNKNOWN"}},
        {"DGRAPH3", DGRAPH3, 0, 1, {"     \"GRID\" opened as OLD:READ-ONLY", "     File type DGRAPH3"}},
        {"CUSTOM3", CUSTOM3, 0, 1, {"     \"GRID\" opened as OLD:READ-ONLY", "     File type CUSTOM3"}},
        {"DCTNRY3", DCTNRY3, 0, 1, {"     \"GRID\" opened as OLD:READ-ONLY", "     File type DCTNRY3"}},
        {"IDDATA3", IDDATA3, 0, 1, {"     \"GRID\" opened as OLD:READ-ONLY", "     File type IDDATA3"}},
        {"PROFIL3", PROFIL3, 0, 1, {"     \"GRID\" opened as OLD:READ-ONLY", "     File type PROFIL3"}},
        {"GRNEST3", GRNEST3, 0, 1, {"     \"GRID\" opened as OLD:READ-ONLY", "     File type GRNEST3"}},
        {"SMATRX3", SMATRX3, 0, 1, {"     \"GRID\" opened as OLD:READ-ONLY", "     File type SMATRX3"}},
        {"PTRFLY3", PTRFLY3, 0, 1, {"     \"GRID\" opened as OLD:READ-ONLY", "     File type UNKNOWN"}},
        {"in memory", GRDDED3, BUFFERFIL3, 1,
         {"", "     \"GRID\" opened as OLD:READ-ONLY", "     File name \"memory\"", "     File type GRDDED3",
          "     Execution ID \"test run\"", "     Grid name \"TESTGRID\"",
          "     Dimensions: 3 rows, 4 cols, 2 lays, 2 vbles", "     BUFFERED \"file\" opened as READONLY",
          start_line("2020001:000000", "0:00:00   Jan. 1, 2020"), timestep_line("     010000"),
          "     Maximum current record number         0"},
         false},
        {"list", GRDDED3, LISTFIL3, 1, {"     OPNLOG3:  unrecognized file"}, false},
        {"native binary", GRDDED3, BINFIL3, 1, {"     OPNLOG3:  unrecognized file"}, false},
        {"distributed", MPIGRID3, 0, 1, {}, false},
    };
    TempDir dir;
    Fixture().write(dir.file("grid.nc"));
    const auto run = run_logged(dir.path(), {{"GRID", dir.file("grid.nc")}}, [&] {
        require(open3("GRID", FSREADONLY3, "TESTPROG"));
        FileEntry& e = entry(1);
        const int ncid = e.NCID;
        for (const Case& c : cases) {
            e.FTYPE = c.ftype;
            e.NCID = c.ncid != 0 ? c.ncid : ncid;
            mark_case(c.label);
            opnlog3(1, c.ncid == BUFFERFIL3 ? "memory   " : "grid.nc  ", c.status);
        }
        e.NCID = ncid;
    });
    ASSERT_EQ(run.status, 0);
    for (const Case& c : cases) {
        const Lines& log = run.sections.at(c.label);
        if (c.head) {
            ASSERT_GE(log.size(), 4u) << c.label;
            EXPECT_EQ((Lines{log[1], log[3]}), c.lines) << c.label;
        } else {
            EXPECT_EQ(log, c.lines) << c.label;
        }
    }
}

// ---- What an open does to the file ----

TEST(Open3, ReadOnlyOpenLeavesTheFileUnchanged) {
    TempDir dir;
    const std::string path = dir.file("grid.nc");
    Fixture f;
    f.records = 2;
    f.write(path);
    const std::string before = read_file(path).value();
    const auto run = run_logged(dir.path(), {{"PLAIN", path}, {"SHARED", path + " -v"}}, [&] {
        for (const char* name : {"PLAIN", "SHARED"}) {
            const bool ok = open3(name, FSREADONLY3, "TESTPROG") && desc3(name) && syncfid(name2fid(name)) &&
                            close3(name);
            report_fact(name, std::to_string(ok));
        }
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"PLAIN", "1"}, {"SHARED", "1"}}));
    EXPECT_TRUE(read_file(path).value() == before);
}

std::string text_att(const std::string& path, const char* name) {
    int ncid = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return "<no file>";
    std::size_t len = 0;
    std::string value = "<missing>";
    if (nc_inq_attlen(ncid, NC_GLOBAL, name, &len) == NC_NOERR) {
        value.assign(len, '?');
        nc_get_att_text(ncid, NC_GLOBAL, name, value.data());
    }
    nc_close(ncid);
    return value;
}

// The header without the lines of the two attributes that an open for writing rewrites.
std::string header_without_stamps(const std::string& path) {
    std::string kept;
    std::istringstream in(ncdump_header(path));
    for (std::string line; std::getline(in, line);) {
        if (line.find(":UPNAM = ") == std::string::npos && line.find(":HISTORY = ") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST(Open3, ReadWriteOpenStampsProgramNameAndScenarioLines) {
    TempDir dir;
    const std::string path = dir.file("grid.nc");
    const std::string scen = dir.file("scenario.txt");
    write_file(scen, "scenario one\nscenario two\n");
    Fixture f;
    f.records = 2;
    f.write(path);
    const std::string header = header_without_stamps(path);
    const auto run = run_logged(dir.path(), {{"SCENFILE", scen}, {"GRID", path}}, [&] {
        const bool opened = open3("GRID", FSREADWRITE3, "PROGRAM_NAME_OF_20CH");
        // Records written from now on are written once: netCDF's fill pass is off.
        int before = -1;
        if (opened) nc_set_fill(entry(name2fid("GRID")).NCID, NC_NOFILL, &before);
        report_fact("fill", std::to_string(before == NC_NOFILL));
        report_fact("ok", std::to_string(opened && close3("GRID")));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"ok", "1"}, {"fill", "1"}}));
    EXPECT_EQ(text_att(path, "UPNAM"), "PROGRAM_NAME_OF_");
    const std::string history = text_att(path, "HISTORY");
    ASSERT_EQ(history.size(), 4800u);
    EXPECT_EQ(history.substr(0, 160), padded("scenario one", 80) + padded("scenario two", 80));
    EXPECT_EQ(history.substr(160), std::string(4640, '\0'));  // lines no scenario line filled
    EXPECT_EQ(header_without_stamps(path), header);
}

// ---- Refusals of hostile headers ----

struct HostileCase {
    std::string label;
    std::function<void(Fixture&)> change;
    Lines report;            // the whole log of the open
    bool entry_kept = true;  // refused before anything of the header reached the entry
    std::function<void(const std::string&)> after{};  // changes the written file, for what CDL cannot say
};

// Gives the global attribute no values, as other writers can: ncgen cannot write an empty number.
std::function<void(const std::string&)> without_values(const char* name, nc_type type) {
    return [=](const std::string& path) {
        int ncid = -1;
        const double none = 0;
        if (nc_open(path.c_str(), NC_WRITE, &ncid) != NC_NOERR || nc_redef(ncid) != NC_NOERR ||
            nc_put_att(ncid, NC_GLOBAL, name, type, 0, &none) != NC_NOERR || nc_close(ncid) != NC_NOERR) {
            throw std::runtime_error(std::string("cannot empty attribute ") + name + " of " + path);
        }
    };
}

TEST(OpenExisting, HostileHeadersAreRefusedAndFreeTheSlot) {
    const std::vector<HostileCase> cases = {
        {"NVARS above the limit", [](Fixture& f) { f.set(":NVARS", "2049"); },
         refusal("Max value of attribute NVARS exceeded for this build")},
        {"NVARS huge", [](Fixture& f) { f.set(":NVARS", "2147483647"); },
         refusal("Max value of attribute NVARS exceeded for this build")},
        {"NVARS negative", [](Fixture& f) { f.set(":NVARS", "-1"); },
         refusal("Value          -1 of attribute NVARS outside the limits of this build")},
        {"NVARS of two values", [](Fixture& f) { f.set(":NVARS", "2, 3"); },
         refusal("Error reading netCDF file attribute NVARS")},
        {"NVARS a double too big", [](Fixture& f) { f.set(":NVARS", "1.e20"); },
         abort_report("Error reading netCDF file attribute NVARS", NC_ERANGE)},
        {"FTYPE as text", [](Fixture& f) { f.set(":FTYPE", "\"1\""); },
         abort_report("Error reading netCDF file attribute FTYPE.", NC_ECHAR)},
        {"FTYPE missing", [](Fixture& f) { f.drop(":FTYPE"); },
         abort_report("Error reading netCDF file attribute FTYPE.", NC_ENOTATT)},
        {"TSTEP as text", [](Fixture& f) { f.set(":TSTEP", "\"10000\""); },
         abort_report("Error reading file attribute TSTEP", NC_ECHAR)},
        {"NLAYS missing", [](Fixture& f) { f.drop(":NLAYS"); },
         abort_report("Error reading file attribute NLAYS", NC_ENOTATT)},
        {"NLAYS above the limit", [](Fixture& f) { f.set(":NLAYS", "101"); },
         refusal("Value         101 of attribute NLAYS outside the limits of this build")},
        {"NLAYS negative", [](Fixture& f) { f.set(":NLAYS", "-1"); },
         refusal("Value          -1 of attribute NLAYS outside the limits of this build")},
        {"NCOLS negative", [](Fixture& f) { f.set(":NCOLS", "-4"); },
         refusal("Value          -4 of attribute NCOLS outside the limits of this build")},
        {"NROWS negative", [](Fixture& f) { f.set(":NROWS", "-3"); },
         refusal("Value          -3 of attribute NROWS outside the limits of this build")},
        {"layer too big", [](Fixture& f) { f.set(":NCOLS", "100000").set(":NROWS", "100000"); },
         refusal("Value      100000 of attribute NCOLS outside the limits of this build for its file type")},
        // 2 NTHIK (NCOLS + NROWS + 2 NTHIK) is beyond 64 bits here: wrapped around, it would look like a
        // layer of fewer than 2**31 values.
        {"boundary beyond 64 bits",
         [](Fixture& f) {
             f.ftype = BNDARY3;
             f.set(":NTHIK", "2147460477").set(":NCOLS", "92685").set(":NROWS", "0");
         },
         refusal("Value       92685 of attribute NCOLS outside the limits of this build for its file type")},
        {"P_GAM of two values", [](Fixture& f) { f.set(":P_GAM", "1., 2."); },
         refusal("Error reading file attribute P_GAM")},
        {"VGTOP of two values", [](Fixture& f) { f.set(":VGTOP", "1.f, 2.f"); },
         refusal("Error reading file attribute VGTOP.")},
        // Not read as 0: a number with no values has no value to take.
        {"VGTOP of no values", [](Fixture&) {}, refusal("Error reading file attribute VGTOP."), true,
         without_values("VGTOP", NC_FLOAT)},
        {"P_GAM of no values", [](Fixture&) {}, refusal("Error reading file attribute P_GAM"), true,
         without_values("P_GAM", NC_DOUBLE)},
        {"NCOLS of no values", [](Fixture&) {}, refusal("Error reading file attribute NCOLS"), true,
         without_values("NCOLS", NC_INT)},
        {"VGLVLS of 102 values",
         [](Fixture& f) {
             std::string levels = "1.f";
             for (int k = 1; k < 102; ++k) levels += ", 0.5f";
             f.set(":VGLVLS", levels);
         },
         refusal("Error reading file attribute VGLVS.")},
        {"VGLVLS shorter than the layers", [](Fixture& f) { f.set(":VGLVLS", "1.f"); },
         refusal("Error reading file attribute VGLVS.")},
        {"VGLVLS as text", [](Fixture& f) { f.set(":VGLVLS", "\"1 0.5\""); },
         abort_report("Error reading file attribute VGLVS.", NC_ECHAR)},
        {"GDNAM a number", [](Fixture& f) { f.set(":GDNAM", "7"); },
         abort_report("Error reading file attribute GDNAM", NC_ECHAR)},
        {"TFLAG missing", [](Fixture& f) { f.drop("TFLAG"); },
         abort_report("Error reading file attribute TFLAG", NC_ENOTVAR)},
        {"MPIGRID3", [](Fixture& f) { f.ftype = MPIGRID3; },
         {"     ILLEGAL FILE TYPE for file BAD", "     Unknown file type     9"}},
        {"DGRAPH3", [](Fixture& f) { f.ftype = DGRAPH3; },
         {"     ILLEGAL FILE TYPE for file BAD", "     Unknown file type    -2"}},
        {"GRNEST3 without WIN-ROWS",
         [](Fixture& f) {
             f.ftype = GRNEST3;
             f.drop("WIN-ROWS");
         },
         abort_report("Error reading ID for variable WIN-ROWST", NC_ENOTVAR)},
        {"GRNEST3 without ID",
         [](Fixture& f) {
             f.ftype = GRNEST3;
             f.drop("ID");
         },
         abort_report("Error reading netcdf ID for variable \"ID\"", NC_ENOTVAR)},
        {"IDDATA3 without ID-COUNT",
         [](Fixture& f) {
             f.ftype = IDDATA3;
             f.drop("ID-COUNT");
         },
         abort_report("Error reading netcdf ID for variable ID-COUNT", NC_ENOTVAR)},
        {"KFEVNT3 without KFLNGTH",
         [](Fixture& f) {
             f.ftype = KFEVNT3;
             f.drop("KFLNGTH");
         },
         abort_report("Error reading netCDF ID for variable KFLNGTH", NC_ENOTVAR)},
        {"SMATRX3 without COEFF-INDEX",
         [](Fixture& f) {
             f.ftype = SMATRX3;
             f.drop("COEFF-INDEX");
         },
         abort_report("Error reading ID for variable COEFF-INDEX", NC_ENOTVAR)},
        {"VAR-LIST names an absent variable", [](Fixture& f) { f.set(":VAR-LIST", cdl_text("O3              XX")); },
         abort_report("Error reading IDs for  variable XX", NC_ENOTVAR), false},
        {"VAR-LIST a number", [](Fixture& f) { f.set(":VAR-LIST", "1"); },
         abort_report("Error reading attribute VAR-LIST", NC_ECHAR), false},
        {"units missing", [](Fixture& f) { f.drop("NO2:units"); },
         abort_report("Error reading units for  variable NO2", NC_ENOTATT), false},
    };
    TempDir dir;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Fixture f;
        cases[i].change(f);
        f.write(dir.file("bad" + std::to_string(i) + ".nc"));
        if (cases[i].after) cases[i].after(dir.file("bad" + std::to_string(i) + ".nc"));
    }
    const std::string garbage = dir.file("garbage.nc");
    write_file(garbage, "not a netCDF file");
    const std::string good = dir.file("good.nc");
    Fixture().write(good);

    const auto run = run_logged(dir.path(), {}, [&] {
        // A file open in slot 1 shows that a failure aborts nothing but the failing call's own dataset.
        ::setenv("GOOD", good.c_str(), 1);
        require(open3("GOOD", FSREADONLY3, "TESTPROG"));
        const int good_ncid = entry(1).NCID;
        auto attempt = [&](const std::string& label, const std::string& path) {
            FileEntry& e = entry(2);
            e.FTYPE = 77;
            e.NVARS = 77;
            e.NCOLS = 77;
            e.NLAYS = 77;
            e.TSTEP = 77;
            e.MXREC = 77;
            e.GDNAM = "SENTINEL";
            ::setenv("BAD", path.c_str(), 1);
            const int fds = open_fd_count();
            mark_case(label);
            const bool ok = open3("BAD", FSREADONLY3, "TESTPROG");
            const bool kept = e.FTYPE == 77 && e.NVARS == 77 && e.NCOLS == 77 && e.NLAYS == 77 && e.TSTEP == 77 &&
                              e.MXREC == 77 && e.GDNAM == "SENTINEL";
            int natts = 0;
            report_fact(label, std::to_string(ok) + " free " + std::to_string(slot_free(2)) + " ncid " +
                                   std::to_string(e.NCID == MISSINT3) + " fds " +
                                   std::to_string(open_fd_count() - fds) + " kept " + std::to_string(kept) + " good " +
                                   std::to_string(nc_inq_natts(good_ncid, &natts) == NC_NOERR));
        };
        for (std::size_t i = 0; i < cases.size(); ++i)
            attempt(cases[i].label, dir.file("bad" + std::to_string(i) + ".nc"));
        attempt("not netCDF", garbage);
    });
    ASSERT_EQ(run.status, 0);
    Facts want = {{"not netCDF", "0 free 1 ncid 1 fds 0 kept 1 good 1"}};
    for (const HostileCase& c : cases) {
        want[c.label] = "0 free 1 ncid 1 fds 0 kept " + std::to_string(c.entry_kept) + " good 1";
        EXPECT_EQ(run.sections.at(c.label), c.report) << c.label;
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
    // No dataset was produced: nothing is aborted, so no abort failure follows the report.
    EXPECT_EQ(run.sections.at("not netCDF"),
              abort_report("Error opening file at path-name:", NC_ENOTNC) + Lines{"     " + garbage});
}

// With the full header checks on, a file that fails them is closed and its slot freed; an open for writing
// that is refused leaves the file unstamped.
TEST(OpenExisting, HeaderCheckRefusalClosesTheFile) {
    TempDir dir;
    Fixture().write(dir.file("good.nc"));
    Fixture bad;
    bad.set(":NCOLS", "0");
    bad.write(dir.file("bad.nc"));
    const std::string before = read_file(dir.file("bad.nc")).value();
    const auto run = run_logged(
        dir.path(), {{"GANTO_CHECK_HEADERS", "YES"}, {"GOOD", dir.file("good.nc")}, {"BAD", dir.file("bad.nc")}}, [&] {
            mark_case("good");
            report_fact("good", std::to_string(open3("GOOD", FSREADONLY3, "TESTPROG")));
            const int fds = open_fd_count();
            mark_case("bad");
            const bool ok = open3("BAD", FSREADWRITE3, "STAMPER");
            report_fact("bad", std::to_string(ok) + " free " + std::to_string(slot_free(2)) + " ncid " +
                                   std::to_string(entry(2).NCID == MISSINT3) + " fds " +
                                   std::to_string(open_fd_count() - fds));
        });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"good", "1"}, {"bad", "0 free 1 ncid 1 fds 0"}}));
    const Lines& log = run.sections.at("bad");
    EXPECT_NE(std::find(log.begin(), log.end(), "     >>--->> WARNING in subroutine CKFILE3"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "     Error NF_CLOS-ing file"), log.end());
    EXPECT_EQ(text_att(dir.file("bad.nc"), "UPNAM"), "FIXPROG         ");
    EXPECT_TRUE(read_file(dir.file("bad.nc")).value() == before);
}

// ---- Dimensions against the header ----

// A file whose variables do not have the extents its header gives would have its records moved as blocks
// of the wrong size: it is refused at open, read-only or for writing, and left as it was. Extents that a
// file type does not use are free.
struct ShapeCase {
    std::string label;
    std::function<void(Fixture&)> change;
    std::string reason;  // the first line of the report; empty when the file opens
};

TEST(OpenExisting, VariablesThatDisagreeWithTheHeaderAreRefused) {
    const std::vector<ShapeCase> cases = {
        {"NCOLS smaller", [](Fixture& f) { f.set(":NCOLS", "3"); },
         "Dimension COL of variable O3 has length 4; the file header gives 3"},
        {"NROWS larger", [](Fixture& f) { f.set(":NROWS", "5"); },
         "Dimension ROW of variable O3 has length 3; the file header gives 5"},
        {"NLAYS smaller", [](Fixture& f) { f.set(":NLAYS", "1"); },
         "Dimension LAY of variable O3 has length 2; the file header gives 1"},
        {"data variable of another rank", [](Fixture& f) { f.set("NO2", "float NO2(TSTEP, ROW, COL)"); },
         "Variable NO2 has 3 dimensions; its file type gives 4"},
        {"data variable off the time axis",
         [](Fixture& f) { f.set("dim STEP2", "STEP2 = 1").set("NO2", "float NO2(STEP2, LAY, ROW, COL)"); },
         "Variable NO2 does not run along the time-step dimension TSTEP"},
        {"TFLAG of another variable count", [](Fixture& f) { f.set("dim VAR", "VAR = 3"); },
         "Dimension VAR of variable TFLAG has length 3; the file header gives 2"},
        {"TFLAG of rank 4",
         [](Fixture& f) { f.set("dim EXTRA", "EXTRA = 1").set("TFLAG", "int TFLAG(TSTEP, VAR, DATE-TIME, EXTRA)"); },
         "Variable TFLAG has 4 dimensions; its file type gives 3"},
        {"TFLAG of three per step", [](Fixture& f) { f.set("dim DATE-TIME", "DATE-TIME = 3"); },
         "Dimension DATE-TIME of variable TFLAG has length 3; the file header gives 2"},
        {"site list shorter than NROWS",
         [](Fixture& f) {
             f.ftype = IDDATA3;
             f.set(":NROWS", "2");
         },
         "Dimension SITE-NO of variable ID has length 3; the file header gives 2"},
        {"event flags of two per event",
         [](Fixture& f) {
             f.ftype = KFEVNT3;
             f.set("dim DATE-TIME", "DATE-TIME = 2");
         },
         "Dimension DATE-TIME of variable TFLAG has length 2; the file header gives 5"},
        {"site file with NCOLS -1",
         [](Fixture& f) {
             f.ftype = IDDATA3;
             f.set(":NCOLS", "-1");
         },
         ""},
        {"site file with NCOLS missing",
         [](Fixture& f) {
             f.ftype = IDDATA3;
             f.set(":NCOLS", std::to_string(MISSINT3));
         },
         ""},
        {"custom file with NROWS -1",
         [](Fixture& f) {
             f.ftype = CUSTOM3;
             f.set(":NROWS", "-1");
         },
         ""},
    };
    TempDir dir;
    std::vector<std::string> before;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Fixture f;
        cases[i].change(f);
        f.write(dir.file("f" + std::to_string(i) + ".nc"));
        before.push_back(read_file(dir.file("f" + std::to_string(i) + ".nc")).value());
    }
    const auto run = run_logged(dir.path(), {}, [&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            ::setenv("SHAPE", dir.file("f" + std::to_string(i) + ".nc").c_str(), 1);
            for (const int status : {FSREADONLY3, FSREADWRITE3}) {
                const std::string label = cases[i].label + " " + std::to_string(status);
                mark_case(label);
                const bool ok = open3("SHAPE", status, "SHAPER");
                report_fact(label, std::to_string(ok) + " free " + std::to_string(name2fid("SHAPE") == 0));
                if (ok) close3("SHAPE");
            }
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ShapeCase& c = cases[i];
        const bool opens = c.reason.empty();
        for (const int status : {FSREADONLY3, FSREADWRITE3}) {
            const std::string label = c.label + " " + std::to_string(status);
            want[label] = opens ? "1 free 0" : "0 free 1";
            if (!opens) {
                EXPECT_EQ(run.sections.at(label), refusal(c.reason)) << label;
            }
        }
        if (!opens) {
            EXPECT_TRUE(read_file(dir.file("f" + std::to_string(i) + ".nc")).value() == before[i]) << c.label;
        }
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
}

// A classic header that does not fit its file never reaches netCDF: the 13-byte file whose dimension
// count lies past its end, and a file of the library cut short before its last record, are refused like
// any file that cannot be opened, under every status that opens an existing file, and stay as they were.
TEST(OpenExisting, HeadersThatDoNotFitTheFileAreRefused) {
    TempDir dir;
    write_file(dir.file("thirteen.nc"), std::string("CDF\x01\0\0\0\x0a\0\0\0\x0a\x0a", 13));
    // netCDF writes a file to the length its header gives; two records written through the library.
    const auto made = run_logged(dir.path(), {{"WHOLE", dir.file("whole.nc")}}, [&] {
        Description{GRDDED3, 3, 1, 1, 1, 10000, {{"V"}}}.apply();
        const float values[3] = {1, 2, 3};
        require(open3("WHOLE", FSNEWFILE3, "TESTPROG") && write3("WHOLE", "V", 2020001, 0, values) &&
                write3("WHOLE", "V", 2020001, 10000, values) && close3("WHOLE"));
    });
    ASSERT_EQ(made.status, 0);
    // A record takes 20 bytes, its flags and three values: the cut reaches into the first of the two.
    std::string bytes = read_file(dir.file("whole.nc")).value();
    bytes.resize(bytes.size() - 24);
    write_file(dir.file("cut.nc"), bytes);
    const std::vector<std::string> files = {"thirteen.nc", "cut.nc"};
    std::vector<std::string> before;
    for (const std::string& name : files) before.push_back(read_file(dir.file(name)).value());
    const auto run = run_logged(dir.path(), {}, [&] {
        for (const std::string& name : files) {
            ::setenv("HOSTILE", dir.file(name).c_str(), 1);
            for (const int status : {FSREADONLY3, FSREADWRITE3, FSUNKNOWN3}) {
                const std::string label = name + " " + std::to_string(status);
                mark_case(label);
                report_fact(label, std::to_string(open3("HOSTILE", status, "TESTPROG")) + " free " +
                                       std::to_string(name2fid("HOSTILE") == 0));
            }
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const std::string& name : files) {
        for (const int status : {FSREADONLY3, FSREADWRITE3, FSUNKNOWN3})
            want[name + " " + std::to_string(status)] = "0 free 1";
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (const int status : {FSREADONLY3, FSREADWRITE3, FSUNKNOWN3}) {
            const std::string label = files[i] + " " + std::to_string(status);
            const Lines& log = run.sections.at(label);
            ASSERT_EQ(log.size(), 3u) << label;
            EXPECT_EQ(log[0].rfind("     Bad netCDF header: file is ", 0), 0u) << log[0];
            EXPECT_EQ(Lines(log.begin() + 1, log.end()),
                      refusal("Error opening file at path-name:") + Lines{"     " + dir.file(files[i])})
                << label;
        }
        EXPECT_TRUE(read_file(dir.file(files[i])).value() == before[i]) << files[i];
    }
}

// An in-memory file cannot be opened from disk: the entry stays as it was.
TEST(OpenExisting, InMemoryEntryIsNotOpenedFromDisk) {
    TempDir dir;
    Fixture().write(dir.file("grid.nc"));
    const auto run = run_logged(dir.path(), {}, [&] {
        FileEntry& e = entry(1);
        e.LNAME = "MEM";
        e.NCID = BUFFERFIL3;
        mark_case("open");
        const bool ok = opnfil3(dir.file("grid.nc"), 1, 0, "TESTPROG");
        report_fact("open", std::to_string(ok) + " " + e.LNAME.str() + " " + std::to_string(e.NCID));
        e.LNAME = MISSNAME3;
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"open", "0 MEM -1"}}));
    EXPECT_EQ(run.sections.at("open"),
              (Lines{"     Error opening \"BUFFERED\" file MEM", "     File has not yet been created."}));
}

// Attributes longer than their fields, and counts at their limits, are taken as far as the fields go.
TEST(OpenExisting, LongAttributesAreCutToTheirFields) {
    TempDir dir;
    Fixture longer;
    longer.set(":GDNAM", cdl_text("A_GRID_NAME_FAR_LONGER_THAN_SIXTEEN"))
        .set(":VAR-LIST", cdl_text("O3              NO2             EXTRA"))
        .set("NO2:units", cdl_text("micrograms per cubic metre"));
    longer.write(dir.file("long.nc"));
    Fixture deep;
    deep.nlays = MXLAYERS3;
    deep.write(dir.file("deep.nc"));
    Fixture empty;
    empty.vars.clear();
    empty.write(dir.file("empty.nc"));
    const auto run = run_logged(
        dir.path(), {{"LONG", dir.file("long.nc")}, {"DEEP", dir.file("deep.nc")}, {"EMPTY", dir.file("empty.nc")}},
        [&] {
            for (const char* name : {"LONG", "DEEP", "EMPTY"}) report_fact(name, std::to_string(open3(name, 1, "P")));
            const FileEntry& l = entry(name2fid("LONG"));
            report_fact("gdnam", bracketed(l.GDNAM.view()));
            report_fact("names", std::to_string(l.NVARS) + bracketed(l.VLIST3D[1].view()));
            report_fact("units", bracketed(l.UNITS[1].view()));
            const FileEntry& d = entry(name2fid("DEEP"));
            report_fact("levels", num(d.VGLVS[0]) + " " + num(d.VGLVS[MXLAYERS3]));
            report_fact("empty", std::to_string(entry(name2fid("EMPTY")).NVARS));
        });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"LONG", "1"},
                                        {"DEEP", "1"},
                                        {"EMPTY", "1"},
                                        {"gdnam", "[A_GRID_NAME_FAR_]"},
                                        {"names", "2[NO2             ]"},
                                        {"units", "[micrograms per c]"},
                                        {"levels", "1 " + num(1.0f - 0.125f * MXLAYERS3)},
                                        {"empty", "0"}}));
}

// ---- Refusals by open3 itself ----

struct RefusalCase {
    std::string label;
    std::string name;
    std::string value;  // of the logical name; {DIR} stands for the test's folder
    int status;
    Lines report;
};

TEST(Open3, RefusedValuesAndStatusesFreeTheSlot) {
    const Lines illegal7 = warning("File opening error:  illegal FSTATUS argument.") +
                           Lines{"     Legal: 1-READONLY, 2-READ/WRITE, 3-NEW, 4-UNKNOWN",
                                 "     Value supplied by caller:        7"};
    const std::vector<RefusalCase> cases = {
        {"missing native binary", "BINARY", "BIN:{DIR}/a.bin", FSREADONLY3,
         Lines{"     BINARY:{DIR}/a.bin"} + warning("File not available.")},
        {"list for writing", "LISTED", "LIST:A,B", FSREADWRITE3,
         Lines{"     LISTED:LIST:A,B"} + warning("LIST-File not readonly.")},
        {"virtual", "VIRT", "VIRTUAL X", FSREADONLY3, warning("VIRTUAL files not implemented in this GANTO version")},
        {"pvm", "VIRT", "pvm:X", FSREADONLY3, warning("VIRTUAL files not implemented in this GANTO version")},
        {"mpi", "PAR", "MPI:X", FSREADONLY3, warning("PMPI files not implemented in this GANTO version")},
        {"missing file", "GONE", "{DIR}/none.nc", FSREADONLY3,
         Lines{"     GONE:{DIR}/none.nc"} + warning("File not available.")},
        {"missing file for writing", "GONE", "{DIR}/none.nc  ", FSREADWRITE3,
         Lines{"     GONE:{DIR}/none.nc"} + warning("File not available.")},
        {"existing file new", "GRID", "{DIR}/grid.nc", FSNEWFILE3, warning("File already exists.")},
        {"status 7", "GRID", "{DIR}/grid.nc", 7, illegal7},
        {"status 0", "GRID", "{DIR}/grid.nc", 0,
         warning("File opening error:  illegal FSTATUS argument.") +
             Lines{"     Legal: 1-READONLY, 2-READ/WRITE, 3-NEW, 4-UNKNOWN", "     Value supplied by caller:        0"}},
        {"path too long", "LONGPATH", "{DIR}/" + std::string(600, 'p'), FSREADONLY3,
         Lines{"     LONGPATH:{VALUE80}..."} + warning("Path longer than 512 characters.")},
        {"unreadable path", "LONGNAME", "{DIR}/" + std::string(300, 'x'), FSREADONLY3,
         Lines{"     LONGNAME:{DIR}/" + std::string(300, 'x')} + warning("Error number       36  inquiring about file.")},
        // The first creation of the run reads the switches of creation, before it deletes anything.
        {"undeletable file", "ADIR", "{DIR}/adir", FSCREA3,
         Lines{"     Value for GANTO_OFFSET_64 not defined;returning default:   FALSE",
               "     Value for GANTO_CFMETA not defined;returning default:   FALSE",
               "     Value for GANTO_PLOVMETA not defined; returning defaultval ':  'NONE'",
               "     Value for GANTO_VORNEMETA not defined; returning defaultval ':  'NONE'",
               "     Value for GANTO_TEXTMETA not defined; returning defaultval ':  'NONE'", "",
               "     >>--->> WARNING in subroutine RMFILE", "     Is a directory", ""} +
             warning("Error number       -1  removing ADIR from pathname:") + Lines{"     {DIR}/adir"}},
        {"name too long", "ABCDEFGHIJKLMNOPQ", "{DIR}/grid.nc", FSREADONLY3,
         {"     Bad file name length for \"ABCDEFGHIJKLMNOPQ\":  max length        16 actual"}},
    };
    TempDir dir;
    Fixture().write(dir.file("grid.nc"));
    std::filesystem::create_directory(dir.file("adir"));
    auto with_dir = [&](std::string s) {
        for (std::size_t p; (p = s.find("{DIR}")) != std::string::npos;) s.replace(p, 5, dir.path());
        return s;
    };
    const auto run = run_logged(dir.path(), {}, [&] {
        for (const RefusalCase& c : cases) {
            ::setenv(c.name.c_str(), with_dir(c.value).c_str(), 1);
            mark_case(c.label);
            const bool ok = open3(c.name, c.status, "TESTPROG");
            report_fact(c.label, std::to_string(ok) + " free " + std::to_string(slot_free(1)) + " maxfid " +
                                     std::to_string(bstate3.MAXFID));
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const RefusalCase& c : cases) want[c.label] = "0 free 1 maxfid 0";
    EXPECT_TRUE(holds_facts(run.facts, want));
    for (const RefusalCase& c : cases) {
        Lines expected;
        for (std::string l : c.report) {
            if (const auto p = l.find("{VALUE80}"); p != std::string::npos) l.replace(p, 9, with_dir(c.value).substr(0, 80));
            expected.push_back(with_dir(l));
        }
        EXPECT_EQ(run.sections.at(c.label), expected) << c.label;
    }
}

// The path of a logical name's file on disk is the file open3 creates for it, whatever the value's volatile
// mark, blanks or storage-kind prefix: the one a caller may remove again. Values that name no file on disk
// have none.
TEST(DiskPath, IsTheFileThatOpen3Creates) {
    TempDir dir;
    struct Case {
        std::string value;
        std::string file;  // under the test's folder; empty: none
    };
    const std::vector<Case> cases = {
        {dir.file("plain.nc"), "plain.nc"},
        {dir.file("in side.nc") + "   ", "in side.nc"},
        {dir.file("volatile.nc") + " -v", "volatile.nc"},
        {"bin:" + dir.file("native.bin"), "native.bin"},
        {"BUFFERED", ""},
        {"LIST:A,B", ""},
        {"MPI:" + dir.file("mpi.nc"), ""},
        {dir.file(std::string(600, 'p')), ""},
    };
    const auto run = run_logged(dir.path(), {}, [&] {
        Description{}.apply();
        for (const Case& c : cases) {
            require(setenvvar("OUT", c.value));
            std::string path;
            report_fact(c.value, disk_path("OUT", path) ? path : "none");
            if (!c.file.empty()) require(open3("OUT", FSNEWFILE3, "TESTPROG") && close3("OUT"));
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const Case& c : cases) {
        want[c.value] = c.file.empty() ? "none" : dir.file(c.file);
        EXPECT_TRUE(c.file.empty() || std::filesystem::exists(dir.file(c.file))) << c.value;
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
}

// Only an open that creates a file on disk knows it as its own, whatever the kind; its removal takes that
// file alone, even when another program has moved a file of its own to the path since, and leaves nothing
// else in the folder.
TEST(CreatedByOpen3, OnlyTheOpenThatCreatedAFileRemovesIt) {
    TempDir dir;
    struct Case {
        std::string label, value;
        int status;
        bool existing;  // the file is there before the open
        std::string file;
        bool created;
    };
    const std::vector<Case> cases = {
        {"new, unknown", dir.file("new.nc"), FSUNKNOWN3, false, "new.nc", true},
        {"new, new", dir.file("made.nc"), FSNEWFILE3, false, "made.nc", true},
        {"existing, unknown", dir.file("old.nc"), FSUNKNOWN3, true, "old.nc", false},
        {"existing, read-write", dir.file("kept.nc"), FSREADWRITE3, true, "kept.nc", false},
        {"existing, created anew", dir.file("again.nc"), FSCREA3, true, "again.nc", true},
        {"native binary", "BIN:" + dir.file("new.bin"), FSNEWFILE3, false, "new.bin", true},
        {"in memory", "BUFFERED", FSUNKNOWN3, false, "", false},
    };
    const std::string taken = dir.file("taken.nc"), theirs = dir.file("theirs");
    const LoggedRun run = run_logged(dir.path(), {}, [&] {
        Description{}.apply();
        for (const Case& c : cases) {
            require(setenvvar("OUT", c.value));
            if (c.existing) require(open3("OUT", FSNEWFILE3, "TESTPROG") && close3("OUT"));
            require(open3("OUT", c.status, "TESTPROG"));
            std::string path;
            const bool created = created_by_open3("OUT", path);
            report_fact(c.label, created ? path : "not created");
            if (created) {
                report_fact(c.label + " removed", close_and_remove_created("OUT") ? "yes" : "no");
            } else {
                require(close3("OUT"));
            }
        }
        require(setenvvar("OUT", taken));
        require(open3("OUT", FSUNKNOWN3, "TESTPROG"));
        write_file(theirs, "another program's file");
        require(::rename(theirs.c_str(), taken.c_str()) == 0);
        mark_case("taken");
        report_fact("taken removed", close_and_remove_created("OUT") ? "yes" : "no");
        report_fact("taken closed", name2fid("OUT") == 0 ? "yes" : "no");
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const Case& c : cases) {
        want[c.label] = c.created ? dir.file(c.file) : "not created";
        if (c.created) want[c.label + " removed"] = "yes";
        if (!c.file.empty()) {
            EXPECT_EQ(std::filesystem::exists(dir.file(c.file)), !c.created) << c.label;
        }
    }
    want["taken removed"] = "no";
    want["taken closed"] = "yes";
    EXPECT_TRUE(holds_facts(run.facts, want));
    EXPECT_EQ(read_file(taken), std::optional<std::string>("another program's file"));
    const Lines& log = run.sections.at("taken");
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "     The file at " + taken + " is not the one its open created; it is not removed"),
              log.end());
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(f.path().filename().string().starts_with(".ganto")) << f.path();
    }
}

// ---- A file that is open already ----

struct ReopenCase {
    std::string label;
    std::string name;
    int status;
    std::function<void()> before;  // run before the call, after the description is taken from BFILE
    bool result;
    std::optional<Lines> report;  // the whole log of the call, when it is fixed
    std::string includes = {};    // otherwise a line that the log of the call holds
};

TEST(Open3, FileOpenAlready) {
    const std::vector<ReopenCase> cases = {
        {"read-only again", "AFILE", FSREADONLY3, [] {}, true, Lines{}},
        {"read-write read-only", "BFILE", FSREADONLY3, [] {}, true, Lines{}},
        {"read-write again", "BFILE", FSREADWRITE3, [] {}, true, Lines{}},
        {"read-only for writing", "AFILE", FSREADWRITE3, [] {}, false,
         warning("File AFILE already opened READONLY;  cannot subsequently open it \"READ/WRITE")},
        {"new, name with blanks", "AFILE  ", FSNEWFILE3, [] {}, false,
         warning("File AFILE   already opened;  cannot subsequently create it \"NEW\".")},
        {"read-only unknown", "AFILE", FSUNKNOWN3, [] {}, false,
         warning("File AFILE already opened READONLY;  cannot subsequently open it \"UNKNOWN")},
        {"illegal status", "AFILE", 7, [] {}, false,
         warning("File opening error:  illegal FSTATUS argument.") +
             Lines{"     Legal: 1-READONLY, 2-READ/WRITE, 3-NEW, 4-UNKNOWN", "     Value supplied by caller:        7"}},
        {"unknown agreeing", "BFILE", FSUNKNOWN3, [] {}, true, Lines{}},
        {"unknown disagreeing", "BFILE", FSUNKNOWN3, [] { bdesc3.NCOLS += 1; }, false, std::nullopt,
         "     >>> WARNING in subroutine CHKFIL3 <<<"},
        {"create with a bad description", "BFILE", FSCREA3, [] { bdesc3.NVARS = -1; }, false, std::nullopt,
         "     Error:  bad file description in FDESC"},
        {"create", "BFILE", FSCREA3, [] {}, true, std::nullopt,
         "     File BFILE already opened; Closing, deleting, and re-opening it"},
    };
    TempDir dir;
    Fixture f;
    f.records = 3;
    f.write(dir.file("a.nc"));
    f.write(dir.file("b.nc"));
    const auto run = run_logged(dir.path(), {{"AFILE", dir.file("a.nc")}, {"BFILE", dir.file("b.nc")}}, [&] {
        require(open3("AFILE", FSREADONLY3, "TESTPROG") && open3("BFILE", FSREADWRITE3, "TESTPROG"));
        const int a_ncid = entry(1).NCID;
        for (const ReopenCase& c : cases) {
            require(desc3("BFILE"));
            c.before();
            mark_case(c.label);
            const bool ok = open3(c.name, c.status, "TESTPROG");
            const int b = name2fid("BFILE");
            report_fact(c.label, std::to_string(ok) + " A " + std::to_string(name2fid("AFILE")) + " " +
                                     std::to_string(entry(1).NCID == a_ncid) + " B " + std::to_string(b) +
                                     " MXREC " + std::to_string(b > 0 ? entry(b).MXREC : -1));
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const ReopenCase& c : cases) {
        // Only a successful FSCREA3 re-creates the file, which has no records then.
        const std::string mxrec = c.label == "create" ? "0" : "3";
        want[c.label] = std::to_string(c.result) + " A 1 1 B 2 MXREC " + mxrec;
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
    for (const ReopenCase& c : cases) {
        const Lines& log = run.sections.at(c.label);
        if (c.report) {
            EXPECT_EQ(log, *c.report) << c.label;
        } else {
            EXPECT_NE(std::find(log.begin(), log.end(), c.includes), log.end()) << c.label;
        }
    }
}

// Status FSUNKNOWN3 on an existing file that is not open: it must agree with the current description.
TEST(Open3, UnknownStatusOnExistingFileChecksTheDescription) {
    TempDir dir;
    Fixture().write(dir.file("grid.nc"));
    const auto run = run_logged(dir.path(), {{"GRID", dir.file("grid.nc")}}, [&] {
        require(open3("GRID", FSREADONLY3, "TESTPROG") && desc3("GRID") && close3("GRID"));
        mark_case("agreeing");
        report_fact("agreeing", std::to_string(open3("GRID", FSUNKNOWN3, "TESTPROG")));
        require(close3("GRID"));
        bdesc3.NROWS += 1;
        const int fds = open_fd_count();
        const std::string before = read_file(dir.file("grid.nc")).value();
        mark_case("disagreeing");
        const bool ok = open3("GRID", FSUNKNOWN3, "STAMPER");
        // The refused open writes nothing: the program name and history are stamped only on a file that agrees.
        report_fact("disagreeing", std::to_string(ok) + " free " + std::to_string(slot_free(1)) + " ncid " +
                                       std::to_string(entry(1).NCID == MISSINT3) + " fds " +
                                       std::to_string(open_fd_count() - fds) + " unchanged " +
                                       std::to_string(read_file(dir.file("grid.nc")).value() == before));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"agreeing", "1"}, {"disagreeing", "0 free 1 ncid 1 fds 0 unchanged 1"}}));
    const Lines& agreeing = run.sections.at("agreeing");
    EXPECT_NE(std::find(agreeing.begin(), agreeing.end(), "     \"GRID\" opened as UNKNOWN(R-W)"), agreeing.end());
    const Lines& disagreeing = run.sections.at("disagreeing");
    EXPECT_NE(std::find(disagreeing.begin(), disagreeing.end(), "     >>> WARNING in subroutine CHKFIL3 <<<"),
              disagreeing.end());
    EXPECT_EQ(std::find(disagreeing.begin(), disagreeing.end(), "     \"GRID\" opened as UNKNOWN(R-W)"),
              disagreeing.end());
}

// A re-creation whose description cannot be stored is refused before the existing file is deleted.
TEST(Open3, RefusedRecreationKeepsTheExistingFile) {
    TempDir dir;
    Fixture().write(dir.file("old.nc"));
    const std::string before = read_file(dir.file("old.nc")).value();
    const auto run = run_logged(dir.path(), {{"OLD", dir.file("old.nc")}}, [&] {
        Description{GRDDED3, 1, 1, MXLAYERS3 + 1, 1, 10000, {}}.apply();
        mark_case("recreate");
        report_fact("recreate", std::to_string(open3("OLD", FSCREA3, "TESTPROG")) + " free " +
                                    std::to_string(slot_free(1)));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"recreate", "0 free 1"}}));
    const Lines& log = run.sections.at("recreate");
    EXPECT_NE(std::find(log.begin(), log.end(), "     Max NLAYS for this build exceeded:  file OLD"), log.end());
    EXPECT_TRUE(read_file(dir.file("old.nc")) == std::optional<std::string>(before));
}

// Every status that creates a file checks the description first: a bad one creates nothing.
TEST(Open3, CreatingStatusesRefuseABadDescription) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [&] {
        for (const int status : {FSNEWFILE3, FSUNKNOWN3, FSCREA3}) {
            const std::string label = std::to_string(status);
            const std::string path = dir.file("new" + label + ".nc");
            ::setenv("NEWFILE", path.c_str(), 1);
            Description{GRDDED3, 1, 1, 1, 1, 10000, {{"SAME"}, {"SAME"}}}.apply();
            mark_case(label);
            const bool ok = open3("NEWFILE", status, "TESTPROG");
            report_fact(label, std::to_string(ok) + " free " + std::to_string(slot_free(1)) + " made " +
                                   std::to_string(::access(path.c_str(), F_OK) == 0));
        }
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{std::to_string(FSNEWFILE3), "0 free 1 made 0"},
                                        {std::to_string(FSUNKNOWN3), "0 free 1 made 0"},
                                        {std::to_string(FSCREA3), "0 free 1 made 0"}}));
    for (const int status : {FSNEWFILE3, FSUNKNOWN3, FSCREA3}) {
        const std::string label = std::to_string(status);
        const Lines& log = run.sections.at(label);
        EXPECT_NE(std::find(log.begin(), log.end(), "     Error:   bad file description in FDESC"), log.end()) << label;
    }
}

TEST(Open3, SixtyFifthFileIsRefused) {
    TempDir dir;
    Fixture().write(dir.file("grid.nc"));
    std::vector<std::pair<std::string, std::string>> env;
    for (int i = 1; i <= MXFILES3 + 1; ++i) env.emplace_back("F" + std::to_string(i), dir.file("grid.nc"));
    const auto run = run_logged(dir.path(), env, [&] {
        int opened = 0;
        for (int i = 1; i <= MXFILES3; ++i) opened += open3("F" + std::to_string(i), FSREADONLY3, "TESTPROG");
        report_fact("opened", std::to_string(opened) + " maxfid " + std::to_string(bstate3.MAXFID));
        mark_case("65th");
        report_fact("65th", std::to_string(open3("F65", FSREADONLY3, "TESTPROG")));
        mark_case("reuse");
        // A slot freed in the middle is the one taken next.
        require(close3("F10"));
        const bool reopened = open3("F65", FSREADONLY3, "TESTPROG");
        report_fact("reuse", std::to_string(reopened) + " fid " + std::to_string(name2fid("F65")));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"opened", "64 maxfid 64"}, {"65th", "0"}, {"reuse", "1 fid 10"}}));
    EXPECT_EQ(run.sections.at("65th"), warning("Could not open F65:  Maximum number of files already opened."));
}

// ---- Closing and synchronising ----

TEST(Close3, ClosesTheDatasetAndFreesTheSlot) {
    TempDir dir;
    Fixture().write(dir.file("grid.nc"));
    const auto run = run_logged(dir.path(), {{"GRID", dir.file("grid.nc")}}, [&] {
        mark_case("not open");
        report_fact("not open", std::to_string(close3("NOPE  ")));
        mark_case("too long");
        report_fact("too long", std::to_string(close3("ABCDEFGHIJKLMNOPQ")));
        mark_case("opening");
        require(open3("GRID", FSREADONLY3, "TESTPROG"));
        FileEntry& e = entry(1);
        const int ncid = e.NCID;
        e.BUFDATE1[1] = 5;
        e.BUFSLOT[1] = 5;
        e.VLIST3D[2] = "THIRD";  // beyond NVARS: left alone
        mark_case("open");
        const bool ok = close3("GRID");
        int natts = 0;
        report_fact("open", std::to_string(ok) + " free " + std::to_string(slot_free(1)) + " FTYPE " +
                                std::to_string(e.FTYPE) + " NCID kept " + std::to_string(e.NCID == ncid) +
                                " closed " + std::to_string(nc_inq_natts(ncid, &natts) != NC_NOERR) + " vars " +
                                bracketed(e.VLIST3D[0].view()) + bracketed(e.VLIST3D[1].view()) +
                                bracketed(e.VLIST3D[2].view()) + " buf " + std::to_string(e.BUFDATE1[1]) + " " +
                                std::to_string(e.BUFSLOT[1]));
        mark_case("again");
        report_fact("again", std::to_string(close3("GRID")));
        // A dataset that netCDF cannot close: the entry is kept, so that the caller may try again.
        FileEntry& broken = entry(2);
        broken.LNAME = "BROKEN";
        broken.FTYPE = GRDDED3;
        broken.NCID = 987654;
        bstate3.MAXFID = 2;
        mark_case("failing");
        const bool closed = close3("BROKEN");
        report_fact("failing", std::to_string(closed) + " kept " +
                                   std::to_string(broken.LNAME == "BROKEN" && broken.FTYPE == GRDDED3));
        broken.LNAME = MISSNAME3;
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"not open", "0"},
                                        {"too long", "0"},
                                        {"open",
                                         "1 free 1 FTYPE -9999 NCID kept 1 closed 1 vars [????????????????]"
                                         "[????????????????][THIRD           ] buf -9999 -9999"},
                                        {"failing", "0 kept 1"}}));
    EXPECT_EQ(run.sections.at("not open"), Lines{"     File \"NOPE  \" not currently open"});
    EXPECT_EQ(run.sections.at("too long").size(), 1u);  // the lookup's own line
    EXPECT_EQ(run.sections.at("open"), Lines{"     Closing file GRID"});
    EXPECT_EQ(run.sections.at("again"), Lines{"     File \"GRID\" not currently open"});
    EXPECT_EQ(run.sections.at("failing"),
              (Lines{"     Error closing netCDF file \"BROKEN\"", "", "", "     >>> WARNING in subroutine CLOSE3 <<<",
                     "     netCDF error number  -33", "     Error closing netCDF file \"BROKEN\"", "", ""}));
}

TEST(OpenClose, SyncfidByStorageKind) {
    TempDir dir;
    Fixture().write(dir.file("grid.nc"));
    const auto run = run_logged(dir.path(), {{"GRID", dir.file("grid.nc")}}, [&] {
        require(open3("GRID", FSREADWRITE3, "TESTPROG"));
        mark_case("netCDF");
        report_fact("netCDF", std::to_string(syncfid(1)));
        FileEntry& e = entry(2);
        e.LNAME = "BROKEN";
        e.FTYPE = GRDDED3;
        e.NCID = 987654;  // not a dataset
        mark_case("broken");
        report_fact("broken", std::to_string(syncfid(2)));
        e.FTYPE = MPIGRID3;
        mark_case("mpi");
        report_fact("mpi", std::to_string(syncfid(2)));
        e.LNAME = MISSNAME3;
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"netCDF", "1"}, {"broken", "0"}, {"mpi", "0"}}));
    EXPECT_EQ(run.sections.at("netCDF"), Lines{});
    EXPECT_EQ(run.sections.at("broken"), (Lines{"     Error flushing netCDF file \"BROKEN\"",
                                                "     netCDF error number      " + std::to_string(NC_EBADID)}));
    EXPECT_EQ(run.sections.at("mpi"), Lines{"     SYNCFID:  MP:I/PnetCDF not supported for this build"});
}

}  // namespace
}  // namespace ganto
