"""kelkit against the work it wraps, measured in the same run.

    python3 bench/bench_kelkit.py [--repeat N]

  series: kel.read_series of one year of hourly values (12 monthly blocks,
          8,784 values)  vs  KelFile.read_ts_window of the same blocks plus
          building the same pandas Series by hand (pd.date_range index,
          name, units and data type), in a file of 100 such series and in
          the same file with 20,000 small records more
  grid:   kel.read_grid_array of a 1000 x 1000 grid  vs  zlib.decompress of
          the very stream stored in the file plus np.frombuffer

Repetitions of the two sides are interleaved and the medians compared;
prints the medians and the ratio kelkit / reference (targets: series at
most 1.1, grid at most 1.2). Also shown: read_series without a window,
which finds the blocks through the catalog first.
"""

import argparse
import os
import tempfile
import zlib

import numpy as np
import pandas as pd

import kelkit
from timing import interleaved_medians

SERIES = "/BENCH/SITE/FLOW//1HOUR/OBS/"
GRID = "/BENCH/GRID/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/"
NX = NY = 1000


def field():
    """A smooth field with noise, rounded to 0.01 like gauge-adjusted precipitation."""
    rng = np.random.default_rng(42)
    j, i = np.mgrid[0:NY, 0:NX]
    v = 20.0 + 10.0 * np.sin(i / 53.0) * np.cos(j / 71.0) + rng.normal(0.0, 0.5, (NY, NX))
    return np.round(np.maximum(v, 0.0), 2).astype(np.float32)


def report(name, medians, ours, reference, target):
    ratio = medians[ours] / medians[reference]
    goal = f"target <= {target}" if target else "no target: the catalog finds the blocks"
    print(f"{name}: {ours} {medians[ours] * 1e3:8.3f} ms   {reference} {medians[reference] * 1e3:8.3f} ms   "
          f"ratio {ratio:5.2f} ({goal})")


def series_file(path, extra):
    """100 sites of one year hourly (1,200 block records), and `extra` small
    records after them."""
    hours = pd.date_range("2020-01-01", "2020-12-31 23:00", freq="h")
    with kelkit.open(path, "w") as kel:
        for site in range(100):
            kel.write_series(SERIES.replace("SITE", f"SITE{site}"), pd.Series(
                np.sin(np.arange(hours.size) / 24.0 + site), index=hours), units="CFS", data_type="INST-VAL")
        for i in range(extra):
            kel.raw.write_ts(f"/BENCH/OTHER{i % 100}/STAGE/01JAN2020/1DAY/R{i}/", np.ones(8), "FT", "INST-VAL")


def bench_series(path, label, repeat):
    name = SERIES.replace("SITE", "SITE50")
    with kelkit.open(path) as kel:
        raw = kel.raw

        def window_and_series():
            values = raw.read_ts_window(name, "01JAN2020", "31DEC2020")
            units, data_type = raw.ts_retrieve_info(name.replace("//", "/01JAN2020/", 1))
            index = pd.date_range("2020-01-01", periods=values.size, freq="h", name="time")
            s = pd.Series(values, index=index, name=name, copy=False)
            s.attrs = {"units": units, "data_type": data_type}
            return s

        def read_series():
            return kel.read_series(name, "2020-01-01", "2020-12-31 23:00")

        s, by_hand = read_series(), window_and_series()
        assert s.index.equals(by_hand.index) and np.array_equal(s.to_numpy(), by_hand.to_numpy())
        assert s.name == by_hand.name and s.attrs == by_hand.attrs
        medians = interleaved_medians({"read_series": read_series, "window+Series": window_and_series}, repeat)
        report(f"series, one year hourly, {label}", medians, "read_series", "window+Series", 1.1)
        return medians


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=31)
    ap.add_argument("--only", choices=("series", "grid"), default=None)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        if args.only != "grid":
            path = os.path.join(tmp, "series.kel")
            series_file(path, 0)
            bench_series(path, "100 series", args.repeat)
            series_file(path, 20_000)
            bench_series(path, "100 series + 20,000 records", args.repeat)
            with kelkit.open(path) as kel:
                whole = interleaved_medians({
                    "read_series (no window)": lambda: kel.read_series(SERIES.replace("SITE", "SITE50")),
                    "read_series": lambda: kel.read_series(SERIES.replace("SITE", "SITE50"), "2020-01-01",
                                                           "2020-12-31 23:00")}, args.repeat)
                report("series, whole (catalog)", whole, "read_series (no window)", "read_series", None)
        if args.only == "series":
            return

        path = os.path.join(tmp, "bench.kel")
        grid = field()
        with kelkit.open(path, "w") as kel:
            kel.write_grid(GRID, grid, 420, units="MM", cell_size=1000.0)

        # The grid's own stream, found in the file: the core compresses at zlib's level 6.
        stream = zlib.compress(grid.tobytes(), 6)
        with open(path, "rb") as fh:
            assert stream in fh.read(), "the stored stream differs from zlib.compress(level 6)"

        with kelkit.open(path) as kel:
            def decompress():
                return np.frombuffer(zlib.decompress(stream), dtype=np.float32).reshape(NY, NX)

            def read_grid_array():
                return kel.read_grid_array(GRID)

            assert np.array_equal(read_grid_array(), decompress())
            medians = interleaved_medians({"read_grid_array": read_grid_array, "zlib+frombuffer": decompress},
                                          args.repeat)
            report(f"grid {NX} x {NY}", medians, "read_grid_array", "zlib+frombuffer", 1.2)


if __name__ == "__main__":
    main()
