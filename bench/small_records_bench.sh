#!/usr/bin/env bash
# Times read3 of small records from a read-only slot (by default 64 x 64 cells, 50 variables, 10 steps:
# 16 KiB a record) against another commit of the library, in one run of bench/small_records_bench.cpp
# for each build, the two in turn: one read3 a variable and step, then one read3 of "ALL" a step. Every
# value read is checked. Where a record is this small, each system call of a transfer costs a good part of
# the record's own read, so this is where the checks of the read path show.
#   bench/small_records_bench.sh [ncols nrows nvars nsteps [rounds [passes]]]
# The other build is of GANTO_BENCH_COMMIT (default dc41025, the library whose read-only slots did not
# check their header at each transfer), exported into build-bench/commit-HASH and built there with the
# same benchmark program. Both are Release builds (what users build for production); this tree's is in
# build-bench, or in GANTO_BENCH_BUILD. GANTO_BENCH_JOBS sets the parallel jobs of the builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/setup"
ganto_install_packages

ncols=${1:-64}
nrows=${2:-64}
nvars=${3:-50}
nsteps=${4:-10}
rounds=${5:-21}
passes=${6:-10}

die() { echo "small_records_bench: $*" >&2; exit 1; }

commit=$(git -C "$root" rev-parse --verify "${GANTO_BENCH_COMMIT:-dc41025}^{commit}") ||
    die "GANTO_BENCH_COMMIT: ${GANTO_BENCH_COMMIT:-dc41025} is not a commit of $root"
ganto_bench_build small_records_bench
this="$ganto_bench_dir/bench/small_records_bench"

# The other commit's tree, with this tree's benchmark program in it: both builds run the same program.
other_dir="$ganto_bench_dir/commit-$commit"
if [ ! -f "$other_dir/src/CMakeLists.txt" ]; then
    rm -rf "$other_dir/src"
    mkdir -p "$other_dir/src"
    git -C "$root" archive "$commit" | tar -x -C "$other_dir/src"
fi
cp "$root/bench/small_records_bench.cpp" "$root/bench/record_rounds.hpp" "$other_dir/src/bench/"
grep -q small_records_bench "$other_dir/src/bench/CMakeLists.txt" ||
    sed -n '/^add_executable(small_records_bench/,/^target_link_libraries(small_records_bench/p' \
        "$root/bench/CMakeLists.txt" >>"$other_dir/src/bench/CMakeLists.txt"
cmake -S "$other_dir/src" -B "$other_dir/build" -G Ninja -DGANTO_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$other_dir/build" -j "${GANTO_BENCH_JOBS:-$(nproc)}" --target small_records_bench >/dev/null
other="$other_dir/build/bench/small_records_bench"
echo "other build timed: Release, commit $(git -C "$root" log -1 --format='%h %s' "$commit" | cut -c1-90)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/small.nc"
LOGFILE="$work/make.log" GANTO_LOG_WRITE=NO "$this" make "$file" "$ncols" "$nrows" "$nvars" "$nsteps" >/dev/null ||
    die "making the file failed; its log: $work/make.log"

# One run of a build: its two times (one read3 a variable, one read3 of ALL) appended to its lists.
this_each=()
this_all=()
other_each=()
other_all=()
run() {
    local program=$1 out each all
    local -n each_times=$2 all_times=$3
    rm -f "$work/read.log"
    out=$(LOGFILE="$work/read.log" "$program" read "$file" "$ncols" "$nrows" "$nvars" "$nsteps" "$passes") ||
        die "$program failed; its log: $work/read.log"
    # The start-up banner goes to standard output too: the times are the last line.
    read -r each all <<<"$(tail -n 1 <<<"$out")"
    each_times+=("$each")
    all_times+=("$all")
}

# A warm-up run of each, not kept; then the rounds, the two builds in turn, each first in every other round.
run "$this" this_each this_all
run "$other" other_each other_all
this_each=() this_all=() other_each=() other_all=()
for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then
        run "$this" this_each this_all
        run "$other" other_each other_all
    else
        run "$other" other_each other_all
        run "$this" this_each this_all
    fi
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk "BEGIN { printf \"%.3f\", $1 * 1000 }"; }
# The median of the rounds' ratios, this build's time to the other's in the same round.
ratio() {
    local -n a=$1 b=$2
    local i r=()
    for i in "${!a[@]}"; do r+=("$(awk "BEGIN { print ${a[$i]} / ${b[$i]} }")"); done
    awk "BEGIN { printf \"%.2f\", $(median "${r[@]}") }"
}
echo "file: $ncols x $nrows cells, $nvars variables, $nsteps steps ($(du -h "$file" | cut -f1)), $rounds rounds, each read3 at its quickest of $passes passes"
echo "read3 a variable, this build: ${this_each[*]} s"
echo "read3 a variable, other:      ${other_each[*]} s"
echo "read3 of ALL, this build:     ${this_all[*]} s"
echo "read3 of ALL, other:          ${other_all[*]} s"
echo "read3 a variable: this build $(ms "$(median "${this_each[@]}")") ms, other $(ms "$(median "${other_each[@]}")") ms (medians)   ratio this/other: $(ratio this_each other_each) (median of the rounds; target 1.1)"
echo "read3 of ALL:     this build $(ms "$(median "${this_all[@]}")") ms, other $(ms "$(median "${other_all[@]}")") ms (medians)   ratio this/other: $(ratio this_all other_all) (median of the rounds; target 1.1)"
