"""The `kel` command: look into KEL files, check and squeeze them, copy,
delete and undelete records, compare files, export and plot series, from
the shell.

Each subcommand has --help with examples. Failures print one line on
stderr, 'kel: FILE: PATHNAME: message', and exit with status 1; usage
errors, and a missing dependency of the `cli` extra, exit with status 2.
Output into a pipe that its reader closed (kel cat ... | head) ends the
command quietly with status 141, as a shell tool killed by SIGPIPE does.
"""

from __future__ import annotations

import sys
from typing import Any

from ._extra import missing_extra, missing_extra_line

__all__ = ["cli", "main"]

cli: Any
_missing: str | None = None
try:
    from ._app import cli
except ModuleNotFoundError as exc:
    _missing = missing_extra(exc)
    if _missing is None:
        raise
    cli = None


def main() -> None:
    """Entry point of the `kel` console script."""
    if _missing is not None:
        sys.stderr.write(missing_extra_line(_missing) + "\n")
        sys.exit(2)
    from ._app import run

    run()
