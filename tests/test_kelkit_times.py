"""Times on the way out and in: every output of a series (kel export to
CSV and Parquet, kel cat as JSON and NDJSON, kelkit.dask's frames) gives
the stored times for years 1 to 9999, and a write refuses a time it could
not store as given."""

import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import kelkit
import kelkit.dask as kd

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")
YEARS = (1, 1500, 2500, 9999)
DAILY = "/ERA/Y{year}/FLOW//1DAY/OBS/"
IRREGULAR = "/ERA/Y{year}/STAGE//IR-YEAR/OBS/"


def run(*args, cwd):
    assert KEL, "the kel console script is not installed"
    return subprocess.run([KEL, *map(os.fsdecode, args)], cwd=cwd, capture_output=True, timeout=300,
                          stdin=subprocess.DEVNULL)


def stamps(year, days):
    return [pd.Timestamp(year=year, month=1, day=d) for d in days]


@pytest.fixture(scope="module")
def eras(tmp_path_factory):
    """Per year of YEARS: three daily values from 1 January and two
    irregular ones (5 January 06:30, 9 January)."""
    path = tmp_path_factory.mktemp("eras") / "eras.kel"
    with kelkit.open(path, "w") as kel:
        for year in YEARS:
            daily = pd.Series([1.0, 2.0, 3.0], index=pd.DatetimeIndex(stamps(year, (1, 2, 3))))
            kel.write_series(DAILY.format(year=year), daily, units="CFS", data_type="PER-AVER")
            times = pd.DatetimeIndex([pd.Timestamp(year=year, month=1, day=5, hour=6, minute=30),
                                      pd.Timestamp(year=year, month=1, day=9)])
            kel.write_series(IRREGULAR.format(year=year), pd.Series([4.5, 5.5], index=times), units="FT",
                             data_type="INST-VAL")
    return path


def expected():
    """(b part, time, value) of every value in the file, as stored."""
    rows = []
    for year in YEARS:
        rows += [(f"Y{year}", t, v) for t, v in zip(stamps(year, (1, 2, 3)), (1.0, 2.0, 3.0))]
        rows += [(f"Y{year}", pd.Timestamp(year=year, month=1, day=5, hour=6, minute=30), 4.5),
                 (f"Y{year}", pd.Timestamp(year=year, month=1, day=9), 5.5)]
    return sorted(rows)


