"""Reading series as pandas objects.

Time convention. A regular series is stored as block records whose D part
is the block's first day; value i of a block is stamped at that day's
midnight plus i intervals of the E part, i.e. at the START of its interval.
The times of an irregular record count from the midnight of its D part in
units of the record's granularity (seconds); a D part that holds no date
counts from day 0 of the day numbers, 31 December 1899, so that with a
granularity of one day time 1 is 1 January 1900. Timestamps are naive and
counted in ticks of the installed pandas' default unit (_dates.UNIT).

The calendar (block starts, D parts, capacities, intervals) is the storage
core's, through `_kelkit`.
"""

from __future__ import annotations

import dataclasses
import functools
import os
from collections.abc import Sequence
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from . import _access, _dates
from ._handle import record_error
from .pathnames import INTERVALS, Interval, Pathname, block_times, step_ticks
from .records import Kind
from .series_listing import Block, Group, day_of, find_group, groups, interval_or_none
from .window import window_bounds

if TYPE_CHECKING:
    import pandas as pd
    from pandas.tseries.offsets import BaseOffset

    from ._file import File
    from ._types import TimeBound

_TPS = _dates.TICKS_PER_SECOND


@dataclasses.dataclass
class Values:
    """Values with their times: a regular run t0 + i * step, or one
    explicit time per value (int64 ticks since 1970, see _dates.UNIT; t0
    and step are then unused)."""

    values: npt.NDArray[np.float64]
    t0: int = 0
    step: int = 0
    times: npt.NDArray[np.int64] | None = None

    def times_t(self) -> npt.NDArray[np.int64]:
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
            return pd.date_range(_dates.timestamp(self.t0), periods=self.values.size, freq=interval.offset,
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


def _irregular_record(file: File, block: Block) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int64], str] | None:
    """(values, int64 times in ticks, header text) of an irregular record,
    read by one call so that values and times always belong together; None
    when there is no record."""
    got = _access.native_call(file, "read_ts_irregular", block.pathname)
    if got is None:
        return None
    values, times, granularity, header_text = got
    if granularity <= 0:
        raise record_error(file.path, block.pathname, f"time granularity {granularity} s: the times cannot be read")
    base = _dates.day_to_ticks(0 if block.day is None else block.day)
    return values, base + times.astype(np.int64) * (int(granularity) * _TPS), header_text


@dataclasses.dataclass(frozen=True)
class _Span:
    """What an irregular record holds: its earliest and latest time in ticks
    (None when it holds no time), its units and its data type."""

    first: int | None
    last: int | None
    units: str
    data_type: str

    def misses(self, start_t: int | None, end_t: int | None) -> bool:
        """True when no time of the record lies within start..end."""
        if self.first is None or self.last is None:
            return True
        return (start_t is not None and self.last < start_t) or (end_t is not None and self.first > end_t)


@dataclasses.dataclass
class _Spans:
    """The spans of a file's irregular records (None for a pathname with no
    record), valid while the file is in `state`."""

    state: tuple[int, ...]
    records: dict[str, _Span | None] = dataclasses.field(default_factory=dict)


def _file_state(file: File) -> tuple[int, ...] | None:
    """Device, inode, size and modification time of the file at its path.
    Records are only ever appended and every change rewrites the header,
    so any write, by any handle, changes the size or the time; a squeeze
    makes a new inode."""
    try:
        st = os.stat(file.path)
    except (OSError, TypeError, ValueError):
        return None
    return st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns


def _known_spans(file: File) -> dict[str, _Span | None]:
    """The spans learnt by earlier reads of this File while the file was as
    it is now (none yet after a change), kept on the File, so they go with
    it; a dict for this call alone when the file's state cannot be told."""
    state = _file_state(file)
    if state is None:
        return {}
    spans = getattr(file, "_irregular_spans", None)
    if not isinstance(spans, _Spans) or spans.state != state:
        spans = _Spans(state)
        setattr(file, "_irregular_spans", spans)
    return spans.records


_UNREAD = object()


def _first_last(times: npt.NDArray[np.int64]) -> tuple[int | None, int | None]:
    if times.size == 0:
        return None, None
    return int(np.min(times)), int(np.max(times))


