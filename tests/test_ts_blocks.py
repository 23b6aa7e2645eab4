"""Series across blocks: write_ts_multi cuts a series into calendar block
records, read_ts_window joins the blocks of a span of dates."""

import datetime

import numpy as np
import pytest
from kelbytes import bin_entries
from recordbytes import info, patch_info, patch_unit

from ovikel import KelFile

HOUR, DAY = 3600, 86400
INT32_MAX, INT32_MIN = 2**31 - 1, -(2**31)


def file_bytes(path):
    with open(path, "rb") as fh:
        return fh.read()


def blocks(path):
    """Pathnames of the records in the file, in the order they were stored."""
    return [name for name, status, _, _ in bin_entries(path) if status == 1]


def day_number(y, m, d):
    return (datetime.date(y, m, d) - datetime.date(1899, 12, 31)).days


def day_text(n):
    """A date text for any day number: the Y/M/D form counts days on."""
    base = "2000/1/0" if n >= 0 else "32/1/0"
    return f"{base[:-1]}{n - KelFile.date_to_julian(base)}"


def series(n):
    return np.arange(n, dtype=np.float64) * 0.5 + 1.0


# ---- cutting a series into blocks -------------------------------------------------


@pytest.mark.parametrize(
    "e_part, interval, start, n, expected",
    [
        # monthly blocks; capacity counted from the first of the month
        ("1HOUR", HOUR, "15JAN2020", 1000, [("01JAN2020", 744), ("01FEB2020", 256)]),
        ("15MIN", 900, "01FEB2021", 3000, [("01FEB2021", 2688), ("01MAR2021", 312)]),
        # yearly blocks
        ("1DAY", DAY, "15JAN2020", 40, [("01JAN2020", 40)]),
        ("1DAY", DAY, "15JAN2020", 400, [("01JAN2020", 366), ("01JAN2021", 34)]),
        ("1WEEK", 7 * DAY, "01JAN2021", 60, [("01JAN2021", 52), ("01JAN2022", 8)]),
        # decade blocks
        ("1MON", 30 * DAY, "15MAR2025", 200, [("01JAN2020", 121), ("01JAN2030", 79)]),
        ("1MONTH", 30 * DAY, "1995-07-01", 10, [("01JAN1990", 10)]),
        # century blocks, aligned to the decade of the start
        ("1YEAR", 365 * DAY, "01JUL1995", 150, [("01JAN1990", 100), ("01JAN2090", 50)]),
        # names outside the table and any case
        ("2DAY", DAY, "30JAN2020", 5, [("01JAN2020", 5)]),
        ("1hour", HOUR, "31JAN2020", 30, [("01JAN2020", 30)]),
        ("1Day", DAY, "31DEC2019", 3, [("01JAN2019", 3)]),
        # an interval that leaves one value per month; the sixth has no block
        ("1HOUR", 20 * DAY, "01JAN2020", 6,
         [("01JAN2020", 1), ("01FEB2020", 1), ("01MAR2020", 1), ("01APR2020", 1), ("01MAY2020", 1)]),
    ],
)
def test_blocks_written(kel, path, e_part, interval, start, n, expected):
    values = series(n)
    kel.write_ts_multi(f"/A/B/C/XYZ/{e_part}/F/", values, start, interval, "U", "T")
    names = [f"/A/B/C/{d}/{e_part}/F/" for d, _ in expected]
    assert blocks(path) == names
    at = 0
    for name, (_, count) in zip(names, expected):
        np.testing.assert_array_equal(kel.read_ts(name), values[at:at + count])
        assert kel.ts_retrieve_info(name) == ("U", "T")
        at += count


def test_century_of_seconds_fits_one_block(kel, path):
    # 1 January 2020 to 1 January 2120 is 36524 days: 3,155,673,600 one-second
    # values, more than a signed 32-bit count holds.
    values = series(100)
    kel.write_ts_multi("/A/B/C//1YEAR/F/", values, "01JAN2020", 1, "", "")
    assert blocks(path) == ["/A/B/C/01JAN2020/1YEAR/F/"]
    np.testing.assert_array_equal(kel.read_ts("/A/B/C/01JAN2020/1YEAR/F/"), values)


