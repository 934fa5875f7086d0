// Creating netCDF files through open3: the header of every file type as ncdump shows it and as the netCDF
// C API reads it back, the statuses that create, the run's switches, and creations that must fail without
// leaving a file or a taken slot behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "files/ncheader.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// The program name passed to every open3 in these tests; globals expects it, blank-padded to 16
// characters, as UPNAM. The status test relies on it to show that a replaced file no longer
// carries the earlier creator's name.
constexpr std::string_view PROGRAM = "CRTTEST";

// The file's variables: name as held (blank-padded by the field), data type, and for GRDATT3 the extra
// attributes; and the file: its type, extents, time step, variables and start.
using Var = DescVar;
using Desc = Description;

// Fills the current description: a Lambert grid, 16-character names, two description lines (the other 58
// stay zero bytes, as a caller that never wrote them leaves them).
void describe(Desc d) {
    // The expected VGLVLS in globals are 1, 0.75, 0.5, 0.25 and 0. The entry test likewise expects
    // the first boundary to be 1.
    d.levels = levels_down(0.25f, MXLAYERS3 + 1);
    // Only two of the sixty 80-character description lines get text. The header test expects
    // FILEDESC as these two, each padded to 80, followed by zero bytes up to 4800.
    d.lines = {"Test file of the creation tests", "second line"};
    // Each description is built from the name as held, so a padded name such as "NO2             "
    // still gives the same 80-character var_desc that var_atts rebuilds from "NO2".
    for (Var& v : d.vars) v.desc = "Description of " + v.name;
    // d is taken by value, so the case tables stay as written. Tests that need an extent, count or
    // name a Desc cannot express edit bdesc3, cdesc3 or batts3 right after this call.
    d.apply();
}

// Runs body in a child whose log is a fresh file; fills the log's lines and returns the exit status.
int in_child(const TempDir& dir, Lines& log, const std::function<void()>& body) {
    // The body runs in a child, which keeps its own copy of the library's state; the parent sees
    // only the log lines and the status. The variables are set first so the creation reads them:
    // EXEC_ID is expected as this text, and GANTO_OFFSET_64 is cleared so files come out classic
    // unless a case sets it.
    return run_with_log(dir.file("run.log"), log, [&] {
        ::setenv("EXECUTION_ID", "creation test run", 1);
        ::unsetenv("GANTO_OFFSET_64");
        ::unsetenv("GANTO_CHECK_HEADERS");
        body();
        // shut3 follows the body so every file is closed before the parent opens it with ncdump
        // and the C API.
        shut3();
    });
}

// Writes the marker that log_sections splits the log on. A case marks itself just before its
// open3, so the creation's messages fall into that case's section.
void mark(const std::string& what) { mark_case(what); }

// The log lines from the marker of a case to the next marker.
Lines section(const Lines& log, const std::string& what) { return log_sections(log)[what]; }

// The header as ncdump shows it, with the values that change from run to run (the creation and write
// stamps, the library version text) replaced by "*".
Lines header_lines(const std::string& path) {
    // Runs ncdump through env so it is found on PATH. A nonzero status fails the test, but the
    // lines are still returned for comparison.
    const auto r = run_program({"/usr/bin/env", "ncdump", "-h", path}, {});
    EXPECT_EQ(r.status, 0) << r.out;
    Lines lines;
    // A line that starts with two tabs, a colon and one of the five names is cut back to that head
    // plus "* ;". This matches the placeholders that globals writes.
    for (std::string l : split_lines(r.out)) {
        for (const char* name : {"GANTO_VERSION", "CDATE", "CTIME", "WDATE", "WTIME"}) {
            const std::string head = "\t\t:" + std::string(name) + " = ";
            // rfind with position 0 only matches at the start, so this is a starts-with test.
            if (l.rfind(head, 0) == 0) l = head + "* ;";
        }
        lines.push_back(l);
    }
    return lines;
}

// A text attribute's bytes exactly as stored; std::nullopt when it is missing or not text.
std::optional<std::string> text_att(int ncid, int varid, const char* name) {
    // Type and length are asked first; a missing attribute, or one that is not text, gives
    // std::nullopt rather than bytes.
    nc_type type = NC_NAT;
    std::size_t len = 0;
    if (nc_inq_att(ncid, varid, name, &type, &len) != NC_NOERR || type != NC_CHAR) return std::nullopt;
    // The string is sized to the stored length, so trailing zero bytes that ncdump hides are kept
    // and compared.
    std::string s(len, '\0');
    // A zero-length text is returned empty without a read.
    if (len > 0 && nc_get_att_text(ncid, varid, name, s.data()) != NC_NOERR) return std::nullopt;
    return s;
}

// Cuts s to n characters, or blank-pads it to n, as a fixed text field stores it. For example,
// padded("O3", 4) is "O3  " and padded("ABCDE", 3) is "ABC".
std::string padded(std::string_view s, std::size_t n) {
    std::string r(s.substr(0, std::min(s.size(), n)));
    r.resize(n, ' ');
    return r;
}

// Quotes a field of width n the way ncdump prints text.
std::string q(std::string_view s, std::size_t n) { return "\"" + padded(s, n) + "\""; }

// The three attributes of a data variable as ncdump shows them.
std::string var_atts(const std::string& name) {
    // The attribute prefix uses the trimmed name, but the values use the name as held; padding
    // makes "NO2" and its blank-padded form equal. Units are expected as ppmV, which the
    // descriptions here leave in place.
    const std::string n(trim_blanks(name));
    return "\t\t" + n + ":long_name = " + q(name, 16) + " ;\n" + "\t\t" + n + ":units = " + q("ppmV", 16) + " ;\n" +
           "\t\t" + n + ":var_desc = " + q("Description of " + name, 80) + " ;\n";
}

// Event files (KFEVNT3) get TFLAG's event units and description, and every other type gets the
// time-step ones. The caller passes the dimensions because event files index TFLAG by TSTEP and
// DATE-TIME only.
std::string tflag(bool event, const std::string& dims) {
    return "\tint TFLAG(" + dims + ") ;\n" +
           "\t\tTFLAG:units = " + (event ? "\"<YYYYDDD,HHMMSS,C,R,H*MMSS>\"" : "\"<YYYYDDD,HHMMSS>\"") + " ;\n" +
           "\t\tTFLAG:long_name = " + q("TFLAG", 16) + " ;\n" + "\t\tTFLAG:var_desc = " +
           q(event ? "Event-valid flags:  start YYYYDDD,HHMMSS; COL,ROW; duration H*MMSS>"
                   : "Timestep-valid flags:  (1) YYYYDDD or (2) HHMMSS",
             80) +
           " ;\n";
}

