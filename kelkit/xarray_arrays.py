"""The lazy arrays behind the variables of the xarray backend "kel".

A `Source` is one `kelkit.File` on a path, opened at the first read and
shared by the arrays of one dataset; it is pickled as its path, so that a
Dask worker in another process opens the file itself at its first read.
`SeriesArray` reads a series through `File.read_series` and `GridArray`
grids through `File.read_grid_array`, only the positions asked for: both
take xarray's outer indexing, so ``isel(time=[0, 47])`` reads two grids.
"""

from __future__ import annotations

import threading
from typing import TYPE_CHECKING, Any, cast

import numpy as np
import numpy.typing as npt
from xarray.backends import BackendArray
from xarray.core import indexing

from . import _dates
from ._file import File

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["Source", "SeriesArray", "GridArray"]

# Positions of a series further apart than this many values are read by
# separate window reads rather than one read spanning the gap.
_GAP = 4096


class Source:
    """The file the arrays of one dataset read. Reads are serialised by a
    lock: the threads of a Dask scheduler share the open File."""

    def __init__(self, path: Any, storage_options: dict[str, Any] | None = None):
        self.path = path  # a path, a URL or a file object
        self.storage_options = storage_options
        self._file: File | None = None
        self._lock = threading.Lock()

    def __getstate__(self) -> dict[str, Any]:
        return {"path": self.path, "storage_options": self.storage_options}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__init__(state["path"], state.get("storage_options"))  # type: ignore[misc]

    def _open(self) -> File:
        """The open File (opened here at the first call); under the lock."""
        if self._file is None:
            self._file = File(self.path, storage_options=self.storage_options)
        return self._file

    def read_series(self, pathname: str, start: pd.Timestamp, end: pd.Timestamp) -> pd.Series[float]:
        """`File.read_series` of the window start..end."""
        with self._lock:
            return self._open().read_series(pathname, start, end)

    def read_grid_array(self, pathname: str) -> npt.NDArray[np.float32]:
        """`File.read_grid_array`."""
        with self._lock:
            return self._open().read_grid_array(pathname)

    def close(self) -> None:
        with self._lock:
            f, self._file = self._file, None
            if f is not None:
                f.close()


def _positions(key: Any, n: int) -> tuple[npt.NDArray[np.intp], bool]:
    """The positions one outer-index key picks from n, and whether the key
    was a scalar (which drops the dimension)."""
    picked = np.arange(n)[key]
    return np.atleast_1d(picked), np.ndim(picked) == 0


def _runs(positions: npt.NDArray[np.intp]) -> list[tuple[int, int]]:
    """[first, last] position ranges covering `positions`, split where two
    neighbours (in sorted order) lie more than _GAP apart."""
    if positions.size == 0:
        return []
    steps = np.diff(positions)
    if (steps == 1).all():
        # A slice with step 1, as every full load asks: one run.
        return [(int(positions[0]), int(positions[-1]))]
    ordered = positions if (steps > 0).all() else np.unique(positions)
    cuts = np.flatnonzero(np.diff(ordered) > _GAP)
    starts = np.concatenate(([0], cuts + 1))
    ends = np.concatenate((cuts, [ordered.size - 1]))
    return [(int(ordered[s]), int(ordered[e])) for s, e in zip(starts, ends)]


