// Dictionary files: the schema of a new one, descriptions stored and read back by name through write3 and
// read3 (every field bit for bit), rewriting a name, absent names, validity flags, a full dictionary,
// counts that do not fit, files whose variables have other shapes, files that are no dictionary, the
// report on an opened dictionary, and name caches that follow their file, in one slot or in two.
//
// Each test runs in a child whose log is a fresh file; marker lines cut the log into cases, and the child
// reports what it finds as facts.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ganto/dictionary.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// Opens a new dictionary under the logical name; ends the child when that fails.
void create_dictionary(const std::string& lname) {
    // Setting DCTNRY3 in the description first is what makes the created file a dictionary, since
    // open3 is passed no file type of its own.
    Description d;
    d.ftype = DCTNRY3;
    d.apply();
    require(open3(lname, FSNEWFILE3, "DICTTEST"));
}

// An int of record k (from 1) of a variable, read and written through netCDF.
int record_int(const std::string& path, const char* var, int k) {
    // Any lookup that fails (the open, the variable or the read) leaves MISSINT3 as the result, so
    // a test comparing against a record number fails rather than reading junk. k counts from 1, so
    // k = 1 reads index 0.
    int ncid = -1, id = -1, v = MISSINT3;
    const std::size_t at = static_cast<std::size_t>(k - 1);
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return v;
    if (nc_inq_varid(ncid, var, &id) != NC_NOERR || nc_get_var1_int(ncid, id, &at, &v) != NC_NOERR) v = MISSINT3;
    nc_close(ncid);
    return v;
}
// The ASSERT_EQ steps return from this helper only, not from the calling test; gtest still records
// the failure.
void set_record_int(const std::string& path, const char* var, int k, int v) {
    int ncid = -1, id = -1;
    const std::size_t at = static_cast<std::size_t>(k - 1);
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, var, &id), NC_NOERR);
    ASSERT_EQ(nc_put_var1_int(ncid, id, &at, &v), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
}
// The record count is the current length of the unlimited FINDX3 dimension. 99999 on any failure
// matches none of the counts the tests expect.
std::size_t entry_count(const std::string& path) {
    int ncid = -1, dim = -1;
    std::size_t n = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return 99999;
    if (nc_inq_dimid(ncid, "FINDX3", &dim) != NC_NOERR || nc_inq_dimlen(ncid, dim, &n) != NC_NOERR) n = 99999;
    nc_close(ncid);
    return n;
}

// The lines of a case, without the lookup of the write-logging switch at the run's first write.
Lines section(const LoggedRun& run, const std::string& label) {
    // run.sections.at throws when the label was never marked, so a missing case fails loudly
    // instead of comparing as empty.
    Lines out;
    for (const std::string& l : run.sections.at(label)) {
        if (l.find("GANTO_LOG_WRITE") == std::string::npos) out.push_back(l);
    }
    return out;
}

// Builds a warning paragraph as it appears in the log: two blank lines, each given line indented
// by five spaces, and two closing blank lines only when status is true. For example, {"a"} with
// true gives "", "", "     a", "", "".
Lines paragraph(const Lines& lines, bool status) {
    Lines out = {"", ""};
    for (const std::string& l : lines) out.push_back("     " + l);
    if (status) out.insert(out.end(), {"", ""});
    return out;
}
Lines read_error(const std::string& field, const std::string& name, int status) {
    // The expected paragraph of a failed dictionary read: the field, the entry name twice, and the
    // netCDF status formatted in five columns by fmt_int.
    return paragraph({">>--->> WARNING in subroutine RDDICT3",
                      "Error reading netCDF dictionary variable " + field + "in file:  " + name,
                      "Dictionary entry " + name, "netCDF error number" + fmt_int(status, 5)},
                     true);
}
Lines write_error(const std::string& field, const std::string& name, int status) {
    // The matching paragraph of a failed dictionary write, whose header is framed by ">>>" on both
    // sides instead of the read's ">>--->>".
    return paragraph({">>> WARNING in subroutine WRDICT3 <<<",
                      "Error writing netCDF dictionary variable " + field + "in file:  " + name,
                      "Dictionary entry " + name, "netCDF error number" + fmt_int(status, 5)},
                     true);
}

// ---- The schema ----

