#!/usr/bin/python3
"""Times the Python module against the usual tools, in one run:
fxhost.apply against cv2.warpPolar (one thread and all) and
skimage.transform.warp_polar on the same RGB arrays of 1024^2 and 4096^2
(each the best of several calls, 15 at 1024^2, fxhost.apply and OpenCV's
one-thread call in turns; nearest-neighbour sampling, the result of the
input's size); and a batch of 200 1024^2 RGB files through a Dask cluster
of two worker processes (and of one, for the scaling) against `fxhost apply
--out-dir -j` on the same machine, the runs of each cluster in turns with
the command line's, each writing into an empty folder. The machine's load
average is printed before and after. Needs python3-opencv and
python3-skimage. Run after a Release build:

    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j
    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [--files 200]
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

import numpy as np

import fxhost
import fxhost.dask


def best(call, repeat, prepare=None):
    """The best time of `repeat` calls; prepare() runs before each, untimed."""
    times = []
    for _ in range(repeat):
        if prepare is not None:
            prepare()
        started = time.perf_counter()
        call()
        times.append(time.perf_counter() - started)
    return min(times)


def arrays(sizes):
    import cv2
    from skimage.transform import warp_polar

    threads = os.cpu_count() or 1
    print("call time, best of several (s):")
    print(f"{'size':>10} {'fxhost.apply':>13} {'cv2 1 thread':>13} {f'cv2 {threads} threads':>14} {'skimage':>9}")
    for size in sizes:
        image = np.random.default_rng(1).integers(0, 256, (size, size, 3), dtype=np.uint8)
        repeat = 15 if size <= 1024 else 5
        centre, radius = (size / 2, size / 2), size / 2
        flags = cv2.WARP_POLAR_LINEAR | cv2.INTER_NEAREST
        cv2.setNumThreads(1)
        # fxhost.apply and OpenCV's one-thread call in turns, so that both
        # meet the machine's load of the moment.
        ours, cv_one = [], []
        for _ in range(repeat):
            ours.append(best(lambda: fxhost.apply(image), 1))
            cv_one.append(best(lambda: cv2.warpPolar(image, (size, size), centre, radius, flags), 1))
        ours, cv_one = min(ours), min(cv_one)
        cv2.setNumThreads(threads)
        cv_all = best(lambda: cv2.warpPolar(image, (size, size), centre, radius, flags), repeat)
        sk = best(lambda: warp_polar(image, radius=radius, output_shape=(size, size), channel_axis=-1, order=0),
                  1 if size > 1024 else 2)
        print(f"{f'{size}^2':>10} {ours:13.4f} {cv_one:13.4f} {cv_all:14.4f} {sk:9.3f}")


def batch(count):
    from distributed import Client, LocalCluster

    threads = os.cpu_count() or 1
    with tempfile.TemporaryDirectory() as folder:
        header = b"P6\n1024 1024\n255\n"
        rng = np.random.default_rng(2)
        paths = []
        for i in range(count):
            path = os.path.join(folder, f"in{i:03d}.ppm")
            with open(path, "wb") as out:
                out.write(header + rng.integers(0, 256, 1024 * 1024 * 3, dtype=np.uint8).tobytes())
            paths.append(path)

        # Each run writes into an empty folder made before its clock starts:
        # removing the 200 results of the run before takes a good part of a
        # second on some file systems (a disk mounted with discard).
        def fresh(name):
            out = os.path.join(folder, name)
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            return out

        def cli():
            subprocess.run([fxhost.program(), "apply", "-q", "--out-dir", os.path.join(folder, "cli"), "-j",
                            str(threads), *paths], check=True)

        print(f"\nbatch of {count} 1024^2 RGB files (best of 3; each cluster's runs between the command line's):")
        cli_best = []
        for workers in (1, 2):
            per_worker = (threads + 1) // 2  # the machine shared by two workers
            with LocalCluster(n_workers=workers, threads_per_worker=per_worker, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                run = lambda: fxhost.dask.apply_files(paths, os.path.join(folder, "dask"), client=client)  # noqa: E731
                fresh("dask")
                summary = run().summary  # warms the workers
                cli_seconds, seconds = [], []
                for _ in range(3):
                    cli_seconds.append(best(cli, 1, lambda: fresh("cli")))
                    seconds.append(best(run, 1, lambda: fresh("dask")))
            cli_best.append(min(cli_seconds))
            print(f"  Dask, {workers} worker(s) x {per_worker} threads: {min(seconds):.2f} s "
                  f"({min(seconds) / min(cli_seconds):.2f}x the command line's {min(cli_seconds):.2f} s; {summary})")
        print(f"  fxhost apply --out-dir -j {threads}: {min(cli_best):.2f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=200, help="files in the batch (default 200; 0: no batch)")
    parser.add_argument("--sizes", type=int, nargs="*", default=[1024, 4096])
    options = parser.parse_args()
    print(f"fxhost module {fxhost.__file__}, {os.cpu_count()} processors")
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    arrays(options.sizes)
    if options.files > 0:
        batch(options.files)
    print("load average %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