@pytest.mark.parametrize("interval", [40 * DAY, 0, -HOUR, INT32_MIN])
def test_nothing_fits(kel, path, interval):
    before = file_bytes(path)
    kel.write_ts_multi("/A/B/C//1HOUR/F/", series(10), "01JAN2020", interval, "", "")
    assert file_bytes(path) == before
    assert kel.record_count() == 0


def test_each_block_is_one_record(kel, path):
    # ten years of hourly values: 87,672 values in 120 monthly records
    values = series(87672)
    kel.write_ts_multi("/LOC/X/FLOW//1HOUR/OBS/", values, "01JAN2020", HOUR, "CFS", "INST-VAL")
    names = blocks(path)
    assert len(names) == kel.record_count() == 120
    assert names[0] == "/LOC/X/FLOW/01JAN2020/1HOUR/OBS/" and names[-1] == "/LOC/X/FLOW/01DEC2029/1HOUR/OBS/"
    out = kel.read_ts_window("/LOC/X/FLOW//1HOUR/OBS/", "01JAN2020", "31DEC2029")
    np.testing.assert_array_equal(out, values)


def test_block_date_texts_for_early_years(kel, path):
    kel.write_ts_multi("/A/B/C//1DAY/F/", series(3), "2JAN005", DAY, "", "")
    kel.write_ts_multi("/A/B/C//1DAY/F/", series(3), "31DEC-100", DAY, "", "")
    kel.write_ts_multi("/A/B/C//1MON/F/", series(3), "1JUN-20", 30 * DAY, "", "")
    assert blocks(path) == ["/A/B/C/01JAN5/1DAY/F/", "/A/B/C/01JAN-100/1DAY/F/", "/A/B/C/01JAN-20/1MON/F/"]


def test_decade_of_a_negative_year_is_truncated_toward_zero(kel, path):
    # Decade blocks start in the year truncated toward zero: for -15 that is
    # -10, later than the series, so no block is listed and nothing is stored.
    before = file_bytes(path)
    kel.write_ts_multi("/A/B/C//1MON/F/", series(3), "1JAN-15", 30 * DAY, "", "")
    assert file_bytes(path) == before


def test_empty_a_part_shifts_the_parts(kel, path):
    # All leading slashes go: B becomes A, ..., F becomes E (here 1DAY, so
    # yearly blocks) and F is empty.
    values = series(30)
    kel.write_ts_multi("//B/C/D/1HOUR/1DAY/", values, "01JAN2020", DAY, "", "")
    assert blocks(path) == ["/B/C/D/01JAN2020/1DAY//"]
    np.testing.assert_array_equal(kel.read_ts_window("//B/C/D/1HOUR/1DAY/", "01JAN2020", "30JAN2020"), values)


# ---- write errors ------------------------------------------------------------------


@pytest.mark.parametrize(
    "pathname, values, start, message",
    [
        ("/A/B/C/D/E/", np.empty(0), "bad", "Pathname must have exactly 7 slashes (got 6)"),
        ("/A/B/C//1HOUR/F/", np.empty(0), "bad", "Values array is empty"),
        ("/A/B/C//1HOUR/F/", np.ones(3), "bad", "Invalid start date"),
        ("/A/B/C//1HOUR/F/", np.ones(3), "", "Invalid start date"),
        ("/A/B/C//1HOUR/F/", np.ones(3), "01JAN", "Invalid start date"),
    ],
)
def test_write_errors(kel, path, pathname, values, start, message):
    before = file_bytes(path)
    for interval in (HOUR, 0):  # the date is checked before the interval
        with pytest.raises(OSError) as err:
            kel.write_ts_multi(pathname, values, start, interval, "", "")
        assert err.value.args == (message,)
    assert file_bytes(path) == before


def test_block_pathname_too_long(kel, path):
    pathname = "/" + "A" * 375 + "/B/C//1HOUR/F/"
    assert len(pathname) == 390
    before = file_bytes(path)
    with pytest.raises(OSError) as err:
        kel.write_ts_multi(pathname, series(10), "01JAN2020", HOUR, "", "")
    assert err.value.args == ("Pathname exceeds 393 bytes",)
    assert file_bytes(path) == before


