// KARVO_LUNTESSIM with its output held in memory: OUTFILE set to "BUFFERED" gives an output that the run
// creates from the land-use description and writes variable by variable, and that leaves nothing on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/grid_files.hpp"
#include "ganto/parms3.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

const std::string PROGRAM = GANTO_TEST_BINARY_DIR "/app/KARVO_LUNTESSIM";

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(dir)) names.insert(f.path().filename().string());
    return names;
}

TEST(OutfileBuffered, OutputHeldInMemoryLeavesNothingOnDisk) {
    clear_utility_settings();
    TempDir dir;
    const std::vector<float> water = {100, 50, 20, 0}, frac = {0.3f, 0, 0.1f, 1}, other = {0, 25, 40, 60};
    const GridFile met{GRDDED3, 2, 2, 1, 1, 2026001, 0, 0, "KLTEST", {{"HT", {1, 2, 3, 4}}, {"LUFRAC_17", frac}}};
    const GridFile lu{GRDDED3, 2, 2, 1, 1, 2026001, 0, 0, "KLTEST", {{"MODIS_1", other}, {"MODIS_0", water}}};
    ASSERT_EQ(write_grid_file(dir.file("met.nc"), met), "");
    ASSERT_EQ(write_grid_file(dir.file("lu.nc"), lu), "");
    const std::set<std::string> before = files_in(dir.path());
    const bool stray_before = std::filesystem::exists("BUFFERED");

    const std::string log = dir.file("run.log");
    const ChildResult r = run_program({PROGRAM}, {"GRIDCRO2D=" + dir.file("met.nc"), "VELK4=" + dir.file("lu.nc"),
                                                  "OUTFILE=BUFFERED", "PROMPTFLAG=N", "LOGFILE=" + log});
    const Lines lines = read_lines(log);
    ASSERT_EQ(r.status, 0) << r.out << read_file(log).value_or("");
    expect_in_order(
        lines, {"     \"OUTFILE\" opened as UNKNOWN(R-W)", "     File name \"BUFFERED\"",
                "     Dimensions: 2 rows, 2 cols, 1 lays, 2 vbles", "     BUFFERED \"file\" opened as READWRITE",
                "     Time-independent data.", "     MODIS_1 written to OUTFILE", "     MODIS_0 written to OUTFILE",
                "     --->> Normal Completion of program KARVO_LUNTESSIM"});

    // Nothing on disk but what was there and the log; no file named like the value either.
    std::set<std::string> after = files_in(dir.path());
    after.erase("run.log");
    EXPECT_EQ(after, before);
    if (!stray_before) {
        EXPECT_FALSE(std::filesystem::exists("BUFFERED"));
    }
}

}  // namespace
}  // namespace ganto
