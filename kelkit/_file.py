"""`kelkit.open` and `File`: a KEL file as a mapping of pathnames to
records, with series, grids and paired data in pandas and xarray form."""

from __future__ import annotations

import datetime as _dt
import html
import io
import os
from collections.abc import Iterable, Iterator, Mapping
from typing import TYPE_CHECKING, Any, TypeVar, overload

from . import _access, _checks, _remote, grids, paired, series_listing, series_read, series_write, space
from ._handle import Handles, record_error, stored_at, what_changed
from .pathnames import Pathname
from ._types import Arrays, Description, FileDescription, Location, PathArg, TimeBound
from .records import (SERIES_COLUMNS, CatalogEntry, Kind, RecordType, SeriesEntry, SeriesList, html_table,
                      pathname_order, series_row)
from .views import Record, SeriesView, view

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt
    import pandas as pd
    import xarray as xr
    from numpy.typing import ArrayLike
    from ovikel import KelFile

__all__ = ["File", "open"]

_T = TypeVar("_T")

MODES = ("r", "r+", "a", "w", "x")
_CLEAN = "File integrity OK"


def open(path: PathArg | Any, mode: str = "r", *, storage_options: Mapping[str, Any] | None = None,  # noqa: A001
         cache_bytes: int | None = None) -> File:
    """Open a KEL file.

    mode "r" opens an existing file for reading, "r+" an existing file for
    reading and writing (FileNotFoundError when it is missing), "a" opens
    one for reading and writing and creates it when it is missing, "w"
    creates a new empty file (replacing an existing one) and "x" creates a
    new file and fails with FileExistsError when the path exists.

    `path` may also be an fsspec URL (``s3://bucket/run.kel``,
    ``https://host/run.kel``, ...; `storage_options` go to its file system)
    or a seekable binary file object. Those are read in place, read-only
    (mode "r"), one version of the object: see `File.refresh`. Their reads
    are cached in blocks, `cache_bytes` at most (32 MiB by default).
    """
    return File(path, mode, storage_options=storage_options, cache_bytes=cache_bytes)


