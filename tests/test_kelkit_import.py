"""Getting data in: File.write_frame (the inverse of read_frame),
kelkit.write_dataset (the inverse of the xarray engine) and `kel import`
(the inverse of `kel export`), each a round trip through a new file, and
what each refuses before writing anything."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import kelkit

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")

HOURLY = "/B/G1/FLOW//1HOUR/OBS/"
FAST = "/B/G1/STAGE//15MIN/OBS/"
MONTHLY = "/B/G2/PRECIP//1MON/OBS/"
ANNUAL = "/NILE/ASWAN/FLOW//1YEAR/OBS/"
IRREG = "/B/G3/CO2//IR-YEAR/OBS/"
GRID = "/B/RADAR/PRECIP/{}/{}/QPE/"


def make_source(path):
    """Series of four intervals (a missing value inside the hourly one, the
    annual one from 1871), an irregular series that stores a NaN, hourly
    grids with a cell size and an undated grid."""
    with kelkit.open(path, "w") as kel:
        hourly = pd.Series(np.arange(30, dtype=float) / 3, index=pd.date_range("2020-01-31 20:00", periods=30,
                                                                               freq="h"))
        hourly.iloc[7] = np.nan
        kel.write_series(HOURLY, hourly, units="CFS", data_type="INST-VAL")
        kel.write_series(FAST, pd.Series(np.linspace(1, 2, 9), index=pd.date_range("2020-02-01 03:15", periods=9,
                                                                                     freq="15min")),
                         units="FT", data_type="INST-VAL")
        kel.write_series(MONTHLY, pd.Series([10.5, 0.0, 3.25], index=pd.date_range("2019-11-01", periods=3,
                                                                                   freq="MS")),
                         units="MM", data_type="PER-CUM")
        kel.write_series(ANNUAL, pd.Series(np.arange(100, dtype=float) * 7.5 + 400,
                                           index=pd.date_range("1871-01-01", periods=100, freq="YS")),
                         units="M3/S", data_type="PER-AVER")
        kel.write_series(IRREG, pd.Series([315.5, np.nan, 316.25, 0.1], index=pd.DatetimeIndex(
            ["1958-03-29", "1958-04-05 06:30", "1958-04-19", "1959-01-03"])), units="PPM", data_type="INST-VAL")
        for hour in range(3):
            t = pd.Timestamp("2020-02-01") + pd.Timedelta(hours=hour)
            p = GRID.format(kelkit.Pathname.build(d=t).d, kelkit.Pathname.build(d=t + pd.Timedelta(hours=1)).d)
            kel.write_grid(p, np.arange(12, dtype=np.float32).reshape(3, 4) + hour, 420, units="MM",
                           cell_size=2000.0)
        kel.write_grid("/B/H/ELEV///DEM/", np.full((2, 3), 7.5, np.float32), 410, units="M", cell_size=0.5)
    return path


SERIES = [HOURLY, FAST, MONTHLY, ANNUAL, IRREG]


@pytest.fixture
def source(tmp_path):
    return make_source(tmp_path / "source.kel")


def assert_same_series(a, b, pathnames=SERIES, data_type=True, irregular_nan=True):
    with kelkit.open(a) as x, kelkit.open(b) as y:
        for p in pathnames:
            want, got = x.read_series(p), y.read_series(p)
            if not irregular_nan and p == IRREG:
                # A frame holds NaN wherever a series has no time: a NaN
                # stored at an irregular time is not told apart from none.
                want = want.dropna()
            pd.testing.assert_series_equal(got, want, check_freq=False)
            assert got.attrs["units"] == want.attrs["units"]
            if data_type:
                assert got.attrs["data_type"] == want.attrs["data_type"]


def test_write_frame_is_the_inverse_of_read_frame(source, tmp_path):
    frame = kelkit.read_frame(source)
    target = tmp_path / "copy.kel"
    with kelkit.open(target, "w") as kel:
        written = kel.write_frame(frame)
    assert sorted(written) == sorted(SERIES)
    assert_same_series(source, target, irregular_nan=False)
    again = kelkit.read_frame(target)
    pd.testing.assert_frame_equal(again, frame.drop(index=pd.Timestamp("1958-04-05 06:30")))
    assert again.attrs == frame.attrs


@pytest.mark.parametrize("change, message", [
    (lambda f: f.rename(columns={HOURLY: "flow"}), "six parts"),
    (lambda f: f.rename(columns={HOURLY: "/B/G1/FLOW/01JAN2020/1HOUR/OBS/"}), "empty D part"),
    (lambda f: f.set_index(f.index + pd.Timedelta(minutes=1)), "not on the"),
    (lambda f: f.assign(**{HOURLY: "x"}), "numeric"),
    (lambda f: f.reset_index(drop=True), "DatetimeIndex"),
])
def test_write_frame_refuses_before_writing_anything(source, tmp_path, change, message):
    frame = change(kelkit.read_frame(source))
    frame.attrs = kelkit.read_frame(source).attrs
    target = tmp_path / "copy.kel"
    with kelkit.open(target, "w") as kel:
        with pytest.raises((ValueError, TypeError), match=message):
            kel.write_frame(frame)
        assert len(kel) == 0


def _without_origin(ds):
    return ds.drop_attrs(deep=False) if hasattr(ds, "drop_attrs") else ds.assign_attrs({})


@pytest.mark.parametrize("kwargs", [{}, {"filter": "/B/*/*/*/*/*/"}, {"start": "1958-04-01"}])
def test_write_dataset_is_the_inverse_of_the_engine(source, tmp_path, kwargs):
    ds = xr.open_dataset(source, engine="kel", **kwargs).load()
    target = tmp_path / "copy.kel"
    kelkit.write_dataset(ds, target)
    back = xr.open_dataset(target, engine="kel").load()
    xr.testing.assert_identical(_without_origin(back), _without_origin(ds))
    assert set(back.attrs) == set(ds.attrs)


def test_write_dataset_through_netcdf_keeps_every_series(source, tmp_path):
    nc, target = tmp_path / "x.nc", tmp_path / "copy.kel"
    xr.open_dataset(source, engine="kel").to_netcdf(nc)
    kelkit.write_dataset(xr.open_dataset(nc), target)
    assert_same_series(source, target)


@pytest.mark.parametrize("change, message", [
    (lambda ds: ds.assign(extra=("time_1HOUR", ds["G1_FLOW_1HOUR_OBS"].values)), "extra: not a series"),
    (lambda ds: ds.assign_coords(time_1HOUR=ds["time_1HOUR"] + np.timedelta64(1, "m")), "not on the"),
])
def test_write_dataset_refuses_and_leaves_the_target(source, tmp_path, change, message):
    target = tmp_path / "copy.kel"
    target.write_bytes(b"kept")
    ds = change(xr.open_dataset(source, engine="kel").load())
    with pytest.raises(ValueError, match=message):
        kelkit.write_dataset(ds, target)
    assert target.read_bytes() == b"kept"
    assert sorted(os.listdir(tmp_path)) == ["copy.kel", "source.kel"]


@pytest.mark.parametrize("fails", [False, True])
def test_a_staged_write_replaces_the_target_only_when_every_write_succeeded(tmp_path, fails):
    """write_dataset and import_files stage through this: a write that fails
    part way leaves the target as it was and no staging file."""
    from kelkit.staged_write import write_staged

    target = tmp_path / "out.kel"
    target.write_bytes(b"kept")

    def second(kel):
        if fails:
            raise OSError("disk full")
        kel.raw.write_text("/A/B/NOTE///2/", "two")

    writes = [lambda kel: kel.raw.write_text("/A/B/NOTE///1/", "one"), second]
    if fails:
        with pytest.raises(OSError, match="disk full"):
            write_staged(str(target), ".importing", writes)
        assert target.read_bytes() == b"kept"
    else:
        write_staged(str(target), ".importing", writes)
        with kelkit.open(target) as got:
            assert sorted(e.pathname for e in got.records()) == ["/A/B/NOTE///1/", "/A/B/NOTE///2/"]
    assert os.listdir(tmp_path) == ["out.kel"]


def kel(*args, cwd):
    return subprocess.run([KEL, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("output", ["flows.csv", "flows.parquet"])
def test_kel_import_is_the_inverse_of_kel_export(source, tmp_path, output):
    exported = kel("export", source, "--to", output, cwd=tmp_path)
    assert exported.returncode == 0, exported.stderr
    imported = kel("import", output, "--to", "copy.kel", cwd=tmp_path)
    assert imported.returncode == 0, imported.stderr
    assert "copy.kel" in imported.stdout
    # The long table has no data type column.
    assert_same_series(source, tmp_path / "copy.kel", data_type=False)


def test_kel_import_reads_netcdf_of_the_engine(source, tmp_path):
    xr.open_dataset(source, engine="kel").to_netcdf(tmp_path / "x.nc")
    done = kel("import", "x.nc", "--to", "copy.kel", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert_same_series(source, tmp_path / "copy.kel")
    with kelkit.open(tmp_path / "copy.kel") as back, kelkit.open(source) as want:
        grids = sorted(p for p in want if "/RADAR/" in p or "/DEM/" in p)
        assert sorted(p for p in back if "/RADAR/" in p or "/DEM/" in p) == grids
        for p in grids:
            np.testing.assert_array_equal(back.read_grid_array(p), want.read_grid_array(p))


def _table(rows):
    return pd.DataFrame(rows, columns=["file", "a", "b", "c", "e", "f", "time", "value", "units"])


@pytest.mark.parametrize("rows, message", [
    # A time off the hourly grid.
    ([["x", "B", "S", "FLOW", "1HOUR", "OBS", "2020-01-01T00:00:00", 1.0, "CFS"],
      ["x", "B", "S", "FLOW", "1HOUR", "OBS", "2020-01-01T01:30:00", 2.0, "CFS"]], "not on the 1HOUR grid"),
    # A time twice.
    ([["x", "B", "S", "FLOW", "IR-YEAR", "OBS", "2020-01-01T00:00:00", 1.0, "CFS"],
      ["x", "B", "S", "FLOW", "IR-YEAR", "OBS", "2020-01-01T00:00:00", 2.0, "CFS"]], "appears twice"),
    # Two units for one series.
    ([["x", "B", "S", "FLOW", "1HOUR", "OBS", "2020-01-01T00:00:00", 1.0, "CFS"],
      ["x", "B", "S", "FLOW", "1HOUR", "OBS", "2020-01-01T01:00:00", 2.0, "CMS"]], "more than one units"),
    # Values that are not numbers.
    ([["x", "B", "S", "FLOW", "1HOUR", "OBS", "2020-01-01T00:00:00", "high", "CFS"]], "not numbers"),
])
def test_kel_import_refuses_what_it_cannot_store_exactly(tmp_path, rows, message):
    good = _table([["x", "B", "OK", "FLOW", "1HOUR", "OBS", "2020-01-01T00:00:00", 1.0, "CFS"]])
    good.to_csv(tmp_path / "good.csv", index=False)
    _table(rows).to_csv(tmp_path / "bad.csv", index=False)
    done = kel("import", "good.csv", "bad.csv", "--to", "new.kel", cwd=tmp_path)
    assert done.returncode == 1
    assert message in done.stderr and "bad.csv" in done.stderr
    assert sorted(os.listdir(tmp_path)) == ["bad.csv", "good.csv"]


def test_kel_import_refuses_a_series_in_two_inputs_and_an_existing_target(source, tmp_path):
    assert kel("export", source, "--to", "a.csv", cwd=tmp_path).returncode == 0
    shutil.copy(tmp_path / "a.csv", tmp_path / "b.csv")
    twice = kel("import", "a.csv", "b.csv", "--to", "new.kel", cwd=tmp_path)
    assert twice.returncode == 1 and "is also in a.csv" in twice.stderr
    assert not (tmp_path / "new.kel").exists()
    exists = kel("import", "a.csv", "--to", "source.kel", cwd=tmp_path)
    assert exists.returncode == 1 and "--overwrite" in exists.stderr
