// Writes the valid dictionary seeds of fuzz_open_dictionary into a folder, through the library: a
// dictionary of no entry, and one of three entries of other file types, layer counts and variable counts.
// make_corpus.sh makes the seeds of other shapes from the second.
//   make_dictionary_seeds FOLDER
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

struct Entry {
    std::string name;
    Description d;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "make_dictionary_seeds: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ganto;
    if (argc != 2) fail("usage: make_dictionary_seeds FOLDER");
    const std::string dir = argv[1];
    if (!std::getenv("LOGFILE")) ::setenv("LOGFILE", "/dev/null", 1);
    init3();
    Description boundary{BNDARY3, 5, 4, 1, -2, 0, {{"NO", ZUREAL}}};
    boundary.levels = {1.0f, 0.5f};
    boundary.lines = {"a boundary"};
    Description custom{CUSTOM3, 7, 1, 0, 1, -10000, {{"A", ZUINT}, {"B", ZUDBLE}, {"C"}, {"D"}, {"E"}}};
    custom.levels = {0.25f};
    const std::vector<std::pair<std::string, std::vector<Entry>>> files = {
        {"dictionary-empty", {}},
        {"dictionary", {{"GRIDDED", Description{}}, {"BOUNDARY", boundary}, {"CUSTOM", custom}}},
    };
    for (const auto& [name, entries] : files) {
        const std::string path = dir + "/" + name + ".nc";
        Description dictionary;
        dictionary.ftype = DCTNRY3;
        dictionary.apply();
        if (!setenvvar("SEED", path) || !open3("SEED", FSNEWFILE3, "SEEDS")) fail("cannot create " + path);
        for (const Entry& e : entries) {
            e.d.apply();
            if (!write3("SEED", e.name, 0, 0, nullptr)) fail("cannot write " + e.name + " to " + path);
        }
        if (!close3("SEED")) fail("cannot close " + path);
    }
    return 0;
}
