// CF-1.0 metadata: files created while GANTO_CFMETA is set, per map projection type, vertical type and
// file type, as ncdump shows them and with their coordinate values read back bit for bit; CF metadata added
// to open files by logical name, and the failures of both, which never leave a slot on a dead dataset.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <sys/resource.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

Lines warning(const std::string& caller, const std::string& msg) {
    return {"", "     >>--->> WARNING in subroutine " + caller, "     " + msg, ""};
}

// Creates the file from the description under the logical name, in the child.
bool create(const std::string& lname, const std::string& path, const Description& d) {
    d.apply();
    return setenvvar(lname, path) && open3(lname, FSNEWFILE3, "CFTEST");
}

// The lines of ncdump -h that declare the variable and give its attributes.
Lines var_block(const std::string& header, const std::string& name) {
    Lines out;
    bool in = false;
    for (const std::string& l : split_lines(header)) {
        const bool decl = l.size() > 1 && l[0] == '\t' && l[1] != '\t';
        if (decl) {
            const std::size_t sp = l.find(' ');
            const std::string rest = sp == std::string::npos ? "" : l.substr(sp + 1);
            in = rest == name + " ;" || rest.rfind(name + "(", 0) == 0;
        } else if (l.empty() || l[0] != '\t') {
            in = false;
        }
        if (in) out.push_back(l);
    }
    return out;
}

// The values of a double variable of the file.
std::vector<double> doubles(const std::string& path, const char* name) {
    int ncid = -1, varid = -1, dim = -1;
    std::size_t len = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return {};
    std::vector<double> v;
    if (nc_inq_varid(ncid, name, &varid) == NC_NOERR && nc_inq_vardimid(ncid, varid, &dim) == NC_NOERR &&
        nc_inq_dimlen(ncid, dim, &len) == NC_NOERR) {
        v.resize(len);
        if (nc_get_var_double(ncid, varid, v.data()) != NC_NOERR) v.clear();
    }
    nc_close(ncid);
    return v;
}

// Bit-for-bit comparison that shows the values.
::testing::AssertionResult same_bits(const std::vector<double>& got, const std::vector<double>& want) {
    bool same = got.size() == want.size();
    for (std::size_t i = 0; same && i < got.size(); ++i)
        same = std::bit_cast<uint64_t>(got[i]) == std::bit_cast<uint64_t>(want[i]);
    if (same) return ::testing::AssertionSuccess();
    auto show = [](const std::vector<double>& v) {
        std::string s;
        for (double x : v) s += num(x) + " ";
        return s;
    };
    return ::testing::AssertionFailure() << "got " << show(got) << "\nwant " << show(want);
}

std::string att(const std::string& var, const std::string& name, const std::string& value) {
    return "\t\t" + var + ":" + name + " = " + value + " ;";
}
std::string text(const std::string& s) { return "\"" + s + "\""; }

Lines horizontal(const std::string& v, const std::string& gm, const std::string& lname, const std::string& units) {
    const bool x = v == "COL";
    Lines l = {"\tdouble " + v + "(" + v + ") ;", att(v, "axis", text(x ? "X" : "Y"))};
    if (!lname.empty()) l.push_back(att(v, "long_name", text(lname)));
    l.push_back(att(v, "standard_name", text(x ? "projection_x_coordinate" : "projection_y_coordinate")));
    if (!units.empty()) l.push_back(att(v, "units", text(units)));
    l.push_back(att(v, "grid_mapping", text(gm)));
    return l;
}

struct ProjectionCase {
    std::string label;
    int gdtyp;
    double p_alp, p_bet, p_gam, xcent, ycent;
    std::string gm;  // the grid-mapping variable
    Lines gm_atts;   // its attributes after the declaration
    std::string xlong, ylong, xunits, yunits;
    std::string logged;  // the line logged for an unsupported projection
};

const std::string XP = "X coordinate of projection", YP = "Y coordinate of projection";

Lines mapping(const std::string& gm, const std::vector<std::pair<std::string, std::string>>& atts) {
    Lines l;
    for (const auto& [n, v] : atts) l.push_back(att(gm, n, v));
    return l;
}

