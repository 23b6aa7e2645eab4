"""The `kel` command group: its subcommands, and the rules every one of
them shares for failures and for a closed pipe."""

from __future__ import annotations

import os
import sys
from typing import Any

import click

from ._export import export
from ._extra import missing_extra, missing_extra_line
from ._import import import_
from ._maintain import check, cp, diff, rm, squeeze, undelete
from ._serve import serve
from ._snapshot import snapshot
from ._ui import KelError, describe, set_storage_options
from ._viewing import cat, info, ls, plot

__all__ = ["cli", "run", "PIPE_CLOSED"]

# The status of a command whose reader closed the pipe: 128 + SIGPIPE, what
# the shell reports for `ls | head` (with pipefail), though Python, which
# ignores the signal, sees an error instead of being killed.
PIPE_CLOSED = 141


class _MissingExtra(click.ClickException):
    exit_code = 2

    def show(self, file: Any = None) -> None:
        click.echo(self.message, err=True)


def _quiet_stdout() -> None:
    """Point standard output at the null device, so that what is still
    buffered goes nowhere instead of failing again at exit."""
    try:
        sys.stdout.flush()
    except (OSError, ValueError):
        pass
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass  # not a real file (a test runner's capture)


class _Group(click.Group):
    def parse_args(self, ctx: click.Context, args: list[str]) -> list[str]:
        try:  # kel --help and --version print here
            return super().parse_args(ctx, args)
        except BrokenPipeError:
            _quiet_stdout()
            raise click.exceptions.Exit(PIPE_CLOSED) from None

    def invoke(self, ctx: click.Context) -> Any:
        try:
            return super().invoke(ctx)
        except BrokenPipeError:
            _quiet_stdout()
            raise click.exceptions.Exit(PIPE_CLOSED) from None
        except (click.ClickException, click.exceptions.Exit, click.Abort):
            raise
        except ModuleNotFoundError as exc:
            module = missing_extra(exc)
            if module is not None:
                raise _MissingExtra(missing_extra_line(module)) from exc
            raise KelError(describe(exc)) from exc
        except Exception as exc:  # a failure no command foresaw: still one line
            raise KelError(describe(exc)) from exc


def _storage_options(ctx: click.Context, param: click.Parameter, value: tuple[str, ...]) -> None:
    set_storage_options(value)


@click.group(cls=_Group, context_settings={"help_option_names": ["-h", "--help"], "max_content_width": 100})
@click.version_option(package_name="ovikel", prog_name="kel")
@click.option("--storage-option", "storage_options", multiple=True, metavar="KEY=VALUE", expose_value=False,
              callback=_storage_options,
              help="An fsspec option for the URLs read (s3://, https://, ...), repeatable; a value that "
                   "parses as JSON is taken as such, e.g. endpoint_url=http://127.0.0.1:9000 or anon=true.")
def cli() -> None:
    """Inspect, export, plot, check and squeeze KEL files.

    \b
    Examples:
      kel ls gauges.kel
      kel --storage-option anon=true ls s3://bucket/run.kel
      kel cat gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ --start 2021-03-01 --end 2021-03-02
      kel check archive/*.kel
      kel export archive/*.kel --to flows.parquet -j 2
    """


# One command a line; --help lists them by name.
_COMMANDS = [
    ls,
    info,
    cat,
    plot,
    check,
    snapshot,
    squeeze,
    cp,
    rm,
    undelete,
    diff,
    export,
    import_,
    serve,
]
for _command in _COMMANDS:
    cli.add_command(_command)


def run() -> None:
    """Run the command line of this process."""
    cli.main(prog_name="kel")
