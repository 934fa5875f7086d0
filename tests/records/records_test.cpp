// Records through read3 and write3: data and time-step flags of every file layout, read back bit for bit by
// the library, by the netCDF C API and by ncdump; the time axis of time-stepped, two-record and
// time-independent files; read-only files; data types the files of this build cannot move; the log lines.
//
// Each test runs its cases in one child process whose log is a fresh file. The child marks each case with
// a line "@@ label" and reports its own comparisons as "verified label" or "MISMATCH label ...".
#include "ganto/records.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using testing::read_lines;
using testing::run_child;
using testing::TempDir;
using Lines = std::vector<std::string>;
using Words = std::vector<uint32_t>;

// Dates here are in the form the logs print before the colon, and times in the form after it, with
// 10000 as the first step after 0. For example, step 2 of an hourly file is logged as
// "2020001:010000".
constexpr int D0 = 2020001;  // the start date of every time-stepped test file, at 00:00:00

// One variable of a description: its name as read3 and write3 take it, and its type code (ZUREAL,
// ZUDBLE or ZUINT here), which sets the words per value and which values_of generator fills it.
struct Var {
    std::string name;
    int type;
};

// The parts of a file description that the tests vary; describe copies them into the global
// descriptions, and every other field gets the fixed values set there.
struct Desc {
    int ftype;
    int ncols, nrows, nlays, nthik;
    // Positive for a time-stepped file, 0 for a time-independent one with a single record, and
    // negative for a two-record file that takes its steps in turn, as the time-axis tests below
    // show.
    int tstep;
    std::vector<Var> vars;
};

// Writes the description into the globals bdesc3 and cdesc3 that open3 with FSNEWFILE3 is given.
// It must run just before that open3, because a later describe overwrites the globals.
void describe(const Desc& d) {
    // Both globals are reset first, so no field of an earlier description in the same child
    // carries over into this one.
    bdesc3 = Bdesc3{};
    cdesc3 = Cdesc3{};
    Bdesc3& b = bdesc3;
    b.FTYPE = d.ftype;
    b.NCOLS = d.ncols;
    b.NROWS = d.nrows;
    b.NLAYS = d.nlays;
    b.NTHIK = d.nthik;
    b.TSTEP = d.tstep;
    b.SDATE = D0;
    b.STIME = 0;
    // The variable count comes from the list itself, so the arrays filled in the loop below always
    // match NVARS.
    b.NVARS = static_cast<int>(d.vars.size());
    b.GDTYP = GDLCC3;
    b.XCELL = b.YCELL = 12000;
    b.VGTYP = VGSIGA3;
    // This gives nlays + 1 level boundaries, k = 0 .. nlays, each 0.01 below the one before. For 3
    // layers that is 1.0, 0.99, 0.98 and 0.97.
    for (int k = 0; k <= d.nlays; ++k) b.VGLVS[k] = 1.0f - 0.01f * static_cast<float>(k);
    cdesc3.GDNAM = "GRID";
    // Variable v of the list goes to slot v of the name, unit and type arrays, in list order. That
    // order is also the order of the variables in an "ALL" record.
    for (std::size_t v = 0; v < d.vars.size(); ++v) {
        cdesc3.VNAME3D[v] = d.vars[v].name;
        cdesc3.UNITS[v] = "1";
        b.VTYPE[v] = d.vars[v].type;
    }
}

// Creates the file of the description under the logical name, at path; ends the child when it fails.
void create(const std::string& lname, const std::string& path, const Desc& d) {
    ::setenv(lname.c_str(), path.c_str(), 1);
    // The logical name is set before the open, which resolves it to path; the description is set
    // just before it because open3 takes the new file's layout from the globals.
    describe(d);
    // std::_Exit ends the child at once, without atexit handlers or destructors. The non-zero
    // status then fails the caller's ASSERT_EQ(in_child(...), 0).
    if (!open3(lname, FSNEWFILE3, "RECTEST")) std::_Exit(90);
}

// Runs body in a child process whose log goes to run.log in dir, hands back the log lines in log,
// and returns the child's status. shut3 runs after body, so any file left open is closed inside
// the child and the fill at close happens there.
int in_child(const TempDir& dir, Lines& log, const std::function<void()>& body,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // The lambda captures body and env by reference; both stay alive because run_with_log is
    // called and returns within this call.
    return testing::run_with_log(dir.file("run.log"), log, [&] {
        ::unsetenv("GANTO_LOG_WRITE");
        ::unsetenv("GANTO_CHECK_HEADERS");
        // The two switches are cleared first and env applied after, so only a case's own env can
        // set them. An empty env leaves both undefined.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        body();
        shut3();
    });
}

// Writes the "@@ label" line that section later uses to cut the log into cases. Each label should
// be unique within a child, because section looks cases up by label.
void mark(const std::string& what) { testing::mark_case(what); }

// The log lines after the marker of a case up to the next marker, but for the lookup of the write
// switch, which logs its line at the first write.
Lines section(const Lines& log, const std::string& what) {
    // The lookup line of the write switch is dropped, because it lands in whichever section holds
    // the first write of the child. Without the filter, the exact comparisons of the "writes"
    // sections would depend on where that first write falls.
    Lines out;
    const Lines lines = testing::log_sections(log)[what];
    for (const std::string& l : lines) {
        if (l.find("Value for GANTO_LOG_WRITE") == std::string::npos) out.push_back(l);
    }
    return out;
}

using testing::has_line;

// rfind(prefix, 0) can only match at position 0, so this keeps exactly the lines that start with
// prefix. Log lines carry a five-space indent, which every prefix passed here includes.
Lines with_prefix(const Lines& lines, const std::string& prefix) {
    Lines out;
    for (const std::string& l : lines) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// The lines must appear in the log in this order (other lines may come between them).
void expect_in_order(const Lines& log, const Lines& wanted) {
    // Each search starts just past the previous match. A line wanted twice therefore needs two
    // occurrences, and a line that appears only before its predecessor counts as out of order. An
    // empty list always passes, and the first miss ends the check with one failure showing the
    // whole log.
    auto at = log.begin();
    for (const std::string& w : wanted) {
        auto found = std::find(at, log.end(), w);
        if (found == log.end()) {
            ADD_FAILURE() << "missing or out of order: \"" << w << "\"\nin: " << ::testing::PrintToString(log);
            return;
        }
        at = found + 1;
    }
}

// Child side: logs the outcome of one of its own comparisons.
void verify(const std::string& label, bool ok) { zumsg2((ok ? "verified " : "MISMATCH ") + label); }

// This compares only the want.size() * 4 bytes of want. Callers check any word past the end
// separately through their sentinels, and got must hold at least that many bytes.
bool same_words(const void* got, const Words& want) { return std::memcmp(got, want.data(), want.size() * 4) == 0; }

// The check fails on any MISMATCH line and on every label that has no verified line. A child that
// stopped with std::_Exit before a verify shows up as that label missing.
void expect_verified(const Lines& log, const Lines& labels) {
    EXPECT_EQ(with_prefix(log, "     MISMATCH"), Lines{});
    for (const std::string& l : labels) EXPECT_TRUE(has_line(log, "     verified " + l)) << l;
}

// Finds an executable by scanning the PATH entries in order, and falls back to /usr/bin/name when
// none matches or PATH is unset.
std::string tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t pos = 0;
    // The bound pos <= size lets a trailing empty entry be tried. Taking min(find, size) turns
    // npos into the end of the string. For "/a:/b" the candidates are "/a/name", then "/b/name".
    while (pos <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', pos), dirs.size());
        const std::string candidate = dirs.substr(pos, end - pos) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = end + 1;
    }
    return "/usr/bin/" + name;
}

// The values of a variable as ncdump prints them, one text each; a fill value shows as "_".
std::vector<std::string> ncdump_values(const std::string& path, const std::string& var) {
    // "ncdump -v var" prints the header and a data section holding only that variable. The values
    // lie between "var =" and the next ';' after the "data:" line.
    const auto r = testing::run_program({tool("ncdump"), "-v", var, path}, {});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::size_t data = r.out.find("\ndata:");
    const std::size_t at = r.out.find("\n " + var + " =", data);
    // If data is npos, the second find also starts at npos and fails, so both misses end in one
    // empty result. The status check above has already flagged a failed ncdump.
    if (data == std::string::npos || at == std::string::npos) return {};
    // This skips the newline, the space, the name and " =" (2 + var.size() + 2 characters), which
    // leaves begin just past the '='.
    const std::size_t begin = at + var.size() + 4;
    std::string text = r.out.substr(begin, r.out.find(';', begin) - begin);
    // Commas become spaces so that stream extraction yields one token per value, whether ncdump
    // wraps the line or not.
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream in(text);
    std::vector<std::string> values;
    std::string tok;
    while (in >> tok) values.push_back(tok);
    return values;
}

