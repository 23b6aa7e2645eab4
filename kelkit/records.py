"""Record types and catalog entries."""

from __future__ import annotations

import dataclasses
import datetime as _dt
import enum
import functools
import html
from collections.abc import Iterable, Sequence

from ._handle import record_kind
from .pathnames import Interval, Pathname

__all__ = ["Kind", "RecordType", "CatalogEntry", "SeriesEntry", "SeriesList"]

def pathname_order(pathname: str) -> tuple[object, ...]:
    """`Pathname.sort_key`: how kelkit's listings are sorted."""
    return Pathname.sort_key(pathname)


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


@functools.lru_cache(maxsize=1024)
def _kind_of(code: int) -> Kind:
    return Kind(record_kind(code))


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
    """One record of the plain catalog: its pathname and type code, when it
    was stored (UTC; None when the entry holds no time) and whether it is an
    alias of another record."""

    pathname: str
    record_type: RecordType
    stored: _dt.datetime | None = dataclasses.field(default=None, compare=False)
    alias: bool = dataclasses.field(default=False, compare=False)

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

    def __repr__(self) -> str:
        span = f"{_time_text(self.start)} to {_time_text(self.end)}" if self.count else "no values"
        units = f" {self.units}" if self.units else ""
        return (f"<SeriesEntry {self.pathname} {self.kind}, {self.count} values{units}, {span}, "
                f"{_plural(len(self.blocks), 'record')}>")

    def _repr_html_(self) -> str:
        """The entry in a notebook: a one-row table, every text escaped."""
        return html_table(SERIES_COLUMNS, [series_row(self)], 1)


def _time_text(value: _dt.datetime | None) -> str:
    return "?" if value is None else value.isoformat()


def _plural(n: int, word: str) -> str:
    return f"{n} {word}{'' if n == 1 else 's'}"


class SeriesList(list[SeriesEntry]):
    """The condensed catalog: a list of `SeriesEntry` that shows as a table
    in a notebook."""

    def __repr__(self) -> str:
        """Short whatever the length: the number of series and the first
        few pathnames (the entries themselves are the list's items)."""
        shown = [e.pathname for e in self[:_REPR_ROWS]]
        more = f", ... {len(self) - _REPR_ROWS} more" if len(self) > _REPR_ROWS else ""
        names = ", ".join(shown)
        return f"<SeriesList of {len(self)} series" + (f": {names}{more}>" if shown else ">")

    def _repr_html_(self) -> str:
        return html_table(SERIES_COLUMNS, (series_row(e) for e in self), len(self))


#: Pathnames shown in the text repr of a listing.
_REPR_ROWS = 5


#: The columns of a series listing in HTML.
SERIES_COLUMNS = ("pathname", "kind", "start", "end", "values", "units", "data type", "records")
#: Rows shown of a long listing in HTML.
HTML_ROWS = 200


def series_row(entry: SeriesEntry) -> tuple[object, ...]:
    return (entry.pathname, entry.kind, entry.start, entry.end, entry.count, entry.units, entry.data_type,
            len(entry.blocks))


def html_table(columns: Sequence[str], rows: Iterable[Sequence[object]], count: int) -> str:
    """An HTML table of at most HTML_ROWS of `count` rows, every text
    escaped; a line says how many more there are."""
    out = ["<table>", "<thead><tr>", *(f"<th>{html.escape(c)}</th>" for c in columns), "</tr></thead>", "<tbody>"]
    for i, row in enumerate(rows):
        if i == HTML_ROWS:
            break
        cells = ("" if v is None else str(v) for v in row)
        out.append("<tr>" + "".join(f"<td>{html.escape(c)}</td>" for c in cells) + "</tr>")
    out.append("</tbody></table>")
    if count > HTML_ROWS:
        out.append(f"<p>&hellip; and {count - HTML_ROWS} more</p>")
    return "".join(out)
