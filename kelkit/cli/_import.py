"""kel import: series from the tables `kel export` writes (CSV, Parquet)
and from netCDF files of the xarray engine, into a new KEL file."""

from __future__ import annotations

import click

import kelkit

from ._ui import check_output, reporting


def _plural(n: int, word: str) -> str:
    return f"{n} {word}{'' if n == 1 else 's'}"


@click.command("import")
@click.argument("inputs", nargs=-1, required=True, type=click.Path(exists=True))
@click.option("--to", "target", required=True, type=click.Path(dir_okay=False),
              help="The KEL file to write (new, or replaced with --overwrite).")
@click.option("--overwrite", is_flag=True, help="Replace the target when it exists.")
def import_(inputs: tuple[str, ...], target: str, overwrite: bool) -> None:
    """Store the series of every INPUT in a new KEL file, then print what
    was written. INPUT is a table `kel export` wrote (.csv, or .parquet, a
    file or a directory of parts: columns a, b, c, e, f, time, value and
    units; data_type when present) or a netCDF file written from the
    xarray engine (ds.to_netcdf; its grids too).

    Each series keeps its times and values exactly. Everything is read and
    checked, and written into a file beside the target, before the target
    is created: a time off a regular series' grid, a time that repeats, a
    series in two inputs or values that are not numbers write nothing.

    \b
    Examples:
      kel export gauges.kel --to flows.parquet && kel import flows.parquet --to copy.kel
      kel import march.csv radar.nc --to new.kel
    """
    check_output(target, inputs, overwrite)
    with reporting(target):
        written = kelkit.import_files(list(inputs), target)
    series = f"{len(written)} series"
    click.echo(f"wrote {series} from {_plural(len(inputs), 'input')} to {target}")
