#!/usr/bin/env bash
# Prints each effect's kernel against its gather floor on one core: the
# median time of a 4096 x 4096 RGB run of the transform through the loaded
# plug-in (BM_Rgb4096Resident) and of the same pixels gathered from an index
# table the effect itself produced (BM_Rgb4096Floor, bench/effect/
# effect_floor.h), and floor time / kernel time, the share of the floor the
# kernel reaches. Both run pinned to one processor (CPU, default 2) with
# taskset; the load average is printed first, since a busy machine moves
# both. Run from the top of the tree after a Release build:
#
#     cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j
#     bench/kernel_ratios.sh [build/release/bin]     (REPETITIONS=5, CPU=2)
set -euo pipefail
bin=${1:-build/release/bin}
cpu=${CPU:-2}
repetitions=${REPETITIONS:-5}
for program in bench_effect bench_rect2pol; do
    [ -x "$bin/$program" ] || { echo "kernel_ratios.sh: no $program in $bin (build with benchmarks first)" >&2; exit 2; }
done
command -v taskset >/dev/null || { echo "kernel_ratios.sh: taskset (util-linux) is needed" >&2; exit 2; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); processor $cpu; median of $repetitions runs"
printf '%-28s %12s %12s %8s\n' "effect (4096 x 4096 RGB)" "kernel ms" "floor ms" "ratio"
for program in bench_effect bench_rect2pol; do
    label=$([ "$program" = bench_effect ] && echo "Polar To Rectangular" || echo "Rectangular To Polar")
    taskset -c "$cpu" "$bin/$program" --benchmark_filter='BM_Rgb4096(Resident|Floor)$' \
        --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true 2>/dev/null |
        awk -v label="$label" '
            $1 == "BM_Rgb4096Resident_median" { kernel = $2 }
            $1 == "BM_Rgb4096Floor_median" { floor = $2 }
            END {
                if (kernel == "" || floor == "") { print "kernel_ratios.sh: " label ": no figures" > "/dev/stderr"; exit 1 }
                printf "%-28s %12.1f %12.1f %8.2f\n", label, kernel, floor, floor / kernel
            }'
done
