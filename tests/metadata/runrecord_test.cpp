// The model-run record filled from the environment and from a file of KEY=VALUE lines, the record's
// attributes in the files that creation makes while GANTO_PLOVMETA is set, and the record's log block.
// Each scenario runs in a child process of its own: the record and its switch live for the whole process.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/parms3.hpp"
#include "ganto/runrecord.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

using Env = std::vector<std::pair<std::string, std::string>>;

// The environment variables in the order they must be looked up.
const Lines LOOKUP_ORDER = {
    "PROJECT",         "CASE",          "EPISODE",          "PLOVVERS",        "TOLMVERS",
    "EMISVERS",        "METVERS",       "PLOVCFG",          "TOLMCFG",         "EMISCFG",
    "ICBCCFG",         "METCFG",        "CTM_PROGNAME",     "CTM_APPL",        "NPCOL_NPROW",
    "ACONC_BLEV_ELEV", "GRID_NAME",     "LTNGNO",           "OCEAN_1",         "EMIS_1",
    "BNDY_GASC_1",     "BNDY_AERO_1",   "BNDY_NONR_1",      "BNDY_TRAC_1",     "INIT_GASC_1",
    "INIT_AERO_1",     "INIT_NONR_1",   "INIT_TRAC_1",      "gc_matrix_nml",   "ae_matrix_nml",
    "nr_matrix_nml",   "tr_matrix_nml", "GRID_CRO_2D",      "GRID_DOT_2D",     "MET_CRO_2D",
    "MET_CRO_3D",      "MET_DOT_3D",    "MET_BDY_3D",       "XJ_DATA",         "GSPRO",
    "T3GRD",           "SOILINP",       "CSQY_DATA",        "CTM_WBDUST_VELK", "SIGMA_SYNC_TOP",
    "NPROCS",          "CTM_MAXSYNC",   "CTM_MINSYNC",      "EMISDATE",        "LAYPDATE",
    "CTM_CKSUM",       "CTM_WB_DUST",   "CTM_ERODE_AGLAND", "CTM_LTNGPARAM",   "CTM_WVEL",
    "KZMIN",           "CTM_ILDEPV",    "CTM_MOSAIC",       "CTM_ABFLUX",      "CTM_HGBIDI",
    "CTM_SFC_HONO",    "CTM_BIOGEMIS",  "CTM_PT3DEMIS",     "CLD_DIAG",        "CTM_AERDIAG",
    "CTM_PHOTDIAG",    "CTM_SSEMDIAG",  "CTM_DUSTEM_DIAG",  "LTNGDIAG",        "T3GTS_DIAG",
    "PT3DDIAG",        "PT3DFRAC",
};

// The attributes of a file in their order, each with its netCDF type as ncdump shows the value.
enum class Att { text, i, f };
// Built once by an immediately invoked lambda: VERSION3, 13 texts, SYNC_TOP as the only float, 8
// integers, 32 texts and 19 integers, 74 entries in all. Both dumped_record and logged_block walk
// this list, so moving an entry changes the expected header and the expected log block together.
const std::vector<std::pair<std::string, Att>> ATTRIBUTES = [] {
    std::vector<std::pair<std::string, Att>> a = {{"VERSION3", Att::i}};
    for (const char* n : {"PROJECT", "CASE", "EPISODE", "SPONSOR", "PLOVVERS", "TOLMVERS", "EMISVERS", "METVERS",
                          "PLOVCFG", "TOLMCFG", "EMISCFG", "ICBCCFG", "METCFG"}) {
        a.emplace_back(n, Att::text);
    }
    // SYNC_TOP is the only entry given the float kind, so it is the only one that ncdump shows
    // with a trailing "f".
    a.emplace_back("SYNC_TOP", Att::f);
    for (const char* n :
         {"NPROCS", "MAXSYNC", "MINSYNC", "EMISDATE", "LAYPDATE", "CTM_CKSUM", "WB_DUST", "ERODE_AGLAND"}) {
        a.emplace_back(n, Att::i);
    }
    for (const char* n :
         {"PLOVAPPL", "PROGNAME", "NPCOL_NPROW", "ACONC_LEVS", "GRID_NAME", "LTNGNO",  "OCEAN",    "EMIS",
          "GCBDY",    "AEBDY",    "NRBDY",       "TRBDY",      "GCINIT",    "AEINIT",  "NRINIT",   "TRINIT",
          "GCNML",    "AENML",    "NRNML",       "TRNML",      "GRDCRO2",   "GRDDOT2", "METCRO2",  "METCRO3",
          "METDOT3",  "METBDY3",  "XJDATA",      "GSPRO",      "T3GRD",     "SOILINP", "CSQYDATA", "WBDUST_VELK"}) {
        a.emplace_back(n, Att::text);
    }
    for (const char* n : {"LTNGPARAM", "CTM_WVEL", "KZMIN", "ILDEPV", "MOSAIC", "ABFLUX", "HGBIDI", "SFC_HONO",
                          "BIOGEMIS", "PT3DEMIS", "CLD_DIAG", "AERDIAG", "PHOTDIAG", "SSEMDIAG", "DUSTEM_DIAG",
                          "LTNGDIAG", "T3GTS_DIAG", "PT3DDIAG", "PT3DFRAC"}) {
        a.emplace_back(n, Att::i);
    }
    return a;
}();

