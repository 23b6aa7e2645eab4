"""Day numbers, D-part dates and calendar blocks.

A day number counts days with day 1 = 1 January 1900 (day 0 is
31 December 1899). Dates and times here are NumPy datetime64 values without
a time zone; pandas-facing code converts them to nanoseconds.
"""

from __future__ import annotations

import datetime as _dt
import functools

import numpy as np

from ._handle import date_to_day, day_to_ymd

MONTHS = ("JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC")

#: Day 0 of the day numbers.
DAY_ZERO = np.datetime64("1899-12-31", "D")
INVALID_DAY = -2147483648
NS_PER_DAY = 86_400_000_000_000
#: The day number of 1 January 1970, the epoch of datetime64 and pandas.
DAY_1970 = 25568
_ORD0 = _dt.date(1899, 12, 31).toordinal()
_ORD_MAX = _dt.date.max.toordinal()


def day_to_ns(day: int) -> int:
    """Nanoseconds since 1970 of the midnight that starts `day`."""
    return (day - DAY_1970) * NS_PER_DAY


def ns_to_day(ns: int) -> int:
    """The day number of the day holding `ns` nanoseconds since 1970."""
    return ns // NS_PER_DAY + DAY_1970


def ymd(day: int) -> tuple[int, int, int]:
    """(year, month, day) of a day number, as the storage core gives it."""
    ordinal = day + _ORD0
    if 1 <= ordinal <= _ORD_MAX:
        d = _dt.date.fromordinal(ordinal)
        return d.year, d.month, d.day
    return day_to_ymd(day)


def day_to_datetime64(day: int) -> np.datetime64:
    """The midnight that starts day number `day`."""
    return DAY_ZERO + np.timedelta64(int(day), "D")


def datetime64_to_day(t: np.datetime64) -> int:
    """The day number of the day that holds `t`."""
    return int((np.datetime64(t, "D") - DAY_ZERO).astype(np.int64))


def date_text(day: int) -> str:
    """The D part of the block that starts on `day`: 01JAN2020."""
    y, m, d = ymd(day)
    return f"{d:02d}{MONTHS[m - 1]}{y}"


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
    day = date_to_day(text) if text else INVALID_DAY
    if day == INVALID_DAY:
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
    return np.datetime64(day_to_datetime64(day), "m") + np.timedelta64(minutes, "m")


@functools.lru_cache(maxsize=1024)
def block_starts(first: int, last: int, months: int) -> tuple[tuple[int, str], ...]:
    """(first day, D part) of the calendar blocks of `months` months that
    overlap days first..last, in the storage core's own order and alignment:
    monthly blocks from first's month, longer blocks from 1 January of
    first's year, blocks of more than a year from first's decade."""
    year, month, _ = ymd(first)
    if months >= 2:
        month = 1
        if months >= 13:
            year = int(year / 10) * 10  # toward zero, as the core does
    out = []
    f = _first_of_month(year, month)
    while f <= last:
        if f >= first - 31 * months:
            out.append((f, f"01{MONTHS[month - 1]}{year}" if year >= 5 else date_text(f)))
        month += months
        if month >= 13:
            year += (month - 1) // 12
            month = (month - 1) % 12 + 1
        f = _first_of_month(year, month)
    return tuple(out)


def block_start_days(first: int, last: int, months: int) -> list[int]:
    """The first days of `block_starts`."""
    return [day for day, _ in block_starts(first, last, months)]


def block_end_day(start: int, months: int) -> int:
    """The first day of the block after the one starting on `start`."""
    year, month, _ = ymd(start)
    month += months
    year += (month - 1) // 12
    month = (month - 1) % 12 + 1
    return _first_of_month(year, month)


def _first_of_month(year: int, month: int) -> int:
    if 1 <= year <= 9999:
        return _dt.date(year, month, 1).toordinal() - _ORD0
    months = np.datetime64("1970-01", "M") + np.timedelta64((year - 1970) * 12 + month - 1, "M")
    return datetime64_to_day(months.astype("datetime64[D]"))
