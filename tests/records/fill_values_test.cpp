// What a file open for writing never wrote: records are written with netCDF's fill mode off, and at the
// close every value of a record that came into existence while the file was open, and that was never
// written, holds netCDF's fill value, as other readers expect.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// --- What a file open for writing never wrote ---

// n copies of a text.
std::vector<std::string> times(int n, const std::string& text) {
    return std::vector<std::string>(static_cast<std::size_t>(n), text);
}

// Records are written with netCDF's fill mode off; at the close, every variable of a record that came into
// existence while the file was open, and that was never written, holds netCDF's fill value, as other
// readers expect. Records the file held before it was opened are left as they are.
TEST(Write3Read3, NeverWrittenValuesHoldTheFillValueAfterTheClose) {
    TempDir dir;
    const std::string stepped = dir.file("stepped.nc"), fixed = dir.file("fixed.nc"), sites = dir.file("sites.nc");
    const Desc hourly = {GRDDED3, 2, 1, 1, 1, 10000, {{"R", ZUREAL}, {"D", ZUDBLE}, {"I", ZUINT}}};
    const Desc still = {GRDDED3, 2, 1, 1, 1, 0, {{"A", ZUREAL}, {"B", ZUREAL}}};
    const Desc site = {IDDATA3, 1, 2, 1, 1, 10000, {{"C", ZUREAL}}};
    const Words r3 = float_values(3, 1, 2);
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           // Step 3 of R only: records 1 and 2 come into existence with it.
                           create("S", stepped, hourly);
                           require(write3("S", "R", D0, 20000, r3.data()));
                           verify("closed", close3("S"));
                           // Closed by shut3: only A is written.
                           create("F", fixed, still);
                           require(write3("F", "A", D0, 0, r3.data()));
                           create("P", sites, site);
                           const Words rec = cat({ints({2, 7, 8}), float_values(1, 1, 2)});
                           require(write3("P", "ALL", D0, 10000, rec.data()));
                       }),
              0);
    expect_verified(log, {"closed"});
    const std::vector<std::string> r = ncdump_values(stepped, "R");
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 4), times(4, "_"));
    EXPECT_NE(r[4], "_");
    EXPECT_NE(r[5], "_");
    EXPECT_EQ(ncdump_values(stepped, "D"), times(6, "_"));
    EXPECT_EQ(ncdump_values(stepped, "I"), times(6, "_"));
    EXPECT_EQ(ncdump_values(fixed, "B"), times(2, "_"));
    EXPECT_NE(ncdump_values(fixed, "A"), times(2, "_"));
    // Record 1 of the site file was never written: its header holds the fill value too.
    EXPECT_EQ(ncdump_values(sites, "ID-COUNT"), (std::vector<std::string>{"_", "2"}));
    EXPECT_EQ(ncdump_values(sites, "ID"), (std::vector<std::string>{"_", "_", "7", "8"}));
    EXPECT_EQ(ncdump_values(sites, "C")[0], "_");

    // Opened again for writing: a value placed in record 3 behind the library's back stays, while record 4,
    // new, gets the fill value where it is not written.
    {
        int ncid = -1, varid = -1;
        ASSERT_EQ(nc_open(stepped.c_str(), NC_WRITE, &ncid), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(ncid, "I", &varid), NC_NOERR);
        const std::size_t start[4] = {2, 0, 0, 0}, count[4] = {1, 1, 1, 2};
        const int seven[2] = {7, 7};
        ASSERT_EQ(nc_put_vara_int(ncid, varid, start, count, seven), NC_NOERR);
        ASSERT_EQ(nc_close(ncid), NC_NOERR);
    }
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("S", stepped.c_str(), 1);
                           require(open3("S", FSREADWRITE3, "RECTEST"));
                           const Words i4 = int_values(4, 3, 2);
                           require(write3("S", "I", D0, 30000, i4.data()));
                       }),
              0);
    const Words i4 = int_values(4, 3, 2);
    const std::vector<std::string> tail = {"7", "7", std::to_string(static_cast<int32_t>(i4[0])),
                                           std::to_string(static_cast<int32_t>(i4[1]))};
    EXPECT_EQ(ncdump_values(stepped, "I"), times(4, "_") + tail);
    EXPECT_EQ(ncdump_values(stepped, "D"), times(8, "_"));
}