def test_failing_block_keeps_earlier_blocks(kel, path):
    # Block pathnames of 393 bytes until the year needs a fifth digit.
    pathname = "/" + "A" * 369 + "/B/C//1HOUR/F/"
    assert len(pathname) - 0 + len("01DEC9999") == 393
    values = series(1000)
    with pytest.raises(OSError) as err:
        kel.write_ts_multi(pathname, values, "01DEC9999", HOUR, "", "")
    assert err.value.args == ("Pathname exceeds 393 bytes",)
    first = "/" + "A" * 369 + "/B/C/01DEC9999/1HOUR/F/"
    assert blocks(path) == [first]
    np.testing.assert_array_equal(kel.read_ts(first), values[:744])


def test_write_argument_errors(kel):
    with pytest.raises(TypeError, match=r"^argument 'values': "):
        kel.write_ts_multi("/A/B/C//1HOUR/F/", [1.0], "01JAN2020", HOUR, "", "")
    with pytest.raises(OverflowError):
        kel.write_ts_multi("/A/B/C//1HOUR/F/", np.ones(1), "01JAN2020", 2**31, "", "")
    with pytest.raises(TypeError, match=r"^argument 'start_date': "):
        kel.write_ts_multi("/A/B/C//1HOUR/F/", np.ones(1), 20200101, HOUR, "", "")
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        kel.write_ts_multi("/A/B/C//1HOUR/F/", np.ones(4)[::2], "01JAN2020", HOUR, "", "")
    kel.close()
    for call in (
        lambda: kel.write_ts_multi("/A/B/C//1HOUR/F/", np.ones(4)[::2], "01JAN2020", HOUR, "", ""),
        lambda: kel.read_ts_window("/A/B/C//1HOUR/F/", "01JAN2020", "01FEB2020"),
    ):
        with pytest.raises(OSError, match="^KEL file is closed$"):
            call()


# ---- reading a window ------------------------------------------------------------


@pytest.fixture
def hourly(kel):
    """1000 hourly values from 15 January 2020: blocks for January and February."""
    values = series(1000)
    kel.write_ts_multi("/A/B/C//1HOUR/F/", values, "15JAN2020", HOUR, "", "")
    return values


@pytest.mark.parametrize(
    "start, end, part",
    [
        ("15JAN2020", "10FEB2020", slice(0, 1000)),
        ("01JAN2020", "31JAN2020", slice(0, 744)),
        ("2020-02-01", "2020-02-29", slice(744, 1000)),
        ("15JAN2020", "10JAN2020", slice(0, 744)),  # end before start: January's block is still listed
        ("01NOV2019", "1/5/2020", slice(0, 744)),  # missing blocks are skipped
        ("1feb2020", "31DEC2020", slice(744, 1000)),
        ("31JAN2020", "01MAR2020", slice(0, 1000)),
    ],
)
def test_read_window(kel, hourly, start, end, part):
    out = kel.read_ts_window("/A/B/C/ANY/1HOUR/F/", start, end)
    assert out.dtype == np.float64 and out.flags.c_contiguous and out.flags.writeable
    np.testing.assert_array_equal(out, hourly[part])


@pytest.mark.parametrize(
    "pathname, start, end",
    [
        ("/A/B/C//1HOUR/F/", "01MAR2020", "31DEC2020"),
        ("/A/B/C//1HOUR/F/", "01JAN2021", "01JAN2020"),  # no block start up to the end
        ("/A/B/C//1DAY/F/", "01JAN2020", "31DEC2020"),  # other block pathnames
        ("/A/B/X//1HOUR/F/", "01JAN2020", "31DEC2020"),
        ("not a pathname", "01JAN2020", "31DEC2020"),  # not validated, just not found
    ],
)
def test_read_window_finds_nothing(kel, hourly, pathname, start, end):
    assert kel.read_ts_window(pathname, start, end) is None


@pytest.mark.parametrize("start, end", [("bad", "01JAN2020"), ("01JAN2020", "bad"), ("", "")])
def test_read_window_invalid_date(kel, hourly, start, end):
    with pytest.raises(OSError) as err:
        kel.read_ts_window("/A/B/C//1HOUR/F/", start, end)
    assert err.value.args == ("Invalid date",)


