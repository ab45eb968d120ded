#!/usr/bin/env bash
# Frames per second of the effect on video: 240 frames of 1920 x 1080 RGB
# from ffmpeg's test source, one run each, through
#   1. fxhost in a pipe between two ffmpegs, the frames as a PPM stream:
#        ffmpeg ... -f image2pipe -c:v ppm - | fxhost apply -j N - ppm:- | ffmpeg -f image2pipe -i - ...
#      for -j 1, -j 4 and -j of the number of processors;
#   2. the same pipe with an ffmpeg running the remap filter on the maps
#      `fxhost map` exported, in fxhost's place;
#   3. for the record, remap inside one ffmpeg, with no pipe;
# and the pipe alone (the two ffmpegs with nothing between them), which
# bounds what any step in the middle can reach. The last ffmpeg decodes the
# frames and drops them (-f null); the frames it counted are checked. Run
# from the top of the tree after a Release build:
#
#     cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j
#     bench/video_bench.sh [build/release/bin] [FRAMES]
set -euo pipefail
bin=${1:-build/release/bin}
frames=${2:-240}
fxhost=$bin/fxhost
[ -x "$fxhost" ] || { echo "video_bench.sh: no fxhost in $bin (build first)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "video_bench.sh: ffmpeg is needed (apt-get install ffmpeg)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/video-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

size=1920x1080
source_input=(-f lavfi -i "testsrc2=size=$size:rate=24")
ff=(ffmpeg -nostdin -hide_banner -loglevel error)
# The frames as a PPM stream on standard output.
produce() { "${ff[@]}" "${source_input[@]}" -frames:v "$frames" -f image2pipe -c:v ppm -; }
# Decodes a PPM stream and drops it; the count of frames decoded goes to
# $work/count (ffmpeg's -progress report).
consume() { ffmpeg -nostdin -hide_banner -loglevel error -progress "$work/progress" -f image2pipe -c:v ppm -i - -f null -; }
remap=(-i "$work/xmap.pgm" -i "$work/ymap.pgm" -lavfi "[0][1][2]remap=fill=white")

# Runs the pipeline the function $2 makes and prints its frames per
# second, or why it gave no figure.
measure() { # measure LABEL FUNCTION
    local label=$1 pipeline=$2
    rm -f "$work/progress"
    local started ended status=0
    started=$(date +%s.%N)
    "$pipeline" 2>"$work/errors" || status=$?
    ended=$(date +%s.%N)
    local counted
    counted=$(sed -n 's/^frame=\([0-9]*\)$/\1/p' "$work/progress" 2>/dev/null | tail -n 1)
    if [ "$status" -ne 0 ] || [ "${counted:-0}" -ne "$frames" ]; then
        printf '%-52s not measured: %s frames of %s, %s\n' "$label" "${counted:-0}" "$frames" \
            "$(grep -m 1 . "$work/errors" || echo "exit status $status")"
        return
    fi
    awk -v l="$label" -v n="$frames" -v a="$started" -v b="$ended" \
        'BEGIN { printf "%-52s %7.1f frames/s  (%.2f s)\n", l, n / (b - a), b - a }'
}

pipe_alone() { produce | consume; }
jobs=1
fxhost_pipe() { produce | "$fxhost" apply -q -j "$jobs" - ppm:- | consume; }
remap_pipe() { produce | "${ff[@]}" -f image2pipe -c:v ppm -i - "${remap[@]}" -f image2pipe -c:v ppm - | consume; }
remap_alone() {
    ffmpeg -nostdin -hide_banner -loglevel error -progress "$work/progress" "${source_input[@]}" "${remap[@]}" \
        -frames:v "$frames" -f null -
}

started=$(date +%s.%N)
"$fxhost" map -q --image "$size" "$work/xmap.pgm" "$work/ymap.pgm"
ended=$(date +%s.%N)

echo "$frames frames of $size RGB (ffmpeg's testsrc2), one run each, on $(nproc) processors," \
    "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
awk -v a="$started" -v b="$ended" 'BEGIN { printf "%-52s %7.2f s, once\n", "fxhost map --image '"$size"' (the two maps)", b - a }'
measure "ffmpeg | ffmpeg (the pipe alone)" pipe_alone
for jobs in 1 4 $(nproc); do
    measure "ffmpeg | fxhost apply -j $jobs | ffmpeg" fxhost_pipe
done
measure "ffmpeg | ffmpeg remap | ffmpeg" remap_pipe
measure "ffmpeg remap, one process, no pipe" remap_alone
