#!/usr/bin/env bash
# Prints the benchmarks' ratios in one go (bench/README.md says what each
# is and its goal). Run from the top of the tree after a Release build:
#
#     cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j
#     bench/summary.sh [build/release/bin]
set -euo pipefail
bin=${1:-build/release/bin}
here=$(dirname "$0")
echo "machine load: $(uptime)"
echo
"$here/kernel_ratios.sh" "$bin"
echo
"$here/file_path_bench.sh" "$bin"
echo
# Paged against resident effect runs at 1024, 4096 and 10922 square (the
# largest paged runs take minutes).
"$bin/bench_paging_ratio"
echo
if [ -x "$bin/fx-bridge-timed" ] && command -v gimp-console-2.10 >/dev/null; then
    "$here/gimp_bench.sh" "$bin" 3 parts
else
    echo "GIMP bridge: not built or no gimp-console-2.10; its parts are left out"
fi
