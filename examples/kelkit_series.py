"""Series with timestamps: write a pandas Series, read a window back, and
an irregular series with its own times."""

import pathlib
import tempfile

import numpy as np
import pandas as pd

import kelkit

path = pathlib.Path(tempfile.mkdtemp()) / "series.kel"
FLOW = "/BASIN/SITE/FLOW//1HOUR/OBS/"
STAGE = "/BASIN/SITE/STAGE//IR-MONTH/OBS/"

hours = pd.date_range("2021-01-15", "2021-06-30 23:00", freq="h")
flow = pd.Series(100 + 20 * np.sin(np.arange(hours.size) / 24.0), index=hours)

with kelkit.open(path, "w") as kel:
    # Each value keeps its time: the January block is padded with NaN from 1 January.
    kel.write_series(FLOW, flow, units="CFS", data_type="INST-VAL")
    kel.write_series(STAGE, pd.Series([3.2, 3.9, 3.4], index=pd.to_datetime(
        ["2021-03-01 06:15:00", "2021-03-01 18:40:30", "2021-03-04 09:00:00"])), units="FT")

with kelkit.open(path) as kel:
    window = kel.read_series(FLOW, "2021-03-15", "2021-04-20 12:00")
    print(window.head(3))
    print(len(window), "hourly values,", window.index[0], "to", window.index[-1], window.attrs)
    assert kel.read_series(FLOW).equals(flow)
    print(kel.read_series(STAGE))
