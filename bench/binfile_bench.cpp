// Writes and reads a native binary gridded file ("BIN:" path) through write3 and read3, then copies it
// with cp, and prints both times and their ratio. The record routines' total (writing plus reading every
// record) is measured against one copy by cp, which reads and writes the whole file once: the floor of
// the machine for moving its bytes.
//   binfile_bench DIR [NCOLS NROWS NVARS NSTEPS [RUNS]]
// Each side runs RUNS times (default 3); the best run counts.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "support/description.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "binfile_bench: %s\n", what.c_str());
    std::exit(1);
}

void describe(int ncols, int nrows, int nvars) {
    ganto::testkit::Description d;
    d.ncols = ncols;
    d.nrows = nrows;
    d.nlays = 1;
    d.xcell = d.ycell = 1000;
    d.levels = {1.0f, 0.9f};
    d.gdnam = "BENCH";
    d.vars.clear();
    for (int v = 0; v < nvars; ++v) d.vars.push_back({"V" + std::to_string(v + 1), ganto::ZUREAL, {}, "1"});
    d.apply();
}

// A record whose values differ by step, variable and cell.
void fill_record(std::vector<float>& rec, int step) {
    for (std::size_t i = 0; i < rec.size(); ++i)
        rec[i] = static_cast<float>(step) + 1e-6f * static_cast<float>(i % 1000003);
}

double run_cp(const std::string& from, const std::string& to) {
    std::filesystem::remove(to);
    const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) fail("cannot run cp");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const double t = seconds_since(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("cp failed");
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ganto;
    if (argc < 2) fail("usage: binfile_bench DIR [NCOLS NROWS NVARS NSTEPS [RUNS]]");
    const std::string dir = argv[1];
    const int ncols = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int nrows = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int nvars = argc > 4 ? std::atoi(argv[4]) : 21;
    const int nsteps = argc > 5 ? std::atoi(argv[5]) : 1;
    const int runs = argc > 6 ? std::atoi(argv[6]) : 3;
    if (ncols < 1 || nrows < 1 || nvars < 1 || nvars > MXVARS3 || nsteps < 1 || runs < 1) fail("bad sizes");

    const std::string path = dir + "/records.bin";
    const std::string copy = dir + "/copy.bin";
    ::setenv("BENCHFILE", ("BIN:" + path).c_str(), 1);
    if (!std::getenv("LOGFILE")) ::setenv("LOGFILE", (dir + "/bench.log").c_str(), 1);
    init3();

    const std::size_t values = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows) * nvars;
    std::vector<float> rec(values), got(values);
    double best_write = 1e30, best_read = 1e30, best_copy = 1e30;
    for (int run = 0; run < runs; ++run) {
        std::filesystem::remove(path);
        describe(ncols, nrows, nvars);
        // Creating, writing every record and closing; filling the buffer between the writes is not timed.
        auto t0 = Clock::now();
        if (!open3("BENCHFILE", FSNEWFILE3, "BINBENCH")) fail("cannot create " + path);
        double write_time = seconds_since(t0);
        for (int step = 1; step <= nsteps; ++step) {
            fill_record(rec, step);
            t0 = Clock::now();
            if (!write3("BENCHFILE", "ALL", 2020001, (step - 1) * 10000, rec.data())) fail("write3 failed");
            write_time += seconds_since(t0);
        }
        t0 = Clock::now();
        if (!close3("BENCHFILE")) fail("close3 failed");
        write_time += seconds_since(t0);
        best_write = std::min(best_write, write_time);

        auto t1 = Clock::now();
        if (!open3("BENCHFILE", FSREADONLY3, "BINBENCH")) fail("cannot open " + path);
        for (int step = 1; step <= nsteps; ++step) {
            if (!read3("BENCHFILE", "ALL", ALLLAYERS3, 2020001, (step - 1) * 10000, got.data())) fail("read3 failed");
        }
        if (!close3("BENCHFILE")) fail("close3 failed");
        best_read = std::min(best_read, seconds_since(t1));
        fill_record(rec, nsteps);
        if (std::memcmp(rec.data(), got.data(), values * sizeof(float)) != 0) fail("the last record read back differs");

        best_copy = std::min(best_copy, run_cp(path, copy));
    }
    std::filesystem::remove(copy);
    const double total = best_write + best_read;
    const double mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    std::filesystem::remove(path);
    std::printf("file: %d x %d cells, %d variables, %d steps (%.0f MiB)\n", ncols, nrows, nvars, nsteps, mib);
    std::printf("write3: %.3f s   read3: %.3f s   records total: %.3f s\n", best_write, best_read, total);
    std::printf("cp: %.3f s   ratio records/cp: %.2f (target 1.5)\n", best_copy, total / best_copy);
    return 0;
}
