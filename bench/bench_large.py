"""Large files: lookups and stores at 10^4 and 10^6 records of 24 doubles,
a long series written for 100 locations, and a one-year window read for
each of them on a fresh handle.

    python3 bench/bench_large.py [--sizes 10000,1000000] [--dir DIR] [--skip-series]

The files of N records are made once in DIR (kept between runs: making
10^6 records takes a while) by write_ts of N pathnames
/LARGE/LOC<i>/FLOW/01JAN2000/1HOUR/RUN/. For each N:
  warm lookup:  read_ts of random stored pathnames through one handle that
                has already read 4,000 of them (what a long-lived reader sees)
  fresh lookup: read_ts of one random pathname on a handle just opened
                (the opening is not timed)
  store:        write_ts of new pathnames through one handle that has
                already stored 4,000 (median of runs of 500)
Then write_ts_multi of 100 locations x 10 years hourly into a new file, and
read_ts_window of one year for each location, each on a fresh handle.

Prints microseconds per operation and, per kind, the cost at the largest N
over the cost at the smallest; the read and write system calls per
operation are counted by the kernel (/proc/self/io).
"""

import argparse
import os
import random
import statistics
import time

import numpy as np

from ovikel import KelFile

VALUES = np.arange(24, dtype=np.float64)


def name(i):
    return f"/LARGE/LOC{i}/FLOW/01JAN2000/1HOUR/RUN/"


def io_calls():
    with open("/proc/self/io", "rb") as fh:
        fields = dict(line.split(b": ") for line in fh.read().splitlines())
    return int(fields[b"syscr"]), int(fields[b"syscw"])


def make(path, n):
    if os.path.exists(path):
        return
    tmp = path + ".part"
    with KelFile.create(tmp) as kel:
        for i in range(n):
            kel.write_ts(name(i), VALUES, "CFS", "INST-VAL")
    os.rename(tmp, path)


def per_op(fn, count):
    r0, w0 = io_calls()
    t0 = time.perf_counter()
    fn()
    elapsed = time.perf_counter() - t0
    r1, w1 = io_calls()
    return elapsed / count * 1e6, (r1 - r0) / count, (w1 - w0) / count


def bench_size(path, n, rng):
    out = {}
    with KelFile.open(path) as kel:
        for i in rng.sample(range(n), min(n, 4000)):
            kel.read_ts(name(i))
        picks = [rng.randrange(n) for _ in range(20000)]
        runs = [per_op(lambda p=picks[k:k + 2000]: [kel.read_ts(name(i)) for i in p], 2000)
                for k in range(0, 20000, 2000)]
        out["warm lookup"] = min(runs)
    fresh = []
    for _ in range(300):
        with KelFile.open(path) as kel:
            i = rng.randrange(n)
            fresh.append(per_op(lambda: kel.read_ts(name(i)), 1))
    out["fresh lookup"] = (statistics.median(f[0] for f in fresh), statistics.mean(f[1] for f in fresh),
                           statistics.mean(f[2] for f in fresh))
    # Stores go to a copy, so the file stays N records for the next run.
    copy = path + ".store"
    os.system(f"cp {path} {copy}")
    with KelFile.open(copy) as kel:
        base = n + 10
        for i in range(4000):
            kel.write_ts(name(base + i), VALUES, "CFS", "INST-VAL")
        base += 4000
        runs = []
        for r in range(8):
            runs.append(per_op(lambda b=base + r * 500: [kel.write_ts(name(b + j), VALUES, "CFS", "INST-VAL")
                                                         for j in range(500)], 500))
        out["store"] = sorted(runs)[len(runs) // 2]
    os.remove(copy)
    return out


def bench_series(d):
    path = os.path.join(d, "series.kel")
    hours = (np.datetime64("2010-01-01") - np.datetime64("2000-01-01")).astype(int) * 24
    values = np.random.default_rng(1).random(hours)
    times = []
    for _ in range(3):
        if os.path.exists(path):
            os.remove(path)
        with KelFile.create(path) as kel:
            t = per_op(lambda: [kel.write_ts_multi(f"/S/LOC{i}/FLOW//1HOUR/RUN/", values, "01JAN2000",
                                                   3600, "CFS", "INST-VAL") for i in range(100)], 100)
        times.append(t)
    write = min(times)
    reads = []
    for _ in range(5):
        total = [0.0, 0, 0]
        for i in range(100):
            with KelFile.open(path) as kel:
                t = per_op(lambda: kel.read_ts_window(f"/S/LOC{i}/FLOW//1HOUR/RUN/", "01JAN2005", "31DEC2005"), 1)
            total = [a + b for a, b in zip(total, t)]
        reads.append(tuple(x / 100 for x in total))
    return {"write_ts_multi 100 x 10y (per location)": write, "year window, fresh handle": min(reads)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="10000,1000000")
    ap.add_argument("--dir", default="/tmp/kel_bench_large")
    ap.add_argument("--skip-series", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    rng = random.Random(7)
    sizes = [int(s) for s in args.sizes.split(",")]
    results = {}
    for n in sizes:
        path = os.path.join(args.dir, f"records{n}.kel")
        make(path, n)
        results[n] = bench_size(path, n, rng)
    print(f"{'operation':<42}{'N':>9}{'us/op':>10}{'reads':>8}{'writes':>8}")
    for n, res in results.items():
        for kind, (us, r, w) in res.items():
            print(f"{kind:<42}{n:>9}{us:>10.2f}{r:>8.2f}{w:>8.2f}")
    lo, hi = sizes[0], sizes[-1]
    for kind in results[lo]:
        print(f"{kind}: {hi} / {lo} = {results[hi][kind][0] / results[lo][kind][0]:.2f}x")
    if not args.skip_series:
        for kind, (us, r, w) in bench_series(args.dir).items():
            print(f"{kind:<42}{'':>9}{us:>10.1f}{r:>8.2f}{w:>8.2f}")


if __name__ == "__main__":
    main()
