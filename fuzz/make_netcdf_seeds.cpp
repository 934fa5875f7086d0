// Writes the seeds of fuzz_netcdf_vars into a folder: the seed files of fuzz/seed_calls.hpp as classic
// netCDF files, each after the 80 bytes of the calls of rdvars and wrvars that the target makes
// (fuzz/binary_calls.hpp). Each seed's first call is checked to read what it asks for.
//   make_netcdf_seeds FOLDER
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/binary_calls.hpp"
#include "fuzz/seed_calls.hpp"
#include "ganto/services.hpp"

namespace {

using namespace ganto::fuzz;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "make_netcdf_seeds: %s\n", what.c_str());
    std::exit(1);
}

// Writes the seed at `to`: the calls, then the file's bytes.
void write_with_calls(const std::string& bytes, const std::string& to, const BinaryCalls& calls) {
    std::string b(CALLS_BYTES, '\0');
    encode_calls(calls, reinterpret_cast<unsigned char*>(b.data()));
    b += bytes;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    if (!out) fail("cannot write " + to);
}

// Whether the first call of the seed file at path reads (its values are those the target's reads meet).
bool first_call_reads(const std::string& path, const WindowCall& c) {
    using namespace ganto;
    std::vector<uint32_t> buffer(4096);
    if (!setenvvar("SEED", path) || !open3("SEED", FSREADONLY3, "SEEDS")) return false;
    const bool ok = rdvars(name2fid("SEED"), c.vid, c.start, c.count, c.nelems, buffer.data());
    return close3("SEED") && ok;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ganto;
    if (argc != 2) fail("usage: make_netcdf_seeds FOLDER");
    const std::string dir = argv[1];
    if (!std::getenv("LOGFILE")) ::setenv("LOGFILE", "/dev/null", 1);
    init3();
    // Ones: the record headers of the list types then hold counts that fit, and coordinates that netCDF
    // converts without a range error.
    std::vector<uint32_t> rec(256, 1);
    const std::string work = dir + "/file.nc";
    for (const Seed& s : seed_files()) {
        ::unlink(work.c_str());
        if (!write_seed_file(s, work, rec)) fail("cannot write the file of seed " + s.name);
        const BinaryCalls calls = default_calls(s.d);
        if (s.steps > 0 && !s.d.vars.empty() && !first_call_reads(work, calls.read)) {
            fail("the first call of seed " + s.name + " does not read");
        }
        ::rename(work.c_str(), (dir + "/" + s.name + ".nc").c_str());
    }
    for (const Seed& s : seed_files()) {
        const std::string file = dir + "/" + s.name + ".nc";
        write_with_calls(bytes_of(file), dir + "/" + s.name + ".seed", default_calls(s.d));
    }
    for (const WindowSeed& w : window_seeds()) {
        write_with_calls(bytes_of(dir + "/" + w.from + ".nc"), dir + "/" + w.name + ".seed", w.calls);
    }
    for (const Seed& s : seed_files()) ::unlink((dir + "/" + s.name + ".nc").c_str());
    return 0;
}
