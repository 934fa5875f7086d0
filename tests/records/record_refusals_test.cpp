// Records that are refused: event files before any transfer, bad arguments with their messages, variable
// transfers outside the file, data types that the files of this build cannot move, and flags of the wrong
// shape at open.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "records/record_files.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;
using namespace record_tests;

// --- Refusals ---

TEST(Write3Read3, EventFilesAreRefusedBeforeAnyTransfer) {
    // An event file is refused by the read, by the write of all variables and by the write by
    // name. The log lines of each refusal are checked after the child ends.
    TempDir dir;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("KF", dir.file("kf.nc"), {KFEVNT3, 3, 2, 1, 2, 0, {{"E", ZUREAL}}});
                           // Three zero words: the refused read must leave them unchanged.
                           Words got(3, 0);
                           mark("read");
                           verify("read", !read3("KF", "E", 1, D0, 0, got.data()) && got == Words(3, 0));
                           mark("write all");
                           verify("write all", !write3("KF", "ALL", D0, 0, got.data()));
                           mark("write by name");
                           verify("write by name", !write3("KF", "E", D0, 0, got.data()));
                       }),
              0);
    expect_verified(log, {"read", "write all", "write by name"});
    // The read's refusal comes from the time-step flags, which this file type does not have.
    expect_in_order(section(log, "read"), {"     >>--->> WARNING in subroutine RDTFLAG",
                                           "     Time-step flags not available for KFEVNT3 file KF"});
    // The write of all variables names the file's type only by its number, while the write by name
    // calls it UNKNOWN.
    EXPECT_TRUE(has_line(section(log, "write all"), "     File:  KF of unknown type:   -3"));
    EXPECT_TRUE(
        has_line(section(log, "write by name"), "     File KF of type UNKNOWN WRITE BY VARIABLE not supported."));
}

struct ArgCase {
    std::string label;
    // Gets a copy of the step-1 record as its buffer, and answers whether the call succeeded.
    std::function<bool(void*)> call;
    Lines lines;  // in this order
};

// Each call has one bad argument: a 17-letter name against the limit of 16, a file never opened, a
// variable that G lacks, or a layer outside 1 to 3. Each must fail, leave its buffer as it was,
// and log its lines in order.
TEST(Write3Read3, BadArgumentsAreReported) {
    TempDir dir;
    // The messages quote names as they were passed, blanks included, except the read of an unknown
    // variable, which reports it as "X".
    const std::vector<ArgCase> cases = {
        {"long variable read",
         [](void* b) { return read3("G", "ABCDEFGHIJKLMNOPQ", 1, D0, 0, b); },
         {"     Max vble name length 16; actual:        17", "     File \"G\" Variable \"ABCDEFGHIJKLMNOPQ\"",
          "     Invalid variable or file name arguments"}},
        {"long variable write",
         [](void* b) { return write3("G  ", "ABCDEFGHIJKLMNOPQ", D0, 0, b); },
         {"     File \"G  \" Variable \"ABCDEFGHIJKLMNOPQ\"", "     Max vble name length 16; actual:        17",
          "     Invalid arguments: file=\"G  \" or variable=\"ABCDEFGHIJKLMNOPQ\""}},
        {"long file name read",
         [](void* b) { return read3("ABCDEFGHIJKLMNOPQ", "R", 1, D0, 0, b); },
         {"     File \"ABCDEFGHIJKLMNOPQ\" Variable \"R\"", "     Invalid variable or file name arguments"}},
        {"file not open",
         [](void* b) { return write3("NOTOPEN", "R", D0, 0, b); },
         {"     Invalid file.  FNAME=\"NOTOPEN"}},
        {"unknown variable read",
         [](void* b) { return read3("G", "X  ", 1, D0, 0, b); },
         {"     File G contains vbles", "     \"R               \"    \"D               \"    \"I               \"",
          "     Requested variable \"X\" not available"}},
        {"unknown variable write",
         [](void* b) { return write3("G", "X  ", D0, 0, b); },
         {"     Variable X   not in file:  G"}},
        {"layer 0",
         [](void* b) { return read3("G", "R", 0, D0, 0, b); },
         {"     Requested layer:    0", "     Layers in the file:  1 ...    3", "     LAYER not available in file G"}},
        {"layer 4",
         [](void* b) { return read3("G", "R", 4, D0, 0, b); },
         {"     Requested layer:    4", "     Layers in the file:  1 ...    3", "     LAYER not available in file G"}},
    };
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("G", dir.file("g.nc"), GRID);
                           // A step-1 record is written first, so that the reads fail on their
                           // arguments and not on a missing time step.
                           Words rec = grid_record(1);
                           require(write3("G", "ALL", D0, 0, rec.data()));
                           for (const ArgCase& c : cases) {
                               // Each case has its own marker, so its log lines fall in a section
                               // of their own.
                               mark(c.label);
                               // A fresh copy for each call: any word the call writes makes it
                               // differ from rec.
                               Words buf = rec;
                               verify(c.label, !c.call(buf.data()) && buf == rec);
                           }
                       }),
              0);
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(c.label);
        expect_verified(log, {c.label});
        // These lines must appear in the given order within the case's section.
        expect_in_order(section(log, c.label), c.lines);
    }
}

