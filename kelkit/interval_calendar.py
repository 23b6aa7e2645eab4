"""The times of an interval's calendar, block by block."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from . import _dates
from .pathnames import Interval, block_times

__all__ = ["calendar_times"]


def calendar_times(interval: Interval, lo: int, hi: int) -> tuple[npt.NDArray[np.int64], tuple[int, ...]]:
    """Every time of `interval`'s calendar from lo to hi (ticks), and how
    many of them fall in each storage block (the chunks a read prefers)."""
    days = _dates.block_start_days(_dates.ticks_to_day(lo), _dates.ticks_to_day(hi), interval.block_months)
    parts = []
    for day in days:
        t = block_times(interval, day, interval.block_capacity(day)).view(np.int64)
        t = t[(t >= lo) & (t <= hi)]
        if t.size:
            parts.append(t)
    if not parts:
        return np.empty(0, np.int64), ()
    return np.concatenate(parts), tuple(t.size for t in parts)