def _learn_spans(file: File, blocks: list[Block], spans: dict[str, _Span | None]) -> None:
    """Adds to `spans` the spans of the records of `blocks` it does not hold,
    read by the core from their times alone, without their values. A record
    whose times cannot be placed (a granularity not above 0) is left out,
    so that reading it reports why."""
    unknown = [b for b in blocks if b.pathname not in spans]
    if not unknown:
        return
    got = _access.read_native(file, "irregular_spans", [b.pathname for b in unknown])
    for b, span in zip(unknown, got):
        if span is None:
            spans[b.pathname] = None
            continue
        count, least, greatest, granularity, units, data_type = span
        if count == 0:
            spans[b.pathname] = _Span(None, None, units, data_type)
        elif granularity > 0:
            base = _dates.day_to_ticks(0 if b.day is None else b.day)
            step = int(granularity) * _TPS
            spans[b.pathname] = _Span(base + least * step, base + greatest * step, units, data_type)


def irregular_records_meeting(file: File, pathnames: list[str], start_t: int | None,
                              end_t: int | None) -> list[str]:
    """Those of an irregular series' records `pathnames` that may hold a
    time within start..end (all of them without a bound): each whose span
    meets the window or is not known, asked of the core and kept on the File
    as the readers of windows ask and keep them."""
    if start_t is None and end_t is None:
        return list(pathnames)
    blocks = [Block(day_of(Pathname.parse(p).d) if p.count("/") == 7 else None, p) for p in pathnames]
    spans = _known_spans(file)
    _learn_spans(file, blocks, spans)
    out = []
    for b in blocks:
        known = spans.get(b.pathname, _UNREAD)
        if known is None or (isinstance(known, _Span) and known.misses(start_t, end_t)):
            continue
        out.append(b.pathname)
    return out


def _irregular_values(file: File, blocks: list[Block], start_t: int | None, end_t: int | None,
                      refuse_missing: bool) -> tuple[Values, str, str] | None:
    """(Values, units, data type) of an irregular series within start..end,
    or None when none of its records is there.

    A D part is the epoch of its record's times, not a bound, and one
    record may hold years, so a window asks the core for each record's
    span (its earliest and latest time, read from its times without its
    values; kept on the File while the file does not change) and reads only
    the records whose span meets it. The values are those a read of every
    record gives, in the same order, and the units and data type those of
    the first record there. With `refuse_missing` (blocks the catalog
    listed), a record that is not found is damage: OSError."""
    spans = _known_spans(file)
    if start_t is not None or end_t is not None:
        _learn_spans(file, blocks, spans)
    texts: tuple[str, str] | None = None
    found: list[tuple[npt.NDArray[np.float64], npt.NDArray[np.int64]]] = []
    missing: list[Block] = []
    for b in blocks:
        known = spans.get(b.pathname, _UNREAD)
        span: _Span | None
        if known is None:
            missing.append(b)
            continue  # no record at this pathname
        if isinstance(known, _Span) and known.misses(start_t, end_t):
            span = known
        else:
            got = _irregular_record(file, b)
            if got is None:
                spans[b.pathname] = None
                missing.append(b)
                continue
            values, times, header_text = got
            span = _Span(*_first_last(times), *split_units(header_text))
            spans[b.pathname] = span
            if span.first is not None:
                found.append((values, times))
        if texts is None:
            texts = span.units, span.data_type
    if refuse_missing:
        _refuse_missing(file, missing)
    if texts is None:
        return None
    units, data_type = texts
    if not found:
        return Values(np.empty(0), times=np.empty(0, np.int64)), units, data_type
    values = np.concatenate([v for v, _ in found]) if len(found) > 1 else found[0][0]
    times = np.concatenate([t for _, t in found]) if len(found) > 1 else found[0][1]
    return Values(values, times=times).window(start_t, end_t), units, data_type


