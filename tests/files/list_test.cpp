// File lists ("LIST:" followed by logical names): the list's entry and positions for members in either
// order, steps read from the member that holds them, the check of every member against the first, members
// that cannot be opened, the positions of a run's lists, synchronising and closing.
//
// Each test runs in a child whose log is a fresh file; marker lines cut the log into cases, and the child
// reports what it finds as facts.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// DAY2 is the day after DAY1: a member starting at DAY2 0:00 continues one that starts at DAY1
// with 24 hourly records.
constexpr int DAY1 = 2020001, DAY2 = 2020002;

// A member: 2 x 2 cells, one layer, hourly records from the start; the value of every cell of record r
// (from 1) is base + r, so a read shows which member and record it came from.
Fixture member(int sdate, int stime = 0, int records = 24, float base = 1000) {
    Fixture f;
    f.ncols = 2;
    f.nrows = 2;
    f.nlays = 1;
    f.sdate = sdate;
    f.stime = stime;
    f.records = records;
    f.vars = {{"O3", "float", "ppmV", "ozone"}};
    std::string data;
    for (int r = 1; r <= records; ++r) {
        // Four cells per record, all set to base + r; for example base 1000 and record 3 give 1003
        // in every cell.
        for (int c = 0; c < 4; ++c) data += (data.empty() ? "" : ", ") + std::to_string(base + static_cast<float>(r));
    }
    // A member with no records gets no data entry at all.
    if (records > 0) f.set("data O3", data);
    return f;
}

Lines warning(const std::string& caller, const std::string& msg) {
    // The four lines a warning takes in the log: a blank line, the caller, the indented message
    // and another blank line.
    return {"", "     >>--->> WARNING in subroutine " + caller, "     " + msg, ""};
}

// Whether every slot of the table is free.
bool all_slots_free() {
    // Slots count from 1 to MXFILES3; a free slot is named MISSNAME3.
    for (int fid = 1; fid <= MXFILES3; ++fid) {
        if (!(entry(fid).LNAME == MISSNAME3)) return false;
    }
    return true;
}

// The value read at a date and time through read3, or "fail".
std::string read_value(std::string_view lname, int date, int time) {
    // Layer 1 of O3 fills a 4-cell buffer (the 2 x 2 grid); every cell of a record holds the same
    // value, so the first cell alone identifies member and record.
    float buf[4] = {};
    if (!read3(lname, "O3", 1, date, time, buf)) return "fail";
    return num(buf[0]);
}

std::string positions(const FileEntry& list) {
    // Walks positions LISTFIRST to LISTFIRST + LISTCOUNT - 1 in the run-wide LISTMEMBER,
    // LISTBEGREC and LISTENDREC tables, which are 1-based, hence p - 1; the bounds stop a bad
    // LISTFIRST from reading outside them. A two-member list gives "first 1 count 2 | A 1..24 | B
    // 25..48".
    std::string s = "first " + std::to_string(list.LISTFIRST) + " count " + std::to_string(list.LISTCOUNT);
    for (int p = list.LISTFIRST; p >= 1 && p < list.LISTFIRST + list.LISTCOUNT && p <= MXFILES3; ++p) {
        const auto i = static_cast<std::size_t>(p - 1);
        s += " | " + std::string(entry(bstate3.LISTMEMBER[i]).LNAME.trimmed()) + " " +
             std::to_string(bstate3.LISTBEGREC[i]) + ".." + std::to_string(bstate3.LISTENDREC[i]);
    }
    return s;
}

// ---- Two members in either order ----

struct OrderCase {
    // The instance name shown by gtest.
    const char* label;
    // The value the HOURS variable holds.
    const char* value;
    // The position text positions() must report for the list.
    const char* positions;
};

class FileListOrder : public ::testing::TestWithParam<OrderCase> {};

