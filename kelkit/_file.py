"""`kelkit.open` and `File`: a KEL file as a mapping of pathnames to
records, with series, grids and paired data in pandas and xarray form."""

from __future__ import annotations

import html
import io
import os
from collections.abc import Collection, Iterable, Iterator, Mapping
from typing import TYPE_CHECKING, Any, TypeVar

from . import _checks, grids, paired, series_listing, series_read, series_write
from ._handle import Handles, record_error, stored_at, what_changed
from .pathnames import Pathname
from ._types import PathArg, TimeBound
from .records import (SERIES_COLUMNS, CatalogEntry, Kind, RecordType, SeriesEntry, SeriesList, html_table,
                      series_row)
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


def open(path: PathArg, mode: str = "r") -> File:  # noqa: A001 - the package's entry point
    """Open a KEL file.

    mode "r" opens an existing file for reading, "r+" an existing file for
    reading and writing (FileNotFoundError when it is missing), "a" opens
    one for reading and writing and creates it when it is missing, "w"
    creates a new empty file (replacing an existing one) and "x" creates a
    new file and fails with FileExistsError when the path exists.
    """
    return File(path, mode)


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

    def __init__(self, path: PathArg, mode: str = "r") -> None:
        if mode not in MODES:
            raise ValueError(f"invalid mode: {mode!r} (expected one of 'r', 'r+', 'a', 'w', 'x')")
        self.path = os.fsdecode(os.fspath(path))
        self.mode = mode
        self._handles: Handles | None = None
        # "r+" opens as "r" does; only the File tells reading from writing.
        self._handles = Handles(self.path, "r" if mode == "r+" else mode)

    # ----------------------------------------------------------------- basics

    @property
    def raw(self) -> KelFile:
        """The `ovikel.KelFile` of this file."""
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

    def close(self) -> None:
        if self._handles is not None:
            handles, self._handles = self._handles, None
            handles.close()

    def read_native(self, function: str, *args: Any) -> Any:
        """`function` of this file's native reader (`_kelkit.Handle`), which
        stays open on the file opened here for the life of the handle; its
        errors carry the path."""
        return self._open_handles().call(function, *args)

    def raw_call(self, function: str, pathname: str, *args: Any) -> Any:
        """`function` of the KelFile on the record `pathname`; its OSError
        names the file and the record."""
        try:
            return getattr(self.raw, function)(pathname, *args)
        except OSError as exc:
            raise record_error(self.path, pathname, exc) from None

    def native_call(self, function: str, pathname: str, *args: Any) -> Any:
        """`read_native` on the record `pathname`; its OSError names the
        file and the record."""
        try:
            return self.read_native(function, pathname, *args)
        except OSError as exc:
            raise record_error(self.path, pathname, exc) from None

    def __enter__(self) -> File:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        handles = getattr(self, "_handles", None)
        if handles is not None:
            handles.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"mode={self.mode!r}"
        return f"<kelkit.File {self.path!r} {state}>"

    def _repr_html_(self) -> str:
        """The file in a notebook: its path and mode, its series (condensed)
        and its other records, from one walk of the catalog."""
        title = f"<p><strong>kelkit.File</strong> <code>{html.escape(self.path)}</code> "
        if self.closed:
            return title + "(closed)</p>"
        rows, others = self.contents()
        out = [title + f"mode {html.escape(repr(self.mode))}: {len(rows)} series, {len(others)} other records</p>"]
        if rows:
            out.append(html_table(SERIES_COLUMNS, (series_row(e) for e in rows), len(rows)))
        if others:
            out.append(html_table(("pathname", "kind", "type", "stored"),
                                  ((e.pathname, e.kind, f"{e.record_type.name} ({int(e.record_type)})", e.stored)
                                   for e in others), len(others)))
        return "".join(out)

    def check_writable(self) -> KelFile:
        """The `ovikel.KelFile` to write through; io.UnsupportedOperation
        when the file is open for reading only."""
        raw = self.raw
        if self.mode == "r":
            raise io.UnsupportedOperation(f"{self.path} is open for reading only (mode 'r')")
        return raw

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
                    for pathname, message in self.read_native("check_records")]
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
        raw = self.check_writable()
        text = str(pathname)
        if raw.record_type(text) == 0:
            entry = self._series_entry(text)
            if entry is not None:
                for block in entry.blocks:
                    raw.delete(block)
                return list(entry.blocks)
        raw.delete(text)
        return [text]

    def undelete(self, pathname: str | Pathname) -> None:
        """Bring back a deleted record that no squeeze has removed yet (the
        records of a deleted series one by one, by the pathnames `delete`
        returned). OSError when there is no such deleted record."""
        self.check_writable().undelete(str(pathname))

    def squeeze(self) -> None:
        """Rebuild the file without its deleted and superseded records."""
        self.check_writable()
        self._open_handles().squeeze()

    def copy(self, pathname: str | Pathname, target: File) -> bool:
        """Copy the record `pathname` into the file `target` (open for
        writing), replacing a record there of the same pathname; False when
        records of its type cannot be copied."""
        return self.raw.copy_record(str(pathname), target.check_writable())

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
        code = self.raw_call("record_type", text)
        if code != 0 and self._listed(text):
            return view(self, text, code)
        entry = self._series_entry(text)
        if entry is not None:
            return SeriesView(self, entry, RecordType(self.raw_call("record_type", entry.blocks[0])))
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
        time; one walk of the catalog."""
        seen: dict[str, CatalogEntry] = {}
        for pathname, code, status, millis in self.read_native("catalog", filter):
            if pathname not in seen:
                seen[pathname] = CatalogEntry(pathname, RecordType(code), stored_at(millis), status == 2)
        return list(seen.values())

    def parsed_records(self, filter: str | None, kinds: Collection[Kind],
                       entries: list[CatalogEntry] | None = None) -> Iterator[tuple[CatalogEntry, Pathname]]:
        """The records of the given kinds matching `filter` (among `entries`
        when given, a listing already made), each with its parts; pathnames
        that are not six parts are passed over."""
        for entry in self.records(filter) if entries is None else entries:
            if entry.kind in kinds:
                try:
                    yield entry, Pathname.parse(entry.pathname)
                except ValueError:
                    continue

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
            rows, listed = self.read_native("contents", filter)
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
        return rows, list(seen.values())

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
        code = self.raw_call("record_type", text) if listed else 0
        if code:
            return RecordType(code).kind
        if listed:
            raise self._unreadable(text)
        if p is not None and not p.d:
            for group in series_listing.groups(self, None, entries):
                if Pathname.parse(group.pathname).key == p.key:
                    return group.kind
        raise KeyError(text)

    def describe(self, pathname: str | Pathname) -> dict[str, Any]:
        """What the record `pathname` holds, field by field: pathname, kind,
        type code and name, the sizes, units and dates of its kind, the
        series it belongs to, when it was stored (UTC) and the checksum of
        its data. A series pathname with an empty D part that names no
        record describes the whole series: its blocks, values, dates and
        units. KeyError when there is neither. One walk of the catalog."""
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
        code = self.raw_call("record_type", text) if entry is not None else 0
        if entry is not None and code == 0:
            raise self._unreadable(text)
        if code == 0:
            found = found if p is not None and not p.d else None
            if found is None:
                raise KeyError(text)
            lost = next((b for b in found.blocks if not self.raw_call("record_type", b)), None)
            if lost is not None:
                raise self._unreadable(lost)
            return {"pathname": found.pathname, "kind": f"{found.kind} series", "blocks": len(found.blocks),
                    "first block": found.blocks[0], "last block": found.blocks[-1],
                    "values": found.count, "start": _stamp(found.start), "end": _stamp(found.end),
                    "units": found.units, "data type": found.data_type}
        record = view(self, text, code)
        fields: dict[str, Any] = {"pathname": record.pathname, "kind": str(record.kind),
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
            info = self.raw_call("pd_retrieve_info", text)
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
            body = record.read()
            fields.update({"characters": len(body), "lines": len(body.splitlines())})
        elif kind is Kind.ARRAY:
            arrays = record.read()
            fields.update({"int values": len(arrays["int_values"]), "float values": len(arrays["float_values"]),
                           "double values": len(arrays["double_values"])})
        elif kind is Kind.LOCATION:
            fields.update(record.read())
        fields["stored"] = entry.stored if entry is not None else None
        fields["data crc"] = self.raw_call("get_data_crc", text)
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
        return series_read.read_series(self, pathname, start, end, tail)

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

    # ---------------------------------------------- text, arrays, locations

    def write_text(self, pathname: str | Pathname, text: str) -> None:
        """Store a text record; a text ending in U+0000 (which the record
        does not keep) is a ValueError."""
        self.check_writable().write_text(str(pathname), _checks.text_record(text))

    def read_text(self, pathname: str | Pathname) -> str:
        """The text record `pathname`; KeyError when there is none."""
        text: str | None = self.raw_call("read_text", str(pathname))
        return _found(text, pathname)

    def write_array(self, pathname: str | Pathname, int_values: Iterable[int] = (),
                    float_values: Iterable[float] = (), double_values: Iterable[float] = ()) -> None:
        """Store an array record of 32-bit integers, single- and
        double-precision numbers (any iterables, NumPy arrays included).
        Integers beyond 32 bits, floats beyond single precision and numbers
        a double does not hold exactly are a ValueError, before writing."""
        raw = self.check_writable()
        raw.write_array(str(pathname), _checks.int32_values(_plain_list(int_values), "the integers"),
                        _checks.single_list(_plain_list(float_values), "the single-precision values"),
                        _checks.double_list(_plain_list(double_values), "the double-precision values"))

    def read_array(self, pathname: str | Pathname) -> dict[str, list[Any]]:
        """The array record `pathname` as lists under "int_values",
        "float_values" and "double_values"; KeyError when there is none."""
        arrays: dict[str, list[Any]] | None = self.raw_call("read_array", str(pathname))
        return _found(arrays, pathname)

    def write_location(self, pathname: str | Pathname, x: float = 0.0, y: float = 0.0, z: float = 0.0,
                       coordinate_system: int = 0, horizontal_datum: int = 0, vertical_datum: int = 0,
                       timezone: str = "", supplemental: str = "") -> None:
        """Store a location record: coordinates (kept in single precision),
        datum codes, a time zone name and a supplemental text. Coordinates
        beyond single precision, codes beyond 32 bits, a time zone with
        blanks at its ends and texts ending in U+0000 are a ValueError."""
        raw = self.check_writable()
        xyz = _checks.single_list([x, y, z], "the coordinates")
        codes = _checks.int32_values([coordinate_system, horizontal_datum, vertical_datum], "the datum codes")
        raw.write_location(str(pathname), xyz[0], xyz[1], xyz[2], codes[0], codes[1], codes[2],
                           _checks.time_zone(timezone), _checks.supplemental(supplemental))

    def read_location(self, pathname: str | Pathname) -> dict[str, Any]:
        """The location record `pathname` as a dict of the fields
        `write_location` takes; KeyError when there is none."""
        location: dict[str, Any] | None = self.raw_call("read_location", str(pathname))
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


def _found(value: _T | None, pathname: str | Pathname) -> _T:
    if value is None:
        raise KeyError(str(pathname))
    return value


def _plain_list(values: Iterable[Any]) -> list[Any]:
    """A list of Python numbers (a NumPy array's as well)."""
    tolist = getattr(values, "tolist", None)
    return list(tolist()) if callable(tolist) else list(values)


def _stamp(value: Any) -> pd.Timestamp | None:
    import pandas as pd

    return None if value is None else pd.Timestamp(value)


def _exact_filter(pathname: str) -> str:
    """A catalog filter that lets through at least the given pathname."""
    parts = pathname.strip("/").split("/")
    if any("*" in p for p in parts):
        return "/" + "/".join("" for _ in parts) + "/"
    return "/" + "/".join(parts) + "/"