// The values of integer variables as ncdump prints them; a fill value ("_") is NC_FILL_INT.
std::vector<long long> ncdump_ints(const std::string& path, const std::string& var) {
    std::vector<long long> values;
    // std::stoll throws on any token that is neither "_" nor a number, which fails the calling
    // test.
    for (const std::string& tok : ncdump_values(path, var)) values.push_back(tok == "_" ? NC_FILL_INT : std::stoll(tok));
    return values;
}

// The whole flags variable through the C API.
std::vector<int> tflag_of(const std::string& path) {
    // Reads all of TFLAG as ints in netCDF's own order, with the record slowest, then the
    // variable, then the date-time pair. The result is empty if the open or the read fails.
    int ncid = -1, varid = -1;
    std::vector<int> flags;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return flags;
    int dims[3];
    // n is the product of the dimension lengths. With no records, the unlimited length 0 makes n =
    // 0, and the read is skipped, leaving an empty vector.
    std::size_t n = 1;
    int ndims = 0;
    if (nc_inq_varid(ncid, "TFLAG", &varid) == NC_NOERR && nc_inq_varndims(ncid, varid, &ndims) == NC_NOERR &&
        nc_inq_vardimid(ncid, varid, dims) == NC_NOERR) {
        for (int k = 0; k < ndims; ++k) {
            std::size_t len = 0;
            nc_inq_dimlen(ncid, dims[k], &len);
            n *= len;
        }
        flags.resize(n);
        if (n > 0 && nc_get_var_int(ncid, varid, flags.data()) != NC_NOERR) flags.clear();
    }
    nc_close(ncid);
    return flags;
}

// Flag pairs: the same pair for each of nvars variables of one record, records one after the other.
std::vector<int> pairs(int nvars, std::initializer_list<std::pair<int, int>> records) {
    std::vector<int> out;
    for (const auto& [d, t] : records) {
        for (int v = 0; v < nvars; ++v) {
            out.push_back(d);
            out.push_back(t);
        }
    }
    return out;
}
constexpr std::pair<int, int> UNSET = {NC_FILL_INT, NC_FILL_INT};

// Bit patterns for the data: every step, variable and value differs, and the first values of float and
// double variables are zeros with a sign, denormals, infinities and NaNs (a signalling one included) that
// any conversion on the way would change.
uint32_t pattern(int step, int var, int64_t k) {
    return 0x3f800000u + static_cast<uint32_t>(step) * 0x10000u + static_cast<uint32_t>(var) * 0x1000u +
           static_cast<uint32_t>(k);
}
// The first six values come from SPECIAL, or fewer when n < 6. For steps after 1, the lowest bit
// is flipped, so step 1 differs from steps 2 and 3, while steps 2 and 3 share these words and
// differ only past index 5.
Words float_values(int step, int var, int64_t n) {
    static const uint32_t SPECIAL[] = {0x80000000u, 0x00000001u, 0x7f800000u, 0xff800000u, 0x7fc12345u, 0x7f812345u};
    Words w;
    for (int64_t k = 0; k < n; ++k)
        w.push_back(k < 6 ? SPECIAL[k] ^ static_cast<uint32_t>(step > 1) : pattern(step, var, k));
    return w;
}
// Two words per value, the low half first. That is the in-memory order of a uint64_t only on a
// little-endian host, which is the order that the memcmp and nc_get_var_double comparisons rely
// on. Steps after 1 add 1 to each of the five special values.
Words double_values(int step, int var, int64_t n) {
    static const uint64_t SPECIAL[] = {0x8000000000000000ull, 1ull, 0x7ff0000000000000ull, 0x7ff0000000000123ull,
                                       0x7ff8000000000456ull};
    Words w;
    for (int64_t k = 0; k < n; ++k) {
        uint64_t d = k < 5 ? SPECIAL[k] + static_cast<uint64_t>(step > 1)
                           : (0x3ff0000000000000ull | (static_cast<uint64_t>(pattern(step, var, k)) << 8));
        w.push_back(static_cast<uint32_t>(d));
        w.push_back(static_cast<uint32_t>(d >> 32));
    }
    return w;
}
// Every value past the first is the negative of step*1000 + var*100 + k. For example, step 1,
// variable 3, k 2 gives -1302. The first value is the same at every step.
Words int_values(int step, int var, int64_t n) {
    Words w;
    for (int64_t k = 0; k < n; ++k) {
        w.push_back(k == 0 ? 0x80000000u : static_cast<uint32_t>(-(step * 1000 + var * 100 + static_cast<int>(k))));
    }
    return w;
}
// Any type other than ZUDBLE and ZUINT gets float values, so ZUREAL is the fallback.
Words values_of(int type, int step, int var, int64_t n) {
    return type == ZUDBLE  ? double_values(step, var, n)
           : type == ZUINT ? int_values(step, var, n)
                           : float_values(step, var, n);
}

// Concatenates in the order given; this is how an "ALL" record's variables or layers are laid out.
Words cat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One layer (0-based) of a variable's words: layer blocks of n values, wpv words each.
Words layer_of(const Words& all, int layer, int64_t n, int wpv) {
    const auto first = all.begin() + static_cast<std::ptrdiff_t>(layer * n * wpv);
    return Words(first, first + static_cast<std::ptrdiff_t>(n * wpv));
}

// --- Gridded records: all the ways around ---

// 3 x 3 cells and 3 layers: 27 values a variable, so that the double variable after the float one starts
// at word 28 of an "ALL" record, 4 bytes off an 8-byte boundary.
const Desc GRID = {GRDDED3, 3, 3, 3, 1, 10000, {{"R", ZUREAL}, {"D", ZUDBLE}, {"I", ZUINT}}};
// 9 cells a layer and 27 values a variable, so an "ALL" record of GRID is 27 + 54 + 27 = 108
// words.
constexpr int CELLS = 9, LAYERS = 3, VALUES = CELLS * LAYERS;

// The three variables one after another, in the order of GRID.vars.
Words grid_record(int step) {
    return cat({float_values(step, 1, VALUES), double_values(step, 2, VALUES), int_values(step, 3, VALUES)});
}

