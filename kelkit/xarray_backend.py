"""The xarray backend "kel".

``xr.open_dataset("data.kel", engine="kel", filter="/BASIN/*/FLOW///*/")``
gives each matching series as a variable on the coordinate "time" and each
group of grids that differ only in their D and E parts as a variable
(time, y, x), stamped at the start of the grid's period (its D part). Grid
values are read when they are used. Grids without a date in their D part
become (y, x) variables of their own.
"""

from __future__ import annotations

import os

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _dates, grids, series
from ._file import File
from ._handle import is_kel_file, reader
from .records import Kind


class KelGridArray(BackendArray):
    """Grids of one group, one per position of the time coordinate (NaN
    where the group has no grid), read on demand."""

    def __init__(self, path: str, pathnames: list[str | None], ny: int, nx: int):
        self.path = path
        self.pathnames = pathnames
        self.shape = (len(pathnames), ny, nx)
        self.dtype = np.dtype(np.float32)
        self._handle = None  # opened at the first read, then kept

    def __getstate__(self):
        state = self.__dict__.copy()
        state["_handle"] = None  # each process opens its own
        return state

    def _read_grid(self, pathname: str):
        if self._handle is None:
            self._handle = reader(self.path)
        return self._handle.read_grid(pathname)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> np.ndarray:
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC,
                                                  self._getitem)

    def _getitem(self, key: tuple) -> np.ndarray:
        t_key, yx_key = key[0], key[1:]
        picked = np.arange(self.shape[0])[t_key]
        out = np.full((np.size(picked),) + self.shape[1:], np.nan, dtype=np.float32)
        for i, t in enumerate(np.atleast_1d(picked)):
            pathname = self.pathnames[t]
            if pathname is None:
                continue
            got = self._read_grid(pathname)
            if got is None:
                raise KeyError(pathname)
            if got[0].shape != self.shape[1:]:
                raise ValueError(f"{pathname}: grid of shape {got[0].shape}, but its group has "
                                 f"{self.shape[1:]}")
            out[i] = got[0]
        out = out[(slice(None),) + tuple(yx_key)]
        return out[0] if np.ndim(picked) == 0 else out


def _grid_groups(kel: File, filter: str | None):
    """Grid records matching `filter`, grouped by parts A, B, C and F, each
    as [(start time or None, pathname)]."""
    found: dict[tuple, tuple[str, list]] = {}
    for entry, p in kel.parsed_records(filter, (Kind.GRID,)):
        t = _dates.parse_d_part(p.d)
        if t is None:
            key, name = ("undated", entry.pathname.upper()), entry.pathname
        else:
            key, name = (p.a.upper(), p.b.upper(), p.c.upper(), p.f.upper()), str(p.replace(d="", e=""))
        found.setdefault(key, (name, []))[1].append((t, entry.pathname))
    return list(found.values())


def open_kel_dataset(path, filter: str | None = None, start=None, end=None,
                     drop_variables=None) -> xr.Dataset:
    path = os.fsdecode(os.fspath(path))
    drop = {drop_variables} if isinstance(drop_variables, str) else set(drop_variables or ())
    start_ns, end_ns = series.timestamp_ns(start), series.timestamp_ns(end)
    with File(path) as kel:
        columns = []
        for group in series.groups(kel, filter):
            if group.pathname in drop:
                continue
            t, v, units, data_type = series.read_group(kel, group, start_ns, end_ns)
            t, v = series.trim_missing(t, v, start_ns is None, end_ns is None)
            attrs = {"pathname": group.pathname, "kind": str(group.kind), "units": units,
                     "data_type": data_type}
            columns.append((group.pathname, t, v, attrs))
        grid_vars = []
        for name, members in _grid_groups(kel, filter):
            if name in drop:
                continue
            dated = [(np.datetime64(t, "ns").astype(np.int64), p) for t, p in members if t is not None]
            if start_ns is not None:
                dated = [m for m in dated if m[0] >= start_ns]
            if end_ns is not None:
                dated = [m for m in dated if m[0] <= end_ns]
            first = dated[0][1] if dated else members[0][1]
            values, info = grids.read_grid_with_info(kel, first)
            attrs = grids.grid_attrs(first, info)
            for k in ("pathname", "start_time", "end_time"):
                attrs.pop(k, None)
            attrs["pathname"] = name
            grid_vars.append((name, dated if members[0][0] is not None else None, values, attrs))
    times = [t for _, t, _, _ in columns] + [np.array([m[0] for m in d], np.int64)
                                              for _, d, _, _ in grid_vars if d is not None]
    time = np.unique(np.concatenate(times)) if times else np.empty(0, np.int64)
    variables = {}
    for name, t, v, attrs in columns:
        data = np.full(time.size, np.nan)
        data[np.searchsorted(time, t)] = v
        variables[name] = xr.Variable(("time",), data, attrs)
    for name, dated, values, attrs in grid_vars:
        if dated is None:
            variables[name] = xr.Variable(("y", "x"), values, attrs)
            continue
        slots: list[str | None] = [None] * time.size
        for t, p in dated:
            slots[int(np.searchsorted(time, t))] = p
        lazy = indexing.LazilyIndexedArray(KelGridArray(path, slots, *values.shape))
        variables[name] = xr.Variable(("time", "y", "x"), lazy, attrs)
    coords = {"time": ("time", time.view("datetime64[ns]"))} if times else {}
    return xr.Dataset(variables, coords=coords, attrs={"source": path})


class KelBackendEntrypoint(BackendEntrypoint):
    """Open KEL files with ``engine="kel"``; `filter` narrows the records
    ("/A/*/FLOW///*/"), `start` and `end` the times."""

    description = "KEL files: series on a time coordinate and grids as (time, y, x)"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "filter", "start", "end")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, filter=None, start=None, end=None):
        return open_kel_dataset(filename_or_obj, filter, start, end, drop_variables)

    def guess_can_open(self, filename_or_obj) -> bool:
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return is_kel_file(path)
