"""kel export: the series of many files in one long table, read by
kelkit.dask one task per file and written here, part by part, with nulls
for missing values and ISO 8601 times."""

from __future__ import annotations

import csv
import io
import os
import re
import shutil
import tempfile
from typing import Any

import click
import numpy as np
import pandas as pd
from dask.callbacks import Callback

from ._output import iso_times, value_array, write_table_csv
from ._ui import DATETIME, FILTER, KelError, Tracker, check_output, reporting

_LABEL = "export-kel"
_PART = re.compile(r"part\.\d+\.parquet")


class _TaskProgress(Callback):
    """Advances a tracker as the export tasks, one per file, finish."""

    def __init__(self, tracker: Tracker):
        super().__init__()
        self.tracker = tracker

    def _posttask(self, key: Any, result: Any, dsk: Any, state: Any, worker_id: Any) -> None:
        name = key[0] if isinstance(key, tuple) else key
        if isinstance(name, str) and name.startswith(_LABEL):
            self.tracker.advance()


def _series_count(frame: pd.DataFrame) -> int:
    """The series in one file's long frame: its rows come series by
    series, so each change of the parts starts one."""
    if frame.empty:
        return 0
    codes = np.column_stack([np.asarray(frame[c].cat.codes if hasattr(frame[c], "cat")
                                        else pd.factorize(frame[c])[0]) for c in ("a", "b", "c", "e", "f")])
    return 1 + int(np.count_nonzero((codes[1:] != codes[:-1]).any(axis=1)))


class _PartWriter:
    """The task of one file: reads it in the long format and writes it as
    one part (Parquet, or CSV lines without a header). Plain data, so it
    pickles to worker processes."""

    def __init__(self, filter: str | None, start: str | None, end: str | None, directory: str, fmt: str,
                 width: int, keep_nan: bool):
        self.filter, self.start, self.end = filter, start, end
        self.directory, self.fmt, self.width, self.keep_nan = directory, fmt, width, keep_nan

    def part_name(self, index: int) -> str:
        return f"part.{index:0{self.width}d}.{self.fmt}"

    def __call__(self, index: int, path: str) -> pd.DataFrame:
        import pyarrow as pa
        import pyarrow.parquet as pq

        import kelkit.dask as kd

        frame = kd.read_file_long(path, self.filter, self.start, self.end)
        target = os.path.join(self.directory, self.part_name(index))
        texts = ["file", "a", "b", "c", "e", "f"]
        values = value_array(frame["value"].to_numpy(dtype=np.float64), self.keep_nan)
        if self.fmt == "parquet":
            arrays = [pa.array(frame[c]) for c in texts]
            times = pa.array(frame["time"].to_numpy())
            table = pa.table([*arrays, times, values, pa.array(frame["units"])], names=kd.COLUMNS)
            pq.write_table(table, target, **kd.PARQUET_OPTIONS)
        else:
            arrays = [pa.array(frame[c]) for c in texts]
            with open(target, "wb") as out:
                write_table_csv(kd.COLUMNS, [*arrays, iso_times(frame["time"].to_numpy()), values,
                                             pa.array(frame["units"])], out, header=False, texts=True)
        return pd.DataFrame({"rows": [len(frame)], "series": [_series_count(frame)]})

    def __dask_tokenize__(self) -> tuple[Any, ...]:
        return ("kelkit.cli.export", self.filter, self.start, self.end, self.directory, self.fmt, self.keep_nan)


def _check_target(target: str, fmt: str) -> None:
    parent = os.path.dirname(os.path.abspath(target))
    if not os.path.isdir(parent):
        raise KelError(f"directory {parent} does not exist", target)
    if os.path.isdir(target) and not os.path.islink(target):
        if fmt == "csv":
            raise KelError("is a directory", target)
        others = [n for n in os.listdir(target)
                  if not _PART.fullmatch(n) and n not in ("_metadata", "_common_metadata")]
        if others:
            raise KelError("holds files other than Parquet parts; not replaced", target)