const std::vector<ProjectionCase>& projection_cases() {
    static const std::vector<ProjectionCase> cases = {
        {"geographic", GDGEO3, 0, 0, 0, 0, 0, "geographic",
         mapping("geographic", {{"grid_mapping_name", text("geographic")}}), "longitude", "latitude", "degrees_east",
         "degrees_north", ""},
        {"lambert", GDLCC3, 33, 45, -97, -97, 40, "lambert_conformal_conic",
         mapping("lambert_conformal_conic", {{"grid_mapping_name", text("lambert_conformal_conic")},
                                             {"standard_parallel", "33., 45."},
                                             {"longitude_of_central_meridian", "-97."},
                                             {"latitude_of_projection_origin", "40."},
                                             {"longitude_of_projection_origin", "-97."},
                                             {"false_easting", "0."},
                                             {"false_northing", "0."}}),
         XP, YP, "m", "m", ""},
        {"general mercator",
         GDGMERC3,
         10,
         20,
         30,
         0,
         0,
         "general_mercator",
         {},
         XP,
         YP,
         "m",
         "m",
         "     CF metadata not supported for MERCATOR"},
        {"general stereographic",
         GDGSTER3,
         10,
         20,
         30,
         0,
         0,
         "general_steereographic",
         {},
         XP,
         YP,
         "m",
         "m",
         "     CF metadata not supported for STEREO"},
        {"utm zone 31", GDUTM3, 31, 0, 0, 500000, -100, "transverse_mercator",
         mapping("transverse_mercator", {{"grid_mapping_name", text("transverse_mercator")},
                                         {"longitude_of_central_meridian", "3."},
                                         {"scale_factor_at_central_meridian", "0.9996"},
                                         {"latitude_of_projection_origin", "0."},
                                         {"false_easting", "500000."},
                                         {"false_northing", "-100."}}),
         XP, YP, "m", "m", ""},
        {"polar stereographic", GDPSTER3, -1, 60, -98, -98, 90, "polar_stereographic",
         mapping("polar_stereographic", {{"grid_mapping_name", text("polar_stereographic")},
                                         {"straight_vertical_longitude_from_pole", "-98."},
                                         {"standard_parallel", "60."},
                                         {"latitude_of_projection_origin", "-90."},
                                         {"false_easting", "-98."},
                                         {"false_northing", "90."}}),
         XP, YP, "m", "m", ""},
        {"equatorial mercator", GDEMERC3, 20, 0, -100, -101, 2, "mercator",
         mapping("mercator", {{"grid_mapping_name", text("mercator")},
                              {"standard_parallel", "20., -20."},
                              {"longitude_of_central_meridian", "-100."},
                              {"latitude_of_projection_origin", "2."},
                              {"longitude_of_projection_origin", "-101."},
                              {"false_easting", "0."},
                              {"false_northing", "0."}}),
         XP, YP, "m", "m", ""},
        {"transverse mercator", GDTMERC3, 49, 0.9996012717, -2, 400000, -100000, "transverse_mercator",
         mapping("transverse_mercator", {{"grid_mapping_name", text("transverse_mercator")},
                                         {"longitude_of_central_meridian", "-2."},
                                         {"scale_factor_at_central_meridian", "0.9996012717"},
                                         {"latitude_of_projection_origin", "49."},
                                         {"false_easting", "400000."},
                                         {"false_northing", "-100000."}}),
         XP, YP, "m", "m", ""},
        {"conic", GDCONIC3, 1, 2, 3, 4, 5, "unknown_cartesian", {}, "", "", "", "", ""},
        {"type 10", GDCENTER3, 1, 2, 3, 4, 5, "unknown_cartesian", {}, "", "", "", "", ""},
        {"missing type", MISSINT3, 1, 2, 3, 4, 5, "unknown_cartesian", {}, "", "", "", "", ""},
    };
    return cases;
}

std::string file_name(const std::string& label) {
    std::string s = label;
    for (char& c : s) {
        if (c == ' ') c = '_';
    }
    return s + ".nc";
}

