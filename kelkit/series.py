"""Series as pandas objects.

Time convention. A regular series is stored as block records whose D part
is the block's first day; value i of a block is stamped at that day's
midnight plus i intervals of the E part, i.e. at the START of its interval.
The times of an irregular record count from the midnight of its D part in
units of the record's granularity (seconds); a D part that holds no date
counts from day 0 of the day numbers, 31 December 1899, so that with a
granularity of one day time 1 is 1 January 1900. Timestamps are naive and
counted in ticks of the installed pandas' default unit (_dates.UNIT).

The calendar (block starts, D parts, capacities, intervals) is the storage
core's, through `_kelkit`. Writes that keep what is stored (the first and
last block of a regular write, an irregular record) are one locked core
operation each: the core reads, merges and stores under the file's write
lock, so several writers never lose each other's values.
"""

from __future__ import annotations

import dataclasses
import functools
import numbers
import re
import warnings
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _dates
from .pathnames import INTERVALS, Interval, Pathname
from .records import Kind, RecordType, SeriesEntry, SeriesList
from .pathnames import to_datetime

if TYPE_CHECKING:
    import pandas as pd

    from ._file import File

_ISO = re.compile(r"\d{4}-\d\d-\d\d([ T]\d\d(:\d\d(:\d\d(\.\d{1,9})?)?)?)?$")
_TPS = _dates.TICKS_PER_SECOND


@dataclasses.dataclass
class Block:
    """One record of a series: its first day (None when the D part holds no
    date), its stored pathname and its record type code (0 when not looked
    up)."""

    day: int | None
    pathname: str
    code: int = 0


@dataclasses.dataclass
class Group:
    """The records of one series, in time order; `windowed` when they are
    exactly the blocks of the window being read."""

    pathname: str
    kind: Kind
    blocks: list[Block]
    windowed: bool = False
    names: tuple[str, ...] = ()


# ------------------------------------------------------------------ catalog

def groups(file: File, filter: str | None = None, entries: list | None = None) -> list[Group]:
    """The series among the records matching `filter` (among `entries`, a
    listing already made, when given), by pathname."""
    found: dict[tuple[str, ...], Group] = {}
    for entry, parts in file.parsed_records(filter, (Kind.REGULAR, Kind.IRREGULAR), entries):
        group = found.get(parts.key)
        if group is None:
            group = found[parts.key] = Group(str(parts.series_pathname), entry.kind, [])
        group.blocks.append(Block(_day_of(parts.d), entry.pathname, int(entry.record_type)))
    for group in found.values():
        group.blocks.sort(key=lambda b: -2**40 if b.day is None else b.day)
    return sorted(found.values(), key=lambda g: g.pathname)


@functools.lru_cache(maxsize=4096)
def _day_of(d_part: str) -> int | None:
    """The day number of a D part's date (its time of day, if any, left
    aside), read as the core reads a block's D part, or None."""
    return _dates.d_part_day(d_part)


def series_filter(p: Pathname) -> str:
    parts = [p.a, p.b, p.c, "", p.e, p.f]
    if any("*" in part for part in parts):
        parts = [""] * 6
    return "/" + "/".join(parts) + "/"


def find_group(file: File, p: Pathname) -> Group | None:
    for group in groups(file, series_filter(p)):
        if Pathname.parse(group.pathname).key == p.key:
            return group
    return None


def group_of(entries: list[SeriesEntry], p: Pathname) -> SeriesEntry | None:
    """The condensed entry of the series `p` names (any D part) among
    `entries`."""
    for entry in entries:
        if Pathname.parse(entry.pathname).key == p.key:
            return entry
    return None


def condensed(file: File, filter: str | None) -> SeriesList:
    """The core's condensed listing (one catalog walk) as SeriesEntry
    values: start and end are the first and last stored values that are not
    missing."""
    return condensed_rows(file.read_native("series_list", filter))


