"""Series as pandas: the time convention, windows, writing, the condensed
catalog and frames."""

import datetime as dt
import os
import warnings

import numpy as np
import pandas as pd
import pytest

import kelkit
from kelkit import _access
from kelkit import Kind

FLOW = "/B/S/FLOW//1HOUR/OBS/"


@pytest.fixture
def kel(tmp_path):
    with kelkit.open(tmp_path / "s.kel", "w") as f:
        yield f


def hourly(start, n, offset=0.0):
    return pd.Series(np.arange(n, dtype=float) + offset, index=pd.date_range(start, periods=n, freq="h"))


def test_series_from_15_january_keeps_its_timestamps(kel):
    s = hourly("2020-01-15 00:00", 1000)
    kel.write_series(FLOW, s, units="CFS", data_type="INST-VAL")
    # The January block starts at its first midnight, padded with NaN.
    january = kel.raw.read_ts("/B/S/FLOW/01JAN2020/1HOUR/OBS/")
    assert january.size == 31 * 24 and np.isnan(january[: 14 * 24]).all() and january[14 * 24] == 0.0
    back = kel.read_series(FLOW)
    pd.testing.assert_series_equal(back, s, check_names=False, check_freq=False, check_index_type=False)
    assert back.index.freq == "h" and back.index[0] == pd.Timestamp("2020-01-15")
    assert back.attrs == {"units": "CFS", "data_type": "INST-VAL"} and back.name == FLOW


def test_series_written_by_write_ts_multi_reads_at_block_start(kel):
    # The storage core puts the first value at the block start, whatever the start date.
    kel.raw.write_ts_multi(FLOW, np.arange(48.0), "15JAN2020", 3600, "CFS", "INST-VAL")
    back = kel.read_series(FLOW)
    assert back.index[0] == pd.Timestamp("2020-01-01") and back.iloc[0] == 0.0 and len(back) == 48


WINDOWS = [
    ("2020-02-01", "2020-02-29"),          # an end day is the whole day
    ("2020-02", "2020-02"),                # a month
    ("2020", "2020"),
    ("2020-02-29 12", "2020-02-29 12"),    # an hour
    ("2020-03-01 12:00", "2020-03-01 12:00"),
    ("2020-03-01 12:00:00", "2020-03-01 13:00:00"),
    ("29 Feb 2020", "1 Mar 2020"),
    ("2020-12-31 23:00", None),
    (None, "2020-01-01 02"),
    (dt.datetime(2020, 3, 1, 12, 15), pd.Timestamp("2020-03-02")),   # a Timestamp end is an instant
    (np.datetime64("2020-06-30T23:45"), np.datetime64("2020-07-01")),
    ("2021-01", "2021-02"),                # after the series: empty
]


@pytest.fixture
def quarter_hours(kel):
    s = pd.Series(np.arange(366 * 96, dtype=float), index=pd.date_range("2020-01-01", periods=366 * 96, freq="15min"))
    kel.write_series("/B/S/FLOW//15MIN/OBS/", s)
    return s


@pytest.mark.parametrize("start, end", WINDOWS)
def test_window_follows_pandas_partial_string_slicing(kel, quarter_hours, start, end):
    back = kel.read_series("/B/S/FLOW//15MIN/OBS/", start, end)
    pd.testing.assert_series_equal(back, quarter_hours.loc[start:end], check_names=False)


def test_end_day_keeps_the_whole_day(kel, quarter_hours):
    assert len(kel.read_series("/B/S/FLOW//15MIN/OBS/", "2020-02-01", "2020-02-29")) == 2784
    assert kelkit.read_series(kel.path, "/B/S/FLOW//15MIN/OBS/", "2020-02", "2020-02").index[-1] == \
        pd.Timestamp("2020-02-29 23:45")