def read_values(file: File, group: Group, start_t: int | None = None,
                end_t: int | None = None) -> tuple[Values, str, str] | None:
    """(Values, units, data type) of a series within start..end, or None when
    none of its records is there."""
    regular = group.kind is Kind.REGULAR
    interval = interval_or_none(group.pathname) if regular else None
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
        return _irregular_values(file, blocks, start_t, end_t, refuse_missing=not group.windowed)
    names = group.names if group.windowed else [b.pathname for b in blocks]
    values, counts, header_text = _read_blocks(file, names)
    counts = counts.tolist()
    if not group.windowed:
        # Blocks listed by the catalog: one that is not found is damaged.
        _refuse_missing(file, [b for b, c in zip(blocks, counts) if c < 0])
    present = [(b, c) for b, c in zip(blocks, counts) if c >= 0]
    if not present:
        return None
    units, data_type = split_units(header_text)
    placed: list[tuple[int, int]] = []  # (first day, count) of each record there
    for b, c in present:
        if b.day is None:
            raise ValueError(f"{b.pathname}: a regular series record needs a date in its D part")
        if interval is None:
            interval = Interval.parse(Pathname.parse(b.pathname).e)  # raises the ValueError
        if c > interval.block_capacity(b.day):
            raise record_error(file.path, b.pathname, f"{c} values in a block that holds "
                               f"{interval.block_capacity(b.day)}")
        placed.append((b.day, c))
    if interval is None:
        return None
    return _regular_values(values, placed, interval).window(start_t, end_t), units, data_type


def _refuse_missing(file: File, missing: list[Block]) -> None:
    """Records the catalog listed but a lookup does not find are damaged."""
    if missing:
        raise record_error(file.path, missing[0].pathname, "listed in the catalog, but its record cannot be read")


def split_units(header_text: str) -> tuple[str, str]:
    """Units and data type from a series' header text, as the storage core
    separates them: at the first U+0000, the data type without U+0000 at its
    ends."""
    units, sep, rest = header_text.partition("\x00")
    return units, rest.strip("\x00") if sep else ""


def _read_blocks(file: File,
                 pathnames: Sequence[str]) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int64], str]:
    try:
        got: tuple[npt.NDArray[np.float64], npt.NDArray[np.int64], str] = _access.read_native(
            file, "read_blocks", list(pathnames))
        return got
    except OSError as exc:
        if exc.errno is not None:
            raise
        error = exc
    # Which record failed: each is read alone, and the error names the first
    # that fails (the joined read's error, when none does alone).
    for pathname in pathnames:
        try:
            _access.read_native(file, "read_blocks", [pathname])
        except OSError as one:
            raise record_error(file.path, pathname, one) from None
    raise error


def _regular_values(values: npt.NDArray[np.float64], present: list[tuple[int, int]], interval: Interval) -> Values:
    """Block i's value j is at block i's first midnight plus j intervals
    (`present`: each block's first day and count); blocks that follow each
    other without a gap make one regular run."""
    if interval.seconds is not None:
        step = step_ticks(interval)
        t0 = expected = _dates.day_to_ticks(present[0][0])
        for day, count in present:
            if _dates.day_to_ticks(day) != expected:
                break
            expected += count * step
        else:
            return Values(values, t0, step)
    times = [block_times(interval, day, count).view(np.int64) for day, count in present]
    return Values(values, times=np.concatenate(times))


def read_group(file: File, group: Group, start_ns: int | None = None,
               end_ns: int | None = None) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.float64], str, str]:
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


def trim_missing(t: npt.NDArray[np.int64], v: npt.NDArray[np.float64], head: bool,
                 tail: bool) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]:
    trimmed = Values(v, times=t).trim_missing(head, tail)
    return trimmed.times_t(), trimmed.values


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


def _to_series(vals: Values, name: str, units: str, data_type: str, interval: Interval | None) -> pd.Series[float]:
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
    offset: BaseOffset
    months: int


@functools.lru_cache(maxsize=256)
def _window_plan(pathname: str) -> _WindowPlan | None:
    try:
        p = Pathname.parse(pathname)
    except ValueError:
        return None
    interval = INTERVALS.get(p.e.strip().upper())
    if interval is None or interval.seconds is None or interval.block_months > 12:
        return None
    return _WindowPlan(str(p.series_pathname), step_ticks(interval), interval.offset, interval.block_months)