// The slot the list takes last held another file: nothing of it may show in the list's description.
TEST_P(FileListOrder, StartsRangesStepsAndDescription) {
    const OrderCase& c = GetParam();
    TempDir dir;
    member(DAY1, 0, 24, 1000).write(dir.file("a.nc"));
    member(DAY2, 0, 24, 2000).write(dir.file("b.nc"));
    // OTHER differs from the members in grid name, vertical type, top, layer count, levels, units
    // and description, so any value of it left in the slot would show in the list's description.
    Fixture other = member(DAY1, 0, 2, 0);
    other.gdnam = "OTHERGRID";
    other.vgtyp = 7;
    other.vgtop = 123;
    other.nlays = 2;
    other.vars = {{"O3", "float", "kg", "other"}};
    other.drop("data O3");
    other.set(":VGLVLS", "0.5f, 0.25f, 0.125f");
    other.write(dir.file("other.nc"));
    // The members' bytes are kept so the test can check afterwards that nothing wrote to them.
    const std::string a = *read_file(dir.file("a.nc"));
    const std::string b = *read_file(dir.file("b.nc"));
    const auto run = run_logged(
        dir.path(),
        {{"A", dir.file("a.nc")}, {"B", dir.file("b.nc")}, {"OTHER", dir.file("other.nc")}, {"HOURS", c.value}}, [&] {
            // Opening and closing OTHER leaves slot 1 free but last used by OTHER; the list takes
            // that slot (fid 1).
            require(open3("OTHER", FSREADONLY3, "LISTTEST") && close3("OTHER"));
            mark_case("open");
            // HOURS names no file, so OPNLOG3 logs "unrecognized file" when it opens the list.
            report_fact("open", std::to_string(open3("HOURS", FSREADONLY3, "LISTTEST")));
            const int fid = name2fid("HOURS");
            require(fid == 1);
            const FileEntry& l = entry(fid);
            report_fact("positions", positions(l));
            // Two list positions are taken, one per member.
            report_fact("LISTUSED", std::to_string(bstate3.LISTUSED));
            // Both members must be open read-only, in slots 2 and 3, which makes MAXFID 3.
            report_fact("members", std::to_string(entry(name2fid("A")).READONLY) +
                                       std::to_string(entry(name2fid("B")).READONLY) + " MAXFID " +
                                       std::to_string(bstate3.MAXFID));
            // Steps 1 and 24 fall in A and steps 25 and 48 in B (1001, 1024, 2001, 2024),
            // whichever order the list names them in.
            for (auto [label, date, time] : {std::tuple{"step 1", DAY1, 0}, std::tuple{"step 24", DAY1, 230000},
                                             std::tuple{"step 25", DAY2, 0}, std::tuple{"step 48", DAY2, 230000}}) {
                report_fact(label, read_value("HOURS", date, time));
            }
            // One step past the end, one before the start and one between two hourly steps: each
            // read must fail and log its own section.
            for (auto [label, date, time] : {std::tuple{"step 49", 2020003, 0}, std::tuple{"before", 2019365, 230000},
                                             std::tuple{"off axis", DAY1, 3000}}) {
                mark_case(label);
                report_fact(label, read_value("HOURS", date, time));
            }
            // The description is reset and two fields are seeded with "KEPT?", so a field that
            // desc3 fails to write shows up.
            bdesc3 = Bdesc3{};
            cdesc3.GDNAM = "KEPT?";
            cdesc3.UNITS[0] = "KEPT?";
            report_fact("desc3", std::to_string(desc3("HOURS")));
            // Expected: start DAY1 at 0, hourly step, 48 records (2 x 24), the members' one layer,
            // grid, variable and units, and none of OTHER's values.
            std::string d = std::to_string(bdesc3.SDATE) + ":" + std::to_string(bdesc3.STIME) + " step " +
                            std::to_string(bdesc3.TSTEP) + " mxrec " + std::to_string(bdesc3.MXREC) + " nlays " +
                            std::to_string(bdesc3.NLAYS) + " vgtyp " + std::to_string(bdesc3.VGTYP) + " vgtop " +
                            num(bdesc3.VGTOP) + " levels " + num(bdesc3.VGLVS[0]) + "," + num(bdesc3.VGLVS[1]) + " " +
                            bracketed(cdesc3.GDNAM.trimmed()) + bracketed(cdesc3.VNAME3D[0].trimmed()) +
                            bracketed(cdesc3.UNITS[0].trimmed());
            report_fact("description", d);
            // syncfid on the list itself succeeds (1).
            report_fact("sync", std::to_string(syncfid(fid)));
            require(shut3());
        });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"open", "1"},
                                        {"positions", c.positions},
                                        {"LISTUSED", "2"},
                                        {"members", "11 MAXFID 3"},
                                        {"step 1", "1001"},
                                        {"step 24", "1024"},
                                        {"step 25", "2001"},
                                        {"step 48", "2024"},
                                        {"step 49", "fail"},
                                        {"before", "fail"},
                                        {"off axis", "fail"},
                                        {"desc3", "1"},
                                        {"description",
                                         "2020001:0 step 10000 mxrec 48 nlays 1 vgtyp 1 vgtop 5000 levels 1,0.875 "
                                         "[TESTGRID][O3][ppmV]"},
                                        {"sync", "1"}}));
    // The open section holds only the echo of the list's value and the OPNLOG3 line.
    EXPECT_EQ(run.sections.at("open"),
              (Lines{"     Value for HOURS:  '" + std::string(c.value) + "'", "     OPNLOG3:  unrecognized file"}));
    for (const auto& [label, date] : {std::pair{"step 49", "  2020003:000000"}, std::pair{"before", "  2019365:230000"},
                                      std::pair{"off axis", "  2020001:003000"}}) {
        // Each failed read logs the requested date and time, then the RDTFLAG warning naming the
        // list.
        const Lines& log = run.sections.at(label);
        const Lines expected = {"     Requested date & time:" + std::string(date), "",
                                "     >>--->> WARNING in subroutine RDTFLAG",
                                "     Time step not available in file-set HOURS"};
        ASSERT_GE(log.size(), expected.size()) << label;
        EXPECT_EQ(Lines(log.begin(), log.begin() + 4), expected) << label;
    }
    // Opening the list and reading it changes nothing on disk.
    EXPECT_EQ(*read_file(dir.file("a.nc")), a);
    EXPECT_EQ(*read_file(dir.file("b.nc")), b);
}

