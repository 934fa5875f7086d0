// KARVO_LUNTESSIM with GANTO_CFMETA set: its output file gets the CF-1.0 metadata of its grid, and nothing
// else changes, neither the rest of the header nor a value.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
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

// The header with the values that change from run to run (stamps, version) masked.
Lines masked_header(const std::string& path) {
    Lines out;
    for (std::string l : split_lines(ncdump_header(path))) {
        // Stamp attributes keep their line with the value replaced by "* ;", so an attribute
        // present in one header but not the other still shows as a difference.
        for (const char* name : {"GANTO_VERSION", "CDATE", "CTIME", "WDATE", "WTIME"}) {
            const std::string head = "\t\t:" + std::string(name) + " = ";
            // rfind(head, 0) == 0 is a prefix test: it only finds head at position 0.
            if (l.rfind(head, 0) == 0) l = head + "* ;";
        }
        out.push_back(l);
    }
    return out;
}

// The header lines of the CF metadata of a Lambert grid (the data variables' "grid_mapping" among them),
// and the header without them.
bool cf_line(const std::string& l) {
    // For each name, a line counts as CF if it declares the name as a char or as a coordinate
    // variable "double NAME(NAME)", or starts an attribute of it. LAY is matched too, so any LAY
    // lines would land in cf_only and fail the comparison with the expected list.
    for (const char* v : {"lambert_conformal_conic", "LAY", "COL", "ROW"}) {
        const std::string name(v);
        if (l == "\tchar " + name + " ;" || l == "\tdouble " + name + "(" + name + ") ;" ||
            l.rfind("\t\t" + name + ":", 0) == 0) {
            return true;
        }
    }
    // Besides those, the CF lines are the global Conventions attribute and any variable's
    // grid_mapping attribute pointing at the projection.
    return l == "\t\t:Conventions = \"CF-1.0\" ;" || l.ends_with(":grid_mapping = \"lambert_conformal_conic\" ;");
}
Lines without_cf(const Lines& header) {
    Lines out;
    for (const std::string& l : header) {
        if (!cf_line(l)) out.push_back(l);
    }
    return out;
}

