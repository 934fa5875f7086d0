// Reads every record of a gridded file of small records, one variable at a time, through read3 from a
// read-only slot: the cost of each transfer beside the values it moves. bench/small_records_bench.sh runs
// it for two builds in turn.
//   small_records_bench make FILE NCOLS NROWS NVARS NSTEPS
//       creates the file through write3 (NVARS float variables of one layer, NSTEPS hourly steps);
//   small_records_bench read FILE NCOLS NROWS NVARS NSTEPS PASSES
//       opens it read-only and makes PASSES passes over every record with one read3 a variable and step,
//       then PASSES with one read3 of "ALL" a step, each read3 timed alone and its values checked after
//       it; prints the seconds of a pass of each kind, each read3 counted at its quickest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "record_rounds.hpp"

namespace {

using namespace ganto;
using bench::Clock;

[[noreturn]] void fail(const std::string& what) { bench::fail("small_records_bench", what); }

struct Sizes {
    int ncols = 0, nrows = 0, nvars = 0, nsteps = 0;
    std::size_t cells() const { return static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows); }
};

std::string var_name(int v) { return "V" + std::to_string(v + 1); }

int step_time(int step) { return (step - 1) * 10000; }

// The record of variable v (from 0) at the step (from 1): its values differ by step, variable and cell.
void fill_record(std::vector<float>& rec, int v, int step) {
    for (std::size_t i = 0; i < rec.size(); ++i) {
        rec[i] = static_cast<float>(step) + 0.001f * static_cast<float>(v) + 1e-7f * static_cast<float>(i);
    }
}

void make(const Sizes& s) {
    bench::describe({s.ncols, s.nrows, s.nvars, s.nsteps, 1});
    if (!open3("BENCHFILE", FSNEWFILE3, "SMALLREC")) fail("cannot create the file");
    std::vector<float> rec(s.cells());
    for (int step = 1; step <= s.nsteps; ++step) {
        for (int v = 0; v < s.nvars; ++v) {
            fill_record(rec, v, step);
            if (!write3("BENCHFILE", var_name(v), 2020001, step_time(step), rec.data())) fail("write3 failed");
        }
    }
    if (!close3("BENCHFILE")) fail("close3 failed");
}

// The seconds of a pass over every record, each read3 timed alone and its values checked after it: with
// all, one read3 of "ALL" a step, else one a variable and step.
double pass_seconds(const Sizes& s, int passes, bool all) {
    std::vector<std::string> names;
    for (int v = 0; v < s.nvars; ++v) names.push_back(var_name(v));
    const std::size_t values = all ? s.cells() * static_cast<std::size_t>(s.nvars) : s.cells();
    std::vector<float> got(values), want(s.cells());
    auto check = [&](const float* at, int v, int step) {
        fill_record(want, v, step);
        if (std::memcmp(at, want.data(), want.size() * sizeof(float)) != 0) {
            fail("read3 of " + names[static_cast<std::size_t>(v)] + " at step " + std::to_string(step) +
                 " did not give the values written");
        }
    };
    auto timed_read = [&](const std::string& name, int step) {
        std::fill(got.begin(), got.end(), -1.0f);
        const auto t0 = Clock::now();
        const bool ok = read3("BENCHFILE", name, ALLLAYERS3, 2020001, step_time(step), got.data());
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) fail("read3 of " + name + " at step " + std::to_string(step) + " failed");
        return t;
    };
    // Each call's quickest time over the passes: a call that the system interrupted counts as it runs
    // uninterrupted in another pass.
    const std::size_t calls = static_cast<std::size_t>(s.nsteps) * (all ? 1 : static_cast<std::size_t>(s.nvars));
    std::vector<double> quickest(calls, 1e30);
    for (int pass = 0; pass < passes; ++pass) {
        std::size_t call = 0;
        for (int step = 1; step <= s.nsteps; ++step) {
            if (all) {
                quickest[call] = std::min(quickest[call], timed_read("ALL", step));
                ++call;
                for (int v = 0; v < s.nvars; ++v) check(got.data() + static_cast<std::size_t>(v) * s.cells(), v, step);
                continue;
            }
            for (int v = 0; v < s.nvars; ++v) {
                quickest[call] = std::min(quickest[call], timed_read(names[static_cast<std::size_t>(v)], step));
                ++call;
                check(got.data(), v, step);
            }
        }
    }
    double total = 0;
    for (const double t : quickest) total += t;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "make" || argc != 7) && (mode != "read" || argc != 8)) {
        fail(
            "usage: small_records_bench make FILE NCOLS NROWS NVARS NSTEPS | read FILE NCOLS NROWS NVARS NSTEPS "
            "PASSES");
    }
    const Sizes s{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
    if (s.ncols < 1 || s.nrows < 1 || s.nvars < 1 || s.nvars > MXVARS3 || s.nsteps < 1) fail("bad sizes");
    ::setenv("BENCHFILE", argv[2], 1);
    init3();
    if (mode == "make") {
        make(s);
        return 0;
    }
    const int passes = std::atoi(argv[7]);
    if (passes < 1) fail("bad number of passes");
    if (!open3("BENCHFILE", FSREADONLY3, "SMALLREC")) fail("cannot open the file");
    const double each = pass_seconds(s, passes, false);
    const double all = pass_seconds(s, passes, true);
    if (!close3("BENCHFILE")) fail("close3 failed");
    std::printf("%.6f %.6f\n", each, all);
    return 0;
}
