"""The series of a file: its records grouped by series, and the storage
core's condensed listing of them as SeriesEntry values."""

from __future__ import annotations

import dataclasses
import functools
import warnings
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _access, _dates
from ._handle import UnreadableRecordWarning
from .pathnames import INTERVALS, Interval, Pathname, step_ticks
from .records import CatalogEntry, Kind, SeriesEntry, SeriesList
from .pathnames import to_datetime

if TYPE_CHECKING:
    from ._file import File


@dataclasses.dataclass
class Block:
    """One record of a series: its first day (None when the D part holds no
    date), its stored pathname and its record type code (0 when not looked
    up)."""

    day: int | None
    pathname: str
    code: int = 0


@dataclasses.dataclass
class Group:
    """The records of one series, in time order; `windowed` when they are
    exactly the blocks of the window being read."""

    pathname: str
    kind: Kind
    blocks: list[Block]
    windowed: bool = False
    names: tuple[str, ...] = ()


def groups(file: File, filter: str | None = None, entries: list[CatalogEntry] | None = None) -> list[Group]:
    """The series among the records matching `filter` (among `entries`, a
    listing already made, when given), by pathname."""
    found: dict[tuple[str, ...], Group] = {}
    for entry, parts in _access.parsed_records(file, filter, (Kind.REGULAR, Kind.IRREGULAR), entries):
        group = found.get(parts.key)
        if group is None:
            group = found[parts.key] = Group(str(parts.series_pathname), entry.kind, [])
        group.blocks.append(Block(day_of(parts.d), entry.pathname, int(entry.record_type)))
    for group in found.values():
        group.blocks.sort(key=lambda b: -2**40 if b.day is None else b.day)
    return sorted(found.values(), key=lambda g: g.pathname)


@functools.lru_cache(maxsize=4096)
def day_of(d_part: str) -> int | None:
    """The day number of a D part's date (its time of day, if any, left
    aside), read as the core reads a block's D part, or None."""
    return _dates.d_part_day(d_part)


def series_filter(p: Pathname) -> str:
    parts = [p.a, p.b, p.c, "", p.e, p.f]
    if any("*" in part for part in parts):
        parts = [""] * 6
    return "/" + "/".join(parts) + "/"


def find_group(file: File, p: Pathname) -> Group | None:
    for group in groups(file, series_filter(p)):
        if Pathname.parse(group.pathname).key == p.key:
            return group
    return None


def group_of(entries: list[SeriesEntry], p: Pathname) -> SeriesEntry | None:
    """The condensed entry of the series `p` names (any D part) among
    `entries`."""
    for entry in entries:
        if Pathname.parse(entry.pathname).key == p.key:
            return entry
    return None


def condensed(file: File, filter: str | None) -> SeriesList:
    """The core's condensed listing (one catalog walk) as SeriesEntry
    values: start and end are the first and last stored values that are not
    missing. Series with a record that cannot be read are passed over, with
    an UnreadableRecordWarning naming them."""
    try:
        rows = _access.read_native(file, "series_list", filter)
    except OSError as exc:
        if exc.errno is not None:
            raise
        rows = rows_skipping(file, filter, file.records(filter))
    return condensed_rows(rows, file)


def rows_skipping(file: File, filter: str | None, entries: list[CatalogEntry], strict: bool = False) -> list[Any]:
    """The condensed listing's rows, series by series, of the series among
    `entries` (a catalog listing matching `filter`): used when the listing
    of them all fails. A series whose listing fails is passed over and the
    record that fails is named in an UnreadableRecordWarning; with `strict`,
    its OSError is raised instead."""
    rows: list[Any] = []
    skipped: list[str] = []
    for group in groups(file, filter, entries):
        p = Pathname.parse(group.pathname)
        try:
            found = _access.read_native(file, "series_list", series_filter(p))
        except OSError as exc:
            if exc.errno is not None:
                raise
            failing = _failing_record(file, group, exc)
            if strict:
                raise OSError(f"{file.path}: {failing}") from None
            skipped.append(f"{group.pathname} ({failing})")
            continue
        rows.extend(row for row in found if Pathname.parse(row[0]).key == p.key)
    if skipped:
        _warn_skipped(file.path, skipped)
    return rows