// The global attributes of a file created from describe(d) in a run whose scenario file has two lines.
std::string globals(const Desc& d, int sdate, int stime) {
    // VGLVLS lists NLAYS + 1 boundaries taken from LEVELS. The table has five entries, so a case
    // given here must have at most four layers.
    std::string levels;
    for (int k = 0; k <= d.nlays; ++k) {
        static const char* const LEVELS[] = {"1.f", "0.75f", "0.5f", "0.25f", "0.f"};
        levels += (k ? ", " : "") + std::string(LEVELS[k]);
    }
    std::string varlist;
    // VAR-LIST is the names run together, each in a 16-character field with no separator: O3, NO2
    // and N give 48 characters.
    for (const Var& v : d.vars) varlist += padded(v.name, 16);
    // Formats one integer global attribute line as ncdump shows it.
    auto i = [](const char* name, int value) {
        return "\t\t:" + std::string(name) + " = " + std::to_string(value) + " ;\n";
    };
    std::string s = "\n// global attributes:\n";
    // These placeholders match what header_lines puts in place of the run-dependent values.
    s += "\t\t:GANTO_VERSION = * ;\n";
    s += "\t\t:EXEC_ID = " + q("creation test run", 80) + " ;\n";
    s += i("FTYPE", d.ftype);
    s += "\t\t:CDATE = * ;\n\t\t:CTIME = * ;\n\t\t:WDATE = * ;\n\t\t:WTIME = * ;\n";
    // NVARS is the count of variables described. GDTYP 2 and the grid values below are those of
    // the Lambert grid that describe sets up.
    s += i("SDATE", sdate) + i("STIME", stime) + i("TSTEP", d.tstep) + i("NTHIK", d.nthik) + i("NCOLS", d.ncols) +
         i("NROWS", d.nrows) + i("NLAYS", d.nlays) + i("NVARS", static_cast<int>(d.vars.size())) + i("GDTYP", 2);
    s += "\t\t:P_ALP = 30. ;\n\t\t:P_BET = 60. ;\n\t\t:P_GAM = -90. ;\n\t\t:XCENT = -90. ;\n\t\t:YCENT = 40. ;\n";
    s += "\t\t:XORIG = -60000. ;\n\t\t:YORIG = -48000. ;\n\t\t:XCELL = 12000. ;\n\t\t:YCELL = 12000. ;\n";
    s += i("VGTYP", 1) + "\t\t:VGTOP = 5000.f ;\n\t\t:VGLVLS = " + levels + " ;\n";
    s += "\t\t:GDNAM = " + q("LAMB12", 16) + " ;\n\t\t:UPNAM = " + q(PROGRAM, 16) + " ;\n";
    // A file with no variables has no VAR-LIST attribute at all, as the custom case shows.
    if (!d.vars.empty()) s += "\t\t:VAR-LIST = \"" + varlist + "\" ;\n";
    // ncdump leaves out the zero bytes at the end of a text; the C API check below sees them.
    s += "\t\t:FILEDESC = \"" + padded("Test file of the creation tests", 80) + padded("second line", 80) + "\" ;\n";
    // HISTORY holds the two lines of the scenario file that SCENFILE names, each padded to 80.
    s += "\t\t:HISTORY = \"" + padded("Scenario line one", 80) + padded("Scenario line two", 80) + "\" ;\n";
    s += "}\n";
    return s;
}

// One creation for the header test: the header the file must show, and the entry values the
// creation must leave.
struct HeaderCase {
    std::string label;
    Desc desc;
    std::string body;                // dimensions and variables as ncdump shows them
    int laysize;                     // the entry's LAYSIZE; -1: not set (event files)
    int fill_records;                // records whose flags are "not written" from the start
    // Where the creation normalises the start, as in the custom case, these hold the stored
    // values, which differ from the description's.
    int sdate = 2020001, stime = 0;  // as stored
};

// Each Desc lists the file type, NCOLS, NROWS, NLAYS, NTHIK, TSTEP and the variables, optionally
// followed by a start date and time.
const std::vector<HeaderCase>& header_cases() {
    // Built once; the header test creates the files in this order in one run and expects the n-th
    // creation to get file id n. LAYSIZE follows from the extents: grdded has 3 × 2 = 6 cells,
    // bndary with NTHIK -1 on a 10 × 8 grid has 80 − 48 = 32, and profil has 3 sites × 10 levels =
    // 30. TSTEP 0 gives one fixed record and a negative TSTEP gives two, whose flags start as not
    // written.
    static const std::vector<HeaderCase> cases = {
        {"grdded",
         {GRDDED3, 3, 2, 2, 1, 10000, {{"O3", ZUREAL}, {"NO2             ", ZUDBLE}, {"N", ZUINT}}},
         "dimensions:\n\tTSTEP = UNLIMITED ; // (0 currently)\n\tDATE-TIME = 2 ;\n\tLAY = 2 ;\n\tVAR = 3 ;\n"
         "\tROW = 2 ;\n\tCOL = 3 ;\nvariables:\n" +
             tflag(false, "TSTEP, VAR, DATE-TIME") + "\tfloat O3(TSTEP, LAY, ROW, COL) ;\n" + var_atts("O3") +
             "\tdouble NO2(TSTEP, LAY, ROW, COL) ;\n" + var_atts("NO2") + "\tint N(TSTEP, LAY, ROW, COL) ;\n" +
             var_atts("N"),
         6,
         0},
        {"grdatt",
         {GRDATT3, 2, 2, 1, 1, 0, {{"A", ZUREAL, {{"scale", 0.5f}, {"offset", -1.25f}}}, {"B", ZUREAL}}},
         "dimensions:\n\tTSTEP = 1 ;\n\tDATE-TIME = 2 ;\n\tLAY = 1 ;\n\tVAR = 2 ;\n\tROW = 2 ;\n\tCOL = 2 ;\n"
         "variables:\n" +
             tflag(false, "TSTEP, VAR, DATE-TIME") + "\tfloat A(TSTEP, LAY, ROW, COL) ;\n" + var_atts("A") +
             "\t\tA:natts = 2 ;\n\t\tA:scale = 0.5f ;\n\t\tA:offset = -1.25f ;\n" +
             "\tfloat B(TSTEP, LAY, ROW, COL) ;\n" + var_atts("B") + "\t\tB:natts = 0 ;\n",
         4,
         1},
        {"ptrfly",
         {PTRFLY3, 2, 2, 1, 1, -10000, {{"P", ZUREAL}}},
         "dimensions:\n\tTSTEP = 2 ;\n\tDATE-TIME = 2 ;\n\tLAY = 1 ;\n\tVAR = 1 ;\n\tROW = 2 ;\n\tCOL = 2 ;\n"
         "variables:\n" +
             tflag(false, "TSTEP, VAR, DATE-TIME") + "\tfloat P(TSTEP, LAY, ROW, COL) ;\n" + var_atts("P"),
         4,
         2},
        {"bndary",
         {BNDARY3, 10, 8, 1, -1, 10000, {{"B", ZUREAL}}},
         "dimensions:\n\tTSTEP = UNLIMITED ; // (0 currently)\n\tDATE-TIME = 2 ;\n\tLAY = 1 ;\n\tVAR = 1 ;\n"
         "\tPERIM = 32 ;\nvariables:\n" +
             tflag(false, "TSTEP, VAR, DATE-TIME") + "\tfloat B(TSTEP, LAY, PERIM) ;\n" + var_atts("B"),
         32,
         0},
        {"iddata",
         {IDDATA3, 1, 3, 2, 1, 10000, {{"C", ZUREAL}}},
         "dimensions:\n\tTSTEP = UNLIMITED ; // (0 currently)\n\tDATE-TIME = 2 ;\n\tLAY = 2 ;\n\tVAR = 1 ;\n"
         "\tSITE-NO = 3 ;\nvariables:\n" +
             tflag(false, "TSTEP, VAR, DATE-TIME") + "\tint ID-COUNT(TSTEP) ;\n\tint ID(TSTEP, SITE-NO) ;\n" +
             "\tfloat C(TSTEP, LAY, SITE-NO) ;\n" + var_atts("C"),
         3,
         0},
        {"profil",
         {PROFIL3, 10, 3, 1, 1, 10000, {{"T", ZUREAL}}},
         "dimensions:\n\tTSTEP = UNLIMITED ; // (0 currently)\n\tDATE-TIME = 2 ;\n\tLAY = 1 ;\n\tVAR = 1 ;\n"
         "\tSITE-NO = 3 ;\n\tLEVEL = 10 ;\nvariables:\n" +
             tflag(false, "TSTEP, VAR, DATE-TIME") +
             "\tint ID-COUNT(TSTEP) ;\n\tint ID(TSTEP, SITE-NO) ;\n\tint LEVEL-COUNT(TSTEP, SITE-NO) ;\n"
             "\tfloat X(TSTEP, SITE-NO) ;\n\tfloat Y(TSTEP, SITE-NO) ;\n\tfloat Z(TSTEP, SITE-NO) ;\n"
             "\tfloat T(TSTEP, LAY, SITE-NO, LEVEL) ;\n" +
             var_atts("T"),
         30,
         0},
        {"grnest",
         {GRNEST3, 4, 2, 1, 1, 10000, {{"G", ZUREAL}}},
         "dimensions:\n\tTSTEP = UNLIMITED ; // (0 currently)\n\tDATE-TIME = 2 ;\n\tLAY = 1 ;\n\tVAR = 1 ;\n"
         "\tSITE-NO = 2 ;\n\tLEVEL = 4 ;\nvariables:\n" +
             tflag(false, "TSTEP, VAR, DATE-TIME") +
             "\tint ID-COUNT(TSTEP) ;\n\tint ID(TSTEP, SITE-NO) ;\n\tint WIN-COLS(TSTEP, SITE-NO) ;\n"
             "\tint WIN-ROWS(TSTEP, SITE-NO) ;\n\tint WIN-LEVS(TSTEP, SITE-NO) ;\n\tdouble X(TSTEP, SITE-NO) ;\n"
             "\tdouble Y(TSTEP, SITE-NO) ;\n\tdouble DX(TSTEP, SITE-NO) ;\n\tdouble DY(TSTEP, SITE-NO) ;\n"
             "\tfloat G(TSTEP, LAY, SITE-NO, LEVEL) ;\n" +
             var_atts("G"),
         8,
         0},
        {"smatrx",
         {SMATRX3, 5, 3, 1, 1, 10000, {{"M", ZUREAL}}},
         "dimensions:\n\tTSTEP = UNLIMITED ; // (0 currently)\n\tDATE-TIME = 2 ;\n\tLAY = 1 ;\n\tVAR = 1 ;\n"
         "\tROW-NO = 3 ;\n\tSP-COEF-NO = 5 ;\nvariables:\n" +
             tflag(false, "TSTEP, VAR, DATE-TIME") +
             "\tint COL-COUNT(TSTEP, ROW-NO) ;\n\tint COEFF-INDEX(TSTEP, SP-COEF-NO) ;\n"
             "\tfloat M(TSTEP, SP-COEF-NO) ;\n" +
             var_atts("M"),
         5,
         0},
        {"kfevnt",
         {KFEVNT3, 3, 2, 1, 4, 0, {{"E", ZUREAL}}},
         "dimensions:\n\tTSTEP = UNLIMITED ; // (0 currently)\n\tDATE-TIME = 5 ;\n\tLAY = 1 ;\n\tVAR = 1 ;\n"
         "\tCELL-EVENT = 4 ;\n\tROW = 2 ;\n\tCOL = 3 ;\nvariables:\n" +
             tflag(true, "TSTEP, DATE-TIME") +
             "\tint KFCOUNT(ROW, COL) ;\n\tint KFEVENT(ROW, COL, CELL-EVENT) ;\n"
             "\tint KFSDATE(ROW, COL, CELL-EVENT) ;\n\tint KFSTIME(ROW, COL, CELL-EVENT) ;\n"
             "\tint KFLNGTH(ROW, COL, CELL-EVENT) ;\n\tfloat E(TSTEP, LAY) ;\n" +
             var_atts("E"),
         -1,
         0},
        // No variables; a start of 24:00 on the last day of a leap year is day 1 of the next year.
        {"custom",
         {CUSTOM3, 5, 1, 1, 1, 10000, {}, 2020366, 240000},
         "dimensions:\n\tTSTEP = UNLIMITED ; // (0 currently)\n\tDATE-TIME = 2 ;\n\tLAY = 1 ;\n\tVAR = 1 ;\n"
         "\tCOL = 5 ;\nvariables:\n" +
             tflag(false, "TSTEP, VAR, DATE-TIME"),
         5,
         0,
         2021001,
         0},
    };
    // Returned by reference; the child and the parent both walk it and rely on the same order.
    return cases;
}

