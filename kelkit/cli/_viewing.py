"""kel ls, info, cat and plot: looking into one file."""

from __future__ import annotations

import json
import sys
from collections.abc import Iterable
from typing import Any

import click
import numpy as np
import pandas as pd

from kelkit import Kind, Pathname, SpaceUse

from ._output import (emit, emit_one, float32_values, iso_times, output_options, value_array, write_csv_rows,
                      write_records_json, write_table_csv)
from ._ui import (DATETIME, FILTER, KelError, check_output, complete_pathnames, open_kel, plain, reporting, table,
                  timestamp_text)


@click.command("ls")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("filter", required=False, type=FILTER)
@click.option("--full", is_flag=True, help="Every pathname with its record type, blocks one by one.")
@click.option("--long", "long_", is_flag=True,
              help="After the table, the file's size and its dead space (bytes and share), which kel squeeze "
                   "gives back.")
@output_options
def ls(file: str, filter: str | None, full: bool, fmt: str, long_: bool) -> None:
    """List what FILE holds: one line per series (its block records taken
    together) with kind, date range, number of values and units, then one
    line per record of any other kind.

    \b
    Examples:
      kel ls gauges.kel
      kel ls gauges.kel '/BASIN/*/FLOW/' --json
      kel ls gauges.kel --full --ndjson | jq -r .pathname
      kel ls gauges.kel --long
    """
    with open_kel(file) as kel, reporting(file):
        use = kel.space_use() if long_ else None
        if full:
            entries = kel.records(filter)
            rows = [{"pathname": e.pathname, "kind": str(e.kind), "record_type": int(e.record_type)}
                    for e in entries]
            emit(fmt, ["pathname", "kind", "record_type"], rows,
                 lambda rows: table(["pathname", "kind", "type"],
                                    [(r["pathname"], r["kind"], r["record_type"]) for r in rows], right=["type"]))
            _space_line(file, fmt, use)
            return
        series, others = kel.contents(filter)
        rows = [_series_row(e) for e in series] + [_record_row(kel, e) for e in others]
    emit(fmt, ["pathname", "kind", "start", "end", "values", "units", "blocks"], rows, _ls_table)
    _space_line(file, fmt, use)


def _space_line(file: str, fmt: str, use: SpaceUse | None) -> None:
    """ls --long: the file's size and dead space under the table (the
    machine formats keep their rows; `kel info FILE --json` gives the
    figures)."""
    if use is None or fmt != "table":
        return
    click.echo(f"{file}: {use.size_text}, {use.live_records} records, {use.dead_text} dead"
               + ("; kel squeeze gives it back" if use.dead_bytes else ""))


def _ls_table(rows: Iterable[dict[str, Any]]) -> None:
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


@click.command("info")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("pathname", required=False, shell_complete=complete_pathnames)
@output_options
def info(file: str, pathname: str | None, fmt: str) -> None:
    """What the record PATHNAME of FILE holds: kind, type code, sizes,
    units, dates and when it was stored (UTC). A block pathname describes
    that block; a series pathname with an empty D part (/A/B/C//1HOUR/F/)
    describes the whole series, all its blocks. Without PATHNAME, the file:
    its size, live records and dead space (bytes and share), which kel
    squeeze gives back.

    \b
    Examples:
      kel info gauges.kel
      kel info gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/
      kel info gauges.kel /BASIN/GAUGE1/FLOW/01JAN2021/1HOUR/OBS/ --json
    """
    with open_kel(file) as kel, reporting(file, pathname):
        fields = kel.describe(pathname)
    if fields.get("stored"):
        fields["stored"] = pd.Timestamp(fields["stored"]).strftime("%Y-%m-%dT%H:%M:%SZ")
    if "data crc" in fields:
        fields["data crc"] = f"{fields['data crc']:08x}"
    emit_one(fmt, fields)


def _is_block(pathname: str) -> bool:
    """A pathname with a D part names one record (a block of a series);
    with an empty D part it names the whole series."""
    try:
        return bool(Pathname.parse(pathname).d)
    except ValueError:
        return False


def read_series(kel: Any, pathname: str, start: str | None, end: str | None) -> pd.Series:
    """The series PATHNAME names: one block record when its D part is set,
    else the whole series, within start and end (date texts, as pandas'
    .loc reads them)."""
    if not _is_block(pathname):
        whole: pd.Series = kel.read_series(pathname, start, end)
        return whole
    s: pd.Series = kel[pathname].read()
    if start is None and end is None:
        return s
    window: pd.Series = s.loc[start:end]
    window.attrs = dict(s.attrs)
    return window


