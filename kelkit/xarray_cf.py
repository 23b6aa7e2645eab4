"""CF attributes of the datasets the xarray engine "kel" gives.

A file's units are free text (``CFS``, ``M3/S``, ``DEG C``); CF tools read
UDUNITS. `cf_units` gives the UDUNITS spelling of the units this module
knows, and the variable keeps the stored text in ``kel_units`` (the
``units`` attr is left out for a text not in the table, so that no tool
reads a unit it does not know). The C part names the quantity; where it is
one of a few well-known ones and the units agree, ``standard_name`` is set.
The data type says how a value relates to its interval: ``cell_methods``
``point`` (INST-VAL, INST-CUM), ``mean`` (PER-AVER) or ``sum`` (PER-CUM),
and period values get time bounds (``<time>_bnds``, the start and end of
each value's interval).
"""

from __future__ import annotations

import importlib.metadata
import re
from typing import Any

import numpy as np
import numpy.typing as npt

__all__ = ["UNITS", "STANDARD_NAMES", "CELL_METHODS", "cf_units", "cf_word", "cf_name", "variable_attrs",
           "time_encoding", "global_attrs", "grid_axis_attrs", "is_period", "BOUNDS_SUFFIX"]

# Stored units text (upper case, blanks squeezed) -> (UDUNITS text, kind).
# The kind is what a standard name needs of its units.
UNITS: dict[str, tuple[str, str]] = {
    "CFS": ("ft3 s-1", "volume_flux"),
    "FT3/S": ("ft3 s-1", "volume_flux"),
    "CMS": ("m3 s-1", "volume_flux"),
    "M3/S": ("m3 s-1", "volume_flux"),
    "M3/SEC": ("m3 s-1", "volume_flux"),
    "L/S": ("L s-1", "volume_flux"),
    "MGD": ("1e6 gallon day-1", "volume_flux"),
    "M": ("m", "length"),
    "FT": ("ft", "length"),
    "FEET": ("ft", "length"),
    "CM": ("cm", "length"),
    "MM": ("mm", "length"),
    "IN": ("in", "length"),
    "INCHES": ("in", "length"),
    "KM": ("km", "length"),
    "MI": ("mi", "length"),
    "MM/H": ("mm h-1", "speed"),
    "MM/HR": ("mm h-1", "speed"),
    "MM/DAY": ("mm day-1", "speed"),
    "IN/HR": ("in h-1", "speed"),
    "M/S": ("m s-1", "speed"),
    "FT/S": ("ft s-1", "speed"),
    "DEG C": ("degC", "temperature"),
    "DEGC": ("degC", "temperature"),
    "C": ("degC", "temperature"),
    "DEG F": ("degF", "temperature"),
    "DEGF": ("degF", "temperature"),
    "F": ("degF", "temperature"),
    "K": ("K", "temperature"),
    "PPM": ("1e-6", "fraction"),
    "PPB": ("1e-9", "fraction"),
    "%": ("percent", "fraction"),
    "PERCENT": ("percent", "fraction"),
    "AC-FT": ("acre ft", "volume"),
    "ACRE-FT": ("acre ft", "volume"),
    "M3": ("m3", "volume"),
    "KM2": ("km2", "area"),
    "MI2": ("mi2", "area"),
}

# C part (upper case) -> standard name by the kind of its units.
STANDARD_NAMES: dict[str, dict[str, str]] = {
    "FLOW": {"volume_flux": "water_volume_transport_in_river_channel"},
    "DISCHARGE": {"volume_flux": "water_volume_transport_in_river_channel"},
    "STAGE": {"length": "water_surface_height_above_reference_datum"},
    "PRECIP": {"length": "lwe_thickness_of_precipitation_amount", "speed": "lwe_precipitation_rate"},
    "PRECIP-INC": {"length": "lwe_thickness_of_precipitation_amount"},
    "PRECIP-CUM": {"length": "lwe_thickness_of_precipitation_amount"},
    "RAIN": {"length": "lwe_thickness_of_precipitation_amount", "speed": "lwe_precipitation_rate"},
    "TEMP": {"temperature": "air_temperature"},
    "TEMPERATURE": {"temperature": "air_temperature"},
    "TEMP-AIR": {"temperature": "air_temperature"},
}

