"""Many files: 100 files of 50 series, each a year of hourly values,
exported to Parquet in the long format (file, parts, time, value, units).

    python3 bench/bench_many_files.py [--files N] [--series S] [--repeat R] [--dir D]

Three ways to the same Parquet dataset (one part per file), run in R
rounds of all three, each timed as its best round:
  serial     kelkit.dask.export, the writer `kel export -j 1` calls (one process)
  2 workers  the same with the workers of `kel export -j 2` (two worker processes)
  direct     written by hand: read_ts_window for each series of each file,
             the times from the block start, pyarrow writing the same
             columns (missing values as nulls) with the same Parquet options

Prints the seconds and the ratios serial / 2 workers (the speed-up) and
serial / direct (what kelkit and Dask cost over the bare calls), with the
processor seconds each run used (its own and its worker processes') and
the machine's load average: the speed-up needs two idle cores, and a
machine busy with other work shows less of it. The bench checks that all
three write the same rows.
"""

import argparse
import glob
import os
import resource
import shutil
import tempfile
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

import kelkit.dask as kd
from timing import best
from kelkit.dask import compute_options
from ovikel import KelFile

YEAR = 8760
START = np.datetime64("2021-01-01T00:00", "ns")


def series_name(j, i):
    return f"/BASIN/SITE{j:02d}/FLOW//1HOUR/RUN{i:03d}/"


def build(directory, n_files, n_series):
    rng = np.random.default_rng(7)
    for i in range(n_files):
        with KelFile.create(os.path.join(directory, f"run{i:03d}.kel")) as kel:
            for j in range(n_series):
                kel.write_ts_multi(series_name(j, i), rng.gamma(2.0, 50.0, YEAR), "01JAN2021", 3600, "CFS", "INST-VAL")
    return sorted(glob.glob(os.path.join(directory, "run*.kel")))


def dictionary(codes, values):
    return pa.DictionaryArray.from_arrays(pa.array(codes, pa.int32()), pa.array(values, pa.string()))


def nullable(values):
    """Values as export writes them: NaN as null."""
    return pa.array(values, mask=np.isnan(values))


def direct(paths, n_series, target):
    """The same dataset with nothing but read_ts_window and pyarrow."""
    os.mkdir(target)
    width = len(str(len(paths) - 1))
    step = np.timedelta64(3600, "s")
    for i, path in enumerate(paths):
        with KelFile.open(path) as kel:
            values = [kel.read_ts_window(series_name(j, i), "01JAN2021", "31DEC2021") for j in range(n_series)]
        lengths = [len(v) for v in values]
        rows = sum(lengths)
        zeros = np.zeros(rows, np.int32)
        per_series = np.repeat(np.arange(n_series, dtype=np.int32), lengths)
        times = np.concatenate([START + np.arange(n) * step for n in lengths])
        table = pa.table([dictionary(zeros, [path]), dictionary(zeros, ["BASIN"]),
                          dictionary(per_series, [f"SITE{j:02d}" for j in range(n_series)]),
                          dictionary(zeros, ["FLOW"]), dictionary(zeros, ["1HOUR"]),
                          dictionary(zeros, [f"RUN{i:03d}"]), pa.array(times), nullable(np.concatenate(values)),
                          dictionary(zeros, ["CFS"])], schema=kd.SCHEMA)
        pq.write_table(table, os.path.join(target, f"part.{i:0{width}d}.parquet"), **kd.PARQUET_OPTIONS)


def sample(target):
    """(rows in all parts, first part, last part): the parts sorted by
    series and time, since the series of a file come in catalog order."""
    parts = sorted(os.listdir(target))
    rows = sum(pq.ParquetFile(os.path.join(target, p)).metadata.num_rows for p in parts)

    def part(name):
        frame = pq.read_table(os.path.join(target, name)).to_pandas()
        frame = frame.astype({c: str for c in frame.columns if c not in ("time", "value")})
        return frame.sort_values(["b", "time"], ignore_index=True)

    return rows, part(parts[0]), part(parts[-1])


def same(a, b):
    return a[0] == b[0] and a[1].equals(b[1]) and a[2].equals(b[2])


def exported(paths, target, jobs):
    with compute_options(jobs) as options:
        kd.export(paths, target, **options)


def _spin(n):
    total = 0
    for i in range(n):
        total += i
    return total


def machine_speedup(n=5_000_000):
    """What two worker processes gain over one on pure Python arithmetic
    right now: the ceiling for any two-process speed-up on this machine
    while other work shares its cores."""
    import multiprocessing

    t0 = time.perf_counter()
    _spin(n)
    _spin(n)
    one = time.perf_counter() - t0
    ctx = multiprocessing.get_context("fork")
    workers = [ctx.Process(target=_spin, args=(n,)) for _ in range(2)]
    t0 = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return one / (time.perf_counter() - t0)


def cpu_seconds():
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def timed(fn, repeat, setup):
    """(best wall time, least processor time) of `repeat` runs of `fn`."""
    used = []

    def run():
        c0 = cpu_seconds()
        fn()
        used.append(cpu_seconds() - c0)

    return best(run, repeat, setup), min(used)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=100)
    ap.add_argument("--series", type=int, default=50)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", help="where to put the files (default: a temporary directory)")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        paths = build(tmp, args.files, args.series)
        size = sum(os.path.getsize(p) for p in paths)
        out = os.path.join(tmp, "out.parquet")

        def clear():
            shutil.rmtree(out, ignore_errors=True)

        load, ceiling = os.getloadavg()[0], machine_speedup()
        runs = {"serial": lambda: exported(paths, out, 1), "two": lambda: exported(paths, out, 2),
                "direct": lambda: direct(paths, args.series, out)}
        # Rounds of all three, so that each meets the same moods of a
        # shared machine; the best round of each counts.
        times = {name: [] for name in runs}
        samples = {}
        for _ in range(args.repeat):
            for name, run in runs.items():
                times[name].append(timed(run, 1, clear))
                samples.setdefault(name, sample(out))
        rows = args.files * args.series * YEAR
        assert samples["serial"][0] == rows
        assert same(samples["serial"], samples["two"]) and same(samples["serial"], samples["direct"])
        (t_serial, c_serial), (t_two, c_two), (t_direct, c_direct) = (
            (min(t for t, _ in times[n]), min(c for _, c in times[n])) for n in runs)

    print(f"{args.files} files x {args.series} series x {YEAR} hourly values "
          f"({size / 2**20:.0f} MiB of KEL files, {rows:,} rows) to Parquet, best of {args.repeat}; "
          f"load average {load:.1f} before, {os.getloadavg()[0]:.1f} after, on {os.cpu_count()} cores")
    print(f"two processes of plain arithmetic ran {ceiling:.2f} times as fast as one, "
          f"before the runs (2 on idle cores)")
    print(f"serial (kel export -j 1)           {t_serial:7.2f} s  ({c_serial:6.2f} s of processor)")
    print(f"2 workers (kel export -j 2)        {t_two:7.2f} s  ({c_two:6.2f} s of processor)"
          f"   speed-up serial / 2 workers  {t_serial / t_two:5.2f}")
    print(f"direct (read_ts_window + pyarrow)  {t_direct:7.2f} s  ({c_direct:6.2f} s of processor)"
          f"   ratio serial / direct        {t_serial / t_direct:5.2f}")

if __name__ == "__main__":
    main()