// Writes three hourly steps, two as whole records and one by variable. It then reads each step
// whole, by variable, by one layer of a variable, and by one layer of all variables, and finally
// checks the file through the netCDF C API and ncdump.
TEST(Write3Read3, GriddedRecordsRoundTripBitForBit) {
    TempDir dir;
    const std::string path = dir.file("grid.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("G", path, GRID);
                           mark("writes");
                           // Steps 1 and 2 whole; step 3 one variable at a time.
                           for (int step = 1; step <= 2; ++step) {
                               // Step k is written at time (k - 1) * 10000, so steps 1 to 3 are at
                               // 0, 10000 and 20000, one record each.
                               if (!write3("G", "ALL", D0, (step - 1) * 10000, grid_record(step).data())) std::_Exit(3);
                           }
                           for (int v = 0; v < 3; ++v) {
                               const Words w = values_of(GRID.vars[v].type, 3, v + 1, VALUES);
                               if (!write3("G", GRID.vars[v].name, D0, 20000, w.data())) std::_Exit(4);
                           }
                           mark("reads");
                           // After step 3, the file holds three records.
                           verify("MXREC", entry(name2fid("G")).MXREC == 3);
                           for (int step = 1; step <= 3; ++step) {
                               const std::string s = " step " + std::to_string(step);
                               const int t = (step - 1) * 10000;
                               const Words rec = grid_record(step);
                               // The two words past the record keep their sentinel only if read3
                               // writes no more than one record's worth.
                               Words got(rec.size() + 2, 0xdeadbeefu);
                               verify("ALL" + s, read3("G", "ALL", ALLLAYERS3, D0, t, got.data()) &&
                                                     same_words(got.data(), rec) && got[rec.size()] == 0xdeadbeefu);
                               // One variable, all layers, into a buffer that starts at an odd word.
                               std::size_t offset = 0;
                               for (int v = 0; v < 3; ++v) {
                                   const int wpv = GRID.vars[v].type == ZUDBLE ? 2 : 1;
                                   const Words want(rec.begin() + static_cast<std::ptrdiff_t>(offset),
                                                    rec.begin() + static_cast<std::ptrdiff_t>(offset + VALUES * wpv));
                                   offset += VALUES * wpv;
                                   // Zeroing before each read makes a missed or short read show up
                                   // as zeros rather than as data left from the previous read.
                                   std::fill(got.begin(), got.end(), 0u);
                                   // The buffer starts one word into the vector, 4 bytes past its
                                   // start, so the double variable is read into a buffer that is
                                   // not on an 8-byte boundary.
                                   verify(GRID.vars[v].name + s,
                                          read3("G", GRID.vars[v].name, ALLLAYERS3, D0, t, got.data() + 1) &&
                                              same_words(got.data() + 1, want));
                                   // One layer of one variable.
                                   std::fill(got.begin(), got.end(), 0u);
                                   // Layer 2 of read3 is layer_of index 1. The word just past one
                                   // layer must stay zero: 9 words for R and I, 18 for D.
                                   verify(GRID.vars[v].name + " layer 2" + s,
                                          read3("G", GRID.vars[v].name, 2, D0, t, got.data() + 1) &&
                                              same_words(got.data() + 1, layer_of(want, 1, CELLS, wpv)) &&
                                              got[1 + CELLS * wpv] == 0u);
                               }
                               // One layer of every variable: the layers follow one another.
                               const Words layer3 = cat({layer_of(float_values(step, 1, VALUES), 2, CELLS, 1),
                                                         layer_of(double_values(step, 2, VALUES), 2, CELLS, 2),
                                                         layer_of(int_values(step, 3, VALUES), 2, CELLS, 1)});
                               std::fill(got.begin(), got.end(), 0u);
                               verify("ALL layer 3" + s, read3("G", "ALL", 3, D0, t, got.data()) &&
                                                             same_words(got.data(), layer3) &&
                                                             got[layer3.size()] == 0u);
                           }
                       }),
              0);
    // One label for MXREC and eight for each of the three steps, 25 in all.
    Lines labels = {"MXREC"};
    for (const char* s : {" step 1", " step 2", " step 3"}) {
        for (const char* v : {"ALL", "R", "D", "I", "R layer 2", "D layer 2", "I layer 2", "ALL layer 3"}) {
            labels.push_back(v + std::string(s));
        }
    }
    expect_verified(log, labels);
    // One line per record written, nothing else; reading logs nothing.
    EXPECT_EQ(section(log, "writes"),
              (Lines{"     Timestep written to G for date and time   2020001:000000",
                     "     Timestep written to G for date and time   2020001:010000",
                     "     R written to G for   2020001:020000", "     D written to G for   2020001:020000",
                     "     I written to G for   2020001:020000"}));
    // Every line of the reads section is one of the child's own "verified" lines, so successful
    // reads add nothing to the log.
    EXPECT_EQ(with_prefix(section(log, "reads"), "     verified").size(), section(log, "reads").size());

    // The file itself, read by others: netCDF's own order is slowest first, so the caller's column-fastest
    // buffer is the variable's array as it stands.
    EXPECT_EQ(tflag_of(path), pairs(3, {{D0, 0}, {D0, 10000}, {D0, 20000}}));
    std::vector<long long> ints;
    for (int step = 1; step <= 3; ++step) {
        // The cast to int32_t turns each word back into its signed value, as ncdump prints it.
        for (uint32_t w : int_values(step, 3, VALUES)) ints.push_back(static_cast<int32_t>(w));
    }
    EXPECT_EQ(ncdump_ints(path, "I"), ints);
    int ncid = -1, r = -1, d = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "R", &r), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "D", &d), NC_NOERR);
    // fr holds 3 records of 27 floats. dr holds 3 records of 27 doubles, 2 words each. Reading in
    // the file's own types leaves the bits unconverted.
    Words fr(3 * VALUES), dr(3 * VALUES * 2);
    ASSERT_EQ(nc_get_var_float(ncid, r, reinterpret_cast<float*>(fr.data())), NC_NOERR);
    ASSERT_EQ(nc_get_var_double(ncid, d, reinterpret_cast<double*>(dr.data())), NC_NOERR);
    // Comparing word vectors compares bits, so the NaNs and signed zeros compare equal here where
    // float comparison would not.
    EXPECT_EQ(fr, cat({float_values(1, 1, VALUES), float_values(2, 1, VALUES), float_values(3, 1, VALUES)}));
    EXPECT_EQ(dr, cat({double_values(1, 2, VALUES), double_values(2, 2, VALUES), double_values(3, 2, VALUES)}));
    nc_close(ncid);
}

// One setting of the GANTO_LOG_WRITE switch, with the lines expected from two whole-record writes.
struct LogCase {
    std::string label;
    const char* value;  // GANTO_LOG_WRITE; nullptr: undefined
    Lines lines;        // the write lines and results of writing steps 1 and 2
    Lines warning;      // the lines of a refused first write, in order
};

// Makes gtest print a case by its label instead of its bytes.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.label; }

class Write3Log : public ::testing::TestWithParam<LogCase> {};

// Two whole-record writes under one setting of the switch. Each write is followed by a line giving
// its result, so the order of log and result lines is checked too.
TEST_P(Write3Log, OneLinePerRecordUnlessSwitchedOff) {
    const LogCase& c = GetParam();
    TempDir dir;
    Lines log;
    std::vector<std::pair<std::string, std::string>> env;
    // With no value, nothing is set, and in_child has unset the switch, so it is undefined in the
    // child.
    if (c.value) env.emplace_back("GANTO_LOG_WRITE", c.value);
    ASSERT_EQ(in_child(
                  dir, log,
                  [&] {
                      create("G", dir.file("g.nc"), GRID);
                      mark("writes");
                      const Words rec = grid_record(1);
                      zumsg2(write3("G", "ALL", D0, 0, rec.data()) ? "first true" : "first false");
                      zumsg2(write3("G", "ALL", D0, 10000, rec.data()) ? "second true" : "second false");
                  },
                  env),
              0);
    const Lines s = section(log, "writes");
    Lines got;
    // Only the write lines and the result lines are kept for the exact comparison. The warning
    // lines of a refused write are checked separately, in order.
    for (const std::string& l : s) {
        if (l.find(" written to ") != std::string::npos || l.find(" true") != std::string::npos ||
            l.find(" false") != std::string::npos) {
            got.push_back(l);
        }
    }
    EXPECT_EQ(got, c.lines);
    expect_in_order(s, c.warning);
}

// "NO" silences the write lines, and a value that is neither accepted nor absent fails the first
// write; the second write then logs as with the default. The last argument names each instance by
// its label.
INSTANTIATE_TEST_SUITE_P(
    Switch, Write3Log,
    ::testing::Values(LogCase{"Undefined",
                              nullptr,
                              {"     Timestep written to G for date and time   2020001:000000", "     first true",
                               "     Timestep written to G for date and time   2020001:010000", "     second true"},
                              {}},
                      LogCase{"Off", "NO", {"     first true", "     second true"}, {}},
                      // A bad value fails the first write; later writes go on with the default.
                      LogCase{
                          "Bad",
                          "maybe",
                          {"     first false", "     Timestep written to G for date and time   2020001:010000",
                           "     second true"},
                          {"     Bad environment vble \"GANTO_LOG_WRITE\"", "     >>--->> WARNING in subroutine WRITE3",
                           "     Invalid arguments: file=\"G\" or variable=\"ALL\"", "     first false"}}),
    [](const ::testing::TestParamInfo<LogCase>& p) { return p.param.label; });

// --- The time axis: steps, records and flags ---

TEST(Write3Read3, TwoRecordFilesTakeTheStepsInTurn) {
    // A negative step gives a two-record file: step 1 goes to record 1, step 2 to record 2, step 3
    // back to record 1, and step 4 to record 2. Each write overwrites the step that record held
    // before.
    TempDir dir;
    const std::string path = dir.file("turn.nc");
    const Desc turn = {GRDDED3, 2, 2, 1, 1, -10000, {{"A", ZUREAL}, {"B", ZUREAL}}};
    Lines log;
    ASSERT_EQ(
        in_child(dir, log,
                 [&] {
                     create("T", path, turn);
                     // Two variables of 2 x 2 cells, one layer, is 8 words.
                     Words got(8, 0);
                     mark("unwritten");
                     // Before any write, the flags show no step, so the read fails with the
                     // RDTFLAG warning checked below.
                     verify("unwritten", !read3("T", "A", 1, D0, 0, got.data()));
                     mark("writes");
                     for (int step = 1; step <= 4; ++step) {
                         const Words rec = cat({float_values(step, 1, 4), float_values(step, 2, 4)});
                         if (!write3("T", "ALL", D0, (step - 1) * 10000, rec.data())) std::_Exit(3);
                         // MXREC is logged after each of the four writes; it goes on counting to
                         // 4, although the file has only two records.
                         zumsg2("MXREC " + std::to_string(entry(name2fid("T")).MXREC));
                     }
                     mark("reads");
                     verify("step 3", read3("T", "ALL", 1, D0, 20000, got.data()) &&
                                          same_words(got.data(), cat({float_values(3, 1, 4), float_values(3, 2, 4)})));
                     verify("step 4",
                            read3("T", "B", 1, D0, 30000, got.data()) && same_words(got.data(), float_values(4, 2, 4)));
                     mark("overwritten");
                     // Record 2 now holds step 4, so the read of step 2 fails for each variable of
                     // "ALL", as the two lines checked below show.
                     verify("step 2", !read3("T", "ALL", 1, D0, 10000, got.data()));
                 }),
        0);
    expect_verified(log, {"unwritten", "step 3", "step 4", "step 2"});
    EXPECT_EQ(with_prefix(section(log, "writes"), "     MXREC"),
              (Lines{"     MXREC 1", "     MXREC 2", "     MXREC 3", "     MXREC 4"}));
    expect_in_order(section(log, "unwritten"),
                    {"     >>--->> WARNING in subroutine RDTFLAG",
                     "     Time step not available in file T                for variable A"});
    // Record 2 holds step 4 now: step 2 is no longer available, for either variable.
    const Lines over = section(log, "overwritten");
    EXPECT_EQ(with_prefix(over, "     Time step not available"),
              (Lines{"     Time step not available in file T                for variable A",
                     "     Time step not available in file T                for variable B"}));
    // The file ends with step 3 in record 1 and step 4 in record 2, each pair once per variable.
    EXPECT_EQ(tflag_of(path), pairs(2, {{D0, 20000}, {D0, 30000}}));
}

