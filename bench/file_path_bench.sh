#!/usr/bin/env bash
# Times fxhost's file path against a copy of the same file: `fxhost apply`
# of a 4096 x 4096 RGB PPM to PPM with a one-pixel rectangle (reading, the
# frames and writing, the effect next to nothing) and `cp` of that PPM, in
# turns, RUNS times each, the input in the page cache. Prints the median and
# the best of each and their ratios. Run from the top of the tree after a
# Release build:
#
#     cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j
#     bench/file_path_bench.sh [build/release/bin] [RUNS]
set -euo pipefail
bin=${1:-build/release/bin}
runs=${2:-15}
fxhost=$bin/fxhost
[ -x "$fxhost" ] || { echo "file_path_bench.sh: no fxhost in $bin (build first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/file-path-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Random pixels: nothing here depends on content.
{
    printf 'P6\n4096 4096\n255\n'
    head -c $((4096 * 4096 * 3)) /dev/urandom
} >"$work/in.ppm"
cat "$work/in.ppm" >/dev/null

# (seconds COMMAND...): the wall time of one run, in seconds.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}

fx_times=()
cp_times=()
for ((i = 0; i < runs; ++i)); do
    fx_times+=("$(seconds "$fxhost" apply "$work/in.ppm" "$work/out.ppm" --rect 1x1+0+0 -q)")
    cp_times+=("$(seconds cp "$work/in.ppm" "$work/copy.ppm")")
done
cmp -s "$work/in.ppm" "$work/out.ppm" || { echo "file_path_bench.sh: the one-pixel run changed the image" >&2; exit 1; }

# (stats TIME...): the median and the best.
stats() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END { printf "%s %s\n", t[int((NR + 1) / 2)], t[1] }'; }
read -r fx_median fx_best <<<"$(stats "${fx_times[@]}")"
read -r cp_median cp_best <<<"$(stats "${cp_times[@]}")"
echo "file path, 4096 x 4096 RGB PPM to PPM (48 MiB), median and best of $runs runs in turns"
printf '  %-44s %7.3f s  best %7.3f s\n' "fxhost apply, one-pixel rectangle" "$fx_median" "$fx_best"
printf '  %-44s %7.3f s  best %7.3f s\n' "cp of the same file" "$cp_median" "$cp_best"
awk -v fm="$fx_median" -v cm="$cp_median" -v fb="$fx_best" -v cb="$cp_best" \
    'BEGIN { printf "  file path / cp: %.2f (medians), %.2f (bests); goal at most 1.5\n", fm / cm, fb / cb }'
