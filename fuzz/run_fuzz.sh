#!/usr/bin/env bash
# Builds the image-reader fuzz target with clang's libFuzzer (plus ASan and
# UBSan) and fuzzes for a bounded time, starting from the seed corpus in
# fuzz/corpus/ and every input in fuzz/crashers/. Not part of CI (CTest
# replays the corpus and the crashers in every build).
#
# usage: fuzz/run_fuzz.sh [SECONDS]        (default 60)
# CLANGXX names the compiler; else the newest clang++ found on PATH is used.
# FUZZ_WORK_DIR keeps the growing corpus and any crash files; else a
# temporary directory is used and its path printed. A crash found belongs
# in fuzz/crashers/ once its fault is fixed.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build/fuzz"
work="${FUZZ_WORK_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/fuzz-images-XXXXXX")}"
mkdir -p "$bin" "$work/corpus" "$work/artifacts"

find_clang() {
    if [ -n "${CLANGXX:-}" ]; then
        echo "$CLANGXX"
        return
    fi
    local candidate
    for candidate in clang++ $(compgen -c clang++- | sort -t- -k2 -n -r | uniq); do
        if command -v "$candidate" >/dev/null 2>&1; then
            echo "$candidate"
            return
        fi
    done
    echo "run_fuzz.sh: no clang++ found (Debian: apt-get install clang); or set CLANGXX" >&2
    exit 1
}
cxx="$(find_clang)"
sources=("$root"/host/formats/*.cpp)
includes=(-I"$root/host/formats" -I"$root/host/common" -I"$root/hostkit/include" -I"$root/abi/include" -I"$root/win16/include")
libraries=(-lpng -ltiff -ljpeg -lgif -lwebp -lwebpdemux -lwebpmux)

"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${includes[@]}" "${sources[@]}" "$root/fuzz/fuzz_image_readers.cpp" "${libraries[@]}" \
    -o "$bin/fuzz_image_readers"

cp "$root"/fuzz/corpus/* "$work/corpus/"
find "$root/fuzz/crashers" -type f ! -name README.md -exec cp {} "$work/corpus/" \;

# The memory limit is meant for what one input costs: a small quarantine and
# freed memory returned to the system keep AddressSanitizer's own retention
# of freed blocks from adding up across inputs until it trips the limit.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16:allocator_release_to_os_interval_ms=100"

echo "fuzzing for ${seconds}s with $cxx; corpus and artifacts in $work"
"$bin/fuzz_image_readers" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=65536 \
    -artifact_prefix="$work/artifacts/" "$work/corpus"
