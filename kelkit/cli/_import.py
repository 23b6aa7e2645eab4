"""kel import: series from the tables `kel export` writes (CSV, Parquet)
and from netCDF files of the xarray engine, into a new KEL file."""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import Any

import click

from ._ui import KelError, check_output, reporting

Write = Callable[[Any], None]

_TEXT = ["file", "a", "b", "c", "e", "f", "units", "data_type"]
_NEEDED = ["a", "b", "c", "e", "f", "time", "value"]


def _read_table(path: str) -> Any:
    """The long table at `path` (CSV or Parquet, a file or a directory of
    parts) as a DataFrame."""
    import pandas as pd

    if path.lower().endswith(".csv"):
        header = pd.read_csv(path, nrows=0).columns
        return pd.read_csv(path, dtype={c: str for c in _TEXT if c in header}, keep_default_na=False,
                           na_values={"value": ["", "nan", "NaN", "null"]}, float_precision="round_trip")
    return pd.read_parquet(path)


def _times(column: Any) -> Any:
    import pandas as pd

    from kelkit import _dates

    if isinstance(column.dtype, pd.DatetimeTZDtype):
        raise ValueError("times carry a time zone; KEL times are naive")
    if column.dtype.kind == "M":
        return pd.DatetimeIndex(column).as_unit(_dates.UNIT)
    return pd.DatetimeIndex(pd.to_datetime(column.astype(str), format="ISO8601")).as_unit(_dates.UNIT)


def table_writes(frame: Any, where: str) -> list[tuple[str, Write]]:
    """(pathname, write) of every series of a long table: columns a, b,
    c, e, f, time and value (units and data_type when present)."""
    import numpy as np
    import pandas as pd

    from kelkit.pathnames import Pathname
    from kelkit.series_frames import column_series

    missing = [c for c in _NEEDED if c not in frame.columns]
    if missing:
        raise ValueError(f"no column {', '.join(missing)}: not a table of kel export")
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
        texts = {}
        for what in ("units", "data_type"):
            found = rows[what].unique() if what in rows.columns else np.array([""])
            if found.size > 1:
                raise ValueError(f"{pathname}: more than one {what.replace('_', ' ')}: {', '.join(map(str, found))}")
            texts[what] = str(found[0])
        column = pd.Series(rows["value"].to_numpy(dtype=np.float64), index=index)
        series = column if Pathname.parse(pathname).is_irregular else column_series(pathname, column)
        if series is None or not len(series):
            continue

        def write(kel: Any, p: str = pathname, s: Any = series, t: dict[str, str] = texts) -> None:
            kel.write_series(p, s, units=t["units"], data_type=t["data_type"])

        out.append((pathname, write))
    return out


def input_writes(path: str) -> list[tuple[str, Write]]:
    """The writes that store the series (and grids) of one input file."""
    low = path.lower().rstrip("/")
    if low.endswith((".nc", ".nc4", ".netcdf")):
        import xarray as xr

        from kelkit.dataset_write import dataset_writes

        with xr.open_dataset(path) as ds:
            ds.load()
            named = [str(ds[n].attrs.get("pathname", n)) for n in ds.data_vars
                     if "pathname" in ds[n].attrs]
            return list(zip(named, dataset_writes(ds)))
    if low.endswith((".csv", ".parquet", ".pq")):
        return table_writes(_read_table(path), path)
    raise ValueError("reads .csv, .parquet (a file or a directory of parts) and .nc files")


@click.command("import")
@click.argument("inputs", nargs=-1, required=True, type=click.Path(exists=True))
@click.option("--to", "target", required=True, type=click.Path(dir_okay=False),
              help="The KEL file to write (new, or replaced with --overwrite).")
@click.option("--overwrite", is_flag=True, help="Replace the target when it exists.")
def import_(inputs: tuple[str, ...], target: str, overwrite: bool) -> None:
    """Store the series of every INPUT in a new KEL file: the tables `kel
    export` writes (.csv, .parquet: columns a, b, c, e, f, time, value,
    units; data_type when present) and netCDF files written from the
    xarray engine (ds.to_netcdf). Then print what was written.

    Each series keeps its times and values exactly. Everything is read
    and checked, and written into a file beside the target, before the
    target is created: a time off a regular series' grid, a time that
    repeats, a series in two inputs or a column that is not numbers
    writes nothing.

    \b
    Examples:
      kel export gauges.kel --to flows.parquet && kel import flows.parquet --to copy.kel
      kel import march.csv radar.nc --to new.kel
    """
    from kelkit import File

    check_output(target, inputs, overwrite)
    seen: dict[str, str] = {}
    writes: list[Write] = []
    for path in inputs:
        with reporting(path):
            for pathname, write in input_writes(path):
                key = pathname.upper()
                if key in seen:
                    raise KelError(f"{pathname} is also in {seen[key]}", path)
                seen[key] = path
                writes.append(write)
    staging = f"{target}.importing"
    try:
        with reporting(target):
            with File(staging, "w") as kel:
                for write in writes:
                    write(kel)
            os.replace(staging, target)
    finally:
        if os.path.exists(staging):
            os.remove(staging)
    click.echo(f"wrote {len(writes)} record set{'' if len(writes) == 1 else 's'} from "
               f"{len(inputs)} input{'' if len(inputs) == 1 else 's'} to {target}")