TEST(CfMeta, EveryProjectionTypeGetsItsGridMappingAndCoordinates) {
    TempDir dir;
    const auto& cases = projection_cases();
    const auto run = run_logged(dir.path(), {{"GANTO_CFMETA", "Y"}}, [&] {
        int n = 0;
        for (const ProjectionCase& c : cases) {
            Description d;
            d.ncols = 3;
            d.nrows = 2;
            d.gdtyp = c.gdtyp;
            d.p_alp = c.p_alp;
            d.p_bet = c.p_bet;
            d.p_gam = c.p_gam;
            d.xcent = c.xcent;
            d.ycent = c.ycent;
            d.xorig = -100;
            d.xcell = 12;
            d.yorig = 50;
            d.ycell = 2.5;
            mark_case(c.label);
            report_fact(c.label, std::to_string(create("CF" + std::to_string(++n), dir.file(file_name(c.label)), d)));
        }
        shut3();
    });
    ASSERT_EQ(run.status, 0);
    for (const ProjectionCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run.facts.at(c.label), "1");
        const std::string path = dir.file(file_name(c.label));
        const std::string header = ncdump_header(path);
        EXPECT_EQ(var_block(header, c.gm), Lines{"\tchar " + c.gm + " ;"} + c.gm_atts);
        EXPECT_EQ(var_block(header, "COL"), horizontal("COL", c.gm, c.xlong, c.xunits));
        EXPECT_EQ(var_block(header, "ROW"), horizontal("ROW", c.gm, c.ylong, c.yunits));
        // Every data variable names the mapping, so that CF readers find the grid of its values; but for a
        // longitude-latitude grid, which they find by its coordinates alone.
        for (const std::string v : {"O3", "NO2"}) {
            EXPECT_EQ(with_prefix(var_block(header, v), "\t\t" + v + ":grid_mapping"),
                      c.gdtyp == GDGEO3 ? Lines{} : Lines{att(v, "grid_mapping", text(c.gm))});
        }
        // "Conventions" follows the header's own global attributes.
        EXPECT_NE(header.find("\t\t:HISTORY = \"\" ;\n\t\t:Conventions = \"CF-1.0\" ;\n}"), std::string::npos);
        const Lines& section = run.sections.at(c.label);
        EXPECT_EQ(with_prefix(section, "     CF metadata not supported"), c.logged.empty() ? Lines{} : Lines{c.logged});
        // Cell centres: XORIG + (i - 0.5) XCELL, YORIG + (j - 0.5) YCELL; the layer midpoints of the levels.
        EXPECT_TRUE(same_bits(doubles(path, "COL"), {-94, -82, -70}));
        EXPECT_TRUE(same_bits(doubles(path, "ROW"), {51.25, 53.75}));
        EXPECT_TRUE(same_bits(doubles(path, "LAY"),
                              {0.5 * double(1.0f + 0.9f), 0.5 * double(0.9f + 0.8f), 0.5 * double(0.8f + 0.7f)}));
    }
}