def condensed_rows(rows: list) -> SeriesList:
    """SeriesEntry values of the rows of the core's condensed listing."""
    out = SeriesList()
    for (pathname, irregular, blocks, first_day, last_day, count, units, data_type, first_present, last_present,
         last_count, first_time, last_time) in rows:
        if irregular:
            kind = Kind.IRREGULAR
            start = end = None
            if count:
                start, end = (np.datetime64((t - _dates.DAY_1970 * 86400), "s") for t in (first_time, last_time))
        else:
            kind = Kind.REGULAR
            interval = _interval_or_none(pathname)
            start = end = None
            if interval is not None and first_day is not None and count:
                i0 = first_present if first_present >= 0 else 0
                i1 = last_present if last_present >= 0 else last_count - 1
                count -= i0 + (last_count - 1 - i1)
                start = interval.block_times(first_day, i0 + 1)[-1]
                end = interval.block_times(last_day, i1 + 1)[-1] if last_day is not None else None
        out.append(SeriesEntry(pathname, kind, to_datetime(start), to_datetime(end), count, units, data_type,
                               tuple(blocks)))
    return out


def _interval_or_none(pathname: str) -> Interval | None:
    parts = pathname.split("/")
    return INTERVALS.get(parts[5].strip().upper()) if len(parts) == 8 else None


# ------------------------------------------------------------------ reading

#: pandas period resolutions that name an instant: a text down to the
#: second (or finer) is that instant, as an end as well as a start.
_INSTANT_FREQS = frozenset({"s", "ms", "us", "ns", "S", "L", "U", "N"})
#: Texts pandas reads as the current time.
_RELATIVE = frozenset({"now", "today"})


def window_bounds(start: object = None, end: object = None) -> tuple[int | None, int | None]:
    """The window from `start` to `end`, both inclusive, in ticks since 1970
    (see _dates.UNIT); None for an open end.

    A bound is a date text, a `datetime`, `pandas.Timestamp`,
    `numpy.datetime64` or `pandas.Period`. A text names the period its
    resolution gives it, as pandas' partial string indexing reads it:
    "2020", "2020-02", "2020-02-29", "2020-02-29 12" and "2020-02-29 12:30"
    a year, a month, a day, an hour and a minute; a start text is the first
    instant of its period and an end text the last, so that "2020-02-29"
    as an end keeps the whole of 29 February. A text down to the second
    (and any other bound) is the instant it names; a Period covers itself.
    Numbers are refused with TypeError (a window holds dates, not
    positions); a time zone with ValueError (timestamps are naive).
    """
    return _bound(start, "start", False), _bound(end, "end", True)


def window_ns(start: object = None, end: object = None) -> tuple[int | None, int | None]:
    """`window_bounds` in nanoseconds since 1970: the end the last
    nanosecond of its last tick."""
    start_t, end_t = window_bounds(start, end)
    k = _dates.NS_PER_TICK
    return (None if start_t is None else start_t * k), (None if end_t is None else end_t * k + k - 1)


def _bound(value: object, name: str, is_end: bool) -> int | None:
    if value is None:
        return None
    if isinstance(value, (numbers.Number, np.bool_)):
        raise TypeError(f"{name} must be a date text, datetime, Timestamp or datetime64, not "
                        f"{type(value).__name__} (a window holds dates, not positions; "
                        "read_series(..., tail=n) gives the last n values)")
    if isinstance(value, str):
        if value.strip().lower() in _RELATIVE:  # not cached: they move
            return _any_ticks(value)
        return _text_end(value) if is_end else _text_ticks(value)
    import pandas as pd

    if isinstance(value, pd.Period):
        if is_end:
            return _period_ticks(value + 1) - 1
        return _period_ticks(value)
    return _any_ticks(value)


def timestamp_ns(value: object) -> int | None:
    """A bound as the start of a window, in nanoseconds."""
    t = _bound(value, "start", False)
    return None if t is None else t * _dates.NS_PER_TICK


@functools.lru_cache(maxsize=1024)
def _text_ticks(value: str) -> int:
    if _ISO.match(value):
        try:  # NumPy reads ISO texts several times faster than pandas
            return int(np.datetime64(value, _dates.UNIT).view(np.int64))
        except ValueError:
            pass
    return _any_ticks(value)


@functools.lru_cache(maxsize=1024)
def _text_end(value: str) -> int:
    """The last tick of the period a text names (the instant itself for a
    text down to the second, or one pandas reads only as an instant, such
    as "now")."""
    first = _text_ticks(value)
    import pandas as pd

    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # pandas warns of texts such as "2020Q1"
            period = pd.Period(value)
    except (ValueError, TypeError, OverflowError):
        return first
    if period.freqstr in _INSTANT_FREQS or _period_ticks(period) != first:
        return first
    return _period_ticks(period + 1) - 1


