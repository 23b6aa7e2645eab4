"""kelkit: KEL files with timestamps, pandas, NumPy grids and xarray.

>>> import kelkit
>>> with kelkit.open("data.kel", "a") as kel:                     # doctest: +SKIP
...     kel.write_series("/BASIN/SITE/FLOW//1HOUR/OBS/", flow)
...     kel.read_series("/BASIN/SITE/FLOW//1HOUR/OBS/", "2020-03-15", "2020-04-20")

`ovikel.KelFile`, the format method for method, is at `File.raw`.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

from ._file import File, open
from ._handle import UnreadableRecordWarning
from ._types import Arrays, Description, Location, PathArg, TimeBound
from .pathnames import INTERVALS, Interval, Pathname
from .records import CatalogEntry, Kind, RecordType, SeriesEntry, SeriesList
from .views import (ArrayRecord, GridRecord, LocationRecord, PairedRecord, Record, SeriesRecord, SeriesView,
                    TextRecord)

if TYPE_CHECKING:
    import pandas as pd

__all__ = [
    "open", "File", "Pathname", "Interval", "INTERVALS", "RecordType", "Kind", "CatalogEntry",
    "SeriesEntry", "SeriesList", "Record", "SeriesRecord", "SeriesView", "GridRecord", "PairedRecord", "TextRecord",
    "ArrayRecord", "LocationRecord", "UnreadableRecordWarning", "read_series", "read_frame", "Description",
    "Location", "Arrays",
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
