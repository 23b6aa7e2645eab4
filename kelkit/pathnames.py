"""Pathnames as values: the six parts, the D part as a date and the E part
as an interval.

A pathname is written /A/B/C/D/E/F/. For a series stored in calendar
blocks, D is the first day of the block (01JAN2020) and E names the interval
(1HOUR); an irregular series has an E part beginning with IR- (IR-MONTH).
For a grid, D and E hold the start and end of the grid's period
(01JAN2020:0100). Lookups in a file ignore ASCII case.
"""

from __future__ import annotations

import dataclasses
import datetime as _dt
import functools
from typing import Any, ClassVar

import numpy as np

from . import _handle

from . import _dates

__all__ = ["Pathname", "Interval", "INTERVALS"]


@dataclasses.dataclass(frozen=True)
class Interval:
    """The interval an E part names.

    `seconds` is the fixed length of one step, or None for the calendar
    intervals 1MON and 1YEAR, whose length is `months` instead.
    `block_months` is the length of one storage block (1 month, 1 year,
    a decade or a century) and `freq` the pandas frequency.
    """

    name: str
    block_months: int
    freq: str
    seconds: int | None = None
    months: int | None = None

    @classmethod
    def parse(cls, e_part: str) -> Interval:
        """The interval of an E part, matched without regard to case;
        ValueError for a name that is not an interval."""
        found = INTERVALS.get(e_part.strip().upper()) if isinstance(e_part, str) else None
        if found is None:
            names = ", ".join(INTERVALS)
            raise ValueError(f"unknown E part {e_part!r}: not an interval name ({names})")
        return found

    @classmethod
    def from_freq(cls, freq: Any) -> Interval:
        """The interval of a pandas frequency (a string or an offset);
        ValueError when no E part names it."""
        import pandas as pd

        offset: Any = pd.tseries.frequencies.to_offset(freq)
        for interval in INTERVALS.values():
            if interval.matches(offset):
                return interval
        raise ValueError(f"no E part names the frequency {offset.freqstr!r}")

    def matches(self, freq: Any) -> bool:
        """Whether the pandas frequency `freq` steps exactly like this
        interval."""
        import pandas as pd

        offset: Any = pd.tseries.frequencies.to_offset(freq)
        if self.months is not None:
            want = pd.offsets.MonthBegin(self.months) if self.months < 12 else pd.offsets.YearBegin(1)
            return bool(offset == want)
        if isinstance(offset, pd.offsets.Week) and offset.n == 1:
            # A 7-day step on any weekday; a 1WEEK block's grid starts on its
            # first day (1 January), so the writer refuses the weekdays and
            # years where the times fall off it.
            return self.seconds == 7 * 86400
        if self.seconds is None:
            return False
        try:
            return bool(pd.Timedelta(offset) == pd.Timedelta(seconds=self.seconds))
        except ValueError:  # calendar offsets have no fixed length
            return False

    @property
    def offset(self) -> Any:
        """The pandas offset of `freq`."""
        offset = _OFFSETS.get(self.freq)
        if offset is None:
            import pandas as pd

            offset = _OFFSETS[self.freq] = pd.tseries.frequencies.to_offset(self.freq)
        return offset

    def step_ns(self) -> int:
        assert self.seconds is not None
        return self.seconds * 1_000_000_000

    def block_capacity(self, start_day: int) -> int:
        """Values that fit in the block starting on `start_day`, counted from
        the block's first day, as the storage core counts them."""
        return _handle.block_capacity(start_day, self.name)


def step_ticks(interval: Interval) -> int:
    """The interval's step in ticks of the pandas unit kelkit uses."""
    assert interval.seconds is not None
    return interval.seconds * _dates.TICKS_PER_SECOND


def block_times(interval: Interval, start_day: int, n: int) -> np.ndarray:
    """Times of the first `n` values of the block of `interval` that starts
    on `start_day`: the block's midnight plus i steps (datetime64 of the
    installed pandas' default unit)."""
    start = _dates.day_to_datetime64(start_day)
    if interval.months is not None:
        month0 = start.astype("datetime64[M]")
        months = month0 + np.arange(n, dtype=np.int64) * interval.months
        times: np.ndarray = months.astype(_dates.DT64)
        return times
    base = start.astype(_dates.DT64).astype(np.int64)
    times = (base + np.arange(n, dtype=np.int64) * step_ticks(interval)).view(_dates.DT64)
    return times


_OFFSETS: dict[str, Any] = {}


def _freq(seconds: int, months: int) -> str:
    """The pandas frequency of a step of `seconds`, or of `months` months."""
    if months:
        return "MS" if months == 1 else "YS" if months == 12 else f"{months}MS"
    for unit, size in (("D", 86400), ("h", 3600), ("min", 60)):
        if seconds % size == 0:
            return f"{seconds // size}{unit}"
    return f"{seconds}s"


def _table() -> dict[str, Interval]:
    table: dict[str, Interval] = {}
    for name, seconds, months, block_months in _handle.intervals():
        table[name] = Interval(name, block_months, _freq(seconds, months), seconds=seconds or None,
                               months=months or None)
    return table


#: Every E part a regular series may carry, upper case, in the storage
#: core's order (the core's own table).
INTERVALS: dict[str, Interval] = _table()


