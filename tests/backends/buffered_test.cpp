// In-memory files ("BUFFERED"): the rotation of the two held steps, reads of one layer or all and of one
// variable or all, time-independent files, creation and its refusals, and the buffer table: buffers that
// keep their length, go when their file goes and never outlive a failed creation.
//
// Each test runs in a child whose log is a fresh file: marker lines cut the log into cases, and the child
// reports what it finds as facts or verified checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/buffered.hpp"
#include "ganto/buffered.hpp"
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

// Drives the in-memory back-end through open3, write3, read3, close3 and shut3, and calls bufput3,
// bufget3, bufcre3 and bufdel3 directly on the buffer table. Each test body runs inside
// run_logged, and the parent then checks the child's exit status, facts, log sections and log. In
// the child, mark_case opens the log section that expect_in_order and with_prefix later inspect,
// and verify and report_fact record what expect_verified and holds_facts compare. Expected strings
// and values come from the same helpers and tables the child wrote from. D0 is the date on which
// most steps are written.
constexpr int D0 = 2020001;

// Opens an in-memory file under the logical name from the description.
bool open_memory(const std::string& lname, const Description& d, int status = FSUNKNOWN3) {
    // apply() runs before open3 so the description is in place when the file is created, and the
    // environment value for the logical name selects the in-memory back-end.
    d.apply();
    ::setenv(lname.c_str(), "BUFFERED", 1);
    // open3's result is returned unchanged, so callers can wrap it in require or verify, and the
    // refusal test can check that it fails.
    return open3(lname, status, "BUFTEST");
}

// The time of hourly step k (from 1) of 2020001.
int hour(int k) { return (k - 1) * 10000; }

// Produces the three lines a warning leaves in the log, a blank line, the banner and the message,
// each indented five blanks; for example warning("WRITE3", "x") gives "", "     >>--->> WARNING in
// subroutine WRITE3" and "     x".
Lines warning(const std::string& caller, const std::string& msg) {
    return {"", "     >>--->> WARNING in subroutine " + caller, "     " + msg};
}

// ---- The rotation of the held steps ----

struct RotationCase {
    // Used both as the mark_case label and as the prefix of the case's fact keys, so each name
    // must be distinct.
    const char* name;
    // The two "two records" cases negate the step; their expected reads still show only the last
    // two steps written as held.
    int tstep;
    // The child writes the absolute value; the sign only tells the expectation whether write3
    // accepts that step.
    std::vector<int> writes;    // steps written in turn; a negative one must be refused
    std::vector<int> held;      // steps that read back the values last written to them
    std::vector<int> not_held;  // steps that read as not available
};

// Worked case "rewrite of the earlier step": writes 4, 5, 4 are all accepted, step 4 then reads
// 402 (its third write), step 5 reads 501, and step 6 was never written so it reads none.
const std::vector<RotationCase> ROTATIONS = {
    {"forward", 10000, {1, 2, 3}, {2, 3}, {1}},
    {"backward", 10000, {3, 2, 1}, {1, 2}, {3}},
    {"backward then forward", 10000, {2, 1, 3}, {2, 3}, {1}},
    {"gap after one step", 10000, {1, -3}, {1}, {3}},
    {"gap after two steps", 10000, {4, 5, -7}, {4, 5}, {7}},
    {"rewrite of the earlier step", 10000, {4, 5, 4}, {4, 5}, {6}},
    {"rewrite of the only step", 10000, {2, 2, 3}, {2, 3}, {1}},
    {"two records used in turn", -10000, {1, 2, 3, 4}, {3, 4}, {1, 2}},
    {"two records backward", -10000, {4, 3, 2}, {2, 3}, {4}},
};

// The value written by the i-th write (from 0) of step k.
float written(int k, std::size_t i) { return static_cast<float>(k * 100) + static_cast<float>(i); }