TEST(CfMeta, LayersByVerticalTypeAndFileType) {
    struct Case {
        std::string label;
        Description d;
        Lines lay;        // the block of "LAY"; empty: no such variable
        bool horizontal;  // "COL" and "ROW" are defined
        bool values;      // the coordinates have values (else netCDF's fill value)
    };
    auto gridded = [](int vgtyp, int nlays = 3) {
        Description d;
        d.vgtyp = vgtyp;
        d.nlays = nlays;
        d.levels = levels_down(0.1f, nlays + 1);
        return d;
    };
    auto lay = [](Lines atts) { return Lines{"\tdouble LAY(LAY) ;", att("LAY", "axis", text("Z"))} + atts; };
    const Lines sigma = {att("LAY", "standard_name", text("atmosphere_sigma_coordinate"))};
    const std::vector<Case> cases = {
        {"sigma", gridded(VGSIGB3), lay(sigma), true, true},
        {"pressure", gridded(VGPRESS3),
         lay({att("LAY", "standard_name", text("pres")), att("LAY", "units", text("Pa"))}), true, true},
        {"terrain height", gridded(VGHTERR3),
         lay({att("LAY", "standard_name", text("height_above_terrain")), att("LAY", "units", text("m"))}), true, true},
        {"height above sea", gridded(VGHMSL3),
         lay({att("LAY", "standard_name", text("height_above_MSL")), att("LAY", "units", text("m"))}), true, true},
        {"hybrid", gridded(VGHYBB3), lay({att("LAY", "standard_name", text("atmosphere_hybrid_coordinate"))}), true,
         true},
        {"missing vertical type", gridded(MISSINT3), lay({}), true, true},
        {"one layer", gridded(VGSIGA3, 1), {}, true, true},
        {"boundary of 5 layers", Description{BNDARY3, 10, 8, 5, 1, 10000, {{"B"}}, 2020001, 0}, lay(sigma), false,
         false},
        {"grdatt", Description{GRDATT3, 4, 3, 1, 1, 0, {{"A"}}, 2020001, 0}, {}, false, false},
        {"ptrfly", Description{PTRFLY3, 4, 3, 1, 1, -10000, {{"P"}}, 2020001, 0}, {}, false, false},
        {"event", Description{KFEVNT3, 3, 2, 1, 2, 0, {{"E"}}, 2020001, 0}, {}, false, false},
    };
    TempDir dir;
    const auto run = run_logged(dir.path(), {{"GANTO_CFMETA", "yes"}}, [&] {
        int n = 0;
        for (const Case& c : cases) {
            Description d = c.d;
            if (d.levels.size() < static_cast<std::size_t>(d.nlays + 1)) d.levels = levels_down(0.1f, d.nlays + 1);
            report_fact(c.label, std::to_string(create("V" + std::to_string(++n), dir.file(file_name(c.label)), d)));
        }
        shut3();
    });
    ASSERT_EQ(run.status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run.facts.at(c.label), "1");
        const std::string path = dir.file(file_name(c.label));
        const std::string header = ncdump_header(path);
        EXPECT_NE(header.find("\t\t:Conventions = \"CF-1.0\" ;\n"), std::string::npos);
        EXPECT_EQ(var_block(header, "lambert_conformal_conic").size(), 8u);
        EXPECT_EQ(var_block(header, "LAY"), c.lay);
        EXPECT_EQ(var_block(header, "COL").empty(), !c.horizontal);
        EXPECT_EQ(var_block(header, "ROW").empty(), !c.horizontal);
        // Only the variables of a grid with "COL" and "ROW" name the mapping.
        const std::string data = c.d.vars[0].name;
        EXPECT_EQ(with_prefix(var_block(header, data), "\t\t" + data + ":grid_mapping"),
                  c.horizontal ? Lines{att(data, "grid_mapping", text("lambert_conformal_conic"))} : Lines{});
        if (!c.lay.empty()) {
            const std::vector<double> v = doubles(path, "LAY");
            ASSERT_EQ(v.size(), static_cast<std::size_t>(c.d.nlays));
            const std::vector<float> lv = levels_down(0.1f, c.d.nlays + 1);
            for (std::size_t k = 0; k < v.size(); ++k) {
                const double want = c.values ? 0.5 * double(lv[k] + lv[k + 1]) : NC_FILL_DOUBLE;
                EXPECT_EQ(std::bit_cast<uint64_t>(v[k]), std::bit_cast<uint64_t>(want)) << k;
            }
        }
    }
}

TEST(CfMeta, AtMost16384CoordinatesTheRestFilled) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {{"GANTO_CFMETA", "T"}}, [&] {
        Description d{GRDDED3, 20000, 1, 1, 1, 0, {{"W"}}};
        d.xorig = 0;
        d.xcell = 1;
        require(create("WIDE", dir.file("wide.nc"), d));
        shut3();
    });
    ASSERT_EQ(run.status, 0);
    const std::vector<double> col = doubles(dir.file("wide.nc"), "COL");
    ASSERT_EQ(col.size(), 20000u);
    std::vector<double> want(20000, NC_FILL_DOUBLE);
    for (std::size_t i = 0; i < 16384; ++i) want[i] = static_cast<double>(i) + 0.5;
    EXPECT_TRUE(same_bits(col, want));
}