TEST(Dictionary, NewFileHasTheSchema) {
    TempDir dir;
    const std::string path = dir.file("dict.nc");
    const auto run = run_logged(dir.path(), {{"DICT", path}}, [&] {
        create_dictionary("DICT");
        // The slot's cached ids and name list are checked below against netCDF's own view of the
        // same open file.
        const FileEntry& e = entry(name2fid("DICT"));
        char flag[NC_MAX_NAME + 1] = "?";
        // For a dictionary, the variable at TFLAGID should be named FLAG; the "?" default shows
        // through if the name lookup fails.
        nc_inq_varname(e.NCID, e.TFLAGID, flag);
        std::string vars;
        // Bounding by MXVARS3 as well as NVARS keeps a wrong count from indexing past the slot's
        // arrays.
        for (int v = 0; v < e.NVARS && v < MXVARS3; ++v) {
            char name[NC_MAX_NAME + 1] = "?";
            nc_inq_varname(e.NCID, e.VARID[v], name);
            // Each name comes from the slot's cached list and is marked "!" when netCDF names the
            // variable at the cached id differently, so one string checks names, order and ids
            // together.
            vars += std::string(e.VLIST3D[v].trimmed()) + (e.VLIST3D[v] == name ? "" : "!") + " ";
        }
        // Index 10 is the eleventh variable, VGLVS. Its units come back padded to 16 and its type
        // as 6, netCDF's code for double. MXREC is 0 because nothing has been written yet.
        report_fact("entry", std::to_string(e.NVARS) + " " + flag + " mxrec " + std::to_string(e.MXREC) + " " +
                                 bracketed(e.UNITS[10].view()) + std::to_string(e.VTYPE[10]));
        report_fact("vars", vars);
        require(close3("DICT"));
    });
    // The facts of a child that did not end with status 0 may be partial, so the test stops here
    // in that case.
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(
        run.facts, {{"entry", "26 FLAG mxrec 0 [vert.proj       ]6"},
                    {"vars",
                     "FNAME FTYPE TSTEP NVARS NLAYS NROWS NCOLS NTHIK GDTYP VGTYP VGLVS P_ALP P_BET P_GAM XCENT YCENT "
                     "XORIG YORIG XCELL YCELL GDNAM FDESC VNAME VUNIT VDESC VTYPE"}}));

    const std::string header = ncdump_header(path);
    // Builds one variable's block as ncdump prints it: the declaration, then units padded to 16
    // and var_desc padded to 80, the lengths of NAME-POS and DESC-POS.
    auto var = [](const std::string& decl, const std::string& name, const std::string& units, const std::string& desc) {
        return "\t" + decl + " ;\n\t\t" + name + ":units = \"" + padded(units, 16) + "\" ;\n\t\t" + name +
               ":var_desc = \"" + padded(desc, 80) + "\" ;\n";
    };
    // The dimensions fix every limit of an entry: FINDX3 grows by one record per entry, VINDX
    // allows 2048 variables, ZINDX 101 levels, 16 characters per name, 80 per description line and
    // 60 lines.
    const std::string schema =
        "dimensions:\n\tFINDX3 = UNLIMITED ; // (0 currently)\n\tVINDX = 2048 ;\n\tZINDX = 101 ;\n"
        "\tNAME-POS = 16 ;\n\tDESC-POS = 80 ;\n\tDLINE-NUM = 60 ;\nvariables:\n" +
        var("int FLAG(FINDX3)", "FLAG", "5461 or not", "Record-valid flags:  OKFLAG3=5461, or not") +
        var("char FNAME(FINDX3, NAME-POS)", "FNAME", "name text", "File-schema name variable") +
        var("int FTYPE(FINDX3)", "FTYPE", "-1...5", "file type variable") +
        var("int TSTEP(FINDX3)", "TSTEP", "hhmmss", "time step variable") +
        var("int NVARS(FINDX3)", "NVARS", "count", "variables-count variable") +
        var("int NLAYS(FINDX3)", "NLAYS", "count", "layers-count variable") +
        var("int NROWS(FINDX3)", "NROWS", "count", "rows-count variable") +
        var("int NCOLS(FINDX3)", "NCOLS", "count", "columns-count variable") +
        var("int NTHIK(FINDX3)", "NTHIK", "count", "bdy perimeter thickness variable") +
        var("int GDTYP(FINDX3)", "GDTYP", "token", "horizontal grid type (see FDESC3.EXT)") +
        var("int VGTYP(FINDX3)", "VGTYP", "token", "vertical grid type (see FDESC3.EXT)") +
        var("double VGLVS(FINDX3, ZINDX)", "VGLVS", "vert.proj", "level surfaces") +
        var("double P_ALP(FINDX3)", "P_ALP", "deg", "First map projection parameter angle") +
        var("double P_BET(FINDX3)", "P_BET", "deg", "Second map projection parameter angle") +
        var("double P_GAM(FINDX3)", "P_GAM", "deg", "Third map projection parameter angle") +
        var("double XCENT(FINDX3)", "XCENT", "deg.lon", "X-coordinate map coord origin variable") +
        var("double YCENT(FINDX3)", "YCENT", "deg.lat", "Y-coordinate map coord origin variable") +
        var("double XORIG(FINDX3)", "XORIG", "position", "X-coordinate grid origin variable") +
        var("double YORIG(FINDX3)", "YORIG", "position", "Y-coordinate grid origin variable") +
        var("double XCELL(FINDX3)", "XCELL", "size", "X-coordinate cell size variable") +
        var("double YCELL(FINDX3)", "YCELL", "size", "Y-coordinate cell size  variable") +
        var("char GDNAM(FINDX3, NAME-POS)", "GDNAM", "name text", "grid domain name variable") +
        var("char FDESC(FINDX3, DLINE-NUM, DESC-POS)", "FDESC", "desc text", "file description variable") +
        var("char VNAME(FINDX3, VINDX, NAME-POS)", "VNAME", "name text", "variable-names-list variable") +
        var("char VUNIT(FINDX3, VINDX, NAME-POS)", "VUNIT", "name text", "variable-units-list  variable") +
        var("char VDESC(FINDX3, VINDX, DESC-POS)", "VDESC", "desc text", "variable-descriptions-list  variable") +
        var("int VTYPE(FINDX3, VINDX)", "VTYPE", "basic datatype",
            "ZUINT, ZUREAL, ZUDBLE, or ZUINT8 for INTEGER, REAL, DOUBLE PRECISION, or INTEGER*8 types") +
        "\n// global attributes:\n";
    // Only the prefix up to the global attributes is compared exactly, since a write time among
    // those attributes changes from run to run.
    ASSERT_EQ(header.substr(0, schema.size()), schema);
    // VAR-LIST is the 26 names each padded to 16 characters, 416 characters with no separator.
    std::string varlist;
    for (const char* n : {"FNAME", "FTYPE", "TSTEP", "NVARS", "NLAYS", "NROWS", "NCOLS", "NTHIK", "GDTYP",
                          "VGTYP", "VGLVS", "P_ALP", "P_BET", "P_GAM", "XCENT", "YCENT", "XORIG", "YORIG",
                          "XCELL", "YCELL", "GDNAM", "FDESC", "VNAME", "VUNIT", "VDESC", "VTYPE"}) {
        varlist += padded(n, 16);
    }
    // The header attributes of every file come first, then the dictionary's two.
    const std::string globals = header.substr(schema.size());
    EXPECT_EQ(globals.find("\t\t:GANTO_VERSION = "), 0u) << globals;
    // The WTIME value is copied from the header itself, 9 being the length of ":WTIME = ". The
    // rest of the tail is fixed and compared to the very end, so WTIME, NVARS and VAR-LIST must be
    // the last three attributes.
    const std::string tail = "\t\t:WTIME = " +
                             globals.substr(globals.find(":WTIME = ") + 9, globals.find(" ;", globals.find(":WTIME")) -
                                                                               globals.find(":WTIME = ") - 9) +
                             " ;\n\t\t:NVARS = 26 ;\n\t\t:VAR-LIST = \"" + varlist + "\" ;\n}\n";
    EXPECT_EQ(globals.substr(globals.find("\t\t:WTIME = ")), tail);
}

// ---- Round trips ----

// Every field of an entry as it stands in the current description: doubles and levels as bit patterns,
// texts byte for byte, zero bytes included.
std::string entry_fields() {
    // The current description lives in the globals bdesc3 and cdesc3, which write3 takes an entry
    // from and read3 fills.
    const Bdesc3& b = bdesc3;
    const Cdesc3& c = cdesc3;
    std::string s;
    auto bytes = [&](const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); };
    // Each value is copied into the loop variable, so bytes() appends the exact bytes of a local
    // int32_t or double. Comparing bytes tells -0.0 from 0.0 and keeps subnormals apart, which ==
    // on doubles would not.
    for (int32_t v : {b.FTYPE, b.TSTEP, b.NVARS, b.NLAYS, b.NROWS, b.NCOLS, b.NTHIK, b.GDTYP, b.VGTYP}) bytes(&v, 4);
    for (double v : {b.P_ALP, b.P_BET, b.P_GAM, b.XCENT, b.YCENT, b.XORIG, b.YORIG, b.XCELL, b.YCELL}) bytes(&v, 8);
    // An entry holds NLAYS + 1 level surfaces, and the clamp keeps a wild count inside VGLVS. For
    // example, NLAYS = 3 appends 4 floats, 16 bytes.
    const std::size_t nlevels = static_cast<std::size_t>(std::clamp(b.NLAYS, 0, MXLAYERS3)) + 1;
    bytes(b.VGLVS.data(), nlevels * 4);
    bytes(c.GDNAM.data(), 16);
    for (const auto& l : c.FDESC3D) bytes(l.data(), 80);
    // Only the first NVARS variable slots belong to the entry; the clamp guards the arrays the
    // same way.
    for (int v = 0; v < std::clamp(b.NVARS, 0, MXVARS3); ++v) {
        bytes(c.VNAME3D[v].data(), 16);
        bytes(c.UNITS[v].data(), 16);
        bytes(c.VDESC[v].data(), 80);
        bytes(&b.VTYPE[v], 4);
    }
    return s;
}