class File(Mapping[str, Record]):
    """An open KEL file: a mapping from pathnames to record views.

    ``len(kel)``, iteration over the pathnames and ``kel[pathname]`` follow
    the catalog; pathnames match without regard to ASCII case. A series
    pathname (empty D part) that names no record stands for the whole
    series: ``pathname in kel`` is true and ``kel[pathname]`` is its
    `SeriesView`, though iteration lists its block records. ``kel[pathname]
    = series`` writes a pandas Series (`write_series`) or a str
    (`write_text`); ``del kel[pathname]`` deletes the record, or every
    record of a series. `raw` is the underlying `ovikel.KelFile`. Use as a
    context manager, or call `close()`.
    """

    def __init__(self, path: PathArg | Any, mode: str = "r", *, storage_options: Mapping[str, Any] | None = None,
                 cache_bytes: int | None = None) -> None:
        if mode not in MODES:
            raise ValueError(f"invalid mode: {mode!r} (expected one of 'r', 'r+', 'a', 'w', 'x')")
        self._handles: Handles | None = None
        # The dead space warning: given once per File (space.warn_if_dead).
        self._dead_warned = False
        self._dead_looked_at = 0
        self._target: Any = None
        self._storage_options = dict(storage_options or {})
        self._cache_bytes = 0 if cache_bytes is None else int(cache_bytes)
        if self._cache_bytes < 0:
            raise ValueError(f"cache_bytes must not be negative, not {cache_bytes}")
        self.mode = mode
        if _remote.is_url(path) or not isinstance(path, (str, bytes, os.PathLike)):
            # Read in place from a URL or a file object: read-only.
            self._target = path
            name = path if isinstance(path, str) else _remote.FileObjectSource.describe(path)
            if mode != "r":
                raise io.UnsupportedOperation(f"mode {mode!r}: " + _remote.copy_hint(name))
            source = _remote.open_source(path, self._storage_options)
            self.path = source.name
            self._handles = Handles(self.path, "r", source, self._cache_bytes)
            _access.register(self, self._handles)
            return
        if storage_options:
            raise ValueError("storage_options apply to URLs only, not to local paths")
        self.path = os.fsdecode(os.fspath(path))
        # "r+" opens as "r" does; only the File tells reading from writing.
        self._handles = Handles(self.path, "r" if mode == "r+" else mode)
        _access.register(self, self._handles)

    # ----------------------------------------------------------------- basics

    @property
    def raw(self) -> KelFile:
        """The `ovikel.KelFile` of this file; for a file read from a URL or
        a file object (which KelFile cannot open), a stand-in with
        KelFile's readers only."""
        return self._open_handles().raw

    def _open_handles(self) -> Handles:
        if self._handles is None:
            raise ValueError("I/O operation on closed KEL file")
        return self._handles

    @property
    def closed(self) -> bool:
        return self._handles is None

    @property
    def writable(self) -> bool:
        return self.mode != "r"

    @property
    def remote(self) -> bool:
        """True for a file read in place from a URL or a file object
        (read-only)."""
        return self._target is not None

    @property
    def version(self) -> str | None:
        """The version of a remote object being read (its ETag, or its
        version id where the store keeps versions); None for a local file
        or a file object."""
        handles = self._open_handles()
        return None if handles.source is None else handles.source.version

    @property
    def requests(self) -> int:
        """The ranges requested from a remote file's store so far (0 for a
        local file)."""
        handles = self._open_handles()
        return 0 if handles.source is None else handles.source.requests

    def refresh(self) -> None:
        """Take the current version of a file read from a URL: the handle
        reads one version of the object, pinned when it was opened, and
        fails with OSError "the file changed while it was read" once the
        object is replaced; refresh opens it again. A local file needs no
        refresh (its handle follows the file), nor does a file object."""
        handles = self._open_handles()
        if handles.source is None or not isinstance(self._target, str):
            return
        source = _remote.open_source(self._target, self._storage_options)
        fresh = Handles(source.name, "r", source, self._cache_bytes)
        self._handles = fresh
        _access.register(self, fresh)
        handles.close()

    def close(self) -> None:
        if self._handles is not None:
            handles, self._handles = self._handles, None
            handles.close()

    @property
    def native_reader(self) -> Any:
        """This file's native reader (`_kelkit.Handle`); what a copy from a
        remote file writes into."""
        return self._open_handles().native

    def __enter__(self) -> File:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        handles = getattr(self, "_handles", None)
        if handles is not None:
            handles.close()

    def __repr__(self) -> str:
        """Path, mode and what the file holds: its records, and of them how
        many series and other records (one walk of the catalog)."""
        if self.closed:
            return f"<kelkit.File {self.path!r} closed>"
        try:
            rows, entries = self._listing(None)
        except (OSError, ValueError) as exc:
            return f"<kelkit.File {self.path!r} mode={self.mode!r} (unreadable catalog: {exc})>"
        others = sum(e.kind not in (Kind.REGULAR, Kind.IRREGULAR) for e in entries)
        return (f"<kelkit.File {self.path!r} mode={self.mode!r}: {len(entries)} records, "
                f"{len(rows)} series, {others} other records>")

    def _repr_html_(self) -> str:
        """The file in a notebook: its path and mode, its series (condensed)
        and its other records, from one walk of the catalog."""
        title = f"<p><strong>kelkit.File</strong> <code>{html.escape(self.path)}</code> "
        if self.closed:
            return title + "(closed)</p>"
        rows, others = self.contents()
        use = self.space_use()
        out = [title + f"mode {html.escape(repr(self.mode))}: {len(rows)} series, {len(others)} other records; "
               f"{html.escape(use.size_text)}, {html.escape(use.dead_text)} dead</p>"]
        if rows:
            out.append(html_table(SERIES_COLUMNS, (series_row(e) for e in rows), len(rows)))
        if others:
            out.append(html_table(("pathname", "kind", "type", "stored"),
                                  ((e.pathname, e.kind, f"{e.record_type.name} ({int(e.record_type)})", e.stored)
                                   for e in others), len(others)))
        return "".join(out)

    # -------------------------------------------------------------- integrity

    def check(self, deep: bool = False) -> list[str]:
        """The integrity findings of `ovikel.KelFile.check_file`:
        ["File integrity OK"] or a list of findings. With `deep`, every live
        record is also read whole by the reader of its kind (a grid's stream
        decompressed, every area read), and each that cannot be read adds
        "Unreadable record for PATHNAME: ERROR", in catalog order; a catalog
        that cannot be read adds "Unreadable catalog: ERROR"."""
        findings: list[str] = self.raw.check_file()
        if not deep:
            return findings
        try:
            more = [f"Unreadable record for {pathname}: {message}"
                    for pathname, message in _access.read_native(self, "check_records")]
        except OSError as exc:
            more = [f"Unreadable catalog: {exc}"]
        if not more:
            return findings
        return ([] if findings == [_CLEAN] else findings) + more

    # ------------------------------------------------------------ maintenance

    def delete(self, pathname: str | Pathname) -> list[str]:
        """Delete the record (or alias) `pathname`, or every record of the
        series a pathname with an empty D part names, and return the
        pathnames deleted. They stay in the file, found by `undelete`, until
        `squeeze` rebuilds the file. OSError when there is no such entry."""
        raw = _access.check_writable(self)
        text = str(pathname)
        if raw.record_type(text) == 0:
            entry = self._series_entry(text)
            if entry is not None:
                for block in entry.blocks:
                    raw.delete(block)
                return list(entry.blocks)
        raw.delete(text)
        return [text]

    def undelete(self, pathname: str | Pathname) -> list[str]:
        """Bring back a deleted record that no squeeze has removed yet, or
        every deleted record of the series a pathname with an empty D part
        names (those no record written since has replaced), and return the
        pathnames brought back, as `delete` returned them. OSError when
        there is no such deleted record."""
        raw = _access.check_writable(self)
        text = str(pathname)
        if _series_pathname(text):
            restored: list[str] = _access.native_call(self, "undelete_series", text)
            if restored:
                return sorted(restored, key=pathname_order)
        raw.undelete(text)
        return [text]

    def squeeze(self) -> None:
        """Rebuild the file without its deleted and superseded records."""
        _access.check_writable(self)
        self._open_handles().squeeze()
        self._dead_warned = False
        self._dead_looked_at = 0

    def _warn_if_dead(self) -> None:
        """After a write: a DeadSpaceWarning, once per File, when more than
        half of the file is dead (counted again once the file has grown by a
        tenth since the last count)."""
        if self._dead_warned:
            return
        try:
            size = os.path.getsize(self.path)
        except OSError:
            return
        if not space.look_again(size, self._dead_looked_at):
            return
        self._dead_looked_at = size
        message = space.due_warning(self.path, self.space_use())
        if message is not None:
            self._dead_warned = True
            space.warn(message, stacklevel=3)

    def space_use(self) -> space.SpaceUse:
        """How the file's bytes are used: its length, the bytes of its live
        records and index, the dead bytes (deleted records and earlier
        versions of records stored again) that `squeeze` gives back, and the
        number of live records. ``.dead_share`` is the dead bytes' share of
        the file."""
        return space.space_use(self)

    def copy(self, pathname: str | Pathname, target: File) -> bool:
        """Copy the record `pathname` into the file `target` (open for
        writing), replacing a record there of the same pathname; False when
        records of its type cannot be copied."""
        dest = _access.check_writable(target)
        if self.remote:
            copied: bool = _access.read_native(self, "copy_record", str(pathname), target.native_reader)
            return copied
        return self.raw.copy_record(str(pathname), dest)

    def snapshot(self) -> list[tuple[str, int]]:
        """Every live record's pathname with the checksum of its data, for
        `changes_since`."""
        return self.raw.snapshot_crcs()

    def changes_since(self, earlier: File | list[tuple[str, int]]) -> tuple[list[str], list[str], list[str]]:
        """(changed, added, removed): the pathnames whose data differ between
        `earlier` (another file, or a `snapshot` taken before) and this file,
        those only this file holds and those only `earlier` holds, compared
        by the checksums of their data."""
        before = earlier.snapshot() if isinstance(earlier, File) else earlier
        return what_changed(before, self.snapshot())

    def store_count(self) -> int:
        """How many records have been stored in the file, by any handle (the
        header's count, which every write of a record raises): unchanged
        while nothing is written, so that a reader can tell whether what it
        listed before still holds."""
        raw = self.raw
        raw.record_type("/")  # a lookup that finds nothing first catches up with the other handles
        return int(raw.record_count())

    # ---------------------------------------------------------------- mapping

    def __len__(self) -> int:
        return len(self._pathnames())

    def __iter__(self) -> Iterator[str]:
        return iter(self._pathnames())

    def __contains__(self, pathname: object) -> bool:
        if isinstance(pathname, Pathname):
            pathname = str(pathname)
        if not isinstance(pathname, str):
            return False
        if self.raw.record_type(pathname) != 0 and self._listed(pathname):
            return True
        return self._series_entry(pathname) is not None

    def __getitem__(self, pathname: str | Pathname) -> Record:
        text = str(pathname) if isinstance(pathname, Pathname) else pathname
        if not isinstance(text, str):
            raise TypeError(f"pathname must be str or Pathname, not {type(pathname).__name__}")
        code = _access.raw_call(self, "record_type", text)
        if code != 0 and self._listed(text):
            return view(self, text, code)
        entry = self._series_entry(text)
        if entry is not None:
            return SeriesView(self, entry, RecordType(_access.raw_call(self, "record_type", entry.blocks[0])))
        if code == 0 and self._listed(text):
            raise self._unreadable(text)
        raise KeyError(text)

    def __setitem__(self, pathname: str | Pathname, value: object) -> None:
        """``kel[pathname] = value``: a pandas Series by `write_series`, a str
        by `write_text`."""
        import pandas as pd

        if isinstance(value, pd.Series):
            self.write_series(pathname, value)
        elif isinstance(value, str):
            self.write_text(pathname, value)
        else:
            raise TypeError(f"kel[pathname] = value takes a pandas Series or a str, not {type(value).__name__}; "
                            "use write_grid, write_paired, write_array or write_location for the other kinds")

    def __delitem__(self, pathname: str | Pathname) -> None:
        """``del kel[pathname]``: `delete`, or KeyError when the mapping does
        not hold `pathname`."""
        if pathname not in self:
            raise KeyError(str(pathname))
        self.delete(pathname)

    def _series_entry(self, pathname: str) -> SeriesEntry | None:
        """The condensed entry of the series a pathname with an empty D part
        names; None for any other pathname. One walk of the catalog."""
        try:
            p = Pathname.parse(pathname)
        except ValueError:
            return None
        if p.d.strip():
            return None
        return series_listing.group_of(series_listing.condensed(self, series_listing.series_filter(p)), p)

    def _unreadable(self, pathname: str) -> OSError:
        """A record the catalog lists whose lookup finds nothing: its entry
        or its record is damaged."""
        return record_error(self.path, pathname, "listed in the catalog, but its record cannot be read")

    def _listed(self, pathname: str) -> bool:
        # Deleted records still answer lookups; the mapping holds only the
        # records the catalog lists.
        return self._entry(pathname, self.records(_exact_filter(pathname))) is not None

    @staticmethod
    def _entry(pathname: str, entries: list[CatalogEntry]) -> CatalogEntry | None:
        wanted = pathname.upper()
        return next((e for e in entries if e.pathname.upper() == wanted), None)

    def _pathnames(self) -> list[str]:
        return [e.pathname for e in self.records()]

    # --------------------------------------------------------------- catalogs

    def records(self, filter: str | None = None) -> list[CatalogEntry]:
        """The plain catalog: every record (and alias) whose pathname matches
        `filter` ("/A/*/FLOW///*/": per part, empty or * any, *X* contains,
        *X ends with, X* begins with, X equal), each once, with its store
        time; one walk of the catalog. Sorted by series (parts A, B, C, E
        and F), then by time (the D part; a grid's D and E parts), so the
        blocks of a series and the grids of a sequence come in time order.

        >>> [e.pathname for e in kel.records("/BASIN/RADAR/*/")]   # doctest: +SKIP
        ['/BASIN/RADAR/PRECIP/01JAN2021:0800/01JAN2021:0900/QPE/',
         '/BASIN/RADAR/PRECIP/01JAN2021:0900/01JAN2021:1000/QPE/']
        """
        seen: dict[str, CatalogEntry] = {}
        for pathname, code, status, millis in _access.read_native(self, "catalog", filter):
            if pathname not in seen:
                seen[pathname] = CatalogEntry(pathname, RecordType(code), stored_at(millis), status == 2)
        return sorted(seen.values(), key=lambda e: pathname_order(e.pathname))

    def series(self, filter: str | None = None) -> SeriesList:
        """The condensed catalog: one entry per series (parts A, B, C, E and
        F), its block records taken together, with kind, date range, number
        of values and units; sorted by pathname."""
        return series_listing.condensed(self, filter)

    def contents(self, filter: str | None = None) -> tuple[list[SeriesEntry], list[CatalogEntry]]:
        """What `series` and `records` give, from one walk of the catalog:
        the condensed series, and the records of every kind but series."""
        rows, entries = self._listing(filter)
        return (series_listing.condensed_rows(rows, self),
                [e for e in entries if e.kind not in (Kind.REGULAR, Kind.IRREGULAR)])

    def _listing(self, filter: str | None, skip: bool = True) -> tuple[list[Any], list[CatalogEntry]]:
        """The rows of the core's condensed listing and the catalog entries
        matching `filter`, each pathname once, from one walk. A series with a
        record that cannot be read is passed over with a warning, or with
        `skip` false raises the OSError that names the record."""
        try:
            rows, listed = _access.read_native(self, "contents", filter)
        except OSError as exc:
            if exc.errno is not None:
                raise
            # A record the condensed listing cannot read: the catalog alone,
            # and the series taken one by one, passing over those that fail.
            entries = self.records(filter)
            return series_listing.rows_skipping(self, filter, entries, strict=not skip), entries
        seen: dict[str, CatalogEntry] = {}
        for pathname, code, status, millis in listed:
            if pathname not in seen:
                seen[pathname] = CatalogEntry(pathname, RecordType(code), stored_at(millis), status == 2)
        return rows, sorted(seen.values(), key=lambda e: pathname_order(e.pathname))

    def kind_of(self, pathname: str | Pathname) -> Kind:
        """The kind of the record `pathname`, or of the series a pathname
        with an empty D part names; KeyError when there is neither. One walk
        of the catalog."""
        text = str(pathname)
        try:
            p = Pathname.parse(text)
        except ValueError:
            p = None
        entries = self.records(series_listing.series_filter(p) if p is not None else _exact_filter(text))
        listed = self._entry(text, entries) is not None
        code = _access.raw_call(self, "record_type", text) if listed else 0
        if code:
            return RecordType(code).kind
        if listed:
            raise self._unreadable(text)
        if p is not None and not p.d:
            for group in series_listing.groups(self, None, entries):
                if Pathname.parse(group.pathname).key == p.key:
                    return group.kind
        raise KeyError(text)

    @overload
    def describe(self) -> FileDescription: ...

    @overload
    def describe(self, pathname: str | Pathname) -> Description: ...

    def describe(self, pathname: str | Pathname | None = None) -> Description | FileDescription:
        """What the record `pathname` holds, field by field: pathname, kind,
        type code and name, the sizes, units and dates of its kind, the
        series it belongs to, when it was stored (UTC) and the checksum of
        its data. A series pathname with an empty D part that names no
        record describes the whole series: its blocks, values, dates and
        units. KeyError when there is neither. One walk of the catalog.

        Without `pathname`, the file: its path, size in bytes, live records,
        and its dead bytes with their share of the file ("dead share", 0.0
        to 1.0), which a squeeze gives back.

        Times are datetime.datetime, as in `SeriesEntry`.

        >>> kel.describe("/BASIN/GAUGE1/FLOW//1HOUR/OBS/")["values"]   # doctest: +SKIP
        8760
        """
        if pathname is None:
            use = self.space_use()
            return {"path": self.path, "bytes": use.file_bytes, "records": use.live_records,
                    "dead bytes": use.dead_bytes, "dead share": round(use.dead_share, 4)}
        text = str(pathname)
        try:
            p = Pathname.parse(text)
        except ValueError:
            p = None
        # One walk lists the record and, for a series, every block of it
        # and its condensed entry.
        rows, entries = self._listing(series_listing.series_filter(p) if p is not None else _exact_filter(text), skip=False)
        found = series_listing.group_of(series_listing.condensed_rows(rows, self, strict=True), p) if p is not None else None
        entry = self._entry(text, entries)
        code = _access.raw_call(self, "record_type", text) if entry is not None else 0
        if entry is not None and code == 0:
            raise self._unreadable(text)
        if code == 0:
            found = found if p is not None and not p.d else None
            if found is None:
                raise KeyError(text)
            lost = next((b for b in found.blocks if not _access.raw_call(self, "record_type", b)), None)
            if lost is not None:
                raise self._unreadable(lost)
            return {"pathname": found.pathname, "kind": f"{found.kind} series", "blocks": len(found.blocks),
                    "first block": found.blocks[0], "last block": found.blocks[-1],
                    "values": found.count, "start": _stamp(found.start), "end": _stamp(found.end),
                    "units": found.units, "data type": found.data_type}
        record = view(self, text, code)
        fields: Description = {"pathname": record.pathname, "kind": str(record.kind),
                                  "type code": int(record.record_type), "type name": record.record_type.name}
        kind = record.kind
        if kind in (Kind.REGULAR, Kind.IRREGULAR):
            s = record.read()
            fields.update({"values": len(s), "start": _stamp(s.index[0]) if len(s) else None,
                           "end": _stamp(s.index[-1]) if len(s) else None,
                           "units": s.attrs.get("units", ""), "data type": s.attrs.get("data_type", "")})
            if kind is Kind.REGULAR:
                fields["interval"] = Pathname.parse(record.pathname).e
            if found is not None:
                fields["series"] = f"{found.pathname} ({len(found.blocks)} blocks)"
        elif kind is Kind.PAIRED:
            info = _access.raw_call(self, "pd_retrieve_info", text)
            if info is None:
                raise record_error(self.path, text, f"record of type {code} holds no paired data")
            n_ord, n_curves, u_ind, u_dep = info
            fields.update({"ordinates": n_ord, "curves": n_curves, "units independent": u_ind,
                           "units dependent": u_dep})
        elif kind is Kind.GRID:
            _, g = grids.read_grid_with_info(self, text)
            fields.update({"nx": g["nx"], "ny": g["ny"], "cells": g["nx"] * g["ny"],
                           "cell size": g["cell_size"], "units": g["data_units"], "grid type": g["grid_type"]})
            if p is None:
                raise ValueError(f"{text}: a grid pathname has six parts")
            fields.update({"start": _stamp(p.time), "end": _stamp(p.end_time)})
        elif kind is Kind.TEXT:
            body = self.read_text(text)
            fields.update({"characters": len(body), "lines": len(body.splitlines())})
        elif kind is Kind.ARRAY:
            arrays = self.read_array(text)
            fields.update({"int values": len(arrays["int_values"]), "float values": len(arrays["float_values"]),
                           "double values": len(arrays["double_values"])})
        elif kind is Kind.LOCATION:
            loc = self.read_location(text)
            fields.update({"x": loc["x"], "y": loc["y"], "z": loc["z"], "coordinate_system": loc["coordinate_system"],
                           "horizontal_datum": loc["horizontal_datum"], "vertical_datum": loc["vertical_datum"],
                           "timezone": loc["timezone"], "supplemental": loc["supplemental"]})
        fields["stored"] = entry.stored if entry is not None else None
        fields["data crc"] = _access.raw_call(self, "get_data_crc", text)
        return fields

    def paired_info(self, pathname: str | Pathname) -> tuple[int, int, str, str] | None:
        """(ordinates, curves, units independent, units dependent) of the
        paired data at `pathname`, None when there is none."""
        return self.raw.pd_retrieve_info(str(pathname))

    # ----------------------------------------------------------------- series

    def read_series(self, pathname: str | Pathname, start: TimeBound = None, end: TimeBound = None, *,
                    tail: int | None = None) -> pd.Series[float]:
        """The series as a pandas Series with a DatetimeIndex.

        Regular series: the block records of parts A, B, C, E and F (the D
        part of `pathname` is ignored), value i of a block stamped at the
        block's first midnight plus i intervals; irregular series: the
        stored times. `start` and `end` keep the values from start to end
        inclusive, as ``.loc[start:end]`` does: a date text names its whole
        period, so that "2020-02" or "2020-02-29" as `end` keeps the whole
        month or day; a Timestamp, datetime or datetime64 is an instant;
        numbers are refused (TypeError). `tail` keeps the last `tail` values
        (of the window, when given), reading only the last records. Without
        a window the series runs from its first to its last value that is
        not missing. Units and data type are in ``.attrs["units"]`` and
        ``.attrs["data_type"]``. The index is datetime64 of the installed
        pandas' default unit, with the interval as its frequency for a
        regular series. KeyError when the file holds no such series.
        """
        try:
            return series_read.read_series(self, pathname, start, end, tail)
        except OSError as exc:
            # A failed request of a remote file names the URL only.
            if not self.remote or exc.errno is not None or str(pathname) in str(exc):
                raise
            raise record_error(self.path, str(pathname), exc) from None

    def read_frame(self, filter: str | None = None, start: TimeBound = None,
                   end: TimeBound = None) -> pd.DataFrame:
        """One column per series matching `filter`, on the union of their
        times; columns named by the series pathnames; `start` and `end` as
        `read_series` takes them."""
        return series_read.read_frame(self, filter, start, end)

    def write_frame(self, frame: pd.DataFrame) -> list[str]:
        """Write every column of `frame` as a series, the inverse of
        `read_frame`: columns named by series pathnames, units and data types
        from ``frame.attrs["units"]`` and ``frame.attrs["data_type"]`` (by
        pathname; a series already stored keeps its own when none is given).
        A regular series is written at every time of its interval from its
        first to its last value, an irregular one where its column holds a
        value. Every column is checked before the first is written; the
        pathnames written are returned."""
        from . import series_frames

        return series_frames.write_frame(self, frame)

    def write_series(self, pathname: str | Pathname, data: pd.Series[Any], units: str | None = None,
                     data_type: str | None = None, granularity: int | None = None, *,
                     replace_units: bool = False) -> None:
        """Store a pandas Series with a DatetimeIndex.

        A regular E part (1HOUR, 1DAY, ...) takes a regular index of exactly
        that frequency and writes block records, padded with NaN from each
        block's first midnight so that every value keeps its time; values
        already stored in the first and last block at other times are kept.
        An irregular E part (IR-...) writes the times themselves in one
        record whose D part (the series' first day when `pathname` has none)
        is their epoch, in units of `granularity` seconds (the coarsest of a
        day, an hour, a minute and a second that holds every time exactly,
        when omitted); times the record already holds and `data` does not
        are kept. The index must be strictly increasing (sorted, no time
        twice), or nothing is written (ValueError).

        Units and data type default to ``data.attrs``, and when neither
        gives them, to those already stored for the series (a later block
        of a series keeps its units). Units or a data type that differ from
        non-empty stored ones are a ValueError unless `replace_units` is
        true; then they are written as given into the records this write
        stores, and the records already stored keep theirs (a read reports
        those of the first record it reads). Other entries of ``data.attrs``
        cannot be stored: a UserWarning names them.
        """
        series_write.write_series(self, pathname, data, units, data_type, granularity, replace_units)
        self._warn_if_dead()

    # ---------------------------------------------- text, arrays, locations

    def write_text(self, pathname: str | Pathname, text: str) -> None:
        """Store a text record; a text ending in U+0000 (which the record
        does not keep) is a ValueError."""
        _access.check_writable(self).write_text(str(pathname), _checks.text_record(text))
        self._warn_if_dead()

    def read_text(self, pathname: str | Pathname) -> str:
        """The text record `pathname`; KeyError when there is none."""
        text: str | None = _access.raw_call(self, "read_text", str(pathname))
        return _found(text, pathname)

    def write_array(self, pathname: str | Pathname, int_values: Iterable[int] = (),
                    float_values: Iterable[float] = (), double_values: Iterable[float] = ()) -> None:
        """Store an array record of 32-bit integers, single- and
        double-precision numbers (any iterables, NumPy arrays included).
        Integers beyond 32 bits, floats beyond single precision and numbers
        a double does not hold exactly are a ValueError, before writing."""
        raw = _access.check_writable(self)
        raw.write_array(str(pathname), _checks.int32_values(_plain_list(int_values), "the integers"),
                        _checks.single_list(_plain_list(float_values), "the single-precision values"),
                        _checks.double_list(_plain_list(double_values), "the double-precision values"))
        self._warn_if_dead()

    def read_array(self, pathname: str | Pathname) -> Arrays:
        """The array record `pathname` as lists under "int_values",
        "float_values" and "double_values"; KeyError when there is none."""
        arrays: Arrays | None = _access.raw_call(self, "read_array", str(pathname))
        return _found(arrays, pathname)

    def write_location(self, pathname: str | Pathname, x: float = 0.0, y: float = 0.0, z: float = 0.0,
                       coordinate_system: int = 0, horizontal_datum: int = 0, vertical_datum: int = 0,
                       timezone: str = "", supplemental: str = "") -> None:
        """Store a location record: coordinates (kept in single precision),
        datum codes, a time zone name and a supplemental text. Coordinates
        beyond single precision, codes beyond 32 bits, a time zone with
        blanks at its ends and texts ending in U+0000 are a ValueError."""
        raw = _access.check_writable(self)
        xyz = _checks.single_list([x, y, z], "the coordinates")
        codes = _checks.int32_values([coordinate_system, horizontal_datum, vertical_datum], "the datum codes")
        raw.write_location(str(pathname), xyz[0], xyz[1], xyz[2], codes[0], codes[1], codes[2],
                           _checks.time_zone(timezone), _checks.supplemental(supplemental))
        self._warn_if_dead()

    def read_location(self, pathname: str | Pathname) -> Location:
        """The location record `pathname` as a dict of the fields
        `write_location` takes; KeyError when there is none."""
        location: Location | None = _access.raw_call(self, "read_location", str(pathname))
        return _found(location, pathname)

    # ------------------------------------------------------------------ grids

    def read_grid_array(self, pathname: str | Pathname) -> npt.NDArray[np.float32]:
        """The grid's values as a (ny, nx) float32 array."""
        return grids.read_grid_array(self, str(pathname))

    def read_grid(self, pathname: str | Pathname) -> xr.DataArray:
        """The grid as an xarray DataArray with dims (y, x) and its units,
        grid type, cell size and period in ``.attrs``."""
        return grids.read_grid(self, str(pathname))

    def write_grid(self, pathname: str | Pathname, data: ArrayLike, grid_type: int | float, units: str = "",
                   cell_size: float = 0.0) -> None:
        """Store a 2-D array (ny rows of nx values) as a grid; anything but a
        non-empty 2-D numeric array is a ValueError."""
        grids.write_grid(self, str(pathname), data, grid_type, units, cell_size)
        self._warn_if_dead()

    # ------------------------------------------------------------ paired data

    def read_paired(self, pathname: str | Pathname) -> pd.DataFrame:
        """Paired data as a pandas DataFrame: the ordinates as index, one
        column per curve named by the record's curve labels (1, 2, ...
        when it has none), the units in ``.attrs``. The index is named
        after the first quantity of a C part such as "STAGE-FLOW"
        ("stage"), else "ordinate"."""
        return paired.read_paired(self, str(pathname))

    def write_paired(self, pathname: str | Pathname, data: pd.DataFrame | pd.Series[Any] | ArrayLike,
                     curves: ArrayLike | None = None, units_independent: str | None = None,
                     units_dependent: str | None = None) -> None:
        """Store paired data: `data` a DataFrame (index = ordinates, one
        column per curve) or a Series (one curve); or `data` the ordinates
        and `curves` an array of shape (n_ordinates,) or (n_ordinates,
        n_curves). Lengths that do not match are a ValueError. Column
        names other than 1..n are stored as curve labels (text of at most
        64 UTF-8 bytes each, without U+0000)."""
        paired.write_paired(self, str(pathname), data, curves, units_independent, units_dependent)
        self._warn_if_dead()


def _found(value: _T | None, pathname: str | Pathname) -> _T:
    if value is None:
        raise KeyError(str(pathname))
    return value


def _plain_list(values: Iterable[Any]) -> list[Any]:
    """A list of Python numbers (a NumPy array's as well)."""
    tolist = getattr(values, "tolist", None)
    return list(tolist()) if callable(tolist) else list(values)


def _stamp(value: Any) -> _dt.datetime | None:
    """A time as datetime.datetime (what `SeriesEntry` holds), None for none."""
    if value is None:
        return None
    to_pydatetime = getattr(value, "to_pydatetime", None)
    stamp = to_pydatetime() if callable(to_pydatetime) else value
    return stamp if isinstance(stamp, _dt.datetime) else None


def _series_pathname(text: str) -> bool:
    """True for a six-part pathname with an empty D part."""
    try:
        return not Pathname.parse(text).d.strip()
    except ValueError:
        return False


def _exact_filter(pathname: str) -> str:
    """A catalog filter that lets through at least the given pathname."""
    parts = pathname.strip("/").split("/")
    if any("*" in p for p in parts):
        return "/" + "/".join("" for _ in parts) + "/"
    return "/" + "/".join(parts) + "/"
