"""How the records of a KEL file are laid out as xarray variables: their
names, their time axes and dimensions, and the group each belongs to.

Variables. A series (its block records taken together) is one variable,
named from its B, C, E and F parts: /BASIN/G5/FLOW//1HOUR/OBS/ is
``G5_FLOW_1HOUR_OBS``. The grids of one A, B, C and F whose D part holds a
date are one (time, y, x) variable named from B, C and F
(/BASIN/G/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/ is ``G_PRECIP_RADAR``);
when two of them start at the same time, the grids are split by the length
of their period, which ends the name (``G_PRECIP_RADAR_1HOUR``,
``G_PRECIP_RADAR_3HOUR``) and is the attr ``period``; a grid whose D part holds no date is a (y, x) variable named from B to F.
Characters other than ASCII letters, digits and "_" become "_", empty parts
are left out and a name that would not start with a letter starts with
"v_", so that names are the ones CF tools accept (`kelkit.xarray_cf`). Names are unique without regard to case (two names that
differ only in case would be one directory in a Zarr store on a
case-insensitive file system): in pathname order, a name already taken gets
"_2", "_3", ... The pathname (D and E empty for a variable of many records),
its six parts (``part_a`` to ``part_f``), the stored units (``kel_units``;
``units`` is their UDUNITS spelling where `kelkit.xarray_cf` knows it),
``long_name`` and ``kind`` are in the variable's attrs, with the CF attrs
that module sets.

Dimensions of a whole-file dataset. No two kinds of time share an axis:

- ``time_<E>`` (``time_1HOUR``, ``time_15MIN``): the regular series of one
  interval, at every time of that interval's calendar from the first to
  the last value (not missing) stored among them, cut to the window. A
  value is stamped at the start of its interval; where a series has no
  value the variable holds NaN.
- ``time_<name>``: the times of the irregular series ``<name>``, or the
  start times (D parts) of the grids of the grid variable ``<name>``.
- ``y_<name>``, ``x_<name>``: the rows and columns of the grid variable
  ``<name>``, so grids of different shapes never meet.

Groups (`open_datatree`): ``/regular/<E>`` holds the regular series of one
interval, ``/irregular/<name>`` one irregular series and ``/grid/<name>``
one grid variable; inside a group the dimensions are plain ``time``,
``y`` and ``x``.

Coordinates. Times are naive datetime64 in the installed pandas' default
unit, or with ``decode_times=False`` int64 seconds since 1970-01-01 with
CF ``units`` and ``calendar`` attrs. A grid whose cell size is set has
``x`` and ``y`` coordinates at the cell centres, measured from the outer
corner of its first cell (row 0, column 0) in the units of the cell size:
column i is at (i + 0.5) * cell_size and row j at (j + 0.5) * cell_size.
The file stores no origin, so these are distances within the grid, not
map coordinates.
"""

from __future__ import annotations

import dataclasses
import datetime as _dt
import warnings
from collections.abc import Iterable
from typing import Any

import numpy as np
import numpy.typing as npt
import xarray as xr
from xarray.core import indexing

from . import _access, _dates, grids, window, xarray_cf
from .interval_calendar import calendar_times
from ._file import File
from .pathnames import Interval, Pathname
from ._types import TimeBound
from .records import CatalogEntry, Kind, SeriesEntry
from .series_read import irregular_records_meeting
from .xarray_arrays import GridArray, SeriesArray, Source

__all__ = ["Coordinate", "Member", "layout", "dataset", "group_datasets"]



@dataclasses.dataclass
class Coordinate:
    """A dimension and its index coordinate: the dimension (name in a whole-file dataset and
    name inside its group), values and attrs. `times` marks int64 ticks
    since 1970 to be shown as datetimes (or seconds)."""

    dim: str
    local: str
    values: np.ndarray | None  # None: a dimension without a coordinate
    attrs: dict[str, Any]
    times: bool = False
    ends: np.ndarray | None = None  # the end of each time's period (ticks), for CF time bounds


@dataclasses.dataclass
class Member:
    """One variable: name, group, its dimensions' coordinates (in order),
    data (lazy or in memory), attrs and the chunk sizes its storage
    prefers along each dimension (by local dimension name)."""

    name: str
    group: str
    coords: list[Coordinate]
    data: Any
    attrs: dict[str, Any]
    chunks: dict[str, Any]


