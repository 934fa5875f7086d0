#!/usr/bin/env bash
# Times KARVO_LUNTESSIM on two land-use pairs of 2000 x 2000 cells with 21 land classes against two copies of
# the land-use file made in the same run: `nccopy -k classic` (the floor for any program that writes the
# whole netCDF file), `cp` (the raw copy, the floor of the machine, which copies inside the kernel) and `dd`
# with 16 MiB blocks (the raw copy through a user buffer, as any program that reads and writes the bytes).
# The first pair is the sample's coast and lakes, which reports few cells; in the second the two grids'
# water disagrees at random, so that about 15 percent of the cells are reported (a line each on standard
# output). After a warm-up round of each, all run in turn for several rounds; the medians and their ratios
# are printed (the report-heavy run against the report-light one, and each against the copies), with the
# utility's peak memory next to the size of its four grids. Every output is checked, and the report of the
# warm-up round is kept and compared byte for byte between the builds.
#   bench/utility_bench.sh [ncols nrows nclasses [rounds]]
# The utility is built as Release (what users build for production) in build-bench; GANTO_BENCH_BUILD
# names another build folder. GANTO_BENCH_OTHER names a second KARVO_LUNTESSIM (another build, another
# version), timed in the same rounds, in turn with the first, so that the two compare on one machine in
# one state; its output must be the same as the first one's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/setup"
ganto_packages+=(time)
ganto_install_packages
ganto_bench_build KARVO_LUNTESSIM ganto_sample
build=$ganto_bench_dir
other=${GANTO_BENCH_OTHER:-}
[ -z "$other" ] || [ -x "$other" ] || { echo "utility_bench: GANTO_BENCH_OTHER: $other is not a program" >&2; exit 1; }

