"""One series or several: the values of a window (downsampled for a plot
so that peaks survive), its summary, a page of its table, and downloads."""

from __future__ import annotations

import io
import json
import re
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from kelkit import Kind, Pathname
from kelkit.window import window_ns

from .._state import ServedFile
from ._common import POINTS_CAP, READ_CAP, WebError, bounded, iso, number, numbers
from .listing import find

if TYPE_CHECKING:
    import pandas as pd

#: Series one page overlays, at most.
SERIES_CAP = 8
#: Rows of the table of values per page.
TABLE_ROWS = 100
#: The download formats, with their media types.
FORMATS = {"csv": "text/csv; charset=utf-8", "parquet": "application/vnd.apache.parquet",
           "json": "application/json"}

_NS_LOW = -(2**63) + 1  # pandas' nanosecond timestamps end here and at -_NS_LOW
_SERIES_KINDS = (str(Kind.REGULAR), str(Kind.IRREGULAR))


def series_item(sf: ServedFile, pathname: str) -> dict[str, Any]:
    """The listing's item of the series `pathname` names (a block pathname
    names its series); WebError for a pathname that names none."""
    if not pathname:
        raise WebError(400, "pathname is missing")
    try:
        p = Pathname.parse(pathname)
        key = f"/{p.a}/{p.b}/{p.c}//{p.e}/{p.f}/"
    except ValueError:
        raise WebError(400, f"{pathname!r} is not a pathname of six parts (/A/B/C/D/E/F/)") from None
    item = find(sf, key)
    if item is not None and item["kind"] not in _SERIES_KINDS:
        raise WebError(400, f"{item['pathname']} is a {item['kind']} record, not a series")
    if item is None:
        other = find(sf, pathname)
        if other is not None:
            raise WebError(400, f"{other['pathname']} is a {other['kind']} record, not a series")
        with sf.lock:
            # A series the listing passed over (a record it cannot read):
            # the error that names the record, rather than "no such series".
            try:
                sf.kel().describe(key)
            except KeyError:
                pass
        raise WebError(404, f"{sf.name} holds no series {pathname}")
    return item


def _ns(text: str | None) -> int | None:
    if text is None:
        return None
    return int(np.datetime64(text, "ns").astype(np.int64))


def read_window(sf: ServedFile, pathname: str, start: str | None, end: str | None,
                cap: int = READ_CAP) -> tuple[dict[str, Any], pd.Series[float]]:
    """The series' item and its values from `start` to `end` (kelkit's window
    rule: an end date covers its whole period), the window first cut to the
    values stored, so that a window of centuries reads what the file holds.
    A window of more than `cap` values is refused before it is read."""
    import pandas as pd

    item = series_item(sf, pathname)
    try:
        ws, we = window_ns(start or None, end or None)
    except (ValueError, TypeError, OverflowError) as exc:
        raise WebError(400, f"window {start or ''} to {end or ''}: {exc}") from None
    first, last = _ns(item["start"]), _ns(item["end"])
    empty: pd.Series[float] = pd.Series(np.array([], dtype=np.float64), index=pd.DatetimeIndex([], name="time"),
                                        name=item["pathname"])
    empty.attrs = {"units": item["units"], "data_type": item["data_type"]}
    if first is None or last is None:
        return item, empty
    lo = first if ws is None else max(ws, first)
    hi = last if we is None else min(we, last)
    if lo > hi:
        return item, empty
    seconds = Pathname.parse(item["pathname"]).interval.seconds if item["kind"] == "regular" else None
    expected = (hi - lo) // (seconds * 10**9) + 1 if seconds else int(item["count"])
    if expected > cap:
        raise WebError(413, f"the window holds about {expected:,} values of {item['pathname']}; at most {cap:,} "
                            "are read for one request: choose a shorter window (start and end)")
    with sf.lock:
        s = sf.kel().read_series(item["pathname"], pd.Timestamp(lo, unit="ns"), pd.Timestamp(hi, unit="ns"))
    if len(s) > cap:
        raise WebError(413, f"the window holds {len(s):,} values of {item['pathname']}; at most {cap:,} are read "
                            "for one request: choose a shorter window (start and end)")
    return item, s


def downsample(s: pd.Series[float], n_out: int) -> npt.NDArray[np.int64]:
    """The positions of at most `n_out` values of `s` that keep its shape:
    MinMaxLTTB (the minimum and maximum of each stretch, then the points
    that keep the most area), with a missing value kept where a stretch
    holds one, so that gaps stay gaps."""
    from tsdownsample import MinMaxLTTBDownsampler, NaNMinMaxLTTBDownsampler

    x = s.index.to_numpy().astype(np.int64)
    y = np.ascontiguousarray(s.to_numpy(dtype=np.float64))
    y = np.where(np.isinf(y), np.nan, y)
    n_out = max(4, n_out - n_out % 2)
    if np.isnan(y).any():
        idx = NaNMinMaxLTTBDownsampler().downsample(x, y, n_out=n_out)
    else:
        idx = MinMaxLTTBDownsampler().downsample(x, y, n_out=n_out)
    return np.asarray(idx, dtype=np.int64)


