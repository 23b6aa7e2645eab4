"""The xarray backend "kel": layout, names, laziness, windows, decoding
keywords, groups and round trips through netCDF and Zarr."""

import pickle

import dask
import numpy as np
import pandas as pd
import pytest
import xarray as xr

import kelkit
import kelkit.xarray_arrays
from kelkit.xarray_backend import KelBackendEntrypoint

FLOW = "/B/S/FLOW//1HOUR/OBS/"
FLOW_T = "/B/T/FLOW//1HOUR/OBS/"
FAST = "/B/S/FLOW//15MIN/OBS/"
STAGE = "/B/S/STAGE//IR-MONTH/OBS/"
DEM = "/B/H/ELEV///DEM/"


def hourly(start, n, offset=0.0):
    return pd.Series(np.arange(n, dtype=float) + offset, index=pd.date_range(start, periods=n, freq="h"))


def grid_path(hour, c="PRECIP", b="G"):
    t = pd.Timestamp("2020-01-01") + pd.Timedelta(hours=hour)
    return str(kelkit.Pathname.build("B", b, c, t, kelkit.Pathname.build(d=t + pd.Timedelta(hours=1)).d, "RADAR"))


@pytest.fixture
def path(tmp_path):
    """Two hourly series over different spans, a 15-minute series, an
    irregular series, three 3x2 grids with a cell size, one 4x5 grid of
    another variable without one, and a grid without a date."""
    path = tmp_path / "x.kel"
    with kelkit.open(path, "w") as kel:
        kel.write_series(FLOW, hourly("2020-01-31 20:00", 8), units="CFS", data_type="INST-VAL")
        kel.write_series(FLOW_T, hourly("2020-02-01 02:00", 3, offset=100), units="CFS")
        kel.write_series(FAST, pd.Series([1.5, 2.5, 3.5], index=pd.date_range("2020-02-01", periods=3,
                                                                              freq="15min")), units="CFS")
        kel.write_series(STAGE, pd.Series([1.0, 2.0], index=pd.DatetimeIndex(["2020-01-01 01:30",
                                                                               "2020-01-01 04:00"])), units="FT")
        for hour in (1, 2, 4):
            kel.write_grid(grid_path(hour), np.arange(6.0).reshape(3, 2) + hour, 420, units="MM", cell_size=10.0)
        kel.write_grid(grid_path(1, b="H"), np.full((4, 5), 7.0), 420, units="MM")
        kel.write_grid(DEM, np.full((4, 5), 2.0), 410, units="M", cell_size=0.5)
    return path


def test_each_kind_of_time_gets_its_own_dimension(path):
    ds = xr.open_dataset(path, engine="kel")
    assert ds["S_FLOW_1HOUR_OBS"].dims == ds["T_FLOW_1HOUR_OBS"].dims == ("time_1HOUR",)
    assert ds["S_FLOW_15MIN_OBS"].dims == ("time_15MIN",)
    assert ds["S_STAGE_IR_MONTH_OBS"].dims == ("time_S_STAGE_IR_MONTH_OBS",)
    rain, other = ds["G_PRECIP_RADAR"], ds["H_PRECIP_RADAR"]
    assert rain.dims == ("time_G_PRECIP_RADAR", "y_G_PRECIP_RADAR", "x_G_PRECIP_RADAR")
    assert rain.shape == (3, 3, 2) and other.shape == (1, 4, 5) and ds["H_ELEV_DEM"].shape == (4, 5)
    # No variable spans another's times: the grids keep three time steps.
    assert rain.mean(("y_G_PRECIP_RADAR", "x_G_PRECIP_RADAR")).values.tolist() == [3.5, 4.5, 6.5]
    assert list(rain["time_G_PRECIP_RADAR"].dt.hour.values) == [1, 2, 4]
    # The hourly axis runs from the first to the last hourly value of either series.
    hours = ds["time_1HOUR"].values
    assert hours[0] == np.datetime64("2020-01-31T20:00") and hours[-1] == np.datetime64("2020-02-01T04:00")
    assert ds.sizes["time_1HOUR"] == 9 and ds.sizes["time_15MIN"] == 3


