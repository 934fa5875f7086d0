// The listing of a file's variables: the entries of each variable and what failures leave in them, the
// capacity warning, and the units cases.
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
using testkit::operator+;

// Variables of every kind of entry, in id order: units as text, none, longer than the field, not text;
// a rank above 7; a name longer than the field; a record variable of 3 records.
const char* const LIST_CDL = R"(netcdf list {
dimensions:
	time = UNLIMITED ;
	lay = 2 ;
	row = 3 ;
	col = 4 ;
	two = 2 ;
variables:
	float Q(time, lay, row, col) ;
		Q:units = "ppmV" ;
	int N(row, col) ;
	double S ;
		S:units = "a units text longer than its field" ;
	short R8(two, two, two, two, two, two, two, two) ;
		R8:units = "m" ;
	float FU(col) ;
		FU:units = 1.5f ;
	byte A_very_long_variable_name(col) ;
		A_very_long_variable_name:units = "1" ;
	int T(time) ;
data:
 T = 1, 2, 3 ;
}
)";

// Fields that show what was written: names and units of the lengths asked, and numbers, all of them
// holding marks until descncvar writes them.
struct Listing {
    // Each entry is a text of the asked length filled with 'x', so any character descncvar does
    // not write stays an 'x'; list hands descncvar spans over these strings through text_fields.
    std::vector<std::string> names, units;
    std::vector<int32_t> types, ranks, dims;
    // A mark that descncvar replaces with the count it lists: the absent-file and short-list cases
    // expect 99 to survive.
    int32_t nvars = 99;

    // dims keeps seven slots per entry, so entry i starts at slot 7 * i; capacity 8 gives 56
    // slots, all -1.
    explicit Listing(std::size_t capacity, std::size_t name_len = 16, std::size_t units_len = 16)
        : names(capacity, std::string(name_len, 'x')),
          units(capacity, std::string(units_len, 'x')),
          types(capacity, -1),
          ranks(capacity, -1),
          dims(7 * capacity, -1) {}

    // The capacity is the length of the vectors, while mxvar is passed as given, so a case can
    // pass a capacity of 0 or a negative one against lists of other lengths.
    bool list(std::string_view fname, int32_t mxvar) {
        const std::vector<std::span<char>> n = text_fields(names), u = text_fields(units);
        return descncvar(fname, mxvar, nvars, n, u, types, ranks, dims);
    }
    // Child side: every entry as facts "name 1", "units 1", "type 1", "rank 1", "dims 1" (the seven as a list).
    void report() const {
        // Every entry up to the capacity is reported, including those descncvar never reached, so
        // their marks can be checked too.
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string n = " " + std::to_string(i + 1);
            std::string d;
            // The seven slots are joined by single spaces, e.g. {4, 3, 2, 3, -1, -1, -1} gives "4
            // 3 2 3 -1 -1 -1".
            for (int32_t v : dims_of(i)) d += (d.empty() ? "" : " ") + std::to_string(v);
            testkit::report_fact("name" + n, testkit::bracketed(names[i]));
            testkit::report_fact("units" + n, testkit::bracketed(units[i]));
            testkit::report_fact("type" + n, std::to_string(types[i]));
            testkit::report_fact("rank" + n, std::to_string(ranks[i]));
            testkit::report_fact("dims" + n, d);
        }
    }
    // Entry 9 gives slots 63 through 69.
    std::vector<int32_t> dims_of(std::size_t i) const {
        const auto from = dims.begin() + static_cast<std::ptrdiff_t>(7 * i);
        return {from, from + 7};
    }
};

std::string padded(const std::string& text, std::size_t len) { return testkit::padded(text, len); }
// Pads with -1 to the seven slots of an entry: dims_with({1}) is {1, -1, -1, -1, -1, -1, -1}, and
// dims_with({}) is seven -1.
std::vector<int32_t> dims_with(std::vector<int32_t> first) {
    first.resize(7, -1);
    return first;
}

// Files of n variables, each a float of one dimension with units.
std::string numbered_cdl(int n) {
    // Each variable Vi lies on the one dimension c of length 1, so every listed entry has rank 1
    // and dims {1}.
    std::string cdl = "netcdf numbered {\ndimensions:\n\tc = 1 ;\nvariables:\n";
    for (int i = 1; i <= n; ++i)
        cdl += "\tfloat V" + std::to_string(i) + "(c) ;\n\t\tV" + std::to_string(i) + ":units = \"u\" ;\n";
    return cdl + "}\n";
}

// A blank line, the heading, the text and a blank line; expect_cases adds the five leading blanks
// to the non-empty lines.
Lines warning(const std::string& text) { return {"", ">>--->> WARNING in subroutine READNCVAR/DESCNCVAR", text, ""}; }