// rdvars and wrvars of a netCDF file (G) and of a native binary file (B) refuse, before anything moves, a
// variable index outside the file's variables and, for all variables, values per variable that are
// negative or whose bytes do not fit in 64 bits. Each buffer is a heap block of exactly the record the
// request names (one variable's, or all three), so that the sanitizer build sees any word moved beyond it.
TEST(RdvarsWrvars, RequestsOutsideTheFileAreRefusedBeforeAnythingMoves) {
    struct VarsCase {
        std::string label;
        bool write;
        // -1 asks for all variables. Any value below 1 gets the buffer of the whole record below,
        // and 1 or more gets the buffer of a single double variable.
        int vid;
        int64_t nelems;
        std::string line;    // of file G
        std::string binary;  // of file B, when it says more than the line of G
    };
    // For the two large counts the expected line shows asterisks in place of the count.
    const std::string bytes_beyond = "values per variable************ out of range for file G";
    const std::string binary_beyond = "values per variable************ for          1 records out of range for file B";
    // INT64_MAX / 8 is 2^60 - 1 values. The double then takes 2^63 - 8 bytes, which fits, but the
    // two 4-byte variables add 2^63 - 8 more, so the sum overflows. INT64_MAX / 2 values make 2^65
    // - 8 bytes for the double alone. The labels take MXVARS3 to be 2048.
    const std::vector<VarsCase> cases = {
        {"read all, -24 values", false, -1, -24, "RDVARS:  values per variable         -24 out of range for file G",
         "RDVARS:  values per variable         -24 for          1 records out of range for file B"},
        {"write all, -24 values", true, -1, -24, "WRVARS:  values per variable         -24 out of range for file G",
         "WRVARS:  values per variable         -24 for          1 records out of range for file B"},
        {"write variable 0, -24 values", true, 0, -24,
         "WRVARS:  values per variable         -24 out of range for file G",
         "WRVARS:  values per variable         -24 for          1 records out of range for file B"},
        // Each variable's bytes fit, their sum does not; and a product that does not.
        {"read all, sum beyond 64 bits", false, -1, INT64_MAX / 8, "RDVARS:  " + bytes_beyond,
         "RDVARS:  " + binary_beyond},
        {"write all, product beyond 64 bits", true, -1, INT64_MAX / 2, "WRVARS:  " + bytes_beyond,
         "WRVARS:  " + binary_beyond},
        {"read variable 4", false, 4, VALUES, "RDVARS:  variable     4 not in file G", ""},
        {"read variable 2048", false, MXVARS3, VALUES, "RDVARS:  variable  2048 not in file G", ""},
        {"read variable 2148", false, MXVARS3 + 100, VALUES, "RDVARS:  variable  2148 not in file G", ""},
        {"write variable 4", true, 4, VALUES, "WRVARS:  variable     4 not in file G", ""},
        {"write variable 2148", true, MXVARS3 + 100, VALUES, "WRVARS:  variable  2148 not in file G", ""},
    };
    TempDir dir;
    const std::string path = dir.file("g.nc"), binary_path = dir.file("b.bin");
    int64_t records_before = 0, records_after = 0;
    std::string data_before, binary_before;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("G", path, GRID);
                           // The "BIN:" prefix makes B a native binary file with the same
                           // description.
                           create("B", "BIN:" + binary_path, GRID);
                           // Both files are closed after step 1, so their bytes on disk can be
                           // taken as the reference before any refused request.
                           for (const char* f : {"G", "B"}) {
                               require(write3(f, "ALL", D0, 0, grid_record(1).data()));
                               require(close3(f));
                           }
                           // Only the bytes from the first variable's data on are compared,
                           // together with the record count; the header holds the time of the run.
                           data_before = data_bytes(path, records_before);
                           binary_before = read_file(binary_path).value_or("");
                           // Reads of the step written, writes of the next one.
                           const Dims5 read_at = {1, 1, 1, 1, 1}, write_at = {1, 1, 1, 2, 1};
                           const Dims5 count = {3, 3, LAYERS, 1, 1};
                           // The date and time flags for step 2, D0 at 01:00:00.
                           const int flags[2] = {D0, 10000};
                           for (const char* f : {"G", "B"}) {
                               require(open3(f, FSREADWRITE3, "RECTEST"));
                               const int fid = name2fid(f);
                               for (const VarsCase& c : cases) {
                                   const std::string label = std::string(f) + " " + c.label;
                                   mark(label);
                                   // 27 doubles, 54 words, for one variable, or all three
                                   // variables of step 2. Either is just the size of the record
                                   // requested.
                                   Words buffer = c.vid >= 1 ? values_of(ZUDBLE, 2, 1, VALUES) : grid_record(2);
                                   // Each call must fail and leave its buffer exactly as it was.
                                   const Words kept = buffer;
                                   const bool done =
                                       c.write ? wrvars(fid, c.vid, flags, 2, write_at, count, c.nelems, buffer.data())
                                               : rdvars(fid, c.vid, read_at, count, c.nelems, buffer.data());
                                   verify(label, !done && buffer == kept);
                               }
                               // After all the refused writes, step 2 at 01:00:00 still must not
                               // be readable, so no write stored a record.
                               mark(std::string(f) + " not written");
                               Words got = grid_record(1);
                               verify(std::string(f) + " not written",
                                      !read3(f, "ALL", ALLLAYERS3, D0, 10000, got.data()));
                               require(close3(f));
                           }
                           // Reopened and closed without change: the data bytes and the record
                           // count are the same as after step 1.
                           verify("file kept",
                                  data_bytes(path, records_after) == data_before && records_after == records_before);
                           // Non-empty, so that two failed reads, each giving "", cannot pass the
                           // comparison.
                           verify("binary file kept",
                                  read_file(binary_path).value_or("") == binary_before && !binary_before.empty());
                       }),
              0);
    for (const VarsCase& c : cases) {
        for (const std::string f : {"G", "B"}) {
            const std::string label = f + " " + c.label;
            SCOPED_TRACE(label);
            expect_verified(log, {label});
            const Lines lines = section(log, label);
            if (f == "G") {
                // For G the section is exactly the refusal line and then the verify line; nothing
                // else is logged.
                EXPECT_EQ(lines, (Lines{"     " + c.line, "     verified " + label}));
            } else {
                // The refusal comes first; the caller's report of the failed transfer follows it.
                const std::string line = c.binary.empty() ? c.line.substr(0, c.line.size() - 1) + "B" : c.binary;
                // Stops this case before front() is called on an empty section.
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.front(), "     " + line);
            }
        }
    }
    expect_verified(log, {"G not written", "B not written", "file kept", "binary file kept"});
}

