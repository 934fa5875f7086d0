#!/usr/bin/env bash
# Times KARVO_LUNTESSIM on a land-use pair of 2000 x 2000 cells with 21 land classes against nccopy of the
# land-use file (the floor for any program that writes the whole file), and reports the utility's peak
# memory next to the size of its four grids.
#   bench/utility_bench.sh [ncols nrows nclasses]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/setup"
ganto_packages+=(time)
ganto_install_packages
ganto_build_programs "$root/build" >/dev/null

ncols=${1:-2000}
nrows=${2:-2000}
nclasses=${3:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

LOGFILE="$work/sample.log" "$root/build/app/ganto_sample" make "$work" "$ncols" "$nrows" "$nclasses" >/dev/null

calc() { awk "BEGIN { print $1 }"; }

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
    best_utility=$(calc "($t < $best_utility) ? $t : $best_utility")
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    sync
    /usr/bin/time -f "%e" -o "$work/time.txt" nccopy "$work/landuse.nc" "$work/copy.nc"
    c=$(cat "$work/time.txt")
    best_copy=$(calc "($c < $best_copy) ? $c : $best_copy")
done

grids_mib=$(awk "BEGIN { printf \"%.1f\", 4 * $ncols * $nrows * 4 / 1048576 }")
peak_mib=$(awk "BEGIN { printf \"%.1f\", $peak_kb / 1024 }")
ratio=$(awk "BEGIN { c = ($best_copy < 0.01) ? 0.01 : $best_copy; printf \"%.2f\", $best_utility / c }")
echo "grid: $ncols x $nrows cells, $nclasses land-use classes ($(du -h "$work/landuse.nc" | cut -f1) land-use file)"
echo "KARVO_LUNTESSIM: ${best_utility} s   nccopy of the land-use file: ${best_copy} s   ratio: ${ratio} (target 1.25)"
echo "peak memory: ${peak_mib} MiB; four grids: ${grids_mib} MiB (target: grids + 32 MiB)"
