"""fxhost.apply on uint16 and float32 arrays and on any number of channels,
run as byte planes, against the command line: 16-bit PAM and PPM files
through fxhost apply, float arrays gathered through fxhost map's array;
shaped runs (size) of uint16 and float32 arrays against the command line
on the same samples."""

import struct

import numpy as np
import pytest

import fxhost
from conftest import run_fxhost


def gradient(height, width, channels, dtype):
    """Every sample distinct: 16-bit words spread over the whole range, or
    floats with NaN, both infinities and negative zero among them."""
    count = height * width * channels
    if dtype == np.uint16:
        values = (np.arange(count, dtype=np.uint64) * 40503 % 65536).astype(np.uint16)
    else:
        values = (np.arange(count, dtype=np.float32) * np.float32(0.37) - np.float32(100)).astype(np.float32)
        values[:4] = [np.nan, np.inf, -np.inf, -0.0]
    return values.reshape(height, width, channels)


def write_wide(path, image):
    """A 16-bit PPM (3 channels) or PAM (any other count; RGB_ALPHA past 4)."""
    height, width, channels = image.shape
    samples = image.astype(">u2").tobytes()
    with open(path, "wb") as out:
        if channels == 3:
            out.write(b"P6\n%d %d\n65535\n" % (width, height) + samples)
        else:
            tuple_type = {1: b"GRAYSCALE", 2: b"GRAYSCALE_ALPHA", 3: b"RGB"}.get(channels, b"RGB_ALPHA")
            out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 65535\nTUPLTYPE %s\nENDHDR\n"
                      % (width, height, channels, tuple_type) + samples)


def read_wide(path, channels):
    data = open(path, "rb").read()
    if data.startswith(b"P7"):
        end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2] if b" " in line)
        assert int(fields[b"MAXVAL"]) == 65535 and int(fields[b"DEPTH"]) == channels
        width, height, raster = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), data[end:]
    else:
        header = data.split(b"\n", 3)
        width, height = map(int, header[1].split())
        assert header[2] == b"65535"
        raster = header[3]
    return np.frombuffer(raster, ">u2").reshape(height, width, channels).astype(np.uint16)


OPTIONS = {
    "whole image": ({}, []),
    "past the image, cropped, a 16-bit background": (
        {"centre": (40, 10), "radius": (25, 20), "crop": True, "background": "#123456789ABC"},
        ["--centre", "40,10", "--radius", "25,20", "--crop", "--background", "#123456789ABC"],
    ),
    "rect2pol, an 8-bit background widened": (
        {"effect": "rect2pol", "rect": (-5, 3, 40, 50), "crop": True, "background": (0, 255, 0)},
        ["--plugin", "rect2pol", "--rect", "-5,3,40,50", "--crop", "--background", "#00FF00"],
    ),
}


@pytest.mark.parametrize("channels", [1, 2, 3, 4, 5])
@pytest.mark.parametrize("options", OPTIONS)
def test_uint16_matches_the_command_line(tmp_path, program, channels, options):
    keywords, arguments = OPTIONS[options]
    image = gradient(37, 53, channels, np.uint16)
    source, target = tmp_path / "in.pam", tmp_path / ("out.ppm" if channels == 3 else "out.pam")
    if channels == 3:
        source = tmp_path / "in.ppm"
    write_wide(source, image)
    ran = run_fxhost(program, "apply", "-q", source, target, *arguments)
    assert ran.returncode == 0, ran.stderr
    expected = read_wide(target, channels)

    got = fxhost.apply(image if channels > 1 else image[..., 0], **keywords)
    assert got.dtype == np.uint16
    np.testing.assert_array_equal(got.reshape(expected.shape), expected)


@pytest.mark.parametrize("channels", [1, 3, 4, 6])
def test_float32_is_the_maps_gather_bit_for_bit(tmp_path, program, channels):
    image = gradient(29, 41, channels, np.float32)
    m = tmp_path / "map.npy"
    ran = run_fxhost(program, "map", "-q", "--plugin", "rect2pol", "--image", "41x29", m)
    assert ran.returncode == 0, ran.stderr
    xs, ys = np.load(m)[..., 0], np.load(m)[..., 1]
    outside = xs < 0
    expected = image[np.where(outside, 0, ys), np.where(outside, 0, xs)]
    # The background 0.25, 0.5, 0.75: the colours as given, a grey image,
    # alpha and extra channels the colour's lightness.
    colour = np.array([0.25, 0.5, 0.75], np.float32)
    background = np.full(channels, np.float32(0.5))
    if channels >= 3:
        background[:3] = colour
    expected[outside] = background

    got = fxhost.apply(image, "rect2pol", background=(0.25, 0.5, 0.75))
    assert got.dtype == np.float32 and got.shape == image.shape
    np.testing.assert_array_equal(got.view(np.uint32), expected.view(np.uint32))


def test_any_byte_order_and_strides_give_the_same_result():
    image = gradient(31, 43, 3, np.uint16)
    expected = fxhost.apply(image)
    np.testing.assert_array_equal(fxhost.apply(image.astype(">u2")), expected)
    np.testing.assert_array_equal(fxhost.apply(np.asfortranarray(image)), expected)


