#!/usr/bin/env python3
"""Draws the bundled sample and its expected result (rectangular.ppm, worked
out here from the effect's integer steps, independently of the plug-in).

The sample: a polar picture whose rectangular form is easy to
check by eye. Eight coloured sectors around the centre become eight vertical
colour bands; dark rings every 16 pixels of radius become horizontal lines
every 32 rows; a white spiral arm becomes a diagonal line."""
import math
import sys

SIZE = 256
SECTORS = [(230, 40, 40), (240, 150, 30), (230, 220, 40), (60, 190, 60),
           (40, 190, 200), (50, 90, 220), (140, 60, 200), (220, 70, 170)]

def pixel(x, y):
    dx, dy = x - SIZE // 2, y - SIZE // 2
    r = math.hypot(dx, dy)
    if r > SIZE // 2:
        return (24, 24, 24)
    angle = math.atan2(dy, dx) % (2 * math.pi)  # 0 toward +x, turning toward +y
    colour = SECTORS[int(angle / (2 * math.pi) * len(SECTORS)) % len(SECTORS)]
    if int(r) % 16 in (14, 15):
        return tuple(c // 3 for c in colour)
    # One spiral arm: radius grows with the angle.
    if abs(r - angle / (2 * math.pi) * (SIZE // 2)) < 1.5:
        return (255, 255, 255)
    return colour

def s16(v):
    """The low 16 bits of v, read as signed."""
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v

def div(n, d):
    """Division truncating toward zero, as the effect's 32-bit arithmetic does."""
    q = abs(n) // abs(d)
    return q if (n < 0) == (d < 0) else -q

def rectangular(image):
    """The effect's result on the whole picture, from its integer steps."""
    sine = [int(math.sin(k * 6.283185308 * (1.0 / 720)) * 1000.0) for k in range(720)]
    cosine = [int(math.cos(k * 6.283185308 * (1.0 / 720)) * 1000.0) for k in range(720)]
    w = h = SIZE
    cx, cy = w // 2, h // 2
    out = {}
    for row in range(h):
        r = row // 2
        for i in range(w):
            k = div(720 * i, w)
            u = s16(div(cosine[k] * r, 1000))
            x = s16(cx + s16(div(u * w, h)))
            y = s16(cy + s16(div(sine[k] * r, 1000)))
            out[i, row] = image[x, y]
    return out

def write_ppm(path, image):
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (SIZE, SIZE))
        out.write(bytes(c for y in range(SIZE) for x in range(SIZE) for c in image[x, y]))

def main(directory):
    polar = {(x, y): pixel(x, y) for y in range(SIZE) for x in range(SIZE)}
    write_ppm(directory + "/polar.ppm", polar)
    write_ppm(directory + "/rectangular.ppm", rectangular(polar))

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
