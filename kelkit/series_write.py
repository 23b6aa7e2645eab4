"""Writing pandas Series as series.

Times follow the convention of the reader (kelkit.series_read): a regular
value is stamped at the start of its interval, an irregular time counts
from the midnight of its record's D part. Writes that keep what is stored
(the first and last block of a regular write, an irregular record) are one
locked core operation each: the core reads, merges and stores under the
file's write lock, so several writers never lose each other's values.
"""

from __future__ import annotations

import warnings
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from . import _access, _checks, _dates
from .pathnames import INTERVALS, Interval, Pathname, step_ticks
from .series_listing import condensed, group_of, series_filter

if TYPE_CHECKING:
    import pandas as pd

    from ._file import File

_TPS = _dates.TICKS_PER_SECOND


def _series_input(data: object) -> tuple[pd.DatetimeIndex, npt.NDArray[np.int64], npt.NDArray[np.float64]]:
    """The Series' index, its times in ticks and its values as float64,
    once they are checked."""
    import pandas as pd

    if not isinstance(data, pd.Series):
        raise TypeError(f"write_series takes a pandas Series, not {type(data).__name__}")
    given = data.index
    if not isinstance(given, pd.DatetimeIndex):
        raise TypeError(f"the Series needs a DatetimeIndex, not {type(given).__name__}")
    if given.tz is not None:
        raise ValueError("timestamps are naive (no time zone); use .tz_convert(None) or .tz_localize(None)")
    if len(data) == 0:
        raise ValueError("the Series is empty")
    if not (pd.api.types.is_numeric_dtype(data.dtype) and not pd.api.types.is_bool_dtype(data.dtype)):
        raise TypeError(f"the Series must be numeric, not {data.dtype}")
    if given.hasnans:
        raise ValueError("the index holds NaT")
    values = np.ascontiguousarray(_checks.exact_doubles(data, "the values"), dtype=np.float64)
    index = given.as_unit(_dates.UNIT)
    if given.unit != _dates.UNIT:
        lost = np.flatnonzero(index != given)
        if lost.size:
            # as_unit drops what its unit cannot hold: a nanosecond would
            # be stored as another time.
            raise ValueError(f"{given[lost[0]]} is finer than a series' times can be (whole "
                             f"{_UNIT_NAMES.get(_dates.UNIT, _dates.UNIT)} at most, and a stored time is a "
                             "multiple of a second): round the index first, e.g. .index.round('s')")
    return given, index.asi8, values


_UNIT_NAMES = {"us": "microseconds", "ns": "nanoseconds"}


#: The attributes of a Series that a KEL series keeps.
KEPT_ATTRS = ("units", "data_type")


def write_series(file: File, pathname: str | Pathname, data: pd.Series[Any], units: str | None,
                 data_type: str | None, granularity: int | None, replace_units: bool = False) -> None:
    _access.check_writable(file)
    p = Pathname.parse(str(pathname) if isinstance(pathname, Pathname) else pathname)
    index, times, values = _series_input(data)
    given_units = _attr_text(data, "units", units)
    given_type = _attr_text(data, "data_type", data_type)
    if times.size > 1 and not np.all(np.diff(times) > 0):
        raise ValueError(_order_problem(times))
    ends: _PeriodEnd | None = None
    if p.is_irregular:
        if granularity is not None and int(granularity) <= 0:
            raise ValueError(f"granularity must be a positive number of seconds, not {granularity}")
    else:
        freq = index.freq or _inferred_freq(index)
        ends = _period_end(freq) if freq is not None else _period_end_stamps(index, p.e)
        if not p.e.strip():
            if freq is None:
                raise ValueError("the E part is empty and the index has no frequency to name it")
            p = p.replace(e=ends.interval.name if ends is not None else _named_interval(freq).name)
        if granularity is not None:
            raise ValueError("granularity applies to irregular series (E part IR-...)")
        if ends is None or ends.interval.months != p.interval.months:
            ends = None
            _check_frequency(index, times, p.interval, p.e)
    units, data_type = _units_to_write(file, p, given_units, given_type, replace_units)
    units, data_type = _checks.unit_pair(units, data_type, ("units", "data type"))
    if ends is not None:
        times = ends.period_starts(index, p, data_type)
    _warn_dropped_attrs(data)
    if p.is_irregular:
        _write_irregular(file, p, times, values, units, data_type, granularity)
    else:
        _write_regular(file, p, p.interval, times, values, units, data_type)