// The fields that are not part of an entry, with the filling of scramble().
void scramble() {
    // Every byte of the binary description is set to 0x5A before a read. A field the read fails to
    // set then shows up in entry_fields, and a field it sets that is not part of an entry shows up
    // in others_kept. The three texts get "KEPT" for the same check.
    std::memset(static_cast<void*>(&bdesc3), 0x5A, sizeof bdesc3);
    cdesc3.UPNAM = "KEPT";
    cdesc3.EXEC_ID = "KEPT";
    cdesc3.UPDSC[0] = "KEPT";
}
bool others_kept() {
    // The reference struct is filled with the same bytes, so the fields outside an entry are
    // compared with exactly what scramble left there.
    Bdesc3 z;
    std::memset(static_cast<void*>(&z), 0x5A, sizeof z);
    const int nlays = std::clamp(bdesc3.NLAYS, 0, MXLAYERS3);
    // VGTOP and the level just past the entry's last one are compared as raw bytes, not as floats.
    // When NLAYS is MXLAYERS3, the entry already fills all MXLAYERS3 + 1 levels and there is no
    // later level to check.
    return bdesc3.SDATE == z.SDATE && bdesc3.STIME == z.STIME && bdesc3.MXREC == z.MXREC && bdesc3.CDATE == z.CDATE &&
           std::memcmp(&bdesc3.VGTOP, &z.VGTOP, 4) == 0 &&
           (nlays == MXLAYERS3 || std::memcmp(&bdesc3.VGLVS[nlays + 1], &z.VGLVS[0], 4) == 0) &&
           cdesc3.UPNAM == "KEPT" && cdesc3.EXEC_ID == "KEPT" && cdesc3.UPDSC[0] == "KEPT";
}

// One entry to write and read back: its name, and the call that puts its description into the
// globals.
struct TripCase {
    const char* name;  // the entry name
    std::function<void()> describe;
};

void big_description() {
    // Fills every count to its limit: MXLAYERS3 layers with MXLAYERS3 + 1 levels and MXVARS3
    // variables, even-numbered ones ZUDBLE and odd ones ZUINT, so every field is carried at its
    // largest size.
    Description d;
    d.ftype = SMATRX3;
    d.nlays = MXLAYERS3;
    d.vars.clear();
    for (int v = 0; v < MXVARS3; ++v) {
        d.vars.push_back({"V" + std::to_string(v),
                          v % 2 ? ZUINT : ZUDBLE,
                          {},
                          "u" + std::to_string(v),
                          "variable number " + std::to_string(v)});
    }
    d.levels = levels_down(0.0099f, MXLAYERS3 + 1);
    d.lines = {"a matrix", "of every variable"};
    d.blank_lines = true;
    d.apply();
}