def ramps(height, width, channels, dtype):
    """Smooth samples for resampling: each channel a ramp of its own, 16-bit
    words over the whole range or floats on -0.25..1.25."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64) / max(height, width)
    levels = np.stack([[x, y, (x + y) / 2, 1 - x][c % 4] for c in range(channels)], axis=-1)
    if dtype == np.uint16:
        return np.round(levels * 65535).astype(np.uint16)
    return (levels * 1.5 - 0.25).astype(np.float32)


def write_float_tiff(path, image):
    """A float TIFF of grey (1 channel) or grey and alpha (2), uncompressed."""
    height, width, channels = image.shape
    data = image.astype("<f4").tobytes()
    shorts = lambda *values: struct.pack("<2H", *(list(values) + [0])[:2])  # up to two, left-justified
    entries = [(256, 4, 1, struct.pack("<I", width)), (257, 4, 1, struct.pack("<I", height)),
               (258, 3, channels, shorts(*[32] * channels)), (259, 3, 1, shorts(1)), (262, 3, 1, shorts(1)),
               (273, 4, 1, None), (277, 3, 1, shorts(channels)), (278, 4, 1, struct.pack("<I", height)),
               (279, 4, 1, struct.pack("<I", len(data))), (284, 3, 1, shorts(1))]
    if channels == 2:
        entries.append((338, 3, 1, shorts(2)))  # unassociated alpha
    entries.append((339, 3, channels, shorts(*[3] * channels)))  # IEEE floats
    data_at = 8 + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHI", tag, kind, count) + (value if value is not None else struct.pack("<I", data_at))
        for tag, kind, count, value in entries) + struct.pack("<I", 0)
    with open(path, "wb") as out:
        out.write(b"II*\0" + struct.pack("<I", 8) + ifd + data)


SIZED = {
    "pol2rect, cubic": ({"size": (90, 30)}, ["--size", "90x30"]),
    "pol2rect, lanczos, a decimal circle past the image, moves": (
        {"size": (60, 20), "filter": "lanczos", "centre": (10.5, 20.25), "radius": 18, "start": 33.3,
         "rim_first": True, "background": "#123456789ABC"},
        ["--size", "60x20", "--filter", "lanczos", "--centre", "10.5,20.25", "--radius", "18", "--start", "33.3",
         "--rim-first", "--background", "#123456789ABC"]),
    "rect2pol, linear": ({"effect": "rect2pol", "size": (40, 40), "filter": "linear"},
                         ["--plugin", "rect2pol", "--size", "40x40", "--filter", "linear"]),
}


@pytest.mark.parametrize("channels", [1, 2, 3, 5])
@pytest.mark.parametrize("options", SIZED)
def test_a_sized_uint16_array_matches_the_command_line(tmp_path, program, channels, options):
    keywords, arguments = SIZED[options]
    image = ramps(41, 53, channels, np.uint16)
    source = tmp_path / ("in.ppm" if channels == 3 else "in.pam")
    target = tmp_path / ("out.ppm" if channels == 3 else "out.pam")
    write_wide(source, image)
    ran = run_fxhost(program, "apply", "-q", source, target, *arguments)
    assert ran.returncode == 0, ran.stderr
    expected = read_wide(target, channels)

    got = fxhost.apply(image if channels > 1 else image[..., 0], **keywords)
    assert got.dtype == np.uint16
    np.testing.assert_array_equal(got.reshape(expected.shape), expected)
    assert len(np.unique(got.reshape(expected.shape)[..., 0])) > 256  # more levels than 8 bits hold


@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("options", SIZED)
def test_a_sized_float32_array_matches_the_command_line(tmp_path, program, channels, options):
    keywords, arguments = SIZED[options]
    keywords = dict(keywords, background=(0.25, 0.5, 0.75)) if "background" in keywords else keywords
    arguments = [a if a != "#123456789ABC" else "0.25,0.5,0.75" for a in arguments]
    image = ramps(41, 53, channels, np.float32)
    source, target = tmp_path / "in.tif", tmp_path / "out.pam"
    write_float_tiff(source, image)
    # The command line's float result, written as 16-bit words (0..1 to
    # 0..65535 rounded, clamped), is the array's reduced the same way.
    ran = run_fxhost(program, "apply", "-q", source, target, *arguments)
    assert ran.returncode == 0, ran.stderr
    expected = read_wide(target, channels)

    got = fxhost.apply(image if channels > 1 else image[..., 0], **keywords)
    assert got.dtype == np.float32
    if options == "rect2pol, linear":  # linear filtering stays within the source's range and the background
        assert image.min() <= got.min() and got.max() <= max(image.max(), 1.0)
    words = np.clip(np.floor(np.nan_to_num(got.astype(np.float64)) * 65535 + 0.5), 0, 65535).astype(np.uint16)
    np.testing.assert_array_equal(words.reshape(expected.shape), expected)