def _times(index: pd.Index[Any]) -> list[str]:
    return [str(t) for t in np.datetime_as_string(index.to_numpy().astype("datetime64[s]"))]


def values_context(sf: ServedFile, pathname: str, start: str | None, end: str | None,
                   max_points: str | None) -> dict[str, Any]:
    """{"pathname", "units", "data_type", "times", "values"} of a window;
    with more values than `max_points` (at most POINTS_CAP), those that
    keep its peaks. "count" is the number of values in the window,
    "downsampled" whether fewer were sent."""
    limit = bounded(max_points, "max_points", POINTS_CAP, 4, POINTS_CAP)
    item, s = read_window(sf, pathname, start, end)
    count = len(s)
    if count > limit:
        s = s.iloc[downsample(s, limit)]
    return {"pathname": item["pathname"], "units": s.attrs.get("units", item["units"]),
            "data_type": s.attrs.get("data_type", item["data_type"]), "kind": item["kind"],
            "times": _times(s.index), "values": numbers(s.to_numpy()), "count": count,
            "downsampled": len(s) < count}


def summary(s: pd.Series[float]) -> dict[str, Any]:
    """First, last, count, missing, min, max and mean of a window."""
    v = s.to_numpy(dtype=np.float64)
    present = np.flatnonzero(~np.isnan(v))
    out: dict[str, Any] = {"count": int(len(v)), "missing": int(len(v) - len(present)),
                           "first": None, "first_time": None, "last": None, "last_time": None,
                           "min": None, "max": None, "mean": None}
    if len(present):
        out.update({"first": number(v[present[0]]), "first_time": iso(s.index[present[0]]),
                    "last": number(v[present[-1]]), "last_time": iso(s.index[present[-1]])})
        with np.errstate(all="ignore"):
            out.update({"min": number(np.nanmin(v)), "max": number(np.nanmax(v)), "mean": number(np.nanmean(v))})
    return out


def series_context(sf: ServedFile, pathnames: list[str], start: str | None, end: str | None,
                   row: str | None) -> dict[str, Any]:
    """The page of one or more series over one window: each series' item
    and summary, and a page of the first one's values from `row` on."""
    if not pathnames:
        raise WebError(400, "pathname is missing: name a series (pathname=/A/B/C//E/F/)")
    if len(pathnames) > SERIES_CAP:
        raise WebError(400, f"at most {SERIES_CAP} series are shown together")
    first_row = bounded(row, "row", 0, 0, READ_CAP)
    shown: list[dict[str, Any]] = []
    table: dict[str, Any] = {}
    for n, pathname in enumerate(pathnames):
        item, s = read_window(sf, pathname, start, end)
        shown.append({"item": item, "summary": summary(s), "units": s.attrs.get("units", item["units"])})
        if n == 0:
            page = s.iloc[first_row:first_row + TABLE_ROWS]
            table = {"pathname": item["pathname"], "row": first_row, "rows": TABLE_ROWS, "total": len(s),
                     "times": _times(page.index), "values": numbers(page.to_numpy())}
    return {"file": {"id": sf.id, "name": sf.name}, "pathnames": [s["item"]["pathname"] for s in shown],
            "start": start or "", "end": end or "", "series": shown, "table": table}


def _filename(pathname: str, extension: str) -> str:
    stem = re.sub(r"[^A-Za-z0-9.+-]+", "_", pathname).strip("_") or "series"
    return f"{stem}.{extension}"


def export(sf: ServedFile, pathname: str, start: str | None, end: str | None,
           fmt: str | None) -> tuple[bytes, str, str]:
    """The window as a file: (body, media type, file name). CSV and JSON
    write each value as the shortest text that reads back to it, a missing
    value as an empty field or null; Parquet has columns time and value."""
    fmt = (fmt or "csv").lower()
    if fmt not in FORMATS:
        raise WebError(400, f"format must be one of {', '.join(FORMATS)}, not {fmt!r}")
    item, s = read_window(sf, pathname, start, end)
    times = _times(s.index)
    values = numbers(s.to_numpy())
    if fmt == "csv":
        lines = ["time,value"] + [f"{t},{'' if v is None else repr(v)}" for t, v in zip(times, values)]
        body = ("\n".join(lines) + "\n").encode()
    elif fmt == "json":
        body = json.dumps({"pathname": item["pathname"], "units": s.attrs.get("units", item["units"]),
                           "data_type": s.attrs.get("data_type", item["data_type"]),
                           "times": times, "values": values}).encode()
    else:
        import pandas as pd

        frame = pd.DataFrame({"time": s.index.to_numpy(), "value": s.to_numpy(dtype=np.float64)})
        buffer = io.BytesIO()
        frame.to_parquet(buffer, index=False)
        body = buffer.getvalue()
    return body, FORMATS[fmt], _filename(item["pathname"], fmt)
