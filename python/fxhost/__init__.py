"""fxhost: the image-effect plug-ins (Polar To Rectangular, Rectangular To
Polar, and any other effect of the interface) on NumPy arrays and files.

Arrays run in this process on the host library, exactly as the fxhost
command line runs an image: the same canvas, background and rectangle, the
same pixels. Files go through the fxhost program carried beside this
module, so their formats, conversions, metadata, batches and messages are
the command line's own.

    >>> import numpy as np, fxhost
    >>> disc = np.zeros((256, 256, 3), np.uint8)
    >>> strip = fxhost.apply(disc)                       # pol2rect on the whole image
    >>> back = fxhost.apply(strip, "rect2pol")            # and the way back
    >>> fxhost.apply(disc, centre=(128, 128), radius=100, crop=True).shape
    (201, 201, 3)
"""

from __future__ import annotations

import errno as _errno
import os as _os
import signal as _signal
import subprocess as _subprocess
import warnings as _warnings
from typing import NamedTuple as _NamedTuple

import numpy as _np

from . import _fxhost

__all__ = [
    "apply",
    "apply_file",
    "apply_files",
    "plugins",
    "program",
    "Effect",
    "BatchResult",
    "EffectError",
    "CancelledError",
    "Note",
]


class EffectError(RuntimeError):
    """The effect's run failed (the command line's exit status 1): the
    plug-in refused or failed, its lines could not be paged, memory ran out.
    The message is the command line's one line."""


class CancelledError(EffectError):
    """The progress callback returned False: the run was stopped and no
    result was made."""


class Note(UserWarning):
    """A note of the command line about a file (a conversion made on the way
    in or out, metadata that could not be kept), given as a warning."""


_fxhost._set_errors(EffectError, CancelledError, Note)


class Effect(_NamedTuple):
    """A plug-in found: its effect's name, its module name and its file."""

    name: str
    module: str
    file: str


def plugins() -> list[Effect]:
    """The effects found, in the search order: the plug-ins beside this
    module, then those in the folders of FX_PLUGIN_PATH. `apply`'s `effect=`
    takes an effect's file name ("pol2rect") or a path."""
    return [Effect(*entry) for entry in _fxhost._plugins()]


def program() -> str:
    """The fxhost program this module runs for files."""
    return _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "fxhost")


# The shaping options, keyword -> the option of the host library's table
# (the command line's name): size, filter, start, anticlockwise, rim_first,
# inner.
_SHAPE_OPTIONS = {name.lstrip("-").replace("-", "_"): name for name, _, _ in _fxhost._shape_options()}


def _shape(values: dict) -> list[tuple[str, str]]:
    """The shaping keywords given as (option, text) pairs, the text as the
    command line takes it; the host library reads and checks them."""
    pairs = []
    for keyword, option in _SHAPE_OPTIONS.items():
        value = values.get(keyword)
        if value is None or value is False or (keyword in ("start", "inner") and value == 0 and
                                               not isinstance(value, bool)):
            continue
        if value is True:
            text = ""
        elif keyword == "size" and not isinstance(value, str):
            try:
                columns, rows = value
            except (TypeError, ValueError):
                raise ValueError(f"size takes (columns, rows) or 'AxR', not {value!r}") from None
            text = f"{columns}x{rows}"
        elif isinstance(value, (float, _np.floating)):
            text = repr(float(value))
        else:
            text = str(value)
        pairs.append((option, text))
    return pairs


def _sized(pairs) -> bool:
    return any(option in ("--size", "--filter") for option, _ in pairs)


def _number(value, what: str) -> float:
    if isinstance(value, (bool, _np.bool_)) or not isinstance(value, (int, float, _np.integer, _np.floating)):
        raise ValueError(f"{what} takes numbers, not {value!r}")
    return float(value)


