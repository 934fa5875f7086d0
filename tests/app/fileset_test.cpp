// File sets: numbered paths, keyed description lines, the caller's set description, creating, opening,
// checking and closing sets of one and of several numbered files, and prompting for a set.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ganto/app.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// The last n lines (all of them when there are fewer).
Lines last(const Lines& lines, std::size_t n) {
    // The copy starts at the end less min(n, size), so an n past the length takes the whole vector
    // instead of reaching before its start: with 3 lines and n 5 it starts at the first line.
    return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end());
}

// The log, for the message of a failed expectation.
std::string dump(const Lines& log) {
    // Each line gets its own line end, so an empty log gives the empty string and a log of two
    // lines "a" and "b" gives "a\nb\n".
    std::string s;
    for (const std::string& l : log) s += l + "\n";
    return s;
}

// ---- Numbered paths ----

struct AppendCase {
    std::string path;
    int n;
    std::size_t outlen;
    // The status appendname should give: 0 when the numbered path was written, -1 when it was
    // refused and the output left as it was.
    int status;
    std::string result;  // the output field without its trailing blanks; "untouched" leaves it all "#"
};

// The cases fix the rule: the number goes before the last dot of the whole path, even one in a
// folder name ("/d.x/landuse" gives "/d.1.x/landuse"), only 1 to 99 are taken, and a path without
// a dot is refused. A result longer than the output is cut ("/d/landuse.1.ncf", 16 characters,
// into 15), but an output shorter than the path itself (13 against 14) is refused. The path padded
// with blanks to 256 counts whole, so an output of 255 refuses it.
TEST(AppendName, InsertsTheNumberBeforeTheLastDot) {
    const std::string padded256 = padded("/d/landuse.ncf", 256);
    const std::vector<AppendCase> cases = {
        {"/d/landuse.ncf", 1, 256, 0, "/d/landuse.1.ncf"},
        {padded256, 12, 256, 0, "/d/landuse.12.ncf"},
        {"/d/landuse.ncf", 99, 256, 0, "/d/landuse.99.ncf"},
        {"/d.x/landuse", 1, 256, 0, "/d.1.x/landuse"},
        {"/d/a.b.nc", 3, 256, 0, "/d/a.b.3.nc"},
        {"/d/landuse.ncf", 1, 15, 0, "/d/landuse.1.nc"},  // cut at the output's length
        {"/d/landuse", 1, 256, -1, "untouched"},
        {"/d/landuse.ncf", 0, 256, -1, "untouched"},
        {"/d/landuse.ncf", 100, 256, -1, "untouched"},
        {"/d/landuse.ncf", -1, 256, -1, "untouched"},
        {"/d/landuse.ncf", 1, 13, -1, "untouched"},  // output shorter than the path
        {padded256, 1, 255, -1, "untouched"},
    };
    for (const AppendCase& c : cases) {
        // The output starts as all "#" and the status as 7, a value no case expects, so a field or
        // status that appendname never wrote shows as a failure instead of passing by chance.
        std::string out(c.outlen, '#');
        int status = 7;
        appendname(c.path, c.n, out, status);
        // The path is trimmed, so the case padded to 256 characters is labelled by its text alone.
        const std::string label = "\"" + std::string(trim_blanks(c.path)) + "\" n " + std::to_string(c.n);
        EXPECT_EQ(status, c.status) << label;
        if (c.result == "untouched") {
            EXPECT_EQ(out, std::string(c.outlen, '#')) << label;
        } else {
            // A written result fills the whole output: the numbered path followed by blanks up to
            // the output's length.
            EXPECT_EQ(out, padded(c.result, c.outlen)) << label;
        }
    }
}

// ---- Keyed description lines ----

TEST(Getcfdsc, ValueAfterTheKey) {
    // Each question writes its case marker before getcfdsc runs, so any warning lands in that
    // case's section; the last question ends the run, so it must stay last.
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        std::array<Text<DESCLEN3>, MXDLINES3> lines{};  // zero bytes: lines never written
        lines[0] = "A file of a set";
        lines[3] = "/NUMBER OF FILES/   3";
        lines[4] = "/NUMBER OF VARIABLES/   12";
        lines[5] = "/NUMBER OF VARIABLES/ 99";
        lines[6] = "/LONG/ABCDEFGHIJKLMNOP   ";
        lines[7] = "/BLANKS/   ABCDEFGHIJ";
        lines[8] = "/EXACT/ABCDEFGHIJ";
        lines[9] = "/AT END/";
        // The result is bracketed so its trailing blanks show; its length is the length asked for,
        // 10 unless given.
        auto ask = [&](const std::string& label, std::string_view key, bool required, std::size_t length = 10) {
            zumsg2(case_marker(label));
            report_fact(label, "[" + getcfdsc(lines, key, required, length) + "]");
        };
        // The cases show the key is trimmed on both sides before the search and the value after it
        // is left-adjusted and trimmed: "   ABCDEFGHIJ" comes back without its blanks, though the
        // warning counts them (13), and "ABCDEFGHIJKLMNOP   " is cut to 10 with a warning naming
        // 16, its length without the trailing blanks.
        ask("files", "/NUMBER OF FILES/", true);
        ask("key left-adjusted and trimmed", "   /NUMBER OF FILES/   ", true);
        ask("first line that holds the key", "/NUMBER OF VARIABLES/", true);
        ask("long", "/LONG/", true);
        ask("leading blanks count", "/BLANKS/", true);
        ask("exact", "/EXACT/", true);
        ask("at end", "/AT END/", true);
        ask("missing, not required", "/MISSING/", false);
        ask("shorter result", "/NUMBER OF VARIABLES/", true, 2);
        // A required key that is missing ends the run with status 2, so no fact is ever reported
        // for it.
        ask("missing, required", "/MISSING/  ", true);
    });
    // The 2 is the abort of the last question; every earlier question returned normally.
    EXPECT_EQ(run.status, 2);
    const auto& f = run.facts;
    EXPECT_TRUE(holds_facts(f, {{"files", "[3         ]"},
                                {"key left-adjusted and trimmed", "[3         ]"},
                                {"first line that holds the key", "[12        ]"},
                                {"long", "[ABCDEFGHIJ]"},
                                {"leading blanks count", "[ABCDEFGHIJ]"},
                                {"exact", "[ABCDEFGHIJ]"},
                                {"at end", "[          ]"},
                                {"missing, not required", "[          ]"},
                                {"shorter result", "[12]"}}));
    // The abort happens inside getcfdsc, before report_fact can run.
    EXPECT_EQ(f.count("missing, required"), 0u);

    // The length in 6 columns.
    auto warning = [](const std::string& length6) {
        return Lines{"     INTERNAL WARNING: Length of string used to call function \"GETCFDSC\"",
                     std::string(16, ' ') + "is not long enough. Needs to be at least" + length6 +
                         "  . Trimming FDESC3D entry."};
    };
    const auto& s = run.sections;
    EXPECT_EQ(s.at("files"), Lines{});
    EXPECT_EQ(s.at("at end"), Lines{});
    EXPECT_EQ(s.at("exact"), Lines{});
    EXPECT_EQ(s.at("long"), warning("    16"));
    EXPECT_EQ(s.at("leading blanks count"), warning("    13"));
    EXPECT_EQ(s.at("shorter result"), warning("     5"));
    // The fatal message quotes the key as passed, its two trailing blanks kept, while the search
    // matched it trimmed.
    const Lines fatal = {"",
                         "     *** ERROR ABORT in subroutine GETCFDSC",
                         "     FDESC3D packet \"/MISSING/  \" was not found in NetCDF file!",
                         ""};
    EXPECT_EQ(s.at("missing, required"), fatal);
}

// ---- The caller's description of a set ----

// Variable lists of n entries: V1..Vn, all reals.
void set_lists(int n) {
    // emplace gives each optional list a fresh empty vector, so a later call replaces the lists of
    // an earlier one instead of adding to them.
    FileSetTable& t = modfileset;
    t.vnameset.emplace();
    t.vtypeset.emplace();
    t.vunitset.emplace();
    t.vdescset.emplace();
    for (int i = 1; i <= n; ++i) {
        t.vnameset->emplace_back("V" + std::to_string(i));
        t.vtypeset->push_back(ZUREAL);
        t.vunitset->emplace_back("ppmV");
        t.vdescset->emplace_back("variable V" + std::to_string(i));
    }
}

// The caller's description: nvarset variables, split as given (none: the default split is asked for).
void describe_set(int nvarset, std::optional<std::vector<int>> per_file, int nfileset = -1) {
    // An nfileset of -1 means the count comes from the split: its length, or 0 when there is no
    // split. Any other value is kept, so a case can make the file count disagree with the split.
    // Lists are built for max(nvarset, 0) entries, so a negative count builds empty lists.
    FileSetTable& t = modfileset;
    t.nvarset = nvarset;
    t.vars_per_file = per_file;
    t.nfileset = nfileset >= 0 ? nfileset : (per_file ? static_cast<int>(per_file->size()) : 0);
    set_lists(std::max(nvarset, 0));
}

