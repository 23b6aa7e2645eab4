"""Typed views of single records (``kel[pathname]``)."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from . import _access, series_read
from ._handle import record_error
from .pathnames import Pathname
from .records import Kind, RecordType, SeriesEntry

if TYPE_CHECKING:
    import datetime as _dt

    import numpy as np
    import numpy.typing as npt
    import pandas as pd
    import xarray as xr

    from ._file import File
    from ._types import Arrays, Location, TimeBound

__all__ = ["Record", "SeriesRecord", "SeriesView", "GridRecord", "PairedRecord", "TextRecord", "ArrayRecord",
           "LocationRecord", "view"]


def _read(file: File, function: str, pathname: str) -> Any:
    """`function` of the file's KelFile on a record this view was made for:
    a record that is no longer found there, or that fails to read, is an
    OSError naming the file and the record."""
    value = _access.raw_call(file, function, pathname)
    if value is None:
        raise record_error(file.path, pathname, "the record listed in the catalog cannot be read")
    return value


class Record:
    """A view of the record stored under one pathname in an open file
    (``kel[pathname]``); `read()` returns its contents."""

    kind: Kind = Kind.OTHER

    def __init__(self, file: File, pathname: str, record_type: RecordType):
        self._file = file
        self.pathname = pathname
        self.record_type = record_type

    @property
    def parts(self) -> Pathname:
        return Pathname.parse(self.pathname)

    def read(self) -> Any:
        """Records of a type code kelkit does not know (a damaged type code,
        or a kind it has no reader for) cannot be read: OSError."""
        raise record_error(self._file.path, self.pathname,
                           f"records of type {int(self.record_type)} cannot be read")

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.pathname} {self.record_type.name} ({int(self.record_type)})>"


class SeriesRecord(Record):
    """One time series record (one block of a series)."""

    def __init__(self, file: File, pathname: str, record_type: RecordType):
        super().__init__(file, pathname, record_type)
        self.kind = record_type.kind

    def __len__(self) -> int:
        return int(_read(self._file, "ts_get_sizes", self.pathname)[0])

    @property
    def values(self) -> npt.NDArray[np.float64]:
        """The stored values as a float64 array."""
        values: npt.NDArray[np.float64] = _read(self._file, "read_ts", self.pathname)
        return values

    @property
    def units(self) -> str:
        return str(_read(self._file, "ts_retrieve_info", self.pathname)[0])

    @property
    def data_type(self) -> str:
        return str(_read(self._file, "ts_retrieve_info", self.pathname)[1])

    def read(self) -> pd.Series[float]:
        """This record's values alone as a pandas Series with their times."""
        return series_read.read_record(self._file, self.pathname, self.kind)


class SeriesView(Record):
    """A whole series (``kel[pathname]`` with an empty D part): its block
    records taken together, as the condensed catalog lists it when the view
    is made. `read()` reads the series as `File.read_series` does."""

    def __init__(self, file: File, entry: SeriesEntry, record_type: RecordType):
        super().__init__(file, entry.pathname, record_type)
        self.kind = entry.kind
        self.entry = entry

    def __len__(self) -> int:
        """The stored values from the first to the last that is not missing."""
        return self.entry.count

    @property
    def blocks(self) -> tuple[str, ...]:
        """The pathnames of the series' records, in time order."""
        return self.entry.blocks

    @property
    def units(self) -> str:
        return self.entry.units

    @property
    def data_type(self) -> str:
        return self.entry.data_type

    @property
    def start(self) -> _dt.datetime | None:
        return self.entry.start

    @property
    def end(self) -> _dt.datetime | None:
        return self.entry.end

    def read(self, start: TimeBound = None, end: TimeBound = None, *,
             tail: int | None = None) -> pd.Series[float]:
        """The series (within start..end, its last `tail` values) as
        `File.read_series` reads it."""
        return self._file.read_series(self.pathname, start, end, tail=tail)

    def __repr__(self) -> str:
        return f"<SeriesView {self.pathname} {self.kind} series, {len(self.blocks)} records>"

    def _repr_html_(self) -> str:
        """The series in a notebook: its listing row, every text escaped."""
        return self.entry._repr_html_()


class GridRecord(Record):
    """A grid record: `read()` gives an xarray DataArray, `to_numpy()` the
    bare values."""

    kind = Kind.GRID

    def read(self) -> xr.DataArray:
        """The grid as an xarray DataArray (y, x)."""
        return self._file.read_grid(self.pathname)

    def to_numpy(self) -> npt.NDArray[np.float32]:
        """The grid as a (ny, nx) float32 array."""
        return self._file.read_grid_array(self.pathname)


class PairedRecord(Record):
    """A paired data record (a rating curve, ...): `read()` gives its curves
    as a DataFrame indexed by the ordinates."""

    kind = Kind.PAIRED

    def read(self) -> pd.DataFrame:
        """The curves as a pandas DataFrame indexed by the ordinates."""
        return self._file.read_paired(self.pathname)


class TextRecord(Record):
    """A text record: `read()` gives its text as a str.

    >>> kel["/BASIN/GAUGE1/NOTE///README/"].read()   # doctest: +SKIP
    'Gauge moved 30 m upstream in 2019.'
    """

    kind = Kind.TEXT

    def read(self) -> str:
        """The text, as `File.read_text` gives it."""
        text: str = _read(self._file, "read_text", self.pathname)
        return text


class ArrayRecord(Record):
    """An array record: `read()` gives its 32-bit integers, single- and
    double-precision numbers as lists under "int_values", "float_values"
    and "double_values".

    >>> kel["/BASIN/GAUGE1/WEIGHTS///V1/"].read()["double_values"]   # doctest: +SKIP
    [0.25, 0.75]
    """

    kind = Kind.ARRAY

    def read(self) -> Arrays:
        """The three lists, as `File.read_array` gives them."""
        arrays: Arrays = _read(self._file, "read_array", self.pathname)
        return arrays


class LocationRecord(Record):
    """A location record: `read()` gives its coordinates (x, y, z), datum
    codes, time zone and supplemental text as a dict, the fields
    `File.write_location` takes.

    >>> kel["/BASIN/GAUGE1/LOCATION///INFO/"].read()["timezone"]   # doctest: +SKIP
    'UTC'
    """

    kind = Kind.LOCATION

    def read(self) -> Location:
        """The fields, as `File.read_location` gives them."""
        location: Location = _read(self._file, "read_location", self.pathname)
        return location


_VIEWS = {
    Kind.REGULAR: SeriesRecord, Kind.IRREGULAR: SeriesRecord, Kind.GRID: GridRecord,
    Kind.PAIRED: PairedRecord, Kind.TEXT: TextRecord, Kind.ARRAY: ArrayRecord,
    Kind.LOCATION: LocationRecord,
}


def view(file: File, pathname: str, code: int) -> Record:
    record_type = RecordType(code)
    return _VIEWS.get(record_type.kind, Record)(file, pathname, record_type)