ncols=${1:-2000}
nrows=${2:-2000}
nclasses=${3:-21}
rounds=${4:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

LOGFILE="$work/sample.log" "$build/app/ganto_sample" make "$work" "$ncols" "$nrows" "$nclasses" >/dev/null
mkdir "$work/heavy"
LOGFILE="$work/heavy/sample.log" "$build/app/ganto_sample" make "$work/heavy" "$ncols" "$nrows" "$nclasses" disagree \
    >/dev/null

die() { echo "utility_bench: $*" >&2; exit 1; }

# Runs the command under /usr/bin/time (which leaves the peak memory in time.txt) and sets elapsed to the
# seconds it took, to the millisecond: the copies take a tenth of a second, where time's own hundredths
# would be a tenth of the figure.
elapsed=0
timed() {
    local t0 t1 st=0
    t0=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/time.txt" "$@" || st=$?
    t1=$(date +%s%N)
    elapsed=$(awk "BEGIN { printf \"%.3f\", ($t1 - $t0) / 1e9 }")
    return $st
}

# One timed run of each; the elapsed seconds are appended to their lists.
utility_times=()
other_times=()
heavy_times=()
other_heavy_times=()
nccopy_times=()
cp_times=()
dd_times=()
peak_kb=0
# run_utility <program> <list of times to append to> <input folder> <standard output>
run_utility() {
    local program=$1 input=$3 stdout=$4
    local -n times=$2
    rm -f "$work/out.nc" "$work/run.log"
    sync
    timed env PROMPTFLAG=NO GANTO_LOG_WRITE=NO \
        GRIDCRO2D="$input/gridcro2d.nc" VELK4="$input/landuse.nc" OUTFILE="$work/out.nc" LOGFILE="$work/run.log" \
        "$program" >"$stdout" || die "$program failed; its log: $work/run.log"
    grep -q "Normal Completion" "$work/run.log" || die "$program did not complete normally"
    read -r kb <"$work/time.txt"
    times+=("$elapsed")
    [ "$program" = "$build/app/KARVO_LUNTESSIM" ] && [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    # The output is the same every round: only the creation stamps of its header may differ.
    if [ -f "$input/reference.nc" ]; then
        cmp -s -n "$(stat -c %s "$input/reference.nc")" "$input/reference.nc" "$work/out.nc" ||
            [ -z "$(cmp -l "$input/reference.nc" "$work/out.nc" 2>&1 | awk '$1 > 65536 || /EOF/' | head -1)" ] ||
            die "the output of $program on $input in a later round differs from the first beyond its header"
    else
        cp "$work/out.nc" "$input/reference.nc"
    fi
}
# The runs of a round. The standard output of each goes to a file of the folder keep when it is set.
keep=""
kept() { echo "${keep:-/dev/null}${keep:+/$1.out}"; }
run_light() { run_utility "$build/app/KARVO_LUNTESSIM" utility_times "$work" "$(kept light)"; }
run_heavy() { run_utility "$build/app/KARVO_LUNTESSIM" heavy_times "$work/heavy" "$(kept heavy)"; }
run_other_light() { run_utility "$other" other_times "$work" "$(kept other-light)"; }
run_other_heavy() { run_utility "$other" other_heavy_times "$work/heavy" "$(kept other-heavy)"; }
runs=(run_light run_heavy)
[ -z "$other" ] || runs+=(run_other_light run_other_heavy)
runs+=(run_nccopy run_cp run_dd)
# round <number>: every run once, the list turned by the round's number and gone through backwards in
# every other round, so that each run takes each place and follows each of its two neighbours in the list:
# a run is slower in some places (the first after the copies of the round before) and after some runs.
round() {
    local j n=${#runs[@]}
    for ((j = 0; j < n; j++)); do
        if (($1 % 2)); then "${runs[($1 - j + n * n) % n]}"; else "${runs[($1 + j) % n]}"; fi
    done
}
run_nccopy() {
    rm -f "$work/copy.nc"
    sync
    timed nccopy -k classic "$work/landuse.nc" "$work/copy.nc" || die "nccopy failed"
    nccopy_times+=("$elapsed")
    diff <(ncdump -h "$work/landuse.nc" | tail -n +2) <(ncdump -h "$work/copy.nc" | tail -n +2) >/dev/null ||
        die "the header of nccopy's copy differs from the land-use file's"
}
run_cp() {
    rm -f "$work/copy.bin"
    sync
    timed cp "$work/landuse.nc" "$work/copy.bin" || die "cp failed"
    cp_times+=("$elapsed")
    cmp -s "$work/landuse.nc" "$work/copy.bin" || die "cp's copy differs from the land-use file"
}

run_dd() {
    rm -f "$work/copy.bin"
    sync
    timed dd if="$work/landuse.nc" of="$work/copy.bin" bs=16M status=none || die "dd failed"
    dd_times+=("$elapsed")
    cmp -s "$work/landuse.nc" "$work/copy.bin" || die "dd's copy differs from the land-use file"
}

# The warm-up brings the inputs and the programs into the page cache; its times are not kept. Its standard
# output is: the report of each run, which must be the same in both builds.
mkdir "$work/warm-up"
keep="$work/warm-up"
round 0
keep=""
reported=$(grep -cE '^ [0-9]+ [0-9]+ ' "$work/warm-up/heavy.out" || true)
report_bytes=$(stat -c %s "$work/warm-up/heavy.out")
report_sum=$(cksum <"$work/warm-up/heavy.out")
if [ -n "$other" ]; then
    for pair in light heavy; do
        cmp -s "$work/warm-up/$pair.out" "$work/warm-up/other-$pair.out" ||
            die "the standard output of $other on the report-$pair pair differs from this build's"
    done
fi
rm -rf "$work/warm-up"
utility_times=()
other_times=()
heavy_times=()
other_heavy_times=()
nccopy_times=()
cp_times=()
dd_times=()
for ((i = 0; i < rounds; i++)); do
    round "$i"
done
rm -f "$work/reference.nc" "$work/heavy/reference.nc" "$work/copy.nc" "$work/copy.bin"

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk "BEGIN { d = ($2 < 0.001) ? 0.001 : $2; printf \"%.2f\", $1 / d }"; }
# The median of the rounds' own ratios of two lists of times: the machine's load drifts from round to
# round, and the two runs of one round share it.
round_ratio() {
    local -n a=$1 b=$2
    local k r=()
    for ((k = 0; k < ${#a[@]}; k++)); do r+=("$(ratio "${a[$k]}" "${b[$k]}")"); done
    median "${r[@]}"
}
mu=$(median "${utility_times[@]}")
mh=$(median "${heavy_times[@]}")
mn=$(median "${nccopy_times[@]}")
mc=$(median "${cp_times[@]}")
md=$(median "${dd_times[@]}")
grids_mib=$(awk "BEGIN { printf \"%.1f\", 4 * $ncols * $nrows * 4 / 1048576 }")
peak_mib=$(awk "BEGIN { printf \"%.1f\", $peak_kb / 1024 }")
echo "grid: $ncols x $nrows cells, $nclasses land-use classes ($(du -h "$work/landuse.nc" | cut -f1) land-use file), $rounds rounds"
echo "report-heavy pair: $reported cells reported; standard output $report_bytes bytes, cksum $report_sum"
echo "KARVO_LUNTESSIM, report-light: ${utility_times[*]} s (median $mu)"
echo "KARVO_LUNTESSIM, report-heavy: ${heavy_times[*]} s (median $mh)"
if [ -n "$other" ]; then
    mo=$(median "${other_times[@]}")
    moh=$(median "${other_heavy_times[@]}")
    echo "other ($other), report-light: ${other_times[*]} s (median $mo)"
    echo "other ($other), report-heavy: ${other_heavy_times[*]} s (median $moh)"
fi
echo "nccopy -k classic: ${nccopy_times[*]} s (median $mn)"
echo "cp: ${cp_times[*]} s (median $mc)"
echo "dd bs=16M: ${dd_times[*]} s (median $md)"
echo "report-light: ratio to nccopy: $(ratio "$mu" "$mn")   ratio to cp: $(ratio "$mu" "$mc") (target 2.0)   ratio to dd: $(ratio "$mu" "$md")"
echo "report-heavy: ratio to nccopy: $(ratio "$mh" "$mn")   ratio to cp: $(ratio "$mh" "$mc")   ratio to dd: $(ratio "$mh" "$md")   ratio to report-light: $(ratio "$mh" "$mu"), median of the rounds' ratios $(round_ratio heavy_times utility_times) (target 1.3)"
if [ -n "$other" ]; then
    echo "other, report-light: ratio to nccopy: $(ratio "$mo" "$mn")   ratio to cp: $(ratio "$mo" "$mc")   ratio to dd: $(ratio "$mo" "$md")   ratio to this build: $(ratio "$mo" "$mu")"
    echo "other, report-heavy: ratio to nccopy: $(ratio "$moh" "$mn")   ratio to cp: $(ratio "$moh" "$mc")   ratio to dd: $(ratio "$moh" "$md")   ratio to report-light: $(ratio "$moh" "$mo"), median of the rounds' ratios $(round_ratio other_heavy_times other_times)   ratio to this build: $(ratio "$moh" "$mh")"
fi
echo "peak memory: ${peak_mib} MiB; four grids: ${grids_mib} MiB (target: grids + 32 MiB)"
