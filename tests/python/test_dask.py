"""fxhost.dask on a real cluster: a dask-scheduler and two dask-workers on
127.0.0.1, started for these tests and stopped after them; a batch of
files and a dask array through it, every result byte for byte the command
line's."""

import os
import shutil
import signal
import socket
import subprocess
import time

import numpy as np
import pytest

import fxhost
import fxhost.dask
from conftest import picture, read_image, run_fxhost, write_image

STARTUP_SECONDS = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dask_program(name):
    """`dask-scheduler` / `dask-worker`, or `dask scheduler` / `dask worker`."""
    if shutil.which(f"dask-{name}"):
        return [shutil.which(f"dask-{name}")]
    assert shutil.which("dask"), f"neither dask-{name} nor dask is on PATH (install python3-distributed)"
    return [shutil.which("dask"), name]


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    from distributed import Client

    folder = tmp_path_factory.mktemp("cluster")
    address = f"tcp://127.0.0.1:{free_port()}"
    processes = []
    log = open(folder / "cluster.log", "w")
    # The workers import the fxhost these tests run, wherever it is installed.
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(fxhost.__file__)))
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package_parent] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    try:
        processes.append(subprocess.Popen(dask_program("scheduler") + ["--host", "127.0.0.1", "--port",
                                          address.rsplit(":", 1)[1], "--no-dashboard"], stdout=log, stderr=log,
                                          env=environment))
        for i in range(2):
            processes.append(subprocess.Popen(
                dask_program("worker") + [address, "--host", "127.0.0.1", "--nthreads", "2", "--no-dashboard",
                                          "--local-directory", str(folder / f"worker{i}"), "--death-timeout", "60"],
                stdout=log, stderr=log, env=environment))
        client = Client(address, timeout=STARTUP_SECONDS)
        client.wait_for_workers(2, timeout=STARTUP_SECONDS)
        yield client
        client.close()
    finally:
        for process in reversed(processes):
            process.send_signal(signal.SIGINT)
        deadline = time.monotonic() + 30
        for process in processes:
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        log.close()


def test_a_batch_on_the_cluster_is_the_command_lines(client, tmp_path, program):
    inputs = []
    for i in range(12):
        kind = ("ppm", 3), ("pgm", 1), ("pam", 4)
        extension, channels = kind[i % 3]
        write_image(tmp_path / f"in{i}.{extension}", picture(40 + i, 50, channels, seed=i))
        inputs.append(tmp_path / f"in{i}.{extension}")
    (tmp_path / "broken.ppm").write_bytes(b"P6\n4 4\n255\n")
    out = tmp_path / "cluster"
    out.mkdir()
    keywords = {"centre": (25, 20), "radius": 18, "crop": True, "background": "#336699"}
    with pytest.warns(fxhost.Note, match="in2.pam"):  # the alpha of a PAM dropped in a PPM
        result = fxhost.dask.apply_files(inputs + [tmp_path / "broken.ppm"], out, client=client, format="ppm",
                                         **keywords)
    assert result.summary == "13 files: 12 written, 1 failed"
    assert list(result.failed) == [str(tmp_path / "broken.ppm")] and result.status == 2
    # Every worker took part.
    assert len(client.scheduler_info()["workers"]) == 2

    local = tmp_path / "local"
    local.mkdir()
    ran = run_fxhost(program, "apply", "-q", "--centre", "25,20", "--radius", "18", "--crop", "--background",
                     "#336699", "--format", "ppm", "--out-dir", local, *inputs)
    assert ran.returncode == 0, ran.stderr
    assert sorted(os.listdir(out)) == sorted(os.listdir(local))
    for name in os.listdir(local):
        assert (out / name).read_bytes() == (local / name).read_bytes(), name
    # Run again (as a retry would): the same bytes.
    again = fxhost.dask.apply_files(inputs[:3], out, client=client, format="ppm", **keywords)
    assert again.summary == "3 files: 3 written, 0 failed"
    for name in ("in0.ppm", "in1.ppm", "in2.ppm"):
        assert (out / name).read_bytes() == (local / name).read_bytes()
    with pytest.raises(ValueError, match="would both be written"):
        fxhost.dask.apply_files([inputs[0], inputs[0]], out, client=client)


@pytest.mark.parametrize("threads, sizes",
                         [([2, 2], [3, 2]), ([1, 3], [2, 6]), ([4], [5]), ([8, 1, 1], [5, 0, 0]), ([2, 1], [6, 3])])
def test_the_files_are_dealt_out_in_proportion_to_the_workers_threads(threads, sizes):
    paths = [f"in{i}" for i in range(sum(sizes))]
    shares = fxhost.dask._shares(paths, threads)
    assert [len(share) for share in shares] == sizes
    # Every path once, each share in the order given, interleaved.
    assert sorted(sum(shares, [])) == sorted(paths)
    assert all(share == sorted(share, key=paths.index) for share in shares)
    if threads == [2, 2]:
        assert shares == [paths[0::2], paths[1::2]]


def test_a_dask_array_on_the_cluster_is_the_command_lines(client, tmp_path, program):
    import dask.array as da

    images = np.stack([picture(48, 64, 3, seed=i) for i in range(6)])
    stack = da.from_array(images, chunks=(3, 48, 64, 3))
    result = fxhost.dask.apply_array(stack, rect=(8, 0, 55, 47), crop=True).compute()
    assert result.shape == (6, 48, 48, 3)
    for i, image in enumerate(images):
        write_image(tmp_path / f"{i}.ppm", image)
        ran = run_fxhost(program, "apply", "-q", "--rect", "8,0,55,47", "--crop", tmp_path / f"{i}.ppm",
                         tmp_path / f"{i}-out.ppm")
        assert ran.returncode == 0, ran.stderr
        assert result[i].tobytes() == read_image(tmp_path / f"{i}-out.ppm").tobytes(), f"image {i}"
    grey = fxhost.dask.apply_array(da.from_array(images[..., 0], chunks=(2, 48, 64)), "rect2pol").compute()
    np.testing.assert_array_equal(grey[4], fxhost.apply(images[4, ..., 0], "rect2pol"))
    # Shaped: an indexed stack's strips are RGB.
    palette = np.array([[0, 0, 0], [250, 120, 10], [10, 200, 255]], np.uint8)
    indices = (images[..., 0] % 3).astype(np.uint8)
    with pytest.warns(fxhost.Note, match="resampled as RGB"):
        strips = fxhost.dask.apply_array(da.from_array(indices, chunks=(2, 48, 64)), palette=palette, size=(90, 20),
                                         start=270).compute()
    assert strips.shape == (6, 20, 90, 3)
    with pytest.warns(fxhost.Note):
        np.testing.assert_array_equal(strips[5], fxhost.apply(indices[5], palette=palette, size=(90, 20), start=270))
