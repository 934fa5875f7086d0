// What the seed makers of the variable-transfer targets share (make_binary_seeds, make_netcdf_seeds): the
// files they write through the library, of every file type such files can have, time-stepped and
// time-independent, with and without variables, and one of every data type; the calls of rdvars and wrvars
// each seed holds (fuzz/binary_calls.hpp), the first variable whole and its last layer; and the copies of two
// of them that hold other calls: windows of columns, rows and layers, two records, layer starts of 0 and -1,
// and requests the library refuses (values per variable below 0, variables past the file's).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/ncheader.hpp"
#include "fuzz/binary_calls.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "support/description.hpp"

namespace ganto::fuzz {

struct Seed {
    std::string name;
    testkit::Description d;
    int steps;  // records written whole, one time step apart
};

inline const std::vector<Seed>& seed_files() {
    using testkit::DescVar;
    static const std::vector<DescVar> mixed = {{"R", ZUREAL}, {"I", ZUINT}, {"D", ZUDBLE}};
    static const std::vector<Seed> seeds = {
        {"grid-stepped", {GRDDED3, 3, 2, 2, 1, 10000, mixed}, 2},
        {"grid-constant", {GRDDED3, 2, 2, 1, 1, 0, {{"O3"}, {"NO2"}}}, 1},
        {"grid-unwritten", {GRDDED3, 2, 2, 1, 1, 0, {{"O3"}}}, 0},
        {"grid-no-variables", {GRDDED3, 2, 2, 1, 1, 10000, {}}, 1},
        {"two-records", {GRDDED3, 2, 1, 1, 1, -10000, {{"A"}}}, 3},
        {"custom", {CUSTOM3, 4, 1, 2, 1, 10000, {{"C", ZUDBLE}}}, 1},
        {"boundary", {BNDARY3, 3, 2, 1, -1, 10000, {{"B"}}}, 1},
        {"sites", {IDDATA3, 1, 3, 1, 1, 10000, {{"S"}, {"T"}}}, 1},
        {"profiles", {PROFIL3, 2, 2, 1, 1, 10000, {{"P"}}}, 1},
        {"sparse", {SMATRX3, 3, 2, 1, 1, 0, {{"M"}}}, 1},
    };
    return seeds;
}

// Writes the seed's file through the library under the logical name SEED, whose value is `value` (the
// path, or a prefix and the path); false when the library refuses it. record_words is the record buffer,
// whose words the seed's steps write.
inline bool write_seed_file(const Seed& s, const std::string& value, std::vector<uint32_t>& record_words) {
    s.d.apply();
    if (!setenvvar("SEED", value) || !open3("SEED", FSNEWFILE3, "SEEDS")) return false;
    int jdate = s.d.sdate, jtime = s.d.stime;
    for (int step = 0; step < s.steps; ++step) {
        if (!write3("SEED", "ALL", jdate, jtime, record_words.data())) return false;
        nextime(jdate, jtime, std::abs(s.d.tstep));  // a two-record file steps forward too
    }
    return close3("SEED");
}

// A call on variable vid (below 1: all) of the values from `from` to `to` of each entry (cells, then the
// layer, then the record), nelems values per variable.
inline WindowCall window(int vid, std::vector<int> from, std::vector<int> to, int nelems) {
    WindowCall c;
    c.vid = vid;
    for (std::size_t i = 0; i < from.size(); ++i) {
        c.start[i] = from[i];
        c.count[i] = to[i] - from[i] + 1;
    }
    c.nelems = nelems;
    return c;
}

// The first variable whole in record 1, and its last layer written.
inline BinaryCalls default_calls(const testkit::Description& d) {
    const int vid = d.vars.empty() ? -1 : 1;
    const int cells = d.ftype == BNDARY3 ? static_cast<int>(perimeter(d.ncols, d.nrows, d.nthik))
                                         : (d.ftype == IDDATA3 ? d.nrows : d.ncols);
    switch (d.ftype) {
        case GRDDED3:
        case PROFIL3:
            return {window(vid, {1, 1, 1, 1}, {d.ncols, d.nrows, d.nlays, 1}, d.ncols * d.nrows * d.nlays),
                    window(vid, {1, 1, d.nlays, 1}, {d.ncols, d.nrows, d.nlays, 1}, d.ncols * d.nrows)};
        case SMATRX3:
            return {window(vid, {1, 1}, {d.ncols, 1}, d.ncols), window(vid, {2, 1}, {d.ncols, 1}, d.ncols - 1)};
        default:
            return {window(vid, {1, 1, 1}, {cells, d.nlays, 1}, cells * d.nlays),
                    window(vid, {1, d.nlays, 1}, {cells, d.nlays, 1}, cells)};
    }
}

// A copy of the seed file `from` with other calls.
struct WindowSeed {
    std::string name;
    std::string from;
    BinaryCalls calls;
};

// Windows of the 3 x 2 grid of 2 layers and 3 variables (a real, an int, a double) in 2 records, and of the
// 3 sites of 2 variables; then requests that are refused.
inline const std::vector<WindowSeed>& window_seeds() {
    static const std::vector<WindowSeed> windows = {
        {"window-columns",
         "grid-stepped",
         {window(1, {2, 1, 1, 2}, {3, 2, 1, 2}, 4), window(3, {1, 1, 2, 1}, {3, 2, 2, 1}, 6)}},
        {"window-rows",
         "grid-stepped",
         {window(-1, {1, 2, 1, 1}, {3, 2, 2, 1}, 6), window(2, {1, 2, 1, 2}, {3, 2, 2, 2}, 6)}},
        {"window-two-layers-two-records",
         "grid-stepped",
         {window(2, {1, 1, 1, 1}, {3, 2, 2, 2}, 12), window(-1, {1, 1, 1, 2}, {3, 2, 2, 2}, 12)}},
        {"window-layer-0-and-minus-1",
         "grid-stepped",
         {window(1, {1, 1, 0, 1}, {3, 2, 0, 1}, 6), window(1, {1, 1, -1, 1}, {3, 2, -1, 1}, 6)}},
        {"window-sites", "sites", {window(2, {2, 1, 1}, {3, 1, 1}, 2), window(-1, {1, 1, 1}, {3, 1, 1}, 3)}},
        {"refused-values-per-variable",
         "grid-stepped",
         {window(-1, {1, 1, 1, 1}, {3, 2, 2, 1}, -24), window(0, {1, 1, 1, 2}, {3, 2, 2, 2}, INT32_MIN)}},
        {"refused-variables",
         "grid-stepped",
         {window(4, {1, 1, 1, 1}, {3, 2, 2, 1}, 12), window(MXVARS3 + 100, {1, 1, 1, 1}, {3, 2, 2, 1}, 12)}},
    };
    return windows;
}

inline std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ganto::fuzz
