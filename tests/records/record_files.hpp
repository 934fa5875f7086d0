// What the record tests share: the description of their files, a child with a fresh log, the log's case
// sections, readers of the files by the netCDF C API and by ncdump, and bit patterns for the data that any
// conversion on the way would change.
//
// The tests run their cases in one child process whose log is a fresh file. The child marks each case with
// a line "@@ label" and reports its own comparisons through testkit::verify.
#pragma once

#include <netcdf.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/classic_header.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto::record_tests {

using testkit::Lines;
using Words = std::vector<uint32_t>;

inline constexpr int D0 = 2020001;  // the start date of every time-stepped test file, at 00:00:00

// A file: its type, extents, time step and variables (name and type); it starts at D0, 00:00:00.
using Var = testkit::DescVar;
using Desc = testkit::Description;

// A gridded file of cols x rows x lays cells, with the time step and the variables.
inline Desc gridded(int cols, int rows, int lays, int tstep, std::vector<Var> vars) {
    Desc d;
    d.ncols = cols;
    d.nrows = rows;
    d.nlays = lays;
    d.tstep = tstep;
    d.vars = std::move(vars);
    return d;
}

inline void describe(Desc d) {
    d.levels = testkit::levels_down(0.01f, d.nlays + 1);
    d.gdnam = "GRID";
    for (Var& v : d.vars) v.units = "1";
    d.apply();
}

// Creates the file of the description under the logical name, at path; ends the child when it fails.
inline void create(const std::string& lname, const std::string& path, const Desc& d) {
    ::setenv(lname.c_str(), path.c_str(), 1);
    describe(d);
    testkit::require(open3(lname, FSNEWFILE3, "RECTEST"));
}

// Runs body in a child whose log is a fresh file, after the settings (NAME, VALUE) are put into its
// environment; fills the log's lines and returns the exit status.
inline int in_child(const testkit::TempDir& dir, Lines& log, const std::function<void()>& body,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return testkit::run_with_log(dir.file("run.log"), log, [&] {
        ::unsetenv("GANTO_LOG_WRITE");
        ::unsetenv("GANTO_CHECK_HEADERS");
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        body();
        shut3();
    });
}

inline void mark(const std::string& what) { testkit::mark_case(what); }

// The log lines after the marker of a case up to the next marker, but for the lookup of the write
// switch, which logs its line at the first write.
inline Lines section(const Lines& log, const std::string& what) {
    Lines out;
    const Lines lines = testkit::log_sections(log)[what];
    for (const std::string& l : lines) {
        if (l.find("Value for GANTO_LOG_WRITE") == std::string::npos) out.push_back(l);
    }
    return out;
}

// The file's bytes from its first variable's data on (the header holds the time of the run).
inline std::string data_bytes(const std::string& path, int64_t& records) {
    const ClassicCheck cc = check_classic_header(path);
    EXPECT_EQ(cc.verdict, ClassicVerdict::valid) << cc.reason;
    const auto text = testkit::read_file(path);
    if (!text || cc.layout.variables.empty()) return {};
    int64_t begin = INT64_MAX;
    for (const ClassicVariable& v : cc.layout.variables) begin = std::min(begin, v.begin);
    records = (static_cast<int64_t>(static_cast<unsigned char>((*text)[4])) << 24) |
              (static_cast<unsigned char>((*text)[5]) << 16) | (static_cast<unsigned char>((*text)[6]) << 8) |
              static_cast<unsigned char>((*text)[7]);
    return text->substr(static_cast<std::size_t>(begin));
}

// Through netCDF alone: defines record variables of the names and types after the others, on the
// dimensions of a gridded file's variables.
inline bool add_record_variables(const std::string& path, std::initializer_list<std::pair<const char*, nc_type>> vars) {
    int ncid = -1, varid = -1;
    int dims[4];
    bool ok = nc_open(path.c_str(), NC_WRITE, &ncid) == NC_NOERR && nc_redef(ncid) == NC_NOERR;
    const char* names[4] = {"TSTEP", "LAY", "ROW", "COL"};
    for (int k = 0; k < 4; ++k) ok = ok && nc_inq_dimid(ncid, names[k], &dims[k]) == NC_NOERR;
    for (const auto& [name, type] : vars) ok = ok && nc_def_var(ncid, name, type, 4, dims, &varid) == NC_NOERR;
    ok = ok && nc_enddef(ncid) == NC_NOERR;
    return nc_close(ncid) == NC_NOERR && ok;
}

// In the child: runs the write with the process's file size limit at `limit` bytes (a write at or past it
// fails, SIGXFSZ ignored), after the marker of the case "write", and puts the limit back; what it answers.
inline bool write_within_size_limit(int64_t limit, const std::function<bool()>& write) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit was {};
    testkit::require(::getrlimit(RLIMIT_FSIZE, &was) == 0);
    struct rlimit low = was;
    low.rlim_cur = static_cast<rlim_t>(limit);
    testkit::require(::setrlimit(RLIMIT_FSIZE, &low) == 0);
    testkit::mark_case("write");
    const bool written = write();
    testkit::require(::setrlimit(RLIMIT_FSIZE, &was) == 0);
    return written;
}

// Whether the log's case "write" has the line of a failed clear of the new records of file W, for the
// reason given.
inline bool clear_failed(const Lines& log, const std::string& why) {
    return testkit::has_line(
        section(log, "write"),
        "     Error clearing the bytes after the records of file W where new records begin: " + why);
}

