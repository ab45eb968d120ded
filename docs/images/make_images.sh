#!/usr/bin/env bash
# Remakes the README's pictures of the effect and its dialog with the
# project's own programs (make_cookbook.sh remakes the cookbook's), from the
# top of the tree after a build (./build.sh sample makes build/release):
#
#     docs/images/make_images.sh [build/release/bin]
#
#   polar.png         the bundled sample, samples/polar.ppm, written by fxhost
#   rectangular.png   fxhost apply's result on it
#   round-trip.png    rect2pol.so applied to that result: the way back to polar
#   mapping.png       the drawing of the mapping (host/figures/draw_mapping.cpp)
#   dialog.png        the parameters dialog, drawn by fxhost dialog --png
#   dialog-press.png  the same with the information box its button opens
#   rect2pol-dialog-press.png  rect2pol.so's dialog with its information box
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build/release/bin}
for program in fxhost draw_mapping pol2rect.so rect2pol.so; do
    [ -e "$bin/$program" ] || { echo "make_images.sh: no $program in $bin (build first)" >&2; exit 2; }
done
out=docs/images

# The sample as it is: a one-pixel rectangle maps its pixel onto itself, so
# the effect leaves the picture unchanged and fxhost only converts it.
"$bin/fxhost" apply samples/polar.ppm "$out/polar.png" --rect 0,0,0,0 -q
"$bin/fxhost" apply samples/polar.ppm "$out/rectangular.png" -q
"$bin/fxhost" apply --plugin "$bin/rect2pol.so" "$out/rectangular.png" "$out/round-trip.png" -q
"$bin/draw_mapping" "$out/mapping.png"
"$bin/fxhost" dialog "$bin/pol2rect.so" --png "$out/dialog.png" >/dev/null
"$bin/fxhost" dialog "$bin/pol2rect.so" --png "$out/dialog-press.png" --press >/dev/null
"$bin/fxhost" dialog "$bin/rect2pol.so" --png "$out/rect2pol-dialog-press.png" --press >/dev/null
echo "make_images.sh: wrote $out/polar.png, rectangular.png, round-trip.png, mapping.png, dialog.png, dialog-press.png," \
    "rect2pol-dialog-press.png"