def _period_ticks(period: pd.Period) -> int:
    """The first tick of a pandas Period."""
    return _any_ticks(period.start_time)


def _any_ticks(value: Any) -> int:
    import pandas as pd

    t = pd.Timestamp(value)
    if t.tzinfo is not None:
        raise ValueError(f"timestamps are naive (no time zone): got {t}")
    return int(t.as_unit(_dates.UNIT).asm8.view(np.int64))


@dataclasses.dataclass
class Values:
    """Values with their times: a regular run t0 + i * step, or one
    explicit time per value (int64 ticks since 1970, see _dates.UNIT)."""

    values: np.ndarray
    t0: int | None = None
    step: int = 0
    times: np.ndarray | None = None

    def times_t(self) -> np.ndarray:
        if self.times is not None:
            return self.times
        return self.t0 + np.arange(self.values.size, dtype=np.int64) * self.step

    def window(self, start_t: int | None, end_t: int | None) -> Values:
        """The values from start to end inclusive."""
        if start_t is None and end_t is None:
            return self
        n = self.values.size
        if self.times is None:
            i0 = 0 if start_t is None else min(n, max(0, -((self.t0 - start_t) // self.step)))
            i1 = n if end_t is None else min(n, max(i0, (end_t - self.t0) // self.step + 1))
            return Values(self.values[i0:i1], self.t0 + i0 * self.step, self.step)
        keep = np.ones(n, bool)
        if start_t is not None:
            keep &= self.times >= start_t
        if end_t is not None:
            keep &= self.times <= end_t
        return self if keep.all() else Values(self.values[keep], times=self.times[keep])

    def last(self, n: int) -> Values:
        """The last `n` values (all when there are fewer)."""
        lo = max(0, self.values.size - n)
        if lo == 0:
            return self
        if self.times is None:
            return Values(self.values[lo:], self.t0 + lo * self.step, self.step)
        return Values(self.values[lo:], times=self.times[lo:])

    def trim_missing(self, head: bool, tail: bool) -> Values:
        """Without a window a series runs from its first to its last value
        that is not missing: the NaN that pad a block up to its first value
        are not part of it."""
        v = self.values
        if not (head or tail) or v.size == 0 or not (np.isnan(v[0]) or np.isnan(v[-1])):
            return self
        present = np.flatnonzero(~np.isnan(v))
        if present.size == 0:
            lo = hi = 0
        else:
            lo = int(present[0]) if head else 0
            hi = int(present[-1]) + 1 if tail else v.size
        if self.times is None:
            return Values(v[lo:hi], self.t0 + lo * self.step, self.step)
        return Values(v[lo:hi], times=self.times[lo:hi])

    def index(self, interval: Interval | None) -> pd.DatetimeIndex:
        """The times as pandas makes them: a regular run (or no values at
        all) of a regular series carries the interval as its frequency, as
        a slice of a series made by `date_range` does."""
        import pandas as pd

        if interval is not None and self.values.size == 0:
            return pd.DatetimeIndex([], dtype=_dates.DT64, freq=interval.offset, name="time")
        if self.times is None and self.values.size and interval is not None:
            return pd.date_range(pd.Timestamp(self.t0, unit=_dates.UNIT), periods=self.values.size, freq=interval.offset,
                                 name="time")
        times = self.times_t().view(_dates.DT64)
        if interval is not None and interval.months is not None:
            # Months and years have no fixed step: the times are listed,
            # and carry the frequency when they follow it without a gap.
            try:
                return pd.DatetimeIndex(times, freq=interval.offset, name="time")
            except ValueError:
                pass
        return pd.DatetimeIndex(times, name="time")


def _irregular_record(file: File, block: Block):
    """(values, int64 nanosecond times, header text) of an irregular record,
    read by one call so that values and times always belong together; None
    when there is no record."""
    got = file.read_native("read_ts_irregular", block.pathname)
    if got is None:
        return None
    values, times, granularity, header_text = got
    base = _dates.day_to_ticks(0 if block.day is None else block.day)
    return values, base + times.astype(np.int64) * (int(granularity) * _TPS), header_text


def read_values(file: File, group: Group, start_t: int | None = None, end_t: int | None = None):
    """(Values, units, data type) of a series within start..end, or None when
    none of its records is there."""
    regular = group.kind is Kind.REGULAR
    interval = _interval_or_none(group.pathname) if regular else None
    blocks = group.blocks
    if regular and interval is not None and not group.windowed:
        # Blocks wholly outside the window are not read.
        months = interval.block_months
        blocks = [b for b in blocks if b.day is None or (
            (end_t is None or _dates.day_to_ticks(b.day) <= end_t) and
            (start_t is None or _dates.day_to_ticks(_dates.block_end_day(b.day, months)) > start_t))]
    if not blocks:
        return None
    if not regular:
        found = [got for got in (_irregular_record(file, b) for b in blocks) if got is not None]
        if not found:
            return None
        units, data_type = split_units(found[0][2])
        values = np.concatenate([v for v, _, _ in found]) if len(found) > 1 else found[0][0]
        times = np.concatenate([t for _, t, _ in found]) if len(found) > 1 else found[0][1]
        return Values(values, times=times).window(start_t, end_t), units, data_type
    names = group.names if group.windowed else [b.pathname for b in blocks]
    values, counts, header_text = _read_blocks(file, names)
    present = [(b, c) for b, c in zip(blocks, counts.tolist()) if c >= 0]
    if not present:
        return None
    units, data_type = split_units(header_text)
    for b, _ in present:
        if b.day is None:
            raise ValueError(f"{b.pathname}: a regular series record needs a date in its D part")
        if interval is None:
            Interval.parse(Pathname.parse(b.pathname).e)  # raises the ValueError
    return _regular_values(values, present, interval).window(start_t, end_t), units, data_type


def split_units(header_text: str) -> tuple[str, str]:
    """Units and data type from a series' header text, as the storage core
    separates them: at the first U+0000, the data type without U+0000 at its
    ends."""
    units, sep, rest = header_text.partition("\x00")
    return units, rest.strip("\x00") if sep else ""


def _read_blocks(file: File, pathnames: list[str]):
    return file.read_native("read_blocks", pathnames)


def _regular_values(values: np.ndarray, present: list, interval: Interval) -> Values:
    """Block i's value j is at block i's first midnight plus j intervals;
    blocks that follow each other without a gap make one regular run."""
    if interval.seconds is not None:
        step = interval.step_ticks()
        t0 = expected = _dates.day_to_ticks(present[0][0].day)
        for b, count in present:
            if _dates.day_to_ticks(b.day) != expected:
                break
            expected += count * step
        else:
            return Values(values, t0, step)
    times = [interval.block_times(b.day, count).view(np.int64) for b, count in present]
    return Values(values, times=np.concatenate(times))


def read_group(file: File, group: Group, start_ns: int | None = None, end_ns: int | None = None):
    """(times as int64 nanoseconds, values, units, data_type) of a series,
    start..end inclusive (nanoseconds since 1970)."""
    k = _dates.NS_PER_TICK
    got = read_values(file, group, None if start_ns is None else -(-start_ns // k),
                      None if end_ns is None else end_ns // k)
    if got is None:
        return np.empty(0, np.int64), np.empty(0, np.float64), "", ""
    vals, units, data_type = got
    times = vals.times_t()
    return (times * k if k != 1 else times), vals.values, units, data_type


def trim_missing(t: np.ndarray, v: np.ndarray, head: bool, tail: bool):
    trimmed = Values(v, times=t).trim_missing(head, tail)
    return trimmed.times, trimmed.values


def _enumerated_group(p: Pathname, start_t: int, end_t: int) -> Group | None:
    """The blocks a window covers, listed without the catalog: monthly and
    yearly blocks always start on the first of a month or a year."""
    interval = INTERVALS.get(p.e.strip().upper())
    if interval is None or interval.block_months > 12:
        return None
    return _window_blocks(p, _dates.ticks_to_day(start_t), _dates.ticks_to_day(end_t), interval.block_months)


@functools.lru_cache(maxsize=256)
def _window_blocks(p: Pathname, first: int, last: int, months: int) -> Group:
    # Read-only once built; the same window of the same series is often read again.
    series = str(p.series_pathname)
    blocks = [Block(day, _dates.block_pathname(series, day)) for day in _dates.block_start_days(first, last, months)]
    return Group(series, Kind.REGULAR, blocks, True, tuple(b.pathname for b in blocks))


def _to_series(vals: Values, name: str, units: str, data_type: str, interval: Interval | None):
    import pandas as pd

    s = pd.Series(vals.values, index=vals.index(interval), name=name, copy=False)
    s.attrs = {"units": units, "data_type": data_type}
    return s


@dataclasses.dataclass(frozen=True)
class _WindowPlan:
    """What reading windows of a series at a fixed interval needs, worked
    out once per pathname: the series' name, its step in ticks and the
    pandas offset."""

    name: str
    step: int
    offset: object


@functools.lru_cache(maxsize=256)
def _window_plan(pathname: str) -> _WindowPlan | None:
    try:
        p = Pathname.parse(pathname)
    except ValueError:
        return None
    interval = INTERVALS.get(p.e.strip().upper())
    if interval is None or interval.seconds is None or interval.block_months > 12:
        return None
    return _WindowPlan(str(p.series_pathname), interval.step_ticks(), interval.offset)


def _read_window(file: File, pathname: str, start_t: int, end_t: int):
    """The window of a regular series whose blocks there follow each other
    without a gap: one call of the core's block reader, one date_range.
    None in every other case."""
    plan = _window_plan(pathname)
    first, last = _dates.ticks_to_day(start_t), _dates.ticks_to_day(end_t)
    if plan is None or last < first:
        return None
    got = file.read_native("read_ts_blocks", pathname, first, last)
    if got is None:
        return None
    values, days, counts, header_text = got
    step = plan.step
    days, counts = days.tolist(), counts.tolist()
    t0 = _dates.day_to_ticks(days[0])
    expected = t0
    for day, count in zip(days, counts):
        # Each block must start where the one before ends.
        if _dates.day_to_ticks(day) != expected:
            return None
        expected += count * step
    n = values.size
    i0 = min(n, max(0, -((t0 - start_t) // step)))
    i1 = min(n, max(i0, (end_t - t0) // step + 1))
    units, data_type = split_units(header_text)
    import pandas as pd

    index = pd.date_range(pd.Timestamp(t0 + i0 * step, unit=_dates.UNIT), periods=i1 - i0, freq=plan.offset, name="time")
    s = pd.Series(values[i0:i1], index=index, name=plan.name, copy=False)
    s.attrs = {"units": units, "data_type": data_type}
    return s


def read_series(file: File, pathname: str | Pathname, start: object = None, end: object = None,
                tail: int | None = None) -> pd.Series[float]:
    start_t, end_t = window_bounds(start, end)
    if tail is not None:
        return _read_tail(file, pathname, start_t, end_t, _tail_count(tail))
    if start_t is not None and end_t is not None and isinstance(pathname, str):
        fast = _read_window(file, pathname, start_t, end_t)
        if fast is not None:
            return fast
    p = Pathname.parse(str(pathname) if isinstance(pathname, Pathname) else pathname)
    got = group = None
    if start_t is not None and end_t is not None and not p.is_irregular:
        group = _enumerated_group(p, start_t, end_t)
        if group is not None:
            got = read_values(file, group, start_t, end_t)
    if got is None:
        # Nothing in the window's blocks: the catalog tells an empty window from a missing series.
        group = find_group(file, p)
        if group is None:
            raise KeyError(str(p.series_pathname))
        got = read_values(file, group, start_t, end_t) or (Values(np.empty(0), times=np.empty(0, np.int64)),
                                                             "", "")
    vals, units, data_type = got
    vals = vals.trim_missing(start_t is None, end_t is None)
    interval = _interval_or_none(group.pathname) if group.kind is Kind.REGULAR else None
    return _to_series(vals, group.pathname, units, data_type, interval)


def _tail_count(tail: object) -> int:
    if not isinstance(tail, (int, np.integer)) or isinstance(tail, (bool, np.bool_)):
        raise TypeError(f"tail must be an int, not {type(tail).__name__}")
    if tail < 0:
        raise ValueError(f"tail must be 0 or more, not {tail}")
    return int(tail)


def _read_tail(file: File, pathname: str | Pathname, start_t: int | None, end_t: int | None,
               n: int) -> pd.Series[float]:
    """The last `n` values of the series within start..end, reading its
    records from the last back, each record once, twice as many at each
    step, until they hold `n` values (or there are no more)."""
    p = Pathname.parse(str(pathname) if isinstance(pathname, Pathname) else pathname)
    group = find_group(file, p)
    if group is None:
        raise KeyError(str(p.series_pathname))
    blocks = [b for b in group.blocks if end_t is None or b.day is None or _dates.day_to_ticks(b.day) <= end_t]
    chunks: list[Values] = []
    vals, units, data_type = Values(np.empty(0), times=np.empty(0, np.int64)), "", ""
    hi, k = len(blocks), 1
    while hi > 0:
        lo = max(0, hi - k)
        got = read_values(file, Group(group.pathname, group.kind, blocks[lo:hi]), start_t, end_t)
        if got is not None:
            chunk, units, data_type = got
            chunks.insert(0, chunk)
            # Missing values at the end are left out as a read without a
            # window leaves them out; the head is the series' own only once
            # its first record is read.
            vals = _joined(chunks).trim_missing(lo == 0 and start_t is None, end_t is None)
        hi, k = lo, 2 * k
        if vals.values.size >= n:
            break
    interval = _interval_or_none(group.pathname) if group.kind is Kind.REGULAR else None
    return _to_series(vals.last(n), group.pathname, units, data_type, interval)


def _joined(chunks: list[Values]) -> Values:
    """Values read in consecutive parts, as one: a regular run when every
    part is one and each starts where the one before ends."""
    parts = [c for c in chunks if c.values.size] or chunks[:1]
    if len(parts) == 1:
        return parts[0]
    values = np.concatenate([c.values for c in parts])
    if all(c.times is None for c in parts) and all(
            a.step == b.step and a.t0 + a.values.size * a.step == b.t0 for a, b in zip(parts, parts[1:])):
        return Values(values, parts[0].t0, parts[0].step)
    return Values(values, times=np.concatenate([c.times_t() for c in parts]))


def read_record(file: File, pathname: str, kind: Kind):
    """One record's values with their times."""
    p = Pathname.parse(pathname)
    got = read_values(file, Group(pathname, kind, [Block(_day_of(p.d), pathname)]))
    if got is None:
        raise KeyError(pathname)
    vals, units, data_type = got
    return _to_series(vals, pathname, units, data_type, _interval_or_none(pathname) if kind is Kind.REGULAR else None)


def read_frame(file: File, filter: str | None, start=None, end=None):
    import pandas as pd

    start_t, end_t = window_bounds(start, end)
    columns = []
    for group in groups(file, filter):
        got = read_values(file, group, start_t, end_t)
        if got is None:
            continue
        vals, units, data_type = got
        vals = vals.trim_missing(start_t is None, end_t is None)  # as read_series reads each
        interval = _interval_or_none(group.pathname) if group.kind is Kind.REGULAR else None
        columns.append(_to_series(vals, group.pathname, units, data_type, interval))
    if not columns:
        return pd.DataFrame(index=pd.DatetimeIndex([], name="time", dtype=_dates.DT64))
    frame = pd.concat(columns, axis=1, join="outer", sort=True)
    frame.index.name = "time"
    frame.attrs["units"] = {c.name: c.attrs["units"] for c in columns}
    frame.attrs["data_type"] = {c.name: c.attrs["data_type"] for c in columns}
    return frame


# ------------------------------------------------------------------ writing

def _series_input(data):
    import pandas as pd

    if not isinstance(data, pd.Series):
        raise TypeError(f"write_series takes a pandas Series, not {type(data).__name__}")
    if not isinstance(data.index, pd.DatetimeIndex):
        raise TypeError(f"the Series needs a DatetimeIndex, not {type(data.index).__name__}")
    if data.index.tz is not None:
        raise ValueError("timestamps are naive (no time zone); use .tz_convert(None) or .tz_localize(None)")
    if len(data) == 0:
        raise ValueError("the Series is empty")
    if not (pd.api.types.is_numeric_dtype(data.dtype) and not pd.api.types.is_bool_dtype(data.dtype)):
        raise TypeError(f"the Series must be numeric, not {data.dtype}")
    if data.index.hasnans:
        raise ValueError("the index holds NaT")
    values = np.ascontiguousarray(data.to_numpy(dtype=np.float64, na_value=np.nan))
    times = data.index.as_unit(_dates.UNIT).asi8
    return times, values


#: The attributes of a Series that a KEL series keeps.
KEPT_ATTRS = ("units", "data_type")


def write_series(file: File, pathname: str | Pathname, data: pd.Series, units: str | None,
                 data_type: str | None, granularity: int | None, replace_units: bool = False) -> None:
    file.check_writable()
    p = Pathname.parse(str(pathname) if isinstance(pathname, Pathname) else pathname)
    times, values = _series_input(data)
    given_units = _attr_text(data, "units", units)
    given_type = _attr_text(data, "data_type", data_type)
    if times.size > 1 and not np.all(np.diff(times) > 0):
        raise ValueError(_order_problem(times))
    if p.is_irregular:
        if granularity is not None and int(granularity) <= 0:
            raise ValueError(f"granularity must be a positive number of seconds, not {granularity}")
    else:
        if not p.e.strip():
            freq = data.index.freq or _inferred_freq(data.index)
            if freq is None:
                raise ValueError("the E part is empty and the index has no frequency to name it")
            p = p.replace(e=Interval.from_freq(freq).name)
        if granularity is not None:
            raise ValueError("granularity applies to irregular series (E part IR-...)")
        _check_frequency(data.index, times, p.interval, p.e)
    units, data_type = _units_to_write(file, p, given_units, given_type, replace_units)
    _warn_dropped_attrs(data)
    if p.is_irregular:
        _write_irregular(file, p, times, values, units, data_type, granularity)
    else:
        _write_regular(file, p, p.interval, times, values, units, data_type)


def _attr_text(data: pd.Series, name: str, given: str | None) -> str | None:
    """The units or data type to write: the argument, else the Series'
    attribute, else None (keep what is stored)."""
    value = data.attrs.get(name) if given is None else given
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    return value


def _order_problem(times: np.ndarray) -> str:
    """Why times that are not strictly increasing cannot be stored."""
    import pandas as pd

    i = int(np.flatnonzero(np.diff(times) <= 0)[0])
    this, then = (pd.Timestamp(int(t), unit=_dates.UNIT) for t in times[i:i + 2])
    if this == then:
        return (f"the index must be strictly increasing: {this} appears twice; "
                "drop duplicates first (e.g. .groupby(level=0).last())")
    return f"the index must be strictly increasing: {this} is followed by {then}; use .sort_index()"


def _units_to_write(file: File, p: Pathname, units: str | None, data_type: str | None,
                    replace_units: bool) -> tuple[str, str]:
    """Units and data type for a write to the series `p`: those given, or
    those already stored for the series when none are given. Given ones
    that differ from non-empty stored ones are a ValueError unless
    `replace_units`."""
    if units is not None and data_type is not None and replace_units:
        return units, data_type
    stored = group_of(condensed(file, series_filter(p)), p)
    stored_units = stored.units if stored is not None else ""
    stored_type = stored.data_type if stored is not None else ""
    if not replace_units:
        for what, new, old in (("units", units, stored_units), ("data type", data_type, stored_type)):
            if new is not None and old and new != old:
                raise ValueError(f"{p.series_pathname} is stored with {what} {old!r}, not {new!r}; "
                                 "pass replace_units=True to write the new ones")
    return (stored_units if units is None else units), (stored_type if data_type is None else data_type)


def _warn_dropped_attrs(data: pd.Series) -> None:
    dropped = [str(k) for k in data.attrs if k not in KEPT_ATTRS]
    if dropped:
        warnings.warn(f"Series.attrs {', '.join(map(repr, dropped))} are not stored: a KEL series keeps "
                      "only units and data_type", UserWarning, stacklevel=4)


def _inferred_freq(index):
    if len(index) < 3:
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return index.inferred_freq


def _check_frequency(index, t: np.ndarray, interval: Interval, e_part: str) -> None:
    """The index's own frequency, or its one step between all values, must
    be the E part's interval."""
    freq = index.freq
    if freq is not None:
        if interval.matches(freq):
            return
        shown = freq.freqstr
    else:
        if interval.seconds is None or t.size < 2:
            return
        steps = np.unique(np.diff(t))
        if steps.size != 1 or steps[0] == interval.step_ticks():
            return
        shown = str(np.timedelta64(int(steps[0]), _dates.UNIT).astype("timedelta64[s]"))
    raise ValueError(f"the index frequency {shown} does not match the E part {e_part} "
                     f"({interval.freq}); resample the series or name its interval in the E part")


def _write_regular(file: File, p: Pathname, interval: Interval, t: np.ndarray, values: np.ndarray,
                   units: str, data_type: str) -> None:
    first = _dates.datetime64_to_day(np.datetime64(int(t[0]), _dates.UNIT))
    last = _dates.datetime64_to_day(np.datetime64(int(t[-1]), _dates.UNIT))
    days = _dates.block_start_days(first, last, interval.block_months)
    starts_t = np.array([_dates.day_to_ticks(d) for d in days], dtype=np.int64)
    block = np.searchsorted(starts_t, t, side="right") - 1
    pos = _positions(interval, t, starts_t[block])
    bad = np.flatnonzero(pos < 0)
    if bad.size:
        raise ValueError(f"{_ts(t[bad[0]])} is not on the {interval.name} grid of its block, which "
                         f"starts {_dates.date_text(days[block[bad[0]]])} (values are stamped at the start "
                         "of their interval)")
    capacity = np.array([interval.block_capacity(d) for d in days], dtype=np.int64)
    over = np.flatnonzero(pos >= capacity[block])
    if over.size:
        raise ValueError(f"{_ts(t[over[0]])} lies past the last {interval.name} value of its block "
                         f"{_dates.date_text(days[block[over[0]]])}")
    slot = np.concatenate(([0], np.cumsum(capacity)[:-1]))[block] + pos
    gaps = np.flatnonzero(np.diff(slot) != 1)
    if gaps.size:
        i = gaps[0]
        raise ValueError(f"the index is not regular at {interval.name} (E part {p.e}): "
                         f"{_ts(t[i])} is followed by {_ts(t[i + 1])}; "
                         f"use .asfreq({interval.freq!r}) to fill gaps with NaN")
    # One locked operation of the core: the stored values of the first and
    # last block at other times are kept, whatever other writers do.
    file.read_native("merge_ts", str(p), days[int(block[0])], int(pos[0]), values, units, data_type)


def _positions(interval: Interval, t: np.ndarray, block_start: np.ndarray) -> np.ndarray:
    """Position of each time within its block, -1 where it is off the grid."""
    if interval.months is None:
        step = interval.step_ticks()
        offset = t - block_start
        return np.where(offset % step == 0, offset // step, -1)
    stamp = t.view(_dates.DT64)
    months = stamp.astype("datetime64[M]")
    on_month = months.astype(_dates.DT64) == stamp
    delta = months.astype(np.int64) - block_start.view(_dates.DT64).astype("datetime64[M]").astype(np.int64)
    return np.where(on_month & (delta % interval.months == 0), delta // interval.months, -1)


def _ts(t) -> str:
    return str(np.datetime64(int(t), _dates.UNIT)).replace("T", " ")


def _write_irregular(file: File, p: Pathname, t: np.ndarray, values: np.ndarray, units: str, data_type: str,
                     granularity: int | None) -> None:
    if p.d.strip():
        base = _dates.parse_d_part(p.d)
        if base is None:
            raise ValueError(f"the D part {p.d!r} is not a date")
        if base != base.astype("datetime64[D]"):
            raise ValueError(f"the D part {p.d!r} of an irregular series is a day, without a time")
    # The core merges the stored times in and picks the granularity, all
    # under the file's write lock.
    stored = 0
    if not np.any(t % _TPS):
        seconds = t // _TPS + _dates.DAY_1970 * 86400
        stored = file.read_native("merge_ts_irregular", str(p), seconds, values,
                                  0 if granularity is None else int(granularity), units, data_type)
    if stored:
        return
    if granularity is None:
        raise ValueError("the times are not whole seconds from the D part's midnight, or lie too far "
                         "from it for 32-bit times")
    raise ValueError(f"the times are not whole multiples of {granularity} s from the D part's "
                     "midnight, or do not fit 32-bit times at that granularity")