def test_values_sit_at_their_times(path):
    ds = xr.open_dataset(path, engine="kel").load()
    with kelkit.open(path) as kel:
        for name, pathname in (("S_FLOW_1HOUR_OBS", FLOW), ("T_FLOW_1HOUR_OBS", FLOW_T),
                               ("S_FLOW_15MIN_OBS", FAST), ("S_STAGE_IR_MONTH_OBS", STAGE)):
            da = ds[name]
            stored = kel.read_series(pathname)
            got = da.to_series().dropna()
            np.testing.assert_array_equal(got.index.values, stored.index.values)
            np.testing.assert_array_equal(got.values, stored.values)
    assert ds["T_FLOW_1HOUR_OBS"].sel(time_1HOUR="2020-02-01 02:00").item() == 100.0
    assert np.isnan(ds["T_FLOW_1HOUR_OBS"].sel(time_1HOUR="2020-01-31 20:00").item())
    assert ds["G_PRECIP_RADAR"].sel(time_G_PRECIP_RADAR="2020-01-01 04:00").values.tolist() == \
        (np.arange(6.0).reshape(3, 2) + 4).tolist()


def test_attrs_keep_the_pathname_and_its_parts(path):
    ds = xr.open_dataset(path, engine="kel")
    a = ds["S_FLOW_1HOUR_OBS"].attrs
    assert a["pathname"] == FLOW and a["kel_units"] == "CFS" and a["units"] == "ft3 s-1" and a["data_type"] == "INST-VAL" and a["kind"] == "regular"
    assert [a[f"part_{n}"] for n in "abcdef"] == ["B", "S", "FLOW", "", "1HOUR", "OBS"]
    assert a["long_name"] == "FLOW at S (OBS)"
    g = ds["G_PRECIP_RADAR"].attrs
    assert g["pathname"] == "/B/G/PRECIP///RADAR/" and g["kel_units"] == "MM" and g["units"] == "mm" and g["grid_type"] == 420
    assert g["cell_size"] == 10.0 and g["kind"] == "grid"
    assert all("/" not in name for name in ds.variables)


@pytest.mark.parametrize("pathnames, names", [
    # A is left out of the name; the second of two equal names gets a suffix.
    (["/A1/S/FLOW//1HOUR/OBS/", "/A2/S/FLOW//1HOUR/OBS/"], ["S_FLOW_1HOUR_OBS", "S_FLOW_1HOUR_OBS_2"]),
    # Names are unique without regard to case.
    (["/A/S/FLOW//1HOUR/OBS/", "/X/s/flow//1HOUR/obs/"], ["S_FLOW_1HOUR_OBS", "s_flow_1HOUR_obs_2"]),
    # Names CF tools accept: other characters than letters, digits and "_" become "_", a name
    # starts with a letter; empty parts are left out.
    (["/A/S 1/FLOW (m3\\s)//1HOUR/RUN.2+3/"], ["S_1_FLOW_m3_s_1HOUR_RUN_2_3"]),
    (["/A////1DAY//"], ["v_1DAY"]),
    (["/A/S-1/FLOW//1HOUR/OBS/", "/A/S_1/FLOW//1HOUR/OBS/"], ["S_1_FLOW_1HOUR_OBS", "S_1_FLOW_1HOUR_OBS_2"]),
])
def test_variable_names(tmp_path, pathnames, names):
    path = tmp_path / "n.kel"
    with kelkit.open(path, "w") as kel:
        for i, pathname in enumerate(pathnames):
            freq = "h" if "1HOUR" in pathname else "D"
            kel.write_series(pathname, pd.Series([float(i)], index=pd.date_range("2020-01-01", periods=1, freq=freq)))
    ds = xr.open_dataset(path, engine="kel")
    assert sorted(ds.data_vars) == sorted(names)
    for i, (pathname, name) in enumerate(zip(pathnames, names)):
        assert ds[name].attrs["pathname"] == pathname and ds[name].values.tolist() == [float(i)]


