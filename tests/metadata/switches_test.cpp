// The metadata switches, read once per run at the first creation, and what each setting gives the files
// created afterwards; the helpers the conventions share; the reserved product record.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// Checks three helpers against tables of inputs and expected answers. On a failure it prints the
// input through shown, so blank and empty texts can be told apart.
TEST(MetadataHelpers, Str2logIscommentDblerr) {
    // The table requires str2log to skip leading blanks and one leading period, then answer 1 or 0
    // from the next letter, as "  f" gives 0 and ".T." gives 1. Digits, a lone period, blank or
    // empty text, and a blank after the period give MISSINT3.
    const std::vector<std::pair<std::string, int32_t>> logs = {
        {"Yes", 1},        {"  f", 0},     {".T.", 1}, {".n", 0},     {"1", MISSINT3},  {".", MISSINT3},
        {"   ", MISSINT3}, {"", MISSINT3}, {"t", 1},   {"No way", 0}, {". Y", MISSINT3}};
    for (const auto& [text, want] : logs) EXPECT_EQ(str2log(text), want) << shown(text);

    // A line counts as a comment when its first non-blank characters are #, //, $ or !. A single
    // slash, a ! after a word, and blank or empty lines do not count.
    const std::vector<std::pair<std::string, bool>> comments = {{"  # text", true}, {"//x", true},  {"$", true},
                                                                {" ! note", true},  {"/ x", false}, {"word!", false},
                                                                {"   ", false},     {"", false}};
    for (const auto& [line, want] : comments) EXPECT_EQ(iscomment(line), want) << shown(line);

    struct Pair {
        double p, q;
        bool differ;
    };
    // The finite cases fix the tolerance. Near 1, a gap of 1e-5 agrees but 1e-4 differs. Against
    // 0, 3e-8 agrees but 4e-8 differs. At 1000, 0.01 agrees but 0.02 differs. Equal magnitudes of
    // opposite sign always differ.
    for (const Pair& c : std::vector<Pair>{{1, 1, false},
                                           {1, 1.00001, false},
                                           {1, 1.0001, true},
                                           {0, 3.0E-8, false},
                                           {0, 4.0E-8, true},
                                           {1000, 1000.01, false},
                                           {1000, 1000.02, true},
                                           {-5, 5, true},
                                           // A NaN agrees with nothing, itself included.
                                           {NAN, NAN, true},
                                           {NAN, 1, true},
                                           {0, NAN, true},
                                           // Magnitudes whose squares overflow keep the relative test.
                                           {1e200, -1e200, true},
                                           {1e200, 1e200, false},
                                           {1e200, 1.00001e200, false},
                                           {1e200, 1.0001e200, true},
                                           {DBL_MAX, -DBL_MAX, true},
                                           {DBL_MAX, DBL_MAX, false},
                                           {INFINITY, INFINITY, false},
                                           {INFINITY, -INFINITY, true},
                                           {INFINITY, DBL_MAX, true},
                                           {1e-300, 0, false}}) {
        EXPECT_EQ(dblerr(c.p, c.q), c.differ) << c.p << " " << c.q;
    }
}

