#!/usr/bin/env bash
# Times write3 and read3 on a gridded file of 1000 x 1000 cells and 20 variables (one layer, 3 time steps)
# against nccopy of the same file, in one run of bench/records_bench.cpp.
#   bench/records_bench.sh [ncols nrows nvars nsteps runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/setup"
ganto_install_packages
cmake -S "$root" -B "$root/build" -G Ninja -DGANTO_WERROR=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target records_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LOGFILE="$work/bench.log" GANTO_LOG_WRITE=NO "$root/build/bench/records_bench" "$work" "${1:-1000}" "${2:-1000}" \
    "${3:-20}" "${4:-3}" "${5:-3}" | tail -n 3  # the start-up banner goes to standard output too
