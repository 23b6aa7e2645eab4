"""What every view shares: the limits on one request's work, the error a
view raises for a request it refuses, and the forms of times and numbers."""

from __future__ import annotations

import datetime as _dt
import math
from typing import Any

import numpy as np
import numpy.typing as npt

#: Rows of a listing or a table per page, at most.
PAGE_CAP = 500
#: Points one response of /values holds, at most (a longer window is
#: downsampled to this).
POINTS_CAP = 20_000
#: Values read for one request (a window, an export), at most; a larger
#: window is refused before anything is read.
READ_CAP = 10_000_000
#: Cells of a grid sent to a page as numbers, at most (a larger grid is
#: shown as its image).
CELLS_CAP = 1_000_000
#: Seconds one request may work before its answer is an error.
TIME_LIMIT = 30.0


class WebError(Exception):
    """A request refused, with the HTTP status and the message shown."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status
        self.message = message


def iso(value: Any) -> str | None:
    """A time in ISO 8601 to the second (None stays None)."""
    if value is None:
        return None
    if isinstance(value, np.datetime64):
        return str(np.datetime_as_string(value.astype("datetime64[s]")))
    if hasattr(value, "isoformat"):
        text: str = value.isoformat()
        return text
    return str(value)


def utc(seconds: float) -> str:
    """A POSIX time as ISO 8601 in UTC, to the second."""
    return _dt.datetime.fromtimestamp(int(seconds), _dt.UTC).strftime("%Y-%m-%dT%H:%M:%SZ")


def number(value: Any) -> Any:
    """A number JSON holds: NaN and the infinities become null."""
    if isinstance(value, (float, np.floating)):
        f = float(value)
        return f if math.isfinite(f) else None
    if isinstance(value, np.integer):
        return int(value)
    return value


def numbers(values: npt.NDArray[Any]) -> list[float | None]:
    """Floats as a list for JSON, null for each value that is missing (or
    infinite, which JSON cannot hold)."""
    arr = np.asarray(values, dtype=np.float64)
    out: list[float | None] = arr.tolist()
    bad = np.flatnonzero(~np.isfinite(arr))
    for i in bad.tolist():
        out[i] = None
    return out


def plain(value: Any) -> Any:
    """A value of a record (a location's fields, an array) for JSON."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, np.ndarray):
        return [plain(v) for v in value.tolist()]
    if isinstance(value, (_dt.datetime, _dt.date, np.datetime64)) or type(value).__name__ == "Timestamp":
        return iso(value)
    return number(value)


def bounded(text: str | None, name: str, default: int, low: int, high: int) -> int:
    """An integer parameter of a request, within [low, high]."""
    if text is None or text == "":
        return default
    try:
        value = int(text)
    except ValueError:
        raise WebError(400, f"{name} must be a whole number, not {text!r}") from None
    if value < low:
        raise WebError(400, f"{name} must be at least {low}")
    return min(value, high)