// The global attributes of a record as ncdump -h shows them; values not given are the initial ones. Text
// values are given as stored, without quotes.
Lines dumped_record(const std::map<std::string, std::string>& values) {
    Lines lines;
    // Every attribute gets a line, even one not in values, because a created file carries the
    // whole record.
    for (const auto& [name, type] : ATTRIBUTES) {
        const auto v = values.find(name);
        std::string shown;
        switch (type) {
            // A text left out shows as an empty quoted string, since texts are stored without
            // their trailing blanks.
            case Att::text: shown = "\"" + (v != values.end() ? v->second : "") + "\""; break;
            // VERSION3 defaults to 1 and every other integer to -9999; for example {"MAXSYNC",
            // "720"} gives "\t\t:MAXSYNC = 720 ;" and leaves MINSYNC at -9999.
            case Att::i: shown = v != values.end() ? v->second : (name == "VERSION3" ? "1" : "-9999"); break;
            // The float's initial value as ncdump prints it, type suffix included; a given value
            // must carry the suffix too, as in "0.7f".
            case Att::f: shown = v != values.end() ? v->second : "-9.999e+36f"; break;
        }
        lines.push_back("\t\t:" + name + " = " + shown + " ;");
    }
    return lines;
}

// The global attributes after the header's own ("HISTORY" is its last), up to the end of the header.
Lines attributes_after_history(const std::string& path) {
    // In ncdump -h the global attributes are the last entries of the header, so the lines between
    // HISTORY and the closing brace are the attributes written after the header's own.
    const Lines all = split_lines(ncdump_header(path));
    Lines after;
    bool seen = false;
    for (const std::string& l : all) {
        // The brace is checked before anything is collected, so it never lands in the result.
        if (l == "}") break;
        // The flag is set only after this push, so the HISTORY line itself is left out and
        // collecting starts with the line after it.
        if (seen) after.push_back(l);
        if (l.rfind("\t\t:HISTORY = ", 0) == 0) seen = true;
    }
    // Without this check, a header with no HISTORY line would give an empty list and pass for a
    // file without the record.
    EXPECT_TRUE(seen) << "no HISTORY in the header of " << path;
    return after;
}

// Child side: every field of the record as a fact, texts without their trailing blanks.
void report_record(const PlovRecord& r) {
    // Fields are walked in plov_fields order, and each field becomes one fact under its own name.
    for (const PlovField& f : plov_fields()) {
        std::string v;
        switch (f.kind) {
            // Trailing blanks are dropped so that a fact can be compared with a plain value such
            // as "Air study".
            case PlovKind::text: v = std::string(trim_blanks(f.text_in(r))); break;
            case PlovKind::real: v = num(f.real_in(r)); break;
            // Integers, flags and the version are all read through int_in.
            default: v = std::to_string(f.int_in(r)); break;
        }
        report_fact(std::string(f.name), v);
    }
}

// The facts of a record holding its initial values, with the changes given.
Facts initial_record(const Facts& changes = {}) {
    // The initial values as reported: version 1, texts empty, the float as num(BADREAL3), and
    // every integer and flag -9999.
    Facts f;
    for (const PlovField& x : plov_fields()) {
        const std::string n(x.name);
        switch (x.kind) {
            case PlovKind::version: f[n] = "1"; break;
            case PlovKind::text: f[n] = ""; break;
            case PlovKind::real: f[n] = num(BADREAL3); break;
            default: f[n] = "-9999"; break;
        }
    }
    // A change replaces the initial fact under the same name, so the expectation lists only the
    // fields a test has set.
    for (const auto& [k, v] : changes) f[k] = v;
    return f;
}

void report_outcome(bool ok) {
    // Both the answer and the module switch are reported, since each test checks what initplovt
    // returned and whether the record was turned on.
    report_fact("result", ok ? "true" : "false");
    report_fact("plovmeta", metadata_switches_state().plovmeta ? "on" : "off");
}