// Writes the two lines that globals expects in HISTORY; the caller must point SCENFILE at this
// path.
std::string scenario_file(const TempDir& dir) {
    const std::string path = dir.file("scenario.txt");
    write_file(path, "Scenario line one\nScenario line two\n");
    return path;
}

// All ten file types are created in one child run, each under its own logical name. The parent
// then checks each file both through ncdump and through the C API.
TEST(Crtfil3Header, EveryFileTypeHasTheConventionHeader) {
    TempDir dir;
    const std::string scen = scenario_file(dir);
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("SCENFILE", scen.c_str(), 1);
                           // Each case gets a logical name F_<label>, whose variable holds the
                           // path of its own file.
                           for (const HeaderCase& c : header_cases()) {
                               ::setenv(("F_" + c.label).c_str(), dir.file(c.label + ".nc").c_str(), 1);
                               // The description is applied before the marker and open3 runs after
                               // it, so the case's section holds only the creation's messages.
                               describe(c.desc);
                               mark(c.label);
                               const bool ok = open3("F_" + c.label, FSNEWFILE3, PROGRAM);
                               // After a refused creation name2fid gives 0, as the failure test
                               // expects. Slot 1 is read instead so the report line still prints
                               // and the mismatch shows in its text.
                               const int fid = name2fid("F_" + c.label);
                               const FileEntry& e = entry(fid < 1 ? 1 : fid);
                               // The library writes every byte itself: netCDF's fill pass is off.
                               int no_fill = -1;
                               // nc_inq_var_fill sets no_fill to 1 when the variable has no fill.
                               // Starting at -1 makes a call that does not set it visible in the
                               // line.
                               nc_inq_var_fill(e.NCID, e.TFLAGID, &no_fill, nullptr);
                               // LAYSIZE is reported as -1 for event files, whose entry value this
                               // test does not fix.
                               zumsg2("open3 " + std::string(ok ? "true" : "false") + " fid " + std::to_string(fid) +
                                      " MXREC " + std::to_string(e.MXREC) + " LAYSIZE " +
                                      std::to_string(c.laysize < 0 ? -1 : e.LAYSIZE) + " SDATE " +
                                      std::to_string(e.SDATE) + " STIME " + std::to_string(e.STIME) + " no_fill " +
                                      std::to_string(no_fill));
                           }
                       }),
              0);

    // Ids count up from 1 in the order the child created the cases.
    int fid = 0;
    for (const HeaderCase& c : header_cases()) {
        SCOPED_TRACE(c.label);
        ++fid;
        const Lines s = section(log, c.label);
        // MXREC is expected to be 0 even for the files whose fixed records already hold
        // not-written flags.
        EXPECT_TRUE(has_line(s, "     open3 true fid " + std::to_string(fid) + " MXREC 0 LAYSIZE " +
                                    std::to_string(c.laysize) + " SDATE " + std::to_string(c.sdate) + " STIME " +
                                    std::to_string(c.stime) + " no_fill 1"))
            << ::testing::PrintToString(s);
        EXPECT_TRUE(has_line(s, "     \"F_" + c.label + "\" opened as NEW(READ-WRITE )"));

        const std::string path = dir.file(c.label + ".nc");
        // ncdump names the dataset after the file name without its .nc suffix.
        const std::string expected = "netcdf " + c.label + " {\n" + c.body + globals(c.desc, c.sdate, c.stime);
        EXPECT_EQ(header_lines(path), split_lines(expected));

        // What ncdump does not show: the full lengths of the text blocks and their zero bytes, the version
        // text without trailing blanks, and the flags of the records that exist from the start.
        int ncid = -1;
        ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
        // A description block is 60 lines of 80 characters, 4800 bytes. Only the first two lines
        // carry text; the rest stay zero bytes.
        auto block = [](std::string_view l1, std::string_view l2) {
            std::string b = padded(l1, 80) + padded(l2, 80);
            b.resize(4800, '\0');
            return b;
        };
        EXPECT_EQ(text_att(ncid, NC_GLOBAL, "FILEDESC"), block("Test file of the creation tests", "second line"));
        EXPECT_EQ(text_att(ncid, NC_GLOBAL, "HISTORY"), block("Scenario line one", "Scenario line two"));
        // The version text must be present and nonempty, and its last byte must not be a blank.
        const auto version = text_att(ncid, NC_GLOBAL, "GANTO_VERSION");
        ASSERT_TRUE(version.has_value());
        EXPECT_FALSE(version->empty());
        EXPECT_NE(version->back(), ' ');
        int format = 0;
        EXPECT_EQ(nc_inq_format(ncid, &format), NC_NOERR);
        // The file is classic because in_child clears GANTO_OFFSET_64.
        EXPECT_EQ(format, NC_FORMAT_CLASSIC);
        // TFLAG holds two ints per variable per record; for ptrfly that is 2 records × 1 variable
        // × 2 = 4 ints, each netCDF's int fill value. The max(..., 1) covers a file with no
        // variables, whose VAR dimension is still 1.
        if (c.fill_records > 0) {
            const std::size_t n =
                static_cast<std::size_t>(c.fill_records) * std::max<std::size_t>(c.desc.vars.size(), 1) * 2;
            std::vector<int> flags(n, 0);
            int varid = -1;
            ASSERT_EQ(nc_inq_varid(ncid, "TFLAG", &varid), NC_NOERR);
            ASSERT_EQ(nc_get_var_int(ncid, varid, flags.data()), NC_NOERR);
            EXPECT_EQ(flags, std::vector<int>(n, NC_FILL_INT));
        }
        nc_close(ncid);
    }
}

