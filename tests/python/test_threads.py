"""Several threads calling apply at once: each gets its own exact result,
and the interpreter's lock is free while an effect runs (the platform
holds one run per process, so the runs themselves take turns)."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import fxhost
from conftest import picture


def test_threads_at_once_get_their_own_results():
    images = [picture(120 + 7 * i, 150 - 5 * i, 3 if i % 2 else 4, seed=i) for i in range(8)]
    expected = [fxhost.apply(image, "rect2pol" if i % 3 == 0 else "pol2rect") for i, image in enumerate(images)]
    with ThreadPoolExecutor(max_workers=8) as pool:
        for round_ in range(3):
            got = list(pool.map(lambda i: fxhost.apply(images[i], "rect2pol" if i % 3 == 0 else "pol2rect"),
                                range(len(images))))
            for i, (g, e) in enumerate(zip(got, expected)):
                np.testing.assert_array_equal(g, e, err_msg=f"image {i}, round {round_}")


def test_the_interpreter_runs_on_while_an_effect_runs():
    image = picture(2048, 2048, 3)
    started = threading.Event()
    done = threading.Event()

    def run():
        started.set()
        fxhost.apply(image)
        done.set()

    worker = threading.Thread(target=run)
    worker.start()
    started.wait()
    steps = 0
    while not done.is_set():
        steps += 1
    worker.join()
    # With the lock held through the run this loop could not have gone on.
    assert steps > 1000