// With all variables of a file of one variable, rdvars and wrvars move that variable's window as a call of
// the variable itself does, whatever the values per variable: no second variable is placed by them, so a
// negative count is not refused, by either storage kind.
TEST(RdvarsWrvars, AllVariablesOfAOneVariableFileTakeAnyValuesPerVariable) {
    // One variable, so "all variables" covers the same window as a read or write of R alone.
    const Desc one = {GRDDED3, 3, 3, 3, 1, 10000, {{"R", ZUREAL}}};
    TempDir dir;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("N", dir.file("n.nc"), one);
                           create("B", "BIN:" + dir.file("b.bin"), one);
                           // Step 2 flips the low bit of the special values and shifts the
                           // pattern, so every word differs from step 1.
                           const Words step1 = float_values(1, 1, VALUES), step2 = float_values(2, 1, VALUES);
                           const Dims5 read_at = {1, 1, 1, 1, 1}, write_at = {1, 1, 1, 2, 1};
                           const Dims5 count = {3, 3, LAYERS, 1, 1};
                           const int flags[2] = {D0, 10000};
                           // Step 1 is written by name, so the calls with all variables below are
                           // checked against a plain write3.
                           for (const char* f : {"N", "B"}) require(write3(f, "R", D0, 0, step1.data()));
                           for (const char* f : {"N", "B"}) {
                               const int fid = name2fid(f);
                               mark(std::string(f) + " read");
                               Words got(VALUES, 0);
                               verify(std::string(f) + " read",
                                      rdvars(fid, -1, read_at, count, -5, got.data()) && got == step1);
                               mark(std::string(f) + " write");
                               Words back(VALUES, 0);
                               // The write of step 2 is checked by reading R by name at 01:00:00.
                               verify(std::string(f) + " write",
                                      wrvars(fid, -1, flags, 2, write_at, count, -5, step2.data()) &&
                                          read3(f, "R", ALLLAYERS3, D0, 10000, back.data()) && back == step2);
                           }
                       }),
              0);
    for (const char* f : {"N", "B"}) {
        for (const char* what : {" read", " write"}) {
            const std::string label = f + std::string(what);
            // Each section has only its verify line, so neither storage kind logged a refusal or a
            // warning.
            EXPECT_EQ(section(log, label), (Lines{"     verified " + label}));
        }
    }
}

