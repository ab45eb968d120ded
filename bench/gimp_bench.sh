#!/usr/bin/env bash
# Times the GIMP bridge inside GIMP against GIMP's own Polar Coordinates
# filter on the same 4096 x 4096 RGB image: gimp-console in batch mode with a
# private GIMP folder, the wall clock read in Script-Fu immediately before
# and after each procedure call. Each filter runs RUNS times, each time on a
# fresh copy of one plasma image. GIMP's filter runs in its polar to
# rectangular direction ("To polar" off), the direction of the FX effect.
# The bridge timed is fx-bridge-timed, the bridge that also says how long
# each part of a run took: the parts are printed too, the mean of the runs,
# and the bridge's own work (the rows into the frames, the shadow buffer
# and the merge) against the effect's time. After each run it also fetches
# the same tiles from GIMP and sends them back with nothing else done (the
# tile traffic no bridge avoids, printed after the parts; the wall clock of
# a call includes it). With `parts` GIMP's own filter (tens of seconds a
# run) is left out. A PRECISION (u16, float) converts the
# plasma image to 16-bit integer or 32-bit float (perceptual) first, so the
# bridge runs it in byte planes. Run from the top of the tree after a
# Release build:
#
#     cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j
#     bench/gimp_bench.sh [build/release/bin] [RUNS] [parts|all] [u8|u16|float]
set -euo pipefail
bin=${1:-build/release/bin}
runs=${2:-3}
only_parts=${3:-}
case ${4:-u8} in
u8) convert="" ;;
u16) convert="(gimp-image-convert-precision base PRECISION-U16-GAMMA)" ;;
float) convert="(gimp-image-convert-precision base PRECISION-FLOAT-GAMMA)" ;;
*) echo "gimp_bench.sh: precision u8, u16 or float, not ${4}" >&2; exit 2 ;;
esac
[ -x "$bin/fx-bridge-timed" ] || { echo "gimp_bench.sh: no fx-bridge-timed in $bin (build first, with libgimp2.0-dev)" >&2; exit 2; }
gimp=$(command -v gimp-console-2.10 || command -v gimp-console || true)
[ -n "$gimp" ] || { echo "gimp_bench.sh: gimp-console not found (apt-get install gimp)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/gimp-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gimp/plug-ins/fx-bridge" "$work/gimp/"{brushes,gradients,patterns,palettes}
cp "$bin/fx-bridge-timed" "$work/gimp/plug-ins/fx-bridge/fx-bridge"
cp "$bin/libwin16.so" "$work/gimp/plug-ins/fx-bridge/"
cp "$bin/pol2rect.so" "$work/gimp/plug-ins/fx-bridge/"

# (timed LABEL EXPRESSION): the seconds the expression took, as a message.
script=$(
    cat <<SCHEME
(define (now) (let ((t (gettimeofday))) (+ (car t) (/ (cadr t) 1000000.0))))
(define base (car (gimp-image-new 4096 4096 RGB)))
(define base-layer (car (gimp-layer-new base 4096 4096 RGB-IMAGE "plasma" 100 LAYER-MODE-NORMAL)))
(gimp-image-insert-layer base base-layer 0 0)
(plug-in-plasma RUN-NONINTERACTIVE base base-layer 4711 2.0)
$convert
(define (timed label run)
  (let* ((image (car (gimp-image-duplicate base)))
         (drawable (car (gimp-image-get-active-drawable image)))
         (start (now)))
    (run image drawable)
    (let ((seconds (- (now) start)))
      (gimp-image-delete image)
      (gimp-message (string-append "timed " label " " (number->string seconds))))))
(define (repeat n thunk) (if (> n 0) (begin (thunk) (repeat (- n 1) thunk))))
; The first call of each starts its plug-in process cold; it is timed too.
(repeat $runs (lambda () (timed "fx-bridge" (lambda (i d) (plug-in-fx-polar-to-rectangular RUN-NONINTERACTIVE i d "" "" 0 0 0 0)))))
(if (not (string=? "$only_parts" "parts"))
  (repeat $runs (lambda () (timed "polar-coords" (lambda (i d) (plug-in-polar-coords RUN-NONINTERACTIVE i d 100.0 0.0 FALSE FALSE FALSE))))))
(gimp-image-delete base)
SCHEME
)
GIMP2_DIRECTORY="$work/gimp" timeout -k 10 600 "$gimp" -i -d -f -b "$script" -b '(gimp-quit 0)' >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    exit 1
}
grep -q "timed fx-bridge" "$work/log" || { cat "$work/log" >&2; exit 1; }

printf '%-48s %s\n' "4096 x 4096 RGB ${4:-u8}, batch mode, wall clock per call" "seconds"
for label in fx-bridge polar-coords; do
    case $label in
    fx-bridge) name="plug-in-fx-polar-to-rectangular (+ tile traffic)" ;;
    polar-coords) name="plug-in-polar-coords (polar to rectangular)" ;;
    esac
    times=$(sed -n "s/.*timed $label \([0-9.e+-]*\).*/\1/p" "$work/log" | awk '{printf "%s%.3f", (NR > 1 ? " " : ""), $1}')
    [ -n "$times" ] && printf '%-48s %s\n' "$name" "$times"
done

# The parts, each the mean of the runs: "fx-bridge: parts: NAME S s, ...".
echo
echo "fx-bridge's parts, mean of $runs runs (seconds)"
grep "fx-bridge: parts:" "$work/log" | sed 's/.*parts: //' | awk -F', ' '
    {
        for (i = 1; i <= NF; ++i) {
            n = split($i, w, " ")
            name = w[1]
            for (j = 2; j < n - 1; ++j) name = name " " w[j]
            if (!(name in sum)) order[++count] = name
            sum[name] += w[n - 1]
            seen[name]++
        }
    }
    END {
        for (k = 1; k <= count; ++k) {
            mean[order[k]] = sum[order[k]] / seen[order[k]]
            printf "  %-22s %7.3f\n", order[k], mean[order[k]]
        }
        own = mean["rows into frames"] + mean["shadow buffer"] + mean["merge"]
        printf "  bridge own work (rows into frames, shadow buffer, merge) %.3f s, effect %.3f s: %.2f of the effect; goal below 1\n",
               own, mean["effect"], own / mean["effect"]
    }'
# The tile traffic alone, mean of the runs: "fx-bridge: tiles: in S s, out S s".
grep "fx-bridge: tiles:" "$work/log" | sed 's/.*tiles: in \([0-9.]*\) s, out \([0-9.]*\) s.*/\1 \2/' | awk '
    { tiles_in += $1; tiles_out += $2; n++ }
    END {
        if (n > 0)
            printf "  tile traffic alone (the same tiles from GIMP and back, nothing else done): in %.3f s, out %.3f s, %.3f s\n",
                   tiles_in / n, tiles_out / n, (tiles_in + tiles_out) / n
    }'