@pytest.fixture
def counted(monkeypatch):
    """Calls of File.read_series and File.read_grid_array, with their
    arguments."""
    calls = {"read_series": [], "read_grid_array": []}
    for method in calls:
        original = getattr(kelkit.File, method)

        def wrapper(self, *args, _original=original, _calls=calls[method]):
            _calls.append(args)
            return _original(self, *args)

        monkeypatch.setattr(kelkit.File, method, wrapper)
    return calls


@pytest.fixture
def long_file(tmp_path):
    """An hourly series from 15 January to 10 March 2020 and 48 hourly grids."""
    path = tmp_path / "long.kel"
    with kelkit.open(path, "w") as kel:
        kel.write_series(FLOW, hourly("2020-01-15", 24 * 55), units="CFS")
        for hour in range(48):
            kel.write_grid(grid_path(hour), np.full((3, 4), float(hour)), 420)
    return path


def test_nothing_is_read_on_open_and_chunks_follow_storage(long_file, counted):
    ds = xr.open_dataset(long_file, engine="kel", chunks={})
    assert counted == {"read_series": [], "read_grid_array": []}
    flow, rain = ds["S_FLOW_1HOUR_OBS"], ds["G_PRECIP_RADAR"]
    # One chunk per monthly block of the series, one per grid.
    assert flow.chunks == ((17 * 24, 29 * 24, 9 * 24),)
    assert rain.chunks == ((1,) * 48, (3,), (4,))
    assert float(flow.sum()) == float(np.arange(24 * 55).sum())
    assert len(counted["read_series"]) == 3 and counted["read_grid_array"] == []


def test_outer_indexing_reads_only_what_is_picked(long_file, counted):
    ds = xr.open_dataset(long_file, engine="kel")
    counted["read_grid_array"].clear()
    picked = ds["G_PRECIP_RADAR"].isel(time_G_PRECIP_RADAR=[0, 47]).values
    assert len(counted["read_grid_array"]) == 2
    assert picked[:, 0, 0].tolist() == [0.0, 47.0]
    # y and x pick a block, as NumPy's np.ix_ does.
    block = ds["G_PRECIP_RADAR"].isel(time_G_PRECIP_RADAR=5, y_G_PRECIP_RADAR=[0, 2],
                                      x_G_PRECIP_RADAR=[3, 1, 0]).values
    assert block.shape == (2, 3) and (block == 5.0).all()
    counted["read_series"].clear()
    flow = ds["S_FLOW_1HOUR_OBS"].isel(time_1HOUR=[1, 2, 1000]).values
    assert flow.tolist() == [1.0, 2.0, 1000.0]
    assert len(counted["read_series"]) == 1  # positions 1 to 1000: one window


def test_far_apart_positions_of_a_series_are_read_apart(long_file, counted, monkeypatch):
    monkeypatch.setattr(kelkit.xarray_arrays, "_GAP", 24)
    ds = xr.open_dataset(long_file, engine="kel")
    values = ds["S_FLOW_1HOUR_OBS"].isel(time_1HOUR=[0, 1, 24 * 55 - 1]).values
    assert values.tolist() == [0.0, 1.0, 24 * 55 - 1.0]
    windows = [(pd.Timestamp(lo), pd.Timestamp(hi)) for _, lo, hi in counted["read_series"]]
    assert windows == [(pd.Timestamp("2020-01-15 00:00"), pd.Timestamp("2020-01-15 01:00")),
                       (pd.Timestamp("2020-03-09 23:00"), pd.Timestamp("2020-03-09 23:00"))]


