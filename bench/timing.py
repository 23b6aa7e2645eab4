"""Timing shared by the benchmarks."""

import time


def best(fn, repeat, setup=None):
    """The shortest of `repeat` timed runs of `fn`; `setup` runs untimed
    before each."""
    times = []
    for _ in range(repeat):
        if setup is not None:
            setup()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)