// A step of 0 gives one record that every write and read uses, whatever date and time they pass.
TEST(Write3Read3, TimeIndependentFilesTakeAnyDateAndTime) {
    TempDir dir;
    const std::string path = dir.file("fixed.nc");
    const Desc fixed = {GRDDED3, 2, 2, 1, 1, 0, {{"A", ZUREAL}, {"B", ZUINT}}};
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("F", path, fixed);
                           Words got(8, 0);
                           mark("unwritten");
                           // The record exists from the start; its flags say that nothing is written.
                           verify("unwritten", !read3("F", "ALL", 1, D0, 0, got.data()));
                           mark("writes");
                           const Words rec = cat({float_values(1, 1, 4), int_values(1, 2, 4)});
                           // The date and time are arbitrary; with no time axis, they do not
                           // choose a record.
                           if (!write3("F", "ALL", 2021100, 123456, rec.data())) std::_Exit(3);
                           const Words b = int_values(2, 2, 4);
                           // B is overwritten with step-2 integers at another date, so the read
                           // below must see A from the first write and B from the second.
                           if (!write3("F", "B", 1999001, 0, b.data())) std::_Exit(4);
                           mark("reads");
                           verify("any time", read3("F", "ALL", ALLLAYERS3, 1980123, 235959, got.data()) &&
                                                  same_words(got.data(), cat({float_values(1, 1, 4), b})));
                           verify("MXREC", entry(name2fid("F")).MXREC == 1);
                       }),
              0);
    expect_verified(log, {"unwritten", "any time", "MXREC"});
    EXPECT_EQ(with_prefix(section(log, "unwritten"), "     Time step not available"),
              (Lines{"     Time step not available in file F                for variable A",
                     "     Time step not available in file F                for variable B"}));
    // Writes to this file log no date: "Record written" for "ALL" and "<name> written" for a
    // variable.
    EXPECT_EQ(section(log, "writes"), (Lines{"     Record written to F", "     B written to F"}));
    EXPECT_EQ(section(log, "reads"), (Lines{"     verified any time", "     verified MXREC"}));
    // Two variables, one pair each, all zeros: the flags do not keep the date and time given to
    // write3.
    EXPECT_EQ(ncdump_ints(path, "TFLAG"), (std::vector<long long>{0, 0, 0, 0}));
}

// An hourly file with three variables. Writes and reads at a time between steps, or before the
// start, are refused. Writing step 3 alone brings records 1 and 2 into existence unwritten, and a
// step past the last record reads as not yet written.
TEST(Write3Read3, StepsOffTheAxisAndStepsNeverWritten) {
    TempDir dir;
    const std::string path = dir.file("hourly.nc");
    const Desc hourly = {GRDDED3, 2, 2, 1, 1, 10000, {{"A", ZUREAL}, {"B", ZUREAL}, {"C", ZUREAL}}};
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("H", path, hourly);
                           const Words rec = cat({float_values(1, 1, 4), float_values(1, 2, 4), float_values(1, 3, 4)});
                           Words got(12, 0);
                           mark("write between steps");
                           // 00:30 falls between steps 1 and 2, which are 10000 apart.
                           verify("between", !write3("H", "ALL", D0, 3000, rec.data()));
                           mark("write before start");
                           // This date and time lie before the file's start, D0 at 0, so there is
                           // no step to write.
                           verify("before", !write3("H", "A", 2019365, 230000, rec.data()));
                           mark("read between steps");
                           verify("read between", !read3("H", "A", 1, D0, 3000, got.data()));
                           // Step 3 alone: steps 1 and 2 come into existence unwritten.
                           mark("write step 3");
                           // A and C of step 3 both take the first 4 words of rec, which are
                           // float_values(1, 1, 4); B of step 3 is never written.
                           if (!write3("H", "A", D0, 20000, rec.data()) || !write3("H", "C", D0, 20000, rec.data()))
                               std::_Exit(3);
                           mark("step 1");
                           verify("step 1", !read3("H", "A", 1, D0, 0, got.data()));
                           mark("step 3 all");
                           // The "ALL" read of step 3 fails because B has no flags there. Only B
                           // is reported, as the check below shows.
                           verify("step 3 all", !read3("H", "ALL", 1, D0, 20000, got.data()));
                           mark("step 3 C");
                           verify("step 3 C", read3("H", "C", 1, D0, 20000, got.data()) &&
                                                  same_words(got.data(), Words(rec.begin(), rec.begin() + 4)));
                           mark("step 4");
                           // Step 4 lies past record 3, the last one: it is reported as not yet
                           // written, and with no netCDF error.
                           verify("step 4", !read3("H", "ALL", 1, D0, 30000, got.data()));
                           verify("MXREC", entry(name2fid("H")).MXREC == 3);
                       }),
              0);
    expect_verified(log, {"between", "before", "read between", "step 1", "step 3 all", "step 3 C", "step 4", "MXREC"});
    expect_in_order(section(log, "write between steps"),
                    {"     Requested date & time:  2020001:003000",
                     "     File starting date & time:  2020001:000000  time step:    010000",
                     "     >>--->> WARNING in subroutine WRITE3", "     Time step error writing file:  H"});
    expect_in_order(section(log, "write before start"),
                    {"     Requested date & time:  2019365:230000", "     Time step error writing file:  H"});
    expect_in_order(section(log, "read between steps"),
                    {"     Requested date & time:      2020001:003000",
                     "     File starting date & time:  2020001:000000", "     File time step:           010000",
                     "     >>--->> WARNING in subroutine RDTFLAG", "     Time step error for file:  H"});
    EXPECT_EQ(with_prefix(section(log, "step 1"), "     Time step"),
              Lines{"     Time step not available in file H                for variable A"});
    // Only the variable that was not written at step 3 is reported.
    EXPECT_EQ(with_prefix(section(log, "step 3 all"), "     Time step"),
              Lines{"     Time step not available in file H                for variable B"});
    // A step after the last record of a file open for writing: not written yet, like in a read-only file.
    const Lines s4 = section(log, "step 4");
    EXPECT_EQ(with_prefix(s4, "     Time step"), Lines{"     Time step not yet written in netCDF file H"})
        << ::testing::PrintToString(s4);
    EXPECT_EQ(with_prefix(s4, "     netCDF error"), Lines{});
    // 3 records x 3 variables x 2 flags = 18 ints. Records 1 and 2 hold the fill value throughout.
    // Record 3 holds D0, 20000 for A and C and the fill value for B.
    EXPECT_EQ(tflag_of(path),
              (std::vector<int>{NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT,
                                NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, NC_FILL_INT, D0, 20000,
                                NC_FILL_INT, NC_FILL_INT, D0, 20000}));
}

// A time step of -2**31 passes creation (the full description checks are off), but its magnitude has no
// 32-bit value: no date lies on its axis.
TEST(Write3Read3, StepWithoutMagnitudeHasNoDatesOnItsAxis) {
    TempDir dir;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           // INT32_MIN as the step: creation succeeds, but every write and read
                           // then fails with a time-step error.
                           create("X", dir.file("x.nc"), {GRDDED3, 2, 2, 1, 1, INT32_MIN, {{"V", ZUREAL}}});
                           const Words rec = float_values(1, 1, 4);
                           Words got(4, 0);
                           mark("write");
                           verify("write", !write3("X", "V", D0, 0, rec.data()));
                           mark("read");
                           verify("read", !read3("X", "V", 1, D0, 0, got.data()));
                       }),
              0);
    expect_verified(log, {"write", "read"});
    expect_in_order(section(log, "write"), {"     Time step error writing file:  X"});
    expect_in_order(section(log, "read"), {"     Time step error for file:  X"});
}