def _read_window(file: File, pathname: str, start_t: int, end_t: int) -> pd.Series[float] | None:
    """The window of a regular series whose blocks there follow each other
    without a gap: one call of the core's block reader, one date_range.
    None in every other case."""
    plan = _window_plan(pathname)
    first, last = _dates.ticks_to_day(start_t), _dates.ticks_to_day(end_t)
    if plan is None or last < first:
        return None
    try:
        got = _access.read_native(file, "read_ts_blocks", pathname, first, last)
    except OSError as exc:
        if exc.errno is not None:
            raise
        return None  # the reader block by block names the record that fails
    if got is None:
        return None
    values, days, counts, header_text = got
    step = plan.step
    days, counts = days.tolist(), counts.tolist()
    t0 = _dates.day_to_ticks(days[0])
    expected = t0
    for day, count in zip(days, counts):
        # Each block must start where the one before ends; the last must not
        # run past its end (a damaged count).
        if _dates.day_to_ticks(day) != expected:
            return None
        expected += count * step
    if expected > _dates.day_to_ticks(_dates.block_end_day(days[-1], plan.months)):
        return None
    n = values.size
    i0 = min(n, max(0, -((t0 - start_t) // step)))
    i1 = min(n, max(i0, (end_t - t0) // step + 1))
    units, data_type = split_units(header_text)
    import pandas as pd

    index = pd.date_range(pd.Timestamp(t0 + i0 * step, unit=_dates.UNIT), periods=i1 - i0, freq=plan.offset, name="time")
    s = pd.Series(values[i0:i1], index=index, name=plan.name, copy=False)
    s.attrs = {"units": units, "data_type": data_type}
    return s


def read_series(file: File, pathname: str | Pathname, start: TimeBound = None, end: TimeBound = None,
                tail: int | None = None) -> pd.Series[float]:
    start_t, end_t = window_bounds(start, end)
    if tail is not None:
        return _read_tail(file, pathname, start_t, end_t, _tail_count(tail))
    if start_t is not None and end_t is not None and isinstance(pathname, str):
        fast = _read_window(file, pathname, start_t, end_t)
        if fast is not None:
            return fast
    p = Pathname.parse(str(pathname) if isinstance(pathname, Pathname) else pathname)
    got: tuple[Values, str, str] | None = None
    group = None
    if start_t is not None and end_t is not None and not p.is_irregular:
        group = _enumerated_group(p, start_t, end_t)
        if group is not None:
            got = read_values(file, group, start_t, end_t)
    if got is None or group is None:
        # Nothing in the window's blocks: the catalog tells an empty window from a missing series.
        group = find_group(file, p)
        if group is None:
            raise KeyError(str(p.series_pathname))
        got = read_values(file, group, start_t, end_t) or (Values(np.empty(0), times=np.empty(0, np.int64)),
                                                             "", "")
    vals, units, data_type = got
    vals = vals.trim_missing(start_t is None, end_t is None)
    interval = interval_or_none(group.pathname) if group.kind is Kind.REGULAR else None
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
    interval = interval_or_none(group.pathname) if group.kind is Kind.REGULAR else None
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


def read_record(file: File, pathname: str, kind: Kind) -> pd.Series[float]:
    """One record's values with their times."""
    p = Pathname.parse(pathname)
    got = read_values(file, Group(pathname, kind, [Block(day_of(p.d), pathname)]))
    if got is None:
        raise KeyError(pathname)
    vals, units, data_type = got
    return _to_series(vals, pathname, units, data_type, interval_or_none(pathname) if kind is Kind.REGULAR else None)


def read_frame(file: File, filter: str | None, start: TimeBound = None,
               end: TimeBound = None) -> pd.DataFrame:
    import pandas as pd

    start_t, end_t = window_bounds(start, end)
    columns = []
    for group in groups(file, filter):
        got = read_values(file, group, start_t, end_t)
        if got is None:
            continue
        vals, units, data_type = got
        vals = vals.trim_missing(start_t is None, end_t is None)  # as read_series reads each
        interval = interval_or_none(group.pathname) if group.kind is Kind.REGULAR else None
        column = _to_series(vals, group.pathname, units, data_type, interval)
        if not column.index.is_unique:
            # Stored times that repeat cannot be set beside other series.
            raise record_error(file.path, group.pathname, "the stored times repeat; read the series alone")
        columns.append(column)
    if not columns:
        return pd.DataFrame(index=pd.DatetimeIndex([], name="time", dtype=_dates.DT64))
    frame = pd.concat(columns, axis=1, join="outer", sort=True)
    frame.index.name = "time"
    frame.attrs["units"] = {c.name: c.attrs["units"] for c in columns}
    frame.attrs["data_type"] = {c.name: c.attrs["data_type"] for c in columns}
    return frame