// Comma-separated with no comma before the first: {2048, 952} gives "2048,952" and an empty vector
// gives "".
std::string joined(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

struct DescCase {
    std::string label;
    std::string name;  // as passed
    std::function<void()> describe;
    bool ok;
    Lines log;
    // Written as "nfileset: vars_per_file" after a check that passed, e.g. "2: 2048,952".
    std::string split{};  // nfileset: vars_per_file after the check, when it passed
};

// A missing split is replaced by files of 2048 variables with the rest in the last: 3000 gives
// 2048 and 952, 4096 gives two full files, 1 gives one file of 1, each with the two-line notice.
// The other cases give the limits: at most 9999 variables, 99 files and 2048 per file, no negative
// count, a split that sums to the total and lists at least as long as the count.
TEST(ChkSetDesc, ChecksAndCompletesTheCallersDescription) {
    const std::string defaults1 = "     Number of variables per file array is not allocated for file set LU;";
    const std::string defaults2 = "     using default of  2048 variables per file";
    // The name cases follow from member names of at most 16 characters: "ABCDEFGHIJKLMN" with 10
    // files gives "ABCDEFGHIJKLMN10", 16, and passes, one letter more gives 17 and fails. A
    // 16-character name passes with one file, whose member takes the set's own name, and fails
    // with two. "LU   " shows trimmed in every message.
    const std::vector<DescCase> cases = {
        {"3000 split by default", "LU   ", [] { describe_set(3000, std::nullopt); }, true, {defaults1, defaults2},
         "2: 2048,952"},
        {"4096 split by default", "LU", [] { describe_set(4096, std::nullopt); }, true, {defaults1, defaults2},
         "2: 2048,2048"},
        {"1 split by default", "LU", [] { describe_set(1, std::nullopt); }, true, {defaults1, defaults2}, "1: 1"},
        {"given split", "LU", [] { describe_set(3000, std::vector<int>{1000, 2000}); }, true, {}, "2: 1000,2000"},
        {"no variables", "LU  ", [] { describe_set(0, std::vector<int>{}); }, false,
         {"     Illegal number of variable for file set LU"}},
        {"split short of the total", "LU", [] { describe_set(3000, std::vector<int>{2048, 1000}); }, false,
         {"     Inconsistent number of variables in file set LU"}},
        {"2049 in one file", "LU", [] { describe_set(3000, std::vector<int>{2049, 951}); }, false,
         {"     More than 2048 variables per file in file set LU"}},
        {"file count differs from the split", "LU", [] { describe_set(3000, std::vector<int>{2048, 952}, 3); }, false,
         {"     Inconsistent number of files in file set LU"}},
        {"negative count in the split", "LU", [] { describe_set(2000, std::vector<int>{-5, 2005}); }, false,
         {"     Negative number of variables per file in file set LU"}},
        {"lists missing", "LU",
         [] {
             describe_set(2, std::vector<int>{2});
             modfileset.vunitset.reset();
         },
         false, {"     One or more variable information arrays are not allocated for file set LU"}},
        {"lists too short", "LU",
         [] {
             describe_set(2, std::vector<int>{2});
             modfileset.vdescset->pop_back();
         },
         false,
         {"     One or more variable information arrays are not as large as the number of variables in file set LU"}},
        {"10000 variables", "LU", [] { describe_set(10000, std::nullopt); }, false,
         {defaults1, defaults2, "     More than 9999 variables in file set LU"}},
        {"100 files", "LU", [] { describe_set(100, std::vector<int>(100, 1)); }, false,
         {"     More than   99 files in file set LU"}},
        {"huge count split by default", "LU",
         [] {
             describe_set(0, std::nullopt);
             modfileset.nvarset = INT_MAX;
         },
         false,
         {defaults1, defaults2, "     More than   99 files in file set LU", "     More than 9999 variables in file set LU",
          "     One or more variable information arrays are not as large as the number of variables in file set LU"}},
        {"14 characters and 10 files", "ABCDEFGHIJKLMN", [] { describe_set(10, std::vector<int>(10, 1)); }, true, {},
         "10: 1,1,1,1,1,1,1,1,1,1"},
        {"15 characters and 10 files", "ABCDEFGHIJKLMNO", [] { describe_set(10, std::vector<int>(10, 1)); }, false,
         {"     File set name ABCDEFGHIJKLMNO too long for the names of its 10 numbered files"}},
        {"16 characters and 1 file", "ABCDEFGHIJKLMNOP", [] { describe_set(3, std::vector<int>{3}); }, true, {},
         "1: 3"},
        {"16 characters and 2 files", "ABCDEFGHIJKLMNOP", [] { describe_set(3, std::vector<int>{1, 2}); }, false,
         {"     File set name ABCDEFGHIJKLMNOP too long for the names of its  2 numbered files"}},
    };
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [&] {
        for (const DescCase& c : cases) {
            zumsg2(case_marker(c.label));
            c.describe();
            // The split is read only after a check that passed, since vars_per_file is
            // dereferenced there.
            const bool ok = chksetdesc(c.name);
            report_fact(c.label, std::to_string(ok));
            if (ok) report_fact(c.label + "/split", std::to_string(modfileset.nfileset) + ": " +
                                                        joined(*modfileset.vars_per_file));
        }
    });
    // No case here ends the run, so status 0 is required before the sections are looked at; on
    // failure the whole log is printed.
    ASSERT_EQ(run.status, 0) << dump(run.log);
    Facts want;
    for (const DescCase& c : cases) {
        want[c.label] = std::to_string(c.ok);
        if (c.ok) want[c.label + "/split"] = c.split;
        // Each section must equal its expected lines exactly, so an extra message fails a case as
        // surely as a missing one; the huge count expects three limit messages in a row, so the
        // check goes on after the first.
        EXPECT_EQ(run.sections.at(c.label), c.log) << c.label;
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
}

// ---- Creating, opening, checking and closing sets ----

// A time-independent 2 x 2 grid of one layer, without variables. Description lines as given ("" a blank
// line); lines not given stay zero bytes, as a caller that never wrote them leaves them.
Description set_grid(const Lines& fdesc) {
    Description d{GRDDED3, 2, 2, 1, 1, 0, {}, 0, 0};
    d.xorig = d.yorig = -12000;
    // Two level boundaries give the single layer.
    d.levels = {1.0f, 0.5f};
    d.gdnam = "SETGRID";
    d.lines = fdesc;
    return d;
}

// The current description: the grid of the sets.
void describe_grid(const Lines& fdesc = {"A file set of the tests"}) { set_grid(fdesc).apply(); }

// A file of a set made by hand: the grid with its own description lines and the variables names[0..],
// created through open3 under a logical name of its own and closed again.
void make_file(const std::string& path, const Lines& fdesc, const Lines& names) {
    Description d = set_grid(fdesc);
    for (const std::string& n : names) d.vars.push_back({n});
    d.apply();
    ::setenv("HANDMADE", path.c_str(), 1);
    // close3 runs only when open3 has created the file. The one logical name HANDMADE serves every
    // hand-made file, its value overwritten each time, since setenv's last argument is 1.
    require(open3("HANDMADE", FSNEWFILE3, "SETTEST") && close3("HANDMADE"));
}

// The open set's files and variables, "LU1,LU2 | V1@LU1 V2@LU2"; "not open" when it is not.
std::string set_state(std::string_view name) {
    // index1 gives the set's 1-based slot among the table's names, 0 when absent, hence slot - 1
    // below.
    const int slot = index1(name, MXFILESETS, modfileset.rnames);
    if (slot == 0) return "not open";
    const FileSetInfo& info = modfileset.file_info[static_cast<std::size_t>(slot - 1)];
    std::string s;
    for (const auto& l : info.lnames) s += (s.empty() ? "" : ",") + l.str();
    s += " |";
    // Each variable is shown with the member that holds it, in the set's order: a split of {2, 1,
    // 2} reads "V1@LU1 V2@LU1 V3@LU2 V4@LU3 V5@LU3".
    for (const SetVar& v : info.vars) s += " " + v.name.str() + "@" + v.file.str();
    if (info.readonly) s += " | read-only";
    return s;
}

// The taken slots of the set table and of the file table, and the count of open sets.
std::string tables() {
    std::string s = "sets:";
    // Free slots of the set table hold MISSNAME3 and are skipped; file table entries are skipped
    // when MISSNAME3 or empty, both counting as free here.
    for (const auto& n : modfileset.rnames) {
        if (!(n == MISSNAME3)) s += " " + n.str();
    }
    s += " files:";
    for (int fid = 1; fid <= MXFILES3; ++fid) {
        if (!(entry(fid).LNAME == MISSNAME3) && !(entry(fid).LNAME == "")) s += " " + entry(fid).LNAME.str();
    }
    return s + " open sets: " + std::to_string(modfileset.nopensets);
}

// The description lines of the open file, "n:text" for every line that is not blank (or zero bytes).
std::string desc_lines() {
    std::string s;
    for (int i = 0; i < MXDLINES3; ++i) {
        const std::string_view l = cdesc3.FDESC3D[static_cast<std::size_t>(i)].view();
        // The character set is built with its length, 2, so it holds a zero byte as well as a
        // blank, where a literal alone would end at the zero byte; a line of only these, blank or
        // never written, is left out.
        if (l.find_first_not_of(std::string_view(" \0", 2)) == std::string_view::npos) continue;
        // Numbers from 1, separators only between items, e.g. "1:A file set of the tests |
        // 4:/NUMBER OF VARIABLES/   5".
        s += (s.empty() ? "" : " | ") + std::to_string(i + 1) + ":" + std::string(trim_blanks(l));
    }
    return s;
}

// The log with each report of an opened file shortened to "opened NAME as STATUS".
Lines reports_shortened(const Lines& log) {
    // A report is an empty line followed by a line that starts with five blanks and a quote and
    // holds "\" opened as ". From `     "LU1" opened as NEW(READ-WRITE )` the name is the text
    // between the six-character lead and the found position, so the line becomes "opened LU1 as
    // NEW(READ-WRITE )".
    const std::string lead = "     \"", mid = "\" opened as ";
    Lines out;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const std::size_t at = i + 1 < log.size() ? log[i + 1].find(mid) : std::string::npos;
        if (log[i].empty() && at != std::string::npos && log[i + 1].rfind(lead, 0) == 0) {
            const std::string& h = log[i + 1];
            out.push_back("opened " + h.substr(lead.size(), at - lead.size()) + " as " + h.substr(at + mid.size()));
            while (i < log.size() && log[i] != "     Time-independent data.") ++i;
            continue;
        }
        out.push_back(log[i]);
    }
    return out;
}