def _replace(target: str, new: str) -> None:
    """Put `new` (a file or a directory) where `target` is."""
    if os.path.isdir(target) and not os.path.islink(target):
        shutil.rmtree(target)
    elif os.path.lexists(target) and os.path.isdir(new):
        os.remove(target)
    os.replace(new, target)


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _plural(n: int, word: str) -> str:
    return f"{n} {word}{'' if n == 1 else 's'}"


@click.command("export")
@click.argument("files", nargs=-1, required=True, type=click.Path(dir_okay=False))
@click.option("--to", "target", required=True, type=click.Path(),
              help="out.parquet (a directory of Parquet parts, one per file) or out.csv (one file).")
@click.option("-f", "--filter", "filter", type=FILTER, help="Only the series whose pathnames match.")
@click.option("--start", type=DATETIME, help="First time to export.")
@click.option("--end", type=DATETIME, help="Last time to export; a date covers its whole day.")
@click.option("-j", "--jobs", type=click.IntRange(min=1), default=1, show_default=True,
              help="Worker processes; each file is read and written by one of them.")
@click.option("--keep-nan", is_flag=True, help="Write missing values as NaN instead of null (empty in CSV).")
@click.option("--overwrite", is_flag=True, help="Replace the output when it exists.")
def export(files: tuple[str, ...], target: str, filter: str | None, start: str | None, end: str | None,
           jobs: int, keep_nan: bool, overwrite: bool) -> None:
    """Write the series of every FILE as one long table, one row per value:
    file, pathname parts a, b, c, e and f, time, value and units; then
    print what was written (rows, series, files).

    A .parquet target is a directory with one Parquet file per input file
    (pandas.read_parquet, DuckDB and Dask read it as one table); a .csv
    target is one CSV file with a header line. Times are ISO 8601
    (2021-03-01T00:00:00 in CSV, timestamps in Parquet), values read back
    to the same doubles, and missing values are nulls (empty CSV fields)
    unless --keep-nan. Nothing is written to the target until every file
    has been read; an existing target is replaced only with --overwrite,
    and never when it is one of the FILES.

    \b
    Examples:
      kel export runs/*.kel --to flows.parquet -f '/*/*/FLOW/' -j 2
      kel export gauges.kel --to march.csv --start 2021-03-01 --end 2021-03-31
    """
    import kelkit.dask as kd  # here: Dask and pyarrow load only for this command

    for path in files:
        if not os.path.exists(path):
            raise KelError("no such file", path)
    with reporting(target):
        fmt = kd.export_format(target)
    check_output(target, files, overwrite)
    _check_target(target, fmt)
    parent = os.path.dirname(os.path.abspath(target))
    with reporting(target):
        work = tempfile.mkdtemp(prefix=f".{os.path.basename(target)}.", dir=parent)
    try:
        writer = _PartWriter(filter, start, end, work, fmt, len(str(len(files) - 1)), keep_nan)
        import dask.dataframe as dd

        with kd.compute_options(min(jobs, len(files))) as options, \
                Tracker("exporting", len(files)) as tracker, _TaskProgress(tracker), reporting(target):
            counts = dd.from_map(writer, range(len(files)), list(files), label=_LABEL,
                                 meta=pd.DataFrame({"rows": pd.Series([], dtype="int64"),
                                                    "series": pd.Series([], dtype="int64")}),
                                 enforce_metadata=False).compute(**options)
        with reporting(target):
            if fmt == "parquet":
                os.chmod(work, 0o777 & ~_umask())
                _replace(target, work)
            else:
                joined = os.path.join(work, "joined.csv")
                with open(joined, "wb") as out:
                    header = io.StringIO()
                    csv.writer(header, quoting=csv.QUOTE_ALL, lineterminator="\n").writerow(kd.COLUMNS)
                    out.write(header.getvalue().encode())
                    for i in range(len(files)):
                        with open(os.path.join(work, writer.part_name(i)), "rb") as part:
                            shutil.copyfileobj(part, out, 1 << 20)
                os.chmod(joined, 0o666 & ~_umask())
                _replace(target, joined)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    rows, series = int(counts["rows"].sum()), int(counts["series"].sum())
    click.echo(f"wrote {_plural(rows, 'row')} of {series} series from {_plural(len(files), 'file')} to {target}")
    if rows == 0:
        click.echo(f"kel: no series matched; {target} holds no rows", err=True)
