"""fxhost.apply on arrays against the command line on the same image
written to a file: every pixel type, with and without a rectangle, a
rectangle past the image with its background, cropping, both effects."""

import numpy as np
import pytest

import fxhost
from conftest import picture, read_image, run_fxhost, write_image

# The images: label -> (array, palette, mode, file extension).
rng = np.random.default_rng(7)
PALETTE = rng.integers(0, 256, (16, 3), dtype=np.uint8)
IMAGES = {
    "bilevel": (picture(61, 83, 1) > 128, None, None, "pbm"),
    "grey": (picture(61, 83, 1), None, None, "pgm"),
    "indexed": ((picture(61, 83, 1) % 16).astype(np.uint8), PALETTE, None, "png"),
    "rgb": (picture(61, 83, 3), None, None, "ppm"),
    "rgba": (picture(61, 83, 4), None, None, "pam"),
    "cmyk": (picture(61, 83, 4, seed=3), None, "CMYK", "pam"),
}
# The options as keywords and as the command line's arguments.
OPTIONS = {
    "whole image": ({}, []),
    "rectangle inside": ({"rect": (10, 5, 69, 44)}, ["--rect", "10,5,69,44"]),
    "past the image, cropped": (
        {"centre": (70, 10), "radius": (25, 20), "crop": True, "background": "#203040"},
        ["--centre", "70,10", "--radius", "25,20", "--crop", "--background", "#203040"],
    ),
    "rect2pol, cropped": ({"effect": "rect2pol", "rect": (-5, 3, 40, 50), "crop": True, "background": (0, 255, 0)},
                          ["--plugin", "rect2pol", "--rect", "-5,3,40,50", "--crop", "--background", "#00FF00"]),
}


@pytest.mark.parametrize("kind", IMAGES)
@pytest.mark.parametrize("options", OPTIONS)
def test_apply_matches_the_command_line(tmp_path, program, kind, options):
    image, palette, mode, extension = IMAGES[kind]
    keywords, arguments = OPTIONS[options]
    source = tmp_path / f"in.{extension}"
    write_image(source, image, palette, cmyk=mode == "CMYK")
    # The command line writes an indexed result as RGB to a PPM: compared
    # through the palette.
    target = tmp_path / f"out.{'ppm' if palette is not None else extension}"
    ran = run_fxhost(program, "apply", "-q", source, target, *arguments)
    assert ran.returncode == 0, ran.stderr
    expected = read_image(target)

    got = fxhost.apply(image, palette=palette, mode=mode, **keywords)
    if palette is not None:
        indices, returned = got
        np.testing.assert_array_equal(returned, palette)
        assert indices.dtype == np.uint8
        # The command line converts an index past the palette to black.
        got = np.concatenate([palette, np.zeros((256 - len(palette), 3), np.uint8)])[indices]
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


def test_runs_one_after_another_are_each_the_command_lines(tmp_path, program):
    # A run of the same layouts as the run before takes over its frames: on
    # another image, with the other effect, after a stopped run; between
    # them, layouts that replace the frames (alpha, another size, wide).
    from test_precision import read_wide, write_wide

    first, second = picture(70, 90, 3, seed=11), picture(70, 90, 3, seed=12)
    wide = picture(70, 90, 3, seed=15).astype(np.uint16) * 257
    steps = [
        ("first", first, {}, []),
        ("second, on its frames", second, {}, []),
        ("rect2pol on them", first, {"effect": "rect2pol"}, ["--plugin", "rect2pol"]),
        ("stopped half-way", second, {"progress": lambda fraction: fraction < 0.5}, None),
        ("after the stop", second, {"rect": (5, 4, 80, 60)}, ["--rect", "5,4,80,60"]),
        ("with alpha", picture(70, 90, 4, seed=13), {}, []),
        ("another size", picture(71, 90, 3, seed=14), {}, []),
        ("16-bit", wide, {}, []),
        ("16-bit, on its frames", wide[::-1], {}, []),
        ("the first again", first, {}, []),
    ]
    for index, (label, image, keywords, arguments) in enumerate(steps):
        if arguments is None:
            with pytest.raises(fxhost.CancelledError):
                fxhost.apply(image, **keywords)
            continue
        extension = "pam" if image.shape[2] == 4 else "ppm"
        source, target = tmp_path / f"in{index}.{extension}", tmp_path / f"out{index}.{extension}"
        (write_wide if image.dtype == np.uint16 else write_image)(source, image)
        ran = run_fxhost(program, "apply", "-q", source, target, *arguments)
        assert ran.returncode == 0, ran.stderr
        expected = read_wide(target, 3) if image.dtype == np.uint16 else read_image(target)
        np.testing.assert_array_equal(fxhost.apply(image, **keywords), expected, err_msg=label)


def test_any_strides_and_read_only_arrays_give_the_same_result():
    image = picture(50, 64, 3)
    plain = fxhost.apply(image)
    fortran = np.asfortranarray(image)
    read_only = image.copy()
    read_only.flags.writeable = False
    wider = np.zeros((50, 128, 3), np.uint8)
    wider[:, ::2] = image
    for label, variant in [("Fortran order", fortran), ("read-only", read_only), ("every other column", wider[:, ::2]),
                           ("a memoryview", memoryview(image))]:
        np.testing.assert_array_equal(fxhost.apply(variant), plain, err_msg=label)
    # Negative strides read as their copies do.
    for label, variant in [("rows reversed", image[::-1]), ("columns reversed", image[:, ::-1]),
                           ("one channel of three", image[..., 1])]:
        np.testing.assert_array_equal(fxhost.apply(variant), fxhost.apply(variant.copy()), err_msg=label)
    # (H, W, 1) is grey, and stays three-dimensional.
    grey = picture(50, 64, 1)
    np.testing.assert_array_equal(fxhost.apply(grey[..., None])[..., 0], fxhost.apply(grey))


def test_progress_reports_fractions_and_can_cancel():
    image = picture(80, 80, 4)
    seen = []
    fxhost.apply(image, progress=seen.append)
    assert seen and all(0 <= f <= 1 for f in seen) and seen == sorted(seen)
    assert seen[-1] > 0.9  # both planes, the alpha the second half
    with pytest.raises(fxhost.CancelledError):
        fxhost.apply(image, progress=lambda fraction: fraction < 0.3)

    def failing(fraction):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        fxhost.apply(image, progress=failing)
    # The module runs again after a stopped run.
    np.testing.assert_array_equal(fxhost.apply(image), fxhost.apply(image))


def test_ctrl_c_stops_a_run():
    import _thread

    image = picture(300, 300, 3)
    with pytest.raises(KeyboardInterrupt):
        fxhost.apply(image, progress=lambda fraction: _thread.interrupt_main())
    np.testing.assert_array_equal(fxhost.apply(image), fxhost.apply(image))


def test_plugins_lists_both_effects_and_effect_takes_a_path():
    found = {effect.name: effect for effect in fxhost.plugins()}
    assert found["Polar To Rectangular"].module == "FX"
    assert found["Rectangular To Polar"].module == "FXR2P"
    image = picture(40, 40, 3)
    np.testing.assert_array_equal(fxhost.apply(image, found["Rectangular To Polar"].file),
                                  fxhost.apply(image, "rect2pol"))