Lines warning(const std::string& caller, const std::string& msg) {
    // The empty lines around a warning are lines of the log, so an expected section adds this
    // block as four lines.
    return {"", "     >>--->> WARNING in subroutine " + caller, "     " + msg, ""};
}

struct SetRun {
    int status;
    std::map<std::string, std::string> facts;
    // Sections come from the shortened log so they compare with one-line reports; the raw log is
    // kept for the message of a failed expectation.
    Sections sections;  // reports shortened
    Lines log;
};

SetRun run_sets(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& env,
                const std::function<void()>& body) {
    const auto r = run_logged(dir.path(), env, [&] {
        // The first creation of the run reads the creation switches: done here, before the first case.
        make_file(dir.file("first.nc"), {}, {"V1"});
        // The file is deleted again so it takes no part in any case.
        std::filesystem::remove(dir.file("first.nc"));
        body();
    });
    return {r.status, r.facts, log_sections(reports_shortened(r.log)), r.log};
}

// Starts a log section under the label; the lines up to the next marker belong to it.
void mark(const std::string& label) { zumsg2(case_marker(label)); }

TEST(FileSet, NumberedSetIsCreatedAndReadBack) {
    TempDir dir;
    const auto run = run_sets(dir, {{"LU", dir.file("lu.nc")}}, [&] {
        mark("create");
        describe_grid();
        // The split {2, 1, 2} makes three numbered files, LU1 holding V1 and V2, LU2 V3, LU3 V4
        // and V5; openset sets LU1 to LU3 to lu.1.nc to lu.3.nc, the number before the dot.
        describe_set(5, std::vector<int>{2, 1, 2});
        report_fact("create", std::to_string(openset("LU", FSNEWFILE3, "SETTEST")));
        report_fact("create/set", set_state("LU"));
        report_fact("create/tables", tables());
        for (const char* n : {"LU1", "LU2", "LU3"}) report_fact(std::string("env ") + n, std::getenv(n));
        report_fact("create/lines", desc_lines());
        report_fact("create/blanked", std::string(cdesc3.FDESC3D[1].view()) == std::string(80, ' ') &&
                                              std::string(cdesc3.FDESC3D[3].view()) == std::string(80, ' ')
                                          ? "yes" : "no");
        // The description left current is that of the last file created, LU3, with its two
        // variables.
        report_fact("create/last file", std::to_string(bdesc3.NVARS) + " " + cdesc3.VNAME3D[0].str() + " " +
                                            cdesc3.VNAME3D[1].str());
        mark("close");
        report_fact("close", std::to_string(closeset("LU")));
        report_fact("close/tables", tables());

        // Read back with nothing of the caller's description: the counts come from the files.
        mark("read back");
        modfileset.nfileset = modfileset.nvarset = 0;
        modfileset.vars_per_file.reset();
        // With the member names unset, the names must be built again from LU's own path, and the
        // read-back set shows they are.
        for (const char* n : {"LU1", "LU2", "LU3"}) ::unsetenv(n);
        report_fact("read back", std::to_string(openset("LU", FSREADONLY3, "SETTEST")));
        report_fact("read back/set", set_state("LU"));
        report_fact("read back/last file", std::to_string(bdesc3.NVARS) + " " + cdesc3.VNAME3D[0].str() + " " +
                                                cdesc3.VNAME3D[1].str() + " | " + desc_lines());
        for (const char* n : {"LU1", "LU2"}) {
            desc3(n);
            report_fact(std::string("lines ") + n, desc_lines());
        }
        mark("close again");
        report_fact("close again", std::to_string(closeset("LU")));
        report_fact("close again/tables", tables());
    });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    const auto& f = run.facts;
    const std::string header = "/NUMBER OF FILES/   3 | 3:/FILE POSITION/   ";
    EXPECT_TRUE(
        holds_facts(f, {{"create", "1"},
                        {"create/set", "LU1,LU2,LU3 | V1@LU1 V2@LU1 V3@LU2 V4@LU3 V5@LU3"},
                        {"create/tables", "sets: LU files: LU1 LU2 LU3 open sets: 1"},
                        {"env LU1", dir.file("lu.1.nc")},
                        {"env LU2", dir.file("lu.2.nc")},
                        {"env LU3", dir.file("lu.3.nc")},
                        {"create/lines", "1:A file set of the tests"},
                        {"create/blanked", "yes"},
                        {"create/last file", "2 V4 V5"},
                        {"close", "1"},
                        {"close/tables", "sets: files: open sets: 0"},
                        {"read back", "1"},
                        {"read back/set", "LU1,LU2,LU3 | V1@LU1 V2@LU1 V3@LU2 V4@LU3 V5@LU3 | read-only"},
                        {"read back/last file",
                         "2 V4 V5 | 1:A file set of the tests | 2:/NUMBER OF FILES/   3 | 3:/FILE POSITION/   3 | "
                         "4:/NUMBER OF VARIABLES/   5"},
                        {"lines LU1", "1:A file set of the tests | 2:" + header + "1 | 4:/NUMBER OF VARIABLES/   5"},
                        {"lines LU2", "1:A file set of the tests | 2:" + header + "2 | 4:/NUMBER OF VARIABLES/   5"},
                        {"close again", "1"},
                        {"close again/tables", "sets: files: open sets: 0"}}));
    // Only the numbered files exist: lu.nc itself is never created for a set of three, and no
    // fourth member is made.
    EXPECT_TRUE(std::filesystem::exists(dir.file("lu.3.nc")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("lu.nc")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("lu.4.nc")));
    EXPECT_EQ(run.sections.at("create"), (Lines{"opened LU1 as NEW(READ-WRITE )", "opened LU2 as NEW(READ-WRITE )",
                                                "opened LU3 as NEW(READ-WRITE )"}));

    EXPECT_EQ(run.sections.at("close"), (Lines{"     Closing file LU1", "     Closing file LU2", "     Closing file LU3",
                                               "     Closing file set \"LU\""}));

    EXPECT_EQ(run.sections.at("read back"),
              (Lines{"opened LU1 as OLD:READ-ONLY", "opened LU2 as OLD:READ-ONLY", "opened LU3 as OLD:READ-ONLY"}));
}