// Child side: creates a netCDF file from a gridded description under the logical name.
void create_file(const std::string& lname, const std::string& path) {
    // The description is applied first, so the new file is made from a gridded description.
    Description{}.apply();
    // open3 finds the path through the logical name, so the name has to be bound before the open.
    require(setenvvar(lname, path));
    require(open3(lname, FSNEWFILE3, "PLOVTEST"));
}

// Child side: the text units open besides the log.
int open_units() {
    // The log's unit is left out, so 0 means that the reader or the block writer gave back every
    // unit it opened.
    int n = 0;
    for (int u = FIRST_UNIT; u <= LAST_UNIT; ++u) {
        if (u != bstate3.LOGUNIT && unit_is_open(u)) ++n;
    }
    return n;
}

class PlovInputs : public ::testing::Test {
protected:
    // The children see only the variables each test sets.
    void SetUp() override {
        // Cleared in the test process, so that a variable from the surrounding environment cannot
        // reach a child's record.
        for (const std::string& v : LOOKUP_ORDER) ::unsetenv(v.c_str());
        for (const char* v : {"GANTO_CFMETA", "GANTO_PLOVMETA", "GANTO_VORNEMETA", "GANTO_TEXTMETA"}) ::unsetenv(v);
    }

    std::string meta_file(const std::string& text) {
        // Every call writes the same plov.txt, so each call replaces the text written before it.
        const std::string p = dir.file("plov.txt");
        write_file(p, text);
        return p;
    }

    TempDir dir;
};

// ---- From the environment ----

TEST_F(PlovInputs, EnvironmentIsReadInLookupOrderIntoTheRecord) {
    // "eNv" is written in mixed case, and the record still comes on, so the keyword is matched
    // without regard to case. GC_MATRIX_NML is set beside gc_matrix_nml to show that only the
    // lower-case name is read. PLOVCFG is set but empty, and its field stays blank.
    const LoggedRun run = run_logged(dir.path(),
                                     {{"GANTO_PLOVMETA", "eNv"},
                                      {"PROJECT", "Air study"},
                                      {"CTM_APPL", "app_2026"},
                                      {"OCEAN_1", "/data/ocean.nc"},
                                      {"gc_matrix_nml", "/nml/gc.nml"},
                                      {"GC_MATRIX_NML", "/not/this/one"},
                                      {"CTM_WBDUST_VELK", "USGS24plus"},
                                      {"SIGMA_SYNC_TOP", "0.7"},
                                      {"NPROCS", "8"},
                                      {"CTM_CKSUM", "Yes"},
                                      {"CLD_DIAG", "Yesterday"},
                                      {"CTM_MOSAIC", "maybe"},
                                      {"PLOVCFG", ""}},
                                     [] {
                                         // The log from here on is collected as the "env" section,
                                         // which is where the lookups are read from.
                                         mark_case("env");
                                         // The module's own record is filled here, not a local
                                         // one.
                                         PlovRecord& rec = plov_mdata();
                                         report_outcome(initplovt(rec));
                                         report_record(rec);
                                     });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"result", "true"}, {"plovmeta", "on"}}));
    // A text is cut to its field; a flag word is read by its first letter, and an unknown one is missing
    // without an error; the namelist paths are looked up in lower case only.
    EXPECT_TRUE(holds_facts(run.facts, initial_record({{"PROJECT", "Air study"},
                                                       {"PLOVAPPL", "app_2026"},
                                                       {"OCEAN", "/data/ocean.nc"},
                                                       {"GCNML", "/nml/gc.nml"},
                                                       {"WBDUST_VELK", "USGS24pl"},
                                                       {"SYNC_TOP", num(0.7f)},
                                                       {"NPROCS", "8"},
                                                       {"CTM_CKSUM", "1"},
                                                       {"CLD_DIAG", "1"}})));
    // Each lookup logs "     Value for NAME..."; 15 characters of prefix are cut off and the name
    // ends at the first colon or blank.
    Lines looked_up;
    for (const std::string& l : with_prefix(run.sections.at("env"), "     Value for ")) {
        const std::string rest = l.substr(15);
        looked_up.push_back(rest.substr(0, rest.find_first_of(": ")));
    }
    // The list must equal LOOKUP_ORDER, so every variable is looked up exactly once and in that
    // order.
    EXPECT_EQ(looked_up, LOOKUP_ORDER);
}