// A record of several megabytes is filled in pieces, each value with the fill value's exact bits.
TEST(Write3Read3, LargeRecordsAreFilledWhole) {
    TempDir dir;
    const std::string path = dir.file("large.nc");
    const Desc large = {GRDDED3, 700, 500, 2, 1, 10000, {{"A", ZUREAL}, {"B", ZUDBLE}}};
    const std::size_t values = 700u * 500u * 2u;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("L", path, large);
                           const Words a(values, 0x3f800000u);
                           require(write3("L", "A", D0, 10000, a.data()));
                       }),
              0);
    int ncid = -1, a = -1, b = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "A", &a), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "B", &b), NC_NOERR);
    std::vector<float> fa(2 * values);
    std::vector<double> fb(2 * values);
    ASSERT_EQ(nc_get_var_float(ncid, a, fa.data()), NC_NOERR);
    ASSERT_EQ(nc_get_var_double(ncid, b, fb.data()), NC_NOERR);
    nc_close(ncid);
    const float ffill = NC_FILL_FLOAT;
    const double dfill = NC_FILL_DOUBLE;
    EXPECT_EQ(std::count_if(fa.begin(), fa.begin() + static_cast<std::ptrdiff_t>(values),
                            [&](float x) { return std::memcmp(&x, &ffill, 4) == 0; }),
              static_cast<std::ptrdiff_t>(values));
    EXPECT_EQ(std::count(fa.begin() + static_cast<std::ptrdiff_t>(values), fa.end(), 1.0f),
              static_cast<std::ptrdiff_t>(values));
    EXPECT_EQ(std::count_if(fb.begin(), fb.end(), [&](double x) { return std::memcmp(&x, &dfill, 8) == 0; }),
              static_cast<std::ptrdiff_t>(2 * values));
}

// A netCDF-4 file (one that nccopy made of a file the library wrote) opened for writing gets the same fill
// pass: the variable's own _FillValue where it has one, else netCDF's default fill value of its type. netCDF
// keeps the fill value of such a variable from its caller while the file's fill mode is off.
TEST(Write3Read3, NetCdf4FilesGetTheFillValueToo) {
    TempDir dir;
    const std::string classic = dir.file("classic.nc");
    const Desc hourly = {GRDDED3, 2, 1, 1, 1, 10000, {{"R", ZUREAL}, {"D", ZUDBLE}, {"I", ZUINT}}};
    const Words r1 = float_values(1, 1, 2), d1 = float_values(1, 2, 4), i1 = int_values(1, 3, 2);
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("S", classic, hourly);
                           require(write3("S", "R", D0, 0, r1.data()) && write3("S", "D", D0, 0, d1.data()) &&
                                   write3("S", "I", D0, 0, i1.data()));
                       }),
              0);
    // D has a fill value of its own.
    const double own_fill = -1.5;
    {
        int ncid = -1, varid = -1;
        ASSERT_EQ(nc_open(classic.c_str(), NC_WRITE, &ncid), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(ncid, "D", &varid), NC_NOERR);
        ASSERT_EQ(nc_redef(ncid), NC_NOERR);
        ASSERT_EQ(nc_put_att_double(ncid, varid, "_FillValue", NC_DOUBLE, 1, &own_fill), NC_NOERR);
        ASSERT_EQ(nc_close(ncid), NC_NOERR);
    }
    for (const std::string kind : {"nc4", "nc7"}) {
        SCOPED_TRACE(kind);
        const std::string path = dir.file(kind + ".nc");
        ASSERT_EQ(testkit::run_program({"/usr/bin/env", "nccopy", "-k", kind, classic, path}, {}).status, 0);
        const Words r2 = float_values(2, 1, 2);
        ASSERT_EQ(in_child(dir, log,
                           [&] {
                               ::setenv("S", path.c_str(), 1);
                               require(open3("S", FSREADWRITE3, "RECTEST") && write3("S", "R", D0, 10000, r2.data()));
                               verify("closed", close3("S"));
                           }),
                  0);
        expect_verified(log, {"closed"});
        int ncid = -1, d = -1, i = -1;
        ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(ncid, "D", &d), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(ncid, "I", &i), NC_NOERR);
        const std::size_t start[4] = {1, 0, 0, 0}, count[4] = {1, 1, 1, 2};
        double dv[2] = {};
        int iv[2] = {};
        ASSERT_EQ(nc_get_vara_double(ncid, d, start, count, dv), NC_NOERR);
        ASSERT_EQ(nc_get_vara_int(ncid, i, start, count, iv), NC_NOERR);
        nc_close(ncid);
        EXPECT_EQ(std::memcmp(&dv[0], &own_fill, 8), 0) << dv[0];
        EXPECT_EQ(std::memcmp(&dv[1], &own_fill, 8), 0) << dv[1];
        EXPECT_EQ(iv[0], NC_FILL_INT);
        EXPECT_EQ(iv[1], NC_FILL_INT);
    }
}

}  // namespace
}  // namespace ganto
