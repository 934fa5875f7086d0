// File indexes given by callers: every public routine that takes one refuses an index outside the file
// table, and (but for the buffer table's routines, whose buffers a slot may hold without a file) a slot
// that holds no file, with one line that names the routine, before it reads or changes the table. A routine
// that had its own words for such an index keeps them.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "files/filetable.hpp"
#include "ganto/buffered.hpp"
#include "ganto/dictionary.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/records.hpp"
#include "ganto/runrecord.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// One value passed wherever a routine takes a step, and the first entry of FLAGS; no refusal here
// depends on what it holds.
constexpr int D0 = 2020001;
// Slot 1 held a netCDF file that is closed again, slot 9 never held one.
constexpr int CLOSED = 1, NEVER_USED = 9;

// The bytes of the file table and of the library's numeric globals.
std::vector<unsigned char> table_bytes() {
    // The buffer is sized for both blocks laid end to end, so comparing two snapshots catches a
    // write to either the slot table or bstate3, padding bytes included.
    std::vector<unsigned char> bytes(sizeof(detail::file_slots) + sizeof(bstate3));
    std::memcpy(bytes.data(), &detail::file_slots, sizeof(detail::file_slots));
    std::memcpy(bytes.data() + sizeof(detail::file_slots), &bstate3, sizeof(bstate3));
    return bytes;
}

// The answer of a routine that logs nothing for such an index.
std::string silent(int) { return {}; }
// Stored as own_line, this function yields an empty string for every index, which the check below
// reads as a routine whose section holds only the verified line.
constexpr auto SILENT = &silent;

// One routine under test, with its expected refusal wording and whether slots inside the table but
// without a file must also be refused.
struct IndexCall {
    std::string routine;  // as its refusal names it
    bool needs_file;      // false: only the range of the index is checked
    // Calls the routine with the index; true when it gave its failure's answer.
    std::function<bool(int fid, const TempDir& dir)> refused;
    // The refusal of a routine that words its own, by index; none: the line that every other one logs.
    std::function<std::string(int fid)> own_line = nullptr;
    // Called once before the cases, for a routine that logs its first call's reading of a switch whatever
    // the index.
    std::function<void()> prepare = nullptr;
};

// A record of the test file's three 3 x 3 x 3 variables, and start and count arrays of one record.
std::vector<float> values(81, 1.5f);
// One record from the first element of every dimension: 3 x 3 x 3 x 1 x 1 gives the 27 values
// passed as the count to the routines that take these arrays.
const Dims5 START = {1, 1, 1, 1, 1}, COUNT = {3, 3, 3, 1, 1};
// Passed wherever a writer takes a flags array; the index is refused before the writer could use
// it.
const int FLAGS[2] = {D0, 0};