def test_read_window_joins_records_written_one_by_one(kel):
    # decade blocks written directly; the window of 1 July 1995 to 1 January
    # 2011 lists 1990, 2000 and 2010
    parts = {"1990": [1.0, 2.0], "2000": [3.0], "2010": [4.0, 5.0, 6.0], "2020": [7.0]}
    for year, values in parts.items():
        kel.write_ts(f"/A/B/C/01JAN{year}/1MON/F/", np.array(values), "", "")
    out = kel.read_ts_window("/A/B/C//1MON/F/", "01JUL1995", "01JAN2011")
    assert out.tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


def test_read_window_block_of_another_type(kel, path, hourly):
    start = info_start(path, "/A/B/C/01FEB2020/1HOUR/F/")
    patch_info(path, start, w4=300 | (1 << 32))
    with pytest.raises(OSError) as err:
        kel.read_ts_window("/A/B/C//1HOUR/F/", "01JAN2020", "01FEB2020")
    assert err.value.args == ("Record type 300 is not a time series",)
    assert len(kel.read_ts_window("/A/B/C//1HOUR/F/", "01JAN2020", "31JAN2020")) == 744


def test_read_window_block_without_values(kel, path, hourly):
    start = info_start(path, "/A/B/C/01FEB2020/1HOUR/F/")
    patch_info(path, start, w20=0)
    assert kel.read_ts_window("/A/B/C//1HOUR/F/", "01FEB2020", "02FEB2020") is None
    np.testing.assert_array_equal(kel.read_ts_window("/A/B/C//1HOUR/F/", "01JAN2020", "02FEB2020"), hourly[:744])


def test_read_window_single_precision_block(kel, path):
    singles = np.array([1.5, 2.5, 3.5, 4.5], dtype=np.float32)
    kel.write_ts("/A/B/C/01JAN2020/1HOUR/F/", np.array([9.0]), "", "")
    kel.write_ts("/A/B/C/01FEB2020/1HOUR/F/", singles.view(np.float64), "", "")
    start = info_start(path, "/A/B/C/01FEB2020/1HOUR/F/")
    patch_info(path, start, w4=100 | (1 << 32))
    patch_unit(path, info(path, start)[13], 8, 1)
    out = kel.read_ts_window("/A/B/C//1HOUR/F/", "01JAN2020", "01FEB2020")
    assert out.tolist() == [9.0, 1.5, 2.5, 3.5, 4.5]


def info_start(path, pathname):
    for name, status, address, _ in bin_entries(path):
        if name == pathname:
            assert info(path, address)[0] == -97534
            return address
    raise KeyError(pathname)


# ---- the ends of the day range ----------------------------------------------------


def test_window_ending_at_the_largest_day_number_returns(kel):
    # The block starts near the largest day number wrap around to negative
    # day numbers; the listing must stop there instead of going round.
    for e_part in ("1HOUR", "1DAY", "1MON", "1YEAR"):
        assert kel.read_ts_window(f"/A/B/C//{e_part}/F/", day_text(INT32_MAX - 40), day_text(INT32_MAX)) is None


def test_write_ending_at_the_largest_day_number_returns(kel):
    # 936 hourly values from 39 days before the largest day number: the last
    # day of the series is the largest day number itself.
    values = series(936)
    start = day_text(INT32_MAX - 39)
    kel.write_ts_multi("/A/B/C//1HOUR/F/", values, start, HOUR, "", "")
    out = kel.read_ts_window("/A/B/C//1HOUR/F/", start, day_text(INT32_MAX))
    written = 0 if out is None else len(out)
    assert written <= len(values)
    if out is not None:
        np.testing.assert_array_equal(out, values[:written])


@pytest.mark.parametrize("e_part", ["1DAY", "1MON", "1YEAR"])
def test_window_over_the_whole_day_range_returns(kel, hourly, e_part):
    assert kel.read_ts_window(f"/A/B/C//{e_part}/F/", day_text(INT32_MIN), day_text(INT32_MAX)) is None


def test_window_at_the_smallest_day_number(kel):
    assert kel.read_ts_window("/A/B/C//1HOUR/F/", day_text(INT32_MIN), day_text(INT32_MIN + 100)) is None
    kel.write_ts_multi("/A/B/C//1HOUR/F/", series(5), day_text(INT32_MIN + 3), HOUR, "", "")
