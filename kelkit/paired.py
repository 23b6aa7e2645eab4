"""Paired data as pandas DataFrames: the ordinates as the index, one column
per curve. Column names other than 1..n are stored as the record's curve
labels and name the columns read back; the index takes its name from the
pathname's C part (see `index_name`)."""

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


def index_name(pathname: str) -> str:
    """The name of a paired data frame's index: the first of the two
    quantities the pathname's C part names joined by "-" ("STAGE-FLOW"
    gives "stage"), lower-cased; otherwise "ordinate"."""
    parts = pathname.split("/")
    quantities = parts[3].split("-") if len(parts) > 3 else []
    if len(quantities) == 2 and all(q.strip() for q in quantities):
        return quantities[0].strip().lower()
    return "ordinate"


def read_paired(file: File, pathname: str) -> pd.DataFrame:
    import pandas as pd

    got = _access.native_call(file, "read_pd_labeled", pathname)
    if got is None:
        raise KeyError(pathname)
    ordinates, values, n_curves, units_independent, units_dependent, labels = got
    n = ordinates.size
    if n_curves < 1 or values.size != n * n_curves:
        raise record_error(file.path, pathname, f"{values.size} values do not make {n_curves} curve(s) "
                           f"of {n} ordinates")
    if len(labels) == n_curves:
        columns: pd.Index[Any] = pd.Index(labels, name="curve")
    else:  # none stored, or a count that does not match the curves
        columns = pd.RangeIndex(1, n_curves + 1, name="curve")
    frame = pd.DataFrame(values.reshape(n_curves, n).T, index=pd.Index(ordinates, name=index_name(pathname)),
                         columns=columns)
    frame.attrs["units_independent"] = units_independent
    frame.attrs["units_dependent"] = units_dependent
    return frame


def _curve_labels(frame: pd.DataFrame) -> list[str]:
    """The curve labels to store for a frame's columns: none when they are
    the default numbering 1..n."""
    names = [str(c) for c in frame.columns]
    return [] if names == [str(i) for i in range(1, len(names) + 1)] else names


def _warn_lost_index_name(frame: pd.DataFrame, pathname: str) -> None:
    """Warn when the index has a name that will not come back: the record
    stores no index name, which reads back from the pathname's C part."""
    name, back = frame.index.name, index_name(pathname)
    if name not in (None, "ordinate", back):
        warnings.warn(f"the index name {name!r} is not stored: paired data at {pathname} reads back with "
                      f"the index named {back!r}, after the pathname's C part", UserWarning, stacklevel=4)


def _numbers(data: ArrayLike, what: str) -> npt.NDArray[np.float64]:
    arr = np.asarray(data)
    if arr.dtype.kind not in "iufc":
        raise ValueError(f"{what} must be real numbers, not {arr.dtype}")
    return _checks.exact_doubles(arr, what)


def write_paired(file: File, pathname: str, data: pd.DataFrame | pd.Series[Any] | ArrayLike, curves: ArrayLike | None,
                 units_independent: str | None, units_dependent: str | None) -> None:
    import pandas as pd

    _access.check_writable(file)
    attrs = getattr(data, "attrs", {}) or {}
    if curves is None:
        if isinstance(data, pd.Series):
            data = data.to_frame(name=1 if data.name is None else data.name)
        if not isinstance(data, pd.DataFrame):
            raise TypeError("write_paired takes a DataFrame or Series, or ordinates and curves")
        labels = _curve_labels(data)
        _warn_lost_index_name(data, pathname)
        ordinates = _numbers(data.index, "the ordinates (index)")
        # Column by column: a frame of integer and float columns would be
        # turned into doubles as a whole before any value is looked at.
        columns = [_numbers(data.iloc[:, i].to_numpy(), f"curve {c!r}") for i, c in enumerate(data.columns)]
        table = np.column_stack(columns) if columns else np.empty((len(data), 0))
    else:
        labels = []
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
    _access.native_call(file, "write_pd_labeled", pathname, np.ascontiguousarray(ordinates), flat, table.shape[1],
                        units_independent, units_dependent, labels)
