"""A KEL file to netCDF and Zarr through xarray, and back.

Variable names carry no "/" (the pathname stays in the attrs), so both
formats take the dataset as it is opened.
"""

import pathlib
import tempfile

import numpy as np
import pandas as pd
import xarray as xr

import kelkit

folder = pathlib.Path(tempfile.mkdtemp())
path = folder / "basin.kel"

# %% A small file: two hourly gauges, an irregular stage record and six radar grids.
with kelkit.open(path, "w") as kel:
    hours = pd.date_range("2020-01-30", periods=96, freq="h")
    for i, site in enumerate(("G1", "G2")):
        kel.write_series(f"/BASIN/{site}/FLOW//1HOUR/OBS/", pd.Series(np.sin(np.arange(96) / 7) + i, index=hours),
                         units="CFS", data_type="INST-VAL")
    stage = pd.Series([1.25, 1.5, 1.125], index=pd.DatetimeIndex(["2020-01-30 03:17", "2020-01-31 12:00",
                                                                  "2020-02-02 23:59:30"]))
    kel.write_series("/BASIN/G1/STAGE//IR-MONTH/OBS/", stage, units="FT")
    for hour in range(6):
        start = pd.Timestamp("2020-01-31") + pd.Timedelta(hours=hour)
        d, e = (kelkit.Pathname.build(d=t).d for t in (start, start + pd.Timedelta(hours=1)))
        kel.write_grid(f"/BASIN/RADAR/PRECIP/{d}/{e}/QPE/", np.random.default_rng(hour).random((30, 40)), 420,
                       units="MM", cell_size=2000.0)

# %% Open it with xarray: nothing is read until values are used.
ds = xr.open_dataset(path, engine="kel")
print(ds)

# %% Write netCDF (netCDF4 through h5netcdf) and Zarr.
ds.to_netcdf(folder / "basin.nc", engine="h5netcdf")
ds.to_zarr(folder / "basin.zarr", consolidated=False)

# %% Read both back: the same variables, values, times and attrs.
original = ds.load()
for name, back in (("netCDF", xr.open_dataset(folder / "basin.nc", engine="h5netcdf")),
                   ("Zarr", xr.open_zarr(folder / "basin.zarr", consolidated=False))):
    back = back.load()
    assert sorted(back.data_vars) == sorted(original.data_vars)
    for var in original.variables:
        a, b = original[var], back[var]
        if a.dtype.kind == "M":  # each side may keep times in its own unit
            a, b = a.astype("datetime64[ns]"), b.astype("datetime64[ns]")
        np.testing.assert_array_equal(a.values, b.values)
        assert a.dims == b.dims and a.attrs == b.attrs
    print(f"{name}: {len(back.data_vars)} variables read back equal")
print(original["G1_FLOW_1HOUR_OBS"].attrs["pathname"], "->", "G1_FLOW_1HOUR_OBS")
