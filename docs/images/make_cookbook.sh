#!/usr/bin/env bash
# Remakes the pictures of the README's cookbook: each recipe's command run
# with the built fxhost on a photo of scikit-image's sample data (Debian's
# python3-skimage), from the top of the tree after a build (./build.sh sample
# makes build/release):
#
#     docs/images/make_cookbook.sh [build/release/bin]
#
#   cookbook-retina.png        the photo retina.jpg, reduced to 240 x 240 to be shown
#   cookbook-retina-strip.png  its disc unwrapped to a 720 x 240 strip
#   cookbook-eye.png           the cat's eye of chelsea.png, cut out and doubled to be shown
#   cookbook-iris.png          the ring of its iris unwrapped with --inner
#   cookbook-rocket.png        the photo rocket.jpg, reduced to 320 wide to be shown
#   cookbook-planet.png        rect2pol's disc of the whole photo: a tiny planet
#   cookbook-round-trip.png    the retina's strip wrapped back into a disc
#
# The commands run in a scratch folder holding copies of the photos, so they
# read exactly as the README gives them. Only the three views of the photos
# themselves are made with Pillow (which python3-skimage brings); every other
# picture is fxhost's output as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath -m "${1:-build/release/bin}")
python=${PYTHON:-/usr/bin/python3}
for program in fxhost pol2rect.so rect2pol.so; do
    [ -e "$bin/$program" ] || { echo "make_cookbook.sh: no $program in $bin (build first)" >&2; exit 2; }
done
data=$("$python" -c 'import os, skimage.data; print(os.path.dirname(skimage.data.__file__))' 2>/dev/null) || {
    echo "make_cookbook.sh: $python has no skimage (apt install python3-skimage)" >&2
    exit 2
}
out=$(realpath docs/images)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data/retina.jpg" "$data/chelsea.png" "$data/rocket.jpg" "$work/"
cd "$work"
fxhost() { "$bin/fxhost" "$@" -q; }

# A circle to a strip of a chosen size: the retina's disc, centred at
# (704, 703), 720 directions by 240 distances.
fxhost apply retina.jpg retina-strip.png --centre 704,703 --radius 690 --size 720x240

# A ring: the cat's iris, an ellipse of 31.5 x 27.5 pixels around the pupil,
# from 12 pixels out, the turn starting at 12 o'clock.
fxhost apply chelsea.png iris.png --centre 171.5,114.5 --radius 31.5,27.5 --inner 12 --size 480x80 --start 270

# A tiny planet: the whole photo read as a strip, its top row the rim and its
# first column at 6 o'clock, so the rocket stands at 12 o'clock.
fxhost apply --plugin rect2pol rocket.jpg planet.png --size 320x320 --rim-first --start 90

# The round trip: the retina's strip back to a disc, black around it as in
# the photo.
fxhost apply --plugin rect2pol retina-strip.png round-trip.png --size 240x240 --background black

cp retina-strip.png "$out/cookbook-retina-strip.png"
cp iris.png "$out/cookbook-iris.png"
cp planet.png "$out/cookbook-planet.png"
cp round-trip.png "$out/cookbook-round-trip.png"

# The views of the photos: reduced (the eye cut out and doubled) with
# Lanczos filtering.
"$python" - "$out" <<'EOF'
import sys
from PIL import Image

out = sys.argv[1]
lanczos = Image.Resampling.LANCZOS if hasattr(Image, "Resampling") else Image.LANCZOS
Image.open("retina.jpg").resize((240, 240), lanczos).save(out + "/cookbook-retina.png", optimize=True)
Image.open("chelsea.png").crop((131, 75, 212, 155)).resize((162, 160), lanczos).save(
    out + "/cookbook-eye.png", optimize=True)
rocket = Image.open("rocket.jpg")
rocket.resize((320, round(rocket.height * 320 / rocket.width)), lanczos).save(
    out + "/cookbook-rocket.png", optimize=True)
EOF
echo "make_cookbook.sh: wrote docs/images/cookbook-retina.png, cookbook-retina-strip.png, cookbook-eye.png," \
    "cookbook-iris.png, cookbook-rocket.png, cookbook-planet.png, cookbook-round-trip.png"
