"""Shared fixtures of the Python module's tests: the fxhost program the
module carries, and images written to files and read back in the formats
the command line reads (PBM, PGM, PPM, PAM, palette PNG), so that every
array result can be compared with the command line's on the same image."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

import fxhost


@pytest.fixture(scope="session")
def program():
    path = fxhost.program()
    assert os.access(path, os.X_OK), f"the fxhost program is not beside the module: {path}"
    return path


def write_image(path, image, palette=None, cmyk=False):
    """Writes `image` as the command line reads it: bool as PBM, (H, W) as
    PGM, indexed as a palette PNG, RGB as PPM, RGBA and CMYK as PAM."""
    height, width = image.shape[:2]
    with open(path, "wb") as out:
        if image.dtype == np.bool_:
            out.write(b"P4\n%d %d\n" % (width, height))
            out.write(np.packbits(~image, axis=1).tobytes())  # PBM: 1 is black
        elif palette is not None:
            out.write(_palette_png(image, palette))
        elif image.ndim == 2:
            out.write(b"P5\n%d %d\n255\n" % (width, height) + image.tobytes())
        elif image.shape[2] == 3:
            out.write(b"P6\n%d %d\n255\n" % (width, height) + image.tobytes())
        else:
            tuple_type = b"CMYK" if cmyk else b"RGB_ALPHA"
            out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n" % (width, height, tuple_type))
            out.write(image.tobytes())


def _palette_png(indices, palette):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    height, width = indices.shape
    raw = b"".join(b"\0" + indices[y].tobytes() for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", palette.tobytes()) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_image(path):
    """Reads a binary PBM, PGM, PPM or PAM as fxhost writes them: bool for
    PBM, (H, W) for PGM, (H, W, C) otherwise."""
    data = open(path, "rb").read()
    if data.startswith(b"P7"):
        end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2] if b" " in line)
        width, height, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
        return np.frombuffer(data[end:], np.uint8).reshape(height, width, depth)
    tokens, at = [], 2
    wanted = 2 if data.startswith(b"P4") else 3
    while len(tokens) < wanted:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        tokens.append(int(data[start:at]))
    at += 1
    width, height = tokens[0], tokens[1]
    if data.startswith(b"P4"):
        bits = np.frombuffer(data[at:], np.uint8).reshape(height, -1)
        return ~np.unpackbits(bits, axis=1)[:, :width].astype(bool)
    channels = 3 if data.startswith(b"P6") else 1
    pixels = np.frombuffer(data[at:], np.uint8)
    return pixels.reshape(height, width, channels) if channels == 3 else pixels.reshape(height, width)


def run_fxhost(program, *arguments):
    return subprocess.run([program, *map(str, arguments)], capture_output=True, text=True, timeout=300)


def picture(height, width, channels, seed=1):
    """A picture with structure (rings and sectors) and noise, so that a
    wrong mapping shows."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    rings = ((np.hypot(x - width / 2, y - height / 2) // 7) % 2 * 160).astype(np.uint8)
    shape = (height, width) if channels == 1 else (height, width, channels)
    noise = rng.integers(0, 96, shape, dtype=np.uint8)
    return (noise + (rings if channels == 1 else rings[..., None])).astype(np.uint8)
