// KARVO_LUNTESSIM with GANTO_PLOVMETA set: the output file it creates carries the model-run record, and
// nothing else about the run or its output changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
constexpr long RECORD_ATTRIBUTES = 74;

class OutfilePlovmeta : public ::testing::Test {
protected:
    void SetUp() override {
        clear_utility_settings();
        const std::vector<float> water = {0.0f, 0.25f, 1.0f, 0.5f, 0.0f, 0.1f};
        GridFile met{GRDDED3, 3, 2, 1, 1, 2026001, 0, 0, "KLTEST", {{"LUFRAC_17", water}}};
        const std::vector<GridVar> classes = {{"MODIS_0", {10, 20, 30, 40, 100, 0}},
                                              {"MODIS_1", {90, 80, 70, 60, 0, 100}}};
        GridFile lu{GRDDED3, 3, 2, 1, 1, 2026001, 0, 0, "KLTEST", classes};
        ASSERT_EQ(write_grid_file(dir.file("met.nc"), met), "");
        ASSERT_EQ(write_grid_file(dir.file("lu.nc"), lu), "");
    }

    // An unattended run writing the output file; its exit status, with its log's lines.
    int run(const std::string& out, std::vector<std::string> env, Lines& log) {
        const std::string log_path = out + ".log";
        env.insert(env.end(), {"GRIDCRO2D=" + dir.file("met.nc"), "VELK4=" + dir.file("lu.nc"), "OUTFILE=" + out,
                               "PROMPTFLAG=N", "LOGFILE=" + log_path});
        const ChildResult r = run_program({PROGRAM}, env);
        log = read_lines(log_path);
        return r.status;
    }

    TempDir dir;
};

// The header as ncdump shows it, without the stamps of the creation and the writes.
Lines stable_header(const std::string& path) {
    Lines lines;
    for (const std::string& l : split_lines(ncdump_header(path))) {
        bool stamp = false;
        for (const char* name : {"GANTO_VERSION", "CDATE", "CTIME", "WDATE", "WTIME"}) {
            stamp = stamp || l.rfind("\t\t:" + std::string(name) + " = ", 0) == 0;
        }
        if (!stamp) lines.push_back(l);
    }
    return lines;
}

TEST_F(OutfilePlovmeta, OutputCarriesTheRecordAndNothingElseChanges) {
    const std::string meta = dir.file("plov.txt");
    write_file(meta, "# the run's record\nPROJECT = Land use 2026\nGRID_CRO_2D=" + dir.file("met.nc") +
                         "\nNPROCS=4\nMOSAIC=Y\n");
    Lines plain_log, plov_log;
    const std::string plain = dir.file("plain.nc"), plov = dir.file("plov.nc");
    ASSERT_EQ(run(plain, {}, plain_log), 0);
    ASSERT_EQ(run(plov, {"GANTO_PLOVMETA=" + meta}, plov_log), 0);

    // The record follows the header's own attributes; the rest of the header is the same.
    Lines with = stable_header(plov), without = stable_header(plain);
    const auto history = [](const Lines& h) {
        return std::find_if(h.begin(), h.end(),
                            [](const std::string& l) { return l.rfind("\t\t:HISTORY = ", 0) == 0; });
    };
    ASSERT_NE(history(with), with.end());
    const auto first = history(with) + 1;
    const Lines record(first, first + RECORD_ATTRIBUTES);
    with.erase(first, first + RECORD_ATTRIBUTES);
    EXPECT_EQ(with, without);
    EXPECT_EQ(record.front(), "\t\t:VERSION3 = 1 ;");
    EXPECT_TRUE(has_line(record, "\t\t:PROJECT = \"Land use 2026\" ;"));
    EXPECT_TRUE(has_line(record, "\t\t:GRDCRO2 = \"" + dir.file("met.nc") + "\" ;"));
    EXPECT_TRUE(has_line(record, "\t\t:NPROCS = 4 ;"));
    EXPECT_TRUE(has_line(record, "\t\t:MOSAIC = 1 ;"));
    EXPECT_EQ(record.back(), "\t\t:PT3DFRAC = -9999 ;");

    // The same values in both outputs.
    const GridContents a = read_grid_file(plain), b = read_grid_file(plov);
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(with_prefix(plov_log, "     File \"GANTO_PLOVMETA\" opened for input on unit:").size(), 1u);
    EXPECT_EQ(with_prefix(plain_log, "     File \"GANTO_PLOVMETA\"").size(), 0u);
}

}  // namespace
}  // namespace ganto
