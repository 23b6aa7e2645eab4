"""Grids as NumPy arrays and xarray DataArrays.

A grid of nx columns and ny rows is stored as one run of nx * ny
single-precision values, row after row; here it is the (ny, nx) array of
that run, row 0 first.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, cast

import numpy as np

from . import _access, _checks
from ._handle import record_error

from .pathnames import Pathname
from .records import Kind, RecordType

if TYPE_CHECKING:
    from collections.abc import Sequence

    import numpy.typing as npt
    import xarray as xr
    from numpy.typing import ArrayLike

    from ._file import File


def read_grid_with_info(file: File, pathname: str) -> tuple[npt.NDArray[np.float32], dict[str, Any]]:
    """(values as a (ny, nx) float32 array, {grid_type, nx, ny, cell_size,
    data_units}); KeyError when there is no grid under `pathname`."""
    kind = RecordType(_access.raw_call(file, "record_type", pathname) or 400).kind
    if kind not in (Kind.GRID, Kind.OTHER):
        raise ValueError(f"{pathname} holds a {kind} record, not a grid")
    try:
        got: tuple[npt.NDArray[np.float32], dict[str, Any]] | None = _access.native_call(file, "read_grid", pathname)
    except ValueError as exc:  # sizes that do not match the values: a damaged record
        raise record_error(file.path, pathname, exc) from None
    if got is None:
        raise KeyError(pathname)
    return got


def read_grid_array(file: File, pathname: str) -> npt.NDArray[np.float32]:
    return read_grid_with_info(file, pathname)[0]


def grid_attrs(pathname: str, info: dict[str, Any]) -> dict[str, Any]:
    attrs = {
        "pathname": pathname,
        "units": info["data_units"],
        "grid_type": info["grid_type"],
        "cell_size": info["cell_size"],
    }
    try:
        parts = Pathname.parse(pathname)
    except ValueError:
        return attrs
    if parts.time is not None:
        attrs["start_time"] = parts.time.isoformat(sep=" ")
    if parts.end_time is not None:
        attrs["end_time"] = parts.end_time.isoformat(sep=" ")
    return attrs


def read_grid(file: File, pathname: str) -> xr.DataArray:
    import xarray as xr

    values, info = read_grid_with_info(file, pathname)
    return xr.DataArray(values, dims=("y", "x"), name=pathname, attrs=grid_attrs(pathname, info))


def grid_values(data: ArrayLike) -> npt.NDArray[np.float32]:
    """A non-empty 2-D array of real numbers as C-ordered float32."""
    arr = np.asarray(data)
    if arr.ndim != 2:
        raise ValueError(f"a grid is a 2-D array (ny, nx); got {arr.ndim} dimension(s)")
    if arr.size == 0:
        raise ValueError(f"a grid needs at least one value; got shape {arr.shape}")
    if arr.dtype.kind not in "iuf":
        raise ValueError(f"a grid holds real numbers, not {arr.dtype}")
    if max(arr.shape) >= 2**31:
        raise ValueError(f"grid shape {arr.shape} exceeds 32-bit sizes")
    return _checks.single_values(arr, "a grid value")


def write_grid(file: File, pathname: str, data: ArrayLike, grid_type: int | float, units: str | None,
               cell_size: float) -> None:
    raw = _access.check_writable(file)
    values = grid_values(data)
    if units is None:
        units = getattr(data, "attrs", {}).get("units", "")
    units = _checks.grid_units(units)
    code = _checks.grid_type_code(grid_type)
    cell = float(_checks.single_values(np.array([cell_size], dtype=np.float64), "the cell size")[0])
    ny, nx = values.shape
    # The flat values go in as they are; the KelFile reads any sequence of numbers.
    raw.write_grid(pathname, code, nx, ny, cast("Sequence[float]", values.reshape(-1)), units, cell)