// The second case checks a lower-case "list:" prefix and a blank as separator; positions follow
// the order named, while each member's record range follows its place in time.
INSTANTIATE_TEST_SUITE_P(Members, FileListOrder,
                         ::testing::Values(OrderCase{"InTimeOrder", "LIST:A,B", "first 1 count 2 | A 1..24 | B 25..48"},
                                           OrderCase{"LaterFirst", "list:B A", "first 1 count 2 | B 25..48 | A 1..24"}),
                         [](const ::testing::TestParamInfo<OrderCase>& p) { return p.param.label; });

// A member whose start is off the list's time axis holds none of its steps, whichever position it has.
TEST(FileList, MemberOffTheAxisHoldsNoStep) {
    TempDir dir;
    member(DAY1, 0, 24, 1000).write(dir.file("a.nc"));
    // C starts 30 minutes after A, between two of A's hourly steps.
    member(DAY1, 3000, 24, 3000).write(dir.file("c.nc"));
    const auto run =
        run_logged(dir.path(), {{"A", dir.file("a.nc")}, {"C", dir.file("c.nc")}, {"HALF", "LIST:C,A"}}, [&] {
            require(open3("HALF", FSREADONLY3, "LISTTEST"));
            report_fact("positions", positions(entry(name2fid("HALF"))));
            report_fact("step 5", read_value("HALF", DAY1, 40000));
            mark_case("off axis");
            report_fact("off axis", read_value("HALF", DAY1, 3000));
        });
    ASSERT_EQ(run.status, 0);
    // C still takes a position, pinned here as -1..22, yet the 04:00 read comes from A (1005) and
    // the 00:30 read fails.
    EXPECT_TRUE(holds_facts(
        run.facts, {{"positions", "first 1 count 2 | C -1..22 | A 1..24"}, {"step 5", "1005"}, {"off axis", "fail"}}));
    expect_in_order(run.sections.at("off axis"), {"     Time step not available in file-set HALF"});
}

// ---- Members that differ from the first ----

struct DiffCase {
    const char* label;
    // Alters one field of a copy of the first member.
    void (*change)(Fixture&);
    Lines leads;  // the lead texts of the warnings, in order; none: the member agrees
};