// An event file 10000 columns wide must read back 20000 zero counts, and those counts must
// actually have been written rather than left as a gap.
TEST(Crtfil3Header, EventCountsStartAtZeroInPiecesAcrossWideRows) {
    TempDir dir;
    const std::string path = dir.file("wide.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("WIDE", path.c_str(), 1);
                           // KFEVNT3 with 10000 columns by 2 rows, one layer, two events a cell
                           // and TSTEP 0.
                           describe({KFEVNT3, 10000, 2, 1, 2, 0, {{"E", ZUREAL}}});
                           require(open3("WIDE", FSNEWFILE3, PROGRAM));
                       }),
              0);
    int ncid = -1, varid = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "KFCOUNT", &varid), NC_NOERR);
    // Filled with -1 so that any value the read does not set shows as a mismatch.
    std::vector<int> counts(20000, -1);
    ASSERT_EQ(nc_get_var_int(ncid, varid, counts.data()), NC_NOERR);
    EXPECT_EQ(counts, std::vector<int>(20000, 0));
    nc_close(ncid);
    // With netCDF's fill pass off, counts that were never written read as zeros too: the file was only
    // extended past them, and the gap is a hole. The counts follow the header (about 11 kB) and take 80,000
    // bytes; written, they leave no hole in the file's first 80,000 bytes. (A file system without holes
    // answers the end of the file.)
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // SEEK_HOLE gives the offset of the first hole at or after offset 0.
    const off_t first_hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    // 80000 bytes is 20000 counts of 4 bytes each; written counts push the first hole past it.
    EXPECT_GE(first_hole, 80000) << "KFCOUNT was not written";
}

// UNKNOWN creates a file that does not exist, NEW refuses one that does and keeps no slot, and
// CREA truncates a file and makes it anew. Both new files must carry the same header.
TEST(Crtfil3Status, UnknownCreatesAndCreateReplaces) {
    TempDir dir;
    const std::string scen = scenario_file(dir);
    const std::string unknown = dir.file("unknown.nc"), crea = dir.file("crea.nc");
    const Desc d = {GRDDED3, 2, 2, 1, 1, 10000, {{"V", ZUREAL}}};
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("SCENFILE", scen.c_str(), 1);
                           ::setenv("UNKNOWN", unknown.c_str(), 1);
                           ::setenv("CREA", crea.c_str(), 1);
                           describe(d);
                           mark("unknown");
                           // unknown.nc does not exist yet, so FSUNKNOWN3 makes it new.
                           require(open3("UNKNOWN", FSUNKNOWN3, PROGRAM));
                           // A file with a record in it, made by another program, then replaced.
                           const float data[4] = {1, 2, 3, 4};
                           require(open3("CREA", FSNEWFILE3, "FIRST") && write3("CREA", "V", 2020001, 0, data) &&
                                   close3("CREA"));
                           mark("new");
                           // NEW on the existing crea.nc must be refused, and no slot may keep the
                           // name afterwards.
                           require(!open3("CREA", FSNEWFILE3, "SECOND"));
                           require(name2fid("CREA") == 0);
                           mark("crea");
                           // CREA takes the file over under PROGRAM's name.
                           require(open3("CREA", FSCREA3, PROGRAM));
                       }),
              0);
    EXPECT_TRUE(has_line(section(log, "unknown"), "     \"UNKNOWN\" opened as UNKNOWN(R-W)"));
    const Lines s = section(log, "new");
    EXPECT_TRUE(has_line(s, "     File already exists.")) << ::testing::PrintToString(s);
    EXPECT_TRUE(has_line(section(log, "crea"), "     \"CREA\" opened as NEW(CREAT/TRUNC)"));
    // Both are new files of the whole convention: the replaced one has no records and this program's name.
    const std::string body =
        "dimensions:\n\tTSTEP = UNLIMITED ; // (0 currently)\n\tDATE-TIME = 2 ;\n\tLAY = 1 ;\n\tVAR = 1 ;\n"
        "\tROW = 2 ;\n\tCOL = 2 ;\nvariables:\n" +
        tflag(false, "TSTEP, VAR, DATE-TIME") + "\tfloat V(TSTEP, LAY, ROW, COL) ;\n" + var_atts("V") +
        globals(d, 2020001, 0);
    // Both files must show the same body: the replaced file keeps no trace of FIRST's record or
    // name.
    EXPECT_EQ(header_lines(unknown), split_lines("netcdf unknown {\n" + body));
    EXPECT_EQ(header_lines(crea), split_lines("netcdf crea {\n" + body));
}

struct SwitchCase {
    std::string label;
    const char* first;   // GANTO_OFFSET_64 at the first creation (nullptr: undefined)
    const char* second;  // and at the second one
    bool first_fails;    // the first creation is refused (the switch is read all the same)
    // The format the second file must have.
    int format;
    // Whether the log must complain about the value of GANTO_OFFSET_64.
    bool bad_value_line;
};

// Lets gtest print a case by its label.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.label; }

class Crtfil3Switch : public ::testing::TestWithParam<SwitchCase> {};