@click.command("cat")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("pathname", shell_complete=complete_pathnames)
@click.option("--start", type=DATETIME, help="First time to show (series).")
@click.option("--end", type=DATETIME, help="Last time to show (series); a date covers its whole day.")
@output_options(default="csv", choices=("csv", "json", "ndjson"))
@click.option("--keep-nan", is_flag=True, help="Write missing values as NaN instead of empty (CSV) or null (JSON).")
def cat(file: str, pathname: str, start: str | None, end: str | None, fmt: str, keep_nan: bool) -> None:
    """Print the contents of the record PATHNAME of FILE: a series as time
    and value, paired data as ordinate and curves, a grid row by row, a
    text as it is, arrays and locations by name.

    A block pathname (/A/B/C/01JAN2021/1HOUR/F/) shows that block alone; a
    series pathname with an empty D part (/A/B/C//1HOUR/F/) joins all its
    blocks. Times are ISO 8601; every number reads back to the value
    stored; missing values are empty (CSV) or null (JSON).

    \b
    Examples:
      kel cat gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ --start 2021-03-01 --end '2021-03-02 12:00'
      kel cat gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ --format json | jq '.[0]'
      kel cat gauges.kel /BASIN/GAUGE1/FLOW-STAGE///RATING/
    """
    with open_kel(file) as kel, reporting(file, pathname):
        kind = kel.kind_of(pathname)
        if kind in (Kind.REGULAR, Kind.IRREGULAR):
            s = read_series(kel, pathname, start, end)
            _write_columns(["time", "value"], [iso_times(s.index), s.to_numpy()], fmt, keep_nan)
        elif kind is Kind.PAIRED:
            frame = kel.read_paired(pathname)
            _write_columns(["ordinate", *(f"curve {c}" for c in frame.columns)],
                           [frame.index.to_numpy(dtype=float), *(frame[c].to_numpy() for c in frame.columns)],
                           fmt, keep_nan)
        elif kind is Kind.GRID:
            _write_grid(kel.read_grid_array(pathname), fmt, keep_nan)
        elif kind is Kind.TEXT:
            text = kel[pathname].read()
            if fmt == "csv":
                sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")
                sys.stdout.flush()
            else:
                click.echo(json.dumps({"text": text}, indent=None if fmt == "ndjson" else 2))
        else:
            data = kel[pathname].read()
            if fmt == "csv":
                _write_mapping(data)
            else:
                click.echo(json.dumps(data if keep_nan else plain(data), indent=None if fmt == "ndjson" else 2,
                                      allow_nan=keep_nan))


def _write_columns(names: list[str], columns: list[Any], fmt: str, keep_nan: bool) -> None:
    """Columns of equal length (the first ISO times or ordinates, then
    float values) as CSV with a header, a JSON list of objects or NDJSON."""
    if fmt == "csv":
        sys.stdout.flush()
        arrays = [c if not isinstance(c, np.ndarray) else value_array(c, keep_nan) for c in columns]
        write_table_csv(names, arrays, sys.stdout.buffer)
        sys.stdout.buffer.flush()
    else:
        write_records_json(names, [c.tolist() for c in columns], fmt == "ndjson", keep_nan)


def _write_grid(grid: np.ndarray, fmt: str, keep_nan: bool) -> None:
    """A grid row by row (y), one value per column (x), no header; JSON:
    a list of rows. Cells are single precision and print as such."""
    if fmt == "csv":
        sys.stdout.flush()
        write_table_csv([f"x{j}" for j in range(grid.shape[1])],
                        [value_array(grid[:, j], keep_nan) for j in range(grid.shape[1])],
                        sys.stdout.buffer, header=False)
        sys.stdout.buffer.flush()
        return
    rows = [float32_values(row) for row in grid]
    if not keep_nan:
        rows = plain(rows)
    if fmt == "ndjson":
        click.echo("\n".join(json.dumps(row, allow_nan=keep_nan) for row in rows))
    else:
        click.echo(json.dumps(rows, allow_nan=keep_nan))


def _write_mapping(data: dict[str, Any]) -> None:
    """name,value lines; a list gives one line per item, name[i]; texts
    quoted by the csv module only where they need it."""
    rows: list[tuple[str, Any]] = []
    for name, value in data.items():
        if isinstance(value, (list, tuple)):
            rows += [(f"{name}[{i}]", item) for i, item in enumerate(value)]
        else:
            rows.append((name, value))
    write_csv_rows(["name", "value"], rows)


