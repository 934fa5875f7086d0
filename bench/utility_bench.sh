#!/usr/bin/env bash
# Times KARVO_LUNTESSIM on a land-use pair of 2000 x 2000 cells with 21 land classes against nccopy of the
# land-use file (the floor for any program that writes the whole file), and reports the utility's peak
# memory next to the size of its four grids.
#   bench/utility_bench.sh [ncols nrows nclasses]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/setup"
ganto_install_packages
ganto_build_programs "$root/build" >/dev/null
command -v /usr/bin/time >/dev/null || { echo "GNU time is needed (package time)"; exit 1; }

ncols=${1:-2000}
nrows=${2:-2000}
nclasses=${3:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

LOGFILE="$work/sample.log" "$root/build/app/ganto_sample" make "$work" "$ncols" "$nrows" "$nclasses" >/dev/null

seconds() { python3 -c 'import sys; print(float(sys.argv[1]))' "$1"; }

# Each program runs three times; the best run counts, with the inputs in the page cache.
best_utility=999999
best_copy=999999
peak_kb=0
for i in 1 2 3; do
    rm -f "$work/out.nc" "$work/copy.nc" "$work/run.log"
    sync
    /usr/bin/time -f "%e %M" -o "$work/time.txt" env PROMPTFLAG=NO GANTO_LOG_WRITE=NO \
        GRIDCRO2D="$work/gridcro2d.nc" VELK4="$work/landuse.nc" OUTFILE="$work/out.nc" LOGFILE="$work/run.log" \
        "$root/build/app/KARVO_LUNTESSIM" >/dev/null
    read -r t kb <"$work/time.txt"
    best_utility=$(python3 -c "print(min($best_utility, $t))")
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    sync
    /usr/bin/time -f "%e" -o "$work/time.txt" nccopy "$work/landuse.nc" "$work/copy.nc"
    best_copy=$(python3 -c "print(min($best_copy, $(cat "$work/time.txt")))")
done

grids_mib=$(python3 -c "print(round(4 * $ncols * $nrows * 4 / 2**20, 1))")
peak_mib=$(python3 -c "print(round($peak_kb / 1024, 1))")
ratio=$(python3 -c "print(round($best_utility / max($best_copy, 0.01), 2))")
echo "grid: $ncols x $nrows cells, $nclasses land-use classes ($(du -h "$work/landuse.nc" | cut -f1) land-use file)"
echo "KARVO_LUNTESSIM: ${best_utility} s   nccopy of the land-use file: ${best_copy} s   ratio: ${ratio} (target 1.25)"
echo "peak memory: ${peak_mib} MiB; four grids: ${grids_mib} MiB (target: grids + 32 MiB)"