TEST_F(PlovInputs, UnreadableNumbersInTheEnvironmentTurnTheRecordOff) {
    // Two numbers cannot be read while EMISDATE can, so the record is still filled where it can be
    // and only the answer and the switch show the failure.
    const LoggedRun run = run_logged(
        dir.path(),
        {{"GANTO_PLOVMETA", "ENV"}, {"NPROCS", "many"}, {"SIGMA_SYNC_TOP", "high"}, {"EMISDATE", "2026001"}}, [] {
            mark_case("bad");
            PlovRecord rec;
            report_outcome(initplovt(rec));
            report_record(rec);
        });
    ASSERT_EQ(run.status, 0);
    // NPROCS and SYNC_TOP keep their initial values, while EMISDATE is stored as given.
    EXPECT_TRUE(holds_facts(run.facts, {{"result", "false"},
                                        {"plovmeta", "off"},
                                        {"NPROCS", "-9999"},
                                        {"SYNC_TOP", num(BADREAL3)},
                                        {"EMISDATE", "2026001"}}));
    const Lines& log = run.sections.at("bad");
    // The reports follow the lookup order, SIGMA_SYNC_TOP before NPROCS, even though the test sets
    // NPROCS first.
    expect_in_order(log, {"     INITPLOV:  Bad environment variable \"SIGMA_SYNC_TOP\"",
                          "     INITPLOV:  Bad environment variable \"NPROCS\""});
    // Exactly two reports, so a readable number such as EMISDATE raises none.
    EXPECT_EQ(with_prefix(log, "     INITPLOV:").size(), 2u);
}

// Values that name no source: nothing is read or logged, and the record and the switch stay as they were.
TEST_F(PlovInputs, NoSourceLeavesRecordAndSwitchAlone) {
    // The empty string stands for "not set at all": no variable is added for it, while "n" and "F"
    // are set and name no source.
    for (const char* value : {"", "n", "F"}) {
        SCOPED_TRACE(std::string("GANTO_PLOVMETA ") + (*value ? value : "unset"));
        Env env;
        if (*value) env.emplace_back("GANTO_PLOVMETA", value);
        const LoggedRun run = run_logged(dir.path(), env, [] {
            PlovRecord rec;
            rec.PROJECT = "kept";
            // The switch is turned on before the call, so "on" afterwards shows that initplovt
            // left it alone.
            metadata_switches_state().plovmeta = true;
            mark_case("none");
            report_outcome(initplovt(rec));
            report_fact("PROJECT", std::string(rec.PROJECT.trimmed()));
            mark_case("end");
        });
        ASSERT_EQ(run.status, 0);
        // "kept" shows that the caller's record was not reset.
        EXPECT_TRUE(holds_facts(run.facts, {{"result", "false"}, {"plovmeta", "on"}, {"PROJECT", "kept"}}));
        // An empty section shows that nothing was logged.
        EXPECT_EQ(run.sections.at("none"), Lines{});
    }
}

// ---- From a file of KEY=VALUE lines ----

TEST_F(PlovInputs, FileLinesSetTheirFieldsByNameOrFurtherKey) {
    // The text covers comments that start with ! or #, even after blanks, and a blank line. A
    // value has its blanks trimmed at both ends. Keys match in any case. A value may hold further
    // "=" because only the first one splits the line. Two keys for one field (gc_matrix_nml, then
    // GCNML) leave the later value. CASE is cut from 40 characters to 32.
    const std::string text =
        "! a comment\n"
        "   # an indented comment\n"
        "\n"
        "PROJECT =  Two words  \n"
        "gc_matrix_nml=/first/gc.nml\n"
        "GCNML=/second/gc.nml\n"
        "ocean_1=/data/ocean.nc\n"
        "PlovCfg=opt=1 opt=2\n"
        "CASE=" +
        std::string(40, 'c') +
        "\n"
        "SPONSOR=Agency\n"
        "SYNC_TOP = 0.5\n"
        "NPROCS= 16\n"
        "CTM_CKSUM=.t.\n"
        "LTNGPARAM=no\n"
        "CLD_DIAG=maybe\n"
        "SOILINP=/soil";  // a last line without its line end counts
    // A value that is neither a keyword nor a no-source word is taken as the path of the KEY=VALUE
    // file.
    const LoggedRun run = run_logged(dir.path(), {{"GANTO_PLOVMETA", meta_file(text)}}, [] {
        mark_case("file");
        PlovRecord& rec = plov_mdata();
        report_outcome(initplovt(rec));
        report_record(rec);
        // The reader must give back its unit, so 0 is expected once it has finished.
        report_fact("units", std::to_string(open_units()));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"result", "true"}, {"plovmeta", "on"}, {"units", "0"}}));
    // ".t." reads as 1 and "no" as 0. CLD_DIAG=maybe stays at its initial -9999 without an error,
    // so it is not among the changes.
    EXPECT_TRUE(holds_facts(run.facts, initial_record({{"PROJECT", "Two words"},
                                                       {"GCNML", "/second/gc.nml"},
                                                       {"OCEAN", "/data/ocean.nc"},
                                                       {"PLOVCFG", "opt=1 opt=2"},
                                                       {"CASE", std::string(32, 'c')},
                                                       {"SPONSOR", "Agency"},
                                                       {"SYNC_TOP", "0.5"},
                                                       {"NPROCS", "16"},
                                                       {"CTM_CKSUM", "1"},
                                                       {"LTNGPARAM", "0"},
                                                       {"SOILINP", "/soil"}})));
    // Exactly one open message, so the file is opened once for the whole read.
    EXPECT_EQ(with_prefix(run.sections.at("file"), "     File \"GANTO_PLOVMETA\" opened for input on unit:").size(),
              1u);
}