def _circle(centre, radius):
    """A shaped run's circle (x, y, rx, ry), decimals allowed, or None."""
    if centre is None and radius is None:
        return None
    if centre is None or radius is None:
        raise ValueError("centre and radius go together: give both")
    try:
        x, y = centre
    except (TypeError, ValueError):
        raise ValueError(f"centre takes two numbers (x, y), not {centre!r}") from None
    radii = list(radius) if isinstance(radius, (tuple, list)) else [radius, radius]
    if len(radii) != 2:
        raise ValueError(f"radius takes r or (rx, ry), not {radius!r}")
    circle = [_number(x, "centre"), _number(y, "centre")] + [_number(r, "radius") for r in radii]
    if not all(abs(v) <= 65535 for v in circle) or circle[2] <= 0 or circle[3] <= 0:
        raise ValueError(f"radius takes r or (rx, ry), each above 0, and centre numbers within 65535, not "
                         f"{centre!r} and {radius!r}")
    return circle


def _decimal(value) -> str:
    return repr(float(value)) if isinstance(value, (float, _np.floating)) else str(int(value))


def _integer(value, what: str, low: int, high: int) -> int:
    if isinstance(value, (bool, _np.bool_)) or not isinstance(value, (int, _np.integer)):
        raise ValueError(f"{what} takes integers, not {value!r}")
    if not low <= int(value) <= high:
        raise ValueError(f"{what} takes integers from {low} to {high}, not {int(value)}")
    return int(value)


def _rectangle(rect, centre, radius):
    """(L, T, R, B) inclusive, or None for the whole image."""
    if centre is not None or radius is not None:
        if centre is None or radius is None:
            raise ValueError("centre and radius go together: give both")
        if rect is not None:
            raise ValueError("give the rectangle either with rect or with centre and radius, not both")
        try:
            x, y = centre
        except (TypeError, ValueError):
            raise ValueError(f"centre takes two integers (x, y), not {centre!r}") from None
        x = _integer(x, "centre", -65535, 65535)
        y = _integer(y, "centre", -65535, 65535)
        if isinstance(radius, (tuple, list)):
            if len(radius) != 2:
                raise ValueError(f"radius takes r or (rx, ry), not {radius!r}")
            rx, ry = (_integer(r, "radius", 0, 32767) for r in radius)
        else:
            rx = ry = _integer(radius, "radius", 0, 32767)
        return [x - rx, y - ry, x + rx, y + ry]
    if rect is None:
        return None
    try:
        corners = list(rect)
    except TypeError:
        raise ValueError(f"rect takes (left, top, right, bottom), not {rect!r}") from None
    if len(corners) != 4:
        raise ValueError(f"rect takes (left, top, right, bottom), inclusive, not {rect!r}")
    return [_integer(c, "rect", -65535, 65535) for c in corners]


def _background(background) -> list[int]:
    """Colour bytes 0, 1, 2 from (r, g, b), "#RRGGBB" or "RRGGBB" (white when
    None)."""
    if background is None:
        return [255, 255, 255]
    if isinstance(background, str):
        text = background[1:] if background.startswith("#") else background
        if len(text) == 6 and all(c in "0123456789abcdefABCDEF" for c in text):
            return [int(text[i : i + 2], 16) for i in (0, 2, 4)]
        raise ValueError(f"background takes (r, g, b), '#RRGGBB' or 'RRGGBB', not {background!r}")
    try:
        channels = list(background)
    except TypeError:
        raise ValueError(f"background takes (r, g, b), '#RRGGBB' or 'RRGGBB', not {background!r}") from None
    if len(channels) != 3:
        raise ValueError(f"background takes three bytes (r, g, b), not {background!r}")
    return [_integer(c, "background", 0, 255) for c in channels]


