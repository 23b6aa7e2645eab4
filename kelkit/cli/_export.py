"""kel export: the series of many files in one long table, through
kelkit.dask."""

from __future__ import annotations

import os
from typing import Any

import click
import pandas as pd
from dask.callbacks import Callback

from ._ui import DATETIME, FILTER, KelError, Tracker, reporting


class _TaskProgress(Callback):
    """Advances a tracker as the export tasks, one per file, finish."""

    def __init__(self, tracker: Tracker):
        super().__init__()
        self.tracker = tracker

    def _posttask(self, key: Any, result: Any, dsk: Any, state: Any, worker_id: Any) -> None:
        name = key[0] if isinstance(key, tuple) else key
        if isinstance(name, str) and name.startswith("export-kel"):
            self.tracker.advance()


@click.command("export")
@click.argument("files", nargs=-1, required=True, type=click.Path(dir_okay=False))
@click.option("--to", "target", required=True, type=click.Path(),
              help="out.parquet (a directory of Parquet parts, one per file) or out.csv (one file).")
@click.option("-f", "--filter", "filter", type=FILTER, help="Only the series whose pathnames match.")
@click.option("--start", type=DATETIME, help="First time to export.")
@click.option("--end", type=DATETIME, help="Last time to export.")
@click.option("-j", "--jobs", type=click.IntRange(min=1), default=1, show_default=True,
              help="Worker processes; each file is read and written by one of them.")
@click.option("--overwrite", is_flag=True, help="Replace the output when it exists.")
def export(files: tuple[str, ...], target: str, filter: str | None, start: pd.Timestamp | None,
           end: pd.Timestamp | None, jobs: int, overwrite: bool) -> None:
    """Write the series of every FILE as one long table, one row per value:
    file, pathname parts a, b, c, e and f, time, value and units.

    A .parquet target is a directory with one Parquet file per input file
    (pandas.read_parquet, DuckDB and Dask read it as one table); a .csv
    target is one CSV file with a header line. Nothing is written to the
    target until every file has been read.

    \b
    Examples:
      kel export runs/*.kel --to flows.parquet -f '/*/*/FLOW/' -j 2
      kel export gauges.kel --to march.csv --start 2021-03-01 --end '2021-03-31 23:00'
    """
    import kelkit.dask as kd  # here: Dask and pyarrow load only for this command

    for path in files:
        if not os.path.exists(path):
            raise KelError("no such file", path)
    with reporting(target):
        kd.export_format(target)
    if os.path.lexists(target) and not overwrite:
        raise KelError("exists; add --overwrite to replace it", target)
    with kd.compute_options(min(jobs, len(files))) as options, Tracker("exporting", len(files)) as tracker, \
            _TaskProgress(tracker), reporting(target):
        rows = kd.export(files, target, filter, start, end, overwrite=overwrite, **options)
    if rows == 0:
        click.echo(f"kel: no series matched; {target} holds no rows", err=True)