@pytest.mark.parametrize("start, end", [
    ("2020-01-31 22:00", "2020-02-01 01:00"),
    (pd.Timestamp("2020-02-01 01:00"), pd.Timestamp("2020-02-01 03:00")),
    ("2020-02-01", "2020-02-01"),  # a text end: the same rule as read_series
    (None, "2020-01-31 21:00"),
])
def test_window_cuts_every_axis_as_read_series_does(path, start, end):
    ds = xr.open_dataset(path, engine="kel", start=start, end=end)
    with kelkit.open(path) as kel:
        for name, pathname, dim in (("S_FLOW_1HOUR_OBS", FLOW, "time_1HOUR"),
                                    ("S_FLOW_15MIN_OBS", FAST, "time_15MIN")):
            expected = kel.read_series(pathname, start, end).dropna()
            got = ds[name].to_series().dropna()
            np.testing.assert_array_equal(got.index.values, expected.index.values)
            np.testing.assert_array_equal(got.values, expected.values)


def test_window_applies_to_grid_starts(path):
    ds = xr.open_dataset(path, engine="kel", start="2020-01-01 02:00", end=pd.Timestamp("2020-01-01 04:00"))
    rain = ds["G_PRECIP_RADAR"]
    assert list(rain["time_G_PRECIP_RADAR"].dt.hour.values) == [2, 4]
    assert rain[:, 0, 0].values.tolist() == [2.0, 4.0]
    assert ds.sizes["time_H_PRECIP_RADAR"] == 0


def test_calendar_intervals_keep_their_own_times(tmp_path):
    """Weekly values count from 1 January of each year and monthly values
    fall on the first of each month: the axis holds exactly those times."""
    path = tmp_path / "cal.kel"
    weeks = pd.DatetimeIndex(["2020-12-16", "2020-12-23", "2021-01-01", "2021-01-08"])
    with kelkit.open(path, "w") as kel:
        for t, v in zip(weeks, range(5)):
            kel.write_series("/B/S/FLOW//1WEEK/OBS/", pd.Series([float(v)], index=pd.DatetimeIndex([t])))
        kel.write_series("/B/S/FLOW//1MON/OBS/", pd.Series([1.0, 2.0, 3.0],
                                                           index=pd.date_range("2020-11-01", periods=3, freq="MS")))
    ds = xr.open_dataset(path, engine="kel").load()
    np.testing.assert_array_equal(ds["time_1WEEK"].values, weeks.values)
    assert ds["S_FLOW_1WEEK_OBS"].values.tolist() == [0.0, 1.0, 2.0, 3.0]
    assert [str(t)[:10] for t in ds["time_1MON"].values] == ["2020-11-01", "2020-12-01", "2021-01-01"]
    assert ds["S_FLOW_1MON_OBS"].values.tolist() == [1.0, 2.0, 3.0]


def test_grids_of_two_periods_starting_together_are_two_variables(tmp_path):
    path = tmp_path / "periods.kel"
    with kelkit.open(path, "w") as kel:
        for hour in (0, 1, 2, 3):
            kel.write_grid(grid_path(hour), np.full((2, 2), 1.0 + hour), 420)
        kel.write_grid("/B/G/PRECIP/01JAN2020/01JAN2020:0300/RADAR/", np.full((2, 2), 30.0), 420)
    ds = xr.open_dataset(path, engine="kel")
    # With the time bounds of each: the periods of the grids.
    assert sorted(ds.data_vars) == ["G_PRECIP_RADAR_1HOUR", "G_PRECIP_RADAR_3HOUR", "time_G_PRECIP_RADAR_1HOUR_bnds",
                                    "time_G_PRECIP_RADAR_3HOUR_bnds"]
    assert ds["G_PRECIP_RADAR_1HOUR"][:, 0, 0].values.tolist() == [1.0, 2.0, 3.0, 4.0]
    assert ds["G_PRECIP_RADAR_3HOUR"][:, 0, 0].values.tolist() == [30.0]
    assert ds["G_PRECIP_RADAR_3HOUR"].attrs["period"] == "3HOUR"