// A file with no variables still has one flag pair a record. wrtflag with variable index 0 is
// accepted for such a file and refused for a file that has variables.
TEST(Write3Read3, FileWithoutVariablesKeepsTheFlagsOfSlotOne) {
    TempDir dir;
    const std::string path = dir.file("empty.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("E", path, {GRDDED3, 2, 2, 1, 1, 10000, {}});
                           // One word stands in as the buffer, although no variable takes data
                           // from it.
                           const uint32_t none = 0;
                           verify("write", write3("E", "ALL", D0, 10000, &none));
                           // A null buffer is accepted here, since there are no values to store.
                           verify("read", read3("E", "ALL", ALLLAYERS3, D0, 10000, nullptr));
                           mark("wrtflag 0");
                           const int flags[2] = {D0, 0};
                           // The expected TFLAG below shows the pair passed here, D0 and 0, in
                           // record 1, while the write3 above put D0, 10000 in record 2.
                           verify("wrtflag 0 without variables", wrtflag(name2fid("E"), 0, flags, 1));
                           // A second file with three variables, opened in the same child, for the
                           // refused call.
                           create("G", dir.file("g.nc"), GRID);
                           verify("wrtflag 0 with variables", !wrtflag(name2fid("G"), 0, flags, 1));
                       }),
              0);
    expect_verified(log, {"write", "read", "wrtflag 0 without variables", "wrtflag 0 with variables"});
    EXPECT_TRUE(has_line(section(log, "wrtflag 0"), "     Invalid call to WRTFLAG() for file G"));
    // Two records of one flag pair each.
    EXPECT_EQ(tflag_of(path), (std::vector<int>{D0, 0, D0, 10000}));
}

// A first child writes three steps and closes the file, and its bytes are saved. A second child
// opens the file read-only: it must refuse a write, read a stored step, report steps 4 and 5 as
// not yet written, and change no byte of the file.
TEST(Write3Read3, ReadOnlyFilesAreNotWrittenAndEndAtTheirLastRecord) {
    TempDir dir;
    const std::string path = dir.file("ro.nc");
    const Desc small = {GRDDED3, 2, 2, 1, 1, 10000, {{"V", ZUREAL}}};
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("RO", path, small);
                           for (int step = 1; step <= 3; ++step) {
                               if (!write3("RO", "V", D0, (step - 1) * 10000, float_values(step, 1, 4).data()))
                                   std::_Exit(3);
                           }
                       }),
              0);
    // The file's bytes after the first child, compared at the end with the bytes after the
    // read-only child.
    const auto before = testing::read_file(path);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("RO", path.c_str(), 1);
                           if (!open3("RO", FSREADONLY3, "RECTEST")) std::_Exit(3);
                           Words got(4, 0);
                           mark("write");
                           verify("write", !write3("RO", "V", D0, 30000, float_values(4, 1, 4).data()));
                           mark("step 2");
                           verify("step 2", read3("RO", "V", 1, D0, 10000, got.data()) &&
                                                same_words(got.data(), float_values(2, 1, 4)));
                           mark("step 4");
                           // Steps 4 and 5 lie past the file's third and last record, and both
                           // must read as not yet written, with no netCDF error.
                           verify("step 4", !read3("RO", "V", 1, D0, 30000, got.data()));
                           mark("step 5");
                           verify("step 5", !read3("RO", "V", 1, D0, 40000, got.data()));
                           mark("quiet");
                           int fid = name2fid("RO"), record = 0;
                           // The same step 5 lookup through rdtflag with its last argument false
                           // fails without logging anything, as the "quiet" section check below
                           // shows.
                           verify("quiet", !rdtflag(fid, 1, D0, 40000, record, false));
                       }),
              0);
    expect_verified(log, {"write", "step 2", "step 4", "step 5", "quiet"});
    expect_in_order(section(log, "write"), {"     File:  RO IS READ-ONLY.", "     >>--->> WARNING in subroutine WRITE3",
                                            "     Invalid arguments: file=\"RO\" or variable=\"V\""});
    for (const char* step : {"step 4", "step 5"}) {
        SCOPED_TRACE(step);
        const Lines s = section(log, step);
        expect_in_order(
            s, {"     >>--->> WARNING in subroutine RDTFLAG", "     Time step not yet written in netCDF file RO"});
        EXPECT_EQ(with_prefix(s, "     netCDF error"), Lines{});
    }
    EXPECT_EQ(section(log, "quiet"), Lines{"     verified quiet"});
    EXPECT_EQ(testing::read_file(path), before);
}

// --- Records of data only, by layer ---

struct LayerCase {
    std::string label;
    Desc desc;
    // For example, 3 x 2 = 6 for the GRDATT3 case and 32 for the BNDARY3 case with NTHIK -1.
    int64_t block;   // values of one layer of one variable
    // The trailing underscore keeps the name clear of the C++ keyword volatile.
    bool volatile_;  // the logical name carries " -v"
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.label; }

class DataRecords : public ::testing::TestWithParam<LayerCase> {};

// Writes one whole record, then reads it back whole, by each layer of each variable, and by each
// layer of all variables. A zeroed word past each result catches overruns.
TEST_P(DataRecords, LayersOfEveryVariableRoundTrip) {
    const LayerCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(c.label + ".nc");
    const int nlays = c.desc.nlays;
    Lines log;
    ASSERT_EQ(
        in_child(dir, log,
                 [&] {
                     ::setenv("L", (path + (c.volatile_ ? " -v" : "")).c_str(), 1);
                     describe(c.desc);
                     if (!open3("L", FSNEWFILE3, "RECTEST")) std::_Exit(3);
                     Words rec;
                     for (std::size_t v = 0; v < c.desc.vars.size(); ++v) {
                         // Each variable takes block * nlays values, step 1, with the variable
                         // number v + 1, in list order.
                         const Words w = values_of(c.desc.vars[v].type, 1, static_cast<int>(v) + 1, c.block * nlays);
                         rec.insert(rec.end(), w.begin(), w.end());
                     }
                     if (!write3("L", "ALL", D0, 0, rec.data())) std::_Exit(4);
                     // One word past the record stays zero if the read stops where it should.
                     Words got(rec.size() + 1, 0u);
                     verify("ALL", read3("L", "ALL", ALLLAYERS3, D0, 0, got.data()) && same_words(got.data(), rec) &&
                                       got[rec.size()] == 0u);
                     for (int layer = 1; layer <= nlays; ++layer) {
                         Words want;
                         for (std::size_t v = 0; v < c.desc.vars.size(); ++v) {
                             const int type = c.desc.vars[v].type;
                             // read3's layer is 1-based and layer_of's 0-based, hence layer - 1.
                             // The words per value are 2 only for ZUDBLE.
                             const Words w = layer_of(values_of(type, 1, static_cast<int>(v) + 1, c.block * nlays),
                                                      layer - 1, c.block, type == ZUDBLE ? 2 : 1);
                             std::fill(got.begin(), got.end(), 0u);
                             verify(c.desc.vars[v].name + " layer " + std::to_string(layer),
                                    read3("L", c.desc.vars[v].name, layer, D0, 0, got.data()) &&
                                        same_words(got.data(), w) && got[w.size()] == 0u);
                             // The same layer of each variable, in list order, is what an "ALL"
                             // read of that layer must return.
                             want.insert(want.end(), w.begin(), w.end());
                         }
                         std::fill(got.begin(), got.end(), 0u);
                         verify("ALL layer " + std::to_string(layer), read3("L", "ALL", layer, D0, 0, got.data()) &&
                                                                          same_words(got.data(), want) &&
                                                                          got[want.size()] == 0u);
                     }
                 }),
        0);
    Lines labels = {"ALL"};
    for (int layer = 1; layer <= nlays; ++layer) {
        labels.push_back("ALL layer " + std::to_string(layer));
        for (const Var& v : c.desc.vars) labels.push_back(v.name + " layer " + std::to_string(layer));
    }
    expect_verified(log, labels);
    // One record, with D0 and 0 for each variable.
    EXPECT_EQ(tflag_of(path), pairs(static_cast<int>(c.desc.vars.size()), {{D0, 0}}));
}

// For the thickness-1 case the blocks are 2 x 1 x (10 + 8 + 2) = 40. For CUSTOM3 the block is the
// 5 columns of its one row; for GRDATT3 and PTRFLY3 it is cols x rows, 6 and 3. Only the GRDATT3
// case has the " -v" name.
INSTANTIATE_TEST_SUITE_P(
    Types, DataRecords,
    ::testing::Values(
        // 2 x 1 x (10 + 8 - 2) perimeter cells inside a 10 x 8 grid; around it for a thickness of 1.
        LayerCase{"bndary_inside", {BNDARY3, 10, 8, 2, -1, 10000, {{"A", ZUREAL}, {"B", ZUDBLE}}}, 32, false},
        LayerCase{"bndary_around", {BNDARY3, 10, 8, 2, 1, 10000, {{"A", ZUDBLE}, {"B", ZUINT}}}, 40, false},
        LayerCase{"custom", {CUSTOM3, 5, 1, 3, 1, 10000, {{"A", ZUINT}, {"B", ZUDBLE}, {"C", ZUREAL}}}, 5, false},
        LayerCase{"grdatt", {GRDATT3, 3, 2, 2, 1, 10000, {{"A", ZUREAL}, {"B", ZUDBLE}}}, 6, true},
        LayerCase{"ptrfly", {PTRFLY3, 3, 1, 2, 1, 10000, {{"A", ZUDBLE}, {"B", ZUREAL}}}, 3, false}),
    [](const ::testing::TestParamInfo<LayerCase>& p) { return p.param.label; });

