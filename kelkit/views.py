"""Typed views of single records (``kel[pathname]``)."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from . import series
from .pathnames import Pathname
from .records import Kind, RecordType, SeriesEntry

if TYPE_CHECKING:
    import datetime as _dt

    import pandas as pd

    from ._file import File

__all__ = ["Record", "SeriesRecord", "SeriesView", "GridRecord", "PairedRecord", "TextRecord", "ArrayRecord",
           "LocationRecord", "view"]


def _required(value: Any, pathname: str) -> Any:
    if value is None:
        raise KeyError(pathname)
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
        raise TypeError(f"records of type {int(self.record_type)} cannot be read")

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.pathname} {self.record_type.name} ({int(self.record_type)})>"


class SeriesRecord(Record):
    """One time series record (one block of a series)."""

    def __init__(self, file: File, pathname: str, record_type: RecordType):
        super().__init__(file, pathname, record_type)
        self.kind = record_type.kind

    def __len__(self) -> int:
        return self._file.raw.ts_get_sizes(self.pathname)[0]

    @property
    def values(self):
        """The stored values as a float64 array."""
        return _required(self._file.raw.read_ts(self.pathname), self.pathname)

    @property
    def units(self) -> str:
        return (self._file.raw.ts_retrieve_info(self.pathname) or ("", ""))[0]

    @property
    def data_type(self) -> str:
        return (self._file.raw.ts_retrieve_info(self.pathname) or ("", ""))[1]

    def read(self):
        """This record's values alone as a pandas Series with their times."""
        return series.read_record(self._file, self.pathname, self.kind)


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

    def read(self, start: object = None, end: object = None, *, tail: int | None = None) -> pd.Series[float]:
        """The series (within start..end, its last `tail` values) as
        `File.read_series` reads it."""
        return self._file.read_series(self.pathname, start, end, tail=tail)

    def __repr__(self) -> str:
        return f"<SeriesView {self.pathname} {self.kind} series, {len(self.blocks)} records>"


class GridRecord(Record):
    kind = Kind.GRID

    def read(self):
        """The grid as an xarray DataArray (y, x)."""
        return self._file.read_grid(self.pathname)

    def to_numpy(self):
        """The grid as a (ny, nx) float32 array."""
        return self._file.read_grid_array(self.pathname)


class PairedRecord(Record):
    kind = Kind.PAIRED

    def read(self):
        """The curves as a pandas DataFrame indexed by the ordinates."""
        return self._file.read_paired(self.pathname)


class TextRecord(Record):
    kind = Kind.TEXT

    def read(self) -> str:
        return _required(self._file.raw.read_text(self.pathname), self.pathname)


class ArrayRecord(Record):
    kind = Kind.ARRAY

    def read(self) -> dict:
        return _required(self._file.raw.read_array(self.pathname), self.pathname)


class LocationRecord(Record):
    kind = Kind.LOCATION

    def read(self) -> dict:
        return _required(self._file.raw.read_location(self.pathname), self.pathname)


_VIEWS = {
    Kind.REGULAR: SeriesRecord, Kind.IRREGULAR: SeriesRecord, Kind.GRID: GridRecord,
    Kind.PAIRED: PairedRecord, Kind.TEXT: TextRecord, Kind.ARRAY: ArrayRecord,
    Kind.LOCATION: LocationRecord,
}


def view(file: File, pathname: str, code: int) -> Record:
    record_type = RecordType(code)
    return _VIEWS.get(record_type.kind, Record)(file, pathname, record_type)