// Each case gets its own logical name. Writes are recorded as "k:ok" or "k:refused" and reads as
// "k:value", "k:none" or "k:mixed", and both strings are then compared with strings built from the
// same table.
TEST(Buffered, RotationOfTheHeldSteps) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        for (std::size_t c = 0; c < ROTATIONS.size(); ++c) {
            const RotationCase& rc = ROTATIONS[c];
            // The name carries the case index, so "gap after one step", the fourth case, uses R3,
            // which is the file named in its expected warning.
            const std::string lname = "R" + std::to_string(c);
            mark_case(rc.name);
            // One layer of 2 x 2 cells and one variable, so each record is the four floats written
            // below.
            require(open_memory(lname, Description{GRDDED3, 2, 2, 1, 1, rc.tstep, {{"A"}}}));
            std::string writes;
            for (std::size_t i = 0; i < rc.writes.size(); ++i) {
                const int k = std::abs(rc.writes[i]);
                // All four cells carry the same value, so one number identifies the write; the
                // third write of step 4 stores 402.
                const std::vector<float> rec(4, written(k, i));
                writes += std::to_string(k) + (write3(lname, "A", D0, hour(k), rec.data()) ? ":ok " : ":refused ");
            }
            report_fact(std::string(rc.name) + "/writes", writes);
            std::string reads;
            auto read = [&](int k) {
                // Prefilled with -1 so a read that changes nothing, or only some cells, cannot
                // pass for a held step.
                std::vector<float> got(4, -1.0f);
                const bool ok = read3(lname, "A", ALLLAYERS3, D0, hour(k), got.data());
                // A record holding values from two different writes would not be uniform and reads
                // back as "mixed".
                const bool same = got == std::vector<float>(4, got[0]);
                reads += std::to_string(k) + ":" + (!ok ? "none" : same ? num(got[0]) : "mixed") + " ";
            };
            // Held steps are read before those not held, the same order the expected string is
            // built in.
            for (int k : rc.held) read(k);
            for (int k : rc.not_held) read(k);
            report_fact(std::string(rc.name) + "/reads", reads);
            // Each case's file is closed before the next case opens its own.
            require(close3(lname));
        }
    });
    // Later checks read the child's facts and sections, so they stop here when the child did not
    // exit cleanly.
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const RotationCase& rc : ROTATIONS) {
        std::string writes, reads;
        // The sign of each entry alone decides whether "ok" or "refused" is expected.
        for (int k : rc.writes) writes += std::to_string(std::abs(k)) + (k > 0 ? ":ok " : ":refused ");
        for (int k : rc.held) {
            // The expected value of a held step comes from its last write: for {4, 5, 4} and step
            // 4 the loop leaves last at 2, giving 402.
            std::size_t last = 0;
            for (std::size_t i = 0; i < rc.writes.size(); ++i) {
                if (rc.writes[i] == k) last = i;
            }
            reads += std::to_string(k) + ":" + num(written(k, last)) + " ";
        }
        for (int k : rc.not_held) reads += std::to_string(k) + ":none ";
        // Facts come without their trailing blanks.
        want[std::string(rc.name) + "/writes"] = trim_blanks(writes);
        want[std::string(rc.name) + "/reads"] = trim_blanks(reads);
    }
    EXPECT_TRUE(holds_facts(run.facts, want));

    // A refused step: where it was going, the step last held, the warning, then write3's own report.
    expect_in_order(run.sections.at("gap after one step"),
                    Lines{"     Date/time being written to BUFFERED file R3              :  2020001:020000",
                          "     Last date/time  written:  2020001:000000"} +
                        warning("WRITE3/WRBUF3", "Out-of-order write to BUFFERED file") +
                        warning("WRITE3", "Error writing \"A\" to \"R3\" for  2020001:020000"));
    // In the forward case, step 1 has been rotated out by the time it is read, so the read of step
    // 1 logs this warning for R0.
    expect_in_order(run.sections.at("forward"), warning("READ3/RDBUF3", "Date and time not available in R0"));
}