// The switch's value at the first creation decides the second file's format. A value set later is
// ignored, and a refused first creation still reads it.
TEST_P(Crtfil3Switch, OffsetSwitchIsReadAtTheFirstCreationOnly) {
    const SwitchCase& c = GetParam();
    TempDir dir;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("ONE", dir.file("one.nc").c_str(), 1);
                           ::setenv("TWO", dir.file("two.nc").c_str(), 1);
                           // With a null value the variable stays undefined, because in_child has
                           // unset it.
                           if (c.first) ::setenv("GANTO_OFFSET_64", c.first, 1);
                           describe({GRDDED3, 2, 2, 1, 1, 10000, {{"V", ZUREAL}}});
                           // An NLAYS above MXLAYERS3 makes the first creation be refused.
                           if (c.first_fails) bdesc3.NLAYS = MXLAYERS3 + 1;
                           // The creation must succeed exactly when the case does not mean it to
                           // fail.
                           require(open3("ONE", FSNEWFILE3, PROGRAM) != c.first_fails);
                           // NLAYS goes back to 1 so the second creation succeeds.
                           bdesc3.NLAYS = 1;
                           if (c.second) ::setenv("GANTO_OFFSET_64", c.second, 1);
                           require(open3("TWO", FSNEWFILE3, PROGRAM));
                       }),
              0);
    // The complaint line must appear only in the case that gives an unreadable value.
    EXPECT_EQ(has_line(log, "     Bad environment vble \"GANTO_OFFSET_64\""), c.bad_value_line);
    int ncid = -1, format = 0;
    // Only two.nc is checked; its format shows which value of the switch was in force.
    ASSERT_EQ(nc_open(dir.file("two.nc").c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    EXPECT_EQ(nc_inq_format(ncid, &format), NC_NOERR);
    EXPECT_EQ(format, c.format);
    nc_close(ncid);
}

// YES and .TRUE. at the first creation give 64-bit offsets even after NO or F is set. A switch
// undefined at first stays off despite a later Y, and maybe is reported and leaves the classic
// format.
INSTANTIATE_TEST_SUITE_P(Offset64, Crtfil3Switch,
                         ::testing::Values(SwitchCase{"OnThenOff", "YES", "NO", false, NC_FORMAT_64BIT_OFFSET, false},
                                           SwitchCase{"OnAtAFailedCreation", ".TRUE.", "F", true,
                                                      NC_FORMAT_64BIT_OFFSET, false},
                                           SwitchCase{"OffThenOn", nullptr, "Y", false, NC_FORMAT_CLASSIC, false},
                                           SwitchCase{"BadValue", "maybe", "Y", false, NC_FORMAT_CLASSIC, true}),
                         [](const ::testing::TestParamInfo<SwitchCase>& p) { return p.param.label; });

struct FailCase {
    std::string label;
    std::function<void()> describe;  // the current description of the failing creation
    Lines messages;                  // lines the log must hold, in this order
    std::string path = "";           // the path, when not the default one
};

// Builds the names V1 to Vn, used here for one more variable than the build allows.
Lines names(int n) {
    Lines v;
    for (int i = 0; i < n; ++i) v.push_back("V" + std::to_string(i + 1));
    return v;
}

// A 3 × 2 grid with one layer: six cells per record, matching the kept file's data arrays.
Desc grid_of(std::vector<Var> vars, int tstep = 10000) { return {GRDDED3, 3, 2, 1, 1, tstep, std::move(vars)}; }

// Each refused creation runs in one child after a file already holds slot 1, so each attempt would
// take slot 2. After every attempt, slot 2 must be free, no file may remain at its path, and the
// kept file must still work.
TEST(Crtfil3Failure, RefusedCreationsLeaveNoFileAndFreeTheSlot) {
    TempDir dir;
    const std::string a = dir.file("a.nc");
    const std::string missing_dir = dir.file("no/such/dir/x.nc");
    std::vector<FailCase> cases = {
        {"int8",
         [] {
             // BIG's type is refused when netCDF creates the variable, after GOOD has been
             // defined. The log must name netCDF's status for it.
             describe(grid_of({{"GOOD", ZUREAL}, {"BIG", ZUINT8}}));
         },
         {"     Error creating netCDF variable BIG", "     netCDF error number  -45  processing file \"FAIL\""}},
        {"short",
         [] {
             // A type code the library does not accept; the library refuses it itself, without a
             // netCDF status.
             describe(grid_of({{"S", 3}}));
         },
         {"     Illegal data type    3  for variable S"}},
        {"nolays",
         [] {
             describe(grid_of({{"V", ZUREAL}}));
             // NLAYS 0 is not caught as a bound here; the creation fails at the LAY dimension
             // instead.
             bdesc3.NLAYS = 0;
         },
         {"     Error creating netCDF dimension LAY"}},
        {"eventnothik",
         [] {
             // An event file with NTHIK 0 fails when its CELL-EVENT dimension is created.
             describe({KFEVNT3, 3, 2, 1, 0, 0, {{"E", ZUREAL}}});
         },
         {"     Error creating netCDF dimension CELL-EVENT"}},
        {"eventnegthik",
         [] {
             // For KFEVNT3, NTHIK is a count, so a negative value is refused as a negative extent.
             describe({KFEVNT3, 3, 2, 1, -2, 0, {{"E", ZUREAL}}});
         },
         {"     Negative dimension in the file description:  file FAIL"}},
        // A boundary thicker than half the grid has no cells.
        {"negperim",
         [] {
             // NTHIK -5 asks for a ring five cells wide on a 3 × 2 grid.
             describe({BNDARY3, 3, 2, 1, -5, 10000, {{"B", ZUREAL}}});
         },
         {"     Negative dimension in the file description:  file FAIL"}},
        {"mpigrid",
         [] {
             // MPIGRID3 has no netCDF layout, so the file type itself is refused.
             describe({MPIGRID3, 3, 2, 1, 1, 10000, {{"V", ZUREAL}}});
         },
         {"     ILLEGAL FILE TYPE."}},
        {"nvars",
         [] {
             std::vector<Var> vars;
             // One more variable than MXVARS3.
             for (const std::string& n : names(MXVARS3 + 1)) vars.push_back({n, ZUREAL});
             describe(grid_of(vars));
         },
         {"     >>--->> WARNING in subroutine OPEN3/CRTFIL3", "     Max NVARS for this build exceeded:  file FAIL"}},
        {"nlays",
         [] {
             describe(grid_of({{"V", ZUREAL}}));
             // One more layer than MXLAYERS3.
             bdesc3.NLAYS = MXLAYERS3 + 1;
         },
         {"     Max NLAYS for this build exceeded:  file FAIL"}},
        {"negcols",
         [] {
             describe(grid_of({{"V", ZUREAL}}));
             bdesc3.NCOLS = -3;
         },
         {"     Negative dimension in the file description:  file FAIL"}},
        // One layer of a record must be countable in 32 bits.
        {"layer size",
         [] {
             describe(grid_of({{"V", ZUREAL}}));
             // 70000 × 70000 = 4,900,000,000 cells, more than 4,294,967,295.
             bdesc3.NCOLS = 70000;
             bdesc3.NROWS = 70000;
         },
         {"     Max record size for this build exceeded:  file FAIL"}},
        {"natts",
         [] {
             Desc d = grid_of({{"V", ZUREAL}, {"W", ZUREAL}});
             d.ftype = GRDATT3;
             describe(d);
             // The second variable claims one more extra attribute than MXATTRS3.
             batts3.NATTS[1] = MXATTRS3 + 1;
         },
         {"     Max NATTS for this build exceeded:  file FAIL"}},
        {"negnatts",
         [] {
             Desc d = grid_of({{"V", ZUREAL}});
             d.ftype = GRDATT3;
             describe(d);
             // A negative count gets the same message as one above the bound.
             batts3.NATTS[0] = -1;
         },
         {"     Max NATTS for this build exceeded:  file FAIL"}},
        // Two names filled and the others never written: the bound is what refuses it, once.
        {"nvars, two names",
         [] {
             describe(grid_of({{"A", ZUREAL}, {"B", ZUREAL}}));
             // NVARS is overstated past the bound while only two names are present.
             bdesc3.NVARS = MXVARS3 + 1;
         },
         {"     >>--->> WARNING in subroutine OPEN3/CRTFIL3", "     Max NVARS for this build exceeded:  file FAIL"}},
        // The extents that a file type does count must not be negative.
        {"iddata negrows",
         [] {
             // IDDATA3 counts NROWS, so -1 is refused.
             describe({IDDATA3, 1, -1, 1, 1, 10000, {{"C", ZUREAL}}});
         },
         {"     Negative dimension in the file description:  file FAIL"}},
        {"custom negcols",
         [] {
             // CUSTOM3 counts NCOLS, so -1 is refused.
             describe({CUSTOM3, -1, 1, 1, 1, 10000, {{"C", ZUREAL}}});
         },
         {"     Negative dimension in the file description:  file FAIL"}},
        {"nopath",
         [] {
             // The path's directory does not exist, so netCDF cannot create the file; the log
             // names the status and then the path.
             describe(grid_of({{"V", ZUREAL}}));
         },
         {"     Error creating netCDF file", "     netCDF error number    2  processing file \"FAIL\"",
          "     " + missing_dir},
         missing_dir},
    };
    // Extra attributes of GRDATT3 files that could not be stored as given: refused before anything is made.
    struct ExtraCase {
        // One refused GRDATT3 description: its variables with their extra attributes, and the
        // message that must follow the warning line.
        std::string label;
        std::vector<Var> vars;
        std::string message;
    };
    // The number in each message is the 1-based position of the offending attribute: the second
    // "scale" is A's third attribute. Reserved are the names the library writes itself: long_name,
    // units, var_desc and natts. A tab is echoed as ? in the message, and a lone 0xC3 byte, which
    // is not valid UTF-8, is echoed as given.
    const std::vector<ExtraCase> extras = {
        {"repeated", {{"A", ZUREAL, {{"scale", 0.5f}, {"offset", 1}, {"scale", 2}}}},
         "Repeated name \"scale\" of extra attribute  3 for variable A:  file FAIL"},
        {"repeated in B", {{"A", ZUREAL, {{"scale", 0.5f}}}, {"B", ZUREAL, {{"x", 1}, {"x", 2}}}},
         "Repeated name \"x\" of extra attribute  2 for variable B:  file FAIL"},
        {"units", {{"A", ZUREAL, {{"units", 1}}}}, "Reserved name \"units\" of extra attribute  1 for variable A:  file FAIL"},
        {"natts", {{"A", ZUREAL, {{"a", 1}, {"natts", 9}}}},
         "Reserved name \"natts\" of extra attribute  2 for variable A:  file FAIL"},
        {"long_name", {{"A", ZUREAL, {{"long_name", 1}}}},
         "Reserved name \"long_name\" of extra attribute  1 for variable A:  file FAIL"},
        {"var_desc", {{"A", ZUREAL, {{"var_desc", 1}}}},
         "Reserved name \"var_desc\" of extra attribute  1 for variable A:  file FAIL"},
        {"blank", {{"A", ZUREAL, {{"s", 1}, {"", 2}}}}, "Illegal name \"\" of extra attribute  2 for variable A:  file FAIL"},
        {"slash", {{"A", ZUREAL, {{"a/b", 1}}}}, "Illegal name \"a/b\" of extra attribute  1 for variable A:  file FAIL"},
        {"hyphen first", {{"A", ZUREAL, {{"-a", 1}}}}, "Illegal name \"-a\" of extra attribute  1 for variable A:  file FAIL"},
        {"control", {{"A", ZUREAL, {{"a\tb", 1}}}}, "Illegal name \"a?b\" of extra attribute  1 for variable A:  file FAIL"},
        {"bad utf8", {{"A", ZUREAL, {{"a\xC3", 1}}}}, "Illegal name \"a\xC3\" of extra attribute  1 for variable A:  file FAIL"},
    };
    // Each extra case becomes a failing GRDATT3 creation. The lambda holds its own copy of the
    // variables.
    for (const ExtraCase& x : extras) {
        cases.push_back({"extra " + x.label,
                         [vars = x.vars] {
                             Desc d = grid_of(vars);
                             d.ftype = GRDATT3;
                             describe(d);
                         },
                         {"     >>--->> WARNING in subroutine OPEN3/CRTFIL3", "     " + x.message}});
    }
    // A name field never written is empty too.
    cases.push_back({"extra unwritten",
                     [] {
                         Desc d = grid_of({{"A", ZUREAL, {{"s", 1}}}});
                         d.ftype = GRDATT3;
                         describe(d);
                         // A second attribute is counted, but its name field is zeroed.
                         batts3.NATTS[0] = 2;
                         catts3.ATTNAME[0][1].zero();
                     },
                     {"     Illegal name \"\" of extra attribute  2 for variable A:  file FAIL"}});
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("KEEP", a.c_str(), 1);
                           describe(grid_of({{"V", ZUREAL}}));
                           require(open3("KEEP", FSNEWFILE3, PROGRAM));
                           const float before[6] = {1, 2, 3, 4, 5, 6};
                           // A record is written before the failures, to be read back after them.
                           require(write3("KEEP", "V", 2020001, 0, before));
                           for (const FailCase& c : cases) {
                               // Each case gets a file named after its label unless it gives a
                               // path, so a file left behind is traced to its case.
                               const std::string path = c.path.empty() ? dir.file(c.label + ".nc") : c.path;
                               ::setenv("FAIL", path.c_str(), 1);
                               // The description comes first and then the marker, so the section
                               // holds only open3's messages.
                               c.describe();
                               mark(c.label);
                               const bool ok = open3("FAIL", FSNEWFILE3, PROGRAM);
                               const FileEntry& e = entry(2);
                               // Reports the result, whether slot 2's logical name is MISSNAME3,
                               // whether its NCID is MISSINT3 or 0, and what name2fid finds for
                               // FAIL.
                               zumsg2(std::string(ok ? "created" : "refused") + " slot 2 " +
                                      (e.LNAME == MISSNAME3 ? "free" : "taken") + " NCID " +
                                      (e.NCID == MISSINT3 || e.NCID == 0 ? "unset" : "set") + " lookup " +
                                      std::to_string(name2fid("FAIL")));
                           }
                           // The file opened before every failure is still open and intact.
                           mark("keep");
                           // Restores the 3 × 2, one-variable description the kept file was
                           // created from, which the cases changed.
                           describe(grid_of({{"V", ZUREAL}}));
                           float after[6] = {};
                           const float next[6] = {7, 8, 9, 10, 11, 12};
                           // The kept file must still be in slot 1, take a second record, and give
                           // back both records unchanged.
                           const bool ok =
                               name2fid("KEEP") == 1 && write3("KEEP", "V", 2020001, 10000, next) &&
                               read3("KEEP", "V", 1, 2020001, 0, after) && std::equal(after, after + 6, before) &&
                               read3("KEEP", "V", 1, 2020001, 10000, after) && std::equal(after, after + 6, next);
                           zumsg2(ok ? "kept" : "lost");
                       }),
              0);
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Lines s = section(log, c.label);
        // Every case must end refused, with slot 2 free, its NCID unset and no lookup of FAIL.
        EXPECT_TRUE(has_line(s, "     refused slot 2 free NCID unset lookup 0")) << ::testing::PrintToString(s);
        auto at = s.begin();
        // Each message is searched from where the one before it was found, so the messages must
        // occur in the listed order.
        for (const std::string& m : c.messages) {
            at = std::find(at, s.end(), m);
            EXPECT_NE(at, s.end()) << "missing, or out of order: " << m << "\n" << ::testing::PrintToString(s);
        }
        // The refused creation must not leave its file on disk.
        EXPECT_FALSE(std::filesystem::exists(c.path.empty() ? dir.file(c.label + ".nc") : c.path));
    }
    EXPECT_TRUE(has_line(section(log, "keep"), "     kept")) << ::testing::PrintToString(section(log, "keep"));
    // The refusals of the library's own claim no netCDF status.
    for (const char* label : {"short", "mpigrid"}) {
        // These two cases must not log a netCDF status line.
        EXPECT_EQ(with_prefix(section(log, label), "     netCDF error number"), Lines{}) << label;
    }
}


