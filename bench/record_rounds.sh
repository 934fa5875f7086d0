#!/usr/bin/env bash
# The part the record benchmarks' scripts share, sourced by them: builds one benchmark program of
# bench/record_rounds.hpp and runs it in a scratch folder, printing its three result lines.
#   run_record_bench TARGET NCOLS NROWS NVARS NSTEPS RUNS
# GANTO_BENCH_BUILD names the build folder (default build), GANTO_BENCH_JOBS its parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/setup"

run_record_bench() {
    local target=$1
    shift
    local build="${GANTO_BENCH_BUILD:-$root/build}"
    ganto_install_packages
    cmake -S "$root" -B "$build" -G Ninja -DGANTO_WERROR=ON >/dev/null
    cmake --build "$build" -j "${GANTO_BENCH_JOBS:-$(nproc)}" --target "$target" >/dev/null

    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    LOGFILE="$work/bench.log" GANTO_LOG_WRITE=NO "$build/bench/$target" "$work" "$@" |
        tail -n 3  # the start-up banner goes to standard output too
}