TEST(FileList, EveryCheckWarnsAndTheListFailsCleanly) {
    // Each case changes one thing in a copy of the first member; "fewer vars" draws both an NVARS
    // and a VNAME warning, and a changed variable type counts as a VNAME difference.
    const std::vector<DiffCase> cases = {
        {"TSTEP", [](Fixture& f) { f.tstep = 20000; }, {"Bad TSTEP for "}},
        {"FTYPE", [](Fixture& f) { f.ftype = GRDATT3; }, {"Bad FTYPE for "}},
        {"GDTYP", [](Fixture& f) { f.gdtyp = 1; }, {"Bad GDTYP for "}},
        {"NCOLS",
         [](Fixture& f) {
             // A different grid size would leave O3's data the wrong shape, so the data is
             // dropped; the NROWS and NLAYS cases do the same.
             f.ncols = 3;
             f.drop("data O3");
         },
         {"Bad NCOLS for "}},
        {"NROWS",
         [](Fixture& f) {
             f.nrows = 3;
             f.drop("data O3");
         },
         {"Bad NROWS for "}},
        {"NLAYS",
         [](Fixture& f) {
             f.nlays = 2;
             f.drop("data O3");
         },
         {"Bad NLAYS for "}},
        {"NTHIK", [](Fixture& f) { f.nthik = 2; }, {"Bad NTHIK for "}},
        {"more vars", [](Fixture& f) { f.vars.push_back({"CO"}); }, {"Bad NVARS for "}},
        {"fewer vars", [](Fixture& f) { f.vars.pop_back(); }, {"Bad NVARS for ", "Bad VNAME for "}},
        {"P_ALP", [](Fixture& f) { f.p_alp = 31; }, {"Bad P_ALP for "}},
        {"P_BET", [](Fixture& f) { f.p_bet = 61; }, {"Bad P_BET for "}},
        {"P_GAM", [](Fixture& f) { f.p_gam = -91; }, {"Bad P_GAM for "}},
        {"XORIG", [](Fixture& f) { f.xorig = -23999; }, {"Bad XORIG for "}},
        {"YORIG", [](Fixture& f) { f.yorig = -17999; }, {"Bad YORIG for "}},
        {"XCENT", [](Fixture& f) { f.xcent = -91; }, {"Bad XCENT for "}},
        {"YCENT", [](Fixture& f) { f.ycent = 41; }, {"Bad YCENT for "}},
        {"XCELL", [](Fixture& f) { f.xcell = 12001; }, {"Bad XCELL for "}},
        {"YCELL", [](Fixture& f) { f.ycell = 12001; }, {"Bad YCELL for "}},
        {"name",
         [](Fixture& f) {
             // Renaming the one variable keeps NVARS equal, so only the name check fires.
             f.vars[0].name = "CO";
             f.drop("data O3");
         },
         {"Bad VNAME for "}},
        {"type", [](Fixture& f) { f.vars[0].type = "double"; }, {"Bad VNAME for "}},
        // Within the tolerance of a 32-bit origin: the same grid.
        {"XORIG within tolerance", [](Fixture& f) { f.xorig = -24000.0001; }, {}},
    };
    TempDir dir;
    // The first member has O3 and NO2 and no data, so each copy differs from it only in the field
    // its case changes.
    Fixture first = member(DAY1);
    first.vars.push_back({"NO2"});
    first.drop("data O3");
    first.write(dir.file("first.nc"));
    // The environment holds FIRST, each member Mi and a list Li naming FIRST then Mi.
    std::vector<std::pair<std::string, std::string>> env = {{"FIRST", dir.file("first.nc")}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Fixture f = first;
        cases[i].change(f);
        const std::string path = dir.file("m" + std::to_string(i) + ".nc");
        f.write(path);
        env.emplace_back("M" + std::to_string(i), path);
        env.emplace_back("L" + std::to_string(i), "LIST:FIRST,M" + std::to_string(i));
    }
    const auto run = run_logged(dir.path(), env, [&] {
        // Descriptors open before the loop; a refused list must leave this count unchanged.
        const int fds = open_fd_count();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string list = "L" + std::to_string(i);
            mark_case(cases[i].label);
            const bool ok = open3(list, FSREADONLY3, "LISTTEST");
            report_fact(cases[i].label, std::to_string(ok) + " free " + std::to_string(all_slots_free()) + " fds " +
                                            std::to_string(open_fd_count() - fds) + " used " +
                                            std::to_string(bstate3.LISTUSED));
            // A list that opened is shut down and the library started again, so the next case
            // begins with free slots and unused list positions.
            if (ok) {
                require(shut3());
                init3();
            }
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DiffCase& c = cases[i];
        // A case with no leads expects the list to open with two positions used and four
        // descriptors for its two open members; any other case expects a clean failure.
        const bool agrees = c.leads.empty();
        // Each open member holds two descriptors: netCDF's and the one for its whole-record transfers.
        want[c.label] = agrees ? "1 free 0 fds 4 used 2" : "0 free 1 fds 0 used 0";
        Lines expected;
        for (const std::string& lead : c.leads) {
            expected.push_back("     " + lead + padded("M" + std::to_string(i), 16) + " in file list L" +
                               std::to_string(i));
        }
        // Only log lines starting "     Bad " are compared: exactly the leads, in order, each
        // naming the member padded to 16 characters and then the list.
        EXPECT_EQ(with_prefix(run.sections.at(c.label), "     Bad "), expected) << c.label;
        if (!agrees) {
            // The first message must also appear inside an OPEN3 warning block.
            expect_in_order(run.sections.at(c.label), warning("OPEN3", expected[0].substr(5)));
        }
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
}

// The same variables in another order: one warning for each position that differs.
TEST(FileList, VariablesInAnotherOrderWarnPerPosition) {
    TempDir dir;
    Fixture f = member(DAY1);
    f.drop("data O3");
    // O3 and NO2 swap places while CO stays third: positions 1 and 2 differ and position 3 agrees,
    // hence two VNAME warnings.
    f.vars = {{"O3"}, {"NO2"}, {"CO"}};
    f.write(dir.file("a.nc"));
    f.vars = {{"NO2"}, {"O3"}, {"CO"}};
    f.write(dir.file("b.nc"));
    const auto run = run_logged(dir.path(), {{"A", dir.file("a.nc")}, {"B", dir.file("b.nc")}, {"AB", "LIST:A,B"}},
                                [&] { report_fact("ok", std::to_string(open3("AB", FSREADONLY3, "LISTTEST"))); });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"ok", "0"}}));
    EXPECT_EQ(with_prefix(run.log, "     Bad "), (Lines{"     Bad VNAME for B                in file list AB",
                                                        "     Bad VNAME for B                in file list AB"}));
}

