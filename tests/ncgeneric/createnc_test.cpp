// Creation of plain netCDF files from lists: the file that ncdump shows after the writers filled it, and
// every failure with its lines and what stays on disk.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ganto/ncgeneric.hpp"
#include "ncgeneric/ncgeneric_cases.hpp"

namespace ganto {
namespace {

using namespace ncgeneric_tests;

// The prefix every createnc line carries, blanks included, so expected lines compare exactly.
const std::string LABEL = "MODNCFIO/CREATENC        ";

// The arguments of one createnc call, as lists of strings.
struct Layout {
    struct Var {
        std::string name;
        int32_t type = NC_FLOAT;
        // Only the names matter here; `create` copies them into this variable's 7 slots and leaves
        // the rest as empty strings.
        std::vector<std::string> dims;  // the dimension names, fastest first (at most the 7 slots)
        std::string units{}, long_name{}, desc{};
        // Left empty, the rank passed is the number of dims. Setting it lets a case pass a rank
        // that disagrees with the list (8 or -1).
        std::optional<int32_t> rank{};  // the rank passed, when not the number of dims
    };
    std::string history, description;
    std::vector<std::string> dnames;
    std::vector<int32_t> dsizes;
    std::vector<Var> vars;

    bool create(const std::string& fname) const {
        // One block of 7 slots per variable, laid out in variable order as createnc reads them.
        std::vector<std::string> slots(7 * vars.size());
        std::vector<int32_t> types, ranks;
        std::vector<std::string> names, units, lnames, descs;
        for (std::size_t i = 0; i < vars.size(); ++i) {
            const Var& v = vars[i];
            std::copy(v.dims.begin(), v.dims.end(), slots.begin() + static_cast<std::ptrdiff_t>(7 * i));
            names.push_back(v.name);
            types.push_back(v.type);
            // Defaults to the number of dimension names given.
            ranks.push_back(v.rank.value_or(static_cast<int32_t>(v.dims.size())));
            units.push_back(v.units);
            lnames.push_back(v.long_name);
            descs.push_back(v.desc);
        }
        return createnc(fname, history, description, static_cast<int32_t>(dnames.size()), text_views(dnames), dsizes,
                        static_cast<int32_t>(vars.size()), text_views(names), types, ranks, text_views(slots),
                        text_views(units), text_views(lnames), text_views(descs));
    }
};

// ncdump's whole view of the file, without its first line (which names the file).
std::string ncdump_all(const std::string& path) {
    const testkit::ChildResult r = testkit::run_program({"/usr/bin/env", "ncdump", path}, {});
    EXPECT_EQ(r.status, 0) << r.out;
    // With no newline in the output, find gives npos, and npos + 1 wraps to 0, so the whole output
    // is returned.
    return r.out.substr(r.out.find('\n') + 1);
}

TEST(Createnc, MakesTheFileTheWritersFillAndNcdumpShows) {
    testkit::TempDir dir;
    const std::string path = dir.file("made.nc");
    Layout s;
    s.history = "made by the tests   ";
    s.description = "     ";
    // Trailing blanks are trimmed from names ("row  ", "col  ", "H  "), but attribute values keep
    // theirs ("K       ", the history).
    s.dnames = {"col", "row  ", "time"};
    s.dsizes = {3, 2, 0};
    // Dimensions are listed fastest first, so ncdump shows them reversed: T(col, row, time)
    // becomes T(time, row, col). Empty or all-blank texts give no attribute, so H and B carry none
    // and the blank description is dropped.
    s.vars = {{"T", NC_FLOAT, {"col", "row", "time"}, "K       ", "temperature", ""},
              {"H  ", NC_SHORT, {"col  ", "row"}},
              {"Z", NC_DOUBLE, {}, "", "", "a scalar"},
              {"B", NC_BYTE, {"col"}}};
    ASSERT_TRUE(s.create(path));

    const std::vector<float> t = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
    const std::vector<int16_t> h = {1, 2, 3, 4, 5, 6};
    const double z = 0.1;
    const std::vector<signed char> b = {-1, 0, 1};
    // Only step 2 is written, so step 1 shows as fill (_) and the time length becomes 2.
    EXPECT_TRUE(writenvstep2dr(path, 2, "T", 3, 2, t.data()));
    EXPECT_TRUE(writencvec2ds(path, "H", 3, 2, h.data()));
    EXPECT_TRUE(writencvar0dd(path, "Z", &z));
    EXPECT_TRUE(writencvar1db(path, "B", 3, b.data()));
    EXPECT_EQ(ncdump_all(path), R"(dimensions:
	col = 3 ;
	row = 2 ;
	time = UNLIMITED ; // (2 currently)
variables:
	float T(time, row, col) ;
		T:long_name = "temperature" ;
		T:units = "K       " ;
	short H(row, col) ;
	double Z ;
		Z:description = "a scalar" ;
	byte B(col) ;

// global attributes:
		:history = "made by the tests   " ;
data:

 T =
  _, _, _,
  _, _, _,
  1.5, 2.5, 3.5,
  4.5, 5.5, 6.5 ;

 H =
  1, 2, 3,
  4, 5, 6 ;

 Z = 0.1 ;

 B = -1, 0, 1 ;
}
)");
    int ncid = -1, format = 0;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    EXPECT_EQ(nc_inq_format(ncid, &format), NC_NOERR);
    // The format must be 64-bit offset.
    EXPECT_EQ(format, NC_FORMAT_64BIT_OFFSET);
    nc_close(ncid);
}

// file("X") is the folder's X.nc. Each case states what it returns and what stays on disk. A
// library line, when there is one, comes before the labelled line.
TEST(Createnc, FailuresAreLoggedAndKeepWhatTheySay) {
    testkit::TempDir dir;
    const auto file = [&](const std::string& lname) { return dir.file(lname + ".nc"); };
    const auto header = [&](const std::string& lname) { return testkit::ncdump_header(file(lname)); };
    const auto absent = [&](const std::string& lname) { return !std::filesystem::exists(file(lname)); };
    testkit::write_file(file("EXIST"), "keep me");
    const Layout::Var col_var{"V", NC_FLOAT, {"col"}, "m"};
    std::vector<Case> cases = {
        {"existing file",
         [&] {
             return !Layout{"h", "d", {"col"}, {2}, {col_var}}.create("EXIST") && bytes_of(file("EXIST")) == "keep me";
         },
         {lib(NC_EEXIST), LABEL + "Error opening \"EXIST\""}},
        {"unknown dimensions",
         [&] {
             // V2's two unknown names are each logged, "lay " without its blank. V2 is left out
             // while V1 and V are made, and the call still returns false.
             Layout s{"", "", {"col"}, {2}, {{"V1", NC_FLOAT, {"col"}}, {"V2", NC_FLOAT, {"nope", "lay "}}, col_var}};
             return !s.create("UNKNOWN  ") && header("UNKNOWN") == R"(dimensions:
	col = 2 ;
variables:
	float V1(col) ;
	float V(col) ;
		V:units = "m" ;
}
)";
         },
         {LABEL + "Invalid dim \"nope\" for vble \"V2\" in UNKNOWN",
          LABEL + "Invalid dim \"lay\" for vble \"V2\" in UNKNOWN"}},
        {"rank above 7",
         [&] {
             // A rank of 8 is refused with one line; V8 never appears, but V is still made.
             Layout s{"", "", {"col"}, {2}, {{"V8", NC_FLOAT, {"nope"}, "", "", "", 8}, col_var}};
             return !s.create("RANK8") && header("RANK8").find("float V(col)") != std::string::npos &&
                    header("RANK8").find("V8") == std::string::npos;
         },
         {"Too many dimensions for vble \"V8\" in \"RANK8"}},
        {"two unlimited dimensions",
         [&] {
             // The second unlimited dimension fails, and no file is left behind.
             return !Layout{"", "", {"t1", "t2"}, {0, 0}, {col_var}}.create("TWOUNLIM") && absent("TWOUNLIM");
         },
         {lib(NC_EUNLIMIT), LABEL + "Error creating netCDF dimension \"t2\" for TWOUNLIM"}},
        {"the same dimension twice",
         [&] {
             // "col  " trims to "col", so the name is already in use.
             return !Layout{"", "", {"col", "col  "}, {2, 3}, {col_var}}.create("DUPDIM") && absent("DUPDIM");
         },
         {lib(NC_ENAMEINUSE), LABEL + "Error creating netCDF dimension \"col\" for DUPDIM"}},
        {"negative dimension length",
         [&] {
             return !Layout{"", "", {"col"}, {-4}, {col_var}}.create("NEGDIM") && absent("NEGDIM");
         },
         {lib(NC_EDIMSIZE), LABEL + "Error creating netCDF dimension \"col\" for NEGDIM"}},
        {"the same variable twice",
         [&] {
             // The second "V " trims to V: the first V keeps units "m", and the file is kept.
             Layout s{"", "", {"col"}, {2}, {col_var, {"V ", NC_DOUBLE, {"col"}, "s"}}};
             return !s.create("DUPVAR") && header("DUPVAR") == R"(dimensions:
	col = 2 ;
variables:
	float V(col) ;
		V:units = "m" ;
}
)";
         },
         {lib(NC_ENAMEINUSE), LABEL + "Error creating variable \"V\" for DUPVAR"}},
        {"unlimited dimension not last",
         [&] {
             // Fastest first, {"time", "col"} puts time innermost, so the unlimited dimension is
             // not the slowest and the library refuses R.
             Layout s{"", "", {"col", "time"}, {2, 0}, {{"R", NC_FLOAT, {"time", "col"}}, col_var}};
             return !s.create("UNLIMPOS") && header("UNLIMPOS").find("float R") == std::string::npos;
         },
         {lib(NC_EUNLIMPOS), LABEL + "Error creating variable \"R\" for UNLIMPOS"}},
        {"negative rank",
         [&] {
             return !Layout{"", "", {"col"}, {2}, {{"N", NC_FLOAT, {"nope"}, "", "", "", -1}}}.create("NEGRANK");
         },
         {lib(NC_EINVAL), LABEL + "Error creating variable \"N\" for NEGRANK"}},
        {"type the format lacks",
         [&] {
             // NC_UINT64 has no place in the 64-bit offset format.
             return !Layout{"", "", {"col"}, {2}, {{"U", NC_UINT64, {"col"}}}}.create("BADTYPE");
         },
         {lib(NC_EBADTYPE), LABEL + "Error creating variable \"U\" for BADTYPE"}},
        {"no dimensions",
         [&] {
             Layout s{"", "", {}, {}, {{"S", NC_INT, {}}, col_var}};
             // S with rank 0 is made as a scalar; V names "col", which does not exist here.
             return !s.create("NODIMS") && header("NODIMS") == "variables:\n\tint S ;\n}\n";
         },
         {LABEL + "Invalid dim \"col\" for vble \"V\" in NODIMS"}},
        {"names differ only by trailing blanks",
         [&] {
             Layout s{"",
                      "",
                      {"col   "},
                      {2},
                      {{"A", NC_FLOAT, {"col"}}, {"L", NC_FLOAT, {" col"}}, {"C", NC_FLOAT, {"COL"}}}};
             // "col   " matches "col", but a leading blank or a change of case does not.
             return !s.create("MATCH") && header("MATCH").find("float A(col)") != std::string::npos;
         },
         {LABEL + "Invalid dim \" col\" for vble \"L\" in MATCH",
          LABEL + "Invalid dim \"COL\" for vble \"C\" in MATCH"}},
        {"no variables",
         [&] {
             // Zero variables is a success, and the history keeps its trailing blank.
             return Layout{"h ", "", {"col"}, {2}, {}}.create("NOVARS") &&
                    header("NOVARS") ==
                        "dimensions:\n\tcol = 2 ;\n\n// global attributes:\n\t\t:history = \"h \" ;\n}\n";
         },
         {}},
        {"lists shorter than the counts",
         [&] {
             const std::vector<std::string_view> one = {"col"}, none;
             const std::vector<int32_t> sizes = {2, 3}, empty;
             // Two dimensions are declared, but only one name is given; the call is refused before
             // any file is made.
             return !createnc("SHORT", "", "", 2, one, sizes, 0, none, empty, empty, none, none, none, none) &&
                    absent("SHORT");
         },
         {LABEL + "Lists shorter than NDIMS or NVARS for \"SHORT\""}},
    };
    expect_cases(dir, cases, [&] {
        // Each logical name points at its own .nc file in the folder.
        for (const char* n : {"EXIST", "UNKNOWN", "RANK8", "TWOUNLIM", "DUPDIM", "NEGDIM", "DUPVAR", "UNLIMPOS",
                              "NEGRANK", "BADTYPE", "NODIMS", "MATCH", "NOVARS", "SHORT"}) {
            ::setenv(n, file(n).c_str(), 1);
        }
    });
}

// A path is never cut short: a value longer than 512 characters creates nothing, not even the file whose
// path is its first 512 characters.
TEST(Createnc, PathLongerThan512IsRefused) {
    testkit::TempDir dir;
    const std::string path = path_of_512(dir);
    ASSERT_EQ(path.size(), 512u);
    expect_cases(dir,
                 {{"long",
                   [] {
                       // The value is 513 characters; nothing is made, not even the 512-character
                       // file, so the folder stays empty.
                       return !Layout{"", "", {"col"}, {2}, {}}.create("LONGNEW");
                   },
                   {"Path longer than 512 characters", LABEL + "Error opening \"LONGNEW\""}}},
                 [&] { ::setenv("LONGNEW", (path + "x").c_str(), 1); });
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(path).parent_path()));
}

}  // namespace
}  // namespace ganto
