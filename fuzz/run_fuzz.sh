#!/usr/bin/env bash
# Builds the image-reader fuzz target with clang's libFuzzer (plus ASan and
# UBSan), generates a seed corpus of every image kind the codecs handle and
# fuzzes for a bounded time. Not part of CI.
#
# usage: fuzz/run_fuzz.sh [SECONDS]        (default 60)
# FUZZ_WORK_DIR keeps the corpus and any crash files; else a temporary
# directory is used and its path printed.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build-codecs/fuzz"
work="${FUZZ_WORK_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/fuzz-images-XXXXXX")}"
mkdir -p "$bin" "$work/corpus" "$work/artifacts"

cxx="${CLANGXX:-clang++-14}"
sources=("$root"/host/formats/*.cpp)
libraries=(-lpng -ltiff -ljpeg)

"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${sources[@]}" "$root/fuzz/fuzz_image_readers.cpp" "${libraries[@]}" \
    -o "$bin/fuzz_image_readers"
"$cxx" -std=c++20 -O1 -I"$root" "${sources[@]}" "$root/fuzz/make_seeds.cpp" "${libraries[@]}" \
    -o "$bin/make_seeds"

"$bin/make_seeds" "$work/corpus"
if [ -d "$root/tests/host/crashers" ]; then
    cp "$root"/tests/host/crashers/* "$work/corpus/" 2>/dev/null || true
fi

echo "fuzzing for ${seconds}s; corpus and artifacts in $work"
"$bin/fuzz_image_readers" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
    -artifact_prefix="$work/artifacts/" "$work/corpus"
