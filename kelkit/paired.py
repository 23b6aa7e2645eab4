"""Paired data as pandas DataFrames: the ordinates as the index, one column
per curve."""

from __future__ import annotations

import warnings
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _access, _checks
from ._handle import record_error

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd
    from numpy.typing import ArrayLike

    from ._file import File


def read_paired(file: File, pathname: str) -> pd.DataFrame:
    import pandas as pd

    got = _access.raw_call(file, "read_pd", pathname)
    info = _access.raw_call(file, "pd_retrieve_info", pathname)
    if got is None or info is None:
        raise KeyError(pathname)
    ordinates, values = got
    _, n_curves, units_independent, units_dependent = info
    n = ordinates.size
    if n_curves < 1 or values.size != n * n_curves:
        raise record_error(file.path, pathname, f"{values.size} values do not make {n_curves} curve(s) "
                           f"of {n} ordinates")
    frame = pd.DataFrame(values.reshape(n_curves, n).T, index=pd.Index(ordinates, name="ordinate"),
                         columns=pd.RangeIndex(1, n_curves + 1, name="curve"))
    frame.attrs["units_independent"] = units_independent
    frame.attrs["units_dependent"] = units_dependent
    return frame


def _warn_dropped_labels(frame: pd.DataFrame) -> None:
    """Warn when a frame's curve or ordinate names would be lost: the
    record keeps ordinates, values and units, and reads back with curves
    1..n and an index named "ordinate"."""
    lost = []
    if frame.index.name not in (None, "ordinate"):
        lost.append(f"the index name {frame.index.name!r}")
    plain = [str(i) for i in range(1, frame.shape[1] + 1)]
    if [str(c) for c in frame.columns] != plain:
        lost.append(f"the curve names {', '.join(map(repr, frame.columns))}")
    if lost:
        warnings.warn(f"{' and '.join(lost)} are not stored: paired data reads back with curves "
                      f"{', '.join(plain)} and the index named 'ordinate'", UserWarning, stacklevel=4)


def _numbers(data: ArrayLike, what: str) -> npt.NDArray[np.float64]:
    arr = np.asarray(data)
    if arr.dtype.kind not in "iufc":
        raise ValueError(f"{what} must be real numbers, not {arr.dtype}")
    return _checks.exact_doubles(arr, what)


def write_paired(file: File, pathname: str, data: pd.DataFrame | pd.Series[Any] | ArrayLike, curves: ArrayLike | None,
                 units_independent: str | None, units_dependent: str | None) -> None:
    import pandas as pd

    raw = _access.check_writable(file)
    attrs = getattr(data, "attrs", {}) or {}
    if curves is None:
        if isinstance(data, pd.Series):
            data = data.to_frame(name=1 if data.name is None else data.name)
        if not isinstance(data, pd.DataFrame):
            raise TypeError("write_paired takes a DataFrame or Series, or ordinates and curves")
        _warn_dropped_labels(data)
        ordinates = _numbers(data.index, "the ordinates (index)")
        # Column by column: a frame of integer and float columns would be
        # turned into doubles as a whole before any value is looked at.
        columns = [_numbers(data.iloc[:, i].to_numpy(), f"curve {c!r}") for i, c in enumerate(data.columns)]
        table = np.column_stack(columns) if columns else np.empty((len(data), 0))
    else:
        ordinates = _numbers(data, "the ordinates")
        table = _numbers(curves, "the curves")
        if ordinates.ndim != 1:
            raise ValueError(f"the ordinates must be 1-D, not of shape {ordinates.shape}")
        if table.ndim == 1:
            table = table[:, None]
        if table.ndim != 2:
            raise ValueError(f"the curves must be 1-D or 2-D (n_ordinates, n_curves), not {table.shape}")
        if table.shape[0] != ordinates.size:
            raise ValueError(f"{ordinates.size} ordinates but the curves have {table.shape[0]} values each")
    if ordinates.size == 0 or table.shape[1] == 0:
        raise ValueError("paired data needs at least one ordinate and one curve")
    if units_independent is None:
        units_independent = attrs.get("units_independent", "")
    if units_dependent is None:
        units_dependent = attrs.get("units_dependent", "")
    units_independent, units_dependent = _checks.unit_pair(units_independent, units_dependent,
                                                           ("units_independent", "units_dependent"))
    flat = np.ascontiguousarray(table.T).reshape(-1)  # curve after curve
    raw.write_pd(pathname, np.ascontiguousarray(ordinates), flat, table.shape[1], units_independent,
                 units_dependent)