// Each lambda returns true only when the routine gave its failure answer. Routines that return
// nothing (OPNLOG3, CLEAR_GRID_FIELDS, BUFDEL3, RELEASE_SLOT_STATE, FORGET_DICTIONARY) return true
// unconditionally, so the log and the table bytes alone judge them.
std::vector<IndexCall> index_calls() {
    return {
        // Records, their flags and their layouts.
        {"RDVARS", true, [](int f, const TempDir&) { return !rdvars(f, 1, START, COUNT, 27, values.data()); }},
        {"WRVARS", true,
         [](int f, const TempDir&) { return !wrvars(f, -1, FLAGS, 1, START, COUNT, 27, values.data()); }},
        {"RDTFLAG", true,
         [](int f, const TempDir&) {
             // The index goes in through a named variable, so the check after the call also
             // requires that the refusal left it holding the index it was given.
             int slot = f, rec = 0;
             return !rdtflag(slot, 1, D0, 0, rec, true) && slot == f;
         }},
        {"WRTFLAG", true, [](int f, const TempDir&) { return !wrtflag(f, 1, FLAGS, 1); }},
        {"STEP_STATE", true,
         [](int f, const TempDir&) { return step_state(f, -1, D0, 0, true) == StepState::not_written; }},
        {"RDGRDDED", true, [](int f, const TempDir&) { return !rdgrdded(f, 1, ALLLAYERS3, 1, values.data()); }},
        {"WRIDDATA", true, [](int f, const TempDir&) { return !wriddata(f, FLAGS, 1, values.data()); }},
        {"RDBNDARY", true, [](int f, const TempDir&) { return !rdbndary(f, 1, ALLLAYERS3, 1, values.data()); }},
        {"RDCUSTOM", true, [](int f, const TempDir&) { return !rdcustom(f, 1, ALLLAYERS3, 1, values.data()); }},
        {"RDIDDATA", true, [](int f, const TempDir&) { return !rdiddata(f, 1, ALLLAYERS3, 1, values.data()); }},
        {"RDPROFIL", true, [](int f, const TempDir&) { return !rdprofil(f, 1, ALLLAYERS3, 1, values.data()); }},
        {"RDGRNEST", true, [](int f, const TempDir&) { return !rdgrnest(f, 1, ALLLAYERS3, 1, values.data()); }},
        {"RDSMATRX", true, [](int f, const TempDir&) { return !rdsmatrx(f, 1, 1, values.data()); }},
        {"WRGRDDED", true, [](int f, const TempDir&) { return !wrgrdded(f, 1, FLAGS, 1, values.data()); }},
        {"WRBNDARY", true, [](int f, const TempDir&) { return !wrbndary(f, 1, FLAGS, 1, values.data()); }},
        {"WRCUSTOM", true, [](int f, const TempDir&) { return !wrcustom(f, 1, FLAGS, 1, values.data()); }},
        {"WRMPIGRD", true, [](int f, const TempDir&) { return !wrmpigrd(f, 1, FLAGS, 1, values.data()); }},
        {"WRPROFIL", true, [](int f, const TempDir&) { return !wrprofil(f, FLAGS, 1, values.data()); }},
        {"WRGRNEST", true, [](int f, const TempDir&) { return !wrgrnest(f, FLAGS, 1, values.data()); }},
        {"WRSMATRX", true, [](int f, const TempDir&) { return !wrsmatrx(f, FLAGS, 1, values.data()); }},
        // A file's life.
        {"SYNCFID", true, [](int f, const TempDir&) { return !syncfid(f); }},
        {"OPNLOG3", true,
         [](int f, const TempDir& dir) {
             // opnlog3's result is not checked; its refusal is judged by its log line and by the
             // unchanged table bytes.
             opnlog3(f, dir.file("a.nc"), FSREADONLY3);
             return true;
         }},
        {"OPNFIL3", true, [](int f, const TempDir& dir) { return !opnfil3(dir.file("a.nc"), f, 0, "IDXTEST"); }},
        {"CRTFIL3", true, [](int f, const TempDir& dir) { return !crtfil3(dir.file("new.nc"), f, "IDXTEST"); }},
        {"CHKFIL3", true, [](int f, const TempDir&) { return !chkfil3(f); }},
        {"CKFILE3", true, [](int f, const TempDir&) { return !ckfile3(f); }, nullptr, [] { ckfile3(CLOSED); }},
        {"CREATABLE", true, [](int f, const TempDir&) { return !creatable(f); }},
        {"OPNLIST3", true, [](int f, const TempDir&) { return !opnlist3(f, "IDXTEST"); }},
        // Dictionaries and metadata.
        {"RDDICT3", true, [](int f, const TempDir&) { return !rddict3(f, "GRID"); }},
        {"WRDICT3", true, [](int f, const TempDir&) { return !wrdict3(f, "GRID"); }},
        {"CRDICT3", true, [](int f, const TempDir&) { return !crdict3(f); }},
        {"CLEAR_GRID_FIELDS", false,
         [](int f, const TempDir&) {
             // Only the range is checked here (needs_file is false), so the closed and never-used
             // slots, which lie inside the table, are not tried.
             clear_grid_fields(f);
             return true;
         }},
        {"MODATTS3/SETCF1", true, [](int f, const TempDir&) { return !setcf1(f); }},
        {"MODATTS3/SETMTEXT", true, [](int f, const TempDir&) { return !setmtext(f); }},
        {"SETPLOV1", true, [](int f, const TempDir&) { return !setplov1(f); }},
        {"SETPLOV2", true, [](int f, const TempDir&) { return !setplov2(f, PlovRecord{}); }},
        {"GETPLOV1", true,
         [](int f, const TempDir&) {
             // An output record the refusal must fill no slot from; only the return value is
             // checked.
             PlovRecord rec;
             return !getplov1(f, rec);
         }},
        {"PN_SETPLOV", true, [](int f, const TempDir&) { return !pn_setplov(f, PlovRecord{}); }},
        {"PN_GETPLOV", true,
         [](int f, const TempDir&) {
             PlovRecord rec;
             return !pn_getplov(f, rec);
         }},
        {"SETVORNE1", true, [](int f, const TempDir&) { return !setvorne1(f); }},
        {"SETVORNE2", true, [](int f, const TempDir&) { return !setvorne2(f, int32_t{0}); }},
        {"GETVORNE1", true,
         [](int f, const TempDir&) {
             int32_t rec = 0;
             return !getvorne1(f, rec);
         }},
        // In-memory files and the buffer table.
        {"RDBUF3", true, [](int f, const TempDir&) { return !rdbuf3(f, 1, ALLLAYERS3, D0, 0, values.data()); }},
        {"WRBUF3", true, [](int f, const TempDir&) { return !wrbuf3(f, 1, D0, 0, 1, values.data()); }},
        {"BUFVGT3", true, [](int f, const TempDir&) { return !bufvgt3(f, 1, true, START, COUNT, 27, 0, 0); },
         [](int f) {
             // The wording depends on where the index falls: inside the table but without a file
             // (slot 1 or 9) it names the netCDF file, as in "variable 1 not in a netCDF file open
             // as file 9"; outside the table, such as -1, it names the buffer table.
             return file_index(f, FileIndexNeed::in_table)
                        ? "BUFVGT3:  variable 1 not in a netCDF file open as file " + std::to_string(f)
                        : "BUFVGT3:  file or variable index outside the buffer table for variable 1 of file " +
                              std::to_string(f);
         }},
        {"BUFPUT3", false, [](int f, const TempDir&) { return !bufput3(f, 1, 27, 0, 0, values.data()); },
         [](int f) {
             // With needs_file false only indexes outside the table are tried, so this single
             // buffer-table wording covers every case.
             return "BUFPUT3:  file or variable index outside the buffer table for variable 1 of file " +
                    std::to_string(f);
         }},
        {"BUFGET3", false, [](int f, const TempDir&) { return !bufget3(f, 1, ALLLAYERS3, 3, 9, 0, values.data()); }},
        {"BUFINT3", false, [](int f, const TempDir&) { return !bufint3(f, 1, 27, 0, 1, 0.5f, 0.5f, values.data()); }},
        {"BUFDEL3", false,
         [](int f, const TempDir&) {
             // bufdel3 returns nothing; the log and the unchanged table bytes are the whole check.
             bufdel3(f);
             return true;
         }},
        {"BUFCRE3", false,
         [](int f, const TempDir&) {
             // One variable of a single type, for a buffer of 1 x 9 values, as the expected line
             // below states.
             const int32_t types[1] = {ZUREAL};
             return !bufcre3(f, 1, 1, 9, types, 0);
         },
         [](int f) {
             // BUFCRE3 reports the whole request (file, variable count, shape) in its refusal
             // instead of the shared out-of-table line.
             return "BUFCRE3:  file " + std::to_string(f) + ", 1 variables of 1 x 9 values: outside the buffer table";
         }},
        {"BUFPUT3I", false,
         [](int f, const TempDir&) { return !bufput3i(f, 1, 27, 0, 0, reinterpret_cast<const int32_t*>(values.data())); },
         [](int f) {
             // Same wording as BUFPUT3, with its own routine name.
             return "BUFPUT3I:  file or variable index outside the buffer table for variable 1 of file " +
                    std::to_string(f);
         }},
        {"BUFPUT3D", false,
         [](int f, const TempDir&) { return !bufput3d(f, 1, 13, 0, 0, reinterpret_cast<const double*>(values.data())); },
         [](int f) {
             // Same wording as BUFPUT3 and BUFPUT3I, with its own routine name.
             return "BUFPUT3D:  file or variable index outside the buffer table for variable 1 of file " +
                    std::to_string(f);
         }},
        {"BUFGET3I", false,
         [](int f, const TempDir&) {
             // The float buffer is reused as int32 storage; the values never matter, because the
             // index is refused before any is read or written.
             return !bufget3i(f, 1, ALLLAYERS3, 3, 9, 0, reinterpret_cast<int32_t*>(values.data()));
         }},
        {"BUFGET3D", false,
         [](int f, const TempDir&) {
             // The same buffer read as doubles; only the index is under test.
             return !bufget3d(f, 1, ALLLAYERS3, 1, 9, 0, reinterpret_cast<double*>(values.data()));
         }},
        {"BUFINT3D", false,
         [](int f, const TempDir&) {
             return !bufint3d(f, 1, 9, 0, 1, 0.5, 0.5, reinterpret_cast<double*>(values.data()));
         }},
        {"BUFINTX", false,
         [](int f, const TempDir&) {
             return !bufintx(f, 1, 27, 0, 1, 3, 3, 1, 1, 1, 3, 3, 3, 0.5f, 0.5f, values.data());
         }},
        {"BUFINTXD", false,
         [](int f, const TempDir&) {
             return !bufintxd(f, 1, 9, 0, 1, 3, 3, 1, 1, 1, 3, 3, 1, 0.5, 0.5, reinterpret_cast<double*>(values.data()));
         }},
        {"BUFXTR3", false,
         [](int f, const TempDir&) { return !bufxtr3(f, 1, 1, 3, 1, 3, 1, 3, 3, 3, 3, 0, values.data()); }},
        {"BUFXTR3I", false,
         [](int f, const TempDir&) {
             return !bufxtr3i(f, 1, 1, 3, 1, 3, 1, 3, 3, 3, 3, 0, reinterpret_cast<int32_t*>(values.data()));
         }},
        {"BUFXTR3D", false,
         [](int f, const TempDir&) {
             return !bufxtr3d(f, 1, 1, 1, 1, 3, 1, 3, 1, 3, 3, 0, reinterpret_cast<double*>(values.data()));
         }},
        {"BUFDDT3", false, [](int f, const TempDir&) { return !bufddt3(f, 1, 27, 0, 1, 0.5f, values.data()); }},
        {"BUFDDT3D", false,
         [](int f, const TempDir&) {
             return !bufddt3d(f, 1, 9, 0, 1, 0.5, reinterpret_cast<double*>(values.data()));
         }},
        {"BUFVGT3D", true, [](int f, const TempDir&) { return !bufvgt3d(f, 1, true, START, COUNT, 27, 0, 0); },
         [](int f) {
             return file_index(f, FileIndexNeed::in_table)
                        ? "BUFVGT3D:  variable 1 not in a netCDF file open as file " + std::to_string(f)
                        : "BUFVGT3D:  file or variable index outside the buffer table for variable 1 of file " +
                              std::to_string(f);
         }},
        // The file table's own checks and the state of its slots: the questions answer no slot, silently
        // where they log nothing of their own.
        {"FID_IN_TABLE", false,
         [](int f, const TempDir&) { return !file_index(f, FileIndexNeed::in_table, "FID_IN_TABLE"); }},
        {"OPEN_FID", true, [](int f, const TempDir&) { return !file_index(f, FileIndexNeed::holds_file, "OPEN_FID"); }},
        {"HOLDS_FILE", true, [](int f, const TempDir&) { return !file_index(f, FileIndexNeed::holds_file); }, SILENT},
        {"SLOT_GENERATION", false, [](int f, const TempDir&) { return slot_generation(f) == 0; }, SILENT},
        {"NEXT_SLOT_GENERATION", false,
         [](int f, const TempDir&) {
             // Bumping the generation of an index outside the table must leave no trace: its
             // generation still reads as 0 afterwards.
             next_slot_generation(f);
             return slot_generation(f) == 0;
         },
         SILENT},
        {"RELEASE_SLOT_STATE", false,
         [](int f, const TempDir&) {
             // Returns nothing; a stray write into the slot array would show up in the byte
             // comparison.
             release_slot_state(f);
             return true;
         }},
        {"FORGET_DICTIONARY", false,
         [](int f, const TempDir&) {
             // SILENT: for an index outside the table this logs nothing, and any stray write still
             // shows up in the byte comparison.
             forget_dictionary(f);
             return true;
         },
         SILENT},
    };
}