class SeriesArray(BackendArray):
    """One series on a time axis (int64 ticks since 1970, sorted), NaN where
    the series holds no value at an axis time. Invariant: every read is a
    `File.read_series` of an exact window [axis[first], axis[last]]; the
    values it returns are placed by their times, never by their count."""

    def __init__(self, source: Source, pathname: str, axis: npt.NDArray[np.int64]):
        self.source = source
        self.pathname = pathname
        self.axis = axis
        self.shape = (axis.size,)
        self.dtype = np.dtype(np.float64)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> npt.ArrayLike:
        # What _getitem gives, indexed again where the key asks for more.
        got: npt.ArrayLike = indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER,
                                                                self._getitem)
        return got

    def _getitem(self, key: tuple[Any, ...]) -> npt.NDArray[np.float64] | np.float64:
        if isinstance(key[0], slice):
            first, stop, step = key[0].indices(self.shape[0])
            if step == 1:
                # A slice (as a full load asks): the read is the result.
                return self._read(first, stop - 1) if stop > first else np.empty(0)
        positions, scalar = _positions(key[0], self.shape[0])
        if positions.size and (np.diff(positions) == 1).all():
            # Consecutive positions (a slice, as a full load asks): the read is the result.
            values = self._read(int(positions[0]), int(positions[-1]))
            return values[0] if scalar else values
        runs = _runs(positions)
        out = np.full(positions.size, np.nan, dtype=np.float64)
        for first, last in runs:
            values = self._read(first, last)
            inside = (positions >= first) & (positions <= last)
            out[inside] = values[positions[inside] - first]
        return out[0] if scalar else out

    def _read(self, first: int, last: int) -> npt.NDArray[np.float64]:
        """The values at axis positions first..last."""
        import pandas as pd

        lo, hi = (pd.Timestamp(int(self.axis[i]), unit=_dates.UNIT) for i in (first, last))
        s = self.source.read_series(self.pathname, lo, hi)
        window = self.axis[first:last + 1]
        if len(s):
            index = cast("pd.DatetimeIndex", s.index)  # read_series indexes by time
            times = (index if index.unit == _dates.UNIT else index.as_unit(_dates.UNIT)).asi8
            values = np.asarray(s.to_numpy(dtype=np.float64, na_value=np.nan), dtype=np.float64)
            at0 = int(np.searchsorted(window, times[0]))
            if at0 + times.size <= window.size and np.array_equal(window[at0:at0 + times.size], times):
                # The values run along the axis without a gap (every regular
                # series): placed by one comparison instead of a search each.
                if at0 == 0 and times.size == window.size:
                    return values
                out = np.full(window.size, np.nan, dtype=np.float64)
                out[at0:at0 + times.size] = values
                return out
        out = np.full(window.size, np.nan, dtype=np.float64)
        if len(s):
            at = np.searchsorted(window, times)
            found = (at < window.size) & (window[np.minimum(at, window.size - 1)] == times)
            if not found.all():
                t = s.index[np.flatnonzero(~found)[0]]
                raise ValueError(f"{self.source.path}: {self.pathname} has a value at {t}, which is not on the "
                                 "time axis it was opened with (the file changed since?)")
            out[at] = values
        return out


class GridArray(BackendArray):
    """The grids of one variable, one per position of its time axis (None
    for a position without a grid: NaN), each (ny, nx) float32. Invariant:
    a read fetches only the grids of the time positions asked for."""

    def __init__(self, source: Source, pathnames: list[str | None], ny: int, nx: int):
        self.source = source
        self.pathnames = pathnames
        self.shape = (len(pathnames), ny, nx)
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> npt.ArrayLike:
        # What _getitem gives, indexed again where the key asks for more.
        got: npt.ArrayLike = indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER,
                                                                self._getitem)
        return got

    def _getitem(self, key: tuple[Any, ...]) -> npt.NDArray[np.float32]:
        positions, scalar = _positions(key[0], self.shape[0])
        out = np.full((positions.size,) + self.shape[1:], np.nan, dtype=np.float32)
        for i, t in enumerate(positions.tolist()):
            pathname = self.pathnames[t]
            if pathname is None:
                continue
            grid = self.source.read_grid_array(pathname)
            if grid.shape != self.shape[1:]:
                raise ValueError(f"{self.source.path}: {pathname}: grid of shape {grid.shape}, but the grids "
                                 f"of its variable have {self.shape[1:]}")
            out[i] = grid
        # Each of y and x picks its own positions: two index arrays select
        # a block (outer indexing), not pairs of points.
        ys, y_scalar = _positions(key[1], self.shape[1])
        xs, x_scalar = _positions(key[2], self.shape[2])
        out = out[:, ys[:, None], xs[None, :]]
        return out[tuple(0 if s else slice(None) for s in (scalar, y_scalar, x_scalar))]
