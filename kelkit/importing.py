"""Reading series into a new KEL file from the tables `kel export` writes
(CSV, Parquet) and from netCDF files of the xarray engine: the inverse of
the export, each series stored with the same times and values.

A long table has the columns a, b, c, e, f, time and value (units and
data_type when present; file is ignored): one series per a, b, c, e and f.
A netCDF file is read by xarray and written as `write_dataset` writes a
Dataset. Every input is read and checked, and everything is written into
a file beside the target, before the target is created: an input that
cannot be stored exactly leaves no target.
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _dates
from ._file import File
from ._types import PathArg
from .pathnames import Pathname
from .series_frames import column_series
from .staged_write import Write, write_staged

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["import_files", "input_writes", "table_writes"]

_TEXT = ["file", "a", "b", "c", "e", "f", "units", "data_type"]
_NEEDED = ["a", "b", "c", "e", "f", "time", "value"]


class ImportRefused(ValueError):
    """An input that cannot be stored; `kel_file` names it."""

    def __init__(self, message: str, path: str):
        super().__init__(message)
        self.kel_file = path


def _read_table(path: str) -> pd.DataFrame:
    """The long table at `path` (CSV, or Parquet as a file or a directory of
    parts)."""
    import pandas as pd

    if path.lower().endswith(".csv"):
        header = pd.read_csv(path, nrows=0).columns
        return pd.read_csv(path, dtype={c: str for c in _TEXT if c in header}, keep_default_na=False,
                           na_values={"value": ["", "nan", "NaN", "null"]}, float_precision="round_trip")
    return pd.read_parquet(path)


def _times(column: pd.Series[Any]) -> pd.DatetimeIndex:
    import pandas as pd

    if isinstance(column.dtype, pd.DatetimeTZDtype):
        raise ValueError("the times carry a time zone; KEL times are naive")
    if column.dtype.kind == "M":
        return pd.DatetimeIndex(np.asarray(column.values).astype(_dates.DT64))
    parsed = pd.DatetimeIndex(pd.to_datetime(column.astype(str), format="ISO8601"))
    return pd.DatetimeIndex(np.asarray(parsed.values).astype(_dates.DT64))


def _one_text(rows: pd.DataFrame, column: str, pathname: str) -> str:
    if column not in rows.columns:
        return ""
    found = rows[column].unique()
    if found.size > 1:
        raise ValueError(f"{pathname}: more than one {column.replace('_', ' ')}: {', '.join(map(str, found))}")
    return str(found[0])


def table_writes(frame: pd.DataFrame) -> list[tuple[str, Write]]:
    """(pathname, write) of every series of a long table."""
    import pandas as pd

    missing = [c for c in _NEEDED if c not in frame.columns]
    if missing:
        raise ValueError(f"no column {', '.join(missing)}: not a table that kel export writes")
    if frame["value"].dtype.kind not in "fiu":
        raise ValueError(f"the values are {frame['value'].dtype}, not numbers")
    frame = frame.assign(time=_times(frame["time"]))
    for c in ("a", "b", "c", "e", "f", "units", "data_type"):
        if c in frame.columns:
            frame[c] = frame[c].astype(object).where(frame[c].notna(), "").astype(str)
    out: list[tuple[str, Write]] = []
    for key, rows in frame.groupby(["a", "b", "c", "e", "f"], sort=True, observed=True):
        a, b, c, e, f = (str(k) for k in key)
        pathname = str(Pathname(a, b, c, "", e, f))
        rows = rows.sort_values("time", kind="stable")
        index = pd.DatetimeIndex(rows["time"])
        if index.has_duplicates:
            raise ValueError(f"{pathname}: {index[index.duplicated()][0]} appears twice")
        units, data_type = _one_text(rows, "units", pathname), _one_text(rows, "data_type", pathname)
        column = pd.Series(rows["value"].to_numpy(dtype=np.float64), index=index)
        # An irregular series keeps every row, a NaN value among them.
        series = column if Pathname.parse(pathname).is_irregular else column_series(pathname, column)
        if series is None or not len(series):
            continue

        def write(kel: File, p: str = pathname, s: pd.Series[Any] = series, u: str = units,
                  t: str = data_type) -> None:
            kel.write_series(p, s, units=u, data_type=t)

        out.append((pathname, write))
    return out


def input_writes(path: str) -> list[tuple[str, Write]]:
    """(pathname, write) of everything one input file holds."""
    low = path.lower().rstrip("/\\")
    if low.endswith((".nc", ".nc4", ".netcdf")):
        import xarray as xr

        from .dataset_write import dataset_writes

        with xr.open_dataset(path) as ds:
            ds.load()
            named = [str(ds[n].attrs["pathname"]) for n in ds.data_vars if "pathname" in ds[n].attrs]
            return list(zip(named, dataset_writes(ds)))
    if low.endswith((".csv", ".parquet", ".pq")):
        return table_writes(_read_table(path))
    raise ValueError("not .csv, .parquet (a file or a directory of parts) or .nc")


def import_files(inputs: Sequence[PathArg], target: PathArg) -> list[str]:
    """Store the series of every input in a new KEL file at `target`
    (replacing a file there once everything is written); the pathnames
    written. A failure names its input in ``kel_file``."""
    seen: dict[str, str] = {}
    writes: list[Write] = []
    for given in inputs:
        path = os.fsdecode(given)
        try:
            found = input_writes(path)
        except ImportRefused:
            raise
        except (ValueError, TypeError, KeyError) as exc:
            raise ImportRefused(str(exc), path) from exc
        for pathname, write in found:
            if pathname.upper() in seen:
                raise ImportRefused(f"{pathname} is also in {seen[pathname.upper()]}", path)
            seen[pathname.upper()] = path
            writes.append(write)
    write_staged(os.fsdecode(target), ".importing", writes)
    return list(seen)
