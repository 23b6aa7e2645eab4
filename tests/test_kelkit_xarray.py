"""The xarray backend "kel"."""

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import kelkit
from kelkit.xarray_backend import KelBackendEntrypoint

FLOW = "/B/S/FLOW//1HOUR/OBS/"


def hourly(start, n, offset=0.0):
    return pd.Series(np.arange(n, dtype=float) + offset, index=pd.date_range(start, periods=n, freq="h"))


def grid_path(hour):
    return f"/B/G/PRECIP/01JAN2020:{hour:02d}00/01JAN2020:{hour + 1:02d}00/RADAR/"


@pytest.fixture
def path(tmp_path):
    path = tmp_path / "x.kel"
    with kelkit.open(path, "w") as kel:
        kel.write_series(FLOW, hourly("2020-01-01", 6), units="CFS")
        kel.write_series("/B/S/STAGE//IR-MONTH/OBS/",
                         pd.Series([1.0, 2.0], index=pd.DatetimeIndex(["2020-01-01 01:30", "2020-01-01 04:00"])))
        for hour in (1, 2, 4):
            kel.write_grid(grid_path(hour), np.full((3, 2), float(hour)), 420, units="MM", cell_size=10.0)
    return path


def test_series_share_one_time_coordinate(path):
    ds = xr.open_dataset(path, engine="kel", filter="/B/S/")
    assert set(ds.data_vars) == {FLOW, "/B/S/STAGE//IR-MONTH/OBS/"}
    assert ds.sizes["time"] == 7  # six hours and 01:30
    assert ds[FLOW].attrs["units"] == "CFS" and ds[FLOW].attrs["kind"] == "regular"
    assert ds[FLOW].sel(time="2020-01-01 05:00").item() == 5.0
    assert np.isnan(ds[FLOW].sel(time="2020-01-01 01:30").item())
    assert ds["/B/S/STAGE//IR-MONTH/OBS/"].sel(time="2020-01-01 04:00").item() == 2.0


def test_grids_stack_on_time(path):
    ds = xr.open_dataset(path, engine="kel", filter="/B/G/")
    da = ds["/B/G/PRECIP///RADAR/"]
    assert da.dims == ("time", "y", "x") and da.shape == (3, 3, 2) and da.dtype == np.float32
    assert list(da.time.dt.hour.values) == [1, 2, 4]
    assert da.isel(time=2).values.tolist() == [[4.0] * 2] * 3
    assert da.attrs["units"] == "MM" and da.attrs["grid_type"] == 420
    assert da[:, 1, 0].values.tolist() == [1.0, 2.0, 4.0]


def test_whole_file_and_window(path):
    ds = xr.open_dataset(path, engine="kel", start="2020-01-01 02:00", end="2020-01-01 04:00")
    assert list(ds.time.dt.hour.values) == [2, 3, 4]
    grid = ds["/B/G/PRECIP///RADAR/"]
    assert np.isnan(grid.sel(time="2020-01-01 03:00").values).all()
    assert grid.sel(time="2020-01-01 04:00").values[0, 0] == 4.0
    dropped = xr.open_dataset(path, engine="kel", drop_variables=[FLOW])
    assert FLOW not in dropped


def test_guess_can_open_reads_the_identifier(path, tmp_path):
    entry = KelBackendEntrypoint()
    assert entry.guess_can_open(path) and entry.guess_can_open(str(path))
    renamed = tmp_path / "data.bin"
    renamed.write_bytes(path.read_bytes())
    assert entry.guess_can_open(renamed)
    other = tmp_path / "other.kel"
    other.write_bytes(b"CDF\x01" + bytes(100))
    assert not entry.guess_can_open(other)
    assert not entry.guess_can_open(tmp_path / "missing.kel")
    assert not entry.guess_can_open(object())
    assert xr.open_dataset(renamed, filter="/B/S/FLOW/")[FLOW].size == 6  # found without engine=


def test_open_mfdataset_over_years(tmp_path):
    paths = []
    for year in (2020, 2021):
        p = tmp_path / f"{year}.kel"
        with kelkit.open(p, "w") as kel:
            kel.write_series(FLOW, hourly(f"{year}-12-31 20:00", 4, offset=year))
        paths.append(p)
    ds = xr.open_mfdataset(paths, engine="kel", combine="by_coords")
    assert ds.sizes["time"] == 8
    assert ds[FLOW].values.tolist() == [2020.0, 2021.0, 2022.0, 2023.0, 2021.0, 2022.0, 2023.0, 2024.0]