// A step never written is not held, whatever date and time are asked for: the missing pair included.
TEST(Buffered, EmptyPairsNeverMatch) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        // Two variables of one 2 x 2 layer, so "ALL" moves eight floats, A's four followed by B's.
        require(open_memory("MEM", Description{GRDDED3, 2, 2, 1, 1, 10000, {{"A"}, {"B"}}}));
        const std::vector<float> rec(8, 7.0f);
        require(write3("MEM", "ALL", D0, 0, rec.data()));
        std::vector<float> got(8, -1.0f);
        mark_case("missing pair");
        // Only one step has been written, yet a read at the missing date and time still fails, so
        // a slot that was never used does not match the missing pair.
        verify("missing pair", !read3("MEM", "A", 1, MISSINT3, MISSINT3, got.data()));
        verify("all at the missing pair", !read3("MEM", "ALL", 1, MISSINT3, MISSINT3, got.data()));
        // The two failed reads leave the prefilled output exactly as it was.
        verify("untouched", got == std::vector<float>(8, -1.0f));
        mark_case("held");
        verify("held", read3("MEM", "ALL", 1, D0, 0, got.data()) && got == rec);
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"missing pair", "all at the missing pair", "untouched", "held"});
    // One "not available" line is expected for each of the two failed reads, and no more.
    EXPECT_EQ(with_prefix(run.sections.at("missing pair"), "     Date and time not available"),
              (Lines{"     Date and time not available in MEM", "     Date and time not available in MEM"}));
}

TEST(Buffered, TimeIndependentFilesHoldOneRecordForAnyDate) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        // Time step 0 makes the file time-independent; each record is two layers of five values,
        // and N is an integer variable that is never written.
        require(open_memory("FIXED", Description{CUSTOM3, 5, 1, 2, 1, 0, {{"A"}, {"N", ZUINT}}}));
        std::vector<float> got(10, -1.0f);
        mark_case("before");
        // Before any write, even a time-independent read fails, and the section check below shows
        // it logs nothing.
        verify("before", !read3("FIXED", "A", ALLLAYERS3, D0, 0, got.data()));
        mark_case("writes");
        const std::vector<float> first(10, 1.5f), second(10, 2.5f);
        // The two writes carry unrelated dates and times but both land in the single record, so
        // the second write replaces the first.
        require(write3("FIXED", "A", 2021100, 123456, first.data()));
        require(write3("FIXED", "A", 1999001, 0, second.data()));
        // A third, unrelated date still reads the record, which holds the second write's 2.5
        // values.
        verify("any date", read3("FIXED", "A", ALLLAYERS3, 1980123, 235959, got.data()) && got == second);
        // Layer 2 alone is five values, packed at the start of the output.
        verify("layer 2", read3("FIXED", "A", 2, D0, 0, got.data()) &&
                              std::vector<float>(got.begin(), got.begin() + 5) == std::vector<float>(5, 2.5f));
        // N shares the record's dates but was never written, so its read is refused.
        verify("unwritten variable", !read3("FIXED", "N", ALLLAYERS3, D0, 0, got.data()));
        const FileEntry& e = entry(name2fid("FIXED"));
        // Whatever date was written, the held pair stays at zero in slot 0.
        verify("held pair", e.BUFDATE1[0] == 0 && e.BUFTIME1[0] == 0 && e.BUFDATE2[0] == 0 && e.BUFSLOT[0] == 0);
        verify("MXREC", e.MXREC == 1);
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"before", "any date", "layer 2", "unwritten variable", "held pair", "MXREC"});
    // A record never written is refused without a word.
    EXPECT_EQ(run.sections.at("before"), (Lines{"     verified before"}));
    // One "written" line is logged for each of the two writes.
    EXPECT_EQ(with_prefix(run.sections.at("writes"), "     A written"),
              (Lines{"     A written to FIXED", "     A written to FIXED"}));
}

// ---- Layers and variables ----

// Variable v (from 1), layer l, cell k of a 4 x 3 x 3 grid, at step s.
float cell_value(int v, int l, int k, int s = 1) { return static_cast<float>(s * 10000 + v * 1000 + l * 100 + k); }

