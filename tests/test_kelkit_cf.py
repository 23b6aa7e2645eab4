"""netCDF from the xarray engine that CF tools accept: the IOOS
compliance-checker (CF 1.8) run as a process on files written by
ds.to_netcdf, cf_xarray finding the axes, the units, standard names,
cell methods and time bounds the engine sets, and round trips that stay
identical."""

import json
import os
import shutil
import subprocess
import sys

import cf_xarray  # noqa: F401 - registers the .cf accessor
import numpy as np
import pandas as pd
import pytest
import xarray as xr

import kelkit

CHECKER = shutil.which("compliance-checker", path=os.path.dirname(sys.executable)) or shutil.which(
    "compliance-checker")

NILE = "/NILE/ASWAN/FLOW//1YEAR/OBS/"
ENSO = "/PACIFIC/NINO3/TEMP//1MON/OBS/"
RAIN = "/BASIN/ST1/PRECIP//1MON/OBS/"
CO2 = "/HAWAII/MLO/CO2//IR-YEAR/OBS/"
RATING = "/NILE/ASWAN/FLOW-STAGE///RATING/"


def make_real_like(path):
    """An annual flow 1871-1970, a monthly temperature and a monthly
    precipitation total, a weekly series with gaps stored as irregular
    data, and a rating curve (paired data, which xarray leaves out)."""
    rng = np.random.default_rng(1871)
    with kelkit.open(path, "w") as kel:
        years = pd.date_range("1871-01-01", "1970-01-01", freq="YS")
        kel.write_series(NILE, pd.Series(np.round(rng.normal(900, 170, years.size)), index=years),
                         units="M3/S", data_type="PER-AVER")
        months = pd.date_range("1950-01-01", "1979-12-01", freq="MS")
        kel.write_series(ENSO, pd.Series(np.round(rng.normal(26, 1, months.size), 2), index=months),
                         units="DEG C", data_type="PER-AVER")
        kel.write_series(RAIN, pd.Series(np.round(rng.gamma(2, 40, months.size), 1), index=months),
                         units="MM", data_type="PER-CUM")
        weeks = pd.date_range("1958-03-29", "1961-12-30", freq="W-SAT")
        weeks = weeks[rng.random(weeks.size) > 0.1]
        kel.write_series(CO2, pd.Series(np.round(315 + np.arange(weeks.size) * 0.02, 2), index=weeks),
                         units="PPM", data_type="INST-VAL")
        kel.write_paired(RATING, pd.DataFrame({"1": [0.0, 80.0, 600.0]}, index=[0.0, 1.0, 3.0]),
                         units_independent="M", units_dependent="M3/S")
    return path


def make_synthetic(path, gauges=4, years=2):
    """Several gauges x years of 15-minute flow and stage, and a day of
    hourly radar grids with a cell size."""
    rng = np.random.default_rng(5)
    index = pd.date_range("2018-01-01", f"{2018 + years}-01-01", freq="15min", inclusive="left")
    with kelkit.open(path, "w") as kel:
        for g in range(gauges):
            flow = np.round(40 + 5 * np.sin(np.arange(index.size) / 300) + rng.normal(0, 0.5, index.size), 2)
            kel.write_series(f"/BASIN/G{g}/FLOW//15MIN/OBS/", pd.Series(flow, index=index), units="CFS",
                             data_type="INST-VAL")
            kel.write_series(f"/BASIN/G{g}/STAGE//15MIN/OBS/", pd.Series(np.round(flow / 20, 3), index=index),
                             units="FT", data_type="INST-VAL")
        for hour in range(24):
            t = pd.Timestamp("2018-06-01") + pd.Timedelta(hours=hour)
            p = kelkit.Pathname.build("BASIN", "RADAR", "PRECIP", t, kelkit.Pathname.build(
                d=t + pd.Timedelta(hours=1)).d, "QPE")
            kel.write_grid(p, np.round(rng.gamma(1, 2, (6, 8)), 1), 420, units="MM", cell_size=2000.0)
    return path


@pytest.fixture(scope="module")
def real_like(tmp_path_factory):
    return make_real_like(tmp_path_factory.mktemp("cf") / "real.kel")


@pytest.fixture(scope="module")
def synthetic(tmp_path_factory):
    return make_synthetic(tmp_path_factory.mktemp("cf") / "synthetic.kel")