TEST(OutfileCfmeta, OutputGetsCfMetadataAndNothingElseChanges) {
    clear_utility_settings();
    TempDir dir;
    // A 4 x 3 grid has 12 cells, one value each in the arrays below.
    constexpr int NCOLS = 4, NROWS = 3;
    const std::vector<float> water = {0.2f, 0.0f, 1.0f, 0.5f, 0.1f, 0.3f, 0.0f, 0.9f, 0.4f, 0.6f, 0.05f, 0.7f};
    const std::vector<float> blu = {20, 10, 100, 40, 5, 30, 0, 95, 50, 55, 1, 60};
    std::vector<float> rest(blu.size());
    // MODIS_1 is the rest of each cell, so the two classes sum to 100 per cell.
    for (std::size_t k = 0; k < blu.size(); ++k) rest[k] = 100.0f - blu[k];
    const GridFile met{GRDDED3, NCOLS, NROWS, 1, 1, 2026001, 0, 0, "KLTEST", {{"LUFRAC_17", water}}};
    const GridFile lu{GRDDED3, NCOLS, NROWS, 1, 1, 2026001, 0, 0, "KLTEST", {{"MODIS_0", blu}, {"MODIS_1", rest}}};
    ASSERT_EQ(write_grid_file(dir.file("met.nc"), met), "");
    ASSERT_EQ(write_grid_file(dir.file("lu.nc"), lu), "");

    // Both runs share every setting, EXECUTION_ID included, except the output name, its log and
    // the extra variables, so header differences can come from GANTO_CFMETA alone.
    auto run = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> env = {"GRIDCRO2D=" + dir.file("met.nc"),   "VELK4=" + dir.file("lu.nc"),
                                        "OUTFILE=" + dir.file(out),          "PROMPTFLAG=N",
                                        "LOGFILE=" + dir.file(out + ".log"), "EXECUTION_ID=cf run"};
        env.insert(env.end(), more.begin(), more.end());
        return run_program({PROGRAM}, env);
    };
    const ChildResult plain = run("plain.nc", {});
    ASSERT_EQ(plain.status, 0) << plain.out;
    const ChildResult cf = run("cf.nc", {"GANTO_CFMETA=Y"});
    ASSERT_EQ(cf.status, 0) << cf.out << read_file(dir.file("cf.nc.log")).value_or("");

    const Lines plain_header = masked_header(dir.file("plain.nc"));
    const Lines cf_header = masked_header(dir.file("cf.nc"));
    // Dropping the CF lines from the CF header must give the plain header, so the CF metadata only
    // adds lines; the next check shows that the plain header has none of them to drop.
    EXPECT_EQ(without_cf(cf_header), plain_header);
    EXPECT_EQ(without_cf(plain_header), plain_header);
    // The grid of the land-use file: 12 km Lambert cells, centred on the origin.
    const Lines cf_only = [&] {
        Lines l;
        for (const std::string& x : cf_header) {
            if (cf_line(x)) l.push_back(x);
        }
        return l;
    }();
    // The expected lines appear in the order ncdump prints them: the attributes added to the data
    // variables come before the new variables.
    EXPECT_EQ(cf_only, (Lines{"\t\tMODIS_0:grid_mapping = \"lambert_conformal_conic\" ;",
                              "\t\tMODIS_1:grid_mapping = \"lambert_conformal_conic\" ;",
                              "\tchar lambert_conformal_conic ;",
                              "\t\tlambert_conformal_conic:grid_mapping_name = \"lambert_conformal_conic\" ;",
                              "\t\tlambert_conformal_conic:standard_parallel = 33., 45. ;",
                              "\t\tlambert_conformal_conic:longitude_of_central_meridian = -97. ;",
                              "\t\tlambert_conformal_conic:latitude_of_projection_origin = 40. ;",
                              "\t\tlambert_conformal_conic:longitude_of_projection_origin = -97. ;",
                              "\t\tlambert_conformal_conic:false_easting = 0. ;",
                              "\t\tlambert_conformal_conic:false_northing = 0. ;",
                              "\tdouble COL(COL) ;",
                              "\t\tCOL:axis = \"X\" ;",
                              "\t\tCOL:long_name = \"X coordinate of projection\" ;",
                              "\t\tCOL:standard_name = \"projection_x_coordinate\" ;",
                              "\t\tCOL:units = \"m\" ;",
                              "\t\tCOL:grid_mapping = \"lambert_conformal_conic\" ;",
                              "\tdouble ROW(ROW) ;",
                              "\t\tROW:axis = \"Y\" ;",
                              "\t\tROW:long_name = \"Y coordinate of projection\" ;",
                              "\t\tROW:standard_name = \"projection_y_coordinate\" ;",
                              "\t\tROW:units = \"m\" ;",
                              "\t\tROW:grid_mapping = \"lambert_conformal_conic\" ;",
                              "\t\t:Conventions = \"CF-1.0\" ;"}));
    // ncdump runs through env, which finds it on PATH; -v prints the data of COL and ROW after the
    // header.
    const ChildResult cols = run_program({"/usr/bin/env", "ncdump", "-v", "COL,ROW", dir.file("cf.nc")}, {});
    // The coordinates are cell centres 12000 m apart and symmetric about 0: four columns give
    // -18000, -6000, 6000, 18000 and three rows give -12000, 0, 12000. The blank line between them
    // is ncdump's own layout.
    EXPECT_NE(cols.out.find(" COL = -18000, -6000, 6000, 18000 ;\n\n ROW = -12000, 0, 12000 ;"), std::string::npos)
        << cols.out;

    const GridContents a = read_grid_file(dir.file("plain.nc"));
    const GridContents b = read_grid_file(dir.file("cf.nc"));
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(a.values.size(), 2u);
    // Every variable of the plain output must exist in the CF output with the same length and the
    // same bits in each cell.
    for (const auto& [name, values] : a.values) {
        ASSERT_TRUE(b.values.count(name)) << name;
        ASSERT_EQ(b.values.at(name).size(), values.size()) << name;
        for (std::size_t k = 0; k < values.size(); ++k) {
            EXPECT_EQ(std::bit_cast<uint32_t>(b.values.at(name)[k]), std::bit_cast<uint32_t>(values[k])) << name << k;
        }
    }
}

}  // namespace
}  // namespace ganto
