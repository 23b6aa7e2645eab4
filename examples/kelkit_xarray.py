"""The xarray backend: series on a time coordinate, grids as (time, y, x),
and several files combined with open_mfdataset."""

import pathlib
import tempfile

import numpy as np
import pandas as pd
import xarray as xr

import kelkit

folder = pathlib.Path(tempfile.mkdtemp())
paths = []
for year in (2020, 2021):
    path = folder / f"basin-{year}.kel"
    with kelkit.open(path, "w") as kel:
        hours = pd.date_range(f"{year}-01-01", periods=48, freq="h")
        for site in ("A", "B"):
            kel.write_series(f"/BASIN/{site}/FLOW//1HOUR/OBS/", pd.Series(np.arange(48.0) + year, index=hours),
                             units="CFS")
        for hour in range(3):
            kel.write_grid(f"/BASIN/RADAR/PRECIP/01JAN{year}:{hour:02d}00/01JAN{year}:{hour + 1:02d}00/QPE/",
                           np.full((4, 5), float(hour)), 420, units="MM")
    paths.append(path)

ds = xr.open_dataset(paths[0], engine="kel")
print(ds)
print(ds["/BASIN/RADAR/PRECIP///QPE/"].isel(time=2).values)

flows = xr.open_mfdataset(paths, engine="kel", filter="/BASIN/*/FLOW/", combine="by_coords")
print(flows.sizes["time"], "hours;", float(flows["/BASIN/A/FLOW//1HOUR/OBS/"].sum()))