#: Data types of values that each cover their whole interval (a total or
#: a mean over it), rather than an instant.
PERIOD_TYPES = frozenset({"PER-CUM", "PER-AVER"})


class _PeriodEnd:
    """A pandas frequency that stamps each value at the end of its month or
    year (ME, YE) and the interval whose steps are those periods.

    A value that covers its period (data type PER-CUM or PER-AVER) is
    stored as that period's value: a series stamps each value at the start
    of its interval, so it reads back stamped at the period's start (MS,
    YS). Other values are an instant at the stamp and are refused."""

    def __init__(self, interval: Interval, period: str, start_freq: str, freqstr: str):
        self.interval, self.period, self.start_freq, self.freqstr = interval, period, start_freq, freqstr

    def period_starts(self, index: pd.DatetimeIndex, p: Pathname, data_type: str) -> np.ndarray:
        if data_type.strip().upper() not in PERIOD_TYPES:
            raise ValueError(
                f"the index frequency {self.freqstr} stamps each value at the end of its period, and a "
                f"series with E part {p.e} at the start ({self.start_freq}): for a total or mean over each "
                f"period give data_type 'PER-CUM' or 'PER-AVER', and the write stores each as its period's "
                f"value; otherwise restamp it, e.g. s.index = s.index.to_period({self.period!r}).to_timestamp()")
        periods = index.to_period(self.period)
        gaps = np.flatnonzero(np.diff(periods.asi8) != 1)
        if gaps.size:
            i = int(gaps[0])
            raise ValueError(f"the index is not regular at {self.freqstr}: {index[i]} is followed by "
                             f"{index[i + 1]}; use .asfreq({self.freqstr!r}) to fill gaps with NaN")
        starts: np.ndarray = periods.to_timestamp().as_unit(_dates.UNIT).asi8
        return starts


def _period_end(freq: Any) -> _PeriodEnd | None:
    """The period-end frequency `freq` names (month or calendar year), or
    None. Quarters end in a ValueError: no E part steps by three months."""
    import pandas as pd

    if freq is None:
        return None
    try:
        offset: Any = pd.tseries.frequencies.to_offset(freq)
    except ValueError:
        return None
    if isinstance(offset, pd.offsets.MonthEnd) and offset.n == 1:
        return _PeriodEnd(Interval.parse("1MON"), "M", "MS", offset.freqstr)
    # (pandas-stubs do not list YearEnd.month)
    if isinstance(offset, pd.offsets.YearEnd) and offset.n == 1 and getattr(offset, "month", None) == 12:
        return _PeriodEnd(Interval.parse("1YEAR"), "Y", "YS", offset.freqstr)
    if isinstance(offset, (pd.offsets.QuarterEnd, pd.offsets.QuarterBegin)):
        raise ValueError(f"the index frequency {offset.freqstr} steps by quarters, and no E part does: "
                         "store the values as an irregular series (E part IR-YEAR), or resample them to "
                         "months or years")
    return None


def _period_end_stamps(index: pd.DatetimeIndex, e_part: str) -> _PeriodEnd | None:
    """Month- or year-end stamps without a frequency (months missing in
    between), for the E part 1MON or 1YEAR."""
    interval = INTERVALS.get(e_part.strip().upper())
    if interval is None or interval.months is None or not (index == index.normalize()).all():
        return None
    if interval.months == 1 and index.is_month_end.all():
        return _period_end("ME")
    if interval.months == 12 and index.is_year_end.all():
        return _period_end("YE")
    return None


def _named_interval(freq: Any) -> Interval:
    """The interval an empty E part takes from the index's frequency."""
    try:
        return Interval.from_freq(freq)
    except ValueError as exc:
        raise ValueError(f"{exc}: store the series as an irregular series (E part IR-YEAR), which keeps "
                         "every time, or resample it to an interval an E part names") from None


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


def _inferred_freq(index: pd.DatetimeIndex) -> str | None:
    """The frequency pandas infers from the index (its inferred_freq), or
    None."""
    import pandas as pd

    if len(index) < 3:
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return pd.infer_freq(index)
        except ValueError:
            return None