def test_grid_coordinates_are_cell_centres(path):
    ds = xr.open_dataset(path, engine="kel")
    assert ds["y_G_PRECIP_RADAR"].values.tolist() == [5.0, 15.0, 25.0]
    assert ds["x_G_PRECIP_RADAR"].values.tolist() == [5.0, 15.0]
    assert ds["x_H_ELEV_DEM"].values.tolist() == [0.25, 0.75, 1.25, 1.75, 2.25]
    # Without a cell size, the dimensions have no coordinate.
    assert "x_H_PRECIP_RADAR" not in ds.coords and ds.sizes["x_H_PRECIP_RADAR"] == 5


@pytest.mark.parametrize("keywords", [{"decode_times": False}, {"decode_cf": False},
                                      {"decode_times": False, "mask_and_scale": False}])
def test_decode_times_false_gives_seconds_that_decode_back(path, keywords):
    ds = xr.open_dataset(path, engine="kel", **keywords)
    t = ds["time_1HOUR"]
    assert t.dtype == np.int64 and t.attrs["units"] == "seconds since 1970-01-01 00:00:00"
    assert int(t[0]) == pd.Timestamp("2020-01-31 20:00").timestamp()
    decoded = xr.decode_cf(ds)
    xr.testing.assert_equal(decoded["time_1HOUR"].astype("datetime64[ns]"),
                            xr.open_dataset(path, engine="kel")["time_1HOUR"].astype("datetime64[ns]"))


@pytest.mark.parametrize("keywords", [{"mask_and_scale": True}, {"mask_and_scale": False}, {"decode_timedelta": False},
                                      {"use_cftime": False}, {"concat_characters": True}, {"decode_coords": True}])
def test_decoding_keywords_change_nothing_else(path, keywords):
    xr.testing.assert_identical(xr.open_dataset(path, engine="kel", **keywords).load(),
                                xr.open_dataset(path, engine="kel").load())


def write_netcdf(ds, folder):
    target = folder / "out.nc"
    ds.to_netcdf(target, engine="h5netcdf")
    return xr.open_dataset(target, engine="h5netcdf")


def write_zarr(ds, folder):
    target = folder / "out.zarr"
    ds.to_zarr(target, consolidated=False)
    return xr.open_zarr(target, consolidated=False)


@pytest.mark.parametrize("write", [write_netcdf, write_zarr])
@pytest.mark.parametrize("chunks", [None, {}])
def test_round_trip_keeps_values_times_and_attrs(path, tmp_path, write, chunks):
    ds = xr.open_dataset(path, engine="kel", chunks=chunks)
    if chunks is not None:
        ds = ds.chunk({dim: -1 for dim in ds.dims})  # uneven block chunks: Zarr wants even ones
    back = write(ds, tmp_path).load()
    ds = ds.load()
    assert sorted(back.data_vars) == sorted(ds.data_vars)
    for name in ds.variables:
        # Times compare as nanosecond instants, whatever unit each side keeps.
        a, b = ds[name].variable, back[name].variable
        if a.dtype.kind == "M":
            a, b = a.astype("datetime64[ns]"), b.astype("datetime64[ns]")
        assert a.dims == b.dims and a.attrs == b.attrs
        np.testing.assert_array_equal(a.values, b.values)