class _Names:
    """Unique variable names, taken in pathname order."""

    def __init__(self) -> None:
        self.taken: set[str] = set()

    def take(self, parts: Iterable[str], fallback: str) -> str:
        words = [w for w in (xarray_cf.cf_word(p) for p in parts) if w]
        base = xarray_cf.cf_name("_".join(words) or fallback)
        name, n = base, 1
        while name.upper() in self.taken:
            n += 1
            name = f"{base}_{n}"
        self.taken.add(name.upper())
        return name


def _part_attrs(p: Pathname) -> dict[str, str]:
    return {f"part_{n}": getattr(p, n) for n in Pathname.PARTS}


def _long_name(p: Pathname) -> str:
    text = f"{p.c} at {p.b}" if p.b and p.c else p.c or p.b or str(p)
    return f"{text} ({p.f})" if p.f else text


def _ticks(t: _dt.datetime | np.datetime64) -> int:
    return int(np.datetime64(t).astype(_dates.DT64).astype(np.int64))


def _in_window(t: np.ndarray, start_t: int | None, end_t: int | None) -> np.ndarray:
    keep = np.ones(t.shape, bool)
    if start_t is not None:
        keep &= t >= start_t
    if end_t is not None:
        keep &= t <= end_t
    return keep


_Axis = tuple[npt.NDArray[np.int64], tuple[int, ...]]


def _regular_axis(entries: list[SeriesEntry], start_t: int | None, end_t: int | None, interval: Interval) -> _Axis:
    starts = [_ticks(e.start) for e in entries if e.start is not None]
    ends = [_ticks(e.end) for e in entries if e.end is not None]
    if not starts or not ends:
        return np.empty(0, np.int64), ()
    lo, hi = min(starts), max(ends)
    lo = lo if start_t is None else max(lo, start_t)
    hi = hi if end_t is None else min(hi, end_t)
    if lo > hi:
        return np.empty(0, np.int64), ()
    return calendar_times(interval, lo, hi)


def _irregular_axis(kel: File, entry: SeriesEntry, start_t: int | None, end_t: int | None) -> _Axis:
    """The stored times of an irregular series (its times only: the values
    are read when used), sorted, each once, cut to the window; a chunk per
    record."""
    found = []
    for pathname in irregular_records_meeting(kel, list(entry.blocks), start_t, end_t):
        got = _access.read_native(kel, "read_ts_times", pathname)
        if got is None:
            continue
        times, granularity = got
        day = _dates.d_part_day(Pathname.parse(pathname).d) if pathname.count("/") == 7 else None
        # Times count from the midnight of the record's D part (day 0 when
        # it holds no date) in units of the record's granularity.
        base = _dates.day_to_ticks(0 if day is None else day)
        t = base + times.astype(np.int64) * (int(granularity) * _dates.TICKS_PER_SECOND)
        found.append(t[_in_window(t, start_t, end_t)])
    if not found:
        return np.empty(0, np.int64), ()
    axis = np.unique(np.concatenate(found))
    firsts = sorted({int(np.searchsorted(axis, t.min())) for t in found if t.size} | {0})
    bounds = firsts + [axis.size]
    return axis, tuple(b - a for a, b in zip(bounds, bounds[1:]) if b > a)


def _time_coordinate(dim: str, times: np.ndarray, meaning: str) -> Coordinate:
    return Coordinate(dim, "time", times, {"long_name": meaning}, times=True)