def _failing_record(file: File, group: Group, exc: OSError) -> str:
    """"PATHNAME: what failed" of the first record of `group` whose own
    listing fails; the listing's error when each alone succeeds."""
    for block in group.blocks:
        try:
            _access.read_native(file, "series_list", block.pathname)
        except OSError as one:
            return f"{block.pathname}: {_without_path(file.path, one)}"
    return _without_path(file.path, exc)


def _without_path(path: str, exc: BaseException) -> str:
    message = str(exc)
    return message[len(path) + 2:] if message.startswith(f"{path}: ") else message


def _warn_skipped(path: str, skipped: list[str]) -> None:
    warnings.warn(f"{path}: {len(skipped)} series left out, a record cannot be read: {'; '.join(skipped)}",
                  UnreadableRecordWarning, stacklevel=4)


def condensed_rows(rows: list[Any], file: File | None = None, strict: bool = False) -> SeriesList:
    """SeriesEntry values of the rows of the core's condensed listing. A
    row whose counts no block of its series can hold, or (checked in `file`
    when given) a series without values whose records a lookup does not
    find, is damaged: passed over with an UnreadableRecordWarning, or with
    `strict` an OSError naming the record."""
    out = SeriesList()
    skipped = []
    for (pathname, irregular, blocks, first_day, last_day, count, units, data_type, first_present, last_present,
         last_count, first_time, last_time) in rows:
        if not count and file is not None:
            # The listing counts a record it cannot find as empty.
            lost = next((b for b in blocks if not _access.raw_call(file, "record_type", b)), None)
            if lost is not None:
                skipped.append(f"{pathname} ({lost}: listed in the catalog, but its record cannot be read)")
                continue
        if irregular:
            kind = Kind.IRREGULAR
            start = end = None
            if count:
                start, end = (np.datetime64((t - _dates.DAY_1970 * 86400), "s") for t in (first_time, last_time))
        else:
            kind = Kind.REGULAR
            interval = interval_or_none(pathname)
            start = end = None
            if interval is not None and first_day is not None and count:
                i0 = first_present if first_present >= 0 else 0
                i1 = last_present if last_present >= 0 else last_count - 1
                if i0 >= interval.block_capacity(first_day) or last_day is not None and not (
                        0 <= i1 < interval.block_capacity(last_day)):
                    bad = blocks[0] if i0 >= interval.block_capacity(first_day) else blocks[-1]
                    skipped.append(f"{pathname} ({bad}: more values than its block holds)")
                    continue
                count -= i0 + (last_count - 1 - i1)
                start = _nth_time(interval, first_day, i0)
                end = _nth_time(interval, last_day, i1) if last_day is not None else None
        out.append(SeriesEntry(pathname, kind, to_datetime(start), to_datetime(end), count, units, data_type,
                               tuple(blocks)))
    path = "" if file is None else file.path
    if skipped and strict:
        raise OSError(f"{path}: {skipped[0]}")
    if skipped:
        _warn_skipped(path, skipped)
    return out


def _nth_time(interval: Interval, day: int, i: int) -> np.datetime64:
    """The time of value i of the block starting on `day`."""
    start = _dates.day_to_datetime64(day)
    if interval.months is not None:
        shifted: np.datetime64 = (start.astype("datetime64[M]")
                                  + np.timedelta64(i * interval.months, "M")).astype(_dates.DT64)
        return shifted
    step: np.datetime64 = start.astype(_dates.DT64) + np.timedelta64(
        i * step_ticks(interval), _dates.UNIT)
    return step


def interval_or_none(pathname: str) -> Interval | None:
    parts = pathname.split("/")
    return INTERVALS.get(parts[5].strip().upper()) if len(parts) == 8 else None
