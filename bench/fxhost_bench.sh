#!/usr/bin/env bash
# Times `fxhost apply` end to end and reports wall time and peak memory:
# a 4096 x 4096 RGB image with every line resident, and a 1024 x 1024 RGB
# image paged through 64, 256 and 1024 line buffers per frame under both
# eviction choices, and 4096 x 4096 RGB within --memory budgets; then the
# figure for 1024 x 1024 RGB with 64 lines per frame under the default
# eviction (best of five runs), a 16-bit RGB run beside the 8-bit run of
# the same size (best of three each), the file path against cp
# (file_path_bench.sh), and the table of
# both eviction choices over a range of line counts (bench_paging). Run
# from the top of the tree after a Release build:
#
#     cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j
#     bench/fxhost_bench.sh [build/release/bin]
set -euo pipefail
bin=${1:-build/release/bin}
fxhost=$bin/fxhost
[ -x "$fxhost" ] || { echo "fxhost_bench.sh: no fxhost in $bin (build first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/fxhost-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A binary PPM of random pixels: the effect's cost does not depend on content.
make_ppm() { # make_ppm WIDTH HEIGHT PATH
    printf 'P6\n%d %d\n255\n' "$1" "$2" >"$3"
    head -c $(($1 * $2 * 3)) /dev/urandom >>"$3"
}
make_ppm16() { # make_ppm16 WIDTH HEIGHT PATH: 16-bit samples (maxval 65535)
    printf 'P6\n%d %d\n65535\n' "$1" "$2" >"$3"
    head -c $(($1 * $2 * 6)) /dev/urandom >>"$3"
}

run() { # run LABEL INPUT [options...]
    local label=$1 input=$2
    shift 2
    local line
    line=$("$fxhost" apply "$input" "$work/out.ppm" --swap-dir "$work" "$@" 2>&1 >/dev/null | tail -n 1)
    # The summary line carries the time, the paging counts and the peak memory.
    local seconds paged peak
    seconds=$(sed -n 's/.* in \([0-9.]*\) s;.*/\1/p' <<<"$line")
    paged=$(sed -n 's/.*lines paged in \([0-9]*\), out \([0-9]*\);.*/\1 in, \2 out/p' <<<"$line")
    peak=$(sed -n 's/.*peak memory \([0-9.]*\) MiB.*/\1/p' <<<"$line")
    printf '%-46s %8s s  peak %8s MiB  paged %s\n' "$label" "$seconds" "$peak" "$paged"
    last_seconds=$seconds
}

make_ppm 4096 4096 "$work/big.ppm"
make_ppm 1024 1024 "$work/mid.ppm"

echo "fxhost apply, end to end (time includes reading and writing the files)"
run "4096x4096 RGB, all resident" "$work/big.ppm"
run "1024x1024 RGB, all resident" "$work/mid.ppm"
# A memory budget instead of a line count: the peak follows the budget.
for memory in 64M 32M; do
    run "4096x4096 RGB, --memory $memory" "$work/big.ppm" --memory "$memory"
done
for lines in 64 256 1024; do
    for evict in spare12 oldest; do
        run "1024x1024 RGB, --lines $lines --evict $evict" "$work/mid.ppm" --lines "$lines" --evict "$evict"
    done
done

# The paging figure: the time of a whole run, reading and writing included.
best=
for attempt in 1 2 3 4 5; do
    run "1024x1024 RGB, --lines 64 (default eviction)" "$work/mid.ppm" --lines 64 >/dev/null
    if [ -z "$best" ] || awk "BEGIN { exit !($last_seconds < $best) }"; then best=$last_seconds; fi
done
echo
echo "1024 x 1024 RGB with 64 lines per frame: $best s (best of 5 runs; goal at most 0.25 s)"

# Full precision: a 16-bit RGB image runs as its high-byte and low-byte RGB
# planes, so the effect costs twice the 8-bit run's; splitting the rows into
# planes and joining them again is the conversion on top.
best_of() { # best_of LABEL INPUT [options...]: the best of three runs, in best
    best=
    for attempt in 1 2 3; do
        run "$@" >/dev/null
        if [ -z "$best" ] || awk "BEGIN { exit !($last_seconds < $best) }"; then best=$last_seconds; fi
    done
}
make_ppm 2048 2048 "$work/eight.ppm"
make_ppm16 2048 2048 "$work/sixteen.ppm"
echo
best_of "2048x2048 RGB 8-bit" "$work/eight.ppm"
eight=$best
best_of "2048x2048 RGB 16-bit" "$work/sixteen.ppm"
sixteen=$best
printf '2048 x 2048 RGB, all resident: 8-bit %s s, 16-bit %s s, ratio %s (best of 3; goal at most 2 plus conversion)\n' \
    "$eight" "$sixteen" "$(awk "BEGIN { printf \"%.2f\", $sixteen / $eight }")"

echo
"$(dirname "$0")/file_path_bench.sh" "$bin"

if [ -x "$bin/bench_paging" ]; then
    echo
    "$bin/bench_paging" 1024 3
fi
