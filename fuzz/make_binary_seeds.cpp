// Writes the seeds of fuzz_open_binary into a folder: small native binary files of every file type such
// files can have, written through the library, time-stepped and time-independent, with and without
// variables, and one of every data type.
//   make_binary_seeds FOLDER
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "support/description.hpp"

namespace {

using ganto::testkit::Description;
using ganto::testkit::DescVar;

struct Seed {
    std::string name;
    Description d;
    int steps;  // records written whole, one time step apart
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "make_binary_seeds: %s\n", what.c_str());
    std::exit(1);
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
    }
    return 0;
}