@pytest.mark.parametrize("start, end", [(w[0], w[1]) for w in WINDOWS[:9]])
def test_irregular_window_follows_pandas(kel, start, end):
    steps = np.random.default_rng(5).integers(1, 4000, 20_000).cumsum()
    times = pd.Timestamp("2020-01-01") + pd.to_timedelta(steps, unit="s")
    s = pd.Series(np.arange(times.size, dtype=float), index=times)
    kel.write_series("/B/S/STAGE//IR-YEAR/OBS/", s)
    back = kel.read_series("/B/S/STAGE//IR-YEAR/OBS/", start, end)
    pd.testing.assert_series_equal(back, s.loc[start:end], check_names=False)


@pytest.mark.parametrize("start, end", [(0, None), (None, 100), (0.5, None), (True, None), (np.int64(3), None),
                                        ("2020-01-01", 24)])
def test_numbers_as_bounds_are_refused(kel, quarter_hours, start, end):
    with pytest.raises(TypeError, match="not positions"):
        kel.read_series("/B/S/FLOW//15MIN/OBS/", start, end)
    with pytest.raises(TypeError, match="not positions"):
        kel.read_frame(None, start, end)


def test_window_outside_the_series_is_empty_and_missing_series_is_keyerror(kel):
    kel.write_series(FLOW, hourly("2020-01-01", 24))
    assert len(kel.read_series(FLOW, "2021-01-01", "2021-02-01")) == 0
    with pytest.raises(KeyError):
        kel.read_series("/B/S/NONE//1HOUR/OBS/")
    with pytest.raises(KeyError):
        kel.read_series("/B/S/NONE//1HOUR/OBS/", "2020-01-01", "2020-01-02")
    with pytest.raises(ValueError, match="naive"):
        kel.read_series(FLOW, pd.Timestamp("2020-01-01", tz="UTC"))


@pytest.mark.parametrize("e, freq, start, n", [
    ("15MIN", "15min", "2020-02-28 22:00", 300),
    ("1DAY", "D", "2019-12-20", 400),
    ("1WEEK", "7D", "2020-01-08", 40),
    ("1MON", "MS", "2015-06-01", 200),
    ("1YEAR", "YS", "1995-01-01", 30),
])
def test_round_trip_per_interval(kel, e, freq, start, n):
    s = pd.Series(np.random.default_rng(1).normal(size=n), index=pd.date_range(start, periods=n, freq=freq))
    path = f"/B/S/X//{e}/OBS/"
    kel.write_series(path, s)
    back = kel.read_series(path)
    # The index is what pandas makes for the same times: unit, frequency.
    pd.testing.assert_series_equal(back, s, check_names=False)
    assert back.index.dtype == pd.date_range(start, periods=1).dtype
    pd.testing.assert_frame_equal(kel.read_frame(), s.rename(path).to_frame(), check_names=False)


def test_core_blocks_agree_with_kelkit_blocks(kel):
    # Writing through kelkit fills the same block pathnames the core's window reads.
    s = hourly("2020-01-01", 24 * 60)
    kel.write_series(FLOW, s)
    joined = kel.raw.read_ts_window(FLOW, "01JAN2020", "29FEB2020")
    np.testing.assert_array_equal(joined, s.to_numpy())


@pytest.mark.parametrize("dtype", ["int16", "int64", "float32", "Int64", "uint8"])
def test_any_numeric_dtype(kel, dtype):
    s = pd.Series([1, 2, 3], index=pd.date_range("2020-01-01", periods=3, freq="D"), dtype=dtype)
    if dtype == "Int64":
        s.iloc[1] = pd.NA
    kel.write_series("/B/S/X//1DAY/OBS/", s)
    back = kel.read_series("/B/S/X//1DAY/OBS/")
    expected = [1.0, np.nan, 3.0] if dtype == "Int64" else [1.0, 2.0, 3.0]
    np.testing.assert_array_equal(back.to_numpy(), expected)


