"""The `kel` command: look into KEL files, check and squeeze them, copy
and delete records, compare files and export series, from the shell.

Each subcommand has --help with examples. Failures print one line on
stderr, 'kel: FILE: PATHNAME: message', and exit with status 1; usage
errors exit with status 2.
"""

from __future__ import annotations

import os
import sys
import warnings
from typing import Any

import click

from ._export import export
from ._viewing import cat, info, ls, plot
from ._maintain import check, cp, diff, rm, squeeze
from ._ui import KelError, describe

__all__ = ["cli", "main"]


class _Group(click.Group):
    def invoke(self, ctx: click.Context) -> Any:
        try:
            return super().invoke(ctx)
        except (click.ClickException, click.exceptions.Exit, click.Abort, BrokenPipeError):
            raise
        except Exception as exc:  # a failure no command foresaw: still one line
            raise KelError(describe(exc)) from exc


@click.group(cls=_Group, context_settings={"help_option_names": ["-h", "--help"], "max_content_width": 100})
@click.version_option(package_name="ovikel", prog_name="kel")
def cli() -> None:
    """Inspect, export, plot, check and squeeze KEL files.

    \b
    Examples:
      kel ls gauges.kel
      kel cat gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ --start 2021-03-01 --end 2021-03-02
      kel check archive/*.kel
      kel export archive/*.kel --to flows.parquet -j 2
    """


for _command in (ls, info, cat, plot, check, squeeze, cp, rm, diff, export):
    cli.add_command(_command)


def _warning_line(message: Warning | str, category: type[Warning], filename: str, lineno: int,
                  file: Any = None, line: str | None = None) -> None:
    """A warning (records a listing passed over, ...) as one line on stderr."""
    print(f"kel: warning: {message}", file=sys.stderr)


def main() -> None:
    """Entry point of the `kel` console script."""
    warnings.showwarning = _warning_line
    try:
        cli.main(prog_name="kel")
    except BrokenPipeError:
        # The reader went away (kel cat ... | head): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        sys.exit(1)