def _series_members(kel: File, source: Source, entries: list[SeriesEntry], names: dict[str, str],
                    start_t: int | None, end_t: int | None) -> list[Member]:
    members = []
    regular: dict[str, tuple[Interval, list[SeriesEntry]]] = {}
    for entry in entries:
        if entry.kind is not Kind.REGULAR:
            continue
        try:
            interval = Interval.parse(entry.parts.e)
        except ValueError as exc:
            warnings.warn(f"{kel.path}: {entry.pathname} left out: {exc}", stacklevel=4)
            continue
        regular.setdefault(entry.parts.e.strip().upper(), (interval, []))[1].append(entry)
    for e_part, (interval, group) in regular.items():
        axis, chunks = _regular_axis(group, start_t, end_t, interval)
        key = xarray_cf.cf_word(e_part)
        time = _time_coordinate(f"time_{key}", axis, "start of each value's interval")
        if any(xarray_cf.is_period(e.data_type) for e in group):
            time.ends = interval_ends(interval, axis)
        for entry in group:
            members.append(_series_member(source, entry, names[entry.pathname], f"/regular/{key}", time, chunks))
    for entry in entries:
        if entry.kind is Kind.IRREGULAR:
            name = names[entry.pathname]
            axis, chunks = _irregular_axis(kel, entry, start_t, end_t)
            time = _time_coordinate(f"time_{name}", axis, "time of each value")
            members.append(_series_member(source, entry, name, f"/irregular/{name}", time, chunks))
    return members


def _series_member(source: Source, entry: SeriesEntry, name: str, group: str, time: Coordinate,
                   chunks: tuple[int, ...]) -> Member:
    p = entry.parts
    attrs = {"long_name": _long_name(p), "units": entry.units, "data_type": entry.data_type,
             "kind": str(entry.kind), "pathname": entry.pathname, **_part_attrs(p)}
    assert time.values is not None
    data = indexing.LazilyIndexedArray(SeriesArray(source, entry.pathname, time.values))
    return Member(name, group, [time], data, attrs, {"time": chunks} if chunks else {})


@dataclasses.dataclass
class _GridGroup:
    pathname: str  # D and E empty for dated grids
    dated: bool
    members: list[tuple[int | None, str]]  # (start in ticks or None, pathname)
    period: str = ""  # the length of the periods, when a group is split by it

    @property
    def key(self) -> str:
        return f"{self.pathname} {self.period}"


def _period(p: Pathname) -> str:
    """The length of a grid's period (D to E) as 15MIN, 3HOUR or 1DAY; ""
    when the E part holds no date."""
    start, end = _dates.parse_d_part(p.d), _dates.parse_d_part(p.e)
    if start is None or end is None:
        return ""
    minutes = int((end - start).astype(np.int64))
    for unit, size in (("DAY", 1440), ("HOUR", 60)):
        if minutes and minutes % size == 0:
            return f"{minutes // size}{unit}"
    return f"{minutes}MIN"


def _grid_groups(kel: File, entries: list[CatalogEntry]) -> list[_GridGroup]:
    """Grids by parts A, B, C and F; a group in which two grids start at the
    same time is split by the length of their periods (hourly and 3-hourly
    totals of one product become two variables)."""
    found: dict[tuple[str, ...], _GridGroup] = {}
    for entry, p in _access.parsed_records(kel, None, (Kind.GRID,), entries):
        t = _dates.parse_d_part(p.d)
        if t is None:
            key: tuple[str, ...] = ("undated", entry.pathname.upper())
            group = found.setdefault(key, _GridGroup(entry.pathname, False, []))
        else:
            key = (p.a.upper(), p.b.upper(), p.c.upper(), p.f.upper())
            group = found.setdefault(key, _GridGroup(str(p.replace(d="", e="")), True, []))
        group.members.append((None if t is None else _ticks(t), entry.pathname))
    out = []
    for group in found.values():
        starts = [t for t, _ in group.members]
        if not group.dated or len(set(starts)) == len(starts):
            out.append(group)
            continue
        by_period: dict[str, list[tuple[int | None, str]]] = {}
        for start, pathname in group.members:
            by_period.setdefault(_period(Pathname.parse(pathname)), []).append((start, pathname))
        out += [_GridGroup(group.pathname, True, members, period) for period, members in sorted(by_period.items())]
    return out


