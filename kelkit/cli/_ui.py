"""What every `kel` command shares: error lines, opening files, argument
types, pathname completion, tables and progress bars."""

from __future__ import annotations

import contextlib
import datetime
import json
import math
import os
import sys
from collections.abc import Iterable, Iterator, Sequence
from typing import Any

import click
import numpy as np
import pandas as pd
from rich.cells import cell_len
from rich.console import Console
from rich.progress import BarColumn, MofNCompleteColumn, Progress, TextColumn, TimeRemainingColumn
from rich.table import Table

import kelkit

from ._extra import missing_extra


class KelError(click.ClickException):
    """A failure that ends a command with one line on stderr,
    'kel: FILE: PATHNAME: message', and exit status 1."""

    exit_code = 1

    def __init__(self, message: str, file: str | None = None, pathname: str | None = None):
        super().__init__(message)
        self.file, self.pathname = file, pathname

    def format_message(self) -> str:
        where = [w for w in (self.file, self.pathname) if w]
        message = self.message
        for w in where:  # messages that name the file or pathname themselves
            if message.startswith(f"{w}: "):
                message = message[len(w) + 2:]
            if message.endswith(f": {w}"):
                message = message[:-len(w) - 2]
        return ": ".join(["kel", *where, message])

    def show(self, file: Any = None) -> None:
        click.echo(self.format_message(), err=True)


def describe(exc: BaseException) -> str:
    """A short text for an exception, without the path that the error line
    names anyway."""
    for kind, text in ((FileNotFoundError, "no such file"), (IsADirectoryError, "is a directory"),
                       (NotADirectoryError, "not a directory"), (PermissionError, "permission denied"),
                       (FileExistsError, "file exists")):
        if isinstance(exc, kind) and (exc.filename is not None or not exc.args or isinstance(exc.args[0], int)):
            return text
    if isinstance(exc, KeyError):
        return "no such record"
    if isinstance(exc, OSError) and exc.strerror and exc.filename is not None:
        return exc.strerror
    text = str(exc).strip()
    return text.splitlines()[0] if text else type(exc).__name__


@contextlib.contextmanager
def reporting(file: str | None = None, pathname: str | None = None) -> Iterator[None]:
    """Turn any failure inside the block into a KelError naming the file
    and the pathname."""
    try:
        yield
    except (click.ClickException, click.exceptions.Exit, click.Abort, BrokenPipeError):
        raise
    except ModuleNotFoundError as exc:
        if missing_extra(exc) is None:
            raise KelError(describe(exc), file, pathname) from exc
        raise
    except Exception as exc:
        raise KelError(describe(exc), getattr(exc, "kel_file", None) or file,
                       getattr(exc, "kel_pathname", None) or pathname) from exc


# The file system options of `kel --storage-option KEY=VALUE`, for the URLs
# the command reads.
_STORAGE_OPTIONS: dict[str, Any] = {}


def parse_storage_options(pairs: Sequence[str]) -> dict[str, Any]:
    """KEY=VALUE texts as fsspec storage options: a value that parses as
    JSON is taken as such (true, 3, {"region_name": "eu-west-1"}), any
    other as the text itself. An error never shows a value: it may be a
    secret."""
    options: dict[str, Any] = {}
    for number, pair in enumerate(pairs, 1):
        key, sep, value = pair.partition("=")
        key = key.strip()
        if not sep or not key:
            raise click.BadParameter(f"expected KEY=VALUE (option {number} has no key before '=')",
                                     param_hint="'--storage-option'")
        try:
            options[key] = json.loads(value)
        except ValueError:
            options[key] = value
    return options


def set_storage_options(pairs: Sequence[str]) -> None:
    _STORAGE_OPTIONS.clear()
    _STORAGE_OPTIONS.update(parse_storage_options(pairs))


def storage_options_for(path: str) -> dict[str, Any] | None:
    """The --storage-option values for `path` when it is a URL; None for a
    local path."""
    return dict(_STORAGE_OPTIONS) if _STORAGE_OPTIONS and "://" in path else None


