// Small input and output files of the utility's tests: written through the library from a description
// and arrays, and read back through it (description and every variable), each in a forked child, so that
// the test process never starts the library itself; and the clean environment the utility runs in.
#pragma once

#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "support/description.hpp"
#include "support/test_support.hpp"

namespace ganto::testkit {

// Unsets every setting the utility reads, so that a run of it sees only what its test gives it.
inline void clear_utility_settings() {
    for (const char* v : {"PROMPTFLAG", "LOGFILE", "GRIDCRO2D", "VELK4", "OUTFILE", "EXECUTION_ID", "SCENFILE",
                          "GANTO_CHECK_HEADERS", "GANTO_LOG_WRITE", "GANTO_OFFSET_64", "GANTO_CFMETA", "GANTO_PLOVMETA",
                          "GANTO_VORNEMETA", "GANTO_TEXTMETA"}) {
        ::unsetenv(v);
    }
}

// A variable of a file to write: its data type and the values of its first record, all layers, column
// fastest (converted to the data type), then those of the records one time step apart that follow; no
// values: the variable gets no record.
struct GridVar {
    std::string name;
    std::vector<float> values{};
    int type = ZUREAL;
    std::vector<std::vector<float>> later{};
};

// A file to write: a small Lambert grid of the given type and extent with the variables in order. A file
// with a variable named "ALL" (the name that stands for all variables) is written whole, with "ALL": every
// variable then needs the same records.
struct GridFile {
    int ftype = GRDDED3;
    int ncols = 1, nrows = 1, nlays = 1, nthik = 1;
    int sdate = 2026001, stime = 0, tstep = 0;
    std::string gdnam = "KLTEST";
    std::vector<GridVar> vars;
    std::vector<std::string> lines{};  // the description lines; two lines of their own when none
};

// Fills the current description from the file to write.
inline void describe_grid_file(const GridFile& f) {
    Description d{f.ftype, f.ncols, f.nrows, f.nlays, f.nthik, f.tstep, {}, f.sdate, f.stime};
    d.p_alp = 33;
    d.p_bet = 45;
    d.p_gam = d.xcent = -97;
    d.xorig = -0.5 * f.ncols * d.xcell;
    d.yorig = -0.5 * f.nrows * d.ycell;
    d.vgtop = 10000;
    d.levels = levels_down(0.125f, f.nlays + 1);
    d.gdnam = f.gdnam;
    d.lines = {"Input of the land-use repair tests",
               "grid of " + std::to_string(f.ncols) + " x " + std::to_string(f.nrows) + " cells"};
    if (d.lines.size() < f.lines.size()) d.lines.resize(f.lines.size());
    std::copy(f.lines.begin(), f.lines.end(), d.lines.begin());
    d.blank_lines = true;
    for (const GridVar& v : f.vars) d.vars.push_back({v.name, v.type, {}, "percent", "Test variable " + v.name});
    d.apply();
}

// Writes the file through the library under a logical name of its own; "" on success, else what went
// wrong with the child's output.
inline std::string write_grid_file(const std::string& path, const GridFile& f) {
    const ChildResult r = run_child([&] {
        ::unsetenv("LOGFILE");
        ::unsetenv("GANTO_CHECK_HEADERS");
        ::setenv("PROMPTFLAG", "N", 1);
        describe_grid_file(f);
        require(setenvvar("GRIDFIXTURE", path) && open3("GRIDFIXTURE", FSNEWFILE3, "GRIDFIXTURE"));
        // Record buffers are runs of 4-byte words; doubles take two.
        auto append_words = [](std::vector<uint32_t>& words, const GridVar& v, const std::vector<float>& values) {
            for (float value : values) {
                uint32_t w[2] = {0, 0};
                if (v.type == ZUDBLE) {
                    const double d = value;
                    std::memcpy(w, &d, sizeof d);
                } else if (v.type == ZUINT) {
                    const auto n = static_cast<int32_t>(value);
                    std::memcpy(w, &n, sizeof n);
                } else {
                    std::memcpy(w, &value, sizeof(float));
                }
                words.insert(words.end(), w, w + (v.type == ZUDBLE ? 2 : 1));
            }
        };
        auto write_record = [&](const GridVar& v, const std::vector<float>& values, int jdate, int jtime) {
            std::vector<uint32_t> words;
            append_words(words, v, values);
            require(write3("GRIDFIXTURE", v.name, jdate, jtime, words.data()));
        };
        const bool named_all =
            std::any_of(f.vars.begin(), f.vars.end(), [](const GridVar& v) { return same_text(v.name, ALLVAR3); });
        if (named_all) {
            const std::size_t nrecs = f.vars.front().values.empty() ? 0 : f.vars.front().later.size() + 1;
            int jdate = f.sdate, jtime = f.stime;
            for (std::size_t rec = 0; rec < nrecs; ++rec) {
                std::vector<uint32_t> words;
                for (const GridVar& v : f.vars) {
                    require(!v.values.empty() && v.later.size() + 1 == nrecs);
                    append_words(words, v, rec == 0 ? v.values : v.later[rec - 1]);
                }
                require(write3("GRIDFIXTURE", ALLVAR3, jdate, jtime, words.data()));
                nextime(jdate, jtime, f.tstep);
            }
        }
        for (const GridVar& v : f.vars) {
            if (named_all) break;
            if (v.values.empty()) continue;
            int jdate = f.sdate, jtime = f.stime;
            write_record(v, v.values, jdate, jtime);
            for (const std::vector<float>& values : v.later) {
                nextime(jdate, jtime, f.tstep);
                write_record(v, values, jdate, jtime);
            }
        }
        require(shut3());
    });
    if (r.status == 0) return "";
    return "writing " + path + " ended with status " + std::to_string(r.status) + ":\n" + r.out;
}

// A file read back: its description as desc3 gives it, and the values of each variable's record at the
// file's start date and time (all layers, as 32-bit floats); a variable that cannot be read is absent, and
// so is a variable named "ALL", which read by its name would be every variable.
struct GridContents {
    std::unique_ptr<Bdesc3> b = std::make_unique<Bdesc3>();
    std::unique_ptr<Cdesc3> c = std::make_unique<Cdesc3>();
    std::map<std::string, std::vector<float>> values;
    std::string error;  // empty when the file was opened and described
};

inline GridContents read_grid_file(const std::string& path) {
    static_assert(std::is_trivially_copyable_v<Bdesc3> && std::is_trivially_copyable_v<Cdesc3>);
    GridContents g;
    const std::string dump = path + ".dump";
    const ChildResult r = run_child([&] {
        ::unsetenv("LOGFILE");
        ::setenv("PROMPTFLAG", "N", 1);
        require(setenvvar("GRIDREAD", path) && open3("GRIDREAD", FSREADONLY3, "GRIDREAD"));
        require(desc3("GRIDREAD"));
        std::FILE* out = std::fopen(dump.c_str(), "wb");
        require(out != nullptr);
        std::fwrite(&bdesc3, sizeof bdesc3, 1, out);
        std::fwrite(&cdesc3, sizeof cdesc3, 1, out);
        const auto cells = static_cast<std::size_t>(bdesc3.NCOLS) * static_cast<std::size_t>(bdesc3.NROWS) *
                           static_cast<std::size_t>(bdesc3.NLAYS);
        std::vector<float> values(cells);
        for (int v = 0; v < bdesc3.NVARS; ++v) {
            const std::string_view name = cdesc3.VNAME3D[v].view();
            const bool read = !same_text(name, ALLVAR3) &&
                              read3("GRIDREAD", name, ALLLAYERS3, bdesc3.SDATE, bdesc3.STIME, values.data());
            const int32_t ok = read ? 1 : 0;
            std::fwrite(&ok, sizeof ok, 1, out);
            std::fwrite(values.data(), sizeof(float), cells, out);
        }
        std::fclose(out);
        shut3();
    });
    if (r.status != 0) {
        g.error = "reading " + path + " ended with status " + std::to_string(r.status) + ":\n" + r.out;
        return g;
    }
    std::FILE* in = std::fopen(dump.c_str(), "rb");
    if (in == nullptr) {
        g.error = "no dump of " + path;
        return g;
    }
    bool ok = std::fread(g.b.get(), sizeof(Bdesc3), 1, in) == 1 && std::fread(g.c.get(), sizeof(Cdesc3), 1, in) == 1;
    const auto cells = static_cast<std::size_t>(g.b->NCOLS) * static_cast<std::size_t>(g.b->NROWS) *
                       static_cast<std::size_t>(g.b->NLAYS);
    for (int v = 0; ok && v < g.b->NVARS; ++v) {
        int32_t read_ok = 0;
        std::vector<float> values(cells);
        ok = std::fread(&read_ok, sizeof read_ok, 1, in) == 1 &&
             std::fread(values.data(), sizeof(float), cells, in) == cells;
        if (ok && read_ok == 1) g.values[g.c->VNAME3D[v].str()] = std::move(values);
    }
    std::fclose(in);
    std::remove(dump.c_str());
    if (!ok) g.error = "short dump of " + path;
    return g;
}

// The values of a float variable of a netCDF file as stored, read by netCDF-C alone; empty when it cannot
// be read.
inline std::vector<float> stored_floats(const std::string& path, const char* name) {
    int ncid = 0, varid = 0, ndims = 0;
    int dims[NC_MAX_VAR_DIMS];
    std::vector<float> values;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return values;
    std::size_t n = 1;
    bool ok = nc_inq_varid(ncid, name, &varid) == NC_NOERR && nc_inq_varndims(ncid, varid, &ndims) == NC_NOERR &&
              nc_inq_vardimid(ncid, varid, dims) == NC_NOERR;
    for (int d = 0; ok && d < ndims; ++d) {
        std::size_t len = 0;
        ok = nc_inq_dimlen(ncid, dims[d], &len) == NC_NOERR;
        n *= len;
    }
    if (ok) {
        values.resize(n);
        if (nc_get_var_float(ncid, varid, values.data()) != NC_NOERR) values.clear();
    }
    nc_close(ncid);
    return values;
}

// A global text attribute of a netCDF file as stored, at its full length; std::nullopt when absent.
inline std::optional<std::string> global_text_att(const std::string& path, const char* name) {
    int ncid = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return std::nullopt;
    std::size_t len = 0;
    nc_type type = NC_NAT;
    std::optional<std::string> value;
    if (nc_inq_att(ncid, NC_GLOBAL, name, &type, &len) == NC_NOERR && type == NC_CHAR) {
        std::string text(len, '\0');
        if (len == 0 || nc_get_att_text(ncid, NC_GLOBAL, name, text.data()) == NC_NOERR) value = text;
    }
    nc_close(ncid);
    return value;
}

}  // namespace ganto::testkit
