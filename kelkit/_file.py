"""`kelkit.open` and `File`: a KEL file as a mapping of pathnames to
records, with series, grids and paired data in pandas and xarray form."""

from __future__ import annotations

import io
import os
import re
from collections.abc import Iterator, Mapping
from typing import Any

import _kelkit
from ovikel import KelFile

from . import grids, paired, series
from .pathnames import Pathname
from .records import CatalogEntry, Record, RecordType, SeriesEntry, view

__all__ = ["File", "open"]

MODES = ("r", "a", "w", "x")
_CLEAN = "File integrity OK"
_OS_ERROR = re.compile(r"\(os error (\d+)\)\s*$")


def open(path: str | os.PathLike, mode: str = "r") -> File:  # noqa: A001 - the package's entry point
    """Open a KEL file.

    mode "r" opens an existing file for reading, "a" opens one for reading
    and writing and creates it when it is missing, "w" creates a new empty
    file (replacing an existing one) and "x" creates a new file and fails
    with FileExistsError when the path exists.
    """
    return File(path, mode)


def path_error(exc: OSError, path: str) -> OSError:
    """The storage core's error as the matching OSError subclass (an
    "(os error N)" message becomes FileNotFoundError, PermissionError and so
    on), with the path attached."""
    message = str(exc)
    m = _OS_ERROR.search(message)
    if m:
        errno = int(m.group(1))
        return OSError(errno, os.strerror(errno), path)
    return OSError(f"{path}: {message}")