// A netCDF-4 file that follows the header convention but holds data types that the files of this build
// A netCDF-4 file that follows the header convention but holds data types that the files of this build
// cannot move: short (3), 64-bit integers (ZUINT8) and unsigned 64-bit integers (11).
Fixture types_file() {
    Fixture f;
    f.ncols = 2;
    f.nrows = f.nlays = f.records = 1;
    // The first variable is of a type this build moves; the other three are not. Each holds two
    // values in its single record.
    f.vars = {{"I", "int", "1"}, {"S", "short", "1"}, {"L", "int64", "1"}, {"U", "uint64", "1"}};
    f.set("data I", "1, 2").set("data S", "3, 4").set("data L", "5, 6").set("data U", "7, 8");
    return f;
}

TEST(Write3Read3, TypesWithoutTransferFailWithTheirMessages) {
    TempDir dir;
    const std::string path = dir.file("types.nc");
    // Written as netCDF-4, which is needed for the 64-bit integer types.
    types_file().write(path, "nc4");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("IN", path.c_str(), 1);
                           require(open3("IN", FSREADWRITE3, "RECTEST"));
                           // The sentinel words show any word that a failed read wrote.
                           Words got(4, 0xdeadbeefu);
                           verify("I", read3("IN", "I", 1, D0, 0, got.data()) && got[0] == 1 && got[1] == 2);
                           for (const char* v : {"S", "L", "U"}) {
                               mark(std::string("read ") + v);
                               std::fill(got.begin(), got.end(), 0xdeadbeefu);
                               verify(std::string("read ") + v,
                                      !read3("IN", v, 1, D0, 0, got.data()) && got == Words(4, 0xdeadbeefu));
                           }
                           mark("read ALL");
                           // Reading "ALL" fails at S, but I's two values have already landed,
                           // while the third word is untouched.
                           verify("read ALL", !read3("IN", "ALL", 1, D0, 0, got.data()) && got[0] == 1 && got[1] == 2 &&
                                                  got[2] == 0xdeadbeefu);
                           const Words two = {9, 10, 11, 12};
                           // U is not tried for writing; S and L are written at step 2, 01:00:00,
                           // and must fail.
                           for (const char* v : {"S", "L"}) {
                               mark(std::string("write ") + v);
                               verify(std::string("write ") + v, !write3("IN", v, D0, 10000, two.data()));
                           }
                           // No flags for data that were never stored.
                           mark("read back");
                           // The failed write of L stored no flags for 01:00:00, so that step is
                           // reported as not available.
                           verify("read back", !read3("IN", "L", 1, D0, 10000, got.data()));
                       }),
              0);
    expect_verified(log, {"I", "read S", "read L", "read U", "read ALL", "write S", "write L", "read back"});
    for (const char* v : {"S", "U"}) {
        SCOPED_TRACE(v);
        // The names in the message are padded with blanks to 16 characters.
        EXPECT_EQ(section(log, std::string("read ") + v), (Lines{"     RDVARS:  netCDF error number   -45",
                                                                 "     Error reading variable \"" + std::string(v) +
                                                                     "               \" from file \"IN              \"",
                                                                 "     verified read " + std::string(v)}));
    }
    // L fails earlier than S and U: the 64-bit call reports that netCDF-4 is not enabled, and the
    // netCDF status is different.
    EXPECT_EQ(section(log, "read L"),
              (Lines{"     NF_GET_VARA_INT64:  netCDF-4 not enabled", "     RDVARS:  netCDF error number  -111",
                     "     Error reading variable \"L               \" from file \"IN              \"",
                     "     verified read L"}));
    expect_in_order(section(log, "read ALL"),
                    {"     RDVARS:  netCDF error number   -45",
                     "     Error reading variable \"S               \" from file \"IN              \""});
    // The full report of the failed write of L: its indices and extents, and the warning of write3
    // with the date and time of the step.
    const Lines wl = section(log, "write L");
    const Lines logerr = {"     NF_PUT_VARA_INT64:  netCDF-4 not enabled",
                          "",
                          "",
                          "     WRVARS:  Error writing variable L                to file IN",
                          "     Error number   -111",
                          "     GANTO ID          1",
                          "     dims array        1      1      1      2      0",
                          "     delts array       2      1      1      1      0",
                          "     offset            1",
                          "     >>--->> WARNING in subroutine WRITE3",
                          "     Error writing \"L\" to \"IN\" for  2020001:010000"};
    expect_in_order(wl, logerr);
    expect_in_order(section(log, "write S"),
                    {"     WRVARS:  Error writing variable S                to file IN", "     Error number    -45"});
    expect_in_order(section(log, "read back"),
                    {"     Time step not available in file IN               for variable L"});
}

