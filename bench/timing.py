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


def interleaved_medians(fns, repeat):
    """{name: median seconds} of `repeat` runs of each function in `fns`,
    the runs of the different functions taken in turn so that the machine's
    load falls on all of them alike."""
    import statistics

    times = {name: [] for name in fns}
    for _ in range(repeat):
        for name, fn in fns.items():
            t0 = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t0)
    return {name: statistics.median(ts) for name, ts in times.items()}