TEST(Descncvar, ListsEveryVariableAndWhatFailuresLeave) {
    testkit::TempDir dir;
    testkit::cdl_to_nc(LIST_CDL, dir.file("list.nc"));
    // Sixteen '?' is what a units field of 16 receives when the variable has no units attribute,
    // as the rows for N and T show.
    const std::string q16(16, '?'), xs(16, 'x');
    // The lines of every listing of the file.
    const Lines listed = {"Number of dimensions > 7 for  \"R8\" in \"LIST\"",
                          "non-CHARACTER \"units\" for  \"FU\" in \"LIST\""};
    const std::vector<Case> cases = {
        {"entries",
         [&] {
             // Capacity 8 for 7 variables leaves the eighth entry untouched; the verdict is false
             // because of the R8 and FU lines, yet all seven entries are still listed.
             Listing l(8);
             const bool ok = l.list("LIST", 8);
             l.report();
             return !ok && l.nvars == 7;
         },
         listed},
        {"units fields of 8 and 20 characters",
         [&] {
             // With no units, a field of 8 gets 8 '?' and a field of 20 gets 16 '?' and 4 blanks;
             // a text that is too long is cut to the field.
             Listing short_units(7, 16, 8), long_units(7, 16, 20);
             short_units.list("LIST", 7);
             long_units.list("LIST", 7);
             return short_units.units[1] == std::string(8, '?') && short_units.units[2] == "a units " &&
                    long_units.units[1] == q16 + "    " && long_units.units[2] == "a units text longer " &&
                    long_units.units[0] == padded("ppmV", 20);
         },
         listed + listed},
        {"names cut at their field",
         [&] {
             // A names field of 4 cuts "A_very_long_variable_name" to "A_ve" and pads "Q" with
             // three blanks.
             Listing l(7, 4);
             l.list("LIST", 7);
             return l.names[5] == "A_ve" && l.names[0] == "Q   ";
         },
         listed},
        {"absent file",
         [&] {
             Listing l(2);
             // The open fails before anything is written, so the count keeps its 99 and the types
             // keep their -1.
             return !l.list("NOLIST", 2) && l.nvars == 99 && l.types == std::vector<int32_t>{-1, -1};
         },
         {"Error opening \"NOLIST\"", lib(ENOENT)}},
        {"lists shorter than the capacity",
         [&] {
             Listing l(2);
             std::vector<std::span<char>> n = text_fields(l.names), u = text_fields(l.units);
             // An mxvar of 3 with lists of 2 entries is refused before the file is read: the count
             // stays 99.
             return !descncvar("LIST", 3, l.nvars, n, u, l.types, l.ranks, l.dims) && l.nvars == 99;
         },
         {"Lists shorter than MXVAR for \"LIST\""}},
    };
    // The files are named through environment variables, set inside the child, so the logged name
    // is "LIST" and not the path.
    const testkit::Facts facts = expect_cases(dir, cases, [&] {
        ::setenv("LIST", dir.file("list.nc").c_str(), 1);
        ::setenv("NOLIST", dir.file("absent.nc").c_str(), 1);
    });
    // Entry by entry, what each variable left; "x" and -1 are the marks of fields not written.
    struct Row {
        std::string name, units;
        int type, rank;
        std::string dims;
    };
    const std::string u = "-1 -1 -1 -1 -1 -1 -1";
    // Dimensions are listed fastest first, the record dimension at its current length: Q(time,
    // lay, row, col) gives col 4, row 3, lay 2, time 3. R8 keeps its type and rank 8 but gets no
    // dims or units; FU's numeric units leave the field unwritten.
    const std::vector<Row> rows = {{padded("Q", 16), padded("ppmV", 16), NC_FLOAT, 4, "4 3 2 3 -1 -1 -1"},
                                   {padded("N", 16), q16, NC_INT, 2, "4 3 -1 -1 -1 -1 -1"},
                                   {padded("S", 16), "a units text lon", NC_DOUBLE, 0, u},
                                   {padded("R8", 16), xs, NC_SHORT, 8, u},
                                   {padded("FU", 16), xs, NC_FLOAT, 1, "4 -1 -1 -1 -1 -1 -1"},
                                   {"A_very_long_vari", padded("1", 16), NC_BYTE, 1, "4 -1 -1 -1 -1 -1 -1"},
                                   {padded("T", 16), q16, NC_INT, 1, "3 -1 -1 -1 -1 -1 -1"},
                                   {xs, xs, -1, -1, u}};
    // The keys match those that Listing::report writes in the child, so holds_facts compares entry
    // by entry.
    testkit::Facts want;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string n = " " + std::to_string(i + 1);
        want["name" + n] = testkit::bracketed(rows[i].name);
        want["units" + n] = testkit::bracketed(rows[i].units);
        want["type" + n] = std::to_string(rows[i].type);
        want["rank" + n] = std::to_string(rows[i].rank);
        want["dims" + n] = rows[i].dims;
    }
    EXPECT_TRUE(testkit::holds_facts(facts, want));
}