@pytest.mark.parametrize("pathname, series, error, match", [
    ("/B/S/X//1DAY/OBS/", hourly("2020-01-01", 5), ValueError, "frequency h does not match the E part 1DAY"),
    ("/B/S/X//1HOUR/OBS/", hourly("2020-01-01", 5)[::2], ValueError, "frequency 2h does not match"),
    ("/B/S/X//1HOUR/OBS/", pd.Series(1.0, pd.DatetimeIndex(["2020-01-01 00:00", "2020-01-01 02:00"])),
     ValueError, "frequency 7200 seconds does not match"),
    ("/B/S/X//1HOUR/OBS/", hourly("2020-01-01", 5).iloc[[0, 1, 3]], ValueError, "not regular at 1HOUR"),
    ("/B/S/X//1HOUR/OBS/", pd.Series([1.0, 2.0], index=pd.DatetimeIndex(["2020-01-01", "2020-01-02"])),
     ValueError, "86400 seconds does not match"),
    ("/B/S/X//1HOUR/OBS/", hourly("2020-01-01 00:30", 3), ValueError, "not on the 1HOUR grid"),
    ("/B/S/X//1MON/OBS/", pd.Series([1.0], index=pd.DatetimeIndex(["2020-01-15"])), ValueError, "not on the 1MON"),
    ("/B/S/X//2DAY/OBS/", hourly("2020-01-01", 3), ValueError, "unknown E part"),
    ("/B/S/X//1HOUR/OBS/", hourly("2020-01-01", 3).iloc[::-1], ValueError, "increasing"),
    ("/B/S/X//1HOUR/OBS/", hourly("2020-01-01", 3).tz_localize("UTC"), ValueError, "naive"),
    ("/B/S/X//1HOUR/OBS/", hourly("2020-01-01", 0), ValueError, "empty"),
    ("/B/S/X//1HOUR/OBS/", pd.Series(["a"], index=pd.date_range("2020", periods=1)), TypeError, "numeric"),
    ("/B/S/X//1HOUR/OBS/", pd.Series([1.0]), TypeError, "DatetimeIndex"),
    ("/B/S/X//1HOUR/OBS/", np.ones(3), TypeError, "pandas Series"),
    ("/B/S/X/1HOUR/OBS/", hourly("2020-01-01", 3), ValueError, "six parts"),
    ("/B/S/X//1WEEK/OBS/", pd.Series([1.0], index=pd.DatetimeIndex(["2020-12-30"])), ValueError, "past the last"),
])
def test_write_series_refuses(kel, pathname, series, error, match):
    with pytest.raises(error, match=match):
        kel.write_series(pathname, series)
    assert len(kel) == 0


def test_empty_e_part_is_named_from_the_frequency(kel):
    kel.write_series("/B/S/X///OBS/", hourly("2020-01-01", 5))
    assert [e.pathname for e in kel.series()] == ["/B/S/X//1HOUR/OBS/"]


def test_partial_writes_keep_the_rest_of_their_blocks(kel):
    kel.write_series(FLOW, hourly("2020-01-01", 24 * 10))
    kel.write_series(FLOW, hourly("2020-01-03", 24, offset=1000.0))  # the middle of the January block
    kel.write_series(FLOW, hourly("2020-01-11", 24, offset=2000.0))  # appended after the stored values
    back = kel.read_series(FLOW)
    assert len(back) == 24 * 11
    assert back["2020-01-02 23:00"] == 47.0 and back["2020-01-03 00:00"] == 1000.0
    assert back["2020-01-04 00:00"] == 72.0 and back["2020-01-11 05:00"] == 2005.0


