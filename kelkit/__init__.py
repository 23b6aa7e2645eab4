"""kelkit: KEL files with timestamps, pandas, NumPy grids and xarray.

>>> import kelkit
>>> with kelkit.open("data.kel", "a") as kel:                     # doctest: +SKIP
...     kel.write_series("/BASIN/SITE/FLOW//1HOUR/OBS/", flow)
...     kel.read_series("/BASIN/SITE/FLOW//1HOUR/OBS/", "2020-03-15", "2020-04-20")

`ovikel.KelFile`, the format method for method, is at `File.raw`.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING

from ._file import File, open
from ._handle import UnreadableRecordWarning
from ._types import Arrays, Description, Location, PathArg, TimeBound
from .pathnames import INTERVALS, Interval, Pathname
from .space import DeadSpaceWarning, SpaceUse
from .records import CatalogEntry, Kind, RecordType, SeriesEntry, SeriesList
from .views import (ArrayRecord, GridRecord, LocationRecord, PairedRecord, Record, SeriesRecord, SeriesView,
                    TextRecord)

if TYPE_CHECKING:
    import pandas as pd
    import xarray as xr

__all__ = [
    "open", "File", "Pathname", "Interval", "INTERVALS", "RecordType", "Kind", "CatalogEntry",
    "SeriesEntry", "SeriesList", "Record", "SeriesRecord", "SeriesView", "GridRecord", "PairedRecord", "TextRecord",
    "ArrayRecord", "LocationRecord", "UnreadableRecordWarning", "DeadSpaceWarning", "SpaceUse", "read_series",
    "read_frame", "write_dataset", "import_files", "Description", "Location", "Arrays",
]


def read_series(path: PathArg, pathname: str | Pathname, start: TimeBound = None, end: TimeBound = None,
                *, tail: int | None = None) -> pd.Series[float]:
    """`File.read_series` on the file at `path`, opened for reading."""
    with File(path) as kel:
        return kel.read_series(pathname, start, end, tail=tail)


def read_frame(path: PathArg, filter: str | None = None, start: TimeBound = None,
               end: TimeBound = None) -> pd.DataFrame:
    """`File.read_frame` on the file at `path`, opened for reading."""
    with File(path) as kel:
        return kel.read_frame(filter, start, end)


def write_dataset(ds: xr.Dataset, path: PathArg) -> None:
    """Write the series and grids of a Dataset that the xarray engine "kel"
    gave into a new KEL file at `path` (replacing one there once every
    variable is written); see `kelkit.dataset_write`."""
    from .dataset_write import write_dataset as write

    write(ds, path)


def import_files(inputs: Sequence[PathArg], target: PathArg) -> list[str]:
    """Store the series of the tables `kel export` writes (.csv, .parquet)
    and of netCDF files of the xarray engine in a new KEL file at `target`
    (what `kel import` does); see `kelkit.importing`."""
    from .importing import import_files as run

    return run(inputs, target)