// Where record k (from 1) of a classic file ends by the layout of its header.
inline std::size_t record_end(const ClassicLayout& l, int64_t k) {
    int64_t begin = INT64_MAX;
    for (const ClassicVariable& v : l.variables) {
        if (v.record) begin = std::min(begin, v.begin);
    }
    return static_cast<std::size_t>(begin + k * l.record_size);
}

// The records netCDF-C alone counts in the file, opened afresh.
inline std::size_t counted_records(const std::string& path) {
    int ncid = -1, dim = -1;
    std::size_t n = 0;
    testkit::require(nc_open(path.c_str(), NC_NOWRITE, &ncid) == NC_NOERR && nc_inq_unlimdim(ncid, &dim) == NC_NOERR &&
                     nc_inq_dimlen(ncid, dim, &n) == NC_NOERR && nc_close(ncid) == NC_NOERR);
    return n;
}

inline bool same_words(const void* got, const Words& want) {
    return std::memcmp(got, want.data(), want.size() * 4) == 0;
}

// The values of a variable as ncdump prints them, one text each; a fill value shows as "_".
inline std::vector<std::string> ncdump_values(const std::string& path, const std::string& var) {
    const auto r = testkit::run_program({"/usr/bin/env", "ncdump", "-v", var, path}, {});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::size_t data = r.out.find("\ndata:");
    const std::size_t at = r.out.find("\n " + var + " =", data);
    if (data == std::string::npos || at == std::string::npos) return {};
    const std::size_t begin = at + var.size() + 4;
    std::string text = r.out.substr(begin, r.out.find(';', begin) - begin);
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream in(text);
    std::vector<std::string> values;
    std::string tok;
    while (in >> tok) values.push_back(tok);
    return values;
}

// The values of integer variables as ncdump prints them; a fill value ("_") is NC_FILL_INT.
inline std::vector<long long> ncdump_ints(const std::string& path, const std::string& var) {
    std::vector<long long> values;
    for (const std::string& tok : ncdump_values(path, var))
        values.push_back(tok == "_" ? NC_FILL_INT : std::stoll(tok));
    return values;
}

// The whole flags variable through the C API.
inline std::vector<int> tflag_of(const std::string& path) {
    int ncid = -1, varid = -1;
    std::vector<int> flags;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return flags;
    int dims[3];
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

inline std::vector<int> pairs(int nvars, std::initializer_list<std::pair<int, int>> records) {
    std::vector<int> out;
    for (const auto& [d, t] : records) {
        for (int v = 0; v < nvars; ++v) {
            out.push_back(d);
            out.push_back(t);
        }
    }
    return out;
}

// Bit patterns for the data: every step, variable and value differs, and the first values of float and
// double variables are zeros with a sign, denormals, infinities and NaNs (a signalling one included) that
// any conversion on the way would change.
inline uint32_t pattern(int step, int var, int64_t k) {
    return 0x3f800000u + static_cast<uint32_t>(step) * 0x10000u + static_cast<uint32_t>(var) * 0x1000u +
           static_cast<uint32_t>(k);
}
inline Words float_values(int step, int var, int64_t n) {
    static const uint32_t SPECIAL[] = {0x80000000u, 0x00000001u, 0x7f800000u, 0xff800000u, 0x7fc12345u, 0x7f812345u};
    Words w;
    for (int64_t k = 0; k < n; ++k)
        w.push_back(k < 6 ? SPECIAL[k] ^ static_cast<uint32_t>(step > 1) : pattern(step, var, k));
    return w;
}
inline Words double_values(int step, int var, int64_t n) {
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
inline Words int_values(int step, int var, int64_t n) {
    Words w;
    for (int64_t k = 0; k < n; ++k) {
        w.push_back(k == 0 ? 0x80000000u : static_cast<uint32_t>(-(step * 1000 + var * 100 + static_cast<int>(k))));
    }
    return w;
}
inline Words values_of(int type, int step, int var, int64_t n) {
    return type == ZUDBLE  ? double_values(step, var, n)
           : type == ZUINT ? int_values(step, var, n)
                           : float_values(step, var, n);
}

inline Words cat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One layer (0-based) of a variable's words: layer blocks of n values, wpv words each.
inline Words layer_of(const Words& all, int layer, int64_t n, int wpv) {
    const auto first = all.begin() + static_cast<std::ptrdiff_t>(layer * n * wpv);
    return Words(first, first + static_cast<std::ptrdiff_t>(n * wpv));
}

// Words of doubles and of integers, as a record buffer holds them.
inline Words doubles(std::initializer_list<double> v) {
    Words w;
    for (double d : v) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        w.push_back(static_cast<uint32_t>(u));
        w.push_back(static_cast<uint32_t>(u >> 32));
    }
    return w;
}
inline Words ints(std::initializer_list<int> v) {
    Words w;
    for (int i : v) w.push_back(static_cast<uint32_t>(i));
    return w;
}

// The gridded file of most tests: 3 x 3 cells and 3 layers, 27 values a variable, so that the double
// variable after the float one starts at word 28 of an "ALL" record, 4 bytes off an 8-byte boundary.
inline const Desc GRID = {GRDDED3, 3, 3, 3, 1, 10000, {{"R", ZUREAL}, {"D", ZUDBLE}, {"I", ZUINT}}};
inline constexpr int CELLS = 9, LAYERS = 3, VALUES = CELLS * LAYERS;

inline Words grid_record(int step) {
    return cat({float_values(step, 1, VALUES), double_values(step, 2, VALUES), int_values(step, 3, VALUES)});
}

}  // namespace ganto::record_tests
