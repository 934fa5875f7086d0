// What a read of a step would find, asked before reading it (step_state), and steps marked not written
// (mark_unwritten): the answer agrees with read3 for files cut inside their last record, of each kind that
// knows where its values lie, and a marked step reads as never written, also after the file is opened again.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backends/netcdf_direct.hpp"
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

// Writes steps first .. last of the GRID file (hourly from D0 0:00, or from the given start) under the
// logical name, whose value is given, and closes it.
void write_grid(const std::string& lname, const std::string& value, int first, int last, int stime = 0) {
    require(setenvvar(lname, value));
    Desc d = GRID;
    d.stime = stime;
    describe(d);
    require(open3(lname, FSNEWFILE3, "RECTEST"));
    for (int step = first; step <= last; ++step) {
        require(write3(lname, "ALL", D0, stime + (step - first) * 10000, grid_record(step).data()));
    }
    require(close3(lname));
}

// Cuts the last bytes of the file: the last variable of its last record loses its last value.
void cut_last_value(const std::string& path) {
    const auto size = read_file(path)->size();
    require(::truncate(path.c_str(), static_cast<off_t>(size - 4)) == 0);
}

const char* state_name(StepState s) {
    switch (s) {
        case StepState::readable: return "readable";
        case StepState::not_written: return "not written";
        case StepState::values_missing: return "values missing";
    }
    return "?";
}

// A classic netCDF file, a native binary file and a list whose second member holds step 2, each cut inside
// the last variable (I) of its last record after it was written: R and D of step 2 are whole, I is not;
// step 3 was never written. Without reading any values, step_state answers what read3 then finds.
TEST(StepState, AgreesWithTheReadForFilesCutInsideTheirLastRecord) {
    TempDir dir;
    Lines log;
    const std::vector<std::string> files = {"N", "B", "L"};
    std::vector<std::string> labels;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           write_grid("N", dir.file("n.nc"), 1, 2);
                           cut_last_value(dir.file("n.nc"));
                           write_grid("B", "BIN:" + dir.file("b.bin"), 1, 2);
                           cut_last_value(dir.file("b.bin"));
                           write_grid("M1", dir.file("m1.nc"), 1, 1);
                           write_grid("M2", dir.file("m2.nc"), 2, 2, 10000);
                           cut_last_value(dir.file("m2.nc"));
                           require(setenvvar("L", "LIST:M1,M2"));
                           struct Case {
                               std::string var;
                               int step;
                               StepState want;
                           };
                           const std::vector<Case> cases = {
                               {"R", 1, StepState::readable},         {"I", 1, StepState::readable},
                               {"ALL", 1, StepState::readable},       {"R", 2, StepState::readable},
                               {"D", 2, StepState::readable},         {"I", 2, StepState::values_missing},
                               {"ALL", 2, StepState::values_missing}, {"R", 3, StepState::not_written},
                           };
                           for (const std::string& f : files) {
                               require(open3(f, FSREADONLY3, "RECTEST"));
                               for (const Case& c : cases) {
                                   const std::string label = f + " " + c.var + " step " + std::to_string(c.step);
                                   const int fid = name2fid(f);
                                   const int vid = c.var == "ALL" ? -1 : index1(c.var, 3, entry(fid).VLIST3D);
                                   const int time = (c.step - 1) * 10000;
                                   const long transfers = direct_transfer_count();
                                   mark(label);
                                   const StepState got = step_state(fid, vid, D0, time, true);
                                   const bool nothing_read = direct_transfer_count() == transfers;
                                   Words buffer(grid_record(1).size());
                                   const bool read = read3(f, c.var, ALLLAYERS3, D0, time, buffer.data());
                                   zumsg2(std::string("state ") + state_name(got));
                                   verify(label,
                                          got == c.want && nothing_read && read == (c.want == StepState::readable));
                               }
                           }
                       }),
              0);
    for (const std::string& f : files) {
        for (const char* c :
             {"R step 1", "I step 1", "ALL step 1", "R step 2", "D step 2", "I step 2", "ALL step 2", "R step 3"}) {
            labels.push_back(f + " " + c);
        }
    }
    expect_verified(log, labels);
    // The line that says why names the file whose records hold the step, where the values end and where
    // the file does.
    const std::string values_end = "     File N ends at byte ";
    const Lines cut = section(log, "N I step 2");
    ASSERT_FALSE(cut.empty());
    EXPECT_TRUE(cut[0].starts_with(values_end)) << cut[0];
    EXPECT_NE(cut[0].find(", before the end of the values of variable I in record 2 at byte "), std::string::npos);
    EXPECT_TRUE(section(log, "L I step 2")[0].starts_with("     File M2 ends at byte "))
        << section(log, "L I step 2")[0];
}

