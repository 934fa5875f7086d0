// Steps along the unlimited dimension of a file fresh from createnc: none can be read before one is
// written; a step beyond the last extends every record variable with fill values; a step written again is
// replaced in place.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ganto/ncgeneric.hpp"
#include "ncgeneric/ncgeneric_cases.hpp"

namespace ganto {
namespace {

using namespace ncgeneric_tests;

// D(time) and P(x, time) of doubles, F(time) of floats, and the fixed X(x).
void create(const std::string& path) {
    const std::vector<std::string_view> dims = {"x", "time"}, vars = {"D", "P", "F", "X"}, none(4, "");
    std::vector<std::string_view> slots(28, "");
    slots[0] = slots[8] = slots[14] = "time";
    slots[7] = slots[21] = "x";
    ASSERT_TRUE(createnc(path, "", "", 2, dims, std::vector<int32_t>{2, 0}, 4, vars,
                         std::vector<int32_t>{NC_DOUBLE, NC_DOUBLE, NC_FLOAT, NC_FLOAT},
                         std::vector<int32_t>{1, 2, 1, 1}, slots, none, none, none));
}

std::vector<double> steps_of(const std::string& path, const std::string& var, int n) {
    std::vector<double> v;
    for (int s = 1; s <= n; ++s) {
        double d = 0;
        EXPECT_TRUE(readnvstep0dd(path, s, var, &d)) << var << " step " << s;
        v.push_back(d);
    }
    return v;
}

TEST(Steps, ReadNoneBeforeTheFirstIsWritten) {
    testkit::TempDir dir;
    create(dir.file("empty.nc"));
    expect_cases(dir,
                 {{"empty",
                   [] {
                       double d = 7;
                       return !readnvstep0dd("EMPTY", 1, "D", &d) && d == 7;
                   },
                   {"Error reading \"D\" in \"EMPTY\"", lib(NC_EINVALCOORDS)}}},
                 [&] { ::setenv("EMPTY", dir.file("empty.nc").c_str(), 1); });
}

TEST(Steps, GapsHoldFillValuesAndOverwritesStayInPlace) {
    testkit::TempDir dir;
    const std::string path = dir.file("steps.nc");
    create(path);
    const double fill = NC_FILL_DOUBLE;
    EXPECT_TRUE(writenvstep0dd(path, 2, "D", std::vector<double>{2.5}.data()));
    EXPECT_EQ(dim_length(path, "time"), 2);
    EXPECT_EQ(steps_of(path, "D", 2), (std::vector<double>{fill, 2.5}));

    EXPECT_TRUE(writenvstep0dd(path, 5, "D", std::vector<double>{5.5}.data()));
    EXPECT_EQ(dim_length(path, "time"), 5);
    EXPECT_EQ(steps_of(path, "D", 5), (std::vector<double>{fill, 2.5, fill, fill, 5.5}));

    EXPECT_TRUE(writenvstep0dd(path, 1, "D", std::vector<double>{1.5}.data()));
    EXPECT_EQ(dim_length(path, "time"), 5);
    EXPECT_EQ(steps_of(path, "D", 5), (std::vector<double>{1.5, 2.5, fill, fill, 5.5}));

    // The other record variables hold fill values at every step; the fixed one keeps its own.
    std::vector<double> p(2);
    EXPECT_TRUE(readnvstep1dd(path, 5, "P", 2, p.data()));
    EXPECT_EQ(p, (std::vector<double>{fill, fill}));
    float f = 0;
    EXPECT_TRUE(readnvstep0dr(path, 4, "F", &f));
    EXPECT_EQ(f, NC_FILL_FLOAT);
    std::vector<float> x(2);
    EXPECT_TRUE(readncvar1dr(path, "X", 2, x.data()));
    EXPECT_EQ(x, (std::vector<float>{NC_FILL_FLOAT, NC_FILL_FLOAT}));
}

}  // namespace
}  // namespace ganto
