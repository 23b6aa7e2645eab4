"""The xarray backend: each kind of time on its own dimension, grids as
(time, y, x) read when used, one group per interval or grid variable, and
several files combined with open_mfdataset."""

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
                           np.full((4, 5), float(hour)), 420, units="MM", cell_size=2000.0)
    paths.append(path)

# Series of one interval share "time_1HOUR"; the grids have their own time, y and x.
ds = xr.open_dataset(paths[0], engine="kel")
print(ds)
rain = ds["RADAR_PRECIP_QPE"]
print(rain.dims, rain.dtype, rain.attrs["pathname"])
print(rain.isel(time_RADAR_PRECIP_QPE=2).values)       # reads one grid
print(rain.mean(("y_RADAR_PRECIP_QPE", "x_RADAR_PRECIP_QPE")).values)

# The same file as a tree: inside a group the dimensions are time, y and x.
tree = xr.open_datatree(paths[0], engine="kel")
print(sorted(tree.groups))
print(tree["/grid/RADAR_PRECIP_QPE"]["RADAR_PRECIP_QPE"].dims)

flows = xr.open_mfdataset(paths, engine="kel", filter="/BASIN/*/FLOW/", combine="by_coords")
print(flows.sizes["time_1HOUR"], "hours;", float(flows["A_FLOW_1HOUR_OBS"].sum()))