// Lets gtest print a parameter as its routine name instead of dumping the struct's bytes.
void PrintTo(const IndexCall& c, std::ostream* os) { *os << c.routine; }

// Parameterised over index_calls(), one test per routine.
class FileIndex : public ::testing::TestWithParam<IndexCall> {};

// Indexes outside the table, from either end and far beyond it, and slots that hold no file. The closed
// slot still holds its file's netCDF id, which netCDF gives to the next dataset opened: here a copy of the
// file opened for writing by netCDF itself, which stays as it was.
TEST_P(FileIndex, RefusedBeforeTheTableIsRead) {
    const IndexCall& c = GetParam();
    struct Case {
        std::string label;
        int fid;
    };
    // Indexes below the table (0, -1, INT_MIN), just past its end (MXFILES3 + 1) and far beyond
    // it.
    std::vector<Case> cases = {{"0", 0},       {"-1", -1},         {"MXFILES3 + 1", MXFILES3 + 1},
                               {"2049", 2049}, {"100000", 100000}, {"INT_MIN", INT_MIN}};
    // Slots 1 and 9 lie inside the table, so they are tried only for routines that need a file
    // there; buffer routines may legitimately find buffers in such slots.
    if (c.needs_file) {
        cases.push_back({"closed slot", CLOSED});
        cases.push_back({"slot never used", NEVER_USED});
    }
    TempDir dir;
    Lines log;
    ASSERT_EQ(run_with_log(dir.file("run.log"), log,
                           [&] {
                               ::setenv("A", dir.file("a.nc").c_str(), 1);
                               ::setenv("NEW", dir.file("new.nc").c_str(), 1);
                               // Sets the gridded 3 x 3 x 3 layout with variables X, Y and Z that
                               // open3 writes into the new file.
                               Description{GRDDED3, 3, 3, 3, 1, 0, {{"X"}, {"Y"}, {"Z"}}}.apply();
                               // The new file must land in slot 1, which is what CLOSED names.
                               require(open3("A", FSNEWFILE3, "IDXTEST") && name2fid("A") == CLOSED);
                               // Closing leaves slot 1 empty of a file but still holding the
                               // netCDF id it had.
                               require(close3("A"));
                               // The byte-identical copy is compared with a.nc at the end, so any
                               // write made through the stale id of the closed slot would show.
                               std::filesystem::copy_file(dir.file("a.nc"), dir.file("other.nc"));
                               int other = -1;
                               require(nc_open(dir.file("other.nc").c_str(), NC_WRITE, &other) == NC_NOERR);
                               // Runs before the first case, so a routine's first-call log line
                               // falls outside every case's section.
                               if (c.prepare) c.prepare();
                               for (const Case& k : cases) {
                                   // Snapshot taken before the call; the refusal must leave every
                                   // byte of the table and of bstate3 as it was.
                                   const std::vector<unsigned char> before = table_bytes();
                                   // Starts the log section that log_sections later looks up by
                                   // this label.
                                   mark_case(k.label);
                                   const bool refused = c.refused(k.fid, dir);
                                   verify(k.label, refused && table_bytes() == before);
                               }
                               // The handle must still close cleanly, so no refused call may have
                               // closed it through the stale id.
                               require(nc_close(other) == NC_NOERR);
                               shut3();
                           }),
              0);
    // other.nc is still identical to a.nc, so nothing was written through the id the closed slot
    // keeps.
    EXPECT_EQ(read_file(dir.file("other.nc")), read_file(dir.file("a.nc")));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        // An own wording takes precedence; otherwise an index inside the table gets the no-file
        // line and one outside gets the range line. For example, 9 gives "RDVARS:  no file open at
        // file index 9" and -1 gives "RDVARS:  file index -1 outside the file table (1 to 64)".
        const std::string line =
            c.own_line ? c.own_line(k.fid)
            : file_index(k.fid, FileIndexNeed::in_table)
                ? c.routine + ":  no file open at file index " + std::to_string(k.fid)
                : c.routine + ":  file index " + std::to_string(k.fid) + " outside the file table (1 to 64)";
        // Log lines carry a five-space indent; an empty expected line means the section must hold
        // no refusal at all.
        const Lines refusal = line.empty() ? Lines{} : Lines{"     " + line};
        Lines expected = refusal;
        expected.push_back("     verified " + k.label);
        // Exact equality, so a second refusal line or any other output inside the section fails
        // the case.
        EXPECT_EQ(log_sections(log)[k.label], expected);
    }
    // new.nc must not exist afterwards: no call, CRTFIL3 included, created it.
    EXPECT_FALSE(read_file(dir.file("new.nc")).has_value());
}

// Test names keep only letters and digits, so "MODATTS3/SETCF1" becomes MODATTS3SETCF1 and
// "FID_IN_TABLE" becomes FIDINTABLE.
INSTANTIATE_TEST_SUITE_P(Calls, FileIndex, ::testing::ValuesIn(index_calls()), [](const auto& p) {
    std::string name;
    for (char ch : p.param.routine) {
        // Cast to unsigned char because std::isalnum has undefined behaviour for negative char
        // values.
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    }
    return name;
});

// Before start-up no slot holds a file, whatever its name field holds.
TEST(FileIndex, NoSlotHoldsAFileBeforeStartUp) {
    // No open3 or shut3 runs here, so the file table is read in its state before start-up.
    TempDir dir;
    Lines log;
    ASSERT_EQ(run_with_log(dir.file("run.log"), log,
                           [&] {
                               std::vector<float> got(27, 0.0f);
                               // Index 1 lies inside the table, so the refusal must use the
                               // no-file wording rather than the range wording.
                               require(!rdvars(1, 1, START, COUNT, 27, got.data()));
                           }),
              0);
    EXPECT_TRUE(has_line(log, "     RDVARS:  no file open at file index 1"));
}

}  // namespace
}  // namespace ganto
