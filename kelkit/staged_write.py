"""A new KEL file written whole beside its target, which it replaces only
once every write has succeeded: a failure part way leaves the target as it
was, and no staging file behind."""

from __future__ import annotations

import os
from collections.abc import Callable, Iterable

from ._file import File

#: One write into the new file.
Write = Callable[[File], None]


def write_staged(target: str, suffix: str, writes: Iterable[Write]) -> None:
    """Run `writes` in order on a new file at `target` + `suffix`, then move
    it onto `target`. The staging file is removed whatever happens."""
    staging = f"{target}{suffix}"
    try:
        with File(staging, "w") as kel:
            for write in writes:
                write(kel)
        os.replace(staging, target)
    finally:
        if os.path.exists(staging):
            os.remove(staging)