TEST(Dictionary, DescriptionsComeBackBitForBit) {
    // The cases cover a repeating fraction, negative zero, subnormal double and float values, a
    // text with a zero byte inside, a negative thickness and time step, an entry with no variables
    // and one level, and a name that fills all 16 characters.
    const std::vector<TripCase> cases = {
        {"GRIDDED",
         [] {
             Description d;
             d.xorig = -1.0 / 3.0;
             d.yorig = -0.0;
             d.p_gam = 4.9406564584124654e-324;  // the smallest subnormal double
             d.levels = {1.0f, 0.3333333f, 1.0e-40f, -0.0f};
             // The explicit length keeps the zero byte and the "zero" after it; built from the
             // literal alone, the string would end at "with".
             d.lines = {"hourly ozone", std::string("with\0zero", 9)};
             d.apply();
         }},
        {"BOUNDARY",
         [] {
             Description d;
             d.ftype = BNDARY3;
             d.nthik = -2;
             d.tstep = 0;
             d.nlays = 1;
             d.levels = {1.0f, 0.5f};
             d.gdtyp = GDUTM3;
             d.vars = {{"NO", ZUREAL, {}, "ppbV", "nitric oxide"}};
             d.blank_lines = true;
             d.apply();
         }},
        {"NO VARIABLES",
         [] {
             Description d;
             d.ftype = CUSTOM3;
             d.nlays = 0;
             // With nlays 0 an entry holds one level, so exactly one value is given.
             d.levels = {0.25f};
             d.vars.clear();
             d.gdnam = "";
             d.tstep = -10000;
             d.apply();
         }},
        {"ABCDEFGHIJKLMNOP", big_description},
    };
    TempDir dir;
    const std::string path = dir.file("dict.nc");
    const auto run = run_logged(dir.path(), {{"DICT", path}}, [&] {
        create_dictionary("DICT");
        std::vector<std::string> written;
        for (const TripCase& c : cases) {
            c.describe();
            // The fields are taken before write3, so each read is compared with what the
            // description held when it was written.
            written.push_back(entry_fields());
            // The entry name goes where write3 takes a variable name, with zero date and time and
            // no buffer.
            report_fact(std::string("write ") + c.name, std::to_string(write3("DICT", c.name, 0, 0, nullptr)));
        }
        // Four distinct names take four records, so MXREC should read 4.
        report_fact("mxrec", std::to_string(entry(name2fid("DICT")).MXREC));
        // Read in the run that wrote them, then from the file opened afresh, in the other order.
        for (const int pass : {1, 2}) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                // Pass 1 reads in the written order and pass 2 in reverse, so a lookup cannot lean
                // on the entry touched last.
                const std::size_t k = pass == 1 ? i : cases.size() - 1 - i;
                scramble();
                const std::string key = std::to_string(pass) + " " + cases[k].name;
                const bool ok = read3("DICT", cases[k].name, 1, 0, 0, nullptr);
                report_fact(key, std::to_string(ok) + " same " + std::to_string(entry_fields() == written[k]) +
                                     " others kept " + std::to_string(others_kept()));
            }
            // Closing and reopening read-only makes pass 2 read the entries as stored in the file,
            // through a slot set up afresh by the open.
            require(close3("DICT"));
            require(open3("DICT", FSREADONLY3, "DICTTEST"));
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want = {{"mxrec", "4"}};
    for (const TripCase& c : cases) {
        want[std::string("write ") + c.name] = "1";
        for (const char* pass : {"1 ", "2 "}) want[pass + std::string(c.name)] = "1 same 1 others kept 1";
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
    EXPECT_EQ(entry_count(path), 4u);
    // Each new record's flag holds its own record number, 1 to 4, which the validity rule tested
    // later accepts.
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(record_int(path, "FLAG", k), k);
    EXPECT_EQ(with_prefix(run.log, "     >>"), Lines{});  // no warning on the way
}

// ---- Rewriting, absent names, validity, names that are no entry ----

TEST(Dictionary, RewriteAbsentNamesAndValidity) {
    TempDir dir;
    const std::string path = dir.file("dict.nc");
    // A plain fixture file that is not a dictionary, used for the rddict3 refusal below.
    Fixture().write(dir.file("grid.nc"));
    const auto run = run_logged(dir.path(), {{"DICT", path}, {"GRID", dir.file("grid.nc")}}, [&] {
        create_dictionary("DICT");
        const int fid = name2fid("DICT");
        mark_case("absent in an empty file");
        // In a dictionary with no records, the read fails on the requested record's flag and logs
        // NC_EINVALCOORDS.
        report_fact("empty", std::to_string(read3("DICT", "NOPE", 1, 0, 0, nullptr)));
        Description d;
        d.ncols = 5;
        d.apply();
        require(write3("DICT", "ONE", 0, 0, nullptr));
        d.ncols = 7;
        d.apply();
        mark_case("rewrite");
        // Writing ONE a second time replaces its record: MXREC stays 1, and the log warns that the
        // description is being overwritten.
        const bool rewritten = write3("DICT", "ONE", 0, 0, nullptr);
        report_fact("rewrite", std::to_string(rewritten) + " mxrec " + std::to_string(entry(fid).MXREC));
        mark_case("read");
        bdesc3.NCOLS = 0;
        // The trailing blanks do not stop the match, and the 7 that comes back is the rewritten
        // value, not the first 5.
        const bool read = read3("DICT", "ONE  ", 1, 0, 0, nullptr);
        report_fact("read", std::to_string(read) + " " + std::to_string(bdesc3.NCOLS));
        mark_case("absent");
        report_fact("absent", std::to_string(read3("DICT", "NOPE", 1, 0, 0, nullptr)));
        mark_case("all");
        // write3 refuses the name ALL with the warning expected below, and adds no record.
        report_fact("all", std::to_string(write3("DICT", "ALL", 0, 0, nullptr)));
        // Beyond the record interface, names of more than 16 characters count by their first 16.
        d.ncols = 9;
        d.apply();
        // wrdict3 and rddict3 take the slot number directly. The 22-character name written and the
        // 17-character name read share the first 16 characters "SEVENTEEN_LETTER", so the read
        // finds the entry: NCOLS 9, MXREC 2.
        require(wrdict3(fid, "SEVENTEEN_LETTERS+MORE"));
        bdesc3.NCOLS = 0;
        const bool long_read = rddict3(fid, "SEVENTEEN_LETTERS");
        report_fact("long", std::to_string(long_read) + " " + std::to_string(bdesc3.NCOLS) + " " +
                                std::to_string(entry(fid).MXREC));
        mark_case("open grid");
        require(open3("GRID", FSREADONLY3, "DICTTEST"));
        mark_case("not a dictionary");
        // A slot that holds no dictionary is refused without a single log line.
        report_fact("not a dictionary", std::to_string(rddict3(name2fid("GRID"), "ONE")));
        mark_case("close");
        require(close3("DICT"));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"empty", "0"},
                                        {"rewrite", "1 mxrec 1"},
                                        {"read", "1 7"},
                                        {"absent", "0"},
                                        {"all", "0"},
                                        {"long", "1 9 2"},
                                        {"not a dictionary", "0"}}));
    EXPECT_EQ(section(run, "absent in an empty file"), read_error("Record-FLAG", "NOPE", NC_EINVALCOORDS));
    EXPECT_EQ(section(run, "rewrite"), (Lines{"", "     >>--->> WARNING in subroutine",
                                              "     File description ONE              being overwritten", ""}));
    EXPECT_EQ(section(run, "read"), Lines{});
    EXPECT_EQ(section(run, "absent"), read_error("Record-FLAG", "NOPE", NC_EINVALCOORDS));
    EXPECT_EQ(section(run, "all"),
              (Lines{"", "     >>--->> WARNING in subroutine WRITE3", "     File:  DICT of unknown type:    0", ""}));
    EXPECT_EQ(section(run, "not a dictionary"), Lines{});
    // The two records are ONE and the long name; the absent reads and ALL added none.
    EXPECT_EQ(entry_count(path), 2u);

    // A record is valid when its flag holds OKFLAG3 or its own number, and not otherwise.
    set_record_int(path, "FLAG", 1, OKFLAG3);
    // Record 2, the long name, gets 7, which is neither OKFLAG3 nor its own number 2, so it turns
    // invalid. Record 1 stays valid through OKFLAG3.
    set_record_int(path, "FLAG", 2, 7);
    const auto again = run_logged(dir.path(), {{"DICT", path}}, [&] {
        require(open3("DICT", FSREADONLY3, "DICTTEST"));
        const bool ok = read3("DICT", "ONE", 1, 0, 0, nullptr);
        report_fact("okflag", std::to_string(ok) + " " + std::to_string(bdesc3.NCOLS));
        mark_case("invalid");
        // The trailing blank does not stop the match with record 2's stored 16 characters, so the
        // lookup reaches that record and is refused on its flag.
        report_fact("invalid", std::to_string(read3("DICT", "SEVENTEEN_LETTER ", 1, 0, 0, nullptr)));
    });
    ASSERT_EQ(again.status, 0);
    EXPECT_TRUE(holds_facts(again.facts, {{"okflag", "1 7"}, {"invalid", "0"}}));
    // This refusal paragraph ends without blank lines, hence status false.
    EXPECT_EQ(section(again, "invalid"),
              paragraph({"Dictionary entry requested:SEVENTEEN_LETTER", "Record not available in dictionary file DICT"},
                        false));
}