// envlog must answer -9999 for an unset or unreadable variable without touching the caller's error
// flag.
TEST(MetadataHelpers, EnvlogLeavesTheErrorFlag) {
    TempDir dir;
    // The body runs with the given variables in the temporary directory, and what it passes to
    // report_fact is checked afterwards in run.facts.
    const auto run = run_logged(dir.path(), {{"FLAG_TRUE", "TRUE"}, {"FLAG_ODD", "2"}}, [&] {
        ::unsetenv("FLAG_UNSET");
        // Both starting values are tried, so "-9999 0" and "-9999 1" show that the flag is neither
        // set nor cleared.
        for (bool flag : {false, true}) {
            bool eflag = flag;
            const int32_t v = envlog("FLAG_UNSET", "a flag", eflag);
            report_fact("unset " + std::to_string(flag), std::to_string(v) + " " + std::to_string(eflag));
        }
        bool eflag = false;
        report_fact("true", std::to_string(envlog("FLAG_TRUE", "a flag", eflag)));
        // "2" is not a logical value: the answer is -9999, and the flag, still false from the line
        // above, stays 0.
        report_fact("odd", std::to_string(envlog("FLAG_ODD", "a flag", eflag)) + " " + std::to_string(eflag));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(
        holds_facts(run.facts, {{"unset 0", "-9999 0"}, {"unset 1", "-9999 1"}, {"true", "1"}, {"odd", "-9999 0"}}));
}

// The header of a created file with the values that change from run to run (stamps, version) masked.
std::string masked_header(const std::string& path) {
    std::string out;
    // A line that starts with one of the five attribute heads keeps its tab-indented name and gets
    // "*" as its value. For example, "\t\t:CDATE = <value> ;" becomes "\t\t:CDATE = * ;", so
    // headers from separate runs compare equal.
    for (std::string l : split_lines(ncdump_header(path))) {
        for (const char* name : {"GANTO_VERSION", "CDATE", "CTIME", "WDATE", "WTIME"}) {
            const std::string head = "\t\t:" + std::string(name) + " = ";
            // rfind from position 0 matches only at the start of the line, so this is a prefix
            // test.
            if (l.rfind(head, 0) == 0) l = head + "* ;";
        }
        out += l + "\n";
    }
    return out;
}

// env holds the run's settings. between runs after ONE is created and before TWO. first describes
// ONE, while TWO always gets a default Description, so header differences between scenarios come
// from the switches.
struct Scenario {
    std::vector<std::pair<std::string, std::string>> env;
    std::function<void()> between = [] {};  // run between the two creations
    Description first{};
};
struct Outcome {
    // Stays -1 unless the run fills it in.
    int status = -1;
    Lines log;
    std::string one, two;  // masked headers; empty when the file was not created
};

// Creates ONE, then TWO, in a fresh run with the settings; the metadata switches are unset unless given.
Outcome run_scenario(const Scenario& s) {
    TempDir dir;
    write_file(dir.file("text.txt"), "free text\n");
    // This copy replaces the "{TEXT}" value with the path of the text file written above, which
    // exists only inside this run's directory.
    std::vector<std::pair<std::string, std::string>> env = s.env;
    for (auto& [name, value] : env) {
        if (value == "{TEXT}") value = dir.file("text.txt");
    }
    const auto run = run_logged(dir.path(), env, [&] {
        // Each switch not named in s.env is unset, so values inherited from the outer environment
        // cannot reach a scenario. The loop checks s.env, whose names match the copy's.
        for (const char* n : {"GANTO_CFMETA", "GANTO_PLOVMETA", "GANTO_VORNEMETA", "GANTO_TEXTMETA"}) {
            bool given = false;
            for (const auto& kv : s.env) given = given || kv.first == n;
            if (!given) ::unsetenv(n);
        }
        s.first.apply();
        setenvvar("ONE", dir.file("one.nc"));
        open3("ONE", FSNEWFILE3, "SWTEST");
        // Runs after the first creation, which is where the tests expect the switches to be read.
        s.between();
        Description{}.apply();
        setenvvar("TWO", dir.file("two.nc"));
        open3("TWO", FSNEWFILE3, "SWTEST");
        shut3();
    });
    Outcome o;
    o.status = run.status;
    o.log = run.log;
    // A file that was not created leaves its header empty, which is how a refused creation is
    // detected.
    if (std::filesystem::exists(dir.file("one.nc"))) o.one = masked_header(dir.file("one.nc"));
    if (std::filesystem::exists(dir.file("two.nc"))) o.two = masked_header(dir.file("two.nc"));
    return o;
}

bool has(const std::string& header, const std::string& text) { return header.find(text) != std::string::npos; }

TEST(MetadataSwitches, EachSettingGivesItsConventionAndNothingElse) {
    // All four switches unset; this header is the baseline the other scenarios compare against.
    const Outcome none = run_scenario({});
    ASSERT_EQ(none.status, 0);
    ASSERT_FALSE(none.one.empty());
    // As created files have always been: the header ends with "HISTORY", and only the file's own variables.
    EXPECT_TRUE(has(none.one, "\t\t:HISTORY = \"\" ;\n}\n")) << none.one;
    // No COL( coordinate variable, no Conventions attribute and no free-text attribute.
    EXPECT_FALSE(has(none.one, "COL(") || has(none.one, "Conventions") || has(none.one, "TEXT_MDATA"));
    EXPECT_EQ(none.two, none.one);
    // With every switch unset, the log must not mention the metadata module or the product record.
    for (const std::string& l : none.log) {
        EXPECT_EQ(l.find("MODATTS3"), std::string::npos) << l;
        EXPECT_EQ(l.find("VORNE metadata"), std::string::npos) << l;
    }

    // Explicit "off" values in several spellings (N, none, NONE, None) must match the unset
    // baseline exactly.
    const Outcome off = run_scenario(
        {{{"GANTO_CFMETA", "N"}, {"GANTO_PLOVMETA", "none"}, {"GANTO_VORNEMETA", "NONE"}, {"GANTO_TEXTMETA", "None"}}});
    EXPECT_EQ(off.one, none.one);

    // CF adds Conventions as the last global attribute, after HISTORY, plus a COL coordinate
    // variable and a lambert_conformal_conic variable, in both ONE and TWO.
    const Outcome cf = run_scenario({{{"GANTO_CFMETA", "Y"}}});
    for (const std::string* h : {&cf.one, &cf.two}) {
        EXPECT_TRUE(has(*h, "\t\t:HISTORY = \"\" ;\n\t\t:Conventions = \"CF-1.0\" ;\n}\n")) << *h;
        EXPECT_TRUE(has(*h, "\tdouble COL(COL) ;") && has(*h, "\tchar lambert_conformal_conic ;"));
        EXPECT_FALSE(has(*h, "TEXT_MDATA") || has(*h, "PLOVVERS"));
    }

    // An unreadable value is logged as a bad variable, and the file comes out as if CF were off.
    const Outcome bad = run_scenario({{{"GANTO_CFMETA", "maybe"}}});
    EXPECT_TRUE(has_line(bad.log, "     Bad environment vble \"GANTO_CFMETA\""));
    EXPECT_EQ(bad.one, none.one);

    // The product record is reserved: logged once, at the first creation; files as without it.
    const Outcome vorne = run_scenario({{{"GANTO_VORNEMETA", "product.txt"}}});
    // Exactly one notice across the two creations, because the switch is read only at the first.
    EXPECT_EQ(with_prefix(vorne.log, "     VORNE metadata not yet implemented").size(), 1u);
    EXPECT_EQ(vorne.one, none.one);
    EXPECT_EQ(vorne.two, none.one);

    // In their order: CF, then free text.
    const Outcome both = run_scenario({{{"GANTO_CFMETA", "Y"}, {"GANTO_TEXTMETA", "{TEXT}"}}});
    for (const std::string* h : {&both.one, &both.two}) {
        EXPECT_TRUE(has(*h, "\t\t:Conventions = \"CF-1.0\" ;\n\t\t:TEXT_MDATA = \"free text"));
    }
}

TEST(MetadataSwitches, ReadOnceAtTheFirstCreationEvenAFailedOne) {
    // Changing the setting after the first creation changes nothing.
    const Outcome later = run_scenario({{{"GANTO_CFMETA", "N"}}, [] { ::setenv("GANTO_CFMETA", "Y", 1); }});
    EXPECT_FALSE(later.two.empty());
    EXPECT_FALSE(has(later.two, "Conventions"));

    // A first creation that is refused reads them all the same.
    Description refused;
    // MXVARS3 + 1 variables is one more than the limit, so ONE is refused. The switch is then
    // unset, yet TWO carries Conventions, so the read happened at the refused creation.
    refused.vars.resize(MXVARS3 + 1, DescVar{"V"});
    const Outcome failed = run_scenario({{{"GANTO_CFMETA", "Y"}}, [] { ::unsetenv("GANTO_CFMETA"); }, refused});
    EXPECT_TRUE(failed.one.empty());
    EXPECT_TRUE(has(failed.two, "Conventions"));
}

TEST(MetadataSwitches, ProductRecordEntriesAnswerFalse) {
    TempDir dir;
    // BINF carries the "BIN:" prefix, which the expected warning below shows is not a netCDF file;
    // NCF is plain netCDF.
    const std::vector<std::pair<std::string, std::string>> env = {{"BINF", "BIN:" + dir.file("b.bin")},
                                                                  {"NCF", dir.file("n.nc")}};
    const auto run = run_logged(dir.path(), env, [&] {
        Description{}.apply();
        // Both files must be created before the product-record calls are tried.
        require(open3("BINF", FSNEWFILE3, "SWTEST") && open3("NCF", FSNEWFILE3, "SWTEST"));
        // 7 marks the record as untouched. The "netcdf" fact "0070" expects it to keep that value,
        // while the slot lookup later expects 3, the value stored just below.
        int32_t record = 7;
        // The switch state reported below stays 0, so writing through vorne_metadata() does not
        // change metadata_switches_state().vornemeta.
        vorne_metadata() = 3;
        // Each mark_case opens a named section that collects the log lines up to the next mark;
        // "end" closes the last section.
        mark_case("binary");
        // The warning names "BINF" without the trailing blanks, so padded names are trimmed before
        // they are looked up.
        report_fact("binary", std::to_string(setvornea("BINF  ", record)));
        mark_case("not open");
        // For a name that was never opened, isvorne and getvornet both answer false, and each logs
        // its own "not yet open" warning.
        const bool is = isvorne("NOPE");
        report_fact("not open", std::to_string(is) + std::to_string(getvornet("NOPE  ", record)));
        mark_case("netcdf");
        // On an open netCDF file, both calls answer false and each logs the not-implemented
        // notice, which gives the two identical lines expected for this section.
        const bool got = getvornef("NCF");
        const bool set = setvornec("NCF");
        report_fact("netcdf", std::to_string(got) + std::to_string(set) + std::to_string(record) +
                                  std::to_string(metadata_switches_state().vornemeta));
        mark_case("get by slot");
        // name2fid turns the logical name into the slot number that getvorne1 expects.
        const bool one = getvorne1(name2fid("NCF"), record);
        report_fact("get by slot", std::to_string(one) + std::to_string(record));
        mark_case("end");
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(
        holds_facts(run.facts, {{"binary", "0"}, {"not open", "00"}, {"netcdf", "0070"}, {"get by slot", "03"}}));
    const Lines vorne = {"     VORNE metadata not yet implemented"};
    EXPECT_EQ(run.sections.at("binary"), (Lines{"", "     >>--->> WARNING in subroutine MODATTS3/SETVORNEA",
                                                "     File \"BINF\" not netCDF", ""}));
    EXPECT_EQ(
        run.sections.at("not open"),
        (Lines{"", "     >>--->> WARNING in subroutine MODATTS3/ISVORNE", "     File \"NOPE\" not yet open", "", "",
               "     >>--->> WARNING in subroutine MODATTS3/GETVORNE", "     File \"NOPE\" not yet open", ""}));
    EXPECT_EQ(run.sections.at("netcdf"), vorne + vorne);
    EXPECT_EQ(run.sections.at("get by slot"), vorne);
}

}  // namespace
}  // namespace ganto
