#!/usr/bin/env python3
"""Draws the bundled sample: a polar picture whose rectangular form is easy to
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

def main(path):
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (SIZE, SIZE))
        out.write(bytes(c for y in range(SIZE) for x in range(SIZE) for c in pixel(x, y)))

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "polar.ppm")