// A dictionary of 2048 entries takes no new name; a name present is rewritten in place.
TEST(Dictionary, FullDictionaryRefusesANewName) {
    TempDir dir;
    const std::string path = dir.file("full.nc");
    // Creating and closing through the library gives the file the schema's header; the 2048
    // records are then added with plain netCDF.
    const auto made = run_logged(dir.path(), {{"FULL", path}}, [&] {
        create_dictionary("FULL");
        require(close3("FULL"));
    });
    ASSERT_EQ(made.status, 0);
    // The entries get their names and flags only, without fill values, so that the file takes little room.
    // The attributes that an open for writing stamps are given their size first, so that the stamp does
    // not move the records.
    {
        int ncid = -1, fname = -1, flag = -1, old = 0;
        ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &ncid), NC_NOERR);
        // Without fill, netCDF does not write fill values into the other record variables as the
        // record dimension grows to 2048. old receives the previous mode and is not used.
        ASSERT_EQ(nc_set_fill(ncid, NC_NOFILL, &old), NC_NOERR);
        ASSERT_EQ(nc_redef(ncid), NC_NOERR);
        // The blanks are NAMELEN3 long for UPNAM and MXDLINES3 * DESCLEN3 long for HISTORY.
        const std::string upnam(NAMELEN3, ' '), history(std::size_t{MXDLINES3} * DESCLEN3, ' ');
        ASSERT_EQ(nc_put_att_text(ncid, NC_GLOBAL, "UPNAM", upnam.size(), upnam.data()), NC_NOERR);
        ASSERT_EQ(nc_put_att_text(ncid, NC_GLOBAL, "HISTORY", history.size(), history.data()), NC_NOERR);
        ASSERT_EQ(nc_enddef(ncid), NC_NOERR);
        std::string names;
        std::vector<int> flags;
        // The names run from E1 to E2048, each padded to NAMELEN3. Each flag is its own record
        // number, so every entry is valid.
        for (int k = 1; k <= MXVARS3; ++k) {
            names += padded("E" + std::to_string(k), NAMELEN3);
            flags.push_back(k);
        }
        // The FLAG write reuses start and count; netCDF reads only as many entries as the variable
        // has dimensions, so FLAG gets {0} and {MXVARS3}.
        const std::size_t start[2] = {0, 0}, count[2] = {MXVARS3, NAMELEN3};
        ASSERT_EQ(nc_inq_varid(ncid, "FNAME", &fname), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(ncid, "FLAG", &flag), NC_NOERR);
        ASSERT_EQ(nc_put_vara_text(ncid, fname, start, count, names.data()), NC_NOERR);
        ASSERT_EQ(nc_put_vara_int(ncid, flag, start, count, flags.data()), NC_NOERR);
        ASSERT_EQ(nc_close(ncid), NC_NOERR);
    }
    const auto run = run_logged(dir.path(), {{"FULL", path}}, [&] {
        require(open3("FULL", FSREADWRITE3, "DICTTEST"));
        Description d;
        d.ncols = 17;
        d.apply();
        mark_case("new");
        // With all 2048 records in use, the new name is refused with "Maximum record number
        // exceeded", and MXREC stays 2048.
        const bool ok = write3("FULL", "NEWNAME", 0, 0, nullptr);
        report_fact("new", std::to_string(ok) + " mxrec " + std::to_string(entry(name2fid("FULL")).MXREC));
        mark_case("present");
        // E2048 sits in the last record; rewriting it needs no new record, and the read returns
        // the 17 just written.
        const bool rewritten = write3("FULL", "E2048", 0, 0, nullptr);
        bdesc3.NCOLS = 0;
        const bool read = read3("FULL", "E2048", 1, 0, 0, nullptr);
        report_fact("present",
                    std::to_string(rewritten) + " " + std::to_string(read) + " " + std::to_string(bdesc3.NCOLS));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"new", "0 mxrec 2048"}, {"present", "1 1 17"}}));
    EXPECT_EQ(section(run, "new"),
              paragraph({">>> WARNING in subroutine WRDICT3 <<<", "Dictionary file:  NEWNAME; entry requested:NEWNAME",
                         "Maximum record number exceeded"},
                        false));
    EXPECT_EQ(section(run, "present"), (Lines{"", "     >>--->> WARNING in subroutine",
                                              "     File description E2048            being overwritten", ""}));
    EXPECT_EQ(entry_count(path), 2048u);
}

// ---- Counts that do not fit the schema ----

struct CountCase {
    // The label doubles as the entry name written and read; field chooses which count gets the bad
    // value.
    const char* label;
    const char* field;
    int value;
};

// Each count lies one step past an end of its range: NVARS outside 0 to MXVARS3, NLAYS outside 0
// to MXLAYERS3.
const std::vector<CountCase> COUNT_CASES = {
    {"NVARS 2049", "NVARS", MXVARS3 + 1},
    {"NVARS -1", "NVARS", -1},
    {"NLAYS 101", "NLAYS", MXLAYERS3 + 1},
    {"NLAYS -1", "NLAYS", -1},
};

TEST(Dictionary, CountsOutsideTheSchemaAreRefused) {
    TempDir dir;
    const std::string path = dir.file("dict.nc");
    const auto written = run_logged(dir.path(), {{"DICT", path}}, [&] {
        create_dictionary("DICT");
        for (const CountCase& c : COUNT_CASES) {
            // Each case starts from the default description; the ternary then picks NVARS or NLAYS
            // by reference and sets the bad value.
            Description().apply();
            (std::string_view(c.field) == "NVARS" ? bdesc3.NVARS : bdesc3.NLAYS) = c.value;
            mark_case(c.label);
            // The write is refused, naming the field with NC_EEDGE, and MXREC stays 0, so a
            // refused write leaves no partial record behind.
            const bool ok = write3("DICT", "BAD", 0, 0, nullptr);
            report_fact(c.label, std::to_string(ok) + " mxrec " + std::to_string(entry(name2fid("DICT")).MXREC));
        }
        Description().apply();
        // The four labels are then written with valid counts, in COUNT_CASES order, as records 1
        // to 4.
        for (const CountCase& c : COUNT_CASES) require(write3("DICT", c.label, 0, 0, nullptr));
    });
    ASSERT_EQ(written.status, 0);
    for (const CountCase& c : COUNT_CASES) {
        EXPECT_EQ(written.facts.at(c.label), "0 mxrec 0") << c.label;
        EXPECT_EQ(section(written, c.label), write_error(c.field, "BAD", NC_EEDGE)) << c.label;
    }
    // Entries whose counts on disk do not fit: refused before they size a transfer.
    for (std::size_t k = 0; k < COUNT_CASES.size(); ++k) {
        // Record k + 1 holds the entry named by case k's label, so each entry gets its own bad
        // count on disk.
        set_record_int(path, COUNT_CASES[k].field, static_cast<int>(k) + 1, COUNT_CASES[k].value);
    }
    const auto read = run_logged(dir.path(), {{"DICT", path}}, [&] {
        require(open3("DICT", FSREADONLY3, "DICTTEST"));
        for (const CountCase& c : COUNT_CASES) {
            Description().apply();
            mark_case(c.label);
            // Each read is refused with the field it found spoiled and NC_EEDGE, and the
            // description's counts are left as they were.
            const bool ok = read3("DICT", c.label, 1, 0, 0, nullptr);
            report_fact(c.label,
                        std::to_string(ok) + " " + std::to_string(bdesc3.NVARS) + " " + std::to_string(bdesc3.NLAYS));
        }
    });
    ASSERT_EQ(read.status, 0);
    for (const CountCase& c : COUNT_CASES) {
        EXPECT_EQ(read.facts.at(c.label), "0 2 3") << c.label;  // the counts the description held
        EXPECT_EQ(section(read, c.label), read_error(c.field, c.label, NC_EEDGE)) << c.label;
    }
}

