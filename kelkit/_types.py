"""Types that kelkit's signatures share."""

from __future__ import annotations

import datetime as _dt
import os
from typing import TYPE_CHECKING, Required, TypeAlias, TypedDict, Union

import numpy as np

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["PathArg", "TimeBound", "Location", "Arrays", "Description", "FileDescription"]

#: A file's name, as open() takes it.
PathArg: TypeAlias = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: A window bound: anything pandas reads as a timestamp, None for no bound.
TimeBound: TypeAlias = Union[str, _dt.date, np.datetime64, "pd.Timestamp", None]


class Location(TypedDict):
    """A location record (`File.read_location`): the fields
    `File.write_location` takes.

    >>> kel.read_location("/BASIN/GAUGE1/LOCATION///INFO/")["x"]   # doctest: +SKIP
    512300.0
    """

    x: float
    y: float
    z: float
    coordinate_system: int
    horizontal_datum: int
    vertical_datum: int
    timezone: str
    supplemental: str


class Arrays(TypedDict):
    """An array record (`File.read_array`): its 32-bit integers, its
    single- and its double-precision numbers."""

    int_values: list[int]
    float_values: list[float]
    double_values: list[float]


#: What `File.describe` gives, field by field. Every record has the
#: pathname, kind, (but a whole series) type code and name, store time and
#: data crc; the other fields are those of its kind. Times are
#: datetime.datetime, as `SeriesEntry.start` and `end` are, None when there
#: is no value (or the time lies beyond years 1 to 9999).
Description = TypedDict("Description", {
    "pathname": Required[str], "kind": Required[str], "type code": int, "type name": str,
    # series, a block or the whole series
    "values": int, "start": "_dt.datetime | None", "end": "_dt.datetime | None", "units": str,
    "data type": str, "interval": str, "series": str, "blocks": int, "first block": str, "last block": str,
    # paired data
    "ordinates": int, "curves": int, "units independent": str, "units dependent": str,
    # grids
    "nx": int, "ny": int, "cells": int, "cell size": float, "grid type": int,
    # texts and arrays
    "characters": int, "lines": int, "int values": int, "float values": int, "double values": int,
    # locations
    "x": float, "y": float, "z": float, "coordinate_system": int, "horizontal_datum": int,
    "vertical_datum": int, "timezone": str, "supplemental": str,
    "stored": "_dt.datetime | None", "data crc": int,
}, total=False)


#: What `File.describe()` gives without a pathname: the file's path, its
#: length in bytes, its live records, and its dead bytes with their share of
#: the file (0.0 to 1.0), which a squeeze gives back.
FileDescription = TypedDict("FileDescription", {
    "path": str, "bytes": int, "records": int, "dead bytes": int, "dead share": float,
})
