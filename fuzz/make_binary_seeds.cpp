// Writes the seeds of fuzz_open_binary into a folder: the seed files of fuzz/seed_calls.hpp as native
// binary files, each with the calls of rdvars and wrvars that the target makes in its header (the last
// line of its update description, fuzz/binary_calls.hpp).
//   make_binary_seeds FOLDER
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
    std::fprintf(stderr, "make_binary_seeds: %s\n", what.c_str());
    std::exit(1);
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
    // The largest record of these descriptions fits in this many words.
    std::vector<uint32_t> rec(256);
    for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint32_t>(i * 2654435761u);
    for (const Seed& s : seed_files()) {
        const std::string path = dir + "/" + s.name + ".bin";
        if (!write_seed_file(s, "BIN:" + path, rec)) fail("cannot write " + path);
        write_with_calls(bytes_of(path), path, default_calls(s.d));
    }
    for (const WindowSeed& w : window_seeds()) {
        write_with_calls(bytes_of(dir + "/" + w.from + ".bin"), dir + "/" + w.name + ".bin", w.calls);
    }
    return 0;
}
