"""Writing a DataFrame of series, the inverse of `File.read_frame`.

A column is one series, named by its pathname; ``frame.attrs["units"]``
and ``frame.attrs["data_type"]`` map pathnames to their texts. The frame's
index is the union of the series' times, so a column holds NaN where its
series has no time: a regular series is written at every time of its
interval from its first to its last value (NaN where the column has
none), an irregular series at the times where its column holds a value.
Every column is checked before the first is written.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _access, _dates
from .interval_calendar import calendar_times
from .pathnames import Pathname

if TYPE_CHECKING:
    import pandas as pd

    from ._file import File

__all__ = ["frame_series", "write_frame"]


def _texts(frame: pd.DataFrame, key: str) -> Mapping[str, Any]:
    got = frame.attrs.get(key, {})
    if not isinstance(got, Mapping):
        raise TypeError(f"frame.attrs[{key!r}] must map column pathnames to texts, not {type(got).__name__}")
    return got


def _text(texts: Mapping[str, Any], column: str, what: str) -> str | None:
    value = texts.get(column)
    if value is not None and not isinstance(value, str):
        raise TypeError(f"{what} of {column} must be a str, not {type(value).__name__}")
    return value


def column_series(name: str, column: pd.Series[Any]) -> pd.Series[Any] | None:
    """The series a frame column holds (None when it holds no value): a
    regular one on every time of its interval's calendar from its first to
    its last value, an irregular one at its values' times."""
    import pandas as pd

    p = Pathname.parse(name)
    present = column.dropna()
    if present.empty:
        return None
    if p.is_irregular or not p.e.strip():
        return present
    ticks = np.asarray(present.index.values).astype(_dates.DT64).view(np.int64)
    lo, hi = int(ticks[0]), int(ticks[-1])
    times = calendar_times(p.interval, lo, hi)[0]
    wanted = pd.DatetimeIndex(times.view(_dates.DT64), name=column.index.name)
    off = ~present.index.isin(wanted)
    if off.any():
        raise ValueError(f"{name}: {present.index[off][0]} is not on the {p.e} grid; store it under an "
                         "irregular E part (IR-...)")
    return column.reindex(wanted)


def frame_series(frame: pd.DataFrame) -> list[tuple[str, pd.Series[Any], str | None, str | None]]:
    """(pathname, series, units, data type) of every column that holds a
    value; a column that is not a series is a TypeError or ValueError."""
    import pandas as pd

    if not isinstance(frame, pd.DataFrame):
        raise TypeError(f"write_frame takes a pandas DataFrame, not {type(frame).__name__}")
    if not isinstance(frame.index, pd.DatetimeIndex):
        raise TypeError(f"the frame needs a DatetimeIndex, not {type(frame.index).__name__}")
    if not frame.columns.is_unique:
        raise ValueError("the frame's column names repeat")
    units, data_types = _texts(frame, "units"), _texts(frame, "data_type")
    out = []
    for name in frame.columns:
        if not isinstance(name, str):
            raise TypeError(f"columns are named by series pathnames, not {name!r}")
        p = Pathname.parse(name)
        if p.d.strip():
            raise ValueError(f"column {name}: name the whole series (an empty D part), not one block")
        column = frame[name]
        if not (pd.api.types.is_numeric_dtype(column.dtype) and not pd.api.types.is_bool_dtype(column.dtype)):
            raise TypeError(f"column {name} must be numeric, not {column.dtype}")
        series = column_series(name, column.astype(np.float64) if column.dtype.kind in "iu" else column)
        if series is not None:
            out.append((name, series, _text(units, name, "the units"), _text(data_types, name, "the data type")))
    return out


def write_frame(file: File, frame: pd.DataFrame) -> list[str]:
    """Write every column of `frame` as the series its name is; the
    pathnames written."""
    _access.check_writable(file)
    planned = frame_series(frame)
    for name, series, units, data_type in planned:
        series.attrs = {}
        file.write_series(name, series, units=units, data_type=data_type)
    return [name for name, *_ in planned]