def _check_frequency(index: pd.DatetimeIndex, t: npt.NDArray[np.int64], interval: Interval, e_part: str) -> None:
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
        if steps.size != 1 or steps[0] == step_ticks(interval):
            return
        shown = str(np.timedelta64(int(steps[0]), _dates.UNIT).astype("timedelta64[s]"))
    raise ValueError(f"the index frequency {shown} does not match the E part {e_part} "
                     f"({interval.freq}); resample the series or name its interval in the E part")


def _write_regular(file: File, p: Pathname, interval: Interval, t: np.ndarray, values: np.ndarray,
                   units: str, data_type: str) -> None:
    first = _dates.datetime64_to_day(np.datetime64(int(t[0]), _dates.UNIT))
    last = _dates.datetime64_to_day(np.datetime64(int(t[-1]), _dates.UNIT))
    days = _dates.block_start_days(first, last, interval.block_months)
    _check_d_part(p, days[0], t[0], interval)
    starts_t = np.array([_dates.day_to_ticks(d) for d in days], dtype=np.int64)
    block = np.searchsorted(starts_t, t, side="right") - 1
    pos = _positions(interval, t, starts_t[block])
    bad = np.flatnonzero(pos < 0)
    if bad.size:
        message = (f"{_ts(t[bad[0]])} is not on the {interval.name} grid of its block, which "
                   f"starts {_dates.date_text(days[block[bad[0]]])} (values are stamped at the start "
                   "of their interval)")
        if interval.seconds is not None and 86400 % interval.seconds:
            # The grid restarts at each block's first midnight, and this step
            # does not divide a day: it cannot run on from one block into the
            # next, whatever the series' first time.
            message += (f"; a {interval.name} block is one {_block_name(interval.block_months)} whose grid "
                        f"restarts on its first day, so a series at this step fits only from a block's "
                        f"first day to its end: store it as an irregular series (E part IR-YEAR), which keeps "
                        f"every time exactly, and read it back with .asfreq('{interval.freq}')")
        raise ValueError(message)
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
    _access.read_native(file, "merge_ts", str(p), days[int(block[0])], int(pos[0]), values, units, data_type)


def _block_name(months: int) -> str:
    return {1: "calendar month", 12: "calendar year", 120: "decade", 1200: "century"}.get(months,
                                                                                      f"{months} months")


def _check_d_part(p: Pathname, first_block: int, t0: int, interval: Interval) -> None:
    """A D part given on a regular write must name the block that holds
    the first value (its first day or any day of it): blocks are named by
    the data's times, and a D part that says otherwise is a mistake in the
    pathname or in the data."""
    if not p.d.strip():
        return
    day = _dates.d_part_day(p.d)
    if day is None:
        raise ValueError(f"the D part {p.d!r} is not a date: leave it empty, and the blocks are named by "
                         "the series' times")
    named = _dates.block_start_days(day, day, interval.block_months)[0]
    if named != first_block:
        raise ValueError(f"the D part {p.d} lies in the block {_dates.date_text(named)}, but the first value "
                         f"({_ts(t0)}) lies in the block {_dates.date_text(first_block)}: give the D part "
                         f"{_dates.date_text(first_block)}, or leave it empty and the blocks are named by the "
                         "series' times")


def _positions(interval: Interval, t: np.ndarray, block_start: np.ndarray) -> np.ndarray:
    """Position of each time within its block, -1 where it is off the grid."""
    if interval.months is None:
        step = step_ticks(interval)
        offset = t - block_start
        return np.where(offset % step == 0, offset // step, -1)
    stamp = t.view(_dates.DT64)
    months = stamp.astype("datetime64[M]")
    on_month = months.astype(_dates.DT64) == stamp
    delta = months.astype(np.int64) - block_start.view(_dates.DT64).astype("datetime64[M]").astype(np.int64)
    return np.where(on_month & (delta % interval.months == 0), delta // interval.months, -1)


def _ts(t: int | np.integer[Any]) -> str:
    """A time for a message: 2020-01-01 06:00:00, with a fraction of a
    second only when it has one."""
    import pandas as pd

    return str(pd.Timestamp(int(t), unit=_dates.UNIT))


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
        stored = _access.read_native(file, "merge_ts_irregular", str(p), seconds, values,
                                  0 if granularity is None else int(granularity), units, data_type)
    if stored:
        return
    if granularity is None:
        raise ValueError("the times are not whole seconds from the D part's midnight, or lie too far "
                         "from it for 32-bit times")
    raise ValueError(f"the times are not whole multiples of {granularity} s from the D part's "
                     "midnight, or do not fit 32-bit times at that granularity")