// One bad file for the parameterized test below, with what the reader must log and leave behind.
struct BadLineCase {
    std::string label;
    std::string text;  // the file
    Lines messages;    // the reader's lines, in order
    bool result;       // initplovt's answer
    Facts fields;      // fields of the record afterwards
};

// Inherits PlovInputs, so each case gets the same cleared environment and its own directory.
class PlovBadLines : public PlovInputs, public ::testing::WithParamInterface<BadLineCase> {};

const std::string KEY32(32, ' ');

// Pads or cuts a key to the 32 characters the message shows; for example, 20 K's plus
// "PROJECT_AND_MORE" is 36 characters, and the first 32 end at "PROJECT_AND_".
std::string key32(const std::string& key) { return (key + KEY32).substr(0, 32); }

INSTANTIATE_TEST_SUITE_P(
    Lines, PlovBadLines,
    ::testing::Values(
        // Reading goes on after a line in error, but the record is then off.
        BadLineCase{"missing_equals",
                    "! 1\n! 2\n\n! 4\n! 5\nPROJECT=before\nSYNC_TOP\nCASE=after\n",
                    {"     No \"=\" in \"GANTO_PLOVMETA\" at line         7"},
                    false,
                    {{"PROJECT", "before"}, {"CASE", "after"}, {"SYNC_TOP", num(BADREAL3)}}},
        BadLineCase{"leading_blank_key",
                    " PROJECT=x\n",
                    {"     Unrecognized attribute  \"" + key32(" PROJECT") + "\" in \"GANTO_PLOVMETA\" at line   1"},
                    true,
                    {{"PROJECT", ""}}},
        BadLineCase{"version_is_fixed",
                    "\nVERSION3=5\n",
                    {"     Unrecognized attribute  \"" + key32("VERSION3") + "\" in \"GANTO_PLOVMETA\" at line   2"},
                    true,
                    {{"VERSION3", "1"}}},
        BadLineCase{"blank_key",
                    "=value\n",
                    {"     Unrecognized attribute  \"" + KEY32 + "\" in \"GANTO_PLOVMETA\" at line   1"},
                    true,
                    {}},
        BadLineCase{"unknown_key_upper_cased_and_cut",
                    "Bogus=1\n" + std::string(20, 'k') + "PROJECT_and_more=2\n",
                    {"     Unrecognized attribute  \"" + key32("BOGUS") + "\" in \"GANTO_PLOVMETA\" at line   1",
                     "     Unrecognized attribute  \"" + std::string(20, 'K') + "PROJECT_AND_" +
                         "\" in \"GANTO_PLOVMETA\" at line   2"},
                    true,
                    {}},
        BadLineCase{"unreadable_number_is_no_error",
                    "NPROCS=many\nSYNC_TOP=\n",
                    {"     >>--->> WARNING in subroutine STR2INT", "     No digits in  \"many"},
                    true,
                    {{"NPROCS", "-9999"}, {"SYNC_TOP", num(BADREAL3)}}}),
    [](const ::testing::TestParamInfo<BadLineCase>& i) { return i.param.label; });

TEST_P(PlovBadLines, AreReportedWithTheirLineNumbers) {
    const BadLineCase& c = GetParam();
    // The lambda captures nothing; the child finds the file through GANTO_PLOVMETA.
    const LoggedRun run = run_logged(dir.path(), {{"GANTO_PLOVMETA", meta_file(c.text)}}, [] {
        mark_case("file");
        PlovRecord& rec = plov_mdata();
        report_outcome(initplovt(rec));
        report_record(rec);
    });
    ASSERT_EQ(run.status, 0);
    // The switch is expected on exactly when the answer is true.
    EXPECT_TRUE(
        holds_facts(run.facts, {{"result", c.result ? "true" : "false"}, {"plovmeta", c.result ? "on" : "off"}}));
    EXPECT_TRUE(holds_facts(run.facts, c.fields));
    Lines got;
    // For each log line, every expected message it starts with is collected, so a message that is
    // missing, repeated or out of order makes the list differ from c.messages.
    for (const std::string& l : run.sections.at("file")) {
        for (const std::string& m : c.messages) {
            if (l.rfind(m, 0) == 0) got.push_back(m);
        }
    }
    EXPECT_EQ(got, c.messages);
}