def test_irregular_times_read_back_exactly(kel):
    times = pd.DatetimeIndex(["2020-01-01 00:00:00", "2020-01-03 07:13:05", "2020-01-03 07:13:06",
                              "2021-06-30 23:59:59"])
    s = pd.Series([-2.0, 1.5, np.nan, 4.0], index=times)
    kel.write_series("/B/S/STAGE//IR-MONTH/OBS/", s, units="FT")
    assert kel.records()[0].pathname == "/B/S/STAGE/01JAN2020/IR-MONTH/OBS/"
    back = kel.read_series("/B/S/STAGE//IR-MONTH/OBS/")
    assert list(back.index) == list(times)
    np.testing.assert_array_equal(back.to_numpy(), s.to_numpy())
    assert back.attrs["units"] == "FT"
    part = kel.read_series("/B/S/STAGE//IR-MONTH/OBS/", "2020-01-02", "2020-12-31")
    pd.testing.assert_series_equal(part, s.loc["2020-01-02":"2020-12-31"], check_names=False)


@pytest.mark.parametrize("times, match", [
    (["2020-01-03", "2020-01-01"], "2020-01-03 00:00:00 is followed by 2020-01-01"),
    (["2020-01-01 10:00", "2020-01-01 10:00"], "appears twice"),
])
@pytest.mark.parametrize("pathname", ["/B/S/STAGE//IR-MONTH/OBS/", "/B/S/STAGE/01JAN2020/IR-MONTH/OBS/"])
def test_irregular_index_out_of_order_is_refused_before_writing(kel, times, match, pathname):
    kel.write_series("/B/S/STAGE//IR-MONTH/OBS/", pd.Series([1.0], index=pd.DatetimeIndex(["2020-01-02"])))
    with pytest.raises(ValueError, match=match):
        kel.write_series(pathname, pd.Series([1.0, 2.0], index=pd.DatetimeIndex(times)))
    assert kel.read_series("/B/S/STAGE//IR-MONTH/OBS/").tolist() == [1.0] and len(kel.records()) == 1


def test_irregular_writes_keep_other_stored_times(kel):
    first = pd.Series([1.0, 2.0], index=pd.DatetimeIndex(["2020-01-01 10:00", "2020-01-01 12:00"]))
    kel.write_series("/B/S/Q//IR-MONTH/OBS/", first)
    kel.write_series("/B/S/Q/01JAN2020/IR-MONTH/OBS/",
                     pd.Series([3.0, 20.0], index=pd.DatetimeIndex(["2020-01-01 11:00:30", "2020-01-01 12:00"])))
    back = kel.read_series("/B/S/Q//IR-MONTH/OBS/")
    assert list(back.index.strftime("%H:%M:%S")) == ["10:00:00", "11:00:30", "12:00:00"]
    assert back.tolist() == [1.0, 3.0, 20.0]


@pytest.mark.parametrize("times, granularity, stored", [
    (["2020-01-01", "2020-01-03"], 86400, [0, 2]),
    (["2020-01-01 01:00", "2020-01-01 05:00"], 3600, [1, 5]),
    (["2020-01-01 00:01", "2020-01-02"], 60, [1, 1440]),
    (["2020-01-01 00:00:01", "2020-01-01 00:00:02"], 1, [1, 2]),
])
def test_irregular_granularity(kel, times, granularity, stored):
    s = pd.Series([1.0, 2.0], index=pd.DatetimeIndex(times))
    kel.write_series("/B/S/Q//IR-YEAR/OBS/", s)
    got, g = _access.read_native(kel, "read_ts_times", "/B/S/Q/01JAN2020/IR-YEAR/OBS/")
    assert g == granularity and list(got) == stored


def test_irregular_errors(kel):
    sub_second = pd.Series([1.0], index=pd.DatetimeIndex(["2020-01-01 00:00:00.5"]))
    with pytest.raises(ValueError, match="whole seconds"):
        kel.write_series("/B/S/Q//IR-DAY/OBS/", sub_second)
    far = pd.Series([1.0, 2.0], index=pd.DatetimeIndex(["2020-01-01", "2100-01-01"]))
    with pytest.raises(ValueError, match="32-bit"):
        kel.write_series("/B/S/Q/01JAN2020/IR-DAY/OBS/", far, granularity=1)
    with pytest.raises(ValueError, match="not a date"):
        kel.write_series("/B/S/Q/SOMEDAY/IR-DAY/OBS/", far)