// Concatenation takes the left vector by value and appends to it, so layers_of results can be
// joined without changing either argument.
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Values of variable v for layers first through last of a 4 x 3 layer, 12 cells each; layers_of(1,
// 2, 2) gives 11200 through 11211.
std::vector<float> layers_of(int v, int first, int last, int s = 1) {
    std::vector<float> out;
    for (int l = first; l <= last; ++l) {
        for (int k = 0; k < 12; ++k) out.push_back(cell_value(v, l, k, s));
    }
    return out;
}

TEST(Buffered, OneLayerAllLayersOneVariableAllVariables) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        // Three layers of 12 cells, so each variable's record is 36 values, and C holds integers.
        require(open_memory("MIXED", Description{GRDDED3, 4, 3, 3, 1, 10000, {{"A"}, {"B"}, {"C", ZUINT}}}));
        require(write3("MIXED", "A", D0, 0, layers_of(1, 1, 3).data()));
        require(write3("MIXED", "B", D0, 0, layers_of(2, 1, 3).data()));
        std::vector<int32_t> ints(36);
        // The integers are 0, -1, ..., -35, so layer 3 is the last twelve of them.
        for (int k = 0; k < 36; ++k) ints[static_cast<std::size_t>(k)] = -k;
        require(write3("MIXED", "C", D0, 0, ints.data()));

        // Large enough for any of the reads below, including all 72 float values of two variables.
        std::vector<float> got(120, -1.0f);
        // A single-layer read packs its 12 values at the start of the buffer and leaves got[12]
        // untouched.
        verify("layer 2", read3("MIXED", "A", 2, D0, 0, got.data()) &&
                              std::vector<float>(got.begin(), got.begin() + 12) == layers_of(1, 2, 2) &&
                              got[12] == -1.0f);
        verify("all layers", read3("MIXED", "B", ALLLAYERS3, D0, 0, got.data()) &&
                                 std::vector<float>(got.begin(), got.begin() + 36) == layers_of(2, 1, 3));
        std::vector<int32_t> igot(36, 1);
        verify("integer layer 3",
               read3("MIXED", "C", 3, D0, 0, igot.data()) && std::vector<int32_t>(igot.begin(), igot.begin() + 12) ==
                                                                 std::vector<int32_t>(ints.begin() + 24, ints.end()));
        // Every variable at once needs 32-bit floats only: the two before the integer one are copied out.
        mark_case("all with an integer variable");
        std::fill(got.begin(), got.end(), -1.0f);
        // "ALL" fails because C is an integer variable, and the section check below expects the
        // ALLVAR3 warning.
        verify("all refused", !read3("MIXED", "ALL", ALLLAYERS3, D0, 0, got.data()));
        // The refusal comes only when C is reached, so A and B, 72 values, are already copied and
        // got[72] is untouched.
        verify("first two copied",
               std::vector<float>(got.begin(), got.begin() + 72) == layers_of(1, 1, 3) + layers_of(2, 1, 3) &&
                   got[72] == -1.0f);
        const std::vector<float> rec(108, 5.0f);
        // 108 values is three variables of 36; the write of every variable is refused for the same
        // reason as the read.
        verify("all write refused", !write3("MIXED", "ALL", D0, 10000, rec.data()));

        // A file of floats only: every variable, one layer of each or all of them.
        mark_case("all floats");
        require(open_memory("FLOATS", Description{GRDDED3, 4, 3, 3, 1, 10000, {{"A"}, {"B"}}}));
        // The record for all variables is A's 36 values followed by B's, here with the step-2
        // values at time 010000.
        require(write3("FLOATS", "ALL", D0, 10000, (layers_of(1, 1, 3, 2) + layers_of(2, 1, 3, 2)).data()));
        // Layer 3 of every variable comes back as 12 values of A and then 12 of B, packed into 24.
        verify("all, layer 3",
               read3("FLOATS", "ALL", 3, D0, 10000, got.data()) &&
                   std::vector<float>(got.begin(), got.begin() + 24) == layers_of(1, 3, 3, 2) + layers_of(2, 3, 3, 2));
        verify("all, all layers",
               read3("FLOATS", "ALL", ALLLAYERS3, D0, 10000, got.data()) &&
                   std::vector<float>(got.begin(), got.begin() + 72) == layers_of(1, 1, 3, 2) + layers_of(2, 1, 3, 2));
        // After the single write at 010000, MXREC reads 2.
        verify("MXREC", entry(name2fid("FLOATS")).MXREC == 2);
        // The flags of an in-memory record are its held steps.
        int fid = name2fid("FLOATS");
        int record = 0;
        // With -1 as the variable argument, the call succeeds for the held step and sets record to
        // 2.
        verify("flags of a held step", rdtflag(fid, -1, D0, 10000, record, true) && record == 2);
        // The file id is fetched again so the second call starts from the same id as the first.
        fid = name2fid("FLOATS");
        // Step 020000 was never written, and this failure leaves the "Time step not available"
        // line expected below.
        verify("flags of a step not held", !rdtflag(fid, 1, D0, 20000, record, true));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log,
                    {"layer 2", "all layers", "integer layer 3", "all refused", "first two copied", "all write refused",
                     "all, layer 3", "all, all layers", "MXREC", "flags of a held step", "flags of a step not held"});
    const Lines& mixed = run.sections.at("all with an integer variable");
    expect_in_order(mixed, warning("READ3/RDBUF3", "ALLVAR3 non-REAL types not supported"));
    expect_in_order(mixed, warning("WRITE3/WRBUF3", "ALLVAR3 non-REAL types not supported"));
    expect_in_order(run.sections.at("all floats"),
                    {"     Timestep written to FLOATS for date and time   2020001:010000",
                     "     Time step not available in file FLOATS           for variable A"});
}

