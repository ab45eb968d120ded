"""Bad arrays and options give Python exceptions carrying a one-line
message, never a crash; options not built yet name themselves."""

import numpy as np
import pytest

import fxhost
from conftest import picture

RGB = picture(20, 30, 3)

BAD_IMAGES = [
    ("int32 samples", np.zeros((8, 8), np.int32), {}, ValueError, "dtype"),
    ("float64 samples", np.zeros((8, 8, 3)), {}, ValueError, "dtype"),
    ("objects", np.array([[object()]]), {}, ValueError, "dtype"),
    ("one dimension", np.zeros(64, np.uint8), {}, ValueError, "shape"),
    ("four dimensions", np.zeros((2, 8, 8, 3), np.uint8), {}, ValueError, "shape"),
    ("no rows", np.zeros((0, 8, 3), np.uint8), {}, ValueError, "empty"),
    ("no columns", np.zeros((8, 0), np.uint8), {}, ValueError, "empty"),
    ("no channels", np.zeros((8, 8, 0), np.uint8), {}, ValueError, "empty"),
    ("too wide", np.lib.stride_tricks.as_strided(np.zeros(3, np.uint8), (4, 40000, 3), (0, 0, 1)), {}, ValueError,
     "the image has"),
    ("huge declared shape", np.lib.stride_tricks.as_strided(np.zeros(1, np.uint8), (1 << 30, 1 << 30), (0, 0)), {},
     ValueError, "the image has"),
    ("a string", "not an image", {}, ValueError, "dtype"),
    ("bool with channels", np.zeros((8, 8, 3), bool), {}, ValueError, "bilevel"),
    ("CMYK of three", RGB, {"mode": "CMYK"}, ValueError, "CMYK"),
    ("unknown mode", RGB, {"mode": "HSV"}, ValueError, "mode"),
    ("palette beside RGB", RGB, {"palette": np.zeros((4, 3), np.uint8)}, ValueError, "indexed"),
    ("palette of 2 columns", RGB[..., 0], {"palette": np.zeros((4, 2), np.uint8)}, ValueError, "palette"),
    ("empty palette", RGB[..., 0], {"palette": np.zeros((0, 3), np.uint8)}, ValueError, "palette"),
    ("index past the palette", RGB[..., 0], {"palette": np.zeros((4, 3), np.uint8)}, ValueError, "past the palette"),
    ("uint16 beside a palette", np.zeros((8, 8), np.uint16), {"palette": np.zeros((4, 3), np.uint8)}, ValueError,
     "indexed"),
    ("float32 CMYK of three", np.zeros((8, 8, 3), np.float32), {"mode": "CMYK"}, ValueError, "CMYK"),
    ("float32 too wide", np.lib.stride_tricks.as_strided(np.zeros(1, np.float32), (4, 40000, 3), (0, 0, 0)), {},
     ValueError, "the image has"),
    ("a float background past 1", np.zeros((8, 8, 3), np.float32), {"background": (0.5, 2.0, 0)}, ValueError,
     "0 to 1"),
    ("a 16-bit background of 11 digits", np.zeros((8, 8, 2), np.uint8), {"background": "#123456789AB"}, ValueError,
     "background"),
]


@pytest.mark.parametrize("label,image,keywords,error,words", BAD_IMAGES, ids=[case[0] for case in BAD_IMAGES])
def test_bad_images_raise(label, image, keywords, error, words):
    with pytest.raises(error, match=words):
        fxhost.apply(image, **keywords)


BAD_OPTIONS = [
    ({"rect": (0, 0, 5)}, ValueError, "rect takes"),
    ({"rect": (50, 50, 60, 60)}, ValueError, "overlap"),
    ({"rect": (5, 5, 2, 2)}, ValueError, ""),
    ({"rect": (0, 0, 1.5, 3)}, ValueError, "integers"),
    ({"rect": (-40000, 0, 40000, 10)}, ValueError, "span"),
    ({"centre": (5, 5)}, ValueError, "go together"),
    ({"centre": (5, 5), "radius": 3, "rect": (0, 0, 4, 4)}, ValueError, "not both"),
    ({"centre": (5, 5), "radius": -1}, ValueError, "radius"),
    ({"background": "#12345"}, ValueError, "background"),
    ({"background": (0, 0, 256)}, ValueError, "background"),
    ({"effect": "no-such-effect"}, ValueError, "cannot find the plug-in no-such-effect.so"),
    ({"effect": "/nonexistent/effect.so"}, ValueError, "/nonexistent/effect.so"),
    ({"progress": 5}, ValueError, "progress"),
    # The shaping options, with the command line's messages.
    ({"size": (0, 5)}, ValueError, "--size takes the strip's columns and rows as AxR"),
    ({"size": "100"}, ValueError, "--size takes the strip's columns and rows as AxR"),
    ({"size": (100, 720), "filter": "bogus"}, ValueError, "--filter takes nearest, linear, cubic or lanczos, not 'bogus'"),
    ({"start": "north"}, ValueError, "--start takes a direction in degrees"),
    ({"inner": 3}, ValueError, "--inner changes the strip's height: give --crop too"),
    ({"inner": 0.5, "crop": True}, ValueError, "--inner takes a radius in whole pixels"),
    ({"inner": 10, "crop": True}, ValueError, "--inner 10 leaves no row of a strip of 20 rows"),
    ({"size": (30, 10), "centre": (10.5, 10), "radius": 0}, ValueError, "radius"),
    ({"effect": "rect2pol", "size": (90, 20), "inner": 10}, ValueError, "is not inside the disc's vertical radius"),
    ({"size": (30, 10), "rect": (40, 40, 60, 60)}, ValueError, "does not overlap the 30 x 20 image"),
]


@pytest.mark.parametrize("keywords,error,words", BAD_OPTIONS, ids=[str(case[0]) for case in BAD_OPTIONS])
def test_bad_options_raise(keywords, error, words):
    with pytest.raises(error, match=words):
        fxhost.apply(RGB, **keywords)


def test_a_plug_in_that_does_not_load_is_a_value_error(tmp_path):
    fake = tmp_path / "broken.so"
    fake.write_bytes(b"not a shared library")
    with pytest.raises(ValueError, match=str(fake)):
        fxhost.apply(RGB, str(fake))
    np.testing.assert_array_equal(fxhost.apply(RGB), fxhost.apply(RGB))  # still usable