// ---- Members that cannot be opened, and names that are no list ----

TEST(FileList, MissingUnreadableAndBadNames) {
    TempDir dir;
    member(DAY1).write(dir.file("a.nc"));
    member(DAY2).write(dir.file("b.nc"));
    // The file exists but is not netCDF, so it fails at the open rather than at the lookup.
    write_file(dir.file("junk.nc"), "not a netCDF file");
    const std::string path_a = dir.file("a.nc");
    const auto run =
        run_logged(dir.path(),
                   {{"A", path_a},
                    {"B", dir.file("b.nc")},
                    {"GONE", dir.file("none.nc")},
                    {"JUNK", dir.file("junk.nc")},
                    {"MISSING", "LIST:A,GONE,B"},
                    {"UNREADABLE", "LIST:A,B,JUNK"},
                    {"EMPTY", "LIST:"},
                    {"LONGNAME", "LIST:A,ABCDEFGHIJKLMNOPQ"}},
                   [&] {
                       const int fds = open_fd_count();
                       for (const char* name : {"MISSING", "UNREADABLE", "EMPTY", "LONGNAME"}) {
                           mark_case(name);
                           const bool ok = open3(name, FSREADONLY3, "LISTTEST");
                           report_fact(name, std::to_string(ok) + " free " + std::to_string(all_slots_free()) +
                                                 " fds " + std::to_string(open_fd_count() - fds) + " used " +
                                                 std::to_string(bstate3.LISTUSED));
                       }
                   });
    ASSERT_EQ(run.status, 0);
    // Every kind of failure must leave all slots free, no descriptor open and no list position
    // taken.
    EXPECT_TRUE(holds_facts(run.facts, {{"MISSING", "0 free 1 fds 0 used 0"},
                                        {"UNREADABLE", "0 free 1 fds 0 used 0"},
                                        {"EMPTY", "0 free 1 fds 0 used 0"},
                                        {"LONGNAME", "0 free 1 fds 0 used 0"}}));
    // A member whose file is missing: the list's value is echoed, GONE's name and path are logged,
    // and OPNLIST3 warns.
    const Lines missing =
        Lines{"     Value for MISSING:  'LIST:A,GONE,B'", "     GONE            :" + dir.file("none.nc")} +
        warning("OPNLIST3", "File not available.");
    EXPECT_EQ(run.sections.at("MISSING"), missing);
    expect_in_order(run.sections.at("UNREADABLE"),
                    {"     Error opening file at path-name:", "     " + dir.file("junk.nc")});
    // The empty list and the list with a 17-character member name both end with the same five
    // lines: the member-name failure and OPEN3's "Bad FILE_LIST." warning.
    for (const char* name : {"EMPTY", "LONGNAME"}) {
        const Lines& log = run.sections.at(name);
        ASSERT_GE(log.size(), 5u) << name;
        EXPECT_EQ(Lines(log.end() - 5, log.end()),
                  Lines{"     Could not read the member names of file list \"" + std::string(name) + "\""} +
                      warning("OPEN3", "Bad FILE_LIST."))
            << name;
    }
}

