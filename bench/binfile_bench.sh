#!/usr/bin/env bash
# Times write3 and read3 on a native binary gridded file of 2000 x 2000 cells and 21 variables (one layer,
# one time step) against cp of the same file, in one run of bench/binfile_bench.cpp.
#   bench/binfile_bench.sh [ncols nrows nvars nsteps runs]
# GANTO_BENCH_BUILD names the build folder (default build), GANTO_BENCH_JOBS its parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${GANTO_BENCH_BUILD:-$root/build}"
source "$root/scripts/setup"
ganto_install_packages
cmake -S "$root" -B "$build" -G Ninja -DGANTO_WERROR=ON >/dev/null
cmake --build "$build" -j "${GANTO_BENCH_JOBS:-$(nproc)}" --target binfile_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LOGFILE="$work/bench.log" GANTO_LOG_WRITE=NO "$build/bench/binfile_bench" "$work" "${1:-2000}" "${2:-2000}" \
    "${3:-21}" "${4:-1}" "${5:-3}" | tail -n 3  # the start-up banner goes to standard output too