// ---- Files whose shapes are not the schema's ----

struct ShapeCase {
    // The label also names the log section and the fact of its case.
    const char* label;
    std::vector<std::pair<std::string, std::string>> set;  // fixture keys and their values
    // Fixture keys removed before the file is written.
    std::vector<std::string> drop;
    const char* why;  // the refusal; none for the schema itself
};

// Each case differs from the schema in one variable or dimension. The last case, with no change,
// checks that the schema's own shape opens.
const std::vector<ShapeCase> SHAPE_CASES = {
    {"FNAME of 3 dimensions",
     {{"FNAME", "char FNAME(FINDX3, NAME-POS, EXTRA)"}, {"dim EXTRA", "EXTRA = 3"}},
     {"data FNAME"},
     "Variable FNAME of dictionary file DICT is char(FINDX3 = UNLIMITED, NAME-POS = 16, EXTRA = 3); a "
     "dictionary's FNAME is char(FINDX3 = UNLIMITED, NAME-POS = 16)"},
    {"VNAME of 4 dimensions",
     {{"VNAME", "char VNAME(FINDX3, VINDX, NAME-POS, EXTRA)"}, {"dim EXTRA", "EXTRA = 3"}},
     {},
     "Variable VNAME of dictionary file DICT is char(FINDX3 = UNLIMITED, VINDX = 2048, NAME-POS = 16, EXTRA = 3); "
     "a dictionary's VNAME is char(FINDX3 = UNLIMITED, VINDX = 2048, NAME-POS = 16)"},
    {"VTYPE of 3 dimensions",
     {{"VTYPE", "int VTYPE(FINDX3, VINDX, EXTRA)"}, {"dim EXTRA", "EXTRA = 1"}},
     {},
     "Variable VTYPE of dictionary file DICT is int(FINDX3 = UNLIMITED, VINDX = 2048, EXTRA = 1); a dictionary's "
     "VTYPE is int(FINDX3 = UNLIMITED, VINDX = 2048)"},
    {"VNAME of 1 dimension",
     {{"VNAME", "char VNAME(FINDX3)"}},
     {},
     "Variable VNAME of dictionary file DICT is char(FINDX3 = UNLIMITED); a dictionary's VNAME is char(FINDX3 = "
     "UNLIMITED, VINDX = 2048, NAME-POS = 16)"},
    {"FLAG of another type",
     {{"FLAG", "float FLAG(FINDX3)"}},
     {},
     "Variable FLAG of dictionary file DICT is float(FINDX3 = UNLIMITED); a dictionary's FLAG is int(FINDX3 = "
     "UNLIMITED)"},
    {"VINDX shorter",
     {{"dim VINDX", "VINDX = 5"}},
     {},
     "Variable VNAME of dictionary file DICT is char(FINDX3 = UNLIMITED, VINDX = 5, NAME-POS = 16); a "
     "dictionary's VNAME is char(FINDX3 = UNLIMITED, VINDX = 2048, NAME-POS = 16)"},
    {"FINDX3 of fixed length",
     {{"dim FINDX3", "FINDX3 = 2"}},
     {},
     "Variable FLAG of dictionary file DICT is int(FINDX3 = 2); a dictionary's FLAG is int(FINDX3 = UNLIMITED)"},
    {"GDNAM along another dimension",
     {{"GDNAM", "char GDNAM(FINDX3, NAMES)"}, {"dim NAMES", "NAMES = 16"}},
     {},
     "Variable GDNAM of dictionary file DICT is char(FINDX3 = UNLIMITED, NAMES = 16); a dictionary's GDNAM is "
     "char(FINDX3 = UNLIMITED, NAME-POS = 16)"},
    {"VDESC missing",
     {},
     {"VDESC"},
     "Variable VDESC not found in dictionary file DICT; a dictionary's VDESC is char(FINDX3 = UNLIMITED, VINDX = "
     "2048, DESC-POS = 80)"},
    {"the schema", {}, {}, nullptr},
};

// A dictionary fixture of two entries ("ENTRY1", "ENTRY2", two variables and one layer each), changed as
// the case says.
void write_shape_case(const ShapeCase& c, const std::string& path) {
    Fixture f;
    f.ftype = DCTNRY3;
    f.records = 2;
    f.set("data NVARS", "2, 2").set("data NLAYS", "1, 1");
    // The keys in set are applied after the two-entry defaults, so they override them; the dropped
    // keys are removed last.
    for (const auto& [key, value] : c.set) f.set(key, value);
    for (const std::string& key : c.drop) f.drop(key);
    f.write(path);
}

// Refused whether opened to read or to write, before anything is written to the file, with the one line
// that names the variable and both shapes.
TEST(Dictionary, OpenRefusesShapesOtherThanTheSchema) {
    TempDir dir;
    std::vector<std::string> paths, before;
    // Each case gets its own file. Its bytes are kept so the test can check afterwards that a
    // refused open left the file as it was.
    for (std::size_t i = 0; i < SHAPE_CASES.size(); ++i) {
        paths.push_back(dir.file("case" + std::to_string(i) + ".nc"));
        write_shape_case(SHAPE_CASES[i], paths.back());
        before.push_back(read_file(paths.back()).value_or(""));
    }
    const auto run = run_logged(dir.path(), {}, [&] {
        for (std::size_t i = 0; i < SHAPE_CASES.size(); ++i) {
            // Every case is opened under the one logical name that the messages show.
            require(setenvvar("DICT", paths[i]));
            mark_case(SHAPE_CASES[i].label);
            // A read-only open that succeeds is closed at once, so the read-write open below does
            // not find DICT already open.
            const bool read = open3("DICT", FSREADONLY3, "DICTTEST");
            if (read) require(close3("DICT"));
            const bool write = open3("DICT", FSREADWRITE3, "DICTTEST");
            // name2fid gives 0 when DICT holds no slot, so a refused open reports "slot 0".
            report_fact(SHAPE_CASES[i].label, std::to_string(read) + " " + std::to_string(write) + " slot " +
                                                  std::to_string(name2fid("DICT")));
            if (write) require(close3("DICT"));
        }
    });
    ASSERT_EQ(run.status, 0);
    for (std::size_t i = 0; i < SHAPE_CASES.size(); ++i) {
        const ShapeCase& c = SHAPE_CASES[i];
        // The schema itself opens both ways, in slot 1.
        if (c.why == nullptr) {
            EXPECT_EQ(run.facts.at(c.label), "1 1 slot 1");
            continue;
        }
        EXPECT_EQ(run.facts.at(c.label), "0 0 slot 0") << c.label;
        // The refusal line is logged once for each of the two opens.
        EXPECT_EQ(run.sections.at(c.label), (Lines{std::string("     ") + c.why, std::string("     ") + c.why}))
            << c.label;
        EXPECT_TRUE(read_file(paths[i]) == before[i]) << c.label << ": the file was changed";
    }
}