// Names that netCDF takes as they are: trailing zero bytes end a name as trailing blanks do, a leading digit
// and UTF-8 are legal, and case tells "Units" from "units".
TEST(Crtfil3Header, ExtraAttributeNamesAsNetcdfTakesThem) {
    TempDir dir;
    const std::string path = dir.file("names.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("NAMES", path.c_str(), 1);
                           // Four extra attributes whose names netCDF accepts: a plain one, one
                           // that differs from the reserved units only by case, one with a leading
                           // digit, and one in UTF-8.
                           Desc d = grid_of({{"A", ZUREAL, {{"scale", 1}, {"Units", 2}, {"1st", 3}, {"\xC3\xA9t\xC3\xA9", 4}}}});
                           d.ftype = GRDATT3;
                           describe(d);
                           // The first name field is zeroed and then given "scale" with no blank
                           // padding, so zero bytes end it.
                           catts3.ATTNAME[0][0].zero();
                           std::memcpy(catts3.ATTNAME[0][0].data(), "scale", 5);
                           require(open3("NAMES", FSNEWFILE3, PROGRAM));
                       }),
              0);
    int ncid = -1, varid = -1, natts = 0;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "A", &varid), NC_NOERR);
    // natts counts only the extra attributes.
    EXPECT_EQ(nc_get_att_int(ncid, varid, "natts", &natts), NC_NOERR);
    EXPECT_EQ(natts, 4);
    Lines names;
    // The extras follow the four attributes written first (long_name, units, var_desc, natts), as
    // in the grdatt header, so they sit at indices 4 to 7.
    for (int k = 4; k < 8; ++k) {
        char name[NC_MAX_NAME + 1] = {};
        EXPECT_EQ(nc_inq_attname(ncid, varid, k, name), NC_NOERR);
        float value = 0;
        EXPECT_EQ(nc_get_att_float(ncid, varid, name, &value), NC_NOERR);
        names.push_back(std::string(name) + "=" + std::to_string(static_cast<int>(value)));
    }
    EXPECT_EQ(names, (Lines{"scale=1", "Units=2", "1st=3", "\xC3\xA9t\xC3\xA9=4"}));
    // The reserved units keeps its own value; Units did not replace it.
    EXPECT_EQ(text_att(ncid, varid, "units"), padded("ppmV", 16));
    nc_close(ncid);
}

