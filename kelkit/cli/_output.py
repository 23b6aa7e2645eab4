"""How `kel` commands write what they found: the output options every
command shares (--format table, json, csv or ndjson, and --json, --csv and
--ndjson for short) and the CSV and JSON writers of series, curves and
grids.

Every float is written as the shortest text that reads back to the same
value (repr for doubles; the shortest single-precision text for grid
cells, which are stored as single precision), every time as ISO 8601
(2021-03-01T00:00:00), and a missing value (NaN) as a null: an empty CSV
field or JSON null. With keep_nan, CSV holds "nan" and JSON the token NaN
(which Python's json and pandas read, strict JSON parsers do not).
CSV is written by the csv module or pyarrow, never by hand, so that any
text (quotes, commas, new lines) reads back as it was.
"""

from __future__ import annotations

import csv
import functools
import io
import json
import sys
from collections.abc import Callable, Iterable, Sequence
from typing import Any, TypeVar, overload

import click
import numpy as np

from ._ui import plain, table

FORMATS = ("table", "json", "csv", "ndjson")
_FLAG_HELP = {
    "json": "One JSON document instead of a table (as --format json).",
    "csv": "CSV with a header line instead of a table (as --format csv).",
    "ndjson": "Newline-delimited JSON, one object per line (as --format ndjson).",
}


_F = TypeVar("_F", bound=Callable[..., Any])


@overload
def output_options(command: _F) -> _F: ...


@overload
def output_options(*, default: str = "table", choices: Sequence[str] = FORMATS) -> Callable[[_F], _F]: ...


def output_options(command: Callable[..., Any] | None = None, *, default: str = "table",
                   choices: Sequence[str] = FORMATS) -> Any:
    """The one output-format option of every command, `-F/--format` with
    `choices`, and its short forms --json, --csv and --ndjson (those in
    `choices`), into the parameter `fmt` (`default` when none is given).
    Two different formats (--json --csv, --format csv --json) are a usage
    error, not the last one silently."""
    def decorate(command: Callable[..., Any]) -> Callable[..., Any]:
        flags = [f for f in ("json", "csv", "ndjson") if f in choices]

        @functools.wraps(command)
        def wrapper(*args: Any, **kwargs: Any) -> Any:
            given: dict[str, str] = {}
            chosen = kwargs.pop("fmt_option", None)
            if chosen is not None:
                given[chosen] = f"--format {chosen}"
            for flag in flags:
                if kwargs.pop(f"fmt_{flag}", False) and flag not in given:
                    given[flag] = f"--{flag}"
            if len(given) > 1:
                raise click.UsageError(f"{' and '.join(given.values())}: give one output format")
            kwargs["fmt"] = next(iter(given), default)
            return command(*args, **kwargs)

        for flag in reversed(flags):
            wrapper = click.option(f"--{flag}", f"fmt_{flag}", is_flag=True, help=_FLAG_HELP[flag])(wrapper)
        return click.option("-F", "--format", "fmt_option", type=click.Choice(list(choices)), default=None,
                            help=f"Output format: {', '.join(choices)} (default {default}).")(wrapper)

    return decorate if command is None else decorate(command)


def emit(fmt: str, columns: Sequence[str], rows: Iterable[dict[str, Any]],
         text: Callable[[Iterable[dict[str, Any]]], None] | None = None) -> None:
    """Write `rows` (dicts keyed by `columns`) in the format asked. The
    table form is `text(rows)` when given, else aligned columns. NDJSON and
    `text` take the rows as they come, so a generator streams."""
    if fmt == "ndjson":
        for row in rows:
            click.echo(json.dumps(plain({c: row.get(c) for c in columns}), allow_nan=False))
    elif fmt == "json":
        click.echo(json.dumps(plain([{c: row.get(c) for c in columns} for row in rows]), indent=2,
                              allow_nan=False))
    elif fmt == "csv":
        write_csv_rows(columns, ([plain(row.get(c)) for c in columns] for row in rows))
    elif text is not None:
        text(rows)
    else:
        table(list(columns), [[_cell(row.get(c)) for c in columns] for row in rows])


