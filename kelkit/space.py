"""Dead space: the bytes of a file that no live record uses any more
(deleted records, earlier versions of a record stored again), which
`kel squeeze` gives back. The storage core counts them; this module names
the figures and warns when a write leaves a file mostly dead."""

from __future__ import annotations

import warnings
from typing import TYPE_CHECKING, NamedTuple

from . import _access

if TYPE_CHECKING:
    from ._file import File

__all__ = ["DeadSpaceWarning", "SpaceUse", "bytes_text", "due_warning", "look_again", "space_use", "warn"]

#: A write leaves the file more dead than this share: warn.
DEAD_SHARE_WARNED = 0.5
#: The file is looked at again after a write once it has grown by this
#: share since it was last looked at (each look reads every live record's
#: info block).
_GROWTH = 0.1


class DeadSpaceWarning(UserWarning):
    """A write left more than half of the file dead: every change of a
    record stores it anew, and the old version stays until a squeeze."""


class SpaceUse(NamedTuple):
    """How a file's bytes are used: its length, the bytes of its header,
    index and live records, the dead bytes a squeeze gives back, and the
    number of live records."""

    file_bytes: int
    live_bytes: int
    dead_bytes: int
    live_records: int

    @property
    def dead_share(self) -> float:
        """The dead bytes as a share of the file (0.0 to 1.0)."""
        return self.dead_bytes / self.file_bytes if self.file_bytes else 0.0

    @property
    def size_text(self) -> str:
        """The file's length for people: "24.7 MiB"."""
        return bytes_text(self.file_bytes)

    @property
    def dead_text(self) -> str:
        """The dead bytes and their share: "24.2 MiB (97.9%)"."""
        return f"{bytes_text(self.dead_bytes)} ({self.dead_share:.1%})"


def space_use(file: File) -> SpaceUse:
    """The storage core's count of the file's live and dead bytes."""
    return SpaceUse(*_access.read_native(file, "space_use"))


def bytes_text(n: int) -> str:
    """1536 -> "1.5 KiB"."""
    size = float(n)
    for unit in ("B", "KiB", "MiB", "GiB"):
        if abs(size) < 1024 or unit == "GiB":
            return f"{n} B" if unit == "B" else f"{size:.1f} {unit}"
        size /= 1024
    return f"{n} B"


def due_warning(path: str, use: SpaceUse) -> str | None:
    """The DeadSpaceWarning's text when more than half of the file is dead,
    else None."""
    if use.dead_share <= DEAD_SHARE_WARNED:
        return None
    return (f"{path}: {use.dead_text} of the file is dead space, left by records stored again or deleted; "
            f"`kel squeeze {path}` (or File.squeeze()) gives it back")


def look_again(size: int, looked_at: int) -> bool:
    """Whether to count the dead space after a write: the file has grown by
    a tenth since it was last counted at `looked_at` bytes (0: never), as a
    count reads every live record's info block."""
    return not looked_at or size >= looked_at * (1 + _GROWTH)


def warn(message: str, stacklevel: int) -> None:
    warnings.warn(message, DeadSpaceWarning, stacklevel=stacklevel + 1)