// A gridded file whose "TFLAG" lacks its variable dimension: the flags cannot be read by variable.
Fixture flat_flags_file() {
    Fixture f;
    f.ncols = 2;
    f.nrows = f.nlays = f.records = 1;
    f.vars = {{"V", "float", "1"}};
    // The declaration of TFLAG is set to two dimensions, without the variable dimension.
    f.set("TFLAG", "int TFLAG(TSTEP, DATE-TIME)").set("data V", "1, 2");
    return f;
}

// Such a file is refused when it is opened, before any record is read or written.
TEST(Write3Read3, MisshapenFlagsAreRefusedAtOpen) {
    TempDir dir;
    const std::string path = dir.file("flat.nc");
    flat_flags_file().write(path);
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("TF", path.c_str(), 1);
                           mark("open");
                           // The open fails and leaves no entry for the logical name.
                           verify("open", !open3("TF", FSREADONLY3, "RECTEST") && name2fid("TF") == 0);
                       }),
              0);
    expect_verified(log, {"open"});
    // The dimension counts that the message is expected to state.
    expect_in_order(section(log, "open"), {"     Variable TFLAG has 2 dimensions; its file type gives 3"});
    // The refusal is the library's own: it claims no netCDF status.
    EXPECT_EQ(testkit::with_prefix(section(log, "open"), "     netCDF error number"), Lines{});
}

}  // namespace
}  // namespace ganto