def _kind(array: _np.ndarray, palette, mode) -> str:
    """The frames' pixel type for the array, from its dtype, shape, palette
    and mode."""
    if mode is not None and (not isinstance(mode, str) or mode.upper() != "CMYK"):
        raise ValueError(f"mode takes None or 'CMYK', not {mode!r}")
    native = array.dtype.newbyteorder("=") if array.dtype.kind in "uf" else array.dtype
    if native in (_np.uint16, _np.float32):
        if array.ndim not in (2, 3) or array.size == 0:
            raise ValueError(f"the image must have the shape (H, W) or (H, W, C), not empty, not {array.shape}")
        return "wide"
    if array.dtype not in (_np.uint8, _np.bool_):
        raise ValueError(f"the image's dtype must be uint8, uint16, float32 or bool (bilevel), not {array.dtype}")
    if array.ndim not in (2, 3):
        raise ValueError(f"the image must have the shape (H, W) or (H, W, C), not {array.shape}")
    channels = array.shape[2] if array.ndim == 3 else 1
    if channels == 0 or array.shape[0] == 0 or array.shape[1] == 0:
        raise ValueError(f"the image is empty: its shape is {array.shape}")
    if channels == 2 or channels > 4:
        return "wide"
    if array.dtype == _np.bool_:
        if channels != 1 or palette is not None or mode is not None:
            raise ValueError("a bool (bilevel) image has the shape (H, W), without palette or mode")
        return "bilevel"
    if palette is not None:
        if channels != 1 or mode is not None:
            raise ValueError("an indexed image is (H, W) uint8 indices beside its palette, without mode")
        return "indexed"
    if mode is not None:
        if channels != 4:
            raise ValueError(f"mode='CMYK' takes (H, W, 4) arrays, not {array.shape}")
        return "cmyk"
    return {1: "grey", 3: "rgb", 4: "rgba"}[channels]


def _wide(array: _np.ndarray, palette, mode) -> tuple[_np.ndarray, str, int]:
    """A wide image (uint16 or float32 samples, or channels other than 1, 3
    and 4) as the byte-plane runs take it: the array as (H, W, C), what its
    first channels are and how many extra channels follow them (the native
    side makes it C-contiguous in the machine's byte order once its size is
    checked)."""
    if palette is not None:
        raise ValueError("an indexed image is (H, W) uint8 indices beside its palette")
    channels = array.shape[2] if array.ndim == 3 else 1
    if mode is not None:
        if channels < 4:
            raise ValueError(f"mode='CMYK' takes (H, W, 4 or more) arrays, not {array.shape}")
        kind, extras = "cmyk", channels - 4
    else:
        kind, extras = {1: ("grey", 0), 2: ("grey+alpha", 0), 3: ("rgb", 0)}.get(channels, ("rgba", channels - 4))
    return array.reshape(array.shape[0], array.shape[1], channels), kind, extras


def _background_text(background) -> str:
    """The background as the byte-plane runs take it: "#RRGGBB" from
    (r, g, b) bytes or the same text, "#RRRRGGGGBBBB" (16-bit), or three
    values 0..1 as "r,g,b" (float images); white when None."""
    if background is None:
        return "#FFFFFF"
    if isinstance(background, str):
        text = background[1:] if background.startswith("#") else background
        if len(text) in (6, 12) and all(c in "0123456789abcdefABCDEF" for c in text):
            return "#" + text
        raise ValueError(
            f"background takes (r, g, b), '#RRGGBB', '#RRRRGGGGBBBB' or three values 0..1, not {background!r}"
        )
    try:
        channels = list(background)
    except TypeError:
        raise ValueError(f"background takes (r, g, b) or three values 0..1, not {background!r}") from None
    if len(channels) != 3:
        raise ValueError(f"background takes three channels, not {background!r}")
    if all(isinstance(c, (int, _np.integer)) and not isinstance(c, bool) for c in channels):
        return "#%02X%02X%02X" % tuple(_integer(c, "background", 0, 255) for c in channels)
    values = [float(c) for c in channels]
    if not all(0 <= v <= 1 for v in values):
        raise ValueError(f"background values must be 0 to 1, not {background!r}")
    return ",".join(repr(v) for v in values)


