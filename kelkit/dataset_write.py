"""Writing an xarray Dataset into a KEL file, the inverse of the xarray
engine "kel" for series and grids.

    ds = xr.open_dataset("in.kel", engine="kel")
    kelkit.write_dataset(ds, "out.kel")

Every data variable the engine gave is written back under its attrs: a
series (``kind`` regular or irregular) under ``pathname`` with the stored
units (``kel_units``, else ``units``) and ``data_type``; a grid variable
(``kind`` grid) one grid per time, its D part the time and its E part the
end of the time's period (the time bounds), with ``grid_type`` and
``cell_size``. Time bounds variables are skipped. A variable without a
``pathname`` and ``kind`` is refused, and everything is checked, and
written into a new file beside the target, before the target is replaced:
a refused Dataset leaves the target as it was.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _dates
from ._file import File
from ._types import PathArg
from .pathnames import Pathname
from .series_frames import column_series
from .staged_write import Write, write_staged

if TYPE_CHECKING:
    import xarray as xr

__all__ = ["write_dataset", "dataset_writes"]


def _bounds_names(ds: xr.Dataset) -> set[str]:
    return {str(v.attrs["bounds"]) for v in ds.variables.values() if "bounds" in v.attrs}


def _units(attrs: dict[Any, Any]) -> str:
    units = attrs.get("kel_units", attrs.get("units", ""))
    return units if isinstance(units, str) else str(units)


def _series_write(name: str, da: xr.DataArray) -> Write:
    import pandas as pd

    if da.ndim != 1:
        raise ValueError(f"{name}: a series has one (time) dimension, not {da.dims}")
    index = da.indexes.get(da.dims[0]) if da.dims[0] in da.indexes else None
    if not isinstance(index, pd.DatetimeIndex):
        raise ValueError(f"{name}: its dimension {da.dims[0]} holds no decoded times")
    pathname = str(Pathname.parse(str(da.attrs["pathname"])).series_pathname)
    values = np.asarray(da.values, dtype=np.float64)
    column = pd.Series(values, index=pd.DatetimeIndex(np.asarray(index.values).astype(_dates.DT64)))
    if str(da.attrs.get("kind")) == "irregular":
        # An irregular series' axis is its own times: NaN there is stored.
        series = column if column.size else None
    else:
        series = column_series(pathname, column)
    units, data_type = _units(da.attrs), str(da.attrs.get("data_type", ""))

    def write(kel: File) -> None:
        if series is not None:
            kel.write_series(pathname, series, units=units, data_type=data_type)

    return write


def _grid_write(name: str, ds: xr.Dataset, da: xr.DataArray) -> Write:
    import pandas as pd

    p = Pathname.parse(str(da.attrs["pathname"]))
    grid_type, cell = int(da.attrs.get("grid_type", 0)), float(da.attrs.get("cell_size", 0.0))
    units = _units(da.attrs)
    if da.ndim == 2:
        values = np.asarray(da.values)
        return lambda kel: kel.write_grid(p, values, grid_type, units, cell)
    if da.ndim != 3:
        raise ValueError(f"{name}: a grid variable has dimensions (time, y, x) or (y, x), not {da.dims}")
    time = da.dims[0]
    bounds = ds[time].attrs.get("bounds")
    if bounds is None or bounds not in ds.variables:
        raise ValueError(f"{name}: its times have no bounds ({time}.attrs['bounds']) to give each grid's E part")
    starts = pd.DatetimeIndex(ds[time].values)
    ends = pd.DatetimeIndex(np.asarray(ds[bounds].values)[:, 1])
    pathnames = [p.replace(d=Pathname.build(d=s).d, e=Pathname.build(d=e).d) for s, e in zip(starts, ends)]

    def write(kel: File) -> None:
        for i, q in enumerate(pathnames):
            kel.write_grid(q, np.asarray(da[i].values), grid_type, units, cell)

    return write


def dataset_writes(ds: xr.Dataset) -> list[Write]:
    """One write per data variable of `ds`; a variable that is not a
    series or grid the engine gave is a ValueError."""
    import xarray as xr

    if not isinstance(ds, xr.Dataset):
        raise TypeError(f"write_dataset takes an xarray Dataset, not {type(ds).__name__}")
    skip = _bounds_names(ds)
    out = []
    for key, da in ds.data_vars.items():
        name = str(key)
        if name in skip:
            continue
        kind = da.attrs.get("kind")
        if "pathname" not in da.attrs or kind not in ("regular", "irregular", "grid"):
            raise ValueError(f"{name}: not a series or grid of a KEL file (its attrs name no pathname and kind)")
        out.append(_grid_write(name, ds, da) if kind == "grid" else _series_write(name, da))
    return out


def write_dataset(ds: xr.Dataset, path: PathArg) -> None:
    """Write the series and grids of `ds` (as `xr.open_dataset(...,
    engine="kel")` gives them) into a new KEL file at `path`, replacing
    one there only once every variable has been written."""
    write_staged(os.fsdecode(path), ".writing", dataset_writes(ds))