def test_irregular_epoch_of_a_d_part_without_date(kel):
    kel.raw.write_ts_irregular("/B/S/Q//IR-DAY/OBS/", np.array([1, 36525], np.int32), np.array([1.0, 2.0]),
                               86400, "", "")
    back = kel.read_series("/B/S/Q//IR-DAY/OBS/")
    assert list(back.index) == [pd.Timestamp("1900-01-01"), pd.Timestamp("2000-01-01")]


def test_condensed_catalog(kel):
    for site in ("S1", "S2"):
        kel.write_series(f"/B/{site}/FLOW//1HOUR/OBS/", hourly("2020-01-15", 24 * 400), units="CFS")
    kel.write_series("/B/S1/STAGE//IR-MONTH/OBS/",
                     pd.Series([2.0, 1.0], index=pd.DatetimeIndex(["2020-01-05", "2020-02-01 10:00"])))
    kel.raw.write_text("/B/S1/NOTE///README/", "x")
    entries = kel.series()
    assert [e.pathname for e in entries] == ["/B/S1/FLOW//1HOUR/OBS/", "/B/S1/STAGE//IR-MONTH/OBS/",
                                             "/B/S2/FLOW//1HOUR/OBS/"]
    flow, stage, _ = entries
    assert flow.kind is Kind.REGULAR and len(flow.blocks) == 14 and flow.units == "CFS"
    assert flow.start == dt.datetime(2020, 1, 15) and flow.count == 24 * 400
    assert flow.end == dt.datetime(2020, 1, 15) + dt.timedelta(hours=24 * 400 - 1)
    assert flow.interval.freq == "1h"
    assert stage.kind is Kind.IRREGULAR and stage.count == 2 and stage.interval is None
    assert (stage.start, stage.end) == (dt.datetime(2020, 1, 5), dt.datetime(2020, 2, 1, 10))
    assert [e.pathname for e in kel.series("/B/S2/")] == ["/B/S2/FLOW//1HOUR/OBS/"]


def test_read_frame_end_text_covers_its_day(kel, quarter_hours):
    kel.write_series("/B/S/DAY//1DAY/OBS/", pd.Series([1.0, 2.0], index=pd.date_range("2020-02-29", periods=2)))
    frame = kel.read_frame(None, "2020-02-29", "2020-02-29")
    assert len(frame) == 96 and frame.index[-1] == pd.Timestamp("2020-02-29 23:45")
    assert frame["/B/S/DAY//1DAY/OBS/"].count() == 1


def test_read_frame(kel):
    kel.write_series("/B/S1/FLOW//1HOUR/OBS/", hourly("2020-01-01", 48), units="CFS")
    kel.write_series("/B/S2/FLOW//1DAY/OBS/", pd.Series([7.0, 8.0], index=pd.date_range("2020-01-01", periods=2)))
    frame = kel.read_frame("/B/*/FLOW/", "2020-01-01 12:00", "2020-01-02 00:00")
    assert list(frame.columns) == ["/B/S1/FLOW//1HOUR/OBS/", "/B/S2/FLOW//1DAY/OBS/"]
    assert len(frame) == 13 and frame.index[0] == pd.Timestamp("2020-01-01 12:00")
    assert frame.iloc[-1].tolist() == [24.0, 8.0]
    assert frame.attrs["units"]["/B/S1/FLOW//1HOUR/OBS/"] == "CFS"
    assert kel.read_frame("/NONE/").empty
    assert kelkit.read_frame(kel.path, "/B/S2/").shape == (2, 1)
    assert kelkit.read_series(kel.path, "/B/S2/FLOW//1DAY/OBS/").tolist() == [7.0, 8.0]