TEST(FileSet, OneFileSet) {
    TempDir dir;
    const auto run = run_sets(dir, {{"ONE", dir.file("one.nc")}}, [&] {
        mark("create");
        describe_grid();
        describe_set(2, std::nullopt);
        // With 2 variables the default split gives one file, so the set is the file at one.nc
        // under the set's own name, no number added; its header still says one file.
        report_fact("create", std::to_string(openset("ONE", FSNEWFILE3, "SETTEST")));
        report_fact("create/set", set_state("ONE"));
        mark("close");
        report_fact("close", std::to_string(closeset("ONE")));
        mark("read");
        report_fact("read", std::to_string(openset("ONE", FSREADONLY3, "SETTEST")));
        report_fact("read/set", set_state("ONE"));
        report_fact("read/lines", desc_lines());
        mark("read again");
        // Opening read-only a set already open read-only succeeds with nothing logged and takes no
        // second slot, as the tables show.
        report_fact("read again", std::to_string(openset("ONE", FSREADONLY3, "SETTEST")));
        report_fact("read again/tables", tables());
        // In order these are new, read/write and unknown, the statuses 3, 2 and 4 of the
        // legal-values message; each is refused while the set is open read-only, and the set stays
        // open.
        for (int status : {FSNEWFILE3, FSREADWRITE3, FSUNKNOWN3}) {
            const std::string label = "open again " + std::to_string(status);
            mark(label);
            report_fact(label, std::to_string(openset("ONE", status, "SETTEST")));
        }
        report_fact("open again/tables", tables());
        mark("close after");
        closeset("ONE");
        mark("new on existing");
        // After the close, opening NEW finds one.nc on disk and is refused, and the tables show no
        // slot left taken.
        report_fact("new on existing", std::to_string(openset("ONE", FSNEWFILE3, "SETTEST")));
        report_fact("new on existing/tables", tables());
        // A failed opening of a set closes only what it opened itself: the caller's own file stays open.
        mark("caller holds the file");
        // ONE is opened as a plain file, not as a set, so the following openset finds its member
        // open under its own name.
        open3("ONE", FSREADONLY3, "SETTEST");
        report_fact("held: set opened", std::to_string(openset("ONE", FSREADWRITE3, "SETTEST")));
        report_fact("held: file still open", std::to_string(name2fid("ONE") > 0));
    });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    const auto& f = run.facts;
    const auto& s = run.sections;
    EXPECT_TRUE(holds_facts(
        f,
        {{"create", "1"},
         {"create/set", "ONE | V1@ONE V2@ONE"},
         {"close", "1"},
         {"read", "1"},
         {"read/set", "ONE | V1@ONE V2@ONE | read-only"},
         {"read/lines",
          "1:A file set of the tests | 2:/NUMBER OF FILES/   1 | 3:/FILE POSITION/   1 | 4:/NUMBER OF VARIABLES/   2"},
         {"read again", "1"},
         {"read again/tables", "sets: ONE files: ONE open sets: 1"},
         {"open again 3", "0"},
         {"open again 2", "0"},
         {"open again 4", "0"},
         {"open again/tables", "sets: ONE files: ONE open sets: 1"},
         {"new on existing", "0"},
         {"new on existing/tables", "sets: files: open sets: 0"},
         {"held: set opened", "0"},
         {"held: file still open", "1"}}));
    EXPECT_EQ(s.at("create"), (Lines{"     Number of variables per file array is not allocated for file set ONE;",
                                     "     using default of  2048 variables per file", "opened ONE as NEW(READ-WRITE )"}));
    EXPECT_EQ(s.at("close"), Lines{"     Closing file ONE"});
    EXPECT_EQ(s.at("read"), Lines{"opened ONE as OLD:READ-ONLY"});

    EXPECT_EQ(s.at("read again"), Lines{});
    EXPECT_EQ(s.at("open again 3"),
              warning("OPENSET", "File ONE              already opened; cannot subsequently create in \"NEW\"."));
    const Lines readonly =
        warning("OPENSET", "File ONE              already opened READONLY; cannot subsequently open it for READ/WRITE.");
    EXPECT_EQ(s.at("open again 2"), readonly);
    EXPECT_EQ(s.at("open again 4"), readonly);

    EXPECT_EQ(s.at("new on existing"),
              Lines{"     ONE             :" + dir.file("one.nc")} +
                  warning("OPENSET", "File already exists on disk, cannot open as \"NEW\"."));
}

struct HeaderCase {
    std::string label;
    // It runs after describe_grid({}), so every line it does not write stays zero bytes.
    std::function<void()> lines;  // fills the description lines before the set is created
    std::string created;          // the created file's description lines; "" when none was created
    Lines log{};
};

TEST(FileSet, HeaderLinesGoIntoTheFirstThreeBlankLines) {
    const std::string h = "/NUMBER OF FILES/   1 | %:/FILE POSITION/   1 | %:/NUMBER OF VARIABLES/   1";
    auto header_at = [&](int line) {
        std::string s = std::to_string(line) + ":" + h;
        s.replace(s.find('%'), 1, std::to_string(line + 1));
        s.replace(s.find('%'), 1, std::to_string(line + 2));
        return s;
    };
    auto all = [](std::string_view text) {
        return [text] {
            // Every line, zero bytes included, is set to the text.
            for (auto& l : cdesc3.FDESC3D) l = text;
        };
    };
    const std::vector<HeaderCase> cases = {
        {"all blank", all(""), header_at(1)},
        {"line 2 taken", [] { cdesc3.FDESC3D[1] = "taken"; }, "2:taken | " + header_at(3)},
        {"blanks among zero bytes",
         [] {
             cdesc3.FDESC3D[0] = "one";
             cdesc3.FDESC3D[1] = "";
             cdesc3.FDESC3D[3] = "four";
         },
         "1:one | 4:four | " + header_at(5)},
        {"the last three lines",
         [] {
             for (int i = 0; i < MXDLINES3 - 3; ++i) cdesc3.FDESC3D[static_cast<std::size_t>(i)] = "x";
         },
         "57 lines of x, " + header_at(58)},
        {"two blank lines at the end",
         [] {
             for (int i = 0; i < MXDLINES3 - 2; ++i) cdesc3.FDESC3D[static_cast<std::size_t>(i)] = "x";
         },
         "", warning("CREATESET", "No spaces available in FDESC3D array")},
        {"every third line taken",
         [] {
             for (int i = 2; i < MXDLINES3; i += 3) cdesc3.FDESC3D[static_cast<std::size_t>(i)] = "x";
         },
         "", warning("CREATESET", "No spaces available in FDESC3D array")},
    };
    TempDir dir;
    const auto run = run_sets(dir, {}, [&] {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Each case has a logical name and path of its own, H0 to H5, so no case finds
            // another's file.
            const std::string name = "H" + std::to_string(i);
            ::setenv(name.c_str(), dir.file(name + ".nc").c_str(), 1);
            describe_grid({});
            cases[i].lines();
            describe_set(1, std::vector<int>{1});
            // The copy lets the test check that creation leaves the caller's description as it
            // was, apart from lines it blanked.
            const auto before = cdesc3.FDESC3D;
            mark(cases[i].label);
            const bool ok = openset(name, FSNEWFILE3, "SETTEST");
            // After success the header lines are blank again, and no other line has changed.
            bool restored = true;
            for (std::size_t l = 0; l < before.size(); ++l) {
                // A line counts as restored when unchanged or 80 blanks, since a header line
                // written into zero bytes comes back blank.
                const bool blank = cdesc3.FDESC3D[l].view() == std::string(80, ' ');
                restored = restored && (cdesc3.FDESC3D[l] == before[l] || blank);
            }
            report_fact(cases[i].label, std::to_string(ok) + (restored ? "" : " lines changed"));
            report_fact(cases[i].label + "/tables", tables());
            mark(cases[i].label + "/read back");
            // The chain stops at the first failure, so a set that was not created is neither
            // closed nor read; open3 and desc3 then read the created file's own lines from disk.
            if (ok && closeset(name) && open3(name, FSREADONLY3, "SETTEST") && desc3(name)) {
                report_fact(cases[i].label + "/created", desc_lines());
                close3(name);
            }
        }
    });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    Facts want;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HeaderCase& c = cases[i];
        // An empty created text marks a refused case: fact 0, no slot taken and no file on disk.
        const bool created = !c.created.empty();
        want[c.label] = created ? "1" : "0";
        want[c.label + "/tables"] =
            created ? "sets: H" + std::to_string(i) + " files: H" + std::to_string(i) + " open sets: 1"
                    : "sets: files: open sets: 0";
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HeaderCase& c = cases[i];
        if (!c.created.empty()) {
            std::string lines = run.facts.at(c.label + "/created");
            // 57 lines of "x" are shown as one item.
            std::string xs;
            for (int l = 1; l <= 57; ++l) xs += std::to_string(l) + ":x | ";
            // rfind at position 0 tests only for the prefix.
            if (lines.rfind(xs, 0) == 0) lines = "57 lines of x, " + lines.substr(xs.size());
            EXPECT_EQ(lines, c.created) << c.label;
            EXPECT_EQ(run.sections.at(c.label), Lines{"opened H" + std::to_string(i) + " as NEW(READ-WRITE )"})
                << c.label;
        } else {
            EXPECT_EQ(run.sections.at(c.label), c.log) << c.label;
            EXPECT_FALSE(std::filesystem::exists(dir.file("H" + std::to_string(i) + ".nc"))) << c.label;
        }
    }
}

