// copy3's held reads: the input's values are read where the read found them, after the correction has run
// on them; a change of the input by other means while the correction runs stops the copy, and a step read
// into the buffer in several pieces is corrected value by value at each value's own place.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backends/netcdf_direct.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "records/record_files.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;
using namespace record_tests;

const std::vector<Var> THREE = {{"F", ZUREAL}, {"I", ZUINT}, {"D", ZUDBLE}};

// A correction of floats by their place in the step; at its first call it runs first_call.
class ByPlace final : public ValueFix {
public:
    explicit ByPlace(std::function<void()> first_call = {}) : first_call_(std::move(first_call)) {}
    void apply(void* values, std::size_t first, std::size_t count) override {
        if (first_call_) std::exchange(first_call_, {})();
        for (std::size_t i = 0; i < count; ++i) static_cast<float*>(values)[i] *= factor(first + i);
    }
    static float factor(std::size_t k) { return 0.5f + static_cast<float>(k % 7); }

private:
    std::function<void()> first_call_;
};

// The input "IN" (at in.nc) with one step of every variable, written through netCDF and opened read-only
// again.
void make_input(const TempDir& dir, const Desc& d) {
    force_netcdf_transfers(true);
    create("IN", dir.file("in.nc"), d);
    const int64_t values = int64_t{d.ncols} * d.nrows * d.nlays;
    for (std::size_t v = 0; v < d.vars.size(); ++v) {
        require(
            write3("IN", d.vars[v].name, D0, 0, values_of(d.vars[v].type, 1, static_cast<int>(v) + 1, values).data()));
    }
    require(close3("IN"));
    force_netcdf_transfers(false);
    require(open3("IN", FSREADONLY3, "RECTEST"));
}

// Through netCDF alone, as another program would: an attribute of 6,000 characters for the variable (NC_GLOBAL
// for the file), which moves the file's data.
void add_attribute(const std::string& path, const char* var) {
    int ncid = -1, varid = NC_GLOBAL;
    const std::string note(6000, 'n');
    require(nc_open(path.c_str(), NC_WRITE, &ncid) == NC_NOERR && nc_redef(ncid) == NC_NOERR);
    if (var != nullptr) require(nc_inq_varid(ncid, var, &varid) == NC_NOERR);
    require(nc_put_att_text(ncid, varid, "NOTE", note.size(), note.data()) == NC_NOERR && nc_close(ncid) == NC_NOERR);
}

struct Change {
    const char* label;
    const char* var;  // whose attribute is added; nullptr for a global one
    bool sync;        // the input's slot is synchronised after it
};

class Copy3HeldReads : public ::testing::TestWithParam<Change> {};

// While the correction of the first piece runs, another program adds an attribute to the input: to the
// variable after the one copied (whose entry keeps its place and all of its bytes but its offset), or to the
// file, after which the input's slot is synchronised and takes the new layout. The values the copy has still
// to read no longer lie where the held read found them: the copy stops, says that the input changed, and the
// step it was writing reads as not written.
TEST_P(Copy3HeldReads, AnInputChangedByOtherMeansStopsTheCopy) {
    const Change& c = GetParam();
    TempDir dir;
    // Two pieces of F: the first is read before the change, the second after it.
    const Desc d = gridded(300, 250, 1, 10000, THREE);
    const std::size_t values = 300 * 250;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           make_input(dir, d);
                           create("OUT", dir.file("out.nc"), d);
                           ByPlace fix([&] {
                               add_attribute(dir.file("in.nc"), c.var);
                               if (c.sync) require(syncfid(name2fid("IN")));
                           });
                           std::vector<uint32_t> buffer(values);
                           mark("copy");
                           verify("stopped", copy3("IN", "OUT", "F", ALLLAYERS3, D0, 0, buffer.data(), fix) ==
                                                 CopyResult::read_failed);
                           mark("after");
                           verify("not written", !read3("OUT", "F", ALLLAYERS3, D0, 0, buffer.data()));
                       }),
              0);
    expect_verified(log, {"stopped", "not written"});
    EXPECT_TRUE(has_line(section(log, "copy"), "     File IN changed while variable F was copied; the copy stopped"));
    // No netCDF call failed: the write's report claims no status.
    EXPECT_EQ(with_prefix(section(log, "copy"), "     Error number"), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Changes, Copy3HeldReads,
                         ::testing::Values(Change{"AttributeOfTheNextVariable", "I", false},
                                           Change{"HeaderGrownAndSynchronised", nullptr, true}),
                         [](const auto& p) { return std::string(p.param.label); });

// A step of 2 layers copied into a file of 1 layer cannot move piece by piece: it is read into the buffer
// a megabyte at a time, each piece corrected as it arrives, and the output's layer of more than a megabyte
// is written from there. Every value is corrected at its own place, in the later pieces too.
TEST(Copy3HeldReads, AStepReadIntoTheBufferIsCorrectedAtEachValuesPlace) {
    TempDir dir;
    constexpr int COLS = 600, ROWS = 500;
    constexpr std::size_t LAYER = COLS * ROWS;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           make_input(dir, gridded(COLS, ROWS, 2, 10000, THREE));
                           create("OUT", dir.file("out.nc"), gridded(COLS, ROWS, 1, 10000, THREE));
                           std::vector<float> buffer(2 * LAYER);
                           ByPlace fix;
                           const long before = direct_transfer_count();
                           verify("done",
                                  copy3("IN", "OUT", "F", ALLLAYERS3, D0, 0, buffer.data(), fix) == CopyResult::done &&
                                      direct_transfer_count() == before + 2);
                           std::vector<float> want(2 * LAYER), got(LAYER);
                           require(read3("IN", "F", ALLLAYERS3, D0, 0, want.data()));
                           for (std::size_t k = 0; k < LAYER; ++k) want[k] *= ByPlace::factor(k);
                           verify("corrected", read3("OUT", "F", ALLLAYERS3, D0, 0, got.data()) &&
                                                   std::memcmp(got.data(), want.data(), LAYER * 4) == 0);
                       }),
              0);
    expect_verified(log, {"done", "corrected"});
}

}  // namespace
}  // namespace ganto