// A data variable named like a variable of the metadata ("LAY" of a file of several layers, "COL" and "ROW"
// of a gridded file, the grid-mapping variable) cannot be created with it: the description is refused
// before the file is created, with the variable's name, no file is left, and a file that the creation
// would replace stays as it was. Where the metadata has no such variable, the name is free.
TEST(CfMeta, DataVariablesNamedLikeItsVariablesAreRefusedBeforeCreation) {
    struct Case {
        std::string label;
        Description d;
        std::string refused;  // the variable named in the refusal; empty: the file is created
    };
    auto with = [](std::vector<DescVar> vars, int ftype = GRDDED3, int nlays = 3) {
        Description d;
        d.ftype = ftype;
        d.nlays = nlays;
        d.levels = levels_down(0.1f, nlays + 1);
        d.vars = std::move(vars);
        return d;
    };
    Description geographic = with({{"O3"}, {"geographic"}});
    geographic.gdtyp = GDGEO3;
    const std::vector<Case> cases = {
        {"LAY of 3 layers", with({{"O3"}, {"LAY"}}), "LAY"},
        {"COL", with({{"COL"}}), "COL"},
        {"ROW", with({{"O3"}, {"ROW"}}), "ROW"},
        {"grid mapping", geographic, "geographic"},
        {"LAY of one layer", with({{"LAY"}}, GRDDED3, 1), ""},
        {"COL and ROW of a boundary file", with({{"COL"}, {"ROW"}}, BNDARY3), ""},
    };
    TempDir dir;
    const std::string kept = dir.file("kept.nc");
    const auto run = run_logged(dir.path(), {{"GANTO_CFMETA", "Y"}}, [&] {
        // The first creation reads the switches.
        require(create("KEPT", kept, Description{}) && close3("KEPT"));
        std::filesystem::copy_file(kept, kept + ".before");
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string name = "C" + std::to_string(i);
            mark_case(cases[i].label);
            const bool ok = create(name, dir.file(name + ".nc"), cases[i].d);
            report_fact(cases[i].label, std::to_string(ok) + std::to_string(name2fid(name) == 0));
        }
        mark_case("re-created");
        with({{"COL"}}).apply();
        const bool recreated = open3("KEPT", FSCREA3, "CFTEST");
        report_fact("re-created", std::to_string(recreated) + std::to_string(name2fid("KEPT") == 0));
        shut3();
    });
    ASSERT_EQ(run.status, 0);
    Facts want = {{"re-created", "01"}};
    for (const Case& c : cases) want[c.label] = c.refused.empty() ? "10" : "01";
    EXPECT_TRUE(holds_facts(run.facts, want));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("C" + std::to_string(i) + ".nc");
        EXPECT_EQ(std::filesystem::exists(path), c.refused.empty());
        if (!c.refused.empty()) {
            EXPECT_EQ(
                run.sections.at(c.label),
                warning("OPEN3/CRTFIL3", "Variable \"" + c.refused +
                                             "\" is named like a CF metadata variable:  file C" + std::to_string(i)));
        } else {
            EXPECT_NE(ncdump_header(path).find(":Conventions = \"CF-1.0\""), std::string::npos);
        }
    }
    EXPECT_EQ(run.sections.at("re-created"),
              warning("OPEN3/CRTFIL3", "Variable \"COL\" is named like a CF metadata variable:  file KEPT"));
    EXPECT_TRUE(read_file(kept).value() == read_file(kept + ".before").value());
}

// The descriptors of this process that are open on the file.
int fds_on(const std::string& path) {
    const std::filesystem::path file = std::filesystem::canonical(path);
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) == file) ++n;
    }
    return n;
}

// From now on this process may not write files beyond the size (0: no limit); such a write fails with
// EFBIG rather than ending the process.
void limit_file_size(std::uintmax_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    require(getrlimit(RLIMIT_FSIZE, &r) == 0);
    r.rlim_cur = bytes == 0 ? r.rlim_max : static_cast<rlim_t>(bytes);
    require(setrlimit(RLIMIT_FSIZE, &r) == 0);
}