def apply(
    image,
    effect="pol2rect",
    *,
    rect=None,
    centre=None,
    radius=None,
    background=None,
    crop=False,
    size=None,
    filter=None,
    start=0,
    anticlockwise=False,
    rim_first=False,
    inner=0,
    palette=None,
    mode=None,
    progress=None,
):
    """Runs an effect on an image array and returns the result as a new array.

    image: a NumPy array, or anything with the buffer protocol, of shape
        (H, W) or (H, W, C): bool is bilevel (True light); uint8 with C = 1
        grey, 3 RGB, 4 RGBA (the alpha runs as a plane of its own, as the
        command line runs it), or with mode="CMYK" four CMYK samples; uint8
        indices (H, W) with `palette` are indexed. Any strides are read.
        uint16 and float32 run at their precision, as byte planes, and so
        do other channel counts: C = 2 is grey and alpha, C > 4 RGBA (or
        with mode="CMYK" the inks) and extra channels; the result has the
        image's dtype and shape.
    effect: the plug-in's file name ("pol2rect", "rect2pol") or a path.
    rect: (left, top, right, bottom), inclusive; or centre=(x, y) with
        radius=r or (rx, ry). It may reach past the image if it overlaps it:
        what lies outside is the background colour (alpha 0).
    background: (r, g, b), "#RRGGBB" or "RRGGBB"; white by default. For
        uint16 and float32 images also "#RRRRGGGGBBBB" (16-bit) and three
        values 0..1 (r, g, b as floats); an 8-bit colour is widened.
    crop: return only the rectangle (the strip or the disc), not the image.
    palette: N x 3 uint8 for an indexed image; the result is then
        (indices, palette).
    progress: called with the fraction done (0 to 1); returning False stops
        the run (CancelledError). Ctrl-C stops it too (KeyboardInterrupt).
    start: the direction of the strip's first column, in degrees clockwise
        on the screen from 3 o'clock (270 is 12 o'clock); without `size`
        rounded to a whole column (a `Note` warning says to what).
    anticlockwise: the strip's directions turn the other way.
    rim_first: the strip's first row is the rim, its last the centre.
    inner: the distances start at this many pixels (whole pixels), so a
        ring fills the strip; without `size` it needs crop=True.
        Without `size`, these four move the effect's own pixels: the result
        holds only pixels the effect wrote, as the command line's.
    size: (columns, rows) or "AxR": the strip (for rect2pol, the disc) at
        that size, shaped by the host library around the exact effect (the
        circle resampled, the effect run, each result pixel the mean of its
        cell), as `fxhost apply --size`; `centre` and `radius` may then be
        decimals. Only the working rectangle meets the interface's limits,
        so images up to 65535 pixels a side run. Bool images come back as
        uint8 grey and indexed ones as RGB arrays (a `Note` warning says
        so); uint16 and float32 arrays, and more than 4 channels, are
        resampled at their precision and keep their dtype and channels.
    filter: "nearest", "linear", "cubic" (the default with size) or
        "lanczos"; a shaped run even without size (the rectangle's size).

    Raises ValueError for bad options and images (with the command line's
    message), EffectError when the run fails. The interpreter's lock is
    released while the effect runs; runs of several threads take turns (the
    platform holds one run per process): use processes to run in parallel.
    """
    shape = _shape(locals())
    sized = _sized(shape)
    if progress is not None and not callable(progress):
        raise ValueError("progress takes a callable(fraction) or None")
    try:
        array = _np.asarray(image)
    except Exception as error:  # an object NumPy cannot read as an array
        raise ValueError(f"the image is not an array: {error}") from None
    kind = _kind(array, palette, mode)
    if isinstance(effect, _os.PathLike):
        effect = _os.fspath(effect)
    if not isinstance(effect, str) or not effect:
        raise ValueError(f"effect takes a plug-in's name or path, not {effect!r}")
    if kind == "wide" and sized and array.dtype == _np.uint8 and array.shape[2] == 2 and mode is None:
        kind = "grey+alpha"  # the shaped run takes grey and alpha planes of bytes
    circle = None
    if sized and (centre is not None or radius is not None):
        if rect is not None:
            raise ValueError("give the rectangle either with rect or with centre and radius, not both")
        circle = _circle(centre, radius)
        centre = radius = None
    if kind == "wide":
        wide, first, extras = _wide(array, palette, mode)
        result = _fxhost._apply_wide(
            wide, effect, first, extras, _rectangle(rect, centre, radius), _background_text(background), bool(crop),
            progress, shape, circle
        )
        return result.reshape(result.shape[:2]) if array.ndim == 2 else result
    if sized and kind in ("bilevel", "indexed"):
        _warnings.warn(f"{kind} pixels are resampled as {'grey' if kind == 'bilevel' else 'RGB'} (size=): the "
                       f"result is a uint8 {'grey' if kind == 'bilevel' else 'RGB'} array", Note, stacklevel=2)
    entries = None
    if palette is not None:
        entries = _np.asarray(palette)
        if entries.dtype != _np.uint8:
            raise ValueError(f"the palette must be uint8, not {entries.dtype}")
    result = _fxhost._apply(
        array, effect, kind, _rectangle(rect, centre, radius), _background(background), bool(crop), entries, progress,
        shape, circle
    )
    if entries is not None and not sized:
        return result, _np.array(entries, dtype=_np.uint8, copy=True)
    return result