// --- Records with a header ---

struct HeaderCase {
    std::string label;
    Desc desc;
    Words header;       // the record's header words at step 1
    int int_words;      // the integers at its head (counts and ids), which differ at step 2
    int data_word;      // where the data begin
    int64_t values;     // values of one variable (all layers)
    std::string first;  // the first header variable in the file, and its values per record
    // How many values of that first header variable each record holds.
    int first_n;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

// Each double becomes its 8 bytes as two words, low half first, matching double_values.
Words doubles(std::initializer_list<double> v) {
    Words w;
    for (double d : v) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        w.push_back(static_cast<uint32_t>(u));
        w.push_back(static_cast<uint32_t>(u >> 32));
    }
    return w;
}
// Negative ints keep their two's-complement bits.
Words ints(std::initializer_list<int> v) {
    Words w;
    for (int i : v) w.push_back(static_cast<uint32_t>(i));
    return w;
}

class HeaderRecords : public ::testing::TestWithParam<HeaderCase> {};

// Writes two whole records of a type with a header, then reads each back whole and by its last
// variable. It also checks that writing by variable is refused and that the first header variable
// reads back through ncdump.
TEST_P(HeaderRecords, RoundTrip) {
    const HeaderCase& c = GetParam();
    // data_word is 1-based, so the header must be exactly data_word - 1 words long.
    ASSERT_EQ(static_cast<int>(c.header.size()) + 1, c.data_word);
    TempDir dir;
    const std::string path = dir.file(c.label + ".nc");
    const int nvars = static_cast<int>(c.desc.vars.size());
    // At step 2, each integer at the head gets 100 added, so every count and id differs between
    // records. For example, the IDDATA3 count goes from 3 to 103.
    auto header = [&](int step) {
        Words w = c.header;
        for (int k = 0; k < c.int_words; ++k) w[static_cast<std::size_t>(k)] += static_cast<uint32_t>(step - 1) * 100;
        return w;
    };
    // A whole record: the header, then each variable's values in list order.
    auto record = [&](int step) {
        Words w = header(step);
        for (int v = 0; v < nvars; ++v) {
            const Words d = values_of(c.desc.vars[v].type, step, v + 1, c.values);
            w.insert(w.end(), d.begin(), d.end());
        }
        return w;
    };
    Lines log;
    ASSERT_EQ(
        in_child(dir, log,
                 [&] {
                     create("H", path, c.desc);
                     for (int step = 1; step <= 2; ++step) {
                         if (!write3("H", "ALL", D0, (step - 1) * 10000, record(step).data())) std::_Exit(3);
                     }
                     mark("by name");
                     // Only "ALL" writes are accepted for these types; a named write fails and
                     // logs the message checked below.
                     verify("named write refused", !write3("H", c.desc.vars[0].name, D0, 0, record(1).data()));
                     for (int step = 1; step <= 2; ++step) {
                         const Words want = record(step);
                         Words got(want.size() + 1, 0u);
                         const std::string s = " step " + std::to_string(step);
                         // The whole record is read one word into the buffer, off an 8-byte
                         // boundary.
                         verify("ALL" + s, read3("H", "ALL", ALLLAYERS3, D0, (step - 1) * 10000, got.data() + 1) &&
                                               same_words(got.data() + 1, want));
                         // The last variable by name: the header, then its data at the data word.
                         const Var& last = c.desc.vars[static_cast<std::size_t>(nvars - 1)];
                         Words one = header(step);
                         const Words d = values_of(last.type, step, nvars, c.values);
                         one.insert(one.end(), d.begin(), d.end());
                         std::fill(got.begin(), got.end(), 0u);
                         verify(last.name + s, read3("H", last.name, ALLLAYERS3, D0, (step - 1) * 10000, got.data()) &&
                                                   same_words(got.data(), one) && got[one.size()] == 0u);
                     }
                 }),
        0);
    expect_verified(log, {"named write refused", "ALL step 1", "ALL step 2", c.desc.vars.back().name + " step 1",
                          c.desc.vars.back().name + " step 2"});
    // The label picks the type name that the refusal message must carry.
    EXPECT_TRUE(has_line(section(log, "by name"), "     File H of type " +
                                                      std::string(c.label == "iddata"   ? "IDDATA3"
                                                                  : c.label == "profil" ? "PROFIL3"
                                                                  : c.label == "grnest" ? "GRNEST3"
                                                                                        : "SMATRX3") +
                                                      " WRITE BY VARIABLE not supported."));
    // Two records, each with the same pair for every variable.
    EXPECT_EQ(tflag_of(path), pairs(nvars, {{D0, 0}, {D0, 10000}}));
    // The header as the file holds it, record after record.
    std::vector<long long> first;
    for (int step = 1; step <= 2; ++step) {
        const Words h = header(step);
        for (int k = 0; k < c.first_n; ++k) first.push_back(static_cast<int32_t>(h[static_cast<std::size_t>(k)]));
    }
    EXPECT_EQ(ncdump_ints(path, c.first), first);
}

// PROFIL3 sites keep X, Y, Z as floats: the doubles of the buffer are values a float holds exactly.
INSTANTIATE_TEST_SUITE_P(
    Types, HeaderRecords,
    ::testing::Values(HeaderCase{"iddata",
                                 {IDDATA3, 1, 3, 2, 1, 10000, {{"C", ZUREAL}, {"N", ZUINT}}},
                                 ints({3, 101, 102, 103}),
                                 4,
                                 5,
                                 6,
                                 "ID-COUNT",
                                 1},
                      // 3 sites of 10 levels: 1 + 3 + 3 + 3 x 6 = 25 header words, the data at word 26.
                      HeaderCase{"profil",
                                 {PROFIL3, 10, 3, 1, 1, 10000, {{"T", ZUREAL}, {"Q", ZUDBLE}}},
                                 cat({ints({3, 11, 12, 13, 10, 9, 8}), doubles({1.5, -2.25, 3.0}),
                                      doubles({0.5, 0.25, -0.125}), doubles({100, 200.5, 300.75})}),
                                 7,
                                 26,
                                 30,
                                 "ID-COUNT",
                                 1},
                      // 2 nests: 1 + 2 x 4 + 2 x 8 = 25 header words, the data at word 26.
                      HeaderCase{"grnest",
                                 {GRNEST3, 4, 2, 1, 1, 10000, {{"G", ZUREAL}}},
                                 cat({ints({2, 7, 8, 2, 2, 1, 1, 1, 1}), doubles({0.1, 0.2}), doubles({0.3, 0.4}),
                                      doubles({1e3, 2e3}), doubles({1e-3, 2e-3})}),
                                 9,
                                 26,
                                 8,
                                 "ID-COUNT",
                                 1},
                      HeaderCase{"smatrx",
                                 {SMATRX3, 5, 3, 1, 1, 10000, {{"M", ZUREAL}, {"W", ZUDBLE}}},
                                 ints({2, 1, 2, 1, 2, 1, 3, 2}),
                                 8,
                                 9,
                                 5,
                                 "COL-COUNT",
                                 3}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return p.param.label; });

// --- What a file open for writing never wrote ---