def checker_failures(nc, tmp_path):
    """(priority, check name, messages) of every high- or medium-priority
    check that compliance-checker --test=cf:1.8 does not pass."""
    report = tmp_path / (nc.stem + ".json")
    child = subprocess.run([CHECKER, "--test=cf:1.8", "--format=json", "-o", str(report), str(nc)],
                           capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL)
    assert report.exists(), child.stderr
    results = json.loads(report.read_text())["cf:1.8"]
    failed = []
    for priority in ("high_priorities", "medium_priorities"):
        for check in results[priority]:
            scored, out_of = check["value"]
            if scored < out_of:
                failed.append((priority, check["name"], check["msgs"]))
    return failed


@pytest.mark.parametrize("which", ["real_like", "synthetic"])
@pytest.mark.parametrize("engine", ["netcdf4", "h5netcdf"])
def test_compliance_checker_finds_no_high_or_medium_failure(request, which, engine, tmp_path):
    path = request.getfixturevalue(which)
    nc = tmp_path / f"{which}.nc"
    with xr.open_dataset(path, engine="kel") as ds:
        ds.to_netcdf(nc, engine=engine)
    assert checker_failures(nc, tmp_path) == []


@pytest.mark.parametrize("which, axes", [("real_like", {"T"}), ("synthetic", {"T", "X", "Y"})])
def test_cf_xarray_finds_the_axes(request, which, axes, tmp_path):
    path = request.getfixturevalue(which)
    for ds in (xr.open_dataset(path, engine="kel"), _through_netcdf(path, tmp_path)):
        assert axes <= set(ds.cf.axes)
        assert "time" in ds.cf.standard_names


def test_cf_xarray_finds_the_grid_axes_and_standard_names(synthetic):
    ds = xr.open_dataset(synthetic, engine="kel")
    rain = ds.cf["lwe_thickness_of_precipitation_amount"]
    assert rain.cf.axes == {"T": [rain.dims[0]], "Y": [rain.dims[1]], "X": [rain.dims[2]]}
    assert set(ds.cf.standard_names["water_volume_transport_in_river_channel"]) == {
        f"G{g}_FLOW_15MIN_OBS" for g in range(4)}
    assert ds.cf.bounds[rain.dims[0]] == [rain.dims[0] + "_bnds"]


def _through_netcdf(path, tmp_path):
    nc = tmp_path / "through.nc"
    with xr.open_dataset(path, engine="kel") as ds:
        ds.to_netcdf(nc)
    return xr.open_dataset(nc).load()


@pytest.mark.parametrize("which", ["real_like", "synthetic"])
@pytest.mark.parametrize("engine", ["netcdf4", "h5netcdf"])
def test_netcdf_round_trips_stay_identical(request, which, engine, tmp_path):
    path = request.getfixturevalue(which)
    nc = tmp_path / "rt.nc"
    with xr.open_dataset(path, engine="kel") as ds:
        ds.load()
        ds.to_netcdf(nc, engine=engine)
        with xr.open_dataset(nc, engine=engine) as back:
            xr.testing.assert_identical(back.load(), ds)
            for name in ds.variables:  # times decode in xarray's unit, the rest keeps its type
                assert back[name].dtype == ds[name].dtype or ds[name].dtype.kind == "M"


