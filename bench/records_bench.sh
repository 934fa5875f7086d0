#!/usr/bin/env bash
# Times write3 and read3 on a gridded file of 1000 x 1000 cells and 20 variables (one layer, 3 time steps)
# against nccopy of the same file, in one run of bench/records_bench.cpp.
#   bench/records_bench.sh [ncols nrows nvars nsteps runs]
# The program is built as Release in build-bench; GANTO_BENCH_BUILD names another build folder,
# GANTO_BENCH_JOBS its parallel jobs.
set -euo pipefail
source "$(dirname "$0")/record_rounds.sh"
run_record_bench records_bench "${1:-1000}" "${2:-1000}" "${3:-20}" "${4:-3}" "${5:-3}"