// ---- Creation ----

struct RefusalCase {
    const char* name;
    Description desc;
    // The expected lines must appear in this order but need not be adjacent.
    Lines report;  // in this order in the log
};

// Replaces the variables with float variables named V1 to Vn, so only their count differs from the
// grid.
Description with_vars(Description d, int nvars) {
    d.vars.clear();
    for (int v = 0; v < nvars; ++v) d.vars.push_back({"V" + std::to_string(v + 1)});
    return d;
}

std::vector<RefusalCase> refusals() {
    // Each refusal below copies this grid and changes one thing, so that one change is the only
    // reason for the refusal.
    const Description grid{GRDDED3, 4, 3, 2, 1, 10000, {{"A"}, {"B"}}};
    Description profile = grid;
    profile.ftype = PROFIL3;
    Description dble = grid;
    dble.vars[1].type = ZUDBLE;
    Description code = grid;
    code.vars[1].type = 3;
    Description layers = grid;
    // 101 layers are given 102 levels, so only the layer count causes the refusal.
    layers.nlays = 101;
    layers.levels = levels_down(0.005f, 102);
    Description empty = grid;
    empty.nrows = 0;
    Description negative = grid;
    negative.ftype = CUSTOM3;
    negative.nlays = -2;
    negative.ncols = -3;
    Description thin = grid;
    thin.ftype = BNDARY3;
    // A boundary file of thickness 0 has no cells per layer, which gives the same record-size
    // refusal as zero rows.
    thin.nthik = 0;
    const std::string crtbuf3 = "OPEN3/CRTBUF3";
    return {
        {"file type",
         profile,
         {"", "", "     >>> WARNING in subroutine CRTBUF3 <<<", "     BUFFERED-file creation error for file BAD",
          "     ILLEGAL FILE TYPE.    4", "", ""}},
        {"double precision", dble, warning(crtbuf3, "DOUBLE PRECISION BUFFERRED not supported for B")},
        {"other type code", code, warning(crtbuf3, "Variable type    3 not supported in BUFFERED files for B")},
        {"too many variables", with_vars(grid, MXVARS3 + 1),
         warning(crtbuf3, "Max NVARS for this build exceeded:  file BAD")},
        {"too many layers", layers, warning(crtbuf3, "Max NLAYS for this build exceeded:  file BAD")},
        {"no rows", empty, warning(crtbuf3, "Record size NLAYS x LAYSIZE not positive:  file BAD")},
        {"negative layers and columns", negative,
         warning(crtbuf3, "Record size NLAYS x LAYSIZE not positive:  file BAD")},
        {"boundary without thickness", thin, warning(crtbuf3, "Record size NLAYS x LAYSIZE not positive:  file BAD")},
    };
}

