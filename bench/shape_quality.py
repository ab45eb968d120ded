#!/usr/bin/python3
"""Quality and time of fxhost's shaped strip (--size) against OpenCV's
warpPolar and scikit-image's warp_polar, on three photos of Debian's
scikit-image data.

For each photo the largest circle about its centre is unwrapped at 720 x 256
and at 360 x 128. The reference is worked out in double precision: each
result pixel is the mean over its cell (directions within half a column of
360 a / A, clockwise from 3 o'clock; distances from j r / R to (j + 1) r / R)
of the source interpolated bicubically (a cubic spline), at 8 x 8 points.
The table gives the PSNR of each tool's strip against it (OpenCV's and
scikit-image's turned into this layout: rows distances, columns
directions), and of each tool's round trip (the strip, then back to the
disc) against the photo within the circle. Last, the time of a whole
process: fxhost shaping a 4096 x 4096 photo to 720 x 1024, and a Python
process doing the same with OpenCV (import, read, warpPolar, write), the
best of three runs each (other work on the machine only adds to a time).

    apt-get install python3-numpy python3-opencv python3-skimage python3-scipy
    bench/shape_quality.py build/release/bin/fxhost
"""
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
import scipy.ndimage
import skimage.data
import skimage.transform

PHOTOS = ("astronaut", "coffee", "chelsea")
SIZES = ((720, 256), (360, 128))
TIMED_RUNS = 3


def best_time(command):
    """The shortest wall time of TIMED_RUNS runs of a whole process."""
    times = []
    for _ in range(TIMED_RUNS):
        started = time.monotonic()
        subprocess.run(command, check=True)
        times.append(time.monotonic() - started)
    return min(times)


def circle_of(image):
    h, w = image.shape[:2]
    return (w - 1) / 2.0, (h - 1) / 2.0, min(w, h) / 2.0 - 1


def reference(image, columns, rows, circle, points=8):
    """Each cell's mean of the cubic-spline interpolated source."""
    cx, cy, r = circle
    offsets = (np.arange(points) + 0.5) / points
    a = np.arange(columns)[:, None] + offsets[None, :] - 0.5  # columns x points
    angles = np.radians(360.0 * a / columns).reshape(-1)
    j = np.arange(rows)[:, None] + offsets[None, :]
    radii = (r * j / rows).reshape(-1)
    rr, aa = np.meshgrid(radii, angles, indexing="ij")  # (rows*p) x (columns*p)
    xs = cx + rr * np.cos(aa)
    ys = cy + rr * np.sin(aa)
    out = np.empty((rows, columns, image.shape[2]))
    for c in range(image.shape[2]):
        plane = scipy.ndimage.map_coordinates(image[:, :, c].astype(np.float64), [ys, xs], order=3, mode="nearest")
        out[:, :, c] = plane.reshape(rows, points, columns, points).mean(axis=(1, 3))
    return out


def psnr(a, b, mask=None):
    d = a.astype(np.float64) - b.astype(np.float64)
    if mask is not None:
        d = d[mask]
    mse = np.mean(d * d)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def write_ppm(path, image):
    h, w = image.shape[:2]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + np.ascontiguousarray(image, dtype=np.uint8).tobytes())


def read_ppm(path):
    data = open(path, "rb").read()
    parts = data.split(b"\n", 3)
    w, h = map(int, parts[1].split())
    return np.frombuffer(parts[3], np.uint8).reshape(h, w, 3)


def fxhost_strip(fxhost, folder, image, columns, rows, circle):
    cx, cy, r = circle
    src, out = os.path.join(folder, "in.ppm"), os.path.join(folder, "strip.ppm")
    write_ppm(src, image)
    subprocess.run([fxhost, "apply", "-q", src, out, "--size", "%dx%d" % (columns, rows), "--centre",
                    "%r,%r" % (cx, cy), "--radius", repr(r)], check=True)
    return read_ppm(out)


def fxhost_back(fxhost, folder, strip, side):
    src, out = os.path.join(folder, "strip-in.ppm"), os.path.join(folder, "disc.ppm")
    write_ppm(src, strip)
    subprocess.run([fxhost, "apply", "-q", "--plugin", "rect2pol", src, out, "--size", "%dx%d" % (side, side)],
                   check=True)
    return read_ppm(out)


def opencv_strip(image, columns, rows, circle, flag):
    cx, cy, r = circle
    polar = cv2.warpPolar(image, (rows, columns), (cx, cy), r, flag | cv2.WARP_FILL_OUTLIERS)
    return np.ascontiguousarray(polar.transpose(1, 0, 2))


def opencv_back(strip, side, flag):
    r = side / 2.0
    polar = np.ascontiguousarray(strip.transpose(1, 0, 2))
    return cv2.warpPolar(polar, (side, side), (r - 0.5, r - 0.5), r, flag | cv2.WARP_INVERSE_MAP)