// Records of variables whose rank is not the schema's are refused, also when such a file reaches a slot
// without the open's check: every transfer is sized for the variable's own rank.
TEST(Dictionary, TransfersTakeTheRankOfTheFilesVariable) {
    struct RankCase {
        // An index into SHAPE_CASES; only the first four, the rank cases, are used.
        std::size_t shape;  // in SHAPE_CASES
        Lines log;          // of a write of a new entry, then of a read of ENTRY1
    };
    // For FNAME of another rank, the failure is logged in this form rather than by write_error or
    // read_error: a header, NC_EINVAL in six columns, then the file and entry line.
    auto cache = [](const std::string& head, const std::string& name) {
        return paragraph({head, "netCDF error number" + fmt_int(NC_EINVAL, 6),
                          "Dictionary file:  " + name + "; entry requested:     1"},
                         false);
    };
    const std::vector<RankCase> cases = {
        {0, cache(">>> WARNING in subroutine WRDICT3 <<<", "NEW") +
                cache(">>--->> WARNING in subroutine RDDICT3", "ENTRY1")},
        {1, write_error("VNAME", "NEW", NC_EINVAL) + read_error("VNAME", "ENTRY1", NC_EINVAL)},
        {2, write_error("VTYPE", "NEW", NC_EINVAL) + read_error("VTYPE", "ENTRY1", NC_EINVAL)},
        {3, write_error("VNAME", "NEW", NC_EINVAL) + read_error("VNAME", "ENTRY1", NC_EINVAL)},
    };
    TempDir dir;
    // Each fixture file is named after its case label in the temporary directory.
    for (const RankCase& c : cases) write_shape_case(SHAPE_CASES[c.shape], dir.file(SHAPE_CASES[c.shape].label));
    const auto run = run_logged(dir.path(), {}, [&] {
        for (const RankCase& c : cases) {
            const char* label = SHAPE_CASES[c.shape].label;
            int ncid = -1;
            // The file is opened with plain netCDF, for writing, so open3 and its shape check
            // never see it.
            require(nc_open(dir.file(label).c_str(), NC_WRITE, &ncid) == NC_NOERR);
            // Slot 1 is filled by hand with what the dictionary calls use: the logical name, the
            // type, the netCDF id, the fixture's two records and write access.
            FileEntry& e = entry(1);
            e.LNAME = "DICT";
            e.FTYPE = DCTNRY3;
            e.NCID = ncid;
            e.MXREC = 2;
            e.READONLY = false;
            // forget_dictionary(1) is called for every case, since the file behind slot 1 changes
            // from case to case.
            forget_dictionary(1);
            Description().apply();
            mark_case(label);
            // Both the write of a new entry and the read of ENTRY1 are expected to fail, each
            // logging the paragraphs listed for its case.
            const bool written = wrdict3(1, "NEW");
            const bool read = rddict3(1, "ENTRY1");
            report_fact(label, std::to_string(written) + " " + std::to_string(read));
            nc_close(ncid);
            // MISSNAME3 releases the logical name before the next case reuses slot 1.
            e.LNAME = MISSNAME3;
        }
    });
    ASSERT_EQ(run.status, 0);
    for (const RankCase& c : cases) {
        const char* label = SHAPE_CASES[c.shape].label;
        EXPECT_EQ(run.facts.at(label), "0 0") << label;
        EXPECT_EQ(run.sections.at(label), c.log) << label;
    }
}

// ---- The report on an opened dictionary ----

// A dictionary has no grid, layers or time axis: its report shows none, neither zero bytes of a slot never
// used nor what a file that held the slot before left there.
TEST(Dictionary, OpenReportShowsNothingOfAnotherFile) {
    TempDir dir;
    const std::string path = dir.file("dict.nc");
    // The grid fixture has nonzero rows, columns and layers and a grid name, so anything it leaves
    // in a slot would show in a dictionary's report.
    Fixture grid;
    grid.nrows = 7;
    grid.ncols = 11;
    grid.nlays = 3;
    grid.gdnam = "OTHERGRID";
    grid.write(dir.file("grid.nc"));
    const auto run = run_logged(dir.path(), {{"DICT", path}, {"GRID", dir.file("grid.nc")}}, [&] {
        auto other_file = [] {
            require(open3("GRID", FSREADONLY3, "DICTTEST"));
            require(close3("GRID"));
        };
        auto opened = [](const char* label, int status) {
            // A description is set only for the creating opens; the read-only open reads the
            // dictionary made by the first call.
            if (status != FSREADONLY3) {
                Description d;
                d.ftype = DCTNRY3;
                d.apply();
            }
            mark_case(label);
            require(open3("DICT", status, "DICTTEST"));
            const int fid = name2fid("DICT");
            // The fact holds the slot and the netCDF id; the id is needed to predict the report's
            // NetCDF ID line.
            report_fact(label, std::to_string(fid) + " " + std::to_string(entry(fid).NCID));
            mark_case(std::string(label) + " closing");
            require(close3("DICT"));
        };
        // The first creation uses a slot never used before; the read-only open and the FSCREA3
        // creation each follow a use of the same slot by GRID.
        opened("created in a fresh slot", FSNEWFILE3);
        other_file();
        opened("opened in a reused slot", FSREADONLY3);
        other_file();
        opened("created in a reused slot", FSCREA3);
    });
    ASSERT_EQ(run.status, 0);
    struct Want {
        const char* label;
        const char* status;
        const char* access;
    };
    for (const Want& w : {Want{"created in a fresh slot", "NEW(READ-WRITE )", "READWRITE"},
                          Want{"opened in a reused slot", "OLD:READ-ONLY", "READONLY"},
                          Want{"created in a reused slot", "NEW(CREAT/TRUNC)", "READWRITE"}}) {
        const std::string fact = run.facts.at(w.label);
        // DICT and GRID are never open together, so DICT takes slot 1 each time.
        ASSERT_EQ(fact.substr(0, 2), "1 ") << w.label;
        const Lines want = {"",
                            "     \"DICT\" opened as " + std::string(w.status),
                            "     File name \"" + path + "\"",
                            "     File type DCTNRY3",
                            "     Execution ID \"test run\"",
                            "     Grid name \"\"",
                            "     Dimensions: 0 rows, 0 cols, 0 lays, 26 vbles",
                            "     NetCDF ID: " + fmt_int(std::stoi(fact.substr(2)), 9) + "  opened as " + w.access,
                            "     Time-independent data."};
        // The first creation of the run reads the metadata switches first.
        const Lines& log = run.sections.at(w.label);
        ASSERT_GE(log.size(), want.size()) << w.label;
        // Only the report's last lines are compared, since lines logged earlier in the section may
        // come first.
        EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(want.size()), log.end()), want) << w.label;
    }
    // No log line may hold a zero byte, which is how never-used bytes of a slot would show in a
    // report.
    for (const std::string& l : run.log) EXPECT_EQ(l.find('\0'), std::string::npos) << shown(l);
}