def _grid_member(kel: File, source: Source, group: _GridGroup, name: str, start_t: int | None,
                 end_t: int | None) -> Member:
    p = Pathname.parse(group.pathname)
    coords: list[Coordinate] = []
    dated = sorted((t, q) for t, q in group.members if t is not None)
    if group.dated:
        dated = [(t, q) for t, q in dated if (start_t is None or t >= start_t) and (end_t is None or t <= end_t)]
        starts = np.array([t for t, _ in dated], np.int64)
        if starts.size and (np.diff(starts) == 0).any():
            kept = np.concatenate(([True], np.diff(starts) != 0))
            dropped = [q for (_, q), k in zip(dated, kept) if not k]
            warnings.warn(f"{kel.path}: grids starting at the same time as another of {group.pathname} with "
                          f"the same period left "
                          f"out: {', '.join(dropped)}", stacklevel=4)
            dated = [m for m, k in zip(dated, kept) if k]
            starts = starts[kept]
        coords.append(_time_coordinate(f"time_{name}", starts, "start of each grid's period"))
        parsed = [_dates.parse_d_part(Pathname.parse(q).e) for _, q in dated]
        ends = [e for e in parsed if e is not None]
        if ends and len(ends) == len(parsed):
            coords[-1].ends = np.array([_ticks(e) for e in ends], np.int64)
    first = dated[0][1] if dated else group.members[0][1]
    values, info = grids.read_grid_with_info(kel, first)
    ny, nx = values.shape
    cell = float(info["cell_size"])
    for dim, n, across in (("y", ny, "rows"), ("x", nx, "columns")):
        centres = attrs = None
        if cell > 0 and np.isfinite(cell):
            centres = (np.arange(n) + 0.5) * cell
            attrs = {"long_name": f"centre of the grid's {across}, from the outer corner of its first cell",
                     "cell_size": cell}
        coords.append(Coordinate(f"{dim}_{name}", dim, centres, attrs or {}))
    attrs = {"long_name": _long_name(p), "units": info["data_units"], "kind": "grid", "pathname": group.pathname,
             **_part_attrs(p), "grid_type": int(info["grid_type"]), "cell_size": cell}
    if group.period:
        attrs["period"] = group.period
    if group.dated:
        data: Any = indexing.LazilyIndexedArray(GridArray(source, [q for _, q in dated], ny, nx))
        chunks = {"time": 1, "y": ny, "x": nx}
    else:
        data, chunks = values, {}
    return Member(name, f"/grid/{name}", coords, data, attrs, chunks)


def layout(path: Any, filter: str | None, start: TimeBound, end: TimeBound, drop: set[str],
           storage_options: dict[str, Any] | None = None) -> tuple[list[Member], Source]:
    """The variables of the file at `path` (a path, a URL or a file object)
    whose records match `filter`, within the window start..end (bounds read
    as the series readers read them), without those named in `drop` (by
    variable name or pathname)."""
    start_t, end_t = window.window_bounds(start, end)
    source = Source(path, storage_options)
    with File(path, storage_options=storage_options) as kel:
        listed, others = kel.contents(filter)
        grid_groups = _grid_groups(kel, others)
        # Names are given in pathname order over series and grids together.
        # (key, pathname, name parts, fallback name) of every variable.
        named: list[tuple[str, str, list[str], str]] = []
        for entry in listed:
            p = entry.parts
            named.append((entry.pathname, entry.pathname, [p.b, p.c, p.e, p.f], "series"))
        for g in grid_groups:
            p = Pathname.parse(g.pathname)
            parts = [p.b, p.c, p.f, g.period] if g.dated else [p.b, p.c, p.d, p.e, p.f]
            named.append((g.key, g.pathname, parts, "grid"))
        taken = _Names()
        names: dict[str, str] = {}
        dropped = {d.upper() for d in drop}
        wanted = set()
        for key, pathname, parts, fallback in sorted(named, key=lambda n: (n[0].upper(), n[0])):
            names[key] = name = taken.take(parts, fallback)
            if name not in drop and pathname.upper() not in dropped:
                wanted.add(key)
        members = _series_members(kel, source, [e for e in listed if e.pathname in wanted], names, start_t, end_t)
        for g in grid_groups:
            if g.key in wanted:
                members.append(_grid_member(kel, source, g, names[g.key], start_t, end_t))
    return members, source


def interval_ends(interval: Interval, t: np.ndarray) -> np.ndarray:
    """The end of the interval that starts at each of the times `t` (ticks)."""
    if interval.seconds is not None:
        return t + interval.seconds * _dates.TICKS_PER_SECOND
    assert interval.months is not None
    months = t.view(_dates.DT64).astype("datetime64[M]") + np.timedelta64(interval.months, "M")
    return months.astype(_dates.DT64).view(np.int64)