// A directory given as the file fails at every read: one report, then the file is closed.
TEST_F(PlovInputs, ReadErrorStopsTheReaderAndClosesTheFile) {
    // The directory's path is given as the file, so the reader fails at its first read rather than
    // at the open.
    const LoggedRun run = run_logged(dir.path(), {{"GANTO_PLOVMETA", dir.path()}}, [] {
        mark_case("dir");
        PlovRecord rec;
        report_outcome(initplovt(rec));
        report_fact("units", std::to_string(open_units()));
    });
    ASSERT_EQ(run.status, 0);
    // Units at 0 shows that the unit was closed even though the read failed.
    EXPECT_TRUE(holds_facts(run.facts, {{"result", "false"}, {"plovmeta", "off"}, {"units", "0"}}));
    // Exactly one line starts with "     Error", so the reader stops after its first failed read
    // instead of retrying each line; the status is compared just as logged.
    EXPECT_EQ(with_prefix(run.sections.at("dir"), "     Error"),
              Lines{"     Error        21  reading \"GANTO_PLOVMETA\" at line   1"});
}

TEST_F(PlovInputs, MissingFileLeavesRecordAndSwitchAlone) {
    // A file that does not exist is refused at the open, so no line is read.
    const LoggedRun run = run_logged(dir.path(), {{"GANTO_PLOVMETA", dir.file("absent.txt")}}, [] {
        PlovRecord rec;
        rec.PROJECT = "kept";
        mark_case("missing");
        report_outcome(initplovt(rec));
        report_fact("PROJECT", std::string(rec.PROJECT.trimmed()));
    });
    ASSERT_EQ(run.status, 0);
    // The record is left as it was, the switch is off, and the lookup failure is logged before the
    // metadata message.
    EXPECT_TRUE(holds_facts(run.facts, {{"result", "false"}, {"plovmeta", "off"}, {"PROJECT", "kept"}}));
    expect_in_order(run.sections.at("missing"), {" ERROR: input file not found: GANTO_PLOVMETA",
                                                 "     Could not open PLOV metadata file \"GANTO_PLOVMETA\""});
}

TEST_F(PlovInputs, ModuleRecordIsReadOnce) {
    const std::string path = meta_file("PROJECT=first\n");
    const LoggedRun run = run_logged(dir.path(), {{"GANTO_PLOVMETA", path}}, [&] {
        // initplova fills the module's record from GANTO_PLOVMETA.
        report_fact("first", initplova() ? "true" : "false");
        // The file is removed between the calls, so a second read of it would fail or log
        // something.
        std::filesystem::remove(path);
        mark_case("second");
        report_fact("second", initplova() ? "true" : "false");
        mark_case("end");
        report_fact("PROJECT", std::string(plov_mdata().PROJECT.trimmed()));
    });
    ASSERT_EQ(run.status, 0);
    // The second call still answers true, PROJECT still holds the first value, and its section is
    // empty, so the module's record is read only once.
    EXPECT_TRUE(holds_facts(run.facts, {{"first", "true"}, {"second", "true"}, {"PROJECT", "first"}}));
    EXPECT_EQ(run.sections.at("second"), Lines{});
}

// ---- Created files ----

TEST_F(PlovInputs, CreatedFilesCarryTheRecordFromTheEnvironment) {
    const std::string a = dir.file("a.nc"), b = dir.file("b.nc");
    // Both files are created in one process, and each must carry the same attributes. "Air study
    // " loses its trailing blanks, BNDY_GASC_1 lands in GCBDY, SIGMA_SYNC_TOP in SYNC_TOP, "T"
    // reads as 1 and "n" as 0.
    const LoggedRun run = run_logged(dir.path(),
                                     {{"GANTO_PLOVMETA", "ENV"},
                                      {"PROJECT", "Air study  "},
                                      {"BNDY_GASC_1", "/bc/gas.nc"},
                                      {"SIGMA_SYNC_TOP", "0.7"},
                                      {"CTM_MAXSYNC", "720"},
                                      {"CTM_ABFLUX", "T"},
                                      {"PT3DFRAC", "n"}},
                                     [&] {
                                         create_file("PLOVA", a);
                                         create_file("PLOVB", b);
                                         // shut3 closes the files before ncdump reads them in the
                                         // test process.
                                         require(shut3());
                                     });
    ASSERT_EQ(run.status, 0);
    const Lines want = dumped_record({{"PROJECT", "Air study"},
                                      {"GCBDY", "/bc/gas.nc"},
                                      {"SYNC_TOP", "0.7f"},
                                      {"MAXSYNC", "720"},
                                      {"ABFLUX", "1"},
                                      {"PT3DFRAC", "0"}});
    EXPECT_EQ(attributes_after_history(a), want);
    EXPECT_EQ(attributes_after_history(b), want);
}