TEST(Descncvar, CapacityWarning) {
    testkit::TempDir dir;
    testkit::cdl_to_nc(numbered_cdl(12), dir.file("twelve.nc"));
    testkit::cdl_to_nc(numbered_cdl(1000), dir.file("thousand.nc"));
    testkit::cdl_to_nc("netcdf empty {\ndimensions:\n\tc = 1 ;\n}\n", dir.file("empty.nc"));
    const std::vector<Case> cases = {
        {"12 variables for 10",
         [] {
             // With 12 variables and room for 10, the call still succeeds: the count is capped at
             // 10, V10 gets its one dimension, and entry 11 keeps its marks.
             Listing l(12);
             return l.list("TWELVE", 10) && l.nvars == 10 && l.names[9] == padded("V10", 16) &&
                    l.names[10] == std::string(16, 'x') && l.ranks[10] == -1 && l.dims_of(9) == dims_with({1}) &&
                    l.dims_of(10) == dims_with({});
         },
         warning("Actual NVARS= 12  exceeds MXVAR= 10  in \"TWELVE\"")},
        {"1000 variables",
         [] {
             // A count of 1000 does not fit the three-character field of the warning, so it prints
             // as ***, while MXVAR is right-aligned in three.
             Listing l(5);
             return l.list("THOUSAND", 5) && l.nvars == 5;
         },
         warning("Actual NVARS=***  exceeds MXVAR=  5  in \"THOUSAND\"")},
        {"capacity 0",
         [] {
             Listing l(1);
             // A capacity of 0 succeeds with a count of 0 and writes no entry.
             return l.list("TWELVE", 0) && l.nvars == 0 && l.types[0] == -1;
         },
         warning("Actual NVARS= 12  exceeds MXVAR=  0  in \"TWELVE\"")},
        {"negative capacity",
         [] {
             Listing l(1);
             // A negative capacity also yields a count of 0, not -3, though the warning prints -3.
             return l.list("TWELVE", -3) && l.nvars == 0 && l.types[0] == -1;
         },
         warning("Actual NVARS= 12  exceeds MXVAR= -3  in \"TWELVE\"")},
        {"no variables",
         [] {
             Listing l(10);
             // With no variables there is nothing to exceed, so nothing is logged.
             return l.list("EMPTY", 10) && l.nvars == 0;
         },
         {}},
        {"no variables and a negative capacity",
         [] {
             Listing l(0);
             // Even a negative capacity gives no warning when the file has no variables.
             return l.list("EMPTY", -3) && l.nvars == 0;
         },
         {}},
    };
    expect_cases(dir, cases, [&] {
        ::setenv("TWELVE", dir.file("twelve.nc").c_str(), 1);
        ::setenv("THOUSAND", dir.file("thousand.nc").c_str(), 1);
        ::setenv("EMPTY", dir.file("empty.nc").c_str(), 1);
    });
}

// Units of length 0, and a dimension longer than the 32-bit entry can hold, from files made by netCDF-C.
TEST(Descncvar, ZeroLengthUnitsAndALongDimension) {
    testkit::TempDir dir;
    const std::string path = dir.file("c.nc");
    int ncid = -1, dimid = -1, big = -1, varid = -1, old = 0;
    // The 64-bit offset format is used because the dimension below is longer than the classic
    // format's limit.
    ASSERT_EQ(nc_create(path.c_str(), NC_64BIT_OFFSET, &ncid), NC_NOERR);
    ASSERT_EQ(nc_set_fill(ncid, NC_NOFILL, &old), NC_NOERR);  // the file stays sparse
    ASSERT_EQ(nc_def_dim(ncid, "c", 2, &dimid), NC_NOERR);
    // 4294967292 is above 2147483647, the largest value an int32_t dims slot can hold.
    ASSERT_EQ(nc_def_dim(ncid, "long", 4294967292u, &big), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "E", NC_FLOAT, 1, &dimid, &varid), NC_NOERR);
    // A units attribute of length 0, unlike an absent one, is expected to leave the field all
    // blanks rather than '?'.
    ASSERT_EQ(nc_put_att_text(ncid, varid, "units", 0, ""), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "B", NC_BYTE, 1, &big, &varid), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
    expect_cases(dir,
                 {{"list",
                   [] {
                       Listing l(2);
                       // E is listed in full; for B the type, rank 1 and a dims slot of 0 are
                       // written before the length is refused with NC_ERANGE, the listing fails,
                       // and the count is still 2.
                       return !l.list("C", 2) && l.nvars == 2 && l.units[0] == std::string(16, ' ') &&
                              l.dims_of(1) == dims_with({0}) && l.ranks[1] == 1;
                   },
                   {"Error reading dimension for  \"B\" in \"C\"", lib(NC_ERANGE)}}},
                 [&] { ::setenv("C", path.c_str(), 1); });
}

}  // namespace
}  // namespace ganto