// ---- Two dictionaries open at once ----

// The same names in other records of two dictionaries open in two slots, read and written in turn: each
// lookup takes the names of its own file, whichever slot was used last and in whichever order. Each step
// is one of "put FILE NAME NCOLS" and "get FILE NAME"; the outcomes are joined in the order of the steps.
TEST(Dictionary, TwoDictionariesInTwoSlotsKeepTheirOwnNames) {
    struct Step {
        const char* file;
        const char* name;
        int ncols;  // 0: a read
    };
    const std::vector<std::pair<std::string, std::vector<Step>>> phases = {
        // ONE holds X, Y, Z and TWO holds Z, Y, X.
        {"writes",
         {{"ONE", "X", 1}, {"TWO", "Z", 30}, {"ONE", "Y", 2}, {"TWO", "Y", 20}, {"ONE", "Z", 3}, {"TWO", "X", 10}}},
        {"reads",
         {{"TWO", "X", 0}, {"ONE", "X", 0}, {"ONE", "Y", 0}, {"TWO", "Y", 0}, {"TWO", "Z", 0}, {"ONE", "Z", 0}}},
        {"rewrites",
         {{"TWO", "X", 11},
          {"ONE", "Z", 33},
          {"ONE", "X", 111},
          {"TWO", "Z", 333},
          {"ONE", "X", 0},
          {"TWO", "X", 0},
          {"TWO", "Z", 0},
          {"ONE", "Z", 0},
          {"ONE", "Y", 0},
          {"TWO", "Y", 0}}},
        // A name new to one file only.
        {"new", {{"TWO", "W", 4}, {"ONE", "W", 0}, {"TWO", "W", 0}, {"ONE", "X", 0}}},
    };
    TempDir dir;
    const auto run = run_logged(dir.path(), {{"ONE", dir.file("one.nc")}, {"TWO", dir.file("two.nc")}}, [&] {
        create_dictionary("ONE");
        create_dictionary("TWO");
        // The report reads entry(1) as ONE and entry(2) as TWO, so those slots are required.
        require(name2fid("ONE") == 1 && name2fid("TWO") == 2);
        for (const auto& [phase, steps] : phases) {
            std::string out;
            for (const Step& s : steps) {
                // A positive count writes the entry with that NCOLS; zero reads it and records
                // NCOLS, or "fail".
                if (s.ncols > 0) {
                    Description d;
                    d.ncols = s.ncols;
                    d.apply();
                    out += std::to_string(write3(s.file, s.name, 0, 0, nullptr)) + " ";
                } else {
                    // NCOLS is cleared first, so a read that succeeds without setting it reports 0
                    // rather than the last value.
                    bdesc3.NCOLS = 0;
                    out += (read3(s.file, s.name, 1, 0, 0, nullptr) ? std::to_string(bdesc3.NCOLS) : "fail") + " ";
                }
            }
            // For example, in "reads", TWO holds Z, Y and X in records 1 to 3 with 30, 20 and 10,
            // so TWO X gives 10, while ONE X, record 1 of ONE, gives 1.
            report_fact(phase, out + "mxrec " + std::to_string(entry(1).MXREC) + " " + std::to_string(entry(2).MXREC));
        }
    });
    ASSERT_EQ(run.status, 0);
    // In "rewrites", ONE X becomes 111 and TWO X becomes 11, though X is record 1 in ONE and
    // record 3 in TWO. In "new", W goes to TWO only, so ONE W fails and only TWO's MXREC grows to
    // 4.
    EXPECT_TRUE(holds_facts(run.facts, {{"writes", "1 1 1 1 1 1 mxrec 3 3"},
                                        {"reads", "10 1 2 20 30 3 mxrec 3 3"},
                                        {"rewrites", "1 1 1 1 111 11 333 33 2 20 mxrec 3 3"},
                                        {"new", "1 fail 4 111 mxrec 3 4"}}));
}

// ---- The name caches follow their slot ----

// Two dictionaries hold the same names in other records; each is opened in turn in the same slot.
TEST(Dictionary, NameCachesBelongToTheFileInTheSlot) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {{"ONE", dir.file("one.nc")}, {"TWO", dir.file("two.nc")}}, [&] {
        // put writes the name with the given NCOLS and ends the child on failure; get returns the
        // NCOLS read, or "fail".
        auto put = [](const char* lname, const char* name, int ncols) {
            Description d;
            d.ncols = ncols;
            d.apply();
            require(write3(lname, name, 0, 0, nullptr));
        };
        auto get = [](const char* lname, const char* name) {
            bdesc3.NCOLS = 0;
            return read3(lname, name, 1, 0, 0, nullptr) ? std::to_string(bdesc3.NCOLS) : std::string("fail");
        };
        // ONE holds X in record 1 and Y in record 2, while TWO holds Y in record 1 and X in record
        // 2, so names kept from the wrong file would send a lookup to the wrong record.
        create_dictionary("ONE");
        put("ONE", "X", 1);
        put("ONE", "Y", 2);
        require(close3("ONE"));
        create_dictionary("TWO");
        put("TWO", "Y", 20);
        put("TWO", "X", 10);
        require(close3("TWO"));

        // Opened read-write so the put below can rewrite X.
        require(open3("ONE", FSREADWRITE3, "DICTTEST"));
        report_fact("ONE X", get("ONE", "X"));
        put("ONE", "X", 1);
        require(close3("ONE"));
        require(open3("TWO", FSREADWRITE3, "DICTTEST"));  // the same slot
        // TWO X must give 10, from TWO's record 2; names left over from ONE would point to record
        // 1, which in TWO holds Y with 20.
        report_fact("TWO X", get("TWO", "X"));
        // The rewrite goes to TWO's record 2 only: Y then still reads 20 and X reads 99.
        put("TWO", "X", 99);
        report_fact("TWO Y", get("TWO", "Y") + " " + get("TWO", "X"));
        // An entry added is found by the next read at once.
        put("TWO", "W", 30);
        // W becomes TWO's third record, so MXREC is 3, and the read right after the write returns
        // 30.
        report_fact("TWO W", get("TWO", "W") + " mxrec " + std::to_string(entry(name2fid("TWO")).MXREC));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"ONE X", "1"}, {"TWO X", "10"}, {"TWO Y", "20 99"}, {"TWO W", "30 mxrec 3"}}));
}

}  // namespace
}  // namespace ganto