// A file that may not grow cannot end the definitions of its metadata: netCDF cannot move its data behind
// the larger header. The failure is reported once, with netCDF's status; the dataset is abandoned and its
// slot released whole, so that no descriptor of the file stays open, neither then nor after shut3. At
// creation, the creation then fails with a line of its own that claims no netCDF status.
TEST(CfMeta, DefinitionsThatCannotEndAreReportedOnceAndReleaseTheSlot) {
    TempDir dir;
    const std::string plain = dir.file("plain.nc"), cf = dir.file("cf.nc"), open_path = dir.file("open.nc");
    // The log goes to standard output, which the limit does not reach.
    const ChildResult r = run_child([&] {
        ::unsetenv("LOGFILE");
        ::unsetenv("SCENFILE");
        ::setenv("EXECUTION_ID", "test run", 1);
        ::setenv("GANTO_CFMETA", "Y", 1);
        ::setenv("GANTO_LOG_WRITE", "N", 1);
        init3();
        const Description d;
        require(create("FIRST", dir.file("first.nc"), d));  // reads the switches
        // The same description without the metadata gives the size of the header before it; a file with
        // a record has data that a larger header must move.
        endcf();
        require(create("PLAIN", plain, d) && close3("PLAIN") && create("OPEN", open_path, d));
        const std::vector<float> rec(static_cast<std::size_t>(d.ncols * d.nrows * d.nlays), 1.0f);
        require(write3("OPEN", "O3", 2020001, 0, rec.data()) && close3("OPEN"));
        initcf();

        limit_file_size(std::filesystem::file_size(plain));
        mark_case("created");
        const bool created = create("CF", cf, d);
        report_fact("created",
                    std::to_string(created) + " " + std::to_string(name2fid("CF")) + " " + std::to_string(fds_on(cf)));
        limit_file_size(0);

        require(open3("OPEN", FSREADWRITE3, "CFTEST"));
        limit_file_size(std::filesystem::file_size(open_path));
        mark_case("by name");
        const bool ok = setcff("OPEN");
        report_fact("by name", std::to_string(ok) + " " + std::to_string(name2fid("OPEN")) + " " +
                                   std::to_string(fds_on(open_path)));
        limit_file_size(0);
        mark_case("end");
        shut3();
        report_fact("after shut3", std::to_string(fds_on(open_path) + fds_on(cf)));
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(holds_facts(read_facts(r.out), {{"created", "0 0 0"}, {"by name", "0 0 0"}, {"after shut3", "0"}}));
    Sections sections = log_sections(split_lines(r.out));
    const std::string ended = "     Error putting netCDF file into data mode.";
    const std::string efbig = "     netCDF error number" + fmt_int(EFBIG, 5) + "  processing file ";
    EXPECT_EQ(with_prefix(sections["created"], "     Error"), (Lines{ended, "     Error with CF metadata"}));
    EXPECT_EQ(with_prefix(sections["created"], "     netCDF error number"), Lines{efbig + "\"CF\""});
    EXPECT_EQ(with_prefix(sections["by name"], "     Error"), Lines{ended});
    EXPECT_EQ(with_prefix(sections["by name"], "     netCDF error number"), Lines{efbig + "\"OPEN\""});
}

// CF metadata added by logical name to files already open, with CF metadata itself off: the definitions
// without values; and the refusals, none of which touches the file or loses its slot.
TEST(CfMeta, ByLogicalName) {
    TempDir dir;
    Fixture().write(dir.file("ro.nc"));
    Fixture clash;
    clash.vars = {{"O3"}, {"ROW"}};
    clash.write(dir.file("clash.nc"));
    const std::vector<std::pair<std::string, std::string>> env = {
        {"RO", dir.file("ro.nc")}, {"CLASH", dir.file("clash.nc")}, {"MEM", "BUFFERED"}, {"GANTO_LOG_WRITE", "N"}};
    const auto run = run_logged(dir.path(), env, [&] {
        const Description d;
        require(create("G", dir.file("g.nc"), d) && create("DEEP", dir.file("deep.nc"), d) &&
                create("DICT", dir.file("dict.nc"), d));
        const int gfid = name2fid("G");
        const int gncid = entry(gfid).NCID;
        std::vector<float> rec(static_cast<std::size_t>(d.ncols * d.nrows * d.nlays), 2.5f);
        auto still_open = [&](const std::string& name, int fid, int ncid) {
            return std::to_string(name2fid(name) == fid && entry(fid).NCID == ncid);
        };

        mark_case("first");
        report_fact("first", std::to_string(setcff("G")));
        mark_case("again");
        // The grid-mapping variable exists already: the definitions fail, the file goes back to data mode.
        const bool again = setcff("G");
        const std::string kept = still_open("G", gfid, gncid);
        report_fact("again", std::to_string(again) + kept + std::to_string(write3("G", "O3", 2020001, 0, rec.data())));
        require(open3("MEM", FSUNKNOWN3, "CFTEST") && open3("RO", FSREADONLY3, "CFTEST") &&
                open3("CLASH", FSREADWRITE3, "CFTEST"));
        const int rofid = name2fid("RO");
        const int roncid = entry(rofid).NCID;
        mark_case("not open");
        report_fact("not open", std::to_string(setcff("NOSUCH  ")));
        mark_case("in memory");
        report_fact("in memory", std::to_string(setcff("MEM")));
        mark_case("read-only");
        const bool ro = setcff("RO");
        report_fact("read-only", std::to_string(ro) + still_open("RO", rofid, roncid));
        // A data variable named like a variable of the metadata: refused before anything is defined.
        const int clashfid = name2fid("CLASH");
        const int clashncid = entry(clashfid).NCID;
        mark_case("clash");
        const bool clashed = setcff("CLASH");
        report_fact("clash", std::to_string(clashed) + still_open("CLASH", clashfid, clashncid));

        // A count of layers beyond the levels an entry holds is refused before anything is defined.
        const int deep = name2fid("DEEP");
        entry(deep).NLAYS = MXLAYERS3 + 50;
        mark_case("deep");
        report_fact("deep", std::to_string(setcff("DEEP")));
        entry(deep).NLAYS = d.nlays;
        // A dictionary's grid fields are not the file's.
        const int dict = name2fid("DICT");
        entry(dict).FTYPE = DCTNRY3;
        mark_case("dictionary");
        report_fact("dictionary", std::to_string(setcff("DICT")));
        entry(dict).FTYPE = d.ftype;

        // Through the slot, a failure abandons the dataset and frees the slot.
        mark_case("by slot");
        const bool by_slot = setcf1(gfid);
        report_fact("by slot", std::to_string(by_slot) + std::to_string(name2fid("G")));
        mark_case("end");
        shut3();
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"first", "1"},
                                        {"again", "011"},
                                        {"not open", "0"},
                                        {"in memory", "0"},
                                        {"read-only", "01"},
                                        {"clash", "01"},
                                        {"deep", "0"},
                                        {"dictionary", "0"},
                                        {"by slot", "00"}}));
    const std::string tagc = "MODATTS3/SETCFC";
    EXPECT_EQ(run.sections.at("not open"), warning(tagc, "File \"NOSUCH\" not yet open"));
    EXPECT_EQ(run.sections.at("in memory"), warning(tagc, "File \"MEM\" not netCDF"));
    EXPECT_EQ(run.sections.at("read-only"),
              warning("MODATTS3/SETCF", "Error       -37  putting file \"RO              \" into define mode"));
    EXPECT_EQ(run.sections.at("deep"),
              warning(tagc, "File \"DEEP\" has       150 layers, more than the levels held:  no CF metadata"));
    EXPECT_EQ(run.sections.at("dictionary"), warning(tagc, "File \"DICT\" is a dictionary file:  no CF metadata"));
    EXPECT_EQ(
        run.sections.at("clash"),
        warning(tagc, "File \"CLASH\" has a variable \"ROW\" named like a CF metadata variable:  no CF metadata"));
    expect_in_order(run.sections.at("again"), {"     Error creating netCDF variable \"Coords\"",
                                               "     netCDF error number  -42  processing file \"G\""});
    expect_in_order(run.sections.at("by slot"), {"     Error creating netCDF variable \"Coords\""});

    // Definitions without values while CF metadata is off; the data written after the failed attempt kept.
    const std::string g = ncdump_header(dir.file("g.nc"));
    EXPECT_EQ(var_block(g, "COL"), horizontal("COL", "lambert_conformal_conic", XP, "m"));
    EXPECT_EQ(with_prefix(var_block(g, "O3"), "\t\tO3:grid_mapping"),
              Lines{att("O3", "grid_mapping", text("lambert_conformal_conic"))});
    EXPECT_TRUE(same_bits(doubles(dir.file("g.nc"), "COL"), std::vector<double>(10, NC_FILL_DOUBLE)));
    EXPECT_TRUE(same_bits(doubles(dir.file("g.nc"), "LAY"), std::vector<double>(3, NC_FILL_DOUBLE)));
    EXPECT_NE(g.find("TSTEP = UNLIMITED ; // (1 currently)"), std::string::npos);
    for (const char* f : {"deep.nc", "dict.nc", "ro.nc", "clash.nc"}) {
        const std::string h = ncdump_header(dir.file(f));
        EXPECT_EQ(h.find("Conventions"), std::string::npos) << f;
        EXPECT_TRUE(var_block(h, "LAY").empty()) << f;
    }
}

}  // namespace
}  // namespace ganto