@contextlib.contextmanager
def open_kel(path: str, mode: str = "r") -> Iterator[Any]:
    """kelkit.open with failures reported against the path."""
    with reporting(path):
        kel = kelkit.open(path, mode, storage_options=storage_options_for(path))
    try:
        yield kel
    finally:
        with reporting(path):
            kel.close()


def same_file(a: str, b: str) -> bool:
    """True when the paths name one file (or directory), whatever the
    spelling: the same device and inode."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _inside(path: str, directory: str) -> bool:
    if not os.path.isdir(directory):
        return False
    real, top = os.path.realpath(path), os.path.realpath(directory)
    return real != top and os.path.commonpath([real, top]) == top


def check_output(output: str, inputs: Sequence[str], overwrite: bool) -> None:
    """The one rule for a command's output file: never one of its inputs
    (the same file by any path, or a directory holding one), and an
    existing output is replaced only with --overwrite."""
    for path in inputs:
        if same_file(path, output) or _inside(path, output):
            raise KelError(f"is an input ({path}); give another output", output)
    if os.path.lexists(output) and not overwrite:
        raise KelError("exists; add --overwrite to replace it", output)


def interactive() -> bool:
    """True when both stdout and stderr are terminals: progress bars and
    boxed tables are for people, not for pipes."""
    return sys.stdout.isatty() and sys.stderr.isatty()


def console() -> Console:
    """The console for standard output; when it is not a terminal, tables
    come out at their natural width, without colours."""
    if sys.stdout.isatty():
        return Console(file=sys.stdout)
    return Console(file=sys.stdout, width=1 << 16, no_color=True, highlight=False, soft_wrap=True)


def table(columns: Sequence[str], rows: Iterable[Sequence[Any]], right: Sequence[str] = ()) -> None:
    """Print a table: boxed on a terminal, plain aligned columns otherwise."""
    cells = [["" if v is None else str(v) for v in row] for row in rows]
    if not sys.stdout.isatty():
        _plain_table(list(columns), cells, {list(columns).index(name) for name in right})
        return
    t = Table(*columns, header_style="bold", pad_edge=False)
    for name in right:
        t.columns[list(columns).index(name)].justify = "right"
    for row in cells:
        t.add_row(*row)
    console().print(t)


def _plain_table(columns: list[str], rows: list[list[str]], right: set[int]) -> None:
    """Columns two spaces apart, each as wide as its widest cell (in
    terminal cells), right-aligned where asked, no trailing spaces: one
    line per row, written as it is made, so that a long listing streams."""
    def width(text: str) -> int:
        return len(text) if text.isascii() else cell_len(text)

    every = [columns, *rows]
    texts = ["".join(column) for column in zip(*every)]
    if any("\n" in text for text in texts):  # a cell of several lines: leave the layout to rich
        return _rich_plain_table(columns, rows, right)
    if all(text.isascii() for text in texts):
        # One character, one cell: the str methods pad.
        widths = [max(map(len, column)) for column in zip(*every)]
        pads = [str.rjust if i in right else str.ljust for i in range(len(columns))]

        def line(row: Sequence[str]) -> str:
            return "  ".join([pad(text, w) for pad, text, w in zip(pads, row, widths)]).rstrip()
    else:
        widths = [max(map(width, column)) for column in zip(*every)]

        def line(row: Sequence[str]) -> str:
            parts = []
            for i, text in enumerate(row):
                pad = " " * (widths[i] - width(text))
                parts.append(pad + text if i in right else text + pad)
            return "  ".join(parts).rstrip()

    click.echo(line(columns))
    for start in range(0, len(rows), 1000):
        click.echo("\n".join(line(row) for row in rows[start:start + 1000]))


def _rich_plain_table(columns: list[str], rows: list[list[str]], right: set[int]) -> None:
    t = Table(*columns, box=None, show_edge=False, header_style="", pad_edge=False)
    for i in right:
        t.columns[i].justify = "right"
    for row in rows:
        t.add_row(*row)
    out = console()
    with out.capture() as captured:
        out.print(t)
    click.echo("\n".join(line.rstrip() for line in captured.get().splitlines()))


def plain(value: Any) -> Any:
    """`value` as what JSON holds: timestamps as ISO 8601 texts, NumPy
    scalars as Python numbers, NaN and infinities as null (floats otherwise
    print as the shortest text that reads back to the same double)."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (pd.Timestamp, datetime.datetime)):
        return timestamp_text(value)
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def timestamp_text(value: Any) -> str:
    """One time format for every command: ISO 8601, 2021-03-01T00:00:00."""
    if value is None or value is pd.NaT:
        return ""
    return str(pd.Timestamp(value).isoformat())


