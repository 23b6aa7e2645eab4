"""What a writer checks before it writes: every value and text it stores
must read back exactly as it was given, or the write is refused with
ValueError before anything reaches the file.

The record kinds hold their values as follows, and each check below
follows from one of these:
- series and paired data hold doubles: integers beyond 2**53 that no double
  holds, complex numbers and floats wider than a double are refused;
- grids hold single-precision values: a finite number beyond the largest
  single-precision value (it would read back as an infinity) is refused,
  while rounding to single precision is what a grid is;
- texts are stored as UTF-8 and read back with trailing U+0000 and, for the
  unit texts, white space at their outer ends removed; units and data type
  of a series (and the two unit texts of paired data) are one text split at
  a U+0000; a grid keeps the first `GRID_UNITS_BYTES` bytes of its units.
"""

from __future__ import annotations

import operator
from typing import Any

import numpy as np

from ._handle import record_kind

__all__ = ["GRID_UNITS_BYTES", "double_list", "exact_doubles", "grid_type_code", "grid_units", "int32_values",
           "single_list", "single_values", "supplemental", "text", "text_record", "time_zone", "unit_pair"]

#: The bytes of a grid's units text that the grid record holds.
GRID_UNITS_BYTES = 40

# The characters the readers of unit texts take for white space (the Unicode
# White_Space property; str.strip() would take more, such as U+001C).
_WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
                "\u200a\u2028\u2029\u202f\u205f\u3000")
_F32_MAX = float(np.finfo(np.float32).max)
# Doubles at or above these bounds are beyond every int64 / uint64.
_I64_BOUND = 2.0**63
_U64_BOUND = 2.0**64


def text(value: object, what: str) -> str:
    """A text as the file holds it: a str that UTF-8 can encode."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be str, not {type(value).__name__}")
    try:
        value.encode("utf-8")
    except UnicodeEncodeError as exc:
        raise ValueError(f"{what} {value!r} cannot be stored: {exc.reason} at position {exc.start}") from None
    return value


def _read_back_pair(first: str, second: str) -> tuple[str, str]:
    """What the readers make of two texts stored as first, U+0000, second,
    U+0000: trailing U+0000 dropped, outer white space dropped, then split
    at the first U+0000."""
    joined = (first + "\x00" + second + "\x00").rstrip("\x00").strip(_WHITE_SPACE)
    head, sep, rest = joined.partition("\x00")
    return head, rest.strip("\x00") if sep else ""


def unit_pair(first: Any, second: Any, what: tuple[str, str]) -> tuple[str, str]:
    """Two texts stored together (units and data type of a series, the
    units of paired data), refused unless they read back unchanged: neither
    may hold U+0000, the first may not begin with white space, nor the
    second end with it (nor the first end with it when the second is
    empty)."""
    first, second = text(first, what[0]), text(second, what[1])
    for value, name in ((first, what[0]), (second, what[1])):
        if "\x00" in value:
            raise ValueError(f"{name} {value!r} holds U+0000, which the file uses to end the text")
    got = _read_back_pair(first, second)
    if got != (first, second):
        raise ValueError(f"{what[0]} {first!r} and {what[1]} {second!r} would read back as {got[0]!r} and "
                         f"{got[1]!r}: white space at the outer ends is not kept")
    return first, second


def grid_units(value: object) -> str:
    """A grid's units, refused when longer than the grid record holds or
    when they would not read back unchanged."""
    units = text(value, "grid units")
    size = len(units.encode("utf-8"))
    if size > GRID_UNITS_BYTES:
        raise ValueError(f"grid units {units!r} are {size} bytes in UTF-8; a grid holds at most "
                         f"{GRID_UNITS_BYTES}")
    if units.rstrip("\x00").strip(_WHITE_SPACE) != units:
        raise ValueError(f"grid units {units!r} would not read back unchanged: white space at the ends and "
                         "trailing U+0000 are not kept")
    return units


def grid_type_code(value: Any) -> int:
    """A grid type: an integral number that is a grid record type code."""
    if isinstance(value, bool):
        raise TypeError("grid_type must be an integer, not bool")
    try:
        code = operator.index(value)
    except TypeError:
        number = value if isinstance(value, (float, np.floating)) else None
        if number is None:
            raise TypeError(f"grid_type must be an integer, not {type(value).__name__}") from None
        if not float(number).is_integer():
            raise ValueError(f"grid_type must be an integral number, not {value!r}") from None
        code = int(number)
    if not -2**31 <= code < 2**31 or record_kind(code) != "grid":
        raise ValueError(f"grid_type {code} is not a grid record type code")
    return code


def exact_doubles(data: Any, what: str) -> np.ndarray:
    """`data` (a NumPy array or array-like of real numbers, or a pandas
    Series or Index, missing values included) as float64, refused when a
    value would change: complex numbers, integers no double holds exactly,
    floats wider than a double that do not fit one exactly."""
    dtype = getattr(data, "dtype", None)
    arr = None
    if dtype is None or isinstance(dtype, np.dtype):
        arr = np.asarray(data)
        dtype = arr.dtype
    kind = getattr(dtype, "kind", "O")
    if kind == "c":
        raise ValueError(f"{what} are complex; the file holds real numbers only")
    if kind in "iu" or (kind == "f" and np.dtype(getattr(dtype, "numpy_dtype", dtype)).itemsize > 8):
        # Missing values (pandas' nullable integers) are left aside.
        present = arr if arr is not None else np.asarray(data.dropna().to_numpy())
        _refuse_inexact(present, what)
    if arr is None:
        return np.asarray(data.to_numpy(dtype=np.float64, na_value=np.nan))
    return arr.astype(np.float64)


def _refuse_inexact(values: np.ndarray, what: str) -> None:
    if values.size == 0:
        return
    values = values.reshape(-1)
    doubles = values.astype(np.float64)
    if values.dtype.kind == "f":
        same = (doubles == values) | np.isnan(values)
    else:
        bound = _U64_BOUND if values.dtype.kind == "u" else _I64_BOUND
        inside = (doubles < bound) & (doubles >= -bound)
        back = np.where(inside, doubles, 0).astype(values.dtype)
        same = inside & (back == values)
    bad = np.flatnonzero(~same)
    if bad.size:
        value = values[bad[0]].item()
        raise ValueError(f"{what}: {value!r} (at position {int(bad[0])}) is not exactly a double and would be "
                         f"stored as {float(doubles[bad[0]])!r}; integers beyond 2**53 lose digits, so store "
                         "them as text or split them")


def single_values(values: np.ndarray, what: str) -> np.ndarray:
    """Real numbers as C-ordered float32, refused when a finite value lies
    beyond single precision's range (it would read back as an infinity);
    infinities and NaN given as such pass."""
    with np.errstate(over="ignore", invalid="ignore"):
        out = np.ascontiguousarray(values, dtype=np.float32)
    bad = np.flatnonzero((np.isinf(out) & np.isfinite(values)).reshape(-1))
    if bad.size:
        value = values.reshape(-1)[bad[0]]
        raise ValueError(f"{what}: {float(value)!r} lies beyond single precision (largest "
                         f"{_F32_MAX!r}) and would read back as an infinity")
    return out


# ------------------------------------------------ texts, arrays, locations
# For the writers of text, array and location records: each returns what
# the KelFile's writer takes, refused as above when it would not read back.

_I32 = (-2**31, 2**31 - 1)


def text_record(value: object) -> str:
    """A text record's text: trailing U+0000 is not kept."""
    body = text(value, "the text")
    if body.endswith("\x00"):
        raise ValueError("the text ends in U+0000, which a text record does not keep")
    return body