def test_open_datatree_has_a_group_per_interval_series_and_grid(path):
    tree = xr.open_datatree(path, engine="kel")
    assert sorted(tree.groups) == ["/", "/grid", "/grid/G_PRECIP_RADAR", "/grid/H_ELEV_DEM", "/grid/H_PRECIP_RADAR",
                                   "/irregular", "/irregular/S_STAGE_IR_MONTH_OBS", "/regular",
                                   "/regular/15MIN", "/regular/1HOUR"]
    hourly_group = tree["/regular/1HOUR"].to_dataset()
    assert sorted(hourly_group.data_vars) == ["S_FLOW_1HOUR_OBS", "T_FLOW_1HOUR_OBS"]
    assert hourly_group["S_FLOW_1HOUR_OBS"].dims == ("time",)
    rain = tree["/grid/G_PRECIP_RADAR"]["G_PRECIP_RADAR"]
    assert rain.dims == ("time", "y", "x") and rain.mean(("y", "x")).values.tolist() == [3.5, 4.5, 6.5]
    assert tree["/irregular/S_STAGE_IR_MONTH_OBS"]["S_STAGE_IR_MONTH_OBS"].values.tolist() == [1.0, 2.0]
    whole = xr.open_dataset(path, engine="kel").load()
    np.testing.assert_array_equal(hourly_group["S_FLOW_1HOUR_OBS"].values, whole["S_FLOW_1HOUR_OBS"].values)
    groups = xr.open_groups(path, engine="kel")
    assert set(groups) == set(tree.groups)
    tree.close()


def test_open_dataset_of_one_group(path):
    ds = xr.open_dataset(path, engine="kel", group="/grid/G_PRECIP_RADAR", chunks={})
    assert list(ds.data_vars) == ["G_PRECIP_RADAR", "time_bnds"] and ds["G_PRECIP_RADAR"].chunks == ((1, 1, 1), (3,), (2,))
    with pytest.raises(KeyError, match="no group"):
        xr.open_dataset(path, engine="kel", group="/nothing")
    with pytest.raises(ValueError, match="holds only groups"):
        xr.open_dataset(path, engine="kel", group="/grid")


def test_filter_and_drop_variables(path):
    ds = xr.open_dataset(path, engine="kel", filter="/B/S/FLOW/", drop_variables=["T_FLOW_1HOUR_OBS", FAST])
    assert list(ds.data_vars) == ["S_FLOW_1HOUR_OBS"]
    empty = xr.open_dataset(path, engine="kel", filter="/NONE/")
    assert not empty.data_vars and not empty.dims


def test_lazy_arrays_pickle_and_compute_in_other_processes(path):
    ds = xr.open_dataset(path, engine="kel", chunks={})
    again = pickle.loads(pickle.dumps(ds))
    with dask.config.set(scheduler="processes", num_workers=2):
        total = float(again["S_FLOW_1HOUR_OBS"].sum() + again["G_PRECIP_RADAR"].sum())
    assert total == float(np.arange(8.0).sum() + sum((np.arange(6.0) + h).sum() for h in (1, 2, 4)))
    ds.close()
    assert ds["T_FLOW_1HOUR_OBS"].values[-3:].tolist() == [100.0, 101.0, 102.0]  # reopened after close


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
    assert xr.open_dataset(renamed, filter="/B/S/FLOW//1HOUR/")["S_FLOW_1HOUR_OBS"].size == 8  # found without engine=


def test_open_mfdataset_over_years(tmp_path):
    paths = []
    for year in (2020, 2021):
        p = tmp_path / f"{year}.kel"
        with kelkit.open(p, "w") as kel:
            kel.write_series(FLOW, hourly(f"{year}-12-31 20:00", 4, offset=year))
        paths.append(p)
    ds = xr.open_mfdataset(paths, engine="kel", combine="by_coords")
    assert ds.sizes["time_1HOUR"] == 8
    assert ds["S_FLOW_1HOUR_OBS"].values.tolist() == [2020.0, 2021.0, 2022.0, 2023.0, 2021.0, 2022.0, 2023.0, 2024.0]


@pytest.mark.parametrize("positions", [[0, 2, 1], [2, 1, 0], [3, 3, 0], [0, 1, 2, 3], [5], [1, 3], [0, 0]])
def test_outer_indexing_places_values_in_the_order_asked(path, positions):
    ds = xr.open_dataset(path, engine="kel")
    loaded = ds["S_FLOW_1HOUR_OBS"].load().values
    np.testing.assert_array_equal(ds["S_FLOW_1HOUR_OBS"].isel(time_1HOUR=positions).values, loaded[positions])
