"""kelkit cuts series into the storage core's blocks, for years 1 to 9999:
the records write_series stores are exactly the blocks the core lists for
the series' days, named by the core, and read back as written. Days count
on linearly from 31 December 1899 (day 0), so a timestamp's day is its
distance from that midnight; what the core calls that day is the core's
business (years up to 4 are named one day later than the proleptic
calendar does)."""

import _kelkit
import numpy as np
import pandas as pd
import pytest

import kelkit
from kelkit import _dates

SERIES = "/A/B/C//{e}/F/"
YEARS = [1, 2, 3, 4, 5, 9, 10, 99, 100, 1600, 1677, 1899, 1900, 2000, 2262, 2263, 9000, 9998]
# The start and the number of values of each interval: a few blocks each.
SHAPES = {
    "1HOUR": (("12-15", 24 * 40)),
    "1DAY": (("12-01", 60)),
    "1MON": (("01-01", 150)),
    "1YEAR": (("01-01", 3)),
}

needs_wide_times = pytest.mark.skipif(_dates.UNIT == "ns", reason="pandas before 3 counts in nanoseconds")


def day_of(t: pd.Timestamp) -> int:
    return int((np.datetime64(t.as_unit("us").asm8, "D") - np.datetime64("1899-12-31")).astype(np.int64))


def in_nanosecond_range(year: int) -> bool:
    return 1678 <= year <= 2261


@pytest.mark.parametrize("e", list(SHAPES))
@pytest.mark.parametrize("year", YEARS)
def test_write_series_stores_the_cores_blocks(path, year, e):
    if not in_nanosecond_range(year) and _dates.UNIT == "ns":
        pytest.skip("pandas before 3 counts in nanoseconds")
    interval = kelkit.Interval.parse(e)
    month_day, n = SHAPES[e]
    if year == 9998 and e == "1MON":
        n = 24  # stay within year 9999
    index = pd.date_range(pd.Timestamp(f"{year:04d}-{month_day}").as_unit("us"), periods=n, freq=interval.offset)
    values = np.arange(n, dtype=np.float64)
    series = SERIES.format(e=e)
    with kelkit.open(path, "w") as kel:
        kel.write_series(series, pd.Series(values, index=index))
        stored = {entry.pathname: kel.raw.ts_get_sizes(entry.pathname)[0] for entry in kel.records()}
        back = kel.read_series(series)
        listed = kel.series()

    starts = _kelkit.block_starts(day_of(index[0]), day_of(index[-1]), interval.block_months)
    assert sorted(stored) == sorted(_kelkit.block_pathname(series, day) for day, _ in starts)
    assert [f"/A/B/C/{text}/{e}/F/" for _, text in starts] == [_kelkit.block_pathname(series, d) for d, _ in starts]
    # Every block but the last is filled to the core's capacity from the first value on.
    for day, _ in starts[1:-1]:
        assert stored[_kelkit.block_pathname(series, day)] == _kelkit.block_capacity(day, e)
    assert sum(stored.values()) - n == _first_position(index[0], starts[0][0], interval)
    np.testing.assert_array_equal(back.to_numpy(), values)
    assert back.index.equals(index)
    # The condensed listing reads the same blocks back.
    assert [(e.pathname, e.count, len(e.blocks)) for e in listed] == [(series, n, len(starts))]
    assert listed[0].start == index[0].to_pydatetime()
    if index[-1].year <= 9999:
        assert listed[0].end == index[-1].to_pydatetime()


def _first_position(t: pd.Timestamp, block_day: int, interval) -> int:
    """Where the first value lies in its block: the NaN that pad the block
    before it."""
    block_midnight = np.datetime64("1899-12-31") + np.timedelta64(block_day, "D")
    if interval.months:
        months = (np.datetime64(t.as_unit("us").asm8, "M") - block_midnight.astype("datetime64[M]")).astype(int)
        return int(months) // interval.months
    return int((t.as_unit("us").asm8 - block_midnight.astype("datetime64[us]")) // np.timedelta64(
        interval.seconds, "s"))


@needs_wide_times
@pytest.mark.parametrize("start, e, blocks", [
    # Decade and century blocks of the years 1 to 9 start in year 0.
    ("0003-01-01", "1MON", ["01JAN0"]),
    ("0007-01-01", "1YEAR", ["01JAN0"]),
    # The day before the core's 1 January of year 1 is its 31 December of year 0.
    ("0001-01-01", "1HOUR", ["01DEC0"]),
    # Years up to 4 are named one day later: this day is the core's 30
    # December of year 4, the next one its 1 January of year 5.
    ("0004-12-31", "1DAY", ["01JAN4", "01JAN5"]),
    ("0005-01-01", "1DAY", ["01JAN5"]),
    ("9999-12-31", "1HOUR", ["01DEC9999"]),
])
def test_block_names_of_the_earliest_and_latest_years(path, start, e, blocks):
    index = pd.date_range(pd.Timestamp(start).as_unit("us"), periods=2, freq=kelkit.Interval.parse(e).offset)
    with kelkit.open(path, "w") as kel:
        kel.write_series(SERIES.format(e=e), pd.Series([1.0, 2.0], index=index))
        assert sorted(r.pathname.split("/")[4] for r in kel.records()) == sorted(blocks)
        back = kel.read_series(SERIES.format(e=e))
    assert back.tolist() == [1.0, 2.0] and back.index.equals(index)


@needs_wide_times
@pytest.mark.parametrize("year", [1, 4, 1600, 2000, 9998])
def test_irregular_series_of_any_year_read_back(path, year):
    times = pd.DatetimeIndex([f"{year:04d}-03-01 10:00", f"{year:04d}-03-02 11:30"]).as_unit("us")
    with kelkit.open(path, "w") as kel:
        kel.write_series("/A/B/T//IR-MONTH/F/", pd.Series([1.0, 2.0], index=times))
        back = kel.read_series("/A/B/T//IR-MONTH/F/")
    assert list(back.index) == list(times) and back.tolist() == [1.0, 2.0]


@pytest.mark.parametrize("d_part, same_day_as", [
    # A block's D part: the year as written, also below 100.
    ("01JAN2000", "2000-01-01"), ("01JAN5", "0005-01-01"), ("01JAN99", "0099-01-01"), ("01DEC0", "0000-12-01"),
    ("01JAN-100", "-100-01-01"), ("01MAR10000", "10000/03/01"), (" 01jan1950 ", "1950-01-01"),
    # Any other date text: the date parser's reading (one- and two-digit years in 1950..2049).
    ("1JAN99", "1999-01-01"), ("01JAN05", "2005-01-01"), ("JAN2000", "2000-01-01"), ("2020-03-01", "2020-03-01"),
    ("SOMEDAY", None), ("", None),
])
def test_block_day_reads_what_block_date_text_writes(d_part, same_day_as):
    from ovikel import KelFile

    want = None if same_day_as is None else KelFile.date_to_julian(same_day_as)
    assert _kelkit.block_day(d_part) == want
    if want is not None and d_part.strip()[:2].isdigit() and d_part.strip()[2:5].isalpha():
        assert _kelkit.block_day(_kelkit.block_date_text(want)) == want
