#!/usr/bin/env bash
# Times write3 and read3 on a native binary gridded file of 2000 x 2000 cells and 21 variables (one layer,
# one time step) against cp of the same file, in one run of bench/binfile_bench.cpp.
#   bench/binfile_bench.sh [ncols nrows nvars nsteps runs]
# The program is built as Release in build-bench; GANTO_BENCH_BUILD names another build folder,
# GANTO_BENCH_JOBS its parallel jobs.
set -euo pipefail
source "$(dirname "$0")/record_rounds.sh"
run_record_bench binfile_bench "${1:-2000}" "${2:-2000}" "${3:-21}" "${4:-1}" "${5:-3}"