def int32_values(values: Any, what: str) -> list[int]:
    """Integers that 32 bits hold (ValueError for any other, before
    anything is written)."""
    arr = np.asarray(values)
    if arr.size and arr.dtype.kind not in "iub":
        if arr.dtype.kind != "f" or not np.all(np.isfinite(arr) & (arr == np.round(arr))):
            raise ValueError(f"{what} must be integers, not {arr.dtype}")
    out = [int(v) for v in arr.reshape(-1)]
    bad = next((v for v in out if not _I32[0] <= v <= _I32[1]), None)
    if bad is not None:
        raise ValueError(f"{what}: {bad} does not fit 32 bits ({_I32[0]} to {_I32[1]})")
    return out


def single_list(values: Any, what: str) -> list[float]:
    """Numbers kept in single precision, refused beyond its range."""
    arr = np.asarray(values)
    if arr.size == 0:
        return []
    return [float(v) for v in single_values(exact_doubles(arr, what).reshape(-1), what)]


def double_list(values: Any, what: str) -> list[float]:
    """Numbers kept as doubles, refused when a double does not hold them."""
    arr = np.asarray(values)
    if arr.size == 0:
        return []
    return [float(v) for v in exact_doubles(arr, what).reshape(-1)]


def time_zone(value: object) -> str:
    """A location's time zone: outer white space and trailing U+0000 are
    not kept."""
    zone = text(value, "the time zone")
    if zone.rstrip("\x00").strip(_WHITE_SPACE) != zone:
        raise ValueError(f"the time zone {zone!r} would not read back unchanged: white space at the ends and "
                         "trailing U+0000 are not kept")
    return zone


def supplemental(value: object) -> str:
    """A location's supplemental text: trailing U+0000 is not kept."""
    body = text(value, "the supplemental text")
    if body.endswith("\x00"):
        raise ValueError("the supplemental text ends in U+0000, which is not kept")
    return body