def from_export_csv(eras, tmp_path):
    done = run("export", eras, "--to", "out.csv", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    frame = pd.read_csv(tmp_path / "out.csv", dtype={"time": str})
    return [(b, pd.Timestamp(t), v) for b, t, v in zip(frame.b, frame.time, frame.value)]


def from_export_parquet(eras, tmp_path):
    done = run("export", eras, "--to", "out.parquet", "-j", "2", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    import pyarrow.parquet as pq

    table = pq.read_table(tmp_path / "out.parquet")
    # Read as Python datetimes: no pandas unit between the file and the test.
    return [(str(b), pd.Timestamp(t), v) for b, t, v in zip(table.column("b").to_pylist(),
                                                             table.column("time").to_pylist(),
                                                             table.column("value").to_pylist())]


def from_cat(fmt):
    def read(eras, tmp_path):
        rows = []
        for year in YEARS:
            for pathname in (DAILY, IRREGULAR):
                done = run("cat", eras, pathname.format(year=year), "--format", fmt, cwd=tmp_path)
                assert done.returncode == 0, done.stderr
                text = done.stdout.decode()
                objects = json.loads(text) if fmt == "json" else [json.loads(line) for line in text.splitlines()]
                rows += [(f"Y{year}", pd.Timestamp(o["time"]), o["value"]) for o in objects]
        return rows
    return read


def from_long(frame):
    return [(b, pd.Timestamp(t), v) for b, t, v in zip(frame.b.astype(str), frame.time, frame.value)]


def from_file_long(eras, tmp_path):
    return from_long(kd.read_file_long(eras))


def from_dask(eras, tmp_path):
    return from_long(kd.read_series_many([eras, eras]).partitions[1].compute(scheduler="synchronous"))


def from_export_call(eras, tmp_path):
    kd.export([eras], tmp_path / "direct.parquet", scheduler="synchronous")
    return from_long(pd.read_parquet(tmp_path / "direct.parquet"))


@pytest.mark.parametrize("read", [from_export_csv, from_export_parquet, from_cat("json"), from_cat("ndjson"),
                                  from_file_long, from_dask, from_export_call],
                         ids=["export-csv", "export-parquet", "cat-json", "cat-ndjson", "frame", "dask",
                              "export-call"])
def test_every_output_gives_the_stored_times_of_years_1_to_9999(eras, tmp_path, read):
    assert sorted(read(eras, tmp_path)) == expected()


def test_the_long_format_keeps_the_unit_of_read_series(eras):
    frame = kd.read_file_long(eras)
    assert frame.time.dtype == kelkit.read_series(eras, DAILY.format(year=1)).index.dtype


def test_a_window_in_year_1500_selects_by_the_stored_times(eras):
    frame = kd.read_file_long(eras, "/*/Y1500/", "1500-01-02", "1500-01-05 06:30")
    assert sorted(from_long(frame)) == [
        ("Y1500", pd.Timestamp("1500-01-02"), 2.0), ("Y1500", pd.Timestamp("1500-01-03"), 3.0),
        ("Y1500", pd.Timestamp("1500-01-05 06:30"), 4.5)]


# --------------------------------------------------------------- writes

@pytest.mark.parametrize("pathname, times", [
    ("/A/B/STAGE//IR-YEAR/OBS/", ["2021-01-01 00:00:00.000000001", "2021-01-02"]),
    ("/A/B/STAGE//IR-MONTH/OBS/", ["2021-01-01", "2021-01-01 00:00:00.000000500"]),
    ("/A/B/STAGE//IR-DAY/OBS/", ["2021-01-01 00:00:00.999999999"]),
    ("/A/B/FLOW//1HOUR/OBS/", ["2021-01-01 00:00:00.000000001", "2021-01-01 01:00:00.000000001"]),
])
def test_a_time_finer_than_a_series_holds_is_refused_and_nothing_is_written(tmp_path, pathname, times):
    index = pd.DatetimeIndex(times).as_unit("ns")
    with kelkit.open(tmp_path / "t.kel", "w") as kel:
        with pytest.raises(ValueError, match=r"is finer than a series' times can be.*round"):
            kel.write_series(pathname, pd.Series(np.arange(len(index), dtype=float), index=index))
        assert len(kel) == 0


def test_nanosecond_stamps_on_whole_seconds_are_stored(tmp_path):
    index = pd.DatetimeIndex(["2021-01-01 00:00:00", "2021-01-01 00:00:07"]).as_unit("ns")
    with kelkit.open(tmp_path / "t.kel", "w") as kel:
        kel.write_series("/A/B/STAGE//IR-YEAR/OBS/", pd.Series([1.0, 2.0], index=index))
        got = kel.read_series("/A/B/STAGE//IR-YEAR/OBS/")
    assert list(got.index) == list(index)


# ------------------------------------------------- kel export, the process

def test_a_file_name_that_is_not_utf8_is_exported_with_escapes(eras, tmp_path):
    odd = os.fsencode(tmp_path) + b"/gauge\xff.kel"
    shutil.copyfile(eras, odd)
    for target in ("out.csv", "out.parquet"):
        done = run("export", b"gauge\xff.kel", "--to", target, cwd=tmp_path)
        assert (done.returncode, done.stderr) == (0, b""), target
        frame = pd.read_csv(tmp_path / target) if target.endswith(".csv") else pd.read_parquet(tmp_path / target)
        assert set(frame.file.astype(str)) == {"gauge\\xff.kel"}
        assert len(frame) == len(expected())
    # The frames of kelkit.dask hold it alike (pandas' str columns are UTF-8 too).
    name = os.fsdecode(odd).replace("\udcff", "\\xff")
    assert set(kd.read_file_long(os.fsdecode(odd)).file.astype(str)) == {name}
