"""kelkit: KEL files with timestamps, pandas, NumPy grids and xarray.

>>> import kelkit
>>> with kelkit.open("data.kel", "a") as kel:                     # doctest: +SKIP
...     kel.write_series("/BASIN/SITE/FLOW//1HOUR/OBS/", flow)
...     kel.read_series("/BASIN/SITE/FLOW//1HOUR/OBS/", "2020-03-15", "2020-04-20")

`ovikel.KelFile`, the format method for method, is at `File.raw`.
"""

from __future__ import annotations

import os

from ._file import File, open
from ._handle import UnreadableRecordWarning
from .pathnames import INTERVALS, Interval, Pathname
from .records import CatalogEntry, Kind, RecordType, SeriesEntry
from .views import ArrayRecord, GridRecord, LocationRecord, PairedRecord, Record, SeriesRecord, TextRecord

__all__ = [
    "open", "File", "Pathname", "Interval", "INTERVALS", "RecordType", "Kind", "CatalogEntry",
    "SeriesEntry", "Record", "SeriesRecord", "GridRecord", "PairedRecord", "TextRecord", "ArrayRecord",
    "LocationRecord", "UnreadableRecordWarning", "read_series", "read_frame",
]


def read_series(path: str | os.PathLike, pathname: str | Pathname, start=None, end=None):
    """`File.read_series` on the file at `path`, opened for reading."""
    with File(path) as kel:
        return kel.read_series(pathname, start, end)


def read_frame(path: str | os.PathLike, filter: str | None = None, start=None, end=None):
    """`File.read_frame` on the file at `path`, opened for reading."""
    with File(path) as kel:
        return kel.read_frame(filter, start, end)