@pytest.mark.parametrize("units, data_type, c, cf_units, standard_name, method", [
    ("CFS", "INST-VAL", "FLOW", "ft3 s-1", "water_volume_transport_in_river_channel", "point"),
    ("M3/S", "PER-AVER", "FLOW", "m3 s-1", "water_volume_transport_in_river_channel", "mean"),
    ("FT", "INST-VAL", "STAGE", "ft", "water_surface_height_above_reference_datum", "point"),
    ("MM", "PER-CUM", "PRECIP", "mm", "lwe_thickness_of_precipitation_amount", "sum"),
    ("DEG C", "PER-AVER", "TEMP", "degC", "air_temperature", "mean"),
    ("PPM", "INST-VAL", "CO2", "1e-6", None, "point"),
    # Units that do not fit the quantity: no standard name.
    ("FT", "INST-VAL", "FLOW", "ft", None, "point"),
    # Units no table knows: no units attr, the text kept.
    ("FURLONG/FORTNIGHT", "INST-VAL", "FLOW", None, None, "point"),
    ("CFS", "", "FLOW", "ft3 s-1", "water_volume_transport_in_river_channel", None),
])
def test_units_standard_names_and_cell_methods(tmp_path, units, data_type, c, cf_units, standard_name, method):
    path = tmp_path / "one.kel"
    pathname = f"/B/S/{c}//1HOUR/OBS/"
    with kelkit.open(path, "w") as kel:
        kel.write_series(pathname, pd.Series([1.0, 2.0], index=pd.date_range("2020-01-01", periods=2, freq="h")),
                         units=units, data_type=data_type)
    da = xr.open_dataset(path, engine="kel")[f"S_{c}_1HOUR_OBS"]
    assert da.attrs["kel_units"] == units
    assert da.attrs.get("units") == cf_units
    assert da.attrs.get("standard_name") == standard_name
    assert da.attrs.get("cell_methods") == (None if method is None else f"time_1HOUR: {method}")


@pytest.mark.parametrize("e_part, data_type, start, bounds", [
    ("1HOUR", "PER-CUM", "2020-01-01 05:00", ("2020-01-01 05:00", "2020-01-01 06:00")),
    ("1MON", "PER-AVER", "2020-01-01", ("2020-01-01", "2020-02-01")),
    ("1YEAR", "PER-AVER", "1871-01-01", ("1871-01-01", "1872-01-01")),
    ("1HOUR", "INST-VAL", "2020-01-01 05:00", None),
])
def test_period_values_get_time_bounds(tmp_path, e_part, data_type, start, bounds):
    path = tmp_path / "one.kel"
    freq = {"1HOUR": "h", "1MON": "MS", "1YEAR": "YS"}[e_part]
    with kelkit.open(path, "w") as kel:
        kel.write_series(f"/B/S/FLOW//{e_part}/OBS/", pd.Series([1.0, 2.0], index=pd.date_range(start, periods=2,
                                                                                             freq=freq)),
                         units="CFS", data_type=data_type)
    ds = xr.open_dataset(path, engine="kel")
    time = ds[f"time_{e_part}"]
    if bounds is None:
        assert "bounds" not in time.attrs
        return
    got = ds[time.attrs["bounds"]].values[0]
    assert [pd.Timestamp(t) for t in got] == [pd.Timestamp(b) for b in bounds]


def test_names_dimensions_and_global_attrs_are_cf_safe(real_like):
    ds = xr.open_dataset(real_like, engine="kel")
    for name in list(ds.variables) + list(ds.dims):
        assert name[0].isalpha() and name.replace("_", "").isalnum(), name
    assert "HAWAII_MLO_CO2_IR_YEAR_OBS" not in ds  # names come from B, C, E and F
    assert ds["MLO_CO2_IR_YEAR_OBS"].attrs["pathname"] == CO2
    assert ds.attrs["Conventions"] == "CF-1.8"
    assert ds.attrs["source"] == str(real_like)
    assert {"title", "history"} <= set(ds.attrs)


@pytest.mark.parametrize("e_part, freq, n, units", [
    ("15MIN", "15min", 5, "minutes since 1970-01-01"),
    ("1HOUR", "h", 5, "hours since 1970-01-01"),
    ("1DAY", "D", 5, "days since 1970-01-01"),
])
def test_times_are_written_in_cf_units_without_a_fill_value(tmp_path, e_part, freq, n, units):
    import netCDF4

    path, nc = tmp_path / "one.kel", tmp_path / "one.nc"
    with kelkit.open(path, "w") as kel:
        kel.write_series(f"/B/S/FLOW//{e_part}/OBS/", pd.Series(np.arange(n, dtype=float), index=pd.date_range(
            "1500-01-01", periods=n, freq=freq)), units="CFS")
    with xr.open_dataset(path, engine="kel") as ds:
        ds.to_netcdf(nc)
    with netCDF4.Dataset(nc) as raw:
        time = raw[f"time_{e_part}"]
        assert time.units == units and time.calendar == "proleptic_gregorian"
        assert time.dtype.kind == "i" and time.dtype.itemsize == 4
        assert "_FillValue" not in time.ncattrs()