TEST_F(PlovInputs, CreatedFilesCarryTheRecordFromAFile) {
    const std::string a = dir.file("a.nc");
    // In the file the attribute names serve as keys (SPONSOR, OCEAN, WBDUST_VELK), which the
    // environment does not offer. "MODIS" fits within the field, and "y" reads as 1.
    const std::string text = "SPONSOR=The agency\nOCEAN=/ocean.nc\nWBDUST_VELK=MODIS\nLAYPDATE=2026100\nKZMIN=y\n";
    const LoggedRun run = run_logged(dir.path(), {{"GANTO_PLOVMETA", meta_file(text)}}, [&] {
        create_file("PLOVA", a);
        require(shut3());
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(attributes_after_history(a), dumped_record({{"SPONSOR", "The agency"},
                                                          {"OCEAN", "/ocean.nc"},
                                                          {"WBDUST_VELK", "MODIS"},
                                                          {"LAYPDATE", "2026100"},
                                                          {"KZMIN", "1"}}));
}

// A record that could not be read is off: files are created, without it.
TEST_F(PlovInputs, FailedRecordLeavesCreatedFilesWithout) {
    const std::string a = dir.file("a.nc");
    // "PROJECT" without "=" makes the read fail, so creation still succeeds, as require passes,
    // but the record stays off.
    const LoggedRun run = run_logged(dir.path(), {{"GANTO_PLOVMETA", meta_file("PROJECT\n")}}, [&] {
        create_file("PLOVA", a);
        require(shut3());
    });
    ASSERT_EQ(run.status, 0);
    // Nothing follows HISTORY, so no PLOV attribute is written, not even VERSION3.
    EXPECT_EQ(attributes_after_history(a), Lines{});
}

// ---- The log block ----

const std::string RULE = "     -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";
// The first line after the rule names the block; each field's line follows it in ATTRIBUTES order,
// and a second rule closes it.
const std::string HEADING = "     PLOV Metadata....................................";

// The block of a record holding its initial values, with the values given shown in place of theirs.
Lines logged_block(const std::map<std::string, std::string>& values = {}) {
    // The block starts with the rule and this heading, and ends with the rule again.
    Lines lines = {RULE, HEADING};
    for (const auto& [name, type] : ATTRIBUTES) {
        std::string shown;
        if (type == Att::text) shown = "";
        // The log shows the float's missing value in E format, with a leading blank where a sign
        // would go.
        if (type == Att::f) shown = " -9.999000E+36";
        // VERSION3 is right-aligned to 5 characters, and other integers print the word MISSING.
        if (type == Att::i) shown = name == "VERSION3" ? "    1" : "MISSING";
        // These five counts are the exception: they print -9999 right-aligned to 7 characters, as
        // in "  -9999".
        for (const char* n : {"NPROCS", "MAXSYNC", "MINSYNC", "EMISDATE", "LAYPDATE"}) {
            if (name == n) shown = "  -9999";
        }
        const auto v = values.find(name);
        // A given value replaces the initial display, so values must be passed in exactly as the
        // log renders them.
        if (v != values.end()) shown = v->second;
        // Each line is the name padded to 16 characters, then "= " and the value, with trailing
        // blanks dropped, so a blank text ends the line at "=".
        lines.push_back(std::string(trim_blanks("     " + padded(name, 16) + "= " + shown)));
    }
    lines.push_back(RULE);
    return lines;
}

// 494 characters in all: the slash plus 493.
const std::string PATH494 = "/" + std::string(493, 'p');

// Child side: a record with its initial values and a few fields changed.
PlovRecord logged_record() {
    PlovRecord rec;
    // The initial values are set first, so every field left alone shows its initial display in the
    // block.
    plov_initial_values(rec);
    // The trailing blanks are stored but do not show in the log.
    rec.PROJECT = "Air study   ";
    rec.SYNC_TOP = 0.7f;
    rec.MINSYNC = 60;
    // Flags log as T for 1 and F for 0; the 2 given to PT3DFRAC below logs as INVALID.
    rec.CTM_CKSUM = 1;
    rec.WB_DUST = 0;
    rec.PT3DFRAC = 2;
    // The path is sized so that its log line comes to exactly 512 characters.
    rec.CSQYDATA = PATH494;
    return rec;
}

// logged_record as the log renders it: 0.7 becomes "  7.000000E-01" and 60 is right-aligned to 7
// characters.
const std::map<std::string, std::string> LOGGED_VALUES = {
    {"PROJECT", "Air study"}, {"SYNC_TOP", "  7.000000E-01"}, {"MINSYNC", "     60"}, {"CTM_CKSUM", "T"},
    {"WB_DUST", "F"},         {"PT3DFRAC", "INVALID"},        {"CSQYDATA", PATH494}};

TEST_F(PlovInputs, LogBlockShowsEveryFieldInAttributeOrder) {
    const LoggedRun run = run_logged(dir.path(), {}, [] {
        // The log calls refuse while the switch is off, so it is turned on first.
        metadata_switches_state().plovmeta = true;
        // The module's record is set to its initial values, so the first block has a known
        // content.
        plov_initial_values(plov_mdata());
        mark_case("initial");
        // logplov1 logs the module's record, while logplovm below logs the record that is passed
        // to it.
        report_fact("initial", logplov1() ? "true" : "false");
        mark_case("changed");
        report_fact("changed", logplovm(logged_record()) ? "true" : "false");
        mark_case("end");
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"initial", "true"}, {"changed", "true"}}));
    EXPECT_EQ(run.sections.at("initial"), logged_block());
    const Lines changed = run.sections.at("changed");
    EXPECT_EQ(changed, logged_block(LOGGED_VALUES));
    // The longest path that fits a line of 512 characters after the name and "= ".
    EXPECT_TRUE(has_line(changed, "     CSQYDATA        = " + PATH494));
    // "CSQYDATA" padded to 16, plus "= " is 18 characters, and 18 + 494 = 512.
    EXPECT_EQ(("CSQYDATA        = " + PATH494).size(), 512u);
}

