#!/usr/bin/env bash
# Times writencvar3dr and readncvar3dr on a float variable of 2000 x 2000 x 21 values against the plain
# netCDF-C calls on the same file, in one run of bench/ncgeneric_bench.cpp.
#   bench/ncgeneric_bench.sh [ncols nrows nlays rounds]
# The program is built as Release in build-bench; GANTO_BENCH_BUILD names another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/setup"
ganto_install_packages
ganto_bench_build ncgeneric_bench
build=$ganto_bench_dir

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LOGFILE="$work/bench.log" "$build/bench/ncgeneric_bench" "$work" "${1:-2000}" "${2:-2000}" "${3:-21}" "${4:-5}"