// A free slot keeps the kind code and access of the file that last held it: a member opened there is a
// netCDF file opened read-only all the same.
TEST(FileList, MemberInASlotLastHeldByAnotherKind) {
    TempDir dir;
    member(DAY1).write(dir.file("a.nc"));
    const auto run = run_logged(dir.path(), {{"A", dir.file("a.nc")}, {"ONE", "LIST:A"}}, [&] {
        for (int fid : {1, 2}) {
            entry(fid).NCID = fid == 1 ? BUFFERFIL3 : BINFIL3;  // as a closed file of that kind leaves it
            entry(fid).READONLY = false;
        }
        report_fact("ok", std::to_string(open3("ONE", FSREADONLY3, "LISTTEST")));
        const int m = name2fid("A");
        // A lands in slot 2, the list being in 1; it must be read-only although the slot was left
        // with READONLY false, and it must serve DAY1 02:00 as 1003.
        report_fact("member", std::to_string(m) + " readonly " + std::to_string(m > 0 && entry(m).READONLY) + " " +
                                  read_value("ONE", DAY1, 20000));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"ok", "1"}, {"member", "2 readonly 1 1003"}}));
}

// ---- The positions of a run's lists ----

std::string repeated(const std::string& name, int n) {
    // Builds "LIST:" followed by name n times, comma-separated; repeated("A", 2) gives "LIST:A,A".
    std::string s = "LIST:";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + name;
    return s;
}

TEST(FileList, ListsTakeConsecutivePositionsWithinTheRunsSixtyFour) {
    TempDir dir;
    member(DAY1).write(dir.file("a.nc"));
    member(DAY2).write(dir.file("b.nc"));
    const auto run = run_logged(
        dir.path(),
        {{"A", dir.file("a.nc")},
         {"B", dir.file("b.nc")},
         {"GONE", dir.file("none.nc")},
         {"FIRST", "LIST:A,B"},
         {"SECOND", "LIST:B"},
         {"FAILS", "LIST:A,GONE"},
         {"THIRD", "LIST:A"},
         {"FORTY", repeated("A", 40)},
         {"NINETEEN", repeated("B", 19)},
         {"TOOMANY", repeated("A", 2)},
         {"FITS", repeated("B", 1)}},
        [&] {
            // FAILS stops at its missing member and takes no position, so THIRD follows SECOND at
            // position 4.
            for (const char* name : {"FIRST", "SECOND", "FAILS", "THIRD"}) {
                const bool ok = open3(name, FSREADONLY3, "LISTTEST");
                report_fact(name, std::to_string(ok) + (ok ? " " + positions(entry(name2fid(name))) : ""));
            }
            // The members of a list stay open in their own slots when the list is closed; closed by name,
            // they give their slots back, but their positions stay taken.
            require(close3("FIRST") && close3("SECOND") && close3("THIRD"));
            while (name2fid("A") > 0) require(close3("A"));
            while (name2fid("B") > 0) require(close3("B"));
            // Closed lists keep their positions: FORTY starts at 5 and NINETEEN at 45, which uses
            // positions up to 63.
            for (const char* name : {"FORTY", "NINETEEN"}) {
                require(open3(name, FSREADONLY3, "LISTTEST"));
                // The first 17 characters keep the "first N count M" head and drop the long member
                // list.
                report_fact(name, positions(entry(name2fid(name))).substr(0, 17));
                require(close3(name));
                while (name2fid("A") > 0) require(close3("A"));
                while (name2fid("B") > 0) require(close3("B"));
            }
            const int fds = open_fd_count();
            mark_case("TOOMANY");
            // Two members but only position 64 is left: the list is refused, and slots and
            // descriptors go back to how they were.
            const bool ok = open3("TOOMANY", FSREADONLY3, "LISTTEST");
            mark_case("FITS");
            report_fact("TOOMANY", std::to_string(ok) + " free " + std::to_string(all_slots_free()) + " fds " +
                                       std::to_string(open_fd_count() - fds) + " used " +
                                       std::to_string(bstate3.LISTUSED));
            // A one-member list still fits in the last position.
            require(open3("FITS", FSREADONLY3, "LISTTEST"));
            report_fact("FITS", positions(entry(name2fid("FITS"))) + " used " + std::to_string(bstate3.LISTUSED));
            require(shut3());
            // After shut3 and init3, positions start again at 1.
            init3();
            require(open3("SECOND", FSREADONLY3, "LISTTEST"));
            report_fact("after shut3", positions(entry(name2fid("SECOND"))));
        });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"FIRST", "1 first 1 count 2 | A 1..24 | B 25..48"},
                                        {"SECOND", "1 first 3 count 1 | B 1..24"},
                                        {"FAILS", "0"},
                                        {"THIRD", "1 first 4 count 1 | A 1..24"},
                                        {"FORTY", "first 5 count 40"},
                                        {"NINETEEN", "first 45 count 19"},
                                        {"TOOMANY", "0 free 1 fds 0 used 63"},
                                        {"FITS", "first 64 count 1 | B 1..24 used 64"},
                                        {"after shut3", "first 1 count 1 | B 1..24"}}));
    const Lines refused =
        Lines{"     Value for TOOMANY:  'LIST:A,A'",
              "     File list \"TOOMANY\" has   2 members;   1 of  64 list positions are left in this run"} +
        warning("OPEN3", "Too many file-list members.");
    EXPECT_EQ(run.sections.at("TOOMANY"), refused);
}

