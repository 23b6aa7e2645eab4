"""Record types, catalog entries and typed views of single records."""

from __future__ import annotations

import dataclasses
import datetime as _dt
import enum
from typing import TYPE_CHECKING, Any

from .pathnames import Interval, Pathname

if TYPE_CHECKING:
    from ._file import File

__all__ = [
    "Kind", "RecordType", "CatalogEntry", "SeriesEntry", "Record", "SeriesRecord", "GridRecord",
    "PairedRecord", "TextRecord", "ArrayRecord", "LocationRecord",
]


class Kind(enum.StrEnum):
    """What a record holds, whatever its exact type code."""

    REGULAR = "regular"
    IRREGULAR = "irregular"
    PAIRED = "paired"
    GRID = "grid"
    TEXT = "text"
    ARRAY = "array"
    LOCATION = "location"
    OTHER = "other"


def _kind_of(code: int) -> Kind:
    if 100 <= code <= 109:
        return Kind.REGULAR
    if 110 <= code <= 119:
        return Kind.IRREGULAR
    if 200 <= code <= 209:
        return Kind.PAIRED
    if 400 <= code <= 450:
        return Kind.GRID
    if code in (300, 310):
        return Kind.TEXT
    if 90 <= code <= 93:
        return Kind.ARRAY
    if code == 20:
        return Kind.LOCATION
    return Kind.OTHER


class RecordType(enum.IntEnum):
    """Record type codes. The named members are the codes this package
    writes (and 310, a text of other origin); any other code is accepted as
    an unnamed member such as ``RecordType(420)``, named GRID_420."""

    LOCATION = 20
    ARRAY = 90
    REGULAR_SERIES = 105
    IRREGULAR_SERIES = 115
    PAIRED_DATA = 205
    TEXT = 300
    TEXT_TABLE = 310

    @classmethod
    def _missing_(cls, value: object) -> RecordType | None:
        if not isinstance(value, int) or isinstance(value, bool) or not -2**31 <= value < 2**31:
            return None
        member = int.__new__(cls, value)
        member._name_ = f"{_kind_of(value).name}_{value}".replace("-", "M")
        member._value_ = value
        return member

    @property
    def kind(self) -> Kind:
        return _kind_of(int(self))


@dataclasses.dataclass(frozen=True)
class CatalogEntry:
    """One record of the plain catalog."""

    pathname: str
    record_type: RecordType

    @property
    def kind(self) -> Kind:
        return self.record_type.kind

    @property
    def parts(self) -> Pathname:
        return Pathname.parse(self.pathname)


@dataclasses.dataclass(frozen=True)
class SeriesEntry:
    """One series of the condensed catalog: its block records taken
    together.

    `pathname` is the series' pathname with an empty D part; `start` and
    `end` are the times of its first and last stored value that is not
    missing, `count` the number of stored values from start to end; `blocks`
    are the pathnames of its records in time order.
    """

    pathname: str
    kind: Kind
    start: _dt.datetime | None
    end: _dt.datetime | None
    count: int
    units: str
    data_type: str
    blocks: tuple[str, ...]

    @property
    def parts(self) -> Pathname:
        return Pathname.parse(self.pathname)

    @property
    def interval(self) -> Interval | None:
        """The interval of a regular series, None for an irregular one."""
        return self.parts.interval if self.kind is Kind.REGULAR else None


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
        return self._file._require(self._file.raw.read_ts(self.pathname), self.pathname)

    @property
    def units(self) -> str:
        return (self._file.raw.ts_retrieve_info(self.pathname) or ("", ""))[0]

    @property
    def data_type(self) -> str:
        return (self._file.raw.ts_retrieve_info(self.pathname) or ("", ""))[1]

    def read(self):
        """This record's values alone as a pandas Series with their times."""
        from . import series

        return series.read_record(self._file, self.pathname, self.kind)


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
        return self._file._require(self._file.raw.read_text(self.pathname), self.pathname)


class ArrayRecord(Record):
    kind = Kind.ARRAY

    def read(self) -> dict:
        return self._file._require(self._file.raw.read_array(self.pathname), self.pathname)


class LocationRecord(Record):
    kind = Kind.LOCATION

    def read(self) -> dict:
        return self._file._require(self._file.raw.read_location(self.pathname), self.pathname)


_VIEWS = {
    Kind.REGULAR: SeriesRecord, Kind.IRREGULAR: SeriesRecord, Kind.GRID: GridRecord,
    Kind.PAIRED: PairedRecord, Kind.TEXT: TextRecord, Kind.ARRAY: ArrayRecord,
    Kind.LOCATION: LocationRecord,
}


def view(file: File, pathname: str, code: int) -> Record:
    record_type = RecordType(code)
    return _VIEWS.get(record_type.kind, Record)(file, pathname, record_type)
