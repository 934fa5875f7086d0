#!/usr/bin/env bash
# The part the record benchmarks' scripts share, sourced by them: builds one benchmark program of
# bench/record_rounds.hpp and runs it in a scratch folder, printing its three result lines.
#   run_record_bench TARGET NCOLS NROWS NVARS NSTEPS RUNS
# The program is built as Release in build-bench; GANTO_BENCH_BUILD names another build folder,
# GANTO_BENCH_JOBS its parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/setup"

run_record_bench() {
    local target=$1
    shift
    ganto_install_packages
    ganto_bench_build "$target"
    local build=$ganto_bench_dir

    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    LOGFILE="$work/bench.log" GANTO_LOG_WRITE=NO "$build/bench/$target" "$work" "$@" |
        tail -n 3  # the start-up banner goes to standard output too
}
