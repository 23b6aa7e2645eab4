"""write_ts_multi of many locations of long hourly series into a fresh file:
wall time against h5py (one contiguous dataset per location), or one run of
the writes alone for a profiler (--kel-only, e.g. under callgrind or strace).

    python bench/profile_ts_multi.py [--locations 100] [--years 10] [--repeat 5]
    valgrind --tool=callgrind python bench/profile_ts_multi.py --kel-only
    valgrind --tool=callgrind python bench/profile_ts_multi.py --prepare-only

The writes' instruction count is the first run's total less the second's
(the same process making the same arrays without writing them).
"""

import argparse
import os
import tempfile
import time

import numpy as np

from ovikel import KelFile

UNITS, DATA_TYPE = "CFS", "INST-VAL"


def kel_write(path, names, series):
    kel = KelFile.create(path)
    for name, v in zip(names, series):
        kel.write_ts_multi(name, v, "01JAN2000", 3600, UNITS, DATA_TYPE)
    kel.close()


def h5_write(path, names, series):
    import h5py

    with h5py.File(path, "w") as f:
        for i, v in enumerate(series):
            f.create_dataset(f"loc{i:03d}", data=v)


def best_of(repeat, fn, path, *args):
    best = float("inf")
    for _ in range(repeat):
        if os.path.exists(path):
            os.remove(path)
        t = time.perf_counter()
        fn(path, *args)
        best = min(best, time.perf_counter() - t)
    return best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--locations", type=int, default=100)
    p.add_argument("--years", type=int, default=10)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--kel-only", action="store_true")
    p.add_argument("--prepare-only", action="store_true", help="make the arrays, write nothing")
    p.add_argument("--out", default=None, help="keep the file written (kel-only)")
    a = p.parse_args()
    n = a.years * 8766
    rng = np.random.default_rng(1)
    series = [rng.random(n) * 1000.0 for _ in range(a.locations)]
    names = [f"/BASIN/LOC{i:03d}/FLOW//1HOUR/OBS/" for i in range(a.locations)]
    if a.prepare_only:
        KelFile.create(os.path.join(tempfile.gettempdir(), f"prepare-{os.getpid()}.kel")).close()
        os.remove(os.path.join(tempfile.gettempdir(), f"prepare-{os.getpid()}.kel"))
        return
    with tempfile.TemporaryDirectory() as d:
        kel_path = a.out or os.path.join(d, "multi.kel")
        if a.kel_only:
            if os.path.exists(kel_path):
                os.remove(kel_path)
            kel_write(kel_path, names, series)
            return
        kel = best_of(a.repeat, kel_write, kel_path, names, series)
        h5 = best_of(a.repeat, h5_write, os.path.join(d, "multi.h5"), names, series)
        print(f"{a.locations} locations x {a.years} years hourly: h5py time / ovikel time = {h5 / kel:.2f}")


if __name__ == "__main__":
    main()