# Files, through the fxhost program.


# The keywords of the functions on files alone, each a flag of the command
# line: no_orient=True runs an input with an orientation tag as stored.
_FILE_FLAGS = {
    "no_orient": "--no-orient",
}


def _command_options(effect, rect, centre, radius, background, crop, extra) -> list[str]:
    unknown = sorted(set(extra) - set(_SHAPE_OPTIONS) - set(_FILE_FLAGS))
    if unknown:
        raise TypeError(f"unexpected keyword argument {unknown[0]!r}")
    if isinstance(effect, _os.PathLike):
        effect = _os.fspath(effect)
    arguments = ["--plugin", str(effect)]
    shape = _shape(extra)
    if _sized(shape) and (centre is not None or radius is not None) and rect is None:
        x, y, rx, ry = _circle(centre, radius)
        arguments += ["--centre", f"{_decimal(x)},{_decimal(y)}", "--radius", f"{_decimal(rx)},{_decimal(ry)}"]
        corners = None
    else:
        corners = _rectangle(rect, centre, radius)
    if corners is not None:
        arguments += ["--rect", ",".join(str(c) for c in corners)]
    for option, text in shape:
        arguments += [option] + ([text] if text else [])
    if background is not None:
        arguments += ["--background", "#%02X%02X%02X" % tuple(_background(background))]
    if crop:
        arguments.append("--crop")
    arguments += [flag for name, flag in _FILE_FLAGS.items() if extra.get(name, False)]
    return arguments


def _error(status: int, message: str) -> Exception:
    """The exception for the command line's exit status and message."""
    if status == 130:
        return KeyboardInterrupt(message)
    if status == 1:
        return EffectError(message)
    # A file's failure ends with the system's own words for it.
    for code in (_errno.ENOENT, _errno.EACCES, _errno.EISDIR, _errno.ENOTDIR, _errno.ENOSPC, _errno.EROFS,
                 _errno.EEXIST, _errno.EIO, _errno.ENAMETOOLONG):
        if message.endswith(_os.strerror(code)) or _os.strerror(code).lower() in message.lower():
            return OSError(code, message)
    if "does not exist" in message:
        return FileNotFoundError(_errno.ENOENT, message)
    return ValueError(message)


def _run(arguments: list[str]) -> tuple[int, list[str]]:
    """Runs fxhost with the arguments; returns its exit status and its lines
    on standard error, "fxhost: " taken off. Ctrl-C is passed on to it as
    SIGINT (so that it removes what it had begun) and raised once it ended."""
    process = _subprocess.Popen([program()] + arguments, stdin=_subprocess.DEVNULL, stdout=_subprocess.DEVNULL,
                                stderr=_subprocess.PIPE, text=True, errors="replace")
    try:
        _, errors = process.communicate()
    except BaseException:
        process.send_signal(_signal.SIGINT)
        process.wait()
        raise
    lines = [line[len("fxhost: "):] if line.startswith("fxhost: ") else line for line in errors.splitlines()]
    return process.returncode, lines