TEST(Buffered, CreationRefusesWhatCannotBeHeldAndFreesTheSlot) {
    TempDir dir;
    const std::vector<RefusalCase> cases = refusals();
    const auto run = run_logged(dir.path(), {}, [&] {
        for (const RefusalCase& c : cases) {
            mark_case(c.name);
            // Read-only: the description reaches the back-end without the checks of a new file.
            const bool opened = open_memory("BAD", c.desc, FSREADONLY3);
            // Slot 1 is where BAD would have been placed, since no other file is open.
            const FileEntry& e = entry(1);
            // After a refusal the name is not found, the slot's name and NCID are back at their
            // missing values, and variable 1 has no buffer.
            verify(std::string(c.name) + " refused", !opened && name2fid("BAD") == 0 && e.LNAME == MISSNAME3 &&
                                                         e.NCID == MISSINT3 && buffer_of(1, 1).data == nullptr);
        }
        // The slot serves the next file.
        mark_case("after the refusals");
        // GOOD getting id 1 shows that the slot released by the refusals can be used again.
        verify("usable",
               open_memory("GOOD", Description{GRDDED3, 4, 3, 2, 1, 10000, {{"A"}}}) && name2fid("GOOD") == 1);
    });
    ASSERT_EQ(run.status, 0);
    Lines labels = {"usable"};
    for (const RefusalCase& c : cases) {
        labels.push_back(std::string(c.name) + " refused");
        // Names the case in any failure message from the check below.
        SCOPED_TRACE(c.name);
        expect_in_order(run.sections.at(c.name), c.report);
    }
    expect_verified(run.log, labels);
}

TEST(Buffered, CreationFillsTheEntryFromTheDescription) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        // The value is compared without regard to case, and any status creates the file.
        Description bnd{BNDARY3, 10, 8, 100, -2, -10000, {{"A"}, {"N", ZUINT}, {"L", ZUINT8}}};
        bnd.levels = levels_down(0.005f, 101);  // the top level about 0.5: not the zero of a level never stored
        // Applied by hand because the value set below is lowercase, which open_memory would not
        // do.
        bnd.apply();
        ::setenv("BND", "buffered", 1);
        require(open3("BND", FSREADONLY3, "BUFTEST"));
        const FileEntry& e = entry(name2fid("BND"));
        // The facts are compared as one line each, so a single field that differs shows its whole
        // line.
        report_fact("entry", "NCID " + std::to_string(e.NCID) + " FTYPE " + std::to_string(e.FTYPE) + " LAYSIZE " +
                                 std::to_string(e.LAYSIZE) + " NLAYS " + std::to_string(e.NLAYS) + " TSTEP " +
                                 std::to_string(e.TSTEP) + " MXREC " + std::to_string(e.MXREC) + " TFLAGID " +
                                 std::to_string(e.TFLAGID) + " READONLY " + std::to_string(e.READONLY));
        // The first and last of the 101 levels, both expected back as stored.
        report_fact("levels", num(e.VGLVS[0]) + " " + num(e.VGLVS[100]));
        // Fields of the third variable, L, the 8-byte integer one.
        report_fact("vars", e.VLIST3D[2].str() + " " + std::to_string(e.VTYPE[2]) + " " + std::to_string(e.VARID[2]) +
                                " " + std::to_string(e.BUFSLOT[2]) + " " + std::to_string(e.BUFDATE1[2]));
        // Buffers of the record's two slots, in each variable's width.
        report_fact("buffers", std::to_string(buffer_of(1, 1).bytes) + " " + std::to_string(buffer_of(1, 2).bytes) +
                                   " " + std::to_string(buffer_of(1, 3).bytes));
        // Every level, the top one too, comes back from the file.
        bdesc3.VGLVS.fill(-1.0f);
        verify("description", desc3("BND") && bdesc3.NTHIK == -2 && bdesc3.NVARS == 3 &&
                                  std::equal(bnd.levels.begin(), bnd.levels.end(), bdesc3.VGLVS.begin()) &&
                                  cdesc3.EXEC_ID == "test run" && cdesc3.UPNAM == MISSNAME3 &&
                                  cdesc3.FDESC3D[0] == "" && bdesc3.CDATE == bstate3.INITDATE);
    });
    ASSERT_EQ(run.status, 0);
    // MXREC is still 0 because nothing has been written yet.
    EXPECT_TRUE(holds_facts(
        run.facts, {{"entry", "NCID -1 FTYPE 2 LAYSIZE 56 NLAYS 100 TSTEP -10000 MXREC 0 TFLAGID -9999 READONLY 1"},
                    {"levels", num(1.0f) + " " + num(levels_down(0.005f, 101)[100])},
                    {"vars", "L 10 -9999 0 -9999"},
                    {"buffers", "44800 44800 89600"}}));
    expect_verified(run.log, {"description"});
    // The log shows the file opened read-only, with the environment value reported as its file
    // name.
    expect_in_order(run.log, {"     \"BND\" opened as OLD:READ-ONLY", "     File name \"buffered\"",
                              "     BUFFERED \"file\" opened as READONLY"});
}

