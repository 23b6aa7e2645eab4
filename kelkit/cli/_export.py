"""kel export: the series of many files in one long table, written by
kelkit.dask.export (one task per file) with nulls for missing values and
ISO 8601 times; here only the checks of the target, the progress bar and
the summary line."""

from __future__ import annotations

import os
import re
from typing import Any

import click

from ._ui import DATETIME, FILTER, KelError, Tracker, check_output, reporting, storage_options_for

_LABEL = "export-kel"  # the label of kelkit.dask.export's tasks
_PART = re.compile(r"part\.\d+\.parquet")


def _task_progress(tracker: Tracker) -> Any:
    """A Dask callback that advances `tracker` as the export tasks, one per
    file, finish. Dask loads here, for this command only: every other one
    starts without it."""
    from dask.callbacks import Callback

    class TaskProgress(Callback):
        def __init__(self) -> None:
            super().__init__()  # type: ignore[no-untyped-call]

        def _posttask(self, key: Any, result: Any, dsk: Any, state: Any, worker_id: Any) -> None:
            name = key[0] if isinstance(key, tuple) else key
            if isinstance(name, str) and name.startswith(_LABEL):
                tracker.advance()

    return TaskProgress()


def _check_target(target: str, fmt: str) -> None:
    """What kelkit.dask.export refuses, said as the other commands say it."""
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


def _plural(n: int, word: str) -> str:
    return f"{n} {word}{'' if n == 1 else 's'}"


@click.command("export")
@click.argument("files", nargs=-1, required=True, type=click.Path(dir_okay=False))
@click.option("-o", "--output", "--to", "target", required=True, type=click.Path(),
              help="out.parquet (a directory of Parquet parts, one per file) or out.csv (one file); "
                   "--to is the same option.")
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
    unless --keep-nan. The file column holds each FILE as given; a byte of
    a name that is not UTF-8 is written as a backslash escape (\\xff).
    Ctrl-C stops every worker and leaves no output. Nothing is written to the target until every file
    has been read; an existing target is replaced only with --overwrite,
    and never when it is one of the FILES.

    \b
    Examples:
      kel export runs/*.kel -o flows.parquet -f '/*/*/FLOW/' -j 2
      kel export gauges.kel --to march.csv --start 2021-03-01 --end 2021-03-31
    """
    import kelkit.dask as kd  # here: Dask and pyarrow load only for this command

    for path in files:
        if "://" not in path and not os.path.exists(path):  # URLs are read where they are
            raise KelError("no such file", path)
    with reporting(target):
        fmt = kd.export_format(target)
    check_output(target, files, overwrite)
    _check_target(target, fmt)
    with kd.compute_options(min(jobs, len(files))) as options, \
            Tracker("exporting", len(files)) as tracker, _task_progress(tracker), reporting(target):
        written = kd.export(list(files), target, filter, start, end, overwrite=True, keep_nan=keep_nan,
                            storage_options=storage_options_for("://"), **options)
    click.echo(f"wrote {_plural(written.rows, 'row')} of {written.series} series from "
               f"{_plural(written.files, 'file')} to {target}")
    if written.rows == 0:
        click.echo(f"kel: no series matched; {target} holds no rows", err=True)
