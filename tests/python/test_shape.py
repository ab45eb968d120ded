"""The strip's moves and size (start, anticlockwise, rim_first, inner,
size, filter, decimal circles) through fxhost.apply against the command
line on the same image written to a file: the exact moves give its moved
pixels, the shaped runs its shaped result, byte for byte; apply_file
passes the same options to it."""

import warnings

import numpy as np
import pytest

import fxhost
from conftest import picture, read_image, run_fxhost, write_image

PALETTE = np.random.default_rng(5).integers(0, 256, (16, 3), dtype=np.uint8)
# label -> (array, palette, mode, file extension, extension of the result the command line writes)
IMAGES = {
    "bilevel": (picture(61, 83, 1) > 128, None, None, "pbm", "pbm"),
    "grey": (picture(61, 83, 1), None, None, "pgm", "pgm"),
    "indexed": ((picture(61, 83, 1) % 16).astype(np.uint8), PALETTE, None, "png", "ppm"),
    "rgb": (picture(61, 83, 3), None, None, "ppm", "ppm"),
    "rgba": (picture(61, 83, 4), None, None, "pam", "pam"),
    "cmyk": (picture(61, 83, 4, seed=3), None, "CMYK", "pam", "pam"),
}
# The option sets, as keywords and as the command line's arguments.
OPTIONS = {
    "start": ({"start": 90}, ["--start", "90"]),
    "start, anticlockwise, rim first": ({"start": -45.5, "anticlockwise": True, "rim_first": True},
                                        ["--start", "-45.5", "--anticlockwise", "--rim-first"]),
    "inner, cropped rectangle": ({"inner": 6, "crop": True, "rect": (10, 5, 69, 44)},
                                 ["--inner", "6", "--crop", "--rect", "10,5,69,44"]),
    "moves without crop, past the image": ({"start": 200, "centre": (70, 10), "radius": 25, "background": "#204060"},
                                           ["--start", "200", "--centre", "70,10", "--radius", "25",
                                            "--background", "#204060"]),
    "rect2pol moves": ({"effect": "rect2pol", "inner": 4, "crop": True, "start": 30, "rim_first": True},
                       ["--plugin", "rect2pol", "--inner", "4", "--crop", "--start", "30", "--rim-first"]),
    "size": ({"size": (90, 20)}, ["--size", "90x20"]),
    "size, lanczos, decimal circle, moves": (
        {"size": (45, 16), "filter": "lanczos", "centre": (40.5, 30.25), "radius": (20, 18.5), "start": 33.3,
         "anticlockwise": True, "inner": 4},
        ["--size", "45x16", "--filter", "lanczos", "--centre", "40.5,30.25", "--radius", "20,18.5", "--start", "33.3",
         "--anticlockwise", "--inner", "4"]),
    "filter alone, rectangle past the image": ({"filter": "nearest", "rect": (50, -10, 99, 39), "background": (0, 90, 0)},
                                               ["--filter", "nearest", "--rect", "50,-10,99,39",
                                                "--background", "#005A00"]),
    "rect2pol sized": ({"effect": "rect2pol", "size": (50, 40), "rim_first": True, "filter": "linear"},
                       ["--plugin", "rect2pol", "--size", "50x40", "--rim-first", "--filter", "linear"]),
}