// extent_uses tells, for each file type, whether NCOLS, NROWS and NTHIK are counts or unused, or,
// for BNDARY3's NTHIK, a width whose sign is allowed.
TEST(Crtfil3Extents, WhichExtentsEachFileTypeUses) {
    using U = ExtentUse;
    struct UseCase {
        int ftype;
        U ncols, nrows, nthik;
    };
    const UseCase cases[] = {
        {GRDDED3, U::count, U::count, U::unused},   {GRDATT3, U::count, U::count, U::unused},
        {PTRFLY3, U::count, U::count, U::unused},   {BNDARY3, U::count, U::count, U::signed_width},
        {IDDATA3, U::unused, U::count, U::unused},  {PROFIL3, U::count, U::count, U::unused},
        {GRNEST3, U::count, U::count, U::unused},   {SMATRX3, U::count, U::count, U::unused},
        {KFEVNT3, U::count, U::count, U::count},    {CUSTOM3, U::count, U::unused, U::unused},
        // No netCDF layout: counted as a grid is.
        {DCTNRY3, U::count, U::count, U::unused},   {DGRAPH3, U::count, U::count, U::unused},
        {MPIGRID3, U::count, U::count, U::unused},  {99, U::count, U::count, U::unused},
    };
    for (const UseCase& c : cases) {
        const ExtentUses u = extent_uses(c.ftype);
        EXPECT_EQ(u.ncols, c.ncols) << c.ftype;
        EXPECT_EQ(u.nrows, c.nrows) << c.ftype;
        EXPECT_EQ(u.nthik, c.nthik) << c.ftype;
    }
    // negative_extent names a negative extent that the type uses, or gives an empty string. An
    // unused -1 or MISSINT3 passes, BNDARY3's NTHIK of -1 passes as a width, and NCOLS is named
    // before NROWS when both are negative.
    EXPECT_EQ(negative_extent(IDDATA3, -1, 3, -1), "");
    EXPECT_EQ(negative_extent(IDDATA3, 1, -3, 1), "NROWS");
    EXPECT_EQ(negative_extent(CUSTOM3, 1, MISSINT3, -1), "");
    EXPECT_EQ(negative_extent(BNDARY3, 10, 8, -1), "");
    EXPECT_EQ(negative_extent(KFEVNT3, 10, 8, -1), "NTHIK");
    EXPECT_EQ(negative_extent(GRDDED3, -1, -1, 1), "NCOLS");
}

// An extent that the file type does not use is kept as the caller gave it, and the file works: its
// records are written and read back, and the header holds the value.
TEST(Crtfil3Extents, UnusedNegativeExtentsAreKept) {
    struct ExtentCase {
        std::string label;
        Desc desc;
        const char* att;  // the unused extent's attribute
        int value;
        int words;        // of one record of all variables
    };
    // custom has 5 columns × 1 layer for each of C and D, 10 words in all. custom missing has one
    // variable (5 words), TSTEP 0 and an unused NTHIK of -3.
    const std::vector<ExtentCase> cases = {
        // A site list: count, 3 ids, then 3 sites by 2 layers.
        {"iddata", {IDDATA3, -1, 3, 2, 1, 10000, {{"C", ZUREAL}}}, "NCOLS", -1, 1 + 3 + 6},
        {"iddata missing", {IDDATA3, MISSINT3, 3, 2, 1, 10000, {{"C", ZUREAL}}}, "NCOLS", MISSINT3, 1 + 3 + 6},
        {"custom", {CUSTOM3, 5, -1, 1, 1, 10000, {{"C", ZUREAL}, {"D", ZUINT}}}, "NROWS", -1, 10},
        {"custom missing", {CUSTOM3, 5, MISSINT3, 1, -3, 0, {{"C", ZUREAL}}}, "NROWS", MISSINT3, 5},
    };
    TempDir dir;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           for (const ExtentCase& c : cases) {
                               // Logical names X0, X1 and so on come from each case's index.
                               const std::string lname = "X" + std::to_string(&c - cases.data());
                               ::setenv(lname.c_str(), dir.file(c.label + ".nc").c_str(), 1);
                               describe(c.desc);
                               mark(c.label);
                               // in starts at -1 so any word the read does not fill shows as a
                               // mismatch.
                               std::vector<int32_t> out(static_cast<std::size_t>(c.words)), in(out.size(), -1);
                               for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int32_t>(i) + 1;
                               // The first word is the record's site count, set to the 3 sites;
                               // the words after it run from 2 upward.
                               if (c.desc.ftype == IDDATA3) out[0] = 3;  // sites in the record
                               // Writes one record of all variables at the start, reads it back
                               // with all layers, compares, and closes.
                               const bool ok = open3(lname, FSNEWFILE3, PROGRAM) &&
                                               write3(lname, ALLVAR3, c.desc.sdate, 0, out.data()) &&
                                               read3(lname, ALLVAR3, ALLLAYERS3, c.desc.sdate, 0, in.data()) &&
                                               in == out && close3(lname);
                               zumsg2(ok ? "worked" : "failed");
                           }
                       }),
              0);
    for (const ExtentCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(has_line(section(log, c.label), "     worked")) << ::testing::PrintToString(section(log, c.label));
        int ncid = -1, value = 0;
        ASSERT_EQ(nc_open(dir.file(c.label + ".nc").c_str(), NC_NOWRITE, &ncid), NC_NOERR);
        EXPECT_EQ(nc_get_att_int(ncid, NC_GLOBAL, c.att, &value), NC_NOERR);
        // The unused extent is stored as given, even MISSINT3.
        EXPECT_EQ(value, c.value);
        nc_close(ncid);
    }
}

