"""The window rule: how a read's start and end bounds (date texts,
datetimes, Timestamps, datetime64 values, Periods) become ticks since 1970
(see _dates.UNIT)."""

from __future__ import annotations

import functools
import numbers
import re
import warnings
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _dates

if TYPE_CHECKING:
    import pandas as pd

_ISO = re.compile(r"\d{4}-\d\d-\d\d([ T]\d\d(:\d\d(:\d\d(\.\d{1,9})?)?)?)?$")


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
