"""fxhost.dask: batches past one machine on a Dask cluster.

    >>> from distributed import Client
    >>> import fxhost.dask
    >>> client = Client("tcp://scheduler:8786")
    >>> fxhost.dask.apply_files(paths, "/shared/out", client=client).summary
    '200 files: 200 written, 0 failed'

apply_files deals the files out to the workers, interleaved and in
proportion to their threads, and runs one task on each worker: the fxhost
program beside the worker's own fxhost module, once, as `fxhost apply
--out-dir -j K` with K the worker's threads, which writes the results
itself, so the inputs and the output folder must be reachable from every
worker (a shared file system). One program a worker, not one a file, keeps
the engine's cost to a task a worker, and one pool of K a worker finishes
its share together rather than in parts that end apart. Every result is
exact and written to a temporary file renamed into place, so a task run
twice (a retry, a worker lost and its share run elsewhere) writes the same
bytes. apply_array runs fxhost.apply on each image of a dask array through
map_blocks.
"""

from __future__ import annotations

import functools
import heapq
import os

import numpy as np

import fxhost

__all__ = ["apply_files", "apply_array"]


def _worker_threads() -> int:
    """The threads of the worker running the task (1 outside a worker)."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return 1
    threads = getattr(getattr(worker, "state", None), "nthreads", None) or getattr(worker, "nthreads", None)
    return max(1, int(threads or 1))


def _some_files(paths: list, out_dir: str, arguments: list) -> tuple:
    """On a worker: the command line's batch of these files, as many at once
    as the worker has threads; returns the exit status and the lines it
    printed, its summary line left out."""
    jobs = _worker_threads()
    status, lines = fxhost._run(["apply", "-q", *arguments, "--out-dir", out_dir, "-j", str(jobs), "--", *paths])
    return status, [line for line in lines if not (" written, " in line and line.endswith(" failed"))]


def _shares(paths: list, threads: list) -> list:
    """The paths dealt out to workers of these thread counts: each path in
    turn to the worker whose share, one more, is smallest for its threads,
    so that the shares interleave and take about as long."""
    shares = [[] for _ in threads]
    waiting = [(1 / n, i) for i, n in enumerate(threads)]
    heapq.heapify(waiting)
    for path in paths:
        load, i = heapq.heappop(waiting)
        shares[i].append(path)
        heapq.heappush(waiting, ((len(shares[i]) + 1) / threads[i], i))
    return shares


def apply_files(paths, out_dir, client=None, effect="pol2rect", *, rect=None, centre=None, radius=None,
                background=None, crop=False, format=None, retries=2, **options) -> fxhost.BatchResult:
    """Runs an effect on every file of `paths` on a Dask cluster, one task
    on each worker for its share of the files, and writes each result
    under `out_dir` as `fxhost apply --out-dir` names it. `client` is a
    distributed.Client (by default the current one). Returns a BatchResult
    like fxhost.apply_files, its summary worded as the command line's; notes
    on conversions come back as Note warnings.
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
    absolute = [os.path.abspath(p) for p in paths]
    # A share for each worker, sent to it (or, should it be lost, to
    # another); before any worker has joined, one share for the first.
    workers = client.scheduler_info().get("workers", {})
    addresses = list(workers)
    shares = _shares(absolute, [max(1, int(workers[a].get("nthreads") or 1)) for a in addresses] or [1])
    futures, chunks = [], []
    for i, share in enumerate(shares):
        if share:
            where = {"workers": [addresses[i]], "allow_other_workers": True} if addresses else {}
            futures.append(client.submit(_some_files, share, out_dir=out_dir, arguments=arguments, retries=retries,
                                         pure=False, **where))
            chunks.append(share)
    results = client.gather(futures)
    failed = {}
    worst = 0
    by_path = {}
    for chunk, (status, lines) in zip(chunks, results):
        worst = max(worst, status)
        lines = fxhost._notes(lines, chunk)
        for line in lines:
            path = next((p for p in chunk if line.startswith(p + ": ")), None)
            if path is not None:
                by_path.setdefault(path, line[len(path) + 2:])
        if status != 0 and not any(p in by_path for p in chunk):
            # The part's program failed as a whole (not one file of it).
            message = lines[-1] if lines else f"fxhost ended with status {status}"
            for path in chunk:
                by_path[path] = message
    for original, path in zip(paths, absolute):
        if path in by_path:
            failed[original] = by_path[path]
    written = len(paths) - len(failed)
    summary = (f"{len(paths)} {'file' if len(paths) == 1 else 'files'}: {written} written, {len(failed)} failed")
    return fxhost.BatchResult(summary, worst, failed)


def _apply_block(block: np.ndarray, options: dict) -> np.ndarray:
    """On a worker: apply on each image of a block (of an indexed image,
    the indices; a shaped indexed run gives RGB arrays)."""
    results = [fxhost.apply(image, **options) for image in block]
    return np.stack([result[0] if isinstance(result, tuple) else result for result in results])


def apply_array(stack, effect="pol2rect", **options):
    """Runs an effect on each image of a dask array of images, shape
    (N, H, W) or (N, H, W, C), one image per chunk along the first axis
    (the array is rechunked so), through map_blocks. Takes apply's keywords;
    with `palette` the result holds the indices (the palette is the one
    given), or with `size` the RGB strips. Returns a dask array of the results, computed when asked."""
    import dask.array as da

    if stack.ndim not in (3, 4):
        raise ValueError(f"apply_array takes a stack of images (N, H, W) or (N, H, W, C), not {stack.shape}")
    stack = stack.rechunk((1,) + stack.shape[1:])
    # The result's shape and dtype, from one small run: the output has the
    # image's size, or with crop the rectangle's.
    sample = fxhost.apply(np.zeros(stack.shape[1:], stack.dtype), effect, **options)
    if isinstance(sample, tuple):
        sample = sample[0]
    run = functools.partial(_apply_block, options=dict(options, effect=effect))
    # A shaped indexed image gains the channels' axis.
    gained = {"new_axis": [stack.ndim]} if sample.ndim + 1 > stack.ndim else {}
    return da.map_blocks(run, stack, dtype=sample.dtype, chunks=((1,) * stack.shape[0],) + tuple(
        (n,) for n in sample.shape), meta=np.empty((0,) * (sample.ndim + 1), sample.dtype), **gained)