class Tracker:
    """A progress bar on stderr while stdout and stderr are terminals;
    otherwise it shows nothing."""

    def __init__(self, description: str, total: int | None):
        self.progress = Progress(TextColumn("{task.description}"), BarColumn(), MofNCompleteColumn(),
                                 TimeRemainingColumn(), console=Console(file=sys.stderr),
                                 transient=True, disable=not interactive())
        self.task = self.progress.add_task(description, total=total)

    def __enter__(self) -> Tracker:
        self.progress.start()
        return self

    def __exit__(self, *exc: Any) -> None:
        self.progress.stop()

    def advance(self, steps: int = 1) -> None:
        self.progress.advance(self.task, steps)

    def iterate(self, items: Sequence[Any]) -> Iterator[Any]:
        for item in items:
            yield item
            self.advance()


class DateTime(click.ParamType):  # type: ignore[type-arg]
    """A date and time, as pandas reads them (2021-03-15, 2021-03-15 12:00,
    15MAR2021). The text itself is passed on, checked but unchanged, so
    that kelkit reads an end given as a date as pandas does: 2021-03 ends
    with the last value of March."""

    name = "datetime"

    def convert(self, value: Any, param: Any, ctx: Any) -> str:
        text = str(value)
        stamp: Any
        try:
            stamp = pd.Timestamp(text)
        except (ValueError, TypeError, OverflowError):
            stamp = pd.NaT
        if stamp is pd.NaT:
            self.fail(f"{value!r} is not a date and time (try 2021-03-15 or '2021-03-15 12:00')", param, ctx)
        return text


class Filter(click.ParamType):  # type: ignore[type-arg]
    """A pathname filter: up to six parts between slashes, each empty or *
    (anything), *X* (contains X), *X (ends with X), X* (begins with X) or
    X (equals X)."""

    name = "filter"

    def convert(self, value: Any, param: Any, ctx: Any) -> str:
        text = str(value)
        if not text.startswith("/"):
            self.fail(f"{text!r} is not a pathname filter: it starts with / (for example /BASIN/*/FLOW/)",
                      param, ctx)
        if len(text.strip("/").split("/")) > 6:
            self.fail(f"{text!r} has more than six parts", param, ctx)
        return text


DATETIME = DateTime()
FILTER = Filter()



def complete_pathnames(ctx: click.Context, param: click.Parameter, incomplete: str) -> list[Any]:
    """Shell completion of a pathname argument: the series (empty D part)
    and the records of the FILE given earlier on the command line whose
    pathnames begin with what is typed, without regard to ASCII case. A
    file that cannot be read completes nothing."""
    from click.shell_completion import CompletionItem

    path = ctx.params.get("file")
    if not path or not os.path.isfile(path):
        return []
    try:
        with kelkit.open(path) as kel:
            series, _ = kel.contents(None)
            names = dict.fromkeys([s.pathname for s in series] + [e.pathname for e in kel.records()])
    except Exception:
        return []
    wanted = incomplete.upper()
    return [CompletionItem(name) for name in names if name.upper().startswith(wanted)]
