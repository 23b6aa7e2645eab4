"""kelkit: KEL files with timestamps, pandas, NumPy grids and xarray.

>>> import kelkit
>>> with kelkit.open("data.kel", "a") as kel:                     # doctest: +SKIP
...     kel.write_series("/BASIN/SITE/FLOW//1HOUR/OBS/", flow)
...     kel.read_series("/BASIN/SITE/FLOW//1HOUR/OBS/", "2020-03-15", "2020-04-20")

`ovikel.KelFile`, the format method for method, is at `File.raw`.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING

from ._file import File, open
from .pathnames import INTERVALS, Interval, Pathname
from .records import CatalogEntry, Kind, RecordType, SeriesEntry, SeriesList
from .views import (ArrayRecord, GridRecord, LocationRecord, PairedRecord, Record, SeriesRecord, SeriesView,
                    TextRecord)

if TYPE_CHECKING:
    import pandas as pd

__all__ = [
    "open", "File", "Pathname", "Interval", "INTERVALS", "RecordType", "Kind", "CatalogEntry",
    "SeriesEntry", "SeriesList", "Record", "SeriesRecord", "SeriesView", "GridRecord", "PairedRecord", "TextRecord",
    "ArrayRecord", "LocationRecord", "read_series", "read_frame",
]


def read_series(path: str | os.PathLike[str], pathname: str | Pathname, start: object = None, end: object = None,
                *, tail: int | None = None) -> pd.Series[float]:
    """`File.read_series` on the file at `path`, opened for reading."""
    with File(path) as kel:
        return kel.read_series(pathname, start, end, tail=tail)


def read_frame(path: str | os.PathLike[str], filter: str | None = None, start: object = None,
               end: object = None) -> pd.DataFrame:
    """`File.read_frame` on the file at `path`, opened for reading."""
    with File(path) as kel:
        return kel.read_frame(filter, start, end)
