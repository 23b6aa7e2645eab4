"""Small KEL files for the tests of the `kel` command and of kelkit.dask."""

import numpy as np
import pandas as pd

import kelkit

FLOW1 = "/BASIN/GAUGE1/FLOW//1HOUR/OBS/"
FLOW2 = "/BASIN/GAUGE2/FLOW//1HOUR/OBS/"
STAGE = "/BASIN/GAUGE1/STAGE//1DAY/OBS/"
NOTE = "/BASIN/GAUGE1/NOTE///README/"
RATING = "/BASIN/GAUGE1/FLOW-STAGE///RATING/"
GRID = "/BASIN/RADAR/PRECIP/01JAN2021:0100/01JAN2021:0200/QPE/"
IRREGULAR = "/BASIN/GAUGE3/FLOW//IR-MONTH/OBS/"

GRID_VALUES = np.arange(12, dtype=np.float32).reshape(3, 4) / 4


def hourly(start, n, offset=0.0):
    return pd.Series(np.arange(n, dtype=float) + offset,
                     index=pd.date_range(start, periods=n, freq="h"))


def make_gauges(path):
    """Two hourly flows over January and February 2021 (1414 values each,
    from 02:00 on 1 January), a daily stage, a note, a rating curve of two
    curves and a 3 x 4 grid."""
    with kelkit.open(path, "w") as kel:
        kel.write_series(FLOW1, hourly("2021-01-01 02:00", 1414), units="CFS", data_type="INST-VAL")
        kel.write_series(FLOW2, hourly("2021-01-01 02:00", 1414, 1000.0), units="CFS", data_type="INST-VAL")
        kel.write_series(STAGE, pd.Series(np.linspace(1.0, 2.0, 59),
                                          index=pd.date_range("2021-01-01", periods=59, freq="D")),
                         units="FT", data_type="INST-VAL")
        kel.raw.write_text(NOTE, "Gauge 1, read by hand.\nSecond line.")
        kel.raw.write_pd(RATING, np.array([1.0, 2.0, 3.0]), np.array([10.0, 20.0, 30.0, 11.0, 21.0, 31.0]),
                         2, "FT", "CFS")
        kel.raw.write_grid(GRID, 420, 4, 3, [float(v) for v in GRID_VALUES.ravel()], "MM", 2000.0)
    return path


def make_run(path, run, n_series=3, n_values=24 * 40):
    """A model run: `n_series` hourly flows of one run, from 1 January 2021,
    values run * 1000 + series * 100 + i."""
    with kelkit.open(path, "w") as kel:
        for j in range(n_series):
            kel.write_series(f"/BASIN/SITE{j}/FLOW//1HOUR/RUN{run:02d}/",
                             hourly("2021-01-01", n_values, run * 1000.0 + j * 100.0), units="CFS")
    return path
