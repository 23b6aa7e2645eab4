"""kel ls, info, cat and plot: looking into one file."""

from __future__ import annotations

import json
import sys
from typing import Any

import click
import numpy as np
import pandas as pd

from kelkit import Kind, Pathname

from ._ui import DATETIME, FILTER, KelError, open_kel, print_json, reporting, table, timestamp_text


@click.command("ls")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("filter", required=False, type=FILTER)
@click.option("--full", is_flag=True, help="Every pathname with its record type, blocks one by one.")
@click.option("--json", "as_json", is_flag=True, help="A JSON list instead of a table.")
def ls(file: str, filter: str | None, full: bool, as_json: bool) -> None:
    """List what FILE holds: one line per series (its block records taken
    together) with kind, date range, number of values and units, then one
    line per record of any other kind.

    \b
    Examples:
      kel ls gauges.kel
      kel ls gauges.kel '/BASIN/*/FLOW/' --json
      kel ls gauges.kel --full
    """
    with open_kel(file) as kel, reporting(file):
        if full:
            entries = kel.records(filter)
            if as_json:
                print_json([{"pathname": e.pathname, "record_type": int(e.record_type), "kind": str(e.kind)}
                            for e in entries])
            else:
                table(["pathname", "kind", "type"],
                      [(e.pathname, e.kind, int(e.record_type)) for e in entries], right=["type"])
            return
        series, others = kel.contents(filter)
        rows = [_series_row(e) for e in series] + [_record_row(kel, e) for e in others]
    if as_json:
        print_json(rows)
        return
    table(["pathname", "kind", "start", "end", "values", "units"],
          [(r["pathname"], r["kind"], timestamp_text(r["start"]), timestamp_text(r["end"]),
            "" if r["values"] is None else r["values"], r["units"]) for r in rows],
          right=["values"])


def _series_row(entry: Any) -> dict[str, Any]:
    return {"pathname": entry.pathname, "kind": str(entry.kind), "start": _iso(entry.start),
            "end": _iso(entry.end), "values": entry.count, "units": entry.units,
            "blocks": len(entry.blocks)}


def _record_row(kel: Any, entry: Any) -> dict[str, Any]:
    values, units = None, ""
    if entry.kind is Kind.PAIRED:
        info = kel.paired_info(entry.pathname)
        if info:
            values, units = info[0] * info[1], f"{info[2]} / {info[3]}".strip(" /")
    start = end = None
    if entry.kind is Kind.GRID:
        try:
            parts = Pathname.parse(entry.pathname)
            start, end = _iso(parts.time), _iso(parts.end_time)
        except ValueError:
            pass
    return {"pathname": entry.pathname, "kind": str(entry.kind), "start": start, "end": end,
            "values": values, "units": units, "blocks": 1}


def _iso(value: Any) -> str | None:
    return None if value is None else pd.Timestamp(value).isoformat()


def _stamp(value: Any) -> pd.Timestamp | None:
    return None if value is None else pd.Timestamp(value)


@click.command("info")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("pathname")
@click.option("--json", "as_json", is_flag=True, help="A JSON object instead of a table.")
def info(file: str, pathname: str, as_json: bool) -> None:
    """What the record PATHNAME of FILE holds: kind, type code, sizes,
    units, dates and when it was stored. A series pathname with an empty D
    part (/A/B/C//1HOUR/F/) describes the whole series, all its blocks.

    \b
    Examples:
      kel info gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/
      kel info gauges.kel /BASIN/GAUGE1/FLOW/01JAN2021/1HOUR/OBS/
    """
    with open_kel(file) as kel, reporting(file, pathname):
        fields = kel.describe(pathname)
    stored = fields["stored"] if "stored" in fields else False
    if stored is not False:
        fields["stored"] = stored.strftime("%Y-%m-%d %H:%M:%S UTC") if stored else None
    if "data crc" in fields:
        fields["data crc"] = f"{fields['data crc']:08x}"
    if as_json:
        print_json(fields)
    else:
        table(["field", "value"], [(k, _show(v)) for k, v in fields.items()])


def _show(value: Any) -> str:
    if isinstance(value, pd.Timestamp):
        return timestamp_text(value)
    if isinstance(value, float):
        return f"{value:g}"
    if isinstance(value, (list, tuple)):
        return ", ".join(map(str, value))
    return "" if value is None else str(value)


@click.command("cat")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("pathname")
@click.option("--start", type=DATETIME, help="First time to show (series).")
@click.option("--end", type=DATETIME, help="Last time to show (series).")
@click.option("--format", "fmt", type=click.Choice(["csv", "json"]), default="csv", show_default=True)
def cat(file: str, pathname: str, start: pd.Timestamp | None, end: pd.Timestamp | None, fmt: str) -> None:
    """Print the contents of the record PATHNAME of FILE: a series as time
    and value (a series pathname with an empty D part joins all its
    blocks), paired data as ordinate and curves, a grid row by row, a text
    as it is, arrays and locations by name.

    \b
    Examples:
      kel cat gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ --start 2021-03-01 --end '2021-03-02 12:00'
      kel cat gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ --format json | jq '.[0]'
      kel cat gauges.kel /BASIN/GAUGE1/FLOW-STAGE///RATING/
    """
    out = sys.stdout
    with open_kel(file) as kel, reporting(file, pathname):
        kind = _kind_of(kel, pathname)
        if kind in (Kind.REGULAR, Kind.IRREGULAR):
            frame = kel.read_series(pathname, start, end).rename("value").to_frame()
            frame.index.name = "time"
            _write_frame(frame, fmt, out, index=True)
        elif kind is Kind.PAIRED:
            frame = kel.read_paired(pathname)
            frame.columns = [f"curve {c}" for c in frame.columns]
            frame.index.name = "ordinate"
            _write_frame(frame, fmt, out, index=True)
        elif kind is Kind.GRID:
            grid = kel.read_grid_array(pathname)
            if fmt == "json":
                print_json(_nan_to_none(grid.tolist()))
            else:
                np.savetxt(out, grid, delimiter=",", fmt="%.9g")
        elif kind is Kind.TEXT:
            text = kel[pathname].read()
            if fmt == "json":
                print_json({"text": text})
            else:
                out.write(text if text.endswith("\n") or not text else text + "\n")
        else:
            data = kel[pathname].read()
            if fmt == "json":
                print_json(_nan_to_none(data))
            else:
                _write_mapping(data, out)


