"""The condensed catalog: 5 gauges x 3 years of hourly values are 180 block
records but 5 series."""

import pathlib
import tempfile

import numpy as np
import pandas as pd

import kelkit

path = pathlib.Path(tempfile.mkdtemp()) / "listing.kel"
hours = pd.date_range("2019-01-01", "2021-12-31 23:00", freq="h")

with kelkit.open(path, "w") as kel:
    for gauge in range(1, 6):
        kel.write_series(f"/BASIN/G{gauge}/FLOW//1HOUR/OBS/", pd.Series(np.full(hours.size, float(gauge)), index=hours),
                         units="CFS", data_type="INST-VAL")

with kelkit.open(path) as kel:
    print(len(kel.records()), "records,", len(kel.series()), "series")
    for s in kel.series("/BASIN/*/FLOW/"):
        print(f"{s.pathname:30s} {s.kind:9s} {s.start} .. {s.end} {s.count:6d} values {s.units} "
              f"{len(s.blocks)} blocks")
    frame = kel.read_frame("/BASIN/*/FLOW/", "2020-02-29", "2020-02-29 03:00")
    print(frame)
