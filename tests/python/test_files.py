"""apply_file and apply_files: the command line's files and batch, its
messages turned into exceptions and warnings."""

import os
import struct
import zlib

import numpy as np
import pytest

import fxhost
from conftest import picture, read_image, write_image


def test_apply_file_writes_what_apply_gives(tmp_path):
    image = picture(40, 50, 3)
    write_image(tmp_path / "in.ppm", image)
    summary = fxhost.apply_file(tmp_path / "in.ppm", tmp_path / "out.ppm", rect=(5, 5, 34, 34), crop=True)
    assert summary.startswith("wrote ")
    np.testing.assert_array_equal(read_image(tmp_path / "out.ppm"), fxhost.apply(image, rect=(5, 5, 34, 34), crop=True))


def _png_with_orientation(image, orientation):
    """An RGB PNG with an eXIf chunk holding only the orientation tag."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    height, width = image.shape[:2]
    exif = b"MM\0\x2a\0\0\0\x08" + struct.pack(">HHHIHHI", 1, 0x0112, 3, 1, orientation, 0, 0)
    raw = b"".join(b"\0" + image[y].tobytes() for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"eXIf", exif) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def test_an_orientation_tag_is_turned_unless_no_orient(tmp_path):
    stored = picture(30, 44, 3)
    (tmp_path / "in.png").write_bytes(_png_with_orientation(stored, 6))  # seen a quarter turn clockwise
    seen = np.ascontiguousarray(np.rot90(stored, k=-1))
    with pytest.warns(fxhost.Note, match="quarter turn clockwise"):
        fxhost.apply_file(tmp_path / "in.png", tmp_path / "seen.ppm", rect=(3, 5, 24, 38), crop=True)
    np.testing.assert_array_equal(read_image(tmp_path / "seen.ppm"), fxhost.apply(seen, rect=(3, 5, 24, 38), crop=True))
    fxhost.apply_file(tmp_path / "in.png", tmp_path / "stored.ppm", rect=(3, 5, 24, 28), crop=True, no_orient=True)
    np.testing.assert_array_equal(read_image(tmp_path / "stored.ppm"),
                                  fxhost.apply(stored, rect=(3, 5, 24, 28), crop=True))


def test_a_conversion_is_a_note_warning(tmp_path):
    write_image(tmp_path / "in.pam", picture(20, 20, 4))
    with pytest.warns(fxhost.Note, match="alpha"):
        fxhost.apply_file(tmp_path / "in.pam", tmp_path / "out.ppm")


@pytest.mark.parametrize("make,error,words", [
    (lambda d: (d / "missing.ppm", d / "out.ppm"), FileNotFoundError, "missing.ppm"),
    (lambda d: (d / "in.ppm", d / "no-folder" / "out.ppm"), OSError, "no-folder"),
    (lambda d: (d / "bad.ppm", d / "out.ppm"), ValueError, "bad.ppm"),
])
def test_file_errors_carry_the_command_lines_message(tmp_path, make, error, words):
    write_image(tmp_path / "in.ppm", picture(10, 10, 3))
    (tmp_path / "bad.ppm").write_bytes(b"P6\n10 10\n255\nshort")
    src, dst = make(tmp_path)
    with pytest.raises(error, match=words):
        fxhost.apply_file(src, dst)
    assert not os.path.exists(dst)


def test_apply_files_reports_each_failure_and_writes_the_rest(tmp_path):
    inputs = []
    for i in range(4):
        write_image(tmp_path / f"in{i}.ppm", picture(30, 30, 3, seed=i))
        inputs.append(tmp_path / f"in{i}.ppm")
    (tmp_path / "broken.ppm").write_bytes(b"P6\n")
    out = tmp_path / "out"
    out.mkdir()
    result = fxhost.apply_files(inputs + [tmp_path / "broken.ppm"], out, jobs=2, format="pam")
    assert result.summary == "5 files: 4 written, 1 failed"
    assert result.status == 2 and list(result.failed) == [str(tmp_path / "broken.ppm")]
    for i in range(4):
        np.testing.assert_array_equal(read_image(out / f"in{i}.pam"), fxhost.apply(picture(30, 30, 3, seed=i)))
    with pytest.raises(FileNotFoundError, match="output directory does not exist"):
        fxhost.apply_files(inputs, tmp_path / "nowhere")
    with pytest.raises(ValueError, match="--start takes a direction"):
        fxhost.apply_files(inputs, out, start="north")


def test_the_command_lines_files_from_and_shards_split_a_batch(tmp_path, program):
    import subprocess
    names = []
    for i in range(7):
        write_image(tmp_path / f"s{i}.ppm", picture(20, 20, 3, seed=i))
        names.append(str(tmp_path / f"s{i}.ppm"))
    (tmp_path / "list").write_text("\n".join(names[1:]) + "\n\n")
    written = []
    for shard in (1, 2, 3):
        out = tmp_path / f"out{shard}"
        out.mkdir()
        ran = subprocess.run([program, "apply", "--files-from", "-", "--shard", f"{shard}/3", "--out-dir", out,
                              names[0]], input=(tmp_path / "list").read_text(), capture_output=True, text=True)
        assert ran.returncode == 0, ran.stderr
        written.append(sorted(os.listdir(out)))
    # Interleaved parts of the operands followed by the list.
    assert written == [["s0.ppm", "s3.ppm", "s6.ppm"], ["s1.ppm", "s4.ppm"], ["s2.ppm", "s5.ppm"]]
    for arguments, words in [(["--shard", "0/3"], "--shard takes I/N"), (["--shard", "2/1"], "--shard takes I/N"),
                             (["--files-from", str(tmp_path / "nolist")], "No such file"),
                             (["--files-from", str(tmp_path / "list"), names[0], str(tmp_path / "x.ppm")],
                              "needs --out-dir")]:
        out_dir = [] if "needs --out-dir" in words else ["--out-dir", tmp_path]
        ran = subprocess.run([program, "apply", *out_dir, *arguments],
                             capture_output=True, text=True)
        assert ran.returncode == 2 and words in ran.stderr, (arguments, ran.stderr)