// n copies of a text.
std::vector<std::string> times(int n, const std::string& text) { return std::vector<std::string>(static_cast<std::size_t>(n), text); }
// Appends b to a copy of a; this is how the expected ncdump texts are put together.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Records are written with netCDF's fill mode off; at the close, every variable of a record that came into
// existence while the file was open, and that was never written, holds netCDF's fill value, as other
// readers expect. Records the file held before it was opened are left as they are.
TEST(Write3Read3, NeverWrittenValuesHoldTheFillValueAfterTheClose) {
    TempDir dir;
    const std::string stepped = dir.file("stepped.nc"), fixed = dir.file("fixed.nc"), sites = dir.file("sites.nc");
    // Three variables of 2 cells, one of each type, so fill values are checked for floats, doubles
    // and ints.
    const Desc hourly = {GRDDED3, 2, 1, 1, 1, 10000, {{"R", ZUREAL}, {"D", ZUDBLE}, {"I", ZUINT}}};
    const Desc still = {GRDDED3, 2, 1, 1, 1, 0, {{"A", ZUREAL}, {"B", ZUREAL}}};
    const Desc site = {IDDATA3, 1, 2, 1, 1, 10000, {{"C", ZUREAL}}};
    // Two float words of step 3, used for both the stepped and the time-independent file.
    const Words r3 = float_values(3, 1, 2);
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           // Step 3 of R only: records 1 and 2 come into existence with it.
                           create("S", stepped, hourly);
                           // Only R of step 3 is written; records 1 and 2 and the rest of record 3
                           // are never written.
                           if (!write3("S", "R", D0, 20000, r3.data())) std::_Exit(3);
                           // This file is closed explicitly; the other two stay open until shut3.
                           verify("closed", close3("S"));
                           // Closed by shut3: only A is written.
                           create("F", fixed, still);
                           if (!write3("F", "A", D0, 0, r3.data())) std::_Exit(4);
                           // An IDDATA3 file written only at step 2 (time 10000), so its record 1
                           // exists and is never written.
                           create("P", sites, site);
                           // The header is a count of 2 and the ids 7 and 8, then the two values
                           // of C.
                           const Words rec = cat({ints({2, 7, 8}), float_values(1, 1, 2)});
                           if (!write3("P", "ALL", D0, 10000, rec.data())) std::_Exit(5);
                       }),
              0);
    expect_verified(log, {"closed"});
    const std::vector<std::string> r = ncdump_values(stepped, "R");
    // 3 records of 2 cells: the first 4 values (records 1 and 2) are fill, and the last 2 are the
    // step-3 words.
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
    // ID holds 2 values a record: fill for record 1, then 7 and 8 for record 2.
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
                           // The file is opened again for writing with records 1 to 3 already in
                           // it, so only records created in this child are filled at the close.
                           if (!open3("S", FSREADWRITE3, "RECTEST")) std::_Exit(3);
                           const Words i4 = int_values(4, 3, 2);
                           if (!write3("S", "I", D0, 30000, i4.data())) std::_Exit(4);
                       }),
              0);
    const Words i4 = int_values(4, 3, 2);
    const std::vector<std::string> tail = {"7", "7", std::to_string(static_cast<int32_t>(i4[0])),
                                           std::to_string(static_cast<int32_t>(i4[1]))};
    // Records 1 and 2 keep their fill, record 3 keeps the 7s written above, and record 4 holds the
    // new step-4 values.
    EXPECT_EQ(ncdump_values(stepped, "I"), times(4, "_") + tail);
    // D was never written, so its fill covers all 4 records x 2 cells, including the new record 4.
    EXPECT_EQ(ncdump_values(stepped, "D"), times(8, "_"));
}

// A record of several megabytes is filled in pieces, each value with the fill value's exact bits.
TEST(Write3Read3, LargeRecordsAreFilledWhole) {
    TempDir dir;
    const std::string path = dir.file("large.nc");
    // 700 x 500 cells and 2 layers: 700000 values a variable per record, 2.8 MB for A and 5.6 MB
    // for B.
    const Desc large = {GRDDED3, 700, 500, 2, 1, 10000, {{"A", ZUREAL}, {"B", ZUDBLE}}};
    const std::size_t values = 700u * 500u * 2u;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("L", path, large);
                           const Words a(values, 0x3f800000u);
                           // A is written only at step 2, so record 1 of A and both records of B
                           // are left to the fill at the close.
                           if (!write3("L", "A", D0, 10000, a.data())) std::_Exit(3);
                       }),
              0);
    int ncid = -1, a = -1, b = -1;
    ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "A", &a), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "B", &b), NC_NOERR);
    // Two records of each variable.
    std::vector<float> fa(2 * values);
    std::vector<double> fb(2 * values);
    ASSERT_EQ(nc_get_var_float(ncid, a, fa.data()), NC_NOERR);
    ASSERT_EQ(nc_get_var_double(ncid, b, fb.data()), NC_NOERR);
    nc_close(ncid);
    // The fill is compared bit for bit through memcmp, as the comment above the test asks.
    const float ffill = NC_FILL_FLOAT;
    const double dfill = NC_FILL_DOUBLE;
    EXPECT_EQ(std::count_if(fa.begin(), fa.begin() + static_cast<std::ptrdiff_t>(values),
                            [&](float x) { return std::memcmp(&x, &ffill, 4) == 0; }),
              static_cast<std::ptrdiff_t>(values));
    // Record 2 of A holds the words written; the count compares them with 1.0f.
    EXPECT_EQ(std::count(fa.begin() + static_cast<std::ptrdiff_t>(values), fa.end(), 1.0f),
              static_cast<std::ptrdiff_t>(values));
    EXPECT_EQ(std::count_if(fb.begin(), fb.end(), [&](double x) { return std::memcmp(&x, &dfill, 8) == 0; }),
              static_cast<std::ptrdiff_t>(2 * values));
}

// --- Refusals ---

TEST(Write3Read3, EventFilesAreRefusedBeforeAnyTransfer) {
    // A KFEVNT3 file: reads fail before touching the buffer, and both kinds of write fail, with
    // the messages checked below.
    TempDir dir;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           create("KF", dir.file("kf.nc"), {KFEVNT3, 3, 2, 1, 2, 0, {{"E", ZUREAL}}});
                           Words got(3, 0);
                           mark("read");
                           // got must still be all zeros after the failed read, so nothing was
                           // copied into it.
                           verify("read", !read3("KF", "E", 1, D0, 0, got.data()) && got == Words(3, 0));
                           mark("write all");
                           verify("write all", !write3("KF", "ALL", D0, 0, got.data()));
                           mark("write by name");
                           verify("write by name", !write3("KF", "E", D0, 0, got.data()));
                       }),
              0);
    expect_verified(log, {"read", "write all", "write by name"});
    expect_in_order(section(log, "read"), {"     >>--->> WARNING in subroutine RDTFLAG",
                                           "     Time-step flags not available for KFEVNT3 file KF"});
    EXPECT_TRUE(has_line(section(log, "write all"), "     File:  KF of unknown type:   -3"));
    EXPECT_TRUE(
        has_line(section(log, "write by name"), "     File KF of type UNKNOWN WRITE BY VARIABLE not supported."));
}

// One bad call on a file, made with a buffer, and the lines it must log, in order.
struct ArgCase {
    std::string label;
    std::function<bool(void*)> call;
    Lines lines;  // in this order
};

// Each bad call is made against a file holding step 1. It must fail, leave the buffer exactly as
// it was, and log its lines in order.
TEST(Write3Read3, BadArgumentsAreReported) {
    TempDir dir;
    const std::vector<ArgCase> cases = {
        {"long variable read",
         [](void* b) { return read3("G", "ABCDEFGHIJKLMNOPQ", 1, D0, 0, b); },
         {"     Max vble name length 16; actual:        17", "     File \"G\" Variable \"ABCDEFGHIJKLMNOPQ\"",
          "     Invalid variable or file name arguments"}},
        {"long variable write",
         [](void* b) { return write3("G  ", "ABCDEFGHIJKLMNOPQ", D0, 0, b); },
         {"     File \"G  \" Variable \"ABCDEFGHIJKLMNOPQ\"", "     Max vble name length 16; actual:        17",
          "     Invalid arguments: file=\"G  \" or variable=\"ABCDEFGHIJKLMNOPQ\""}},
        {"long file name read",
         [](void* b) { return read3("ABCDEFGHIJKLMNOPQ", "R", 1, D0, 0, b); },
         {"     File \"ABCDEFGHIJKLMNOPQ\" Variable \"R\"", "     Invalid variable or file name arguments"}},
        {"file not open",
         [](void* b) { return write3("NOTOPEN", "R", D0, 0, b); },
         {"     Invalid file.  FNAME=\"NOTOPEN"}},
        {"unknown variable read",
         [](void* b) { return read3("G", "X  ", 1, D0, 0, b); },
         {"     File G contains vbles", "     \"R               \"    \"D               \"    \"I               \"",
          "     Requested variable \"X\" not available"}},
        {"unknown variable write",
         [](void* b) { return write3("G", "X  ", D0, 0, b); },
         {"     Variable X   not in file:  G"}},
        {"layer 0",
         [](void* b) { return read3("G", "R", 0, D0, 0, b); },
         {"     Requested layer:    0", "     Layers in the file:  1 ...    3", "     LAYER not available in file G"}},
        {"layer 4",
         [](void* b) { return read3("G", "R", 4, D0, 0, b); },
         {"     Requested layer:    4", "     Layers in the file:  1 ...    3", "     LAYER not available in file G"}},
    };
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           // Step 1 is stored, so each case at D0, time 0 fails for its argument
                           // alone, not for a missing record.
                           create("G", dir.file("g.nc"), GRID);
                           Words rec = grid_record(1);
                           if (!write3("G", "ALL", D0, 0, rec.data())) std::_Exit(3);
                           for (const ArgCase& c : cases) {
                               mark(c.label);
                               // A fresh copy of the record for each case: any word changed by the
                               // call makes buf differ from rec.
                               Words buf = rec;
                               verify(c.label, !c.call(buf.data()) && buf == rec);
                           }
                       }),
              0);
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(c.label);
        expect_verified(log, {c.label});
        expect_in_order(section(log, c.label), c.lines);
    }
}