// ---- Synchronising and closing ----

TEST(FileList, CloseFreesOnlyTheListAndAClosedMemberIsNoLongerRead) {
    TempDir dir;
    member(DAY1, 0, 24, 1000).write(dir.file("a.nc"));
    member(DAY2, 0, 24, 2000).write(dir.file("b.nc"));
    member(DAY2, 0, 24, 5000).write(dir.file("c.nc"));
    const auto run =
        run_logged(dir.path(),
                   {{"A", dir.file("a.nc")},
                    {"B", dir.file("b.nc")},
                    {"AB", "LIST:A,B"},
                    {"C1", dir.file("c.nc")},
                    {"C2", dir.file("c.nc")},
                    {"C3", dir.file("c.nc")}},
                   [&] {
                       require(open3("AB", FSREADONLY3, "LISTTEST"));
                       const int list = name2fid("AB");
                       mark_case("close");
                       // Closing the list frees its slot only; A and B stay in slots 2 and 3, and
                       // A still serves DAY1 01:00 as 1002.
                       const bool closed = close3("AB");
                       mark_case("members");
                       report_fact("close", std::to_string(closed) + " list free " +
                                                std::to_string(entry(list).LNAME == MISSNAME3) + " members " +
                                                std::to_string(name2fid("A")) + std::to_string(name2fid("B")) + " " +
                                                read_value("A", DAY1, 10000));
                       require(open3("AB", FSREADONLY3, "LISTTEST"));       // members of its own, in slots 4 and 5
                       require(close3("A") && close3("B") && close3("B"));  // the second B is the list's
                       // Another file in the slots given back, the list's B's among them.
                       require(open3("C1", FSREADONLY3, "LISTTEST") && open3("C2", FSREADONLY3, "LISTTEST") &&
                               open3("C3", FSREADONLY3, "LISTTEST") && name2fid("C3") == 5);
                       mark_case("closed member");
                       // The list's A in slot 4 still serves 1001; its B's slot now holds C3, so
                       // the DAY2 read fails rather than returning C's 5001, and syncfid on the
                       // list fails.
                       report_fact("closed member", read_value("AB", DAY2, 0) + " " + read_value("AB", DAY1, 0) +
                                                        " sync " + std::to_string(syncfid(name2fid("AB"))));
                   });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(
        holds_facts(run.facts, {{"close", "1 list free 1 members 23 1002"}, {"closed member", "fail 1001 sync 0"}}));
    // Closing the list logs its own close line and none for its members.
    EXPECT_EQ(run.sections.at("close"), Lines{"     Closing file AB"});
}

}  // namespace
}  // namespace ganto