def skimage_strip(image, columns, rows, circle, order):
    cx, cy, r = circle
    polar = skimage.transform.warp_polar(image, center=(cy, cx), radius=r, output_shape=(columns, rows),
                                         order=order, channel_axis=-1, preserve_range=True)
    return np.clip(np.rint(polar.transpose(1, 0, 2)), 0, 255).astype(np.uint8)


def skimage_back(strip, side, order):
    """The disc back with skimage.transform.warp on a map of strip coordinates."""
    columns = strip.shape[1]
    rows = strip.shape[0]
    r = side / 2.0
    y, x = np.mgrid[0:side, 0:side].astype(np.float64)
    dx, dy = x - (r - 0.5), y - (r - 0.5)
    angle = np.degrees(np.arctan2(dy, dx)) % 360
    coords = np.stack([np.hypot(dx, dy) * rows / r, angle * columns / 360.0])  # (row, col) in the strip
    planes = [skimage.transform.warp(strip[:, :, c].astype(np.float64), coords, order=order, mode="wrap",
                                     preserve_range=True) for c in range(strip.shape[2])]
    return np.clip(np.rint(np.stack(planes, axis=-1)), 0, 255).astype(np.uint8)


def disc_of(image, circle):
    cx, cy, r = circle
    side = int(round(2 * r))
    x0, y0 = int(round(cx - r + 0.5)), int(round(cy - r + 0.5))
    disc = image[y0:y0 + side, x0:x0 + side]
    y, x = np.mgrid[0:side, 0:side]
    mask = np.hypot(x - (side / 2.0 - 0.5), y - (side / 2.0 - 0.5)) < side / 2.0 - 1.5
    return disc, side, mask


def main():
    fxhost = sys.argv[1] if len(sys.argv) > 1 else "build/release/bin/fxhost"
    tools = ("fxhost", "cv2 linear", "cv2 cubic", "skimage 1", "skimage 3")
    with tempfile.TemporaryDirectory() as folder:
        print("PSNR (dB) against the double-precision reference; round trip against the photo in the circle")
        print("%-10s %-8s %-6s " % ("photo", "size", "what") + " ".join("%10s" % t for t in tools))
        for name in PHOTOS:
            image = getattr(skimage.data, name)()
            circle = circle_of(image)
            disc, side, mask = disc_of(image, circle)
            for columns, rows in SIZES:
                ref = reference(image, columns, rows, circle)
                strips = [
                    fxhost_strip(fxhost, folder, image, columns, rows, circle),
                    opencv_strip(image, columns, rows, circle, cv2.INTER_LINEAR),
                    opencv_strip(image, columns, rows, circle, cv2.INTER_CUBIC),
                    skimage_strip(image, columns, rows, circle, 1),
                    skimage_strip(image, columns, rows, circle, 3),
                ]
                backs = [
                    fxhost_back(fxhost, folder, strips[0], side),
                    opencv_back(strips[1], side, cv2.INTER_LINEAR),
                    opencv_back(strips[2], side, cv2.INTER_CUBIC),
                    skimage_back(strips[3], side, 1),
                    skimage_back(strips[4], side, 3),
                ]
                size = "%dx%d" % (columns, rows)
                print("%-10s %-8s %-6s " % (name, size, "strip") + " ".join("%10.2f" % psnr(s, ref) for s in strips))
                print("%-10s %-8s %-6s " % (name, size, "trip") +
                      " ".join("%10.2f" % psnr(b, disc, mask) for b in backs))

        big = cv2.resize(skimage.data.astronaut(), (4096, 4096), interpolation=cv2.INTER_CUBIC)
        src = os.path.join(folder, "big.ppm")
        write_ppm(src, big)
        fx_seconds = best_time([fxhost, "apply", "-q", src, os.path.join(folder, "big-strip.ppm"), "--size",
                                "720x1024"])
        script = ("import cv2, numpy as np; s = cv2.imread(%r); "
                  "p = cv2.warpPolar(s, (1024, 720), (2047.5, 2047.5), 2048, cv2.INTER_CUBIC | cv2.WARP_FILL_OUTLIERS); "
                  "cv2.imwrite(%r, np.ascontiguousarray(p.transpose(1, 0, 2)))" % (src, os.path.join(folder, "cv.ppm")))
        cv_seconds = best_time([sys.executable, "-c", script])
        print("4096 x 4096 to 720 x 1024, whole process, best of %d: fxhost %.2f s, OpenCV (Python) %.2f s "
              "(load average %.1f)" % (TIMED_RUNS, fx_seconds, cv_seconds, os.getloadavg()[0]))


if __name__ == "__main__":
    main()