// ---- The buffer table ----

TEST(Buffered, BuffersKeepTheirLengthAndRefuseWhatDoesNotFit) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        const std::vector<float> six = {1, 2, 3, 4, 5, 6};
        std::vector<float> got(12, -1.0f);
        std::vector<double> dgot(12, -1.0);
        // One slot of 2 layers of 3 values.
        verify("store", bufput3(3, 1, 6, 0, 0, six.data()) && buffer_of(3, 1).bytes == 24);
        // Layer 2 of two layers of three is values 4 to 6, packed at the start, with got[3] left
        // at -1.
        verify("layer 2", bufget3(3, 1, 2, 2, 3, 0, got.data()) && got[0] == 4 && got[2] == 6 && got[3] == -1);
        mark_case("refusals");
        // Slot 1 would start at byte 24, past the 24-byte buffer, so both the store and the fetch
        // fail.
        verify("second slot store", !bufput3(3, 1, 6, 1, 0, six.data()));
        verify("second slot fetch", !bufget3(3, 1, 0, 2, 3, 1, got.data()));
        // Only two layers exist, so layer 3 is out of range.
        verify("layer beyond", !bufget3(3, 1, 3, 2, 3, 0, got.data()));
        // Six doubles are 48 bytes, more than the 24 held.
        verify("wider values", !bufget3d(3, 1, 0, 2, 3, 0, dgot.data()));
        // Only slots 0 and 1 exist.
        verify("slot 2", !bufget3(3, 1, 1, 2, 3, 2, got.data()));
        // Variable 2 of file 3 was never given a buffer.
        verify("no buffer", !bufget3(3, 2, 1, 2, 3, 0, got.data()));
        // File 65 and variable MXVARS3 + 1 both fall outside the table.
        verify("outside the table",
               !bufput3(65, 1, 6, 0, 0, six.data()) && !bufput3(3, MXVARS3 + 1, 6, 0, 0, six.data()));
        // Layer 0 reads every layer, and the six stored values survive all the refused calls.
        verify("kept",
               bufget3(3, 1, 0, 2, 3, 0, got.data()) && std::vector<float>(got.begin(), got.begin() + 6) == six);
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"store", "layer 2", "second slot store", "second slot fetch", "layer beyond",
                              "wider values", "slot 2", "no buffer", "outside the table", "kept"});
    EXPECT_EQ(
        with_prefix(run.sections.at("refusals"), "     BUF"),
        (Lines{"     BUFPUT3:  24 bytes at byte 24 outside the internal buffer of 24 bytes for variable 1 of file 3",
               "     BUFGET3:  24 bytes at byte 24 outside the internal buffer of 24 bytes for variable 1 of file 3",
               "     BUFGET3:  layer 3 beyond the 2 layers for variable 1 of file 3",
               "     BUFGET3D:  48 bytes at byte 0 outside the internal buffer of 24 bytes for variable 1 of file 3",
               "     BUFGET3:  slot 2 is neither 0 nor 1 for variable 1 of file 3",
               "     BUFFERED file not yet allocated",
               "     BUFPUT3:  file or variable index outside the buffer table for variable 1 of file 65",
               "     BUFPUT3:  file or variable index outside the buffer table for variable 2049 of file 3"}));
}