def _size(text: str) -> tuple[int, int]:
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise click.BadParameter(f"{text!r} is not WIDTHxHEIGHT in pixels, such as 1200x600") from None
    if not (50 <= w <= 20000 and 50 <= h <= 20000):
        raise click.BadParameter(f"{text!r}: width and height are 50 to 20000 pixels")
    return w, h


_DRAWN = (Kind.REGULAR, Kind.IRREGULAR, Kind.PAIRED, Kind.GRID)


@click.command("plot")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("pathnames", nargs=-1, shell_complete=complete_pathnames)
@click.option("-f", "--filter", "filter", type=FILTER,
              help="Also every series, paired data and grid whose pathname matches, as ls lists them.")
@click.option("-o", "--output", "--to", "output", required=True, type=click.Path(dir_okay=False),
              help="The image to write; its suffix chooses the format (.png, .svg, .pdf).")
@click.option("--start", type=DATETIME, help="First time to plot (series).")
@click.option("--end", type=DATETIME, help="Last time to plot (series); a date covers its whole day.")
@click.option("--size", default="1200x600", show_default=True, help="Image size in pixels, WIDTHxHEIGHT.")
@click.option("--title", help="Title above the plot (default: the pathname of the one item drawn, else FILE).")
@click.option("--overwrite", is_flag=True, help="Replace OUTPUT when it exists.")
def plot(file: str, pathnames: tuple[str, ...], filter: str | None, output: str, start: str | None,
         end: str | None, size: str, title: str | None, overwrite: bool) -> None:
    """Draw one or more series of FILE on one time axis (or the curves of
    paired data, or one grid as an image) into the image OUTPUT. Series
    come from PATHNAMES (a block pathname draws that block) and from
    --filter, which matches series, paired data and grids as `kel ls`
    lists them. The y axis names the quantity (C part) and the units; a
    second unit gets a second y axis on the right (a third is refused);
    several lines get a legend below the plot. Irregular series are drawn
    with a marker at each value; a series without values in the window is
    left out of the legend. A grid is drawn as stored, row 0 at the top,
    with its axes in units of length when its cell size is set. An
    existing OUTPUT is kept unless --overwrite is given.

    \b
    Examples:
      kel plot gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ /BASIN/GAUGE1/STAGE//1HOUR/OBS/ -o flow.png
      kel plot gauges.kel -f '/BASIN/*/FLOW/' --start 2021-03-01 --end 2021-03-31 -o march.png
      kel plot radar.kel /BASIN/RADAR/PRECIP/01JAN2021:0100/01JAN2021:0200/QPE/ -o precip.svg
    """
    import os

    width, height = _size(size)
    if not pathnames and filter is None:
        raise click.UsageError("give PATHNAMES, a --filter, or both")
    check_output(output, [file], overwrite)
    from . import _plot

    with open_kel(file) as kel:
        items = []
        for pathname in pathnames:
            with reporting(file, pathname):
                items.append((pathname, kel.kind_of(pathname)))
        if filter is not None:
            with reporting(file):
                series, others = kel.contents(filter)
            found = [(e.pathname, e.kind) for e in series] + [(e.pathname, e.kind) for e in others
                                                               if e.kind in _DRAWN]
            if not found:
                raise KelError(f"nothing to plot matches {filter}", file)
            items += [item for item in found if item[0] not in pathnames]
        kinds = {kind for _, kind in items}
        if Kind.GRID in kinds and len(items) > 1:
            grids = sum(kind is Kind.GRID for _, kind in items)
            raise KelError(f"{len(items)} items to plot, {grids} of them grids: a grid is drawn alone; "
                           "give one grid pathname per plot", file)
        bad = next((p for p, k in items if k not in _DRAWN), None)
        if bad is not None:
            raise KelError(f"cannot plot a {dict(items)[bad]} record", file, bad)
        if Kind.PAIRED in kinds and kinds != {Kind.PAIRED}:
            raise KelError("paired data and series do not share an axis: plot them separately", file)
        with reporting(file):
            figure = _plot.figure(width, height)
        for pathname, kind in items:
            with reporting(file, pathname):
                if kind is Kind.GRID:
                    grid = kel.read_grid(pathname)
                    _plot.grid(figure, grid.values, pathname, grid.attrs.get("units", ""),
                               grid.attrs.get("cell_size", 0.0))
                elif kind is Kind.PAIRED:
                    _plot.paired(figure, kel.read_paired(pathname), pathname)
                else:
                    _plot.series(figure, read_series(kel, pathname, start, end), pathname,
                                 markers=kind is Kind.IRREGULAR)
        _plot.finish(figure, title, items[0][0] if len(items) == 1 else os.path.basename(file))
    with reporting(output):
        _plot.save(figure, output)
