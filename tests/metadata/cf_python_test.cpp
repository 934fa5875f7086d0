// A file created with CF-1.0 metadata, read by netCDF4-python and xarray (Debian's python3-netcdf4 and
// python3-xarray, for /usr/bin/python3): its coordinates and grid mapping are what a CF reader finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

TEST(CfPython, CoordinatesAndGridMappingAsACfReaderFindsThem) {
    TempDir dir;
    // The writing runs through run_logged with GANTO_CFMETA set to Y and GANTO_LOG_WRITE to N; its
    // status must be 0 before the reader starts.
    const auto run = run_logged(dir.path(), {{"GANTO_CFMETA", "Y"}, {"GANTO_LOG_WRITE", "N"}}, [&] {
        // The 3 by 2 by 3 shape matches the 18 values of rec and the three COL, two ROW and three
        // LAY values expected below.
        Description d{GRDDED3, 3, 2, 3, 1, 10000, {{"O3"}}};
        // p_alp and p_bet come back as standard_parallel [33, 45], -97 as both central meridian
        // and projection-origin longitude, and ycent 40 as origin latitude.
        d.p_alp = 33, d.p_bet = 45, d.p_gam = -97, d.xcent = -97, d.ycent = 40;
        // Coordinates are cell centres: COL is -100 + (i + 0.5) * 12, giving -94, -82 and -70; ROW
        // is 50 + (j + 0.5) * 2.5, giving 51.25 and 53.75.
        d.xorig = -100, d.xcell = 12, d.yorig = 50, d.ycell = 2.5;
        d.apply();
        require(setenvvar("CFPY", dir.file("cf.nc")) && open3("CFPY", FSNEWFILE3, "CFPYTEST"));
        std::vector<float> rec(3 * 2 * 3, 1.0f);
        // One record of ones at date 2020001, time 0, then shut3 before the lambda returns.
        require(write3("CFPY", "O3", 2020001, 0, rec.data()));
        shut3();
    });
    ASSERT_EQ(run.status, 0);

    const ChildResult r =
        run_program({"/usr/bin/python3", GANTO_SOURCE_DIR "/tests/metadata/cf_reader.py", dir.file("cf.nc"), "O3"}, {});
    ASSERT_EQ(r.status, 0) << "the CF reader failed (are python3-netcdf4 and python3-xarray installed? scripts/setup "
                              "installs them):\n"
                           << r.out;
    // The LAY values are 0.95, 0.85 and 0.75 as float32 values widened to double, hence their long
    // digits.
    const Lines want = {
        "Conventions=CF-1.0",
        "COL.axis=X",
        "COL.dims=COL",
        "ROW.axis=Y",
        "ROW.dims=ROW",
        "LAY.axis=Z",
        "LAY.dims=LAY",
        "grid_mapping=lambert_conformal_conic",
        "mapping.grid_mapping_name=lambert_conformal_conic",
        "mapping.standard_parallel=[33.0, 45.0]",
        "mapping.longitude_of_central_meridian=-97.0",
        "mapping.latitude_of_projection_origin=40.0",
        "mapping.longitude_of_projection_origin=-97.0",
        "mapping.false_easting=0.0",
        "mapping.false_northing=0.0",
        "coords=COL,LAY,ROW,lambert_conformal_conic",
        "O3.grid_mapping=lambert_conformal_conic",
        "dataset coords=COL,LAY,ROW,lambert_conformal_conic",
        "COL.values=-94.0,-82.0,-70.0",
        "ROW.values=51.25,53.75",
        "LAY.values=" + std::string("0.949999988079071,0.8500000238418579,0.75"),
        "COL.standard_name=projection_x_coordinate",
        "nearest COL index=1",
    };
    // Every line must match, in this order.
    EXPECT_EQ(split_lines(r.out), want);
}

}  // namespace
}  // namespace ganto