def test_open_handle_keeps_reading_its_own_file(tmp_path):
    # The path is renamed and another file takes its place: the open handle
    # goes on with the file it opened, as an open file does.
    path = tmp_path / "a.kel"
    s = pd.Series([1.0, 2.0, 3.0], index=pd.date_range("2020-01-01", periods=3, freq="h"))
    with kelkit.open(path, "w") as f:
        f.write_series("/B/S/Q//1HOUR/OBS/", s)
    with kelkit.open(path) as f:
        os.rename(path, tmp_path / "moved.kel")
        with kelkit.open(path, "w") as other:
            other.write_series("/B/S/Q//1HOUR/OBS/", s * 10)
        assert f.read_series("/B/S/Q//1HOUR/OBS/").tolist() == [1.0, 2.0, 3.0]


def block_units(kel):
    return {r.pathname: kel.raw.ts_retrieve_info(r.pathname) for r in kel.records()}


@pytest.mark.parametrize("pathname, first, later", [
    (FLOW, hourly("2020-01-01", 24), hourly("2020-02-01", 24)),
    ("/B/S/STAGE//IR-MONTH/OBS/", hourly("2020-01-01", 3).iloc[[0, 2]], hourly("2020-02-01", 3).iloc[[0, 2]]),
])
def test_a_later_write_keeps_the_stored_units(kel, pathname, first, later):
    kel.write_series(pathname, first, units="CFS", data_type="INST-VAL")
    kel.write_series(pathname, later)
    assert set(block_units(kel).values()) == {("CFS", "INST-VAL")}
    assert kel.read_series(pathname, "2020-02").attrs == {"units": "CFS", "data_type": "INST-VAL"}
    # The same units given again, or through attrs, are no change.
    later.attrs = {"units": "CFS"}
    kel.write_series(pathname, later, data_type="INST-VAL")


@pytest.mark.parametrize("units, data_type, match", [
    ("CMS", None, "units 'CFS', not 'CMS'"),
    (None, "PER-AVER", "data type 'INST-VAL', not 'PER-AVER'"),
    ("", None, "units 'CFS', not ''"),
])
def test_other_units_are_refused_unless_replaced(kel, units, data_type, match):
    kel.write_series(FLOW, hourly("2020-01-01", 24), units="CFS", data_type="INST-VAL")
    with pytest.raises(ValueError, match=match):
        kel.write_series(FLOW, hourly("2020-02-01", 24), units=units, data_type=data_type)
    assert len(kel.records()) == 1
    kel.write_series(FLOW, hourly("2020-02-01", 24), units=units, data_type=data_type, replace_units=True)
    february = block_units(kel)["/B/S/FLOW/01FEB2020/1HOUR/OBS/"]
    assert february == ("CFS" if units is None else units, "INST-VAL" if data_type is None else data_type)
    assert block_units(kel)["/B/S/FLOW/01JAN2020/1HOUR/OBS/"] == ("CFS", "INST-VAL")


def test_units_may_be_given_to_a_series_stored_without(kel):
    kel.write_series(FLOW, hourly("2020-01-01", 24))
    kel.write_series(FLOW, hourly("2020-02-01", 24), units="CFS")
    assert block_units(kel)["/B/S/FLOW/01FEB2020/1HOUR/OBS/"] == ("CFS", "")


def test_attrs_that_cannot_be_stored_are_named_in_a_warning(kel):
    s = hourly("2020-01-01", 24)
    s.attrs = {"units": "CFS", "source": "gauge 7", "quality": [1, 2]}
    with pytest.warns(UserWarning, match="'source', 'quality' are not stored") as caught:
        kel.write_series(FLOW, s)
    assert caught[0].filename == __file__
    assert kel.read_series(FLOW).attrs == {"units": "CFS", "data_type": ""}
    s.attrs = {"units": "CFS", "data_type": ""}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kel.write_series(FLOW, s)