@pytest.mark.parametrize("kind", IMAGES)
@pytest.mark.parametrize("options", OPTIONS)
def test_shaping_matches_the_command_line(tmp_path, program, kind, options):
    image, palette, mode, extension, out_extension = IMAGES[kind]
    keywords, arguments = OPTIONS[options]
    sized = "size" in keywords or "filter" in keywords
    if sized and kind == "bilevel":
        out_extension = "pgm"  # resampled as grey
    source, target = tmp_path / f"in.{extension}", tmp_path / f"out.{out_extension}"
    write_image(source, image, palette, cmyk=mode == "CMYK")
    ran = run_fxhost(program, "apply", "-q", source, target, *arguments)
    assert ran.returncode == 0, ran.stderr
    expected = read_image(target)
    notes = [line[len("fxhost: note: "):] for line in ran.stderr.splitlines() if line.startswith("fxhost: note: ")]

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = fxhost.apply(image, palette=palette, mode=mode, **keywords)
    told = [str(w.message) for w in caught if issubclass(w.category, fxhost.Note)]
    if palette is not None and not sized:
        indices, _ = got
        got = palette[indices]
    if sized and kind in ("bilevel", "indexed"):
        assert got.dtype == np.uint8 and any("resampled as" in text for text in told), told
    else:
        # The command line's notes (a start rounded to a whole column) are the warnings.
        assert told == [note for note in notes if note.startswith("--start")]
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


def test_grey_and_alpha_run_shaped_as_the_command_line_runs_them(tmp_path, program):
    image = picture(61, 83, 2)
    height, width = image.shape[:2]
    (tmp_path / "in.pam").write_bytes(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n"
                                      b"ENDHDR\n" % (width, height) + image.tobytes())
    ran = run_fxhost(program, "apply", "-q", tmp_path / "in.pam", tmp_path / "out.pam", "--size", "90x20",
                     "--start", "45")
    assert ran.returncode == 0, ran.stderr
    np.testing.assert_array_equal(fxhost.apply(image, size=(90, 20), start=45), read_image(tmp_path / "out.pam"))


def test_wide_arrays_move_exactly():
    wide = (picture(40, 50, 3).astype(np.uint16) * 257 + np.arange(50, dtype=np.uint16)[:, None])
    moved = fxhost.apply(wide, effect="rect2pol", start=90, inner=3, crop=True, background="#102030")
    # Each byte plane moves alike: the high bytes are the 8-bit run's.
    high = fxhost.apply((wide >> 8).astype(np.uint8), effect="rect2pol", start=90, inner=3, crop=True,
                        background="#102030")
    np.testing.assert_array_equal((moved >> 8).astype(np.uint8), high)
    # The distances below the inner radius are the 16-bit background, both bytes.
    centre = moved[moved.shape[0] // 2, moved.shape[1] // 2]
    np.testing.assert_array_equal(centre, [0x1010, 0x2020, 0x3030])


def test_a_large_image_runs_sized_and_its_exact_refusal_names_size():
    wide = np.zeros((20, 20000, 3), np.uint8)
    wide[:, ::7] = 200
    with pytest.raises(ValueError, match="with --size AxR"):
        fxhost.apply(wide)
    assert fxhost.apply(wide, size=(360, 20)).shape == (20, 360, 3)


def test_shaped_progress_reports_and_cancels():
    image = picture(80, 80, 4)
    seen = []
    fxhost.apply(image, size=(90, 30), progress=seen.append)
    assert seen and seen == sorted(seen) and 0 <= seen[0] and seen[-1] <= 1 and seen[-1] > 0.9
    with pytest.raises(fxhost.CancelledError):
        fxhost.apply(image, size=(90, 30), progress=lambda fraction: fraction < 0.3)


def test_apply_file_passes_the_shaping_options(tmp_path):
    image = picture(61, 83, 3)
    write_image(tmp_path / "in.ppm", image)
    keywords = {"size": (45, 20), "centre": (40.5, 30), "radius": 25, "start": 270, "rim_first": True}
    fxhost.apply_file(tmp_path / "in.ppm", tmp_path / "out.ppm", **keywords)
    np.testing.assert_array_equal(read_image(tmp_path / "out.ppm"), fxhost.apply(image, **keywords))
    out = tmp_path / "batch"
    out.mkdir()
    result = fxhost.apply_files([tmp_path / "in.ppm"], out, effect="rect2pol", inner=2, crop=True, start=90)
    assert result.status == 0, result
    np.testing.assert_array_equal(read_image(out / "in.ppm"),
                                  fxhost.apply(image, "rect2pol", inner=2, crop=True, start=90))
