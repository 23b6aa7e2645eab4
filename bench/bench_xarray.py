"""The xarray engine against read_frame, measured in the same run.

    python3 bench/bench_xarray.py [--gauges N] [--years N] [--repeat N]

A file of N gauges, each a 15-minute flow over N years (30 gauges x 10
years: 10.5 million values). Timed: xr.open_dataset(path, engine="kel")
.load() of the whole file  vs  kelkit.read_frame of the same series.
Repetitions of the two sides are interleaved and the medians compared;
prints both medians and the ratio engine / read_frame (target: at most
1.5).
"""

import argparse
import os
import tempfile

import numpy as np
import pandas as pd
import xarray as xr

import kelkit
from timing import interleaved_medians


def build(path, gauges, years):
    index = pd.date_range("2010-01-01", f"{2010 + years}-01-01", freq="15min", inclusive="left")
    rng = np.random.default_rng(7)
    with kelkit.open(path, "w") as kel:
        for g in range(gauges):
            values = np.round(50 + 10 * np.sin(np.arange(index.size) / 500.0) + rng.normal(0, 1, index.size), 2)
            kel.write_series(f"/BENCH/G{g:02d}/FLOW//15MIN/OBS/", pd.Series(values, index=index),
                             units="CFS", data_type="INST-VAL")
    return index.size * gauges


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gauges", type=int, default=30)
    parser.add_argument("--years", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "gauges.kel")
        n = build(path, args.gauges, args.years)

        def engine():
            with xr.open_dataset(path, engine="kel") as ds:
                ds.load()

        def frame():
            kelkit.read_frame(path)

        engine()  # once untimed: xarray imports its backends' modules at the first open
        got = interleaved_medians({"engine": engine, "read_frame": frame}, args.repeat)
    print(f"{args.gauges} gauges x {args.years} years of 15-minute flow ({n:,} values)")
    print(f"  xr.open_dataset(engine='kel').load()  {got['engine']:8.3f} s")
    print(f"  kelkit.read_frame                     {got['read_frame']:8.3f} s")
    print(f"  ratio engine / read_frame             {got['engine'] / got['read_frame']:8.2f}  (target <= 1.5)")


if __name__ == "__main__":
    main()