@dataclasses.dataclass(frozen=True)
class Pathname:
    """The six parts of a pathname /A/B/C/D/E/F/ (kept as written).

    >>> p = Pathname.parse("/BASIN/SITE/FLOW/01JAN2020/1HOUR/OBS/")
    >>> p.c, p.date, p.interval.freq
    ('FLOW', datetime.date(2020, 1, 1), '1h')
    >>> str(p.replace(d=""))
    '/BASIN/SITE/FLOW//1HOUR/OBS/'
    """

    a: str = ""
    b: str = ""
    c: str = ""
    d: str = ""
    e: str = ""
    f: str = ""

    PARTS: ClassVar[tuple[str, ...]] = ("a", "b", "c", "d", "e", "f")

    def __post_init__(self) -> None:
        for name in self.PARTS:
            part = getattr(self, name)
            if not isinstance(part, str):
                raise TypeError(f"pathname part {name.upper()} must be str, not {type(part).__name__}")
            if "/" in part:
                raise ValueError(f"pathname part {name.upper()} contains '/': {part!r}")

    @classmethod
    def parse(cls, text: str | Pathname) -> Pathname:
        """Split "/A/B/C/D/E/F/"; ValueError unless the text has exactly six
        parts between seven slashes."""
        if isinstance(text, Pathname):
            return text
        if not isinstance(text, str):
            raise TypeError(f"pathname must be str or Pathname, not {type(text).__name__}")
        return _parse(text) if cls is Pathname else cls(*_split(text))

    @classmethod
    def build(cls, a: str = "", b: str = "", c: str = "", d: object = None, e: str | Interval = "",
              f: str = "") -> Pathname:
        """A pathname from its parts; `d` may be a date or datetime (written
        as 01JAN2020, with :HHMM when it has a time of day) and `e` an
        `Interval`."""
        if isinstance(e, Interval):
            e = e.name
        return cls(a, b, c, format_d_part(d), e, f)

    def __str__(self) -> str:
        return "/" + "/".join(getattr(self, n) for n in self.PARTS) + "/"

    def replace(self, **parts: str) -> Pathname:
        return dataclasses.replace(self, **parts)

    @staticmethod
    def sort_key(pathname: str | Pathname) -> tuple[object, ...]:
        """The key that sorts pathnames as kelkit lists them: by series
        (parts A, B, C, E and F without regard to case; for a grid, whose D
        and E parts are both times, A, B, C and F), then by the time of the
        D part (and of the E part for a grid), then by the text; pathnames
        that are not six parts come last, by text.

        >>> sorted(["/B/S/FLOW/01MAR2021/1HOUR/OBS/", "/B/S/FLOW/01JAN2021/1HOUR/OBS/"], key=Pathname.sort_key)
        ['/B/S/FLOW/01JAN2021/1HOUR/OBS/', '/B/S/FLOW/01MAR2021/1HOUR/OBS/']
        """
        return _sort_key(str(pathname))

    @property
    def series_pathname(self) -> Pathname:
        """The pathname of the whole series: the D part left empty."""
        return self.replace(d="")

    @property
    def key(self) -> tuple[str, ...]:
        """Parts A, B, C, E and F in upper case: what the blocks of one series
        share."""
        return tuple(getattr(self, n).upper() for n in ("a", "b", "c", "e", "f"))

    @property
    def time(self) -> _dt.datetime | None:
        """The instant the D part names (midnight for a plain date), or None."""
        return to_datetime(_dates.parse_d_part(self.d))

    @property
    def date(self) -> _dt.date | None:
        """The day of the D part, or None when it holds no date."""
        t = self.time
        return None if t is None else t.date()

    @property
    def end_time(self) -> _dt.datetime | None:
        """The instant the E part names, for records such as grids whose E
        part is the end of a period; None otherwise."""
        return to_datetime(_dates.parse_d_part(self.e))

    @property
    def is_irregular(self) -> bool:
        """Whether the E part names an irregular series (IR-...)."""
        return self.e.strip().upper().startswith("IR-")

    @property
    def interval(self) -> Interval:
        """The interval of the E part; ValueError when it names none."""
        return Interval.parse(self.e)


_NO_TIME = -(2**62)


def _minutes(part: str) -> int:
    t = _dates.parse_d_part(part) if part.strip() else None
    return _NO_TIME if t is None else int(t.astype("datetime64[m]").astype("int64"))


@functools.lru_cache(maxsize=65536)
def _sort_key(text: str) -> tuple[object, ...]:
    try:
        p = _parse(text)
    except ValueError:
        return (1, (), 0, 0, text.upper(), text)
    start = _minutes(p.d)
    end = _minutes(p.e) if p.d.strip() else _NO_TIME
    e = "" if end != _NO_TIME else p.e.upper()
    return (0, (p.a.upper(), p.b.upper(), p.c.upper(), e, p.f.upper()), start, end, text.upper(), text)


def _split(text: str) -> list[str]:
    pieces = text.split("/")
    if len(pieces) != 8 or pieces[0] or pieces[7]:
        raise ValueError(f"not a pathname of six parts /A/B/C/D/E/F/: {text!r}")
    return pieces[1:7]


@functools.lru_cache(maxsize=4096)
def _parse(text: str) -> Pathname:
    # Pathnames are values: the same text always gives the same parts.
    return Pathname(*_split(text))


def format_d_part(value: Any) -> str:
    """A D part from a date, datetime, datetime64, pandas Timestamp or text."""
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    t = np.datetime64(value, "m")
    day = _dates.datetime64_to_day(t)
    minutes = int((t - t.astype("datetime64[D]")).astype(np.int64))
    text = _dates.date_text(day)
    if minutes:
        text += f":{minutes // 60:02d}{minutes % 60:02d}"
    return text


def to_datetime(t: np.datetime64 | None) -> _dt.datetime | None:
    if t is None:
        return None
    value = t.astype("datetime64[us]").item()
    return value if isinstance(value, _dt.datetime) else None  # beyond years 1..9999