// A netCDF-4 file that follows the header convention but holds data types that the files of this build
// cannot move: short (3), 64-bit integers (ZUINT8) and unsigned 64-bit integers (11).
// The global attributes of the two-cell gridded fixtures below, up to their variable list.
std::string two_cell_globals(int nvars) {
    // The CDL text of the global attributes that the two fixtures share. Its NVARS is left as the
    // placeholder @NVARS@, which the replace below fills in with nvars.
    std::string text = R"(// global attributes:
		:EXEC_ID = "?" ;
		:FTYPE = 1 ;
		:SDATE = 2020001 ;
		:STIME = 0 ;
		:TSTEP = 10000 ;
		:NTHIK = 1 ;
		:NCOLS = 2 ;
		:NROWS = 1 ;
		:NLAYS = 1 ;
		:NVARS = @NVARS@ ;
		:GDTYP = 2 ;
		:P_ALP = 30. ;
		:P_BET = 60. ;
		:P_GAM = -90. ;
		:XCENT = -90. ;
		:YCENT = 40. ;
		:XORIG = 0. ;
		:YORIG = 0. ;
		:XCELL = 1000. ;
		:YCELL = 1000. ;
		:VGTYP = 1 ;
		:VGTOP = 5000.f ;
		:VGLVLS = 1.f, 0.9f ;
		:GDNAM = "GRID            " ;
		:UPNAM = "NCGEN           " ;
)";
    const std::string key = "@NVARS@";
    // The text holds the placeholder exactly once, so find never returns npos here.
    return text.replace(text.find(key), key.size(), std::to_string(nvars));
}

// Four two-cell variables, one of each type, and one record whose flags give D0, 0 for all four.
const std::string TYPES_CDL = R"(netcdf types {
dimensions:
	TSTEP = UNLIMITED ;
	DATE-TIME = 2 ;
	LAY = 1 ;
	VAR = 4 ;
	ROW = 1 ;
	COL = 2 ;
variables:
	int TFLAG(TSTEP, VAR, DATE-TIME) ;
	int I(TSTEP, LAY, ROW, COL) ;
		I:units = "1               " ;
	short S(TSTEP, LAY, ROW, COL) ;
		S:units = "1               " ;
	int64 L(TSTEP, LAY, ROW, COL) ;
		L:units = "1               " ;
	uint64 U(TSTEP, LAY, ROW, COL) ;
		U:units = "1               " ;

)" + two_cell_globals(4) + R"(		:VAR-LIST = "I               S               L               U               " ;
data:
 TFLAG = 2020001, 0, 2020001, 0, 2020001, 0, 2020001, 0 ;
 I = 1, 2 ;
 S = 3, 4 ;
 L = 5, 6 ;
 U = 7, 8 ;
}
)";

// Builds the netCDF-4 file from the CDL with ncgen, then reads and writes each variable through
// the library. Only the int variable moves; the others fail with their own messages and leave the
// buffer unchanged.
TEST(Write3Read3, TypesWithoutTransferFailWithTheirMessages) {
    TempDir dir;
    const std::string cdl = dir.file("types.cdl"), path = dir.file("types.nc");
    testing::write_file(cdl, TYPES_CDL);
    // "-k nc4" makes ncgen write the netCDF-4 file that the int64 and uint64 variables need.
    const auto made = testing::run_program({tool("ncgen"), "-k", "nc4", "-o", path, cdl}, {});
    ASSERT_EQ(made.status, 0) << made.out;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("IN", path.c_str(), 1);
                           if (!open3("IN", FSREADWRITE3, "RECTEST")) std::_Exit(3);
                           // Sentinel words, so that any value written into the buffer shows.
                           Words got(4, 0xdeadbeefu);
                           // The int variable is the one type here that reads back; its two cells
                           // are 1 and 2.
                           verify("I", read3("IN", "I", 1, D0, 0, got.data()) && got[0] == 1 && got[1] == 2);
                           for (const char* v : {"S", "L", "U"}) {
                               mark(std::string("read ") + v);
                               std::fill(got.begin(), got.end(), 0xdeadbeefu);
                               verify(std::string("read ") + v,
                                      !read3("IN", v, 1, D0, 0, got.data()) && got == Words(4, 0xdeadbeefu));
                           }
                           mark("read ALL");
                           // The "ALL" read fails at S: the two values of I, which comes first,
                           // are in place, and the third word is untouched.
                           verify("read ALL", !read3("IN", "ALL", 1, D0, 0, got.data()) && got[0] == 1 && got[1] == 2 &&
                                                  got[2] == 0xdeadbeefu);
                           // Writes at 10000, step 2, a record the file does not yet hold.
                           const Words two = {9, 10, 11, 12};
                           for (const char* v : {"S", "L"}) {
                               mark(std::string("write ") + v);
                               verify(std::string("write ") + v, !write3("IN", v, D0, 10000, two.data()));
                           }
                           // No flags for data that were never stored.
                           mark("read back");
                           // The failed write of L stored no flags for step 2, so the read finds
                           // no step.
                           verify("read back", !read3("IN", "L", 1, D0, 10000, got.data()));
                       }),
              0);
    expect_verified(log, {"I", "read S", "read L", "read U", "read ALL", "write S", "write L", "read back"});
    for (const char* v : {"S", "U"}) {
        SCOPED_TRACE(v);
        // A read of S or of U logs exactly these two lines and its own verified line. The netCDF
        // error number is printed as the library reports it.
        EXPECT_EQ(section(log, std::string("read ") + v), (Lines{"     RDVARS:  netCDF error number   -45",
                                                                 "     Error reading variable \"" + std::string(v) +
                                                                     "               \" from file \"IN              \"",
                                                                 "     verified read " + std::string(v)}));
    }
    // The int64 read logs its own "not enabled" line before the same pair of lines, with another
    // error number.
    EXPECT_EQ(section(log, "read L"),
              (Lines{"     NF_GET_VARA_INT64:  netCDF-4 not enabled", "     RDVARS:  netCDF error number  -111",
                     "     Error reading variable \"L               \" from file \"IN              \"",
                     "     verified read L"}));
    expect_in_order(section(log, "read ALL"),
                    {"     RDVARS:  netCDF error number   -45",
                     "     Error reading variable \"S               \" from file \"IN              \""});
    const Lines wl = section(log, "write L");
    // The full log of the failed int64 write, with its two empty lines, the file's dims and delts
    // arrays and the offset, then the WRITE3 warning with the date and time.
    const Lines logerr = {"     NF_PUT_VARA_INT64:  netCDF-4 not enabled",
                          "",
                          "",
                          "     WRVARS:  Error writing variable L                to file IN",
                          "     Error number   -111",
                          "     GANTO ID          1",
                          "     dims array        1      1      1      2      0",
                          "     delts array       2      1      1      1      0",
                          "     offset            1",
                          "     >>--->> WARNING in subroutine WRITE3",
                          "     Error writing \"L\" to \"IN\" for  2020001:010000"};
    expect_in_order(wl, logerr);
    expect_in_order(section(log, "write S"),
                    {"     WRVARS:  Error writing variable S                to file IN", "     Error number    -45"});
    expect_in_order(section(log, "read back"),
                    {"     Time step not available in file IN               for variable L"});
}

}  // namespace
}  // namespace ganto

namespace ganto {
namespace {

// A gridded file whose "TFLAG" lacks its variable dimension: the flags cannot be read by variable.
const std::string FLAT_TFLAG_CDL = R"(netcdf flat {
dimensions:
	TSTEP = UNLIMITED ;
	DATE-TIME = 2 ;
	LAY = 1 ;
	VAR = 1 ;
	ROW = 1 ;
	COL = 2 ;
variables:
	int TFLAG(TSTEP, DATE-TIME) ;
	float V(TSTEP, LAY, ROW, COL) ;
		V:units = "1               " ;

)" + two_cell_globals(1) + R"(		:VAR-LIST = "V               " ;
data:
 TFLAG = 2020001, 0 ;
 V = 1, 2 ;
}
)";

// Such a file is refused when it is opened, before any record is read or written.
TEST(Write3Read3, MisshapenFlagsAreRefusedAtOpen) {
    // Builds a classic file from the CDL with ncgen, then opens it read-only; the two-dimensional
    // TFLAG must make the open fail.
    TempDir dir;
    const std::string cdl = dir.file("flat.cdl"), path = dir.file("flat.nc");
    testing::write_file(cdl, FLAT_TFLAG_CDL);
    const auto made = testing::run_program({tool("ncgen"), "-o", path, cdl}, {});
    ASSERT_EQ(made.status, 0) << made.out;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("TF", path.c_str(), 1);
                           mark("open");
                           // After the failed open, the logical name maps to no file: name2fid
                           // gives 0.
                           verify("open", !open3("TF", FSREADONLY3, "RECTEST") && name2fid("TF") == 0);
                       }),
              0);
    expect_verified(log, {"open"});
    // The open logs the dimension count it found and the count the file type calls for, then a
    // netCDF error number of 0 for the file.
    expect_in_order(section(log, "open"), {"     Variable TFLAG has 2 dimensions; its file type gives 3",
                                           "     netCDF error number    0  processing file \"TF\""});
}

}  // namespace
}  // namespace ganto