// A file of a hostile set: its description lines and variables.
struct Member {
    Lines fdesc;
    Lines vars;
};

struct HostileCase {
    std::string label;
    std::string name;  // the set's logical name; its path is <label>.nc in the folder
    std::vector<Member> members;
    Lines tail;  // the last lines of the case's log (reports shortened); {P3} stands for file 3's path
};

// The texts carry their own leading blanks, as a created file's header does; every member claims
// position 1, which these cases never vary.
Lines header(const std::string& files, const std::string& vars) {
    return {"/NUMBER OF FILES/" + files, "/FILE POSITION/   1", "/NUMBER OF VARIABLES/" + vars};
}

TEST(FileSet, HostileHeadersAreRefusedAndTheMembersClosed) {
    // Members are made at <label>.<n>.nc while <label>.nc, the set's own path, does not exist, so
    // the set comes from member 1's header. Counts 0 and 150 are refused; "ab" first gets
    // str2int's no-digits warning, then the refusal; 0 and 10000 variables are refused; "varsfew"
    // claims 2 variables where its files hold 3; "missing" claims 3 files where 2 exist, so open3
    // fails on MS3; "long" needs "ABCDEFGHIJKLMNO12", 17 characters.
    const std::vector<HostileCase> cases = {
        {"count0", "CZ", {{header("   0", "   1"), {"V1"}}},
         {"opened CZ1 as OLD:READ-ONLY", "     Invalid number of files in header of file set \"CZ\"",
          "     Closing file CZ1"}},
        {"count150", "CH", {{header(" 150", "   1"), {"V1"}}},
         {"opened CH1 as OLD:READ-ONLY", "     Invalid number of files in header of file set \"CH\"",
          "     Closing file CH1"}},
        {"countnan", "CN", {{header("  ab", "   1"), {"V1"}}},
         {"opened CN1 as OLD:READ-ONLY", "", "     >>--->> WARNING in subroutine STR2INT",
          "     No digits in  \"ab\"", "", "     Invalid number of files in header of file set \"CN\"",
          "     Closing file CN1"}},
        {"vars0", "VZ", {{header("   1", "   0"), {"V1"}}},
         {"opened VZ1 as OLD:READ-ONLY", "     Invalid number of variables in header of file set \"VZ\"",
          "     Closing file VZ1"}},
        {"vars10000", "VT", {{header("   1", "10000"), {"V1"}}},
         {"opened VT1 as OLD:READ-ONLY", "     Invalid number of variables in header of file set \"VT\"",
          "     Closing file VT1"}},
        {"varsfew", "VF", {{header("   2", "   2"), {"V1", "V2"}}, {header("   2", "   2"), {"V3"}}},
         {"opened VF1 as OLD:READ-ONLY", "opened VF2 as OLD:READ-ONLY",
          "     Inconsistent number of variables in header of file set \"VF\": header    2, files     3",
          "     Closing file VF1", "     Closing file VF2"}},
        {"missing", "MS", {{header("   3", "   3"), {"V1"}}, {header("   3", "   3"), {"V2"}}},
         Lines{"opened MS1 as OLD:READ-ONLY", "opened MS2 as OLD:READ-ONLY", "     MS3:{P3}"} +
             warning("OPEN3", "File not available.") + Lines{"     Closing file MS1", "     Closing file MS2"}},
        {"long", "ABCDEFGHIJKLMNO", {{header("  12", "  12"), {"V1"}}},
         {"opened ABCDEFGHIJKLMNO1 as OLD:READ-ONLY",
          "     File set name \"ABCDEFGHIJKLMNO\" too long for the names of its 12 numbered files",
          "     Closing file ABCDEFGHIJKLMNO1"}},
        // The name of file 1 would be the set's own name: nothing is opened, and the set's own logical name
        // keeps its value.
        {"full", "ABCDEFGHIJKLMNOP", {{header("   1", "   1"), {"V1"}}},
         {"     File set name \"ABCDEFGHIJKLMNOP\" too long for the names of its  1 numbered files"}},
    };
    TempDir dir;
    auto member_path = [&](const HostileCase& c, int n) { return dir.file(c.label + "." + std::to_string(n) + ".nc"); };
    const auto run = run_sets(dir, {}, [&] {
        for (const HostileCase& c : cases) {
            for (std::size_t m = 0; m < c.members.size(); ++m) {
                // All members are made before the first case, so their creation reports fall
                // before every section.
                make_file(member_path(c, static_cast<int>(m + 1)), c.members[m].fdesc, c.members[m].vars);
            }
        }
        for (const HostileCase& c : cases) {
            ::setenv(c.name.c_str(), dir.file(c.label + ".nc").c_str(), 1);
            mark(c.label);
            report_fact(c.label, std::to_string(openset(c.name, FSREADONLY3, "SETTEST")));
            report_fact(c.label + "/tables", tables());
            // After each refusal the set's logical name must still hold the path given, e.g. the
            // folder's count0.nc.
            report_fact(c.label + "/value", std::getenv(c.name.c_str()));
        }
    });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    Facts want;
    for (const HostileCase& c : cases) {
        want[c.label] = "0";
        want[c.label + "/tables"] = "sets: files: open sets: 0";
        want[c.label + "/value"] = dir.file(c.label + ".nc");
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
    for (const HostileCase& c : cases) {
        Lines expected = c.tail;
        for (std::string& l : expected) {
            // Only file 3's path stands in a tail; it is built like the members' paths, though no
            // file 3 is made.
            if (const auto at = l.find("{P3}"); at != std::string::npos) l.replace(at, 4, member_path(c, 3));
        }
        const Lines& got = run.sections.at(c.label);
        // Only as many last lines as expected are compared, so the opening reports before them are
        // not fixed.
        EXPECT_EQ(last(got, expected.size()), expected) << c.label << "\n" << dump(got);
    }
}

// A failed opening of a numbered set closes the members it opened, but not one that the caller had open
// already under its member name: the caller's file stays open and readable.
TEST(FileSet, FailedOpeningLeavesTheCallersMemberOpen) {
    TempDir dir;
    const auto run = run_sets(dir, {{"HELD", dir.file("held.nc")}, {"HELD2", dir.file("held.2.nc")}}, [&] {
        // Both files claim three members; the caller opens member 2 under its member name before
        // the set is asked for, so openset finds it open already.
        make_file(dir.file("held.1.nc"), header("   3", "   3"), {"V1"});
        make_file(dir.file("held.2.nc"), header("   3", "   3"), {"V2"});  // file 3 is missing
        require(open3("HELD2", FSREADONLY3, "SETTEST"));
        mark("set");
        report_fact("set", std::to_string(openset("HELD", FSREADONLY3, "SETTEST")));
        report_fact("tables", tables());
        report_fact("held readable", std::to_string(desc3("HELD2") && cdesc3.VNAME3D[0] == "V2"));
    });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    // The file table must still hold HELD2 with no set open, and desc3 must still read it, V2
    // first.
    EXPECT_TRUE(
        holds_facts(run.facts, {{"set", "0"}, {"tables", "sets: files: HELD2 open sets: 0"}, {"held readable", "1"}}));
    const Lines& log = run.sections.at("set");
    // The last line of the section closes HELD1 alone.
    EXPECT_EQ(last(log, 1), Lines{"     Closing file HELD1"}) << dump(log);
}

struct RefusedCase {
    std::string label;
    std::string name;
    int status;
    std::function<void()> prepare;
    Lines log;  // {P} stands for the set's path
};

TEST(FileSet, SetsThatCannotBeOpenedLeaveNoSlotTaken) {
    TempDir dir;
    // A missing file's line pads the name to 16 columns before the path. The path of 600 "p"s is
    // shown cut to its first 80 characters, the folder, a slash and 80 - size - 1 "p"s, then
    // "...", with a warning naming the limit of 512. The folder at afolder.nc makes the deletion
    // that create needs fail, and the warning reports -1.
    const std::vector<RefusedCase> cases = {
        {"not available", "MISSING", FSREADONLY3, [] {},
         Lines{"     MISSING         :{P}"} + warning("OPENSET", "File not available.")},
        {"not available read/write", "MISSING", FSREADWRITE3, [] {},
         Lines{"     MISSING         :{P}"} + warning("OPENSET", "File not available.")},
        {"no dot in the path", "NODOT", FSREADONLY3, [] {},
         warning("OPENSET", "Could not generate individual file names for file set \"NODOT\"")},
        {"17 characters", "ABCDEFGHIJKLMNOPQ", FSREADONLY3, [] {},
         {"     Max file name length (16) exceeded for \"ABCDEFGHIJKLMNOPQ\""}},
        // Free slots hold this name: it never names a set.
        {"name of a free slot", "????????????????", FSREADONLY3, [] {},
         {"     Bad file set name \"????????????????\":  the name of a free slot"}},
        {"illegal status", "MISSING", 7, [] {},
         warning("OPENSET", "File opening error: illegal FSTATUS argument.") +
             Lines{"     Legal values: 1-READONLY, 2-READ/WRITE, 3-NEW, 4 -UNKNOWN",
                   "     Value supplied by caller:        7"}},
        {"bad description", "NEWSET", FSNEWFILE3, [] { describe_set(0, std::vector<int>{}); },
         Lines{"     Illegal number of variable for file set NEWSET"} +
             warning("OPENSET", "Bad file description for file set NEWSET")},
        // An existing file without "." in its path cannot stand for numbered files.
        {"create, no dot, two files", "NODOTFILE", FSCREA3, [] { describe_set(2, std::vector<int>{1, 1}); },
         warning("OPENSET", "Could not generate individual file names for file set \"NODOTFILE\"")},
        {"unknown, no dot, two files", "NODOTFILE", FSUNKNOWN3, [] { describe_set(2, std::vector<int>{1, 1}); },
         warning("OPENSET", "Could not generate individual file names for file set \"NODOTFILE\"")},
        // A folder cannot be deleted as a file, not even by the superuser.
        {"create, deletion fails", "AFOLDER", FSCREA3, [] { describe_set(1, std::vector<int>{1}); },
         warning("RMFILE", "Is a directory") +
             warning("OPENSET", "Error number       -1  removing file " + dir.file("afolder.nc"))},
        {"path too long", "LONGPATH", FSREADONLY3,
         [&] { ::setenv("LONGPATH", (dir.path() + "/" + std::string(600, 'p') + ".nc").c_str(), 1); },
         Lines{"     LONGPATH        :" + dir.path() + "/" + std::string(80 - dir.path().size() - 1, 'p') + "..."} +
             warning("OPENSET", "Path longer than 512 characters.")},
    };
    // nodotfile holds "keep", so the create and unknown cases must refuse it without deleting it;
    // its text is read again at the end.
    write_file(dir.file("nodotfile"), "keep");
    std::filesystem::create_directory(dir.file("afolder.nc"));
    const auto run = run_sets(dir, {{"MISSING", dir.file("missing.nc")}, {"NODOT", dir.file("nodot")},
                                    {"NODOTFILE", dir.file("nodotfile")}, {"NEWSET", dir.file("newset.nc")},
                                    {"AFOLDER", dir.file("afolder.nc")}},
                              [&] {
                                  for (const RefusedCase& c : cases) {
                                      // prepare runs before the marker, so anything it sets falls
                                      // outside the case's section.
                                      c.prepare();
                                      mark(c.label);
                                      report_fact(c.label, std::to_string(openset(c.name, c.status, "SETTEST")));
                                  }
                                  mark("close a set not open");
                                  // The trailing blanks of "MISSING  " do not show in the message;
                                  // closing a set never opened gives 0.
                                  report_fact("close a set not open", std::to_string(closeset("MISSING  ")));
                                  mark("close 17 characters");
                                  report_fact("close 17 characters", std::to_string(closeset("ABCDEFGHIJKLMNOPQ")));
                                  report_fact("tables", tables());
                              });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    Facts want;
    for (const RefusedCase& c : cases) want[c.label] = "0";
    EXPECT_TRUE(holds_facts(run.facts, want));
    for (const RefusedCase& c : cases) {
        Lines expected = c.log;
        for (std::string& l : expected) {
            // Only cases naming MISSING hold {P}, so its path is always missing.nc.
            if (const auto at = l.find("{P}"); at != std::string::npos) l.replace(at, 3, dir.file("missing.nc"));
        }
        EXPECT_EQ(run.sections.at(c.label), expected) << c.label;
    }
    EXPECT_TRUE(holds_facts(
        run.facts,
        {{"close a set not open", "0"}, {"close 17 characters", "0"}, {"tables", "sets: files: open sets: 0"}}));
    EXPECT_EQ(run.sections.at("close a set not open"), Lines{"     File set \"MISSING\" is not currently open"});
    EXPECT_EQ(run.sections.at("close 17 characters"),
              Lines{"     Max file name length (16) exceeded for \"ABCDEFGHIJKLMNOPQ\""});
    // The bad description refuses the set before any file of it is made.
    EXPECT_FALSE(std::filesystem::exists(dir.file("newset.nc")));
    EXPECT_EQ(read_file(dir.file("nodotfile")).value_or("deleted"), "keep");
}

TEST(FileSet, SixtyFifthSetIsRefused) {
    TempDir dir;
    const auto run = run_sets(dir, {}, [&] {
        // Every one of the 65 names points at grid.nc, made without header lines, and each opens
        // as a one-file set named after itself.
        make_file(dir.file("grid.nc"), {}, {"V1"});
        int opened = 0;
        for (int i = 1; i <= MXFILESETS + 1; ++i) {
            const std::string name = "S" + std::to_string(i);
            ::setenv(name.c_str(), dir.file("grid.nc").c_str(), 1);
            // Only the last opening is marked, so that section holds the refusal alone.
            if (i == MXFILESETS + 1) mark("65th");
            opened += openset(name, FSREADONLY3, "SETTEST");
        }
        report_fact("opened", std::to_string(opened) + " of " + std::to_string(modfileset.nopensets));
        mark("after a close");
        closeset("S1");
        const bool ok = openset("S65", FSREADONLY3, "SETTEST");
        report_fact("after a close", std::to_string(ok) + " " + set_state("S65"));
    });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    // 64 sets opened with 64 open, then the 65th refused; once S1 is closed its freed slot takes
    // S65.
    EXPECT_TRUE(holds_facts(run.facts, {{"opened", "64 of 64"}, {"after a close", "1 S65 | V1@S65 | read-only"}}));
    EXPECT_EQ(run.sections.at("65th"),
              warning("OPENSET", "Could not open S65             Maximum number of files already have been opened."));
}

TEST(FileSet, UnknownAndCreateStatusesOnExistingSets) {
    TempDir dir;
    // A path whose first 256 characters name another file: the set must not take (or delete) that file.
    std::string prefix = dir.path() + "/";
    // The prefix length makes 256 - size - 9 even, so "./" steps of two reach exactly 247 and
    // "victim.nc" brings the path to 256, a path naming the folder's victim.nc. With a folder path
    // of 6 characters the prefix is 7, 240 is even, 120 steps reach 247. LONGSET's path adds
    // "-set.nc" after it.
    if ((256 - prefix.size() - 9) % 2 != 0) prefix += "/";
    std::string cut = prefix;
    while (cut.size() + 9 < 256) cut += "./";
    cut += "victim.nc";
    write_file(dir.file("victim.nc"), "keep");
    const auto run = run_sets(dir, {{"UK", dir.file("uk.nc")}, {"UN", dir.file("un.nc")}, {"LONGSET", cut + "-set.nc"}}, [&] {
        // New first description line and a split {2, 1} of three variables; the grid is the same
        // every time.
        auto version = [](const std::string& text) {
            describe_grid({text});
            describe_set(3, std::vector<int>{2, 1});
        };
        // The description line of the set's last file as it is on disk.
        auto on_disk = [] {
            // Opening read-only makes the current description the last file's from disk, and its
            // first line tells which version was written.
            closeset("UK");
            const bool ok = openset("UK", FSREADONLY3, "SETTEST");
            const std::string s = ok ? std::string(cdesc3.FDESC3D[0].trimmed()) : "not opened";
            closeset("UK");
            return s;
        };
        version("first version");
        // The set made with "first version"; the cases below run on files that exist.
        require(openset("UK", FSNEWFILE3, "SETTEST") && closeset("UK"));

        mark("unknown, existing");
        version("other text");
        // UNKNOWN opens the existing files though the description text differs: only the counts
        // are checked against them.
        report_fact("unknown, existing", std::to_string(openset("UK", FSUNKNOWN3, "SETTEST")));
        report_fact("unknown, existing/set", set_state("UK"));
        mark("unknown, open");
        report_fact("unknown, open", std::to_string(openset("UK", FSUNKNOWN3, "SETTEST")));
        mark("unknown, open, other counts");
        // Five variables in three files, where the open set has three in two: CHKFILESET warns of
        // both counts and openset refuses, leaving the open set as it was.
        describe_set(5, std::vector<int>{2, 2, 1});
        report_fact("unknown, open, other counts", std::to_string(openset("UK", FSUNKNOWN3, "SETTEST")));
        report_fact("unknown, open, other counts/set", set_state("UK"));
        mark("create, open");
        version("second version");
        // Create on an open set closes it, deletes its files and creates them again, as the
        // expected section lists, so the disk then holds "second version".
        report_fact("create, open", std::to_string(openset("UK", FSCREA3, "SETTEST")));
        report_fact("create, open/set", set_state("UK"));
        mark("create, open/on disk");
        report_fact("create, open/on disk", on_disk());
        mark("create, existing");
        version("third version");
        report_fact("create, existing", std::to_string(openset("UK", FSCREA3, "SETTEST")));
        mark("create, existing/on disk");
        report_fact("create, existing/on disk", on_disk());
        mark("unknown, existing, other variables");
        describe_grid({"third version"});
        describe_set(3, std::vector<int>{1, 2});
        // The split {1, 2} disagrees with the files on disk, whose first file holds two variables;
        // the refusal must leave no slot taken.
        report_fact("unknown, existing, other variables", std::to_string(openset("UK", FSUNKNOWN3, "SETTEST")));
        report_fact("unknown, existing, other variables/tables", tables());

        mark("unknown, new");
        describe_grid();
        describe_set(2, std::vector<int>{1, 1});
        report_fact("unknown, new", std::to_string(openset("UN", FSUNKNOWN3, "SETTEST")));
        report_fact("unknown, new/set", set_state("UN"));

        mark("create, long path");
        describe_set(1, std::vector<int>{1});
        // A one-file set at cut plus "-set.nc", whose first 256 characters name victim.nc.
        report_fact("create, long path", std::to_string(openset("LONGSET", FSCREA3, "SETTEST")));
        closeset("LONGSET");
    });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    const auto& f = run.facts;
    const auto& s = run.sections;
    EXPECT_TRUE(holds_facts(f, {{"unknown, existing", "1"},
                                {"unknown, existing/set", "UK1,UK2 | V1@UK1 V2@UK1 V3@UK2"},
                                {"unknown, open", "1"},
                                {"unknown, open, other counts", "0"},
                                {"unknown, open, other counts/set", "UK1,UK2 | V1@UK1 V2@UK1 V3@UK2"},
                                {"create, open", "1"},
                                {"create, open/set", "UK1,UK2 | V1@UK1 V2@UK1 V3@UK2"},
                                {"create, open/on disk", "second version"},
                                {"create, existing", "1"},
                                {"create, existing/on disk", "third version"},
                                {"unknown, existing, other variables", "0"},
                                {"unknown, existing, other variables/tables", "sets: files: open sets: 0"},
                                {"unknown, new", "1"},
                                {"unknown, new/set", "UN1,UN2 | V1@UN1 V2@UN2"},
                                {"create, long path", "1"}}));
    EXPECT_EQ(s.at("unknown, existing"), (Lines{"opened UK1 as UNKNOWN(R-W)", "opened UK2 as UNKNOWN(R-W)"}));
    EXPECT_EQ(s.at("unknown, open"), Lines{});

    // CHKFILESET's messages are indented ten blanks instead of five.
    const std::string ten(10, ' ');
    EXPECT_EQ(s.at("unknown, open, other counts"),
              (Lines{ten + ">>> WARNING in function CHKFILESET <<<", ten + "Inconsistent number of files for file set UK",
                     ten + "Value from file:     2", ten + "Value from caller:   3",
                     ten + ">>> WARNING in function CHKFILESET <<<",
                     ten + "Inconsistent number of variables for file set UK", ten + "Value from file:     3",
                     ten + "Value from caller:   5"} +
               warning("OPENSET", "File description does not match for file set UK")));

    EXPECT_EQ(s.at("create, open"),
              (Lines{"     Closing file UK1", "     Closing file UK2", "     Closing file set \"UK\""} +
               warning("OPENSET", "File UK               already opened. Closing, deleting, and re-opening it") +
               Lines{"opened UK1 as NEW(CREAT/TRUNC)", "opened UK2 as NEW(CREAT/TRUNC)"}));
    EXPECT_EQ(s.at("create, existing"), (Lines{"opened UK1 as NEW(CREAT/TRUNC)", "opened UK2 as NEW(CREAT/TRUNC)"}));

    // File 1 holds two variables where the description has one: the check of the file refuses it.

    EXPECT_EQ(s.at("unknown, new"), (Lines{"opened UN1 as UNKNOWN(R-W)", "opened UN2 as UNKNOWN(R-W)"}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("un.2.nc")));

    // victim.nc must keep its text while the set's file is made at victim.nc-set.nc, the "./"
    // steps and doubled slash naming the same folder.
    EXPECT_EQ(read_file(dir.file("victim.nc")).value_or("deleted"), "keep");
    EXPECT_TRUE(std::filesystem::exists(dir.file("victim.nc-set.nc")));
}

// A description that desc3 filled from a file of another set carries that set's header lines; the new set
// must be read back with its own counts.
TEST(FileSet, SetMadeFromAnotherSetsDescriptionHasItsOwnHeader) {
    TempDir dir;
    struct Copy {
        std::string from, to;  // set names; paths are the names in lower case, ".nc"
        std::vector<int> from_split, to_split;
        std::string read_back;  // the new set's files and variables when read back
    };
    const std::vector<Copy> copies = {
        {"A", "B", {1, 1, 1}, {1, 1}, "B1,B2 | V1@B1 V2@B2 | read-only"},
        {"C", "D", {1}, {1, 1, 1}, "D1,D2,D3 | V1@D1 V2@D2 V3@D3 | read-only"},
    };
    const std::vector<std::pair<std::string, std::string>> env = {
        {"A", dir.file("a.nc")}, {"B", dir.file("b.nc")}, {"C", dir.file("c.nc")}, {"D", dir.file("d.nc")}};
    const auto run = run_sets(dir, env, [&] {
        for (const Copy& c : copies) {
            describe_grid();
            describe_set(static_cast<int>(c.from_split.size()), c.from_split);
            require(openset(c.from, FSNEWFILE3, "SETTEST") && closeset(c.from));
            // Read the old set: desc3 leaves its last file's description, header lines and all.
            require(openset(c.from, FSREADONLY3, "SETTEST"));
            describe_set(static_cast<int>(c.to_split.size()), c.to_split);
            const bool created = openset(c.to, FSNEWFILE3, "SETTEST");
            report_fact(c.to, std::to_string(created) + " " + desc_lines());
            closeset(c.to);
            for (std::size_t f = 1; f <= c.to_split.size(); ++f) ::unsetenv((c.to + std::to_string(f)).c_str());
            // With the counts cleared, reading back uses the files' own headers: two files for B,
            // three for D.
            modfileset.nfileset = modfileset.nvarset = 0;
            modfileset.vars_per_file.reset();
            report_fact(c.to + "/read back", std::to_string(openset(c.to, FSREADONLY3, "SETTEST")));
            report_fact(c.to + "/set", set_state(c.to));
            desc3(c.to + "1");
            report_fact(c.to + "/file 1", desc_lines());
            closeset(c.to);
            closeset(c.from);
        }
    });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    Facts want;
    for (const Copy& c : copies) {
        const std::string n = std::to_string(c.to_split.size());
        // Created: the header lines blank again in the current description.
        want[c.to] = "1 1:A file set of the tests";
        want[c.to + "/read back"] = "1";
        want[c.to + "/set"] = c.read_back;
        // n is both counts, since each file of the new split holds one variable.
        want[c.to + "/file 1"] = "1:A file set of the tests | 2:/NUMBER OF FILES/   " + n +
                                 " | 3:/FILE POSITION/   1 | 4:/NUMBER OF VARIABLES/   " + n;
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
}

// ---- An open set's files by path ----

TEST(FileSet, MemberAtAPathIsFoundWhateverThePath) {
    TempDir dir;
    const std::string long_value(PATHLEN3 + 1, 'p');
    const std::vector<std::pair<std::string, std::string>> env = {
        {"N", dir.file("n.nc")}, {"O", dir.file("o.nc")}, {"VOLATILE", dir.file("o.nc -v")}, {"TOOLONG", long_value}};
    const auto run = run_sets(dir, env, [&] {
        describe_grid();
        describe_set(2, std::vector<int>{1, 1});
        require(openset("N", FSNEWFILE3, "SETTEST") && closeset("N"));
        describe_set(1, std::vector<int>{1});
        require(openset("O", FSNEWFILE3, "SETTEST") && closeset("O"));
        require(openset("N", FSREADONLY3, "SETTEST") && openset("O", FSREADONLY3, "SETTEST"));
        // A symbolic link to member 1 and a hard link to O's file, so a match cannot rest on the
        // path's text.
        std::filesystem::create_symlink(dir.file("n.1.nc"), dir.file("link.nc"));
        std::filesystem::create_hard_link(dir.file("o.nc"), dir.file("hard.nc"));
        for (const auto& [set, path] : std::vector<std::pair<std::string, std::string>>{
                 {"N", dir.file("n.2.nc")},
                 {"N", dir.file("link.nc")},
                 {"N", dir.path() + "/./n.1.nc"},
                 {"N", dir.file("o.nc")},
                 {"N", dir.file("n.nc")},
                 {"O", dir.file("hard.nc")},
                 {"X", dir.file("o.nc")}}) {
            // The label holds the path after the folder, e.g. "N /link.nc".
            report_fact(set + " " + path.substr(dir.path().size()), "[" + set_member_at(set, path) + "]");
        }
        for (const char* lname : {"VOLATILE", "O", "UNSET_NAME", "TOOLONG"}) {
            std::string path = "untouched";
            // open_path gives a logical name's path: VOLATILE loses its " -v" mark, a name without
            // a value gives the name itself with true, and a value past PATHLEN3 gives false with
            // the path untouched.
            const bool ok = open_path(lname, path);
            report_fact(std::string("path ") + lname, std::to_string(ok) + " " + path);
        }
    });
    ASSERT_EQ(run.status, 0) << dump(run.log);
    // The link, the "./" step and the hard link all find their member; o.nc is no member of N, N's
    // own path n.nc is no file of a two-file set, and X is not open.
    const std::map<std::string, std::string> want = {
        {"N /n.2.nc", "[N2]"}, {"N /link.nc", "[N1]"}, {"N /./n.1.nc", "[N1]"}, {"N /o.nc", "[]"},
        {"N /n.nc", "[]"},     {"O /hard.nc", "[O]"},  {"X /o.nc", "[]"},
        {"path VOLATILE", "1 " + dir.file("o.nc")},
        {"path O", "1 " + dir.file("o.nc")},
        {"path UNSET_NAME", "1 UNSET_NAME"},
        {"path TOOLONG", "0 untouched"},
    };
    EXPECT_TRUE(holds_facts(run.facts, want));
}

// ---- Prompting for a set ----

struct PromptCase {
    std::string label;
    const char* promptflag;  // nullptr: unset
    // The text standard input holds; std::nullopt gives end of input at the first read, as the
    // expected abort shows.
    std::optional<std::string> input;
    std::function<void()> body;  // calls promptset and reports its answer as "name"
    int status;
    Lines out;       // standard output
    Lines log_tail;  // the last lines of the log
};

std::string ask(std::string_view prompt, std::string_view dflt) {
    // The answer is bracketed so its padding to 16 columns shows, e.g. "[ONE             ]".
    const std::string name = promptset(prompt, FSREADONLY3, dflt, "SETTEST");
    report_fact("name", "[" + name + "]");
    return name;
}

TEST(PromptSet, AsksOnStandardOutputAndOpensTheSet) {
    TempDir dir;
    // Two one-file sets to open.
    const auto made = run_sets(dir, {{"ONE", dir.file("one.nc")}, {"TWO", dir.file("two.nc")}}, [] {
        describe_grid();
        describe_set(1, std::vector<int>{1});
        require(openset("ONE", FSNEWFILE3, "SETTEST") && openset("TWO", FSNEWFILE3, "SETTEST"));
        closeset("ONE");
        closeset("TWO");
    });
    ASSERT_EQ(made.status, 0) << dump(made.log);

    // The prompt line ends with the blank after ">>".
    const std::string prompt_one = "     Enter logical name for the set [ONE] >> ";
    // The question's first call reads the switch again.
    const std::string asked_flag = "     Value for PROMPTFLAG not defined;returning default:   TRUE";
    // The abort ends with the caller's name, SETTEST.
    const Lines ending = {"", "     *** ERROR ABORT in subroutine SETTEST", "     Ending program \"SETTEST\".", ""};
    // A blank answer gives the default, shown trimmed; text from "!" on is dropped, as zuprompt
    // blanks it; NONE is accepted only when the question offers it. A failed open asks "Try
    // again?" through getyn, whose first call reports PROMPTFLAG; "n" ends the run with status 2,
    // "y" asks again. Each question on standard output follows an empty line.
    const std::vector<PromptCase> cases = {
        {"blank answer", nullptr, "\n", [] { ask("Enter logical name for the set  ", "ONE  "); }, 0,
         {"", prompt_one, "@ name=[ONE             ]"}, {"opened ONE as OLD:READ-ONLY"}},
        {"answer with a comment", nullptr, "TWO   ! the other one\n",
         [] { ask("Enter logical name for the set", "ONE"); }, 0, {"", prompt_one, "@ name=[TWO             ]"},
         {"opened TWO as OLD:READ-ONLY"}},
        {"NONE offered", nullptr, "NONE\n", [] { ask("Enter the set, or \"NONE\"", "ONE"); }, 0,
         {"", "     Enter the set, or \"NONE\" [ONE] >> ", "@ name=[NONE            ]"}, {}},
        {"end of input", nullptr, std::nullopt, [] { ask("Enter logical name for the set", "ONE"); }, 2,
         {"", prompt_one}, ending},
        {"failed open, no more", nullptr, "MISSING\nn\n", [] { ask("Enter logical name for the set", "ONE"); }, 2,
         {"", prompt_one},
         Lines{"     Could not open file set \"MISSING\".", asked_flag, "     Try again? (Y/N) [Y] >>",
               "     Returning value FALSE for query:", "     \"Try again?\""} +
             ending},
        {"NONE not offered", nullptr, "NONE\nn\n", [] { ask("Enter logical name for the set", "ONE"); }, 2,
         {"", prompt_one},
         Lines{"     Could not open file set \"NONE\".", asked_flag, "     Try again? (Y/N) [Y] >>",
               "     Returning value FALSE for query:", "     \"Try again?\""} +
             ending},
        {"failed open, again", nullptr, "MISSING\ny\n\n", [] { ask("Enter logical name for the set", "ONE"); }, 0,
         {"", prompt_one, "", prompt_one, "@ name=[ONE             ]"}, {"opened ONE as OLD:READ-ONLY"}},
        // The switch is read once: a later change of PROMPTFLAG is not seen.
        {"not asked", "N", std::nullopt,
         [] {
             ask("Enter logical name for the set", "ONE");
             ::setenv("PROMPTFLAG", "Y", 1);
             ask("Enter logical name for the set", "TWO");
         },
         0, {"@ name=[ONE             ]", "@ name=[TWO             ]"}, {"opened ONE as OLD:READ-ONLY", "opened TWO as OLD:READ-ONLY"}},
        {"not asked, NONE by default", "N", std::nullopt, [] { ask("Enter the set, or \"NONE\"", "NONE"); }, 0,
         {"@ name=[NONE            ]"}, {}},
        {"not asked, default undefined", "N", std::nullopt, [] { ask("Enter the set, or \"NONE\"", "UNSET"); }, 0,
         {"@ name=[NONE            ]"}, {"     Value for UNSET not defined; returning defaultval ':  ' '"}},
        {"not asked, failed open", "N", std::nullopt, [] { ask("Enter the set", "MISSING"); }, 2, {},
         {"     Could not open file set \"MISSING\".", "", "     *** ERROR ABORT in subroutine SETTEST",
          "     Could not open file set \"MISSING\".", ""}},
    };
    for (const PromptCase& c : cases) {
        const std::string log_path = dir.file("prompt.log");
        // Removed first, so each child's log holds its own run only.
        std::filesystem::remove(log_path);
        const auto r = run_child(
            [&] {
                ::setenv("LOGFILE", log_path.c_str(), 1);
                ::setenv("ONE", dir.file("one.nc").c_str(), 1);
                ::setenv("TWO", dir.file("two.nc").c_str(), 1);
                ::setenv("MISSING", dir.file("missing.nc").c_str(), 1);
                ::unsetenv("UNSET");
                if (c.promptflag) ::setenv("PROMPTFLAG", c.promptflag, 1); else ::unsetenv("PROMPTFLAG");
                // init3 runs after the environment is set, so the child's start reads LOGFILE and
                // PROMPTFLAG as set here.
                init3();
                zumsg2(case_marker("start"));
                unit_write_line(STDOUT_UNIT, "@@ start");  // standard output so far holds the start-up banner
                c.body();
                // Every output stream is flushed first, since std::_Exit ends the child without
                // running exit handlers.
                std::fflush(nullptr);
                std::_Exit(0);
            },
            c.input);
        EXPECT_EQ(r.status, c.status) << c.label;
        Lines out;  // as written, trailing blanks kept
        std::istringstream text(r.out);
        for (std::string line; std::getline(text, line);) out.push_back(line);
        // Output is compared from after the marker; with no marker it is compared whole, so the
        // failure shows all of it.
        const auto start = std::find(out.begin(), out.end(), "@@ start");
        EXPECT_EQ(start == out.end() ? out : Lines(start + 1, out.end()), c.out) << c.label;
        const Lines log = reports_shortened(read_lines(log_path));
        EXPECT_EQ(last(log, c.log_tail.size()), c.log_tail) << c.label << "\n" << dump(log);
        // A case expecting no tail must still have a start section of exactly one line.
        if (c.log_tail.empty()) {
            EXPECT_EQ(log_sections(log).at("start").size(), 1u) << c.label << "\n" << dump(log);  // PROMPTFLAG
        }
    }
}

}  // namespace
}  // namespace ganto
