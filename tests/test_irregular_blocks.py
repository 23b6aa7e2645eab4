"""Irregular series cut into blocks by the E part's length (IR-DAY a day
... IR-CENTURY a century): a write without a D part stores one record per
block, named by the block's first day, so an append rewrites only the last
block; readers take the blocks together. A series stored earlier as one
record keeps its span in that record, and new times after it go into
blocks."""

import datetime

import numpy as np
import pandas as pd
import pytest

import kelkit


def series(*stamps, start=0.0):
    index = pd.DatetimeIndex(list(stamps))
    return pd.Series(np.arange(len(index), dtype=float) + start, index=index)


STAMPS = ("1999-12-31 23:00", "2000-01-01 00:05", "2000-01-01 12:00", "2000-02-10", "2001-06-01 06:30",
          "2012-03-04", "2105-07-08 09:10")


@pytest.mark.parametrize("e_part, d_parts", [
    ("IR-DAY", ["31DEC1999", "01JAN2000", "10FEB2000", "01JUN2001", "04MAR2012", "08JUL2105"]),
    ("IR-MONTH", ["01DEC1999", "01JAN2000", "01FEB2000", "01JUN2001", "01MAR2012", "01JUL2105"]),
    ("IR-YEAR", ["01JAN1999", "01JAN2000", "01JAN2001", "01JAN2012", "01JAN2105"]),
    ("IR-DECADE", ["01JAN1990", "01JAN2000", "01JAN2010", "01JAN2100"]),
    ("IR-CENTURY", ["01JAN1900", "01JAN2000", "01JAN2100"]),
    ("IR-OTHER", ["31DEC1999"]),  # a name without a length: one record, as before
])
def test_a_write_is_cut_into_the_blocks_of_its_e_part(tmp_path, e_part, d_parts):
    pathname = f"/B/S/STAGE//{e_part}/OBS/"
    data = series(*STAMPS)
    with kelkit.open(tmp_path / "f.kel", "w") as kel:
        kel.write_series(pathname, data, units="M")
        stored = sorted((e.pathname for e in kel.records()), key=lambda p: datetime.datetime.strptime(p.split("/")[4], "%d%b%Y"))
        assert stored == [f"/B/S/STAGE/{d}/{e_part}/OBS/" for d in d_parts]
        [entry] = kel.series()
        assert (entry.pathname, entry.count, len(entry.blocks)) == (pathname, len(data), len(d_parts))
        back = kel.read_series(pathname)
        pd.testing.assert_series_equal(back, data, check_names=False, check_freq=False)
        for start, end in [("2000-01-01", "2000-01-01"), ("2000-01-01 06:00", "2001-12-31"), ("2100", None),
                           (None, "1999")]:
            window = kel.read_series(pathname, start, end)
            expected = data.loc[start:end]
            pd.testing.assert_series_equal(window, expected, check_names=False, check_freq=False)
        frame = kel.read_frame()
        np.testing.assert_array_equal(frame[pathname].dropna().to_numpy(), data.to_numpy())


@pytest.mark.parametrize("e_part, records_after", [("IR-DAY", 10), ("IR-MONTH", 2), ("IR-YEAR", 1),
                                                   ("IR-ANY", 1)])
def test_daily_appends_rewrite_only_the_last_block(tmp_path, e_part, records_after):
    """Ten days of 5-minute data across a month's end, one day per write:
    the dead space (earlier versions of the records) is at most the blocks
    each append rewrote."""
    pathname = f"/B/S/STAGE//{e_part}/OBS/"
    days = pd.date_range("2020-01-27", periods=10, freq="D")
    chunks = [pd.Series(np.arange(288.0) + 1000 * i, index=pd.date_range(d, periods=288, freq="5min"))
              for i, d in enumerate(days)]
    with kelkit.open(tmp_path / "f.kel", "w") as kel:
        for chunk in chunks:
            kel.write_series(pathname, chunk, units="M")
        pd.testing.assert_series_equal(kel.read_series(pathname), pd.concat(chunks), check_names=False,
                                       check_freq=False)
        assert len(kel.records()) == records_after
        dead = kel.space_use().dead_bytes
    value_bytes = 12  # a value and its 32-bit time
    one_day = 288 * value_bytes
    rewritten = {"IR-DAY": 0, "IR-MONTH": sum(range(5)) + sum(range(5)), "IR-YEAR": sum(range(10)),
                 "IR-ANY": sum(range(10))}[e_part] * one_day
    assert rewritten <= dead < rewritten + len(chunks) * 2000  # the rest: info blocks and headers


def legacy(kel, pathname):
    """The series as one record, as writes stored it before the cut into
    blocks: its D part is its first day, 15MAR2020, and it runs into 2021."""
    kel.write_series(pathname.replace("//", "/15MAR2020/"),
                     series("2020-03-15", "2020-09-01", "2021-01-05", "2021-06-30 12:00"), units="M")


def test_a_series_stored_as_one_record_keeps_its_span_and_grows_in_blocks(tmp_path):
    pathname = "/B/S/STAGE//IR-YEAR/OBS/"
    with kelkit.open(tmp_path / "f.kel", "w") as kel:
        legacy(kel, pathname)
        # A change inside its span, up to the end of its last day: in place.
        kel.write_series(pathname, series("2021-01-05", "2021-06-30 18:00", start=100.0))
        assert [e.pathname for e in kel.records()] == ["/B/S/STAGE/15MAR2020/IR-YEAR/OBS/"]
        # After its span: a record starting the day after, then blocks.
        kel.write_series(pathname, series("2021-07-02", "2021-12-31", "2022-02-01", start=200.0))
        # Before it, in the block of an earlier year; and a change in its
        # span once records after it exist.
        kel.write_series(pathname, series("2019-05-05", "2021-01-05", start=300.0))
        assert sorted(e.pathname for e in kel.records()) == [
            "/B/S/STAGE/01JAN2019/IR-YEAR/OBS/", "/B/S/STAGE/01JAN2022/IR-YEAR/OBS/",
            "/B/S/STAGE/01JUL2021/IR-YEAR/OBS/", "/B/S/STAGE/15MAR2020/IR-YEAR/OBS/"]
        back = kel.read_series(pathname)
    expected = pd.Series([300.0, 0.0, 1.0, 301.0, 3.0, 101.0, 200.0, 201.0, 202.0], index=pd.DatetimeIndex([
        "2019-05-05", "2020-03-15", "2020-09-01", "2021-01-05", "2021-06-30 12:00", "2021-06-30 18:00",
        "2021-07-02", "2021-12-31", "2022-02-01"]))
    pd.testing.assert_series_equal(back, expected, check_names=False, check_freq=False)


def test_the_xarray_engine_and_dask_take_the_blocks_as_one_series(tmp_path):
    xr = pytest.importorskip("xarray")
    path = tmp_path / "f.kel"
    data = series(*STAMPS)
    with kelkit.open(path, "w") as kel:
        kel.write_series("/B/S/STAGE//IR-MONTH/OBS/", data, units="M")
        assert len(kel.records()) == 6
    with xr.open_dataset(path, engine="kel") as ds:
        [name] = [v for v in ds.data_vars]
        values = ds[name].to_series().dropna()
    np.testing.assert_array_equal(values.to_numpy(), data.to_numpy())
    np.testing.assert_array_equal(values.index.to_numpy(), data.index.to_numpy())