// The creation and write stamps are the run's start-up date and time (the file table's INITDATE and
// INITTIME), which lie between the clock readings before and after the run.
TEST(Crtfil3Header, StampsAreTheRunsStartUpDateAndTime) {
    TempDir dir;
    const std::string path = dir.file("stamped.nc");
    int date0 = 0, time0 = 0, date1 = 0, time1 = 0;
    // Clock reading taken before the child starts.
    getdttime(date0, time0);
    const LoggedRun run = run_logged(dir.path(), {{"STAMPED", path}}, [&] {
        describe({GRDDED3, 2, 2, 1, 1, 10000, {{"V", ZUREAL}}});
        require(open3("STAMPED", FSNEWFILE3, PROGRAM));
        // The child reports its start-up date and time as facts for the parent.
        report_fact("INITDATE", std::to_string(bstate3.INITDATE));
        report_fact("INITTIME", std::to_string(bstate3.INITTIME));
        shut3();
    });
    getdttime(date1, time1);
    ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.log);
    const int init_date = std::stoi(run.facts.at("INITDATE")), init_time = std::stoi(run.facts.at("INITTIME"));
    // Pairs compare the date first and then the time.
    EXPECT_LE(std::make_pair(date0, time0), std::make_pair(init_date, init_time));
    EXPECT_LE(std::make_pair(init_date, init_time), std::make_pair(date1, time1));
    int ncid = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    // The creation and write stamps must both equal the start-up values.
    for (const auto& [name, expected] : {std::pair{"CDATE", init_date}, std::pair{"CTIME", init_time},
                                         std::pair{"WDATE", init_date}, std::pair{"WTIME", init_time}}) {
        int value = -1;
        EXPECT_EQ(nc_get_att_int(ncid, NC_GLOBAL, name, &value), NC_NOERR) << name;
        EXPECT_EQ(value, expected) << name;
    }
    nc_close(ncid);
}

// What a creation leaves in the slot: every field an open would fill, from the description, whatever the
// slot held before; the ids are those of the file's variables.
TEST(Crtfil3Entry, CreationFillsTheEntry) {
    TempDir dir;
    const std::string path = dir.file("entry.nc");
    const LoggedRun run = run_logged(dir.path(), {{"ENTRY", path}}, [&] {
        // The start of 2020001 at 25:00:00 normalises to 2020002 at 01:00:00, as the expected
        // SDATE:STIME shows. NTHIK 4 is kept even though GRDDED3 does not use it.
        describe({GRDDED3, 3, 2, 2, 4, 10000, {{"O3", ZUREAL}, {"NO2", ZUDBLE}, {"N", ZUINT}}, 2020001, 250000});
        // Units, levels, top and cell sizes are changed after describe, so the entry must take
        // them from the current description.
        cdesc3.UNITS[1] = "ppbV";
        cdesc3.UNITS[2] = "count";
        bdesc3.VGLVS[1] = 0.8f;
        bdesc3.VGLVS[2] = 0.1f;
        bdesc3.VGTOP = 7500;
        bdesc3.XCELL = 4000;
        bdesc3.YCELL = 3000;
        // Stale values of an earlier file in the slot.
        FileEntry& e = entry(1);
        e.VGLVS.fill(-1);
        e.NLAYS = e.NVARS = e.NCOLS = e.NROWS = e.NTHIK = e.VGTYP = e.GDTYP = e.TSTEP = e.MXREC = 77;
        e.VGTOP = -1;
        e.P_ALP = e.P_BET = e.P_GAM = e.XCENT = e.YCENT = e.XORIG = e.YORIG = e.XCELL = e.YCELL = -1;
        e.GDNAM = "OLDGRID";
        e.TFLAGID = e.LAYSIZE = -1;
        for (std::size_t v = 0; v < 3; ++v) {
            e.VLIST3D[v] = "OLD";
            e.UNITS[v] = "old";
            e.VTYPE[v] = e.VARID[v] = -1;
        }
        require(open3("ENTRY", FSNEWFILE3, PROGRAM) && name2fid("ENTRY") == 1);
        // Streams any value into text for report_fact.
        auto fact = [](const std::string& k, const auto& v) {
            std::ostringstream os;
            os << v;
            report_fact(k, os.str());
        };
        fact("FTYPE", e.FTYPE);
        fact("SDATE:STIME", std::to_string(e.SDATE) + ":" + std::to_string(e.STIME));
        fact("TSTEP", e.TSTEP);
        fact("MXREC", e.MXREC);
        fact("NCOLS NROWS NLAYS NTHIK NVARS", std::to_string(e.NCOLS) + " " + std::to_string(e.NROWS) + " " +
                                                  std::to_string(e.NLAYS) + " " + std::to_string(e.NTHIK) + " " +
                                                  std::to_string(e.NVARS));
        fact("GDTYP", e.GDTYP);
        fact("GRID", num(e.P_ALP) + " " + num(e.P_BET) + " " + num(e.P_GAM) + " " + num(e.XCENT) + " " + num(e.YCENT) +
                         " " + num(e.XORIG) + " " + num(e.YORIG) + " " + num(e.XCELL) + " " + num(e.YCELL));
        fact("VGTYP VGTOP", std::to_string(e.VGTYP) + " " + num(e.VGTOP));
        fact("VGLVS", num(e.VGLVS[0]) + " " + num(e.VGLVS[1]) + " " + num(e.VGLVS[2]));
        fact("GDNAM", "[" + std::string(e.GDNAM.view()) + "]");
        fact("LAYSIZE", e.LAYSIZE);
        int id = -1;
        // TFLAGID and the VARIDs are checked against the ids netCDF gives for the names.
        nc_inq_varid(e.NCID, "TFLAG", &id);
        fact("TFLAGID", id == e.TFLAGID ? "TFLAG" : "wrong");
        for (std::size_t v = 0; v < 3; ++v) {
            // Variable names are looked up with their blank padding trimmed.
            const std::string name(e.VLIST3D[v].trimmed());
            nc_inq_varid(e.NCID, name.c_str(), &id);
            fact("VAR" + std::to_string(v + 1), "[" + std::string(e.VLIST3D[v].view()) + "] [" +
                                                      std::string(e.UNITS[v].view()) + "] " +
                                                      std::to_string(e.VTYPE[v]) + (id == e.VARID[v] ? " id" : " wrong id"));
        }
        shut3();
    });
    ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.log);
    // Text as the child printed it: names and units in 16-character fields, and LAYSIZE 3 × 2 = 6.
    const std::map<std::string, std::string> expected = {
        {"FTYPE", "1"},
        {"SDATE:STIME", "2020002:10000"},  // the normalised start
        {"TSTEP", "10000"},
        {"MXREC", "0"},
        {"NCOLS NROWS NLAYS NTHIK NVARS", "3 2 2 4 3"},
        {"GDTYP", "2"},
        {"GRID", "30 60 -90 -90 40 -60000 -48000 4000 3000"},
        {"VGTYP VGTOP", "1 7500"},
        {"VGLVS", "1 0.800000012 0.100000001"},
        {"GDNAM", "[LAMB12          ]"},
        {"LAYSIZE", "6"},
        {"TFLAGID", "TFLAG"},
        {"VAR1", "[O3              ] [ppmV            ] 5 id"},
        {"VAR2", "[NO2             ] [ppbV            ] 6 id"},
        {"VAR3", "[N               ] [count           ] 4 id"},
    };
    // The whole map is compared, so a missing or extra fact also fails.
    EXPECT_EQ(run.facts, expected);
}

}  // namespace
}  // namespace ganto