# xarray.Variable takes type arguments from xarray 2026.12 on and none
# before: its annotations here say so for both (type-arg where they are
# missing, unused-ignore where none are wanted).
def _time_variable(dims: tuple[str, ...], ticks: np.ndarray, attrs: dict[str, Any], decode_times: bool,
                   encoding: dict[str, Any]) -> xr.Variable:  # type: ignore[type-arg, unused-ignore]
    if decode_times:
        return xr.Variable(dims, ticks.view(_dates.DT64), attrs, encoding)
    seconds = ticks // _dates.TICKS_PER_SECOND
    return xr.Variable(dims, seconds, {**attrs, "units": "seconds since 1970-01-01 00:00:00",
                                       "calendar": "proleptic_gregorian"}, {"_FillValue": None})


def _coordinate_variables(c: Coordinate, dim: str,
                          decode_times: bool) -> dict[str, xr.Variable]:  # type: ignore[type-arg, unused-ignore]
    """The coordinate variable of `c` on `dim`, and its time bounds when
    its times have periods."""
    assert c.values is not None
    if not c.times:
        attrs = {**c.attrs, **xarray_cf.grid_axis_attrs(c.local)}
        return {dim: xr.Variable((dim,), c.values, attrs, {"_FillValue": None})}
    attrs = {**c.attrs, "standard_name": "time", "axis": "T"}
    encoding = xarray_cf.time_encoding(c.values, _dates.TICKS_PER_SECOND)
    out = {}
    if c.ends is not None:
        bounds = dim + xarray_cf.BOUNDS_SUFFIX
        attrs["bounds"] = bounds
        pairs = np.ascontiguousarray(np.stack([c.values, c.ends], axis=1))
        encoding_b = xarray_cf.time_encoding(pairs.reshape(-1), _dates.TICKS_PER_SECOND)
        out[bounds] = _time_variable((dim, "nv"), pairs, {}, decode_times, encoding_b)
        encoding = encoding_b if "units" in encoding_b else encoding
    out[dim] = _time_variable((dim,), c.values, attrs, decode_times, encoding)
    return out


def _cf_attrs(m: Member, dims: tuple[str, ...]) -> dict[str, Any]:
    attrs = dict(m.attrs)
    stored = attrs.pop("units", "")
    time_dim = next((d for d, c in zip(dims, m.coords) if c.times), None)
    return {**attrs, **xarray_cf.variable_attrs(stored, attrs.get("part_c", ""), attrs.get("data_type", ""),
                                                time_dim)}


def dataset(members: list[Member], attrs: dict[str, Any], decode_times: bool, local: bool = False) -> xr.Dataset:
    """The members as one Dataset: with the whole-file dimension names, or
    (`local`) with the names inside a group."""
    variables: dict[str, xr.Variable] = {}  # type: ignore[type-arg, unused-ignore]
    coords: dict[str, xr.Variable] = {}  # type: ignore[type-arg, unused-ignore]
    for m in members:
        dims = tuple(c.local if local else c.dim for c in m.coords)
        encoding = {}
        if m.chunks:
            encoding["preferred_chunks"] = {d: m.chunks[c.local] for d, c in zip(dims, m.coords) if c.local in m.chunks}
        variables[m.name] = xr.Variable(dims, m.data, _cf_attrs(m, dims), encoding)
        for dim, c in zip(dims, m.coords):
            if c.values is not None and dim not in coords:
                for name, var in _coordinate_variables(c, dim, decode_times).items():
                    (coords if name == dim else variables)[name] = var
    return xr.Dataset(variables, coords=coords, attrs=attrs)


def group_datasets(members: list[Member], attrs: dict[str, Any], decode_times: bool) -> dict[str, xr.Dataset]:
    """One Dataset per group, by group path ("/" first, then every level:
    "/regular", "/regular/1HOUR", ...), with the names inside a group."""
    by_group: dict[str, list[Member]] = {}
    for m in members:
        by_group.setdefault(m.group, []).append(m)
    out: dict[str, xr.Dataset] = {"/": xr.Dataset(attrs=attrs)}
    for group in sorted(by_group):
        parent = group.rsplit("/", 1)[0]
        out.setdefault(parent, xr.Dataset())
        out[group] = dataset(by_group[group], {}, decode_times, local=True)
    return out
