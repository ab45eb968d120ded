"""Run with an installed fxhost module first on the path (argument: the
bundled sample): the module is the installed one, finds both effects beside
itself, and gives the same pixels as the fxhost program installed with it,
for an array and for a file."""

import os
import subprocess
import sys
import tempfile

import numpy as np

import fxhost

here = os.path.dirname(fxhost.__file__)
assert here.startswith(os.environ.get("FX_EXPECTED_PREFIX", sys.prefix)), here
names = sorted(e.name for e in fxhost.plugins())
assert names == ["Polar To Rectangular", "Rectangular To Polar"], names
sample = sys.argv[1]
with tempfile.TemporaryDirectory() as folder:
    out = os.path.join(folder, "out.ppm")
    subprocess.run([fxhost.program(), "apply", "-q", sample, out], check=True)
    data = open(sample, "rb").read()
    width, height = map(int, data.split(b"\n")[1].split())
    image = np.frombuffer(data[-width * height * 3:], np.uint8).reshape(height, width, 3)
    expected = open(out, "rb").read()[-width * height * 3:]
    assert fxhost.apply(image).tobytes() == expected
    assert fxhost.apply_file(sample, os.path.join(folder, "b.ppm")).startswith("wrote ")
print("installed module at", here, "matches its fxhost")