def emit_one(fmt: str, fields: dict[str, Any]) -> None:
    """One record's fields: an object (--json, --ndjson), a header line and
    one row (--csv), or a field/value table."""
    if fmt == "json":
        click.echo(json.dumps(plain(fields), indent=2, allow_nan=False))
    elif fmt == "ndjson":
        click.echo(json.dumps(plain(fields), allow_nan=False))
    elif fmt == "csv":
        write_csv_rows(list(fields), [[plain(v) for v in fields.values()]])
    else:
        table(["field", "value"], [(k, _cell(v)) for k, v in fields.items()])


def _cell(value: Any) -> str:
    value = plain(value)
    if value is None:
        return ""
    if isinstance(value, list):
        return ", ".join(_cell(v) for v in value)
    return str(value)


def write_csv_rows(columns: Sequence[str], rows: Iterable[Sequence[Any]]) -> None:
    """CSV through the csv module: None as an empty field, floats by repr."""
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(columns)
    for row in rows:
        out.writerow(["" if v is None else json.dumps(v) if isinstance(v, (list, dict)) else v for v in row])
    sys.stdout.flush()


# ------------------------------------------------------------- data: frames

def iso_times(times: Any) -> Any:
    """A pyarrow string array of the times (anything pyarrow takes as
    timestamps) in ISO 8601 to the second: 2021-03-01T00:00:00."""
    import pyarrow as pa
    import pyarrow.compute as pc

    seconds = pa.array(np.asarray(times, dtype="datetime64[s]"))
    return pc.replace_substring(seconds.cast(pa.string()), " ", "T", max_replacements=1)


def value_array(values: np.ndarray, keep_nan: bool) -> Any:
    """A pyarrow array of `values` (float64 or float32), NaN as null unless
    `keep_nan`."""
    import pyarrow as pa

    values = np.asarray(values)
    return pa.array(values, mask=None if keep_nan else np.isnan(values))


def write_table_csv(names: Sequence[str], arrays: Sequence[Any], out: Any, header: bool = True,
                    texts: bool = False) -> None:
    """Columns of pyarrow arrays as CSV into the binary file `out`, in
    batches, so that a long series streams. Texts of any content are
    quoted when `texts`; without, the columns hold only numbers and ISO
    times, and nothing is quoted."""
    import pyarrow as pa
    import pyarrow.csv as pa_csv

    table = pa.table(list(arrays), names=[f"c{i}" for i in range(len(names))])
    if header:
        line = io.StringIO()
        csv.writer(line, lineterminator="\n").writerow(names)
        out.write(line.getvalue().encode())
    options = pa_csv.WriteOptions(include_header=False, batch_size=8192,
                                  quoting_style="needed" if texts else "none")
    pa_csv.write_csv(table, out, write_options=options)


def write_records_json(columns: Sequence[str], arrays: Sequence[Any], ndjson: bool, keep_nan: bool) -> None:
    """Rows of columns (pyarrow arrays or lists) as a JSON list of objects
    or newline-delimited JSON, written in chunks."""
    lists = [a.to_pylist() if hasattr(a, "to_pylist") else list(a) for a in arrays]
    n = len(lists[0]) if lists else 0
    out = sys.stdout

    def dump(row: dict[str, Any]) -> str:
        return json.dumps(row if keep_nan else plain(row), allow_nan=keep_nan)

    step = 4096
    if ndjson:
        for start in range(0, n, step):
            out.write("".join(dump(dict(zip(columns, row))) + "\n"
                              for row in zip(*(col[start:start + step] for col in lists))))
    else:
        out.write("[")
        for start in range(0, n, step):
            rows = zip(*(col[start:start + step] for col in lists))
            out.write(("," if start else "") + ",".join("\n  " + dump(dict(zip(columns, row))) for row in rows))
        out.write("\n]\n" if n else "]\n")
    out.flush()


def float32_values(values: np.ndarray) -> list[Any]:
    """Single-precision values as Python floats that print as their
    shortest single-precision text (0.1, not 0.10000000149011612)."""
    return [float(str(v)) for v in np.asarray(values, dtype=np.float32).ravel()]