# Data type (upper case) -> the method of cell_methods, and whether a value
# stands for its whole interval (and so gets time bounds).
CELL_METHODS: dict[str, tuple[str, bool]] = {
    "INST-VAL": ("point", False),
    "INST-CUM": ("point", False),
    "PER-AVER": ("mean", True),
    "PER-CUM": ("sum", True),
}

BOUNDS_SUFFIX = "_bnds"

_NOT_CF = re.compile(r"[^A-Za-z0-9_]+")


def _key(text: str) -> str:
    return " ".join(text.upper().split())


def cf_units(stored: str) -> tuple[str, str] | None:
    """(UDUNITS text, kind) of a stored units text, None when unknown."""
    return UNITS.get(_key(stored))


def cf_word(text: str) -> str:
    """`text` with every run of characters other than letters, digits and
    "_" as one "_" (a part of a name: "IR-MONTH" is "IR_MONTH")."""
    return _NOT_CF.sub("_", text).strip("_")


def cf_name(text: str) -> str:
    """`text` as a name CF tools accept: letters, digits and "_", starting
    with a letter."""
    name = cf_word(text)
    return name if name[:1].isalpha() else f"v_{name}" if name else "v"


def variable_attrs(units: str, c_part: str, data_type: str, time_dim: str | None) -> dict[str, Any]:
    """The CF attrs of a variable with these stored units, C part and data
    type, whose time dimension (if any) is `time_dim`."""
    out: dict[str, Any] = {"kel_units": units}
    found = cf_units(units)
    if found is not None:
        out["units"] = found[0]
        name = STANDARD_NAMES.get(_key(c_part), {}).get(found[1])
        if name is not None:
            out["standard_name"] = name
    method = CELL_METHODS.get(_key(data_type))
    if method is not None and time_dim is not None:
        out["cell_methods"] = f"{time_dim}: {method[0]}"
    return out


def grid_axis_attrs(axis: str) -> dict[str, str]:
    """CF attrs of a grid's x or y coordinate. The file stores no unit for
    the cell size; the grids of the hydrologic grid systems are laid out in
    metres, so metres are what these coordinates claim."""
    if axis not in ("x", "y"):
        return {}
    return {"axis": axis.upper(), "standard_name": f"projection_{axis}_coordinate", "units": "m"}


def is_period(data_type: str) -> bool:
    method = CELL_METHODS.get(_key(data_type))
    return method is not None and method[1]


def _exact_int32(values: npt.NDArray[np.int64]) -> bool:
    return bool(values.size == 0 or (np.min(values) >= -(2**31) and np.max(values) < 2**31))


def time_encoding(ticks: npt.NDArray[np.int64], ticks_per_second: int) -> dict[str, Any]:
    """netCDF encoding of a time axis (int64 ticks since 1970): the coarsest
    of days, hours, minutes and seconds that holds every time exactly, as
    int32 when the counts fit and double otherwise; no fill value."""
    for unit, seconds in (("days", 86400), ("hours", 3600), ("minutes", 60), ("seconds", 1)):
        step = seconds * ticks_per_second
        if not ticks.size or not (ticks % step).any():
            counts = ticks // step
            dtype = "int32" if _exact_int32(counts) else "float64"
            if dtype == "float64" and counts.size and np.max(np.abs(counts)) >= 2**53:
                continue
            return {"units": f"{unit} since 1970-01-01", "calendar": "proleptic_gregorian",
                    "dtype": dtype, "_FillValue": None}
    # Sub-second times: let xarray choose its units.
    return {"calendar": "proleptic_gregorian", "_FillValue": None}


def global_attrs(path: str) -> dict[str, Any]:
    """Conventions, title, history and source of a dataset read from `path`."""
    try:
        version = importlib.metadata.version("ovikel")
    except importlib.metadata.PackageNotFoundError:
        version = "unknown"
    name = path.replace("\\", "/").rsplit("/", 1)[-1]
    return {"Conventions": "CF-1.8", "title": f"KEL file {name}",
            "history": f"read from the KEL file {path} by kelkit {version}", "source": path}