def _kind_of(kel: Any, pathname: str) -> Kind:
    return kel.kind_of(pathname)


def _write_frame(frame: pd.DataFrame, fmt: str, out: Any, index: bool) -> None:
    if fmt == "json":
        records = frame.reset_index()
        first = records.columns[0]
        if pd.api.types.is_datetime64_any_dtype(records[first]):
            records[first] = records[first].map(lambda t: t.isoformat())
        out.write(records.to_json(orient="records", double_precision=15, indent=2) + "\n")
    else:
        frame.to_csv(out, index=index, date_format="%Y-%m-%dT%H:%M:%S", float_format="%.15g")


def _write_mapping(data: dict[str, Any], out: Any) -> None:
    """name,value lines; a list gives one line per item, name[i]."""
    out.write("name,value\n")
    for name, value in data.items():
        if isinstance(value, (list, tuple)):
            for i, item in enumerate(value):
                out.write(f"{name}[{i}],{item!r}\n" if isinstance(item, float) else f"{name}[{i}],{item}\n")
        else:
            out.write(f"{name},{json.dumps(value) if isinstance(value, str) else value}\n")


def _nan_to_none(value: Any) -> Any:
    if isinstance(value, float) and not np.isfinite(value):
        return None
    if isinstance(value, list):
        return [_nan_to_none(v) for v in value]
    if isinstance(value, dict):
        return {k: _nan_to_none(v) for k, v in value.items()}
    return value


def _size(text: str) -> tuple[int, int]:
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise click.BadParameter(f"{text!r} is not WIDTHxHEIGHT in pixels, such as 1200x600") from None
    if not (50 <= w <= 20000 and 50 <= h <= 20000):
        raise click.BadParameter(f"{text!r}: width and height are 50 to 20000 pixels")
    return w, h


@click.command("plot")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("pathnames", nargs=-1, required=True)
@click.option("-o", "--output", required=True, type=click.Path(dir_okay=False),
              help="The image to write; its suffix chooses the format (.png, .svg, .pdf).")
@click.option("--start", type=DATETIME, help="First time to plot (series).")
@click.option("--end", type=DATETIME, help="Last time to plot (series).")
@click.option("--size", default="1200x600", show_default=True, help="Image size in pixels, WIDTHxHEIGHT.")
@click.option("--title", help="Title above the plot.")
def plot(file: str, pathnames: tuple[str, ...], output: str, start: pd.Timestamp | None,
         end: pd.Timestamp | None, size: str, title: str | None) -> None:
    """Draw one or more series of FILE on one time axis (or the curves of
    paired data, or one grid as an image) into the image OUTPUT.

    \b
    Examples:
      kel plot gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ /BASIN/GAUGE2/FLOW//1HOUR/OBS/ -o flow.png
      kel plot gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ --start 2021-03-01 --end 2021-03-31 -o march.png
      kel plot radar.kel /BASIN/RADAR/PRECIP/01JAN2021:0100/01JAN2021:0200/QPE/ -o precip.png
    """
    width, height = _size(size)
    from . import _plot

    with open_kel(file) as kel:
        items = []
        for pathname in pathnames:
            with reporting(file, pathname):
                items.append((pathname, _kind_of(kel, pathname)))
        kinds = {kind for _, kind in items}
        if Kind.GRID in kinds and len(items) > 1:
            raise KelError("a grid is drawn alone: give one grid pathname per plot", file)
        if not kinds <= {Kind.REGULAR, Kind.IRREGULAR, Kind.PAIRED, Kind.GRID}:
            bad = next(p for p, k in items if k not in (Kind.REGULAR, Kind.IRREGULAR, Kind.PAIRED, Kind.GRID))
            raise KelError(f"cannot plot a {_kind_of(kel, bad)} record", file, bad)
        if Kind.PAIRED in kinds and kinds != {Kind.PAIRED}:
            raise KelError("paired data and series do not share an axis: plot them separately", file)
        with reporting(file):
            figure = _plot.figure(width, height)
        for pathname, kind in items:
            with reporting(file, pathname):
                if kind is Kind.GRID:
                    grid = kel.read_grid(pathname)
                    _plot.grid(figure, grid.values, pathname, grid.attrs.get("units", ""))
                elif kind is Kind.PAIRED:
                    _plot.paired(figure, kel.read_paired(pathname), pathname)
                else:
                    _plot.series(figure, kel.read_series(pathname, start, end), pathname)
    with reporting(output):
        _plot.save(figure, output, title)