TEST_F(PlovInputs, LogBlockNeedsTheRecordActive) {
    const std::string out = dir.file("block.txt");
    // The switch is never turned on here, so all three ways of logging must refuse.
    const LoggedRun run = run_logged(dir.path(), {{"PLOVOUT", out}}, [] {
        for (const char* label : {"module", "caller", "file"}) {
            mark_case(label);
            const bool ok = std::string(label) == "module"   ? logplov1()
                            : std::string(label) == "caller" ? logplovm(logged_record())
                                                             : logplovfm("PLOVOUT", logged_record());
            report_fact(label, ok ? "true" : "false");
        }
    });
    ASSERT_EQ(run.status, 0);
    const Lines warning = {"", "     >>--->> WARNING in subroutine MODATTS3/LOGPLOV",
                           "     Error:  PLOV metadata not active", ""};
    for (const char* label : {"module", "caller", "file"}) {
        EXPECT_EQ(run.facts.at(label), "false") << label;
        // Each refusal gives the same four-line warning, whichever record or destination is asked
        // for.
        EXPECT_EQ(run.sections.at(label), warning) << label;
    }
    // No file exists afterwards, so logplovfm refuses before it opens PLOVOUT.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(PlovInputs, LogBlockIntoAFile) {
    const std::string out = dir.file("block.txt");
    // NOWHERE names a file in a directory that does not exist, so its open must fail.
    const LoggedRun run = run_logged(dir.path(), {{"PLOVOUT", out}, {"NOWHERE", dir.file("no/such/dir/x.txt")}}, [] {
        metadata_switches_state().plovmeta = true;
        mark_case("nowhere");
        // The failed open is reported, and the call answers false.
        report_fact("nowhere", logplovfm("NOWHERE", logged_record()) ? "true" : "false");
        mark_case("repeated");
        // Each call must give back its unit: there are 90 of them.
        bool all = true;
        // 100 calls are more than there are units, so a unit kept by any call would make the later
        // calls fail.
        for (int i = 0; i < 100; ++i) all = logplovfm("PLOVOUT", logged_record()) && all;
        report_fact("repeated", all ? "true" : "false");
        // After all the calls no unit stays open.
        report_fact("units", std::to_string(open_units()));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"nowhere", "false"}, {"repeated", "true"}, {"units", "0"}}));
    const Lines& nowhere = run.sections.at("nowhere");
    expect_in_order(nowhere,
                    {"     ERROR: file not opened successfully", "     >>--->> WARNING in subroutine MODATTS3/LOGPLOV",
                     "     Error:  could not open \"NOWHERE\""});
    // After 100 calls the file holds a single block, so each call starts the file anew instead of
    // adding to it.
    EXPECT_EQ(read_lines(out), logged_block(LOGGED_VALUES));
}

}  // namespace
}  // namespace ganto