TEST(Buffered, BuffersNeverOutliveTheirFileOrAFailedCreation) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        // A buffer of two values that the slot holds before its in-memory file is made.
        const std::vector<float> two = {9, 9};
        // A two-value buffer in slot (1, 1), left there before the file is made.
        require(bufput3(1, 1, 2, 0, 0, two.data()));
        require(open_memory("MEM", Description{GRDDED3, 4, 3, 2, 1, 10000, {{"A"}, {"B"}}}) && name2fid("MEM") == 1);
        // The open replaces that buffer with one sized for the file: 4 x 3 x 2 = 24 values, 4
        // bytes each over two slots, is 192 bytes.
        verify("sized anew", buffer_of(1, 1).bytes == 192 && buffer_of(1, 2).bytes == 192);
        const std::vector<float> rec = layers_of(1, 1, 2);
        std::vector<float> got(24, -1.0f);
        verify("whole record",
               write3("MEM", "A", D0, 0, rec.data()) && read3("MEM", "A", ALLLAYERS3, D0, 0, got.data()) && got == rec);
        // Closing the file releases both variables' buffers.
        verify("closed", close3("MEM") && buffer_of(1, 1).data == nullptr && buffer_of(1, 2).data == nullptr);

        // bufcre3 releases what it allocated before a failure, and what the file had before it.
        mark_case("bufcre3");
        const std::vector<int32_t> types = {ZUREAL, ZUINT8};
        // File 5, two variables, two layers of six: the float takes 12 x 4 x 2 = 96 bytes and the
        // 8-byte integer 12 x 8 x 2 = 192.
        verify("created",
               bufcre3(5, 2, 2, 6, types, 10000) && buffer_of(5, 1).bytes == 96 && buffer_of(5, 2).bytes == 192);
        // A time step of 0 gives a single slot, 6 x 4 = 24 bytes, and the second variable's
        // earlier buffer is released.
        verify("created again",
               bufcre3(5, 1, 1, 6, types, 0) && buffer_of(5, 1).bytes == 24 && buffer_of(5, 2).data == nullptr);
        const std::vector<int32_t> bad = {ZUREAL, 3};
        // Type 3 fails on variable 2, and variable 1's buffer is gone as well.
        verify("failed", !bufcre3(5, 2, 2, 6, bad, 10000) && buffer_of(5, 1).data == nullptr);
        // Clears file 5's entries so nothing is left for the shut3 case.
        bufdel3(5);

        mark_case("shut3");
        require(open_memory("MEM", Description{GRDDED3, 4, 3, 2, 1, 10000, {{"A"}}}));
        const int fid = name2fid("MEM");
        // shut3 releases the open file's buffers along with the file.
        verify("shut", shut3() && buffer_of(fid, 1).data == nullptr);
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"sized anew", "whole record", "closed", "created", "created again", "failed", "shut"});
    EXPECT_EQ(with_prefix(run.sections.at("bufcre3"), "     BUFCRE3"),
              (Lines{"     BUFCRE3:  Unsupported variable-type    3 for variable 2 of file 5"}));
}

// Flags and variable transfers belong to files on disk: an in-memory file answers them as such.
TEST(Buffered, FlagAndVariableTransfersAreRefused) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [] {
        require(open_memory("MEM", Description{GRDDED3, 4, 3, 2, 1, 10000, {{"A"}}}));
        const int fid = name2fid("MEM");
        // A date and time pair for the flag and variable writes.
        const int flags[2] = {D0, 0};
        // The whole 4 x 3 x 2 grid, 24 values, in the shape the disk-file transfers take.
        const Dims5 start = {1, 1, 1, 1, 1}, count = {4, 3, 2, 1, 1};
        std::vector<float> got(24);
        mark_case("refused");
        verify("wrtflag", !wrtflag(fid, 1, flags, 1));
        verify("rdvars", !rdvars(fid, 1, start, count, 24, got.data()));
        verify("wrvars", !wrvars(fid, 1, flags, 1, start, count, 24, got.data()));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"wrtflag", "rdvars", "wrvars"});
    // Each refusal names the in-memory file, the flag write by its invalid type and the transfers
    // by their unsupported type.
    expect_in_order(run.sections.at("refused"),
                    {"     WRTFLAG:  invalid file type for MEM", "     RDVARS:  unsupported file type        1 for MEM",
                     "     WRVARS:  unsupported file type        1 for MEM"});
}

}  // namespace
}  // namespace ganto
