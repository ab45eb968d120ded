"""fxhost.dask: batches past one machine on a Dask cluster.

    >>> from distributed import Client
    >>> import fxhost.dask
    >>> client = Client("tcp://scheduler:8786")
    >>> fxhost.dask.apply_files(paths, "/shared/out", client=client).summary
    '200 files: 200 written, 0 failed'

apply_files runs one task per file; each worker runs the fxhost program
beside its own fxhost module on that file and writes the result itself, so
the inputs and the output folder must be reachable from every worker (a
shared file system). A task's result is exact and written to a temporary
file renamed into place, so a task run twice (a retry, a worker lost)
writes the same bytes. apply_array runs fxhost.apply on each image of a
dask array through map_blocks.
"""

from __future__ import annotations

import functools
import os

import numpy as np

import fxhost

__all__ = ["apply_files", "apply_array"]


def _one_file(path: str, out_dir: str, arguments: list) -> tuple:
    """On a worker: the command line's batch of one file; returns the input,
    the exit status and the lines it printed about the file."""
    status, lines = fxhost._run(["apply", "-q", *arguments, "--out-dir", out_dir, "--", path])
    return path, status, [line for line in lines if not line.startswith("1 file: ")]


def apply_files(paths, out_dir, client=None, effect="pol2rect", *, rect=None, centre=None, radius=None,
                background=None, crop=False, format=None, retries=2, **options) -> fxhost.BatchResult:
    """Runs an effect on every file of `paths` on a Dask cluster, one task a
    file, and writes each result under `out_dir` as `fxhost apply --out-dir`
    names it. `client` is a distributed.Client (by default the current
    one). Returns a BatchResult like fxhost.apply_files, its summary worded
    as the command line's; notes on conversions come back as Note warnings.
    Two inputs that would be written to the same output are refused before
    any task starts."""
    from distributed import default_client

    client = client if client is not None else default_client()
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("apply_files needs at least one path")
    out_dir = os.path.abspath(os.fspath(out_dir))
    if not os.path.isdir(out_dir):
        raise FileNotFoundError(2, out_dir + ": output directory does not exist")
    arguments = fxhost._command_options(effect, rect, centre, radius, background, crop, options)
    if format is not None:
        arguments += ["--format", str(format)]
    # The same check the command line makes over its whole batch: every
    # output name once.
    taken = {}
    for path in paths:
        name = os.path.basename(path)
        if format is not None:
            stem, dot, _ = name.rpartition(".")
            name = (stem if dot and stem else name) + "." + str(format).lstrip(".")
        if name in taken:
            raise ValueError(f"{taken[name]} and {path} would both be written to {os.path.join(out_dir, name)}; "
                             "nothing was written")
        taken[name] = path
    futures = client.map(_one_file, [os.path.abspath(p) for p in paths], out_dir=out_dir, arguments=arguments,
                         retries=retries, pure=False)
    results = client.gather(futures)
    failed = {}
    worst = 0
    for original, (_, status, lines) in zip(paths, results):
        lines = fxhost._notes(lines, [os.path.abspath(original)])
        worst = max(worst, status)
        if status != 0:
            message = lines[-1] if lines else f"fxhost ended with status {status}"
            prefix = os.path.abspath(original) + ": "
            failed[original] = message[len(prefix):] if message.startswith(prefix) else message
    written = len(paths) - len(failed)
    summary = (f"{len(paths)} {'file' if len(paths) == 1 else 'files'}: {written} written, {len(failed)} failed")
    return fxhost.BatchResult(summary, worst, failed)


def _apply_block(block: np.ndarray, options: dict, indices: bool) -> np.ndarray:
    """On a worker: apply on each image of a block."""
    results = [fxhost.apply(image, **options) for image in block]
    return np.stack([result[0] for result in results] if indices else results)


def apply_array(stack, effect="pol2rect", **options):
    """Runs an effect on each image of a dask array of images, shape
    (N, H, W) or (N, H, W, C), one image per chunk along the first axis
    (the array is rechunked so), through map_blocks. Takes apply's keywords;
    with `palette` the result holds the indices (the palette is the one
    given). Returns a dask array of the results, computed when asked."""
    import dask.array as da

    if stack.ndim not in (3, 4):
        raise ValueError(f"apply_array takes a stack of images (N, H, W) or (N, H, W, C), not {stack.shape}")
    stack = stack.rechunk((1,) + stack.shape[1:])
    # The result's shape and dtype, from one small run: the output has the
    # image's size, or with crop the rectangle's.
    sample = fxhost.apply(np.zeros(stack.shape[1:], stack.dtype), effect, **options)
    if isinstance(sample, tuple):
        sample = sample[0]
    run = functools.partial(_apply_block, options=dict(options, effect=effect), indices="palette" in options)
    return da.map_blocks(run, stack, dtype=sample.dtype, chunks=((1,) * stack.shape[0],) + tuple(
        (n,) for n in sample.shape), meta=np.empty((0,) * stack.ndim, sample.dtype))
