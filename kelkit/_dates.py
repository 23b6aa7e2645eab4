"""Day numbers, D-part dates and calendar blocks.

A day number counts days with day 1 = 1 January 1900 (day 0 is
31 December 1899). Dates and times here are NumPy datetime64 values without
a time zone; pandas-facing code counts them in ticks of `UNIT`, the default
unit of the installed pandas (microseconds from pandas 3 on, which hold
years 1 to 9999; nanoseconds before). Date texts, block starts and their D
parts come from the storage core (`_kelkit`).
"""

from __future__ import annotations

import functools
import importlib.metadata
from typing import TYPE_CHECKING, Literal

import numpy as np

from . import _handle

if TYPE_CHECKING:
    import pandas as pd

#: Day 0 of the day numbers.
DAY_ZERO = np.datetime64("1899-12-31", "D")
#: The day number of 1 January 1970, the epoch of datetime64 and pandas.
DAY_1970 = 25568


def _pandas_unit() -> Literal["us", "ns"]:
    try:
        major = int(importlib.metadata.version("pandas").split(".")[0])
    except (importlib.metadata.PackageNotFoundError, ValueError):
        major = 2
    return "us" if major >= 3 else "ns"


#: The unit of the times kelkit hands to and takes from pandas.
UNIT = _pandas_unit()
#: The NumPy dtype of such times.
DT64 = f"datetime64[{UNIT}]"
TICKS_PER_SECOND = 1_000_000 if UNIT == "us" else 1_000_000_000
TICKS_PER_DAY = 86_400 * TICKS_PER_SECOND
#: Nanoseconds per tick.
NS_PER_TICK = 1_000_000_000 // TICKS_PER_SECOND


def day_to_ticks(day: int) -> int:
    """Ticks since 1970 of the midnight that starts `day`."""
    return (day - DAY_1970) * TICKS_PER_DAY


def timestamp(ticks: int) -> pd.Timestamp:
    """The pandas Timestamp `ticks` ticks after 1970. ValueError for the
    one int64 that pandas reads as NaT."""
    import pandas as pd

    t = pd.Timestamp(ticks, unit=UNIT)
    if not isinstance(t, pd.Timestamp):
        raise ValueError(f"{ticks} ticks since 1970 are not a time")
    return t


def ticks_to_day(ticks: int) -> int:
    """The day number of the day holding `ticks` since 1970."""
    return ticks // TICKS_PER_DAY + DAY_1970


def day_to_datetime64(day: int) -> np.datetime64:
    """The midnight that starts day number `day`."""
    return DAY_ZERO + np.timedelta64(int(day), "D")


def datetime64_to_day(t: np.datetime64) -> int:
    """The day number of the day that holds `t`."""
    return int((t.astype("datetime64[D]") - DAY_ZERO).astype(np.int64))


def date_text(day: int) -> str:
    """The D part of the block that starts on `day`: 01JAN2020 (any day
    gives its date in that form)."""
    return _handle.block_date_text(day)


def parse_d_part(text: str) -> np.datetime64 | None:
    """The instant a D part names, as datetime64[m]: 01JAN2020 is its
    midnight, 01JAN2020:0130 (or "01JAN2020 0130") half past one and
    01JAN2020:2400 the midnight that ends the day. None when the text holds
    no date."""
    text = text.strip()
    time = ""
    for sep in (":", " "):
        if sep in text:
            text, time = (s.strip() for s in text.split(sep, 1))
            break
    day = _handle.date_day(text) if text else None
    if day is None:
        return None
    minutes = 0
    if time:
        digits = time.replace(":", "")
        if len(digits) != 4 or not digits.isascii() or not digits.isdigit():
            return None
        hours, mins = int(digits[:2]), int(digits[2:])
        if hours > 24 or mins > 59 or (hours == 24 and mins):
            return None
        minutes = 60 * hours + mins
    minute: np.datetime64 = day_to_datetime64(day).astype("datetime64[m]") + np.timedelta64(minutes, "m")
    return minute


def d_part_day(text: str) -> int | None:
    """The day of a D part as a block writer wrote it (01JAN5 is year 5;
    the core's block_day), its time of day (:HHMM) left aside; None when
    it holds no date."""
    text = text.strip()
    for sep in (":", " "):
        if sep in text:
            text = text.split(sep, 1)[0].strip()
            break
    return _handle.block_day(text) if text else None


@functools.lru_cache(maxsize=1024)
def block_starts(first: int, last: int, months: int) -> tuple[tuple[int, str], ...]:
    """(first day, D part) of the calendar blocks of `months` months that
    overlap days first..last, as the storage core cuts a series."""
    return tuple(_handle.block_starts(first, last, months))


def block_start_days(first: int, last: int, months: int) -> list[int]:
    """The first days of `block_starts`."""
    return [day for day, _ in block_starts(first, last, months)]


def block_pathname(pathname: str, day: int) -> str:
    """`pathname` with the D part of the block starting on `day`."""
    return _handle.block_pathname(pathname, day)


def block_end_day(start: int, months: int) -> int:
    """The first day of the block after the one starting on `start`."""
    return _handle.next_block_start(start, months)