class File(Mapping):
    """An open KEL file: a mapping from pathnames to record views.

    ``len(kel)``, ``pathname in kel``, iteration over the pathnames and
    ``kel[pathname]`` follow the catalog; pathnames match without regard to
    ASCII case. `raw` is the underlying `ovikel.KelFile`. Use as a context
    manager, or call `close()`.
    """

    def __init__(self, path: str | os.PathLike, mode: str = "r"):
        if mode not in MODES:
            raise ValueError(f"invalid mode: {mode!r} (expected one of 'r', 'a', 'w', 'x')")
        self.path = os.fsdecode(os.fspath(path))
        self.mode = mode
        self._raw: KelFile | None = None
        self._native = None
        self._raw = self._open_raw()
        try:
            self._native = _kelkit.Handle(self.path)
        except OSError as exc:
            self._raw.close()
            self._raw = None
            raise path_error(exc, self.path) from None

    def _open_raw(self) -> KelFile:
        path = self.path
        try:
            if self.mode == "r":
                return KelFile.open(path)
            if self.mode == "w":
                return KelFile.create(path)
            if self.mode == "x":
                _claim(path)
                return KelFile.create(path)
            try:
                return KelFile.open(path)
            except OSError as exc:
                if not isinstance(path_error(exc, path), FileNotFoundError):
                    raise
            try:
                _claim(path)
            except FileExistsError:  # another process created it meanwhile
                return KelFile.open(path)
            return KelFile.create(path)
        except OSError as exc:
            if exc.errno is not None:
                raise
            raise path_error(exc, path) from None

    # ----------------------------------------------------------------- basics

    @property
    def raw(self) -> KelFile:
        """The `ovikel.KelFile` of this file."""
        if self._raw is None:
            raise ValueError("I/O operation on closed KEL file")
        return self._raw

    @property
    def closed(self) -> bool:
        return self._raw is None

    @property
    def writable(self) -> bool:
        return self.mode != "r"

    def close(self) -> None:
        if self._raw is not None:
            raw, self._raw = self._raw, None
            raw.close()
        if self._native is not None:
            native, self._native = self._native, None
            native.close()

    def read_native(self, function: str, *args):
        """`function` of this file's native reader (`_kelkit.Handle`), which
        stays open on the file opened here for the life of the handle; its
        errors carry the path."""
        if self._native is None:
            raise ValueError("I/O operation on closed KEL file")
        try:
            return getattr(self._native, function)(*args)
        except OSError as exc:
            raise path_error(exc, self.path) from None

    def __enter__(self) -> File:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        raw = getattr(self, "_raw", None)
        if raw is not None:
            raw.close()
        native = getattr(self, "_native", None)
        if native is not None:
            native.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"mode={self.mode!r}"
        return f"<kelkit.File {self.path!r} {state}>"

    def _check_writable(self) -> KelFile:
        raw = self.raw
        if self.mode == "r":
            raise io.UnsupportedOperation(f"{self.path} is open for reading only (mode 'r')")
        return raw

    @staticmethod
    def _require(value: Any, pathname: str) -> Any:
        if value is None:
            raise KeyError(pathname)
        return value

    # -------------------------------------------------------------- integrity

    def check(self, deep: bool = False) -> list[str]:
        """The integrity findings of `ovikel.KelFile.check_file`:
        ["File integrity OK"] or a list of findings. With `deep`, every live
        record is also read whole by the reader of its kind (a grid's stream
        decompressed, every area read), and each that cannot be read adds
        "Unreadable record for PATHNAME: ERROR", in catalog order; a catalog
        that cannot be read adds "Unreadable catalog: ERROR"."""
        findings = self.raw.check_file()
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

    # ---------------------------------------------------------------- mapping

    def __len__(self) -> int:
        return len(self._pathnames())

    def __iter__(self) -> Iterator[str]:
        return iter(self._pathnames())

    def __contains__(self, pathname: object) -> bool:
        if isinstance(pathname, Pathname):
            pathname = str(pathname)
        return isinstance(pathname, str) and self.raw.record_type(pathname) != 0 and \
            self._listed(pathname)

    def __getitem__(self, pathname: str | Pathname) -> Record:
        text = str(pathname) if isinstance(pathname, Pathname) else pathname
        if not isinstance(text, str):
            raise TypeError(f"pathname must be str or Pathname, not {type(pathname).__name__}")
        code = self.raw.record_type(text)
        if code == 0 or not self._listed(text):
            raise KeyError(text)
        return view(self, text, code)

    def _listed(self, pathname: str) -> bool:
        # Deleted records still answer lookups; the mapping holds only the
        # records the catalog lists.
        wanted = pathname.upper()
        return any(p.upper() == wanted for p, _ in self._catalog(_exact_filter(pathname)))

    def _catalog(self, filter: str | None = None) -> list[tuple[str, int]]:
        return self.raw.catalog(filter)

    def _pathnames(self) -> list[str]:
        seen: dict[str, None] = {}
        for pathname, _ in self._catalog():
            seen.setdefault(pathname, None)
        return list(seen)

    # --------------------------------------------------------------- catalogs

    def records(self, filter: str | None = None) -> list[CatalogEntry]:
        """The plain catalog: every record (and alias) whose pathname matches
        `filter` ("/A/*/FLOW///*/": per part, empty or * any, *X* contains,
        *X ends with, X* begins with, X equal), each once."""
        seen: dict[str, CatalogEntry] = {}
        for pathname, code in self._catalog(filter):
            seen.setdefault(pathname, CatalogEntry(pathname, RecordType(code)))
        return list(seen.values())

    def parsed_records(self, filter: str | None, kinds) -> Iterator[tuple[CatalogEntry, Pathname]]:
        """The records of the given kinds matching `filter`, each with its
        parts; pathnames that are not six parts are passed over."""
        for entry in self.records(filter):
            if entry.kind in kinds:
                try:
                    yield entry, Pathname.parse(entry.pathname)
                except ValueError:
                    continue

    def series(self, filter: str | None = None) -> list[SeriesEntry]:
        """The condensed catalog: one entry per series (parts A, B, C, E and
        F), its block records taken together, with kind, date range, number
        of values and units; sorted by pathname."""
        return series.condensed(self, filter)

    # ----------------------------------------------------------------- series

    def read_series(self, pathname: str | Pathname, start=None, end=None):
        """The series as a pandas Series with a DatetimeIndex.

        Regular series: the block records of parts A, B, C, E and F (the D
        part of `pathname` is ignored), value i of a block stamped at the
        block's first midnight plus i intervals; irregular series: the
        stored times. `start` and `end` (anything pandas reads as a
        timestamp) keep the values from start to end inclusive. Units and
        data type are in ``.attrs["units"]`` and ``.attrs["data_type"]``.
        KeyError when the file holds no such series.
        """
        return series.read_series(self, pathname, start, end)

    def read_frame(self, filter: str | None = None, start=None, end=None):
        """One column per series matching `filter`, on the union of their
        times; columns named by the series pathnames."""
        return series.read_frame(self, filter, start, end)

    def write_series(self, pathname: str | Pathname, data, units: str | None = None,
                     data_type: str | None = None, granularity: int | None = None) -> None:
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
        are kept. Units and data type default to ``data.attrs``.
        """
        series.write_series(self, pathname, data, units, data_type, granularity)

    # ------------------------------------------------------------------ grids

    def read_grid_array(self, pathname: str | Pathname):
        """The grid's values as a (ny, nx) float32 array."""
        return grids.read_grid_array(self, str(pathname))

    def read_grid(self, pathname: str | Pathname):
        """The grid as an xarray DataArray with dims (y, x) and its units,
        grid type, cell size and period in ``.attrs``."""
        return grids.read_grid(self, str(pathname))

    def write_grid(self, pathname: str | Pathname, data, grid_type: int, units: str = "",
                   cell_size: float = 0.0) -> None:
        """Store a 2-D array (ny rows of nx values) as a grid; anything but a
        non-empty 2-D numeric array is a ValueError."""
        grids.write_grid(self, str(pathname), data, grid_type, units, cell_size)

    # ------------------------------------------------------------ paired data

    def read_paired(self, pathname: str | Pathname):
        """Paired data as a pandas DataFrame: the ordinates as index, one
        column per curve (1, 2, ...), the units in ``.attrs``."""
        return paired.read_paired(self, str(pathname))

    def write_paired(self, pathname: str | Pathname, data, curves=None, units_independent: str | None = None,
                     units_dependent: str | None = None) -> None:
        """Store paired data: `data` a DataFrame (index = ordinates, one
        column per curve) or a Series (one curve); or `data` the ordinates
        and `curves` an array of shape (n_ordinates,) or (n_ordinates,
        n_curves). Lengths that do not match are a ValueError."""
        paired.write_paired(self, str(pathname), data, curves, units_independent, units_dependent)


def _claim(path: str) -> None:
    """Create the file only if the name is free (FileExistsError otherwise),
    so that two creators cannot both succeed."""
    os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))


def _exact_filter(pathname: str) -> str:
    """A catalog filter that lets through at least the given pathname."""
    parts = pathname.strip("/").split("/")
    if any("*" in p for p in parts):
        return "/" + "/".join("" for _ in parts) + "/"
    return "/" + "/".join(parts) + "/"
