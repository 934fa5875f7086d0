// KARVO_LUNTESSIM with its output as a native binary file (OUTFILE="BIN:" and a path): the output holds
// the land-use file's description and the repaired values, and a second run reopens it and leaves it
// byte for byte as it was.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/grid_files.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// Adjacent string literals join the build's binary directory with the program's relative path at
// compile time.
const std::string PROGRAM = GANTO_TEST_BINARY_DIR "/app/KARVO_LUNTESSIM";

// The factor the test expects a land class to be scaled by is the non-water percent after the
// repair (100 minus 100 times glu) over the one before (100 minus blu). An all-water cell (blu
// 100) gets 1, which keeps the division off zero. Example: blu 10 and glu 0.05 give 95 / 90, about
// 1.056; blu 0 and glu 1 give 0.
float land_ratio(float blu, float glu) { return blu == 100.0f ? 1.0f : (100.0f - 100.0f * glu) / (100.0f - blu); }

// The file behind a logical name value (a "BIN:" value among them) read back as read_grid_file reads a
// path: its description and each variable's record at the start, all layers.
GridContents read_value(const std::string& value, const std::string& dump) {
    GridContents g;
    // Only a status and output come back from run_child, so the descriptions and values travel
    // through the dump file that the parent reads below.
    const ChildResult r = run_child([&] {
        ::unsetenv("LOGFILE");
        ::setenv("PROMPTFLAG", "N", 1);
        // Binding the value to the logical name OUTREAD lets open3 resolve a "BIN:" value as it
        // does for the program; desc3 fills the globals bdesc3 and cdesc3 that are dumped next.
        require(setenvvar("OUTREAD", value) && open3("OUTREAD", FSREADONLY3, "OUTREAD") && desc3("OUTREAD"));
        std::FILE* f = std::fopen(dump.c_str(), "wb");
        require(f != nullptr);
        // The dump holds the raw Bdesc3, the raw Cdesc3, then one record per variable in VNAME3D
        // order, which is exactly the order the parent reads back.
        std::fwrite(&bdesc3, sizeof bdesc3, 1, f);
        std::fwrite(&cdesc3, sizeof cdesc3, 1, f);
        std::vector<float> values(static_cast<std::size_t>(bdesc3.NCOLS * bdesc3.NROWS * bdesc3.NLAYS));
        for (int v = 0; v < bdesc3.NVARS; ++v) {
            require(read3("OUTREAD", cdesc3.VNAME3D[v].view(), ALLLAYERS3, bdesc3.SDATE, bdesc3.STIME, values.data()));
            std::fwrite(values.data(), sizeof(float), values.size(), f);
        }
        std::fclose(f);
        shut3();
    });
    if (r.status != 0) {
        g.error = "reading " + value + " ended with status " + std::to_string(r.status) + ":\n" + r.out;
        return g;
    }
    std::FILE* in = std::fopen(dump.c_str(), "rb");
    // ok turns false on a missing dump or a short read, and every later read is then skipped.
    bool ok = in != nullptr && std::fread(g.b.get(), sizeof(Bdesc3), 1, in) == 1 &&
              std::fread(g.c.get(), sizeof(Cdesc3), 1, in) == 1;
    for (int v = 0; ok && v < g.b->NVARS; ++v) {
        std::vector<float> values(static_cast<std::size_t>(g.b->NCOLS * g.b->NROWS * g.b->NLAYS));
        ok = std::fread(values.data(), sizeof(float), values.size(), in) == values.size();
        g.values[g.c->VNAME3D[v].str()] = values;
    }
    if (in != nullptr) std::fclose(in);
    if (!ok) g.error = "short dump of " + value;
    return g;
}

class OutfileBinary : public ::testing::Test {
protected:
    void SetUp() override { clear_utility_settings(); }

    // Removing the log first means the log shown after a failure holds this run only.
    ChildResult run() {
        const std::string log = dir.file("karvo.log");
        std::remove(log.c_str());
        return run_program({PROGRAM}, {"PROMPTFLAG=N", "LOGFILE=" + log, "GRIDCRO2D=" + dir.file("met.nc"),
                                       "VELK4=" + dir.file("lu.nc"), "OUTFILE=BIN:" + out});
    }

    // dir is declared before out because members are built in declaration order and out's
    // initializer calls dir.file.
    TempDir dir;
    const std::string out = dir.file("repaired.bin");
};