def _note(line: str, paths) -> str | None:
    """The text of a note line ("note: TEXT", in a batch "INPUT: note:
    TEXT"), or None."""
    for path in [""] + list(paths):
        prefix = (path + ": " if path else "") + "note: "
        if line.startswith(prefix):
            return (path + ": " if path else "") + line[len(prefix):]
    return None


def _notes(lines: list[str], paths=()) -> list[str]:
    """Gives each note as a Note warning; returns the other lines."""
    rest = []
    for line in lines:
        text = _note(line, paths)
        if text is None:
            rest.append(line)
        else:
            _warnings.warn(text, Note, stacklevel=3)
    return rest


def apply_file(src, dst, effect="pol2rect", *, rect=None, centre=None, radius=None, background=None, crop=False,
               **options) -> str:
    """Runs an effect on the image file `src` and writes `dst`, as `fxhost
    apply SRC DST`: the formats by the names' extensions, with the command
    line's conversions (each a `Note` warning) and metadata. The shaping
    keywords of `apply` (size, filter, start, anticlockwise, rim_first,
    inner) become its options (--size AxR, ...); an input whose
    orientation tag says viewers turn it is turned so first, unless
    `no_orient=True` (`--no-orient`) runs it as stored. Returns the
    summary line ("wrote DST: W x H RGB, ..."). Raises OSError for files,
    ValueError for bad options and images, EffectError for a failed run,
    each with the command line's message."""
    arguments = ["apply", _os.fspath(src), _os.fspath(dst)]
    arguments += _command_options(effect, rect, centre, radius, background, crop, options)
    status, lines = _run(arguments)
    rest = _notes(lines)
    if status != 0:
        raise _error(status, rest[-1] if rest else f"fxhost ended with status {status}")
    return rest[-1] if rest else ""


class BatchResult(_NamedTuple):
    """What a batch did: the summary line ("3 files: 2 written, 1 failed"),
    the command line's exit status (0 when every file was written) and each
    failed input's message."""

    summary: str
    status: int
    failed: dict


def apply_files(paths, out_dir, jobs=None, effect="pol2rect", *, rect=None, centre=None, radius=None, background=None,
                crop=False, format=None, **options) -> BatchResult:
    """Runs an effect on every file of `paths`, as `fxhost apply PATHS...
    --out-dir OUT_DIR -j JOBS`: each result under OUT_DIR by its input's
    name (its extension replaced by `format`, when given), `jobs` files at
    once (all processors by default), with `apply`'s keywords, the shaping
    ones included, as its options. A failing file does not stop the
    others: it is listed in the result's `failed`. Raises as apply_file when
    the batch cannot start (the folder does not exist, two inputs with one
    output name)."""
    paths = [_os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("apply_files needs at least one path")
    arguments = ["apply"] + _command_options(effect, rect, centre, radius, background, crop, options)
    arguments += ["--out-dir", _os.fspath(out_dir)]
    if jobs is not None:
        arguments += ["-j", str(_integer(jobs, "jobs", 1, 1024))]
    if format is not None:
        arguments += ["--format", str(format)]
    arguments += ["--"] + paths
    status, lines = _run(arguments)
    rest = _notes(lines, paths)
    summary = next((line for line in reversed(rest) if " written, " in line and " failed" in line), None)
    if summary is None:
        raise _error(status, rest[-1] if rest else f"fxhost ended with status {status}")
    if status == 130:
        raise KeyboardInterrupt(summary)
    failed = {}
    for line in rest:
        for path in paths:
            if line.startswith(path + ": "):
                failed.setdefault(path, line[len(path) + 2:])
    return BatchResult(summary, status, failed)