// Files that end exactly where the values of their last record's last variable end, as every whole file
// does: a classic netCDF file, a native binary file and a list whose second member holds step 2. Every
// step written is readable, up to the file's last value.
TEST(StepState, FindsWholeFilesReadableToTheirLastValue) {
    TempDir dir;
    Lines log;
    const std::vector<std::string> files = {"N", "B", "L"};
    const std::vector<std::pair<std::string, int>> cases = {{"I", 2}, {"ALL", 2}, {"R", 1}};
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           write_grid("N", dir.file("n.nc"), 1, 2);
                           write_grid("B", "BIN:" + dir.file("b.bin"), 1, 2);
                           write_grid("M1", dir.file("m1.nc"), 1, 1);
                           write_grid("M2", dir.file("m2.nc"), 2, 2, 10000);
                           require(setenvvar("L", "LIST:M1,M2"));
                           for (const std::string& f : files) {
                               require(open3(f, FSREADONLY3, "RECTEST"));
                               const int fid = name2fid(f);
                               for (const auto& [var, step] : cases) {
                                   const std::string label = f + " " + var + " step " + std::to_string(step);
                                   const int vid = var == "ALL" ? -1 : index1(var, 3, entry(fid).VLIST3D);
                                   const int time = (step - 1) * 10000;
                                   mark(label);
                                   Words buffer(grid_record(1).size());
                                   verify(label, step_state(fid, vid, D0, time, true) == StepState::readable &&
                                                     read3(f, var, ALLLAYERS3, D0, time, buffer.data()));
                               }
                           }
                       }),
              0);
    std::vector<std::string> labels;
    for (const std::string& f : files) {
        for (const auto& [var, step] : cases) labels.push_back(f + " " + var + " step " + std::to_string(step));
    }
    expect_verified(log, labels);
}

// A marked step reads as never written, the file's other steps and variables as they were; marking it
// again changes nothing, and the mark stays when the file is opened again. A read-only file is refused.
TEST(MarkUnwritten, StepReadsAsNeverWritten) {
    TempDir dir;
    Lines log;
    const std::vector<std::pair<std::string, std::string>> kinds = {{"N", dir.file("n.nc")},
                                                                    {"B", "BIN:" + dir.file("b.bin")}};
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           for (const auto& kind : kinds) {
                               // Named apart: clang++ 14 takes no structured binding into a lambda.
                               const std::string& f = kind.first;
                               write_grid(f, kind.second, 1, 2);
                               require(open3(f, FSREADWRITE3, "RECTEST"));
                               Words buffer(grid_record(1).size());
                               auto readable = [&](const char* var, int step) {
                                   return read3(f, var, ALLLAYERS3, D0, (step - 1) * 10000, buffer.data());
                               };
                               auto as_before = [&] {
                                   return !readable("D", 2) && readable("D", 1) && readable("R", 2) && readable("I", 2);
                               };
                               verify(f + " marked", mark_unwritten(f, "D", D0, 10000) && as_before());
                               verify(f + " again", mark_unwritten(f, "D", D0, 10000) && as_before());
                               require(close3(f));
                               require(open3(f, FSREADONLY3, "RECTEST"));
                               verify(f + " reopened", as_before());
                               mark(f + " read-only");
                               verify(f + " read-only", !mark_unwritten(f, "R", D0, 10000) && readable("R", 2));
                               require(close3(f));
                           }
                       }),
              0);
    expect_verified(
        log, {"N marked", "N again", "N reopened", "N read-only", "B marked", "B again", "B reopened", "B read-only"});
    // The netCDF file holds the pair of a record never written, which its close fills and ncdump shows.
    const std::vector<int> flags = tflag_of(dir.file("n.nc"));
    ASSERT_EQ(flags.size(), 12u);
    EXPECT_EQ(std::vector<int>(flags.begin() + 8, flags.begin() + 10), (std::vector<int>{NC_FILL_INT, NC_FILL_INT}));
    EXPECT_EQ(std::vector<int>(flags.begin() + 6, flags.begin() + 8), (std::vector<int>{D0, 10000}));
    EXPECT_TRUE(has_line(section(log, "N read-only"), "     File N is read-only"));
}

}  // namespace
}  // namespace ganto