TEST_F(OutfileBinary, OutputIsANativeBinaryFileThatASecondRunLeavesAsItWas) {
    const std::vector<float> blu = {100.0f, 50.0f, 10.0f, 0.0f}, glu = {0.3f, 0.0f, 0.05f, 1.0f};
    std::vector<float> land(4);
    // Example: blu 50 gives MODIS_1 = 50 times 0.375 = 18.75.
    for (std::size_t k = 0; k < 4; ++k) land[k] = (100.0f - blu[k]) * 0.375f;
    const GridFile met{GRDDED3, 2, 2, 1, 1, 2026001, 0, 0, "KLTEST", {{"LUFRAC_17", glu}}};
    const GridFile lu{GRDDED3, 2, 2, 1, 1, 2026001, 0, 0, "KLTEST", {{"MODIS_1", land}, {"MODIS_0", blu}}};
    ASSERT_EQ(write_grid_file(dir.file("met.nc"), met), "");
    ASSERT_EQ(write_grid_file(dir.file("lu.nc"), lu), "");

    const ChildResult first = run();
    ASSERT_EQ(first.status, 0) << read_file(dir.file("karvo.log")).value_or("");
    const std::optional<std::string> bytes = read_file(out);
    ASSERT_TRUE(bytes.has_value());
    // The header, two variables' names, units and descriptions, and one record of two 2 x 2 grids.
    EXPECT_EQ(bytes->size(), 19884u + 2 * 112u + (16u + 2 * 16u));

    // The expectation is the land-use input itself, since the output should carry its description.
    const GridContents got = read_value("BIN:" + out, dir.file("out.dump"));
    const GridContents want = read_grid_file(dir.file("lu.nc"));
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(want.error, "");
    const Bdesc3 &a = *got.b, &b = *want.b;
    EXPECT_EQ(
        std::vector<int>({a.FTYPE, a.NCOLS, a.NROWS, a.NLAYS, a.NVARS, a.SDATE, a.STIME, a.TSTEP, a.GDTYP, a.VGTYP}),
        std::vector<int>({b.FTYPE, b.NCOLS, b.NROWS, b.NLAYS, b.NVARS, b.SDATE, b.STIME, b.TSTEP, b.GDTYP, b.VGTYP}));
    EXPECT_EQ(std::vector<double>({a.P_ALP, a.P_BET, a.P_GAM, a.XCENT, a.YCENT, a.XORIG, a.YORIG, a.XCELL, a.YCELL}),
              std::vector<double>({b.P_ALP, b.P_BET, b.P_GAM, b.XCENT, b.YCENT, b.XORIG, b.YORIG, b.XCELL, b.YCELL}));
    EXPECT_EQ(a.VGTOP, b.VGTOP);
    EXPECT_EQ(a.VGLVS[0], b.VGLVS[0]);
    EXPECT_EQ(a.VGLVS[1], b.VGLVS[1]);
    EXPECT_EQ(got.c->GDNAM.view(), want.c->GDNAM.view());
    EXPECT_EQ(got.c->FDESC3D, want.c->FDESC3D);
    for (int v = 0; v < 2; ++v) {
        EXPECT_EQ(a.VTYPE[v], b.VTYPE[v]);
        EXPECT_EQ(got.c->VNAME3D[v].view(), want.c->VNAME3D[v].view());
        EXPECT_EQ(got.c->UNITS[v].view(), want.c->UNITS[v].view());
        EXPECT_EQ(got.c->VDESC[v].view(), want.c->VDESC[v].view());
    }
    ASSERT_EQ(got.values.count("MODIS_0"), 1u);
    ASSERT_EQ(got.values.count("MODIS_1"), 1u);
    for (std::size_t k = 0; k < 4; ++k) {
        // Cell 0 is all water and stays at 100; cell 2 gets 100 times 0.05 = 5.
        const float water = blu[k] == 100.0f ? 100.0f : 100.0f * glu[k];
        // Bit patterns are compared, so no rounding difference at all is allowed.
        EXPECT_EQ(std::bit_cast<uint32_t>(got.values.at("MODIS_0")[k]), std::bit_cast<uint32_t>(water)) << k;
        // Cell 1: 18.75 times land_ratio(50, 0) = 2 gives 37.5; cell 3: 37.5 times 0 gives 0.
        EXPECT_EQ(std::bit_cast<uint32_t>(got.values.at("MODIS_1")[k]),
                  std::bit_cast<uint32_t>(land[k] * land_ratio(blu[k], glu[k])))
            << k;
    }

    // The second run finds the output already there and must leave every byte as the first run
    // wrote it.
    const ChildResult second = run();
    ASSERT_EQ(second.status, 0) << read_file(dir.file("karvo.log")).value_or("");
    EXPECT_EQ(read_file(out), bytes);
}

}  // namespace
}  // namespace ganto
