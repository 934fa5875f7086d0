// The timing rounds of the record benchmarks. Each round creates a gridded file through open3, writes every
// record with write3 and closes it, opens it again and reads every record with read3, checks the last one,
// and copies the file once with a reference program (run as PROGRAM FROM TO). Each side's best round counts.
//   PROGRAM DIR [NCOLS NROWS NVARS NSTEPS [RUNS]]
#pragma once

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

namespace ganto::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] inline void fail(const std::string& program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), what.c_str());
    std::exit(1);
}

struct RecordSizes {
    int ncols, nrows, nvars, nsteps, runs;
};

// One benchmark: its program name (for its messages), the value of its logical name (the path, with the
// prefix of its storage kind if any), the file behind it, and the reference copy of that file.
struct RecordBench {
    std::string program;
    std::string pgname;  // given to open3
    std::string value;
    std::string path;
    std::string copy;
    std::string copier;  // the reference program
};

struct RecordTimes {
    double write = 1e30, read = 1e30, copy = 1e30;
    double mib = 0;  // the file's size
};

// The folder and sizes from the command line, the defaults for those left out.
inline std::string parse_args(const std::string& program, int argc, char** argv, RecordSizes& sizes) {
    if (argc < 2) fail(program, "usage: " + program + " DIR [NCOLS NROWS NVARS NSTEPS [RUNS]]");
    if (argc > 2) sizes.ncols = std::atoi(argv[2]);
    if (argc > 3) sizes.nrows = std::atoi(argv[3]);
    if (argc > 4) sizes.nvars = std::atoi(argv[4]);
    if (argc > 5) sizes.nsteps = std::atoi(argv[5]);
    if (argc > 6) sizes.runs = std::atoi(argv[6]);
    const RecordSizes& s = sizes;
    if (s.ncols < 1 || s.nrows < 1 || s.nvars < 1 || s.nvars > MXVARS3 || s.nsteps < 1 || s.runs < 1) {
        fail(program, "bad sizes");
    }
    return argv[1];
}

inline void describe(const RecordSizes& s) {
    testkit::Description d;
    d.ncols = s.ncols;
    d.nrows = s.nrows;
    d.nlays = 1;
    d.xcell = d.ycell = 1000;
    d.levels = {1.0f, 0.9f};
    d.gdnam = "BENCH";
    d.vars.clear();
    for (int v = 0; v < s.nvars; ++v) d.vars.push_back({"V" + std::to_string(v + 1), ZUREAL, {}, "1"});
    d.apply();
}

// A record whose values differ by step, variable and cell.
inline void fill_record(std::vector<float>& rec, int step) {
    for (std::size_t i = 0; i < rec.size(); ++i)
        rec[i] = static_cast<float>(step) + 1e-6f * static_cast<float>(i % 1000003);
}

inline double run_copier(const RecordBench& b) {
    std::filesystem::remove(b.copy);
    const char* argv[] = {b.copier.c_str(), b.path.c_str(), b.copy.c_str(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, b.copier.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        fail(b.program, "cannot run " + b.copier);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const double t = seconds_since(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(b.program, b.copier + " failed");
    return t;
}

// Starts the library with its log in the folder (unless LOGFILE names one), runs the rounds and answers
// the best times; the file is left in place, its copy removed.
inline RecordTimes time_rounds(const RecordBench& b, const std::string& dir, const RecordSizes& s) {
    ::setenv("BENCHFILE", b.value.c_str(), 1);
    if (!std::getenv("LOGFILE")) ::setenv("LOGFILE", (dir + "/bench.log").c_str(), 1);
    init3();

    const std::size_t values = static_cast<std::size_t>(s.ncols) * static_cast<std::size_t>(s.nrows) * s.nvars;
    std::vector<float> rec(values), got(values);
    RecordTimes best;
    for (int run = 0; run < s.runs; ++run) {
        std::filesystem::remove(b.path);
        describe(s);
        // Creating, writing every record and closing; filling the buffer between the writes is not timed.
        auto t0 = Clock::now();
        if (!open3("BENCHFILE", FSNEWFILE3, b.pgname)) fail(b.program, "cannot create " + b.path);
        double write_time = seconds_since(t0);
        for (int step = 1; step <= s.nsteps; ++step) {
            fill_record(rec, step);
            t0 = Clock::now();
            if (!write3("BENCHFILE", "ALL", 2020001, (step - 1) * 10000, rec.data())) fail(b.program, "write3 failed");
            write_time += seconds_since(t0);
        }
        t0 = Clock::now();
        if (!close3("BENCHFILE")) fail(b.program, "close3 failed");
        write_time += seconds_since(t0);
        best.write = std::min(best.write, write_time);

        auto t1 = Clock::now();
        if (!open3("BENCHFILE", FSREADONLY3, b.pgname)) fail(b.program, "cannot open " + b.path);
        for (int step = 1; step <= s.nsteps; ++step) {
            if (!read3("BENCHFILE", "ALL", ALLLAYERS3, 2020001, (step - 1) * 10000, got.data())) {
                fail(b.program, "read3 failed");
            }
        }
        if (!close3("BENCHFILE")) fail(b.program, "close3 failed");
        best.read = std::min(best.read, seconds_since(t1));
        fill_record(rec, s.nsteps);
        if (std::memcmp(rec.data(), got.data(), values * sizeof(float)) != 0) {
            fail(b.program, "the last record read back differs");
        }

        best.copy = std::min(best.copy, run_copier(b));
    }
    std::filesystem::remove(b.copy);
    best.mib = static_cast<double>(std::filesystem::file_size(b.path)) / (1 << 20);
    return best;
}

// The three result lines; target is the ratio of the record routines' total to the copy aimed at.
inline void print_times(const RecordBench& b, const RecordSizes& s, const RecordTimes& t, const char* target) {
    const double total = t.write + t.read;
    std::printf("file: %d x %d cells, %d variables, %d steps (%.0f MiB)\n", s.ncols, s.nrows, s.nvars, s.nsteps, t.mib);
    std::printf("write3: %.3f s   read3: %.3f s   records total: %.3f s\n", t.write, t.read, total);
    std::printf("%s: %.3f s   ratio records/%s: %.2f (target %s)\n", b.copier.c_str(), t.copy, b.copier.c_str(),
                total / t.copy, target);
}

}  // namespace ganto::bench
