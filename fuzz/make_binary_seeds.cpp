// Writes the seeds of fuzz_open_binary into a folder: small native binary files of every file type such
// files can have, written through the library, time-stepped and time-independent, with and without
// variables, and one of every data type. Each holds the calls of rdvars and wrvars that the target makes
// (fuzz/binary_calls.hpp): the first variable whole and its last layer; copies of two of them hold
// windows of columns, rows and layers, two records, and layer starts of 0 and -1.
//   make_binary_seeds FOLDER
#include <cstdint>
#include <cstdio>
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

namespace {

using ganto::testkit::Description;
using ganto::testkit::DescVar;
using namespace ganto::fuzz;

struct Seed {
    std::string name;
    Description d;
    int steps;  // records written whole, one time step apart
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "make_binary_seeds: %s\n", what.c_str());
    std::exit(1);
}

// A call on variable vid (below 1: all) of the values from `from` to `to` of each entry (cells, then the
// layer, then the record), nelems values per variable.
WindowCall window(int vid, std::vector<int> from, std::vector<int> to, int nelems) {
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
BinaryCalls default_calls(const Description& d) {
    using namespace ganto;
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

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the file at `to` with the calls in place.
void write_with_calls(const std::string& bytes, const std::string& to, const BinaryCalls& calls) {
    std::string b = bytes;
    if (b.size() < CALLS_AT + CALLS_BYTES) fail("no header in " + to);
    encode_calls(calls, reinterpret_cast<unsigned char*>(b.data()) + CALLS_AT);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    if (!out) fail("cannot write " + to);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ganto;
    if (argc != 2) fail("usage: make_binary_seeds FOLDER");
    const std::string dir = argv[1];
    if (!std::getenv("LOGFILE")) ::setenv("LOGFILE", "/dev/null", 1);
    init3();
    const std::vector<DescVar> mixed = {{"R", ZUREAL}, {"I", ZUINT}, {"D", ZUDBLE}};
    const std::vector<Seed> seeds = {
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
    for (const Seed& s : seeds) {
        s.d.apply();
        const std::string path = dir + "/" + s.name + ".bin";
        if (!setenvvar("SEED", "BIN:" + path) || !open3("SEED", FSNEWFILE3, "SEEDS")) fail("cannot create " + path);
        // The largest record of these descriptions fits in this many words.
        std::vector<uint32_t> rec(256);
        for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint32_t>(i * 2654435761u);
        int jdate = s.d.sdate, jtime = s.d.stime;
        for (int step = 0; step < s.steps; ++step) {
            if (!write3("SEED", "ALL", jdate, jtime, rec.data())) fail("cannot write " + path);
            nextime(jdate, jtime, std::abs(s.d.tstep));  // a two-record file steps forward too
        }
        if (!close3("SEED")) fail("cannot close " + path);
        write_with_calls(bytes_of(path), path, default_calls(s.d));
    }
    // Windows of the 3 x 2 grid of 2 layers and 3 variables (a real, an int, a double) in 2 records, and
    // of the 3 sites of 2 variables.
    const std::string grid = bytes_of(dir + "/grid-stepped.bin"), sites = bytes_of(dir + "/sites.bin");
    struct Windows {
        std::string name;
        const std::string& from;
        BinaryCalls calls;
    };
    const std::vector<Windows> windows = {
        {"window-columns", grid, {window(1, {2, 1, 1, 2}, {3, 2, 1, 2}, 4), window(3, {1, 1, 2, 1}, {3, 2, 2, 1}, 6)}},
        {"window-rows", grid, {window(-1, {1, 2, 1, 1}, {3, 2, 2, 1}, 6), window(2, {1, 2, 1, 2}, {3, 2, 2, 2}, 6)}},
        {"window-two-layers-two-records",
         grid,
         {window(2, {1, 1, 1, 1}, {3, 2, 2, 2}, 12), window(-1, {1, 1, 1, 2}, {3, 2, 2, 2}, 12)}},
        {"window-layer-0-and-minus-1",
         grid,
         {window(1, {1, 1, 0, 1}, {3, 2, 0, 1}, 6), window(1, {1, 1, -1, 1}, {3, 2, -1, 1}, 6)}},
        {"window-sites", sites, {window(2, {2, 1, 1}, {3, 1, 1}, 2), window(-1, {1, 1, 1}, {3, 1, 1}, 3)}},
    };
    for (const Windows& w : windows) write_with_calls(w.from, dir + "/" + w.name + ".bin", w.calls);
    return 0;
}
