"""The one place where kelkit reaches the storage core: its calendar
(intervals, block starts, names and capacities) and record kinds, and an
open file's
`ovikel.KelFile` (the format's own methods) and its `_kelkit.Handle` (the
reads kelkit makes beyond them), opened together on one file and closed
together.

Failures of the core arrive as OSErrors that name the path: one the
operating system reported is the matching subclass (FileNotFoundError,
PermissionError, ...) with its errno and filename; any other reads
"PATH: message".
"""

from __future__ import annotations

import datetime as _dt
import io
import os
from typing import TYPE_CHECKING, Any, cast

import _kelkit
from _kelkit import (block_capacity, block_date_text, block_day, block_pathname, block_starts, date_day, intervals,
                     next_block_start, record_kind)
from ovikel import KelFile

if TYPE_CHECKING:
    from ._remote import FileObjectSource, FsspecSource

__all__ = ["Handles", "UnreadableRecordWarning", "block_capacity", "block_date_text", "block_day", "block_pathname",
           "block_starts", "date_day", "date_to_day", "day_to_ymd", "intervals", "is_kel_file", "next_block_start",
           "reader", "record_kind", "record_error", "stored_at", "what_changed"]


class UnreadableRecordWarning(UserWarning):
    """A listing passed over records it could not read (a damaged file); the
    message names the file, the records and what failed."""


def record_error(path: str, pathname: str, error: BaseException | str) -> OSError:
    """The OSError of a record that cannot be read: "PATH: PATHNAME: what
    failed". An error the operating system reported (it has an errno) is
    returned as it is: it concerns the file, not the record."""
    if isinstance(error, OSError) and error.errno is not None:
        return error
    message = str(error)
    for prefix in (f"{path}: ", f"{pathname}: "):
        if message.startswith(prefix):
            message = message[len(prefix):]
    return OSError(f"{path}: {pathname}: {message}")


def date_to_day(text: str) -> int:
    """The day number of a date text (01JAN2020, ...), as the storage core
    reads it; its invalid-day number for anything else."""
    return KelFile.date_to_julian(text)


def day_to_ymd(day: int) -> tuple[int, int, int]:
    """(year, month, day) of a day number, as the storage core gives it."""
    return KelFile.julian_to_ymd(day)


def reader(path: str) -> Any:
    """A native handle of its own on the file at `path`, for readers that
    outlive a `kelkit.File` (the lazy grids of a dataset)."""
    return _kelkit.Handle(path)


# The KelFile readers a file read from a source offers, through its native
# handle (ovikel.KelFile opens paths only).
_SOURCE_READERS = frozenset({"record_type", "read_text", "read_pd", "pd_retrieve_info", "read_array",
                             "read_location", "get_data_crc", "check_file", "snapshot_crcs"})


class SourceReader:
    """Stands for `ovikel.KelFile` on a file read from a URL or a file
    object: its readers, served by the native handle; every other method
    raises io.UnsupportedOperation saying how to copy the file locally."""

    def __init__(self, native: Any, name: str) -> None:
        self._native = native
        self._name = name

    def __getattr__(self, function: str) -> Any:
        if function in _SOURCE_READERS:
            return getattr(self._native, function)
        from ._remote import copy_hint
        raise io.UnsupportedOperation(copy_hint(self._name))

    def close(self) -> None:
        self._native.close()


def is_kel_file(path: Any) -> bool:
    """Whether the storage core opens the file at `path` as a KEL file."""
    return _kelkit.is_kel_file(path)


def what_changed(before: list[tuple[str, int]],
                 after: list[tuple[str, int]]) -> tuple[list[str], list[str], list[str]]:
    """(changed, added, removed) pathnames between two checksum snapshots."""
    return KelFile.what_changed(before, after)


def stored_at(millis: int) -> _dt.datetime | None:
    """A store time of the catalog (milliseconds since 1970) in UTC; None
    for an entry that holds none."""
    if millis <= 0:
        return None
    try:
        return _dt.datetime.fromtimestamp(millis / 1000, _dt.timezone.utc)
    except (OverflowError, OSError, ValueError):
        return None


class Handles:
    """Both handles of one file at `path`, opened in `mode` ("r", "a", "w"
    or "x", as `kelkit.open` takes them). The native handle opens (or
    creates) the file, and the KelFile opens what it opened."""

    def __init__(self, path: str, mode: str, source: FsspecSource | FileObjectSource | None = None,
                 cache_bytes: int = 0):
        self.path = path
        self.source = source
        self.raw: KelFile
        if source is not None:
            # A file read from a source: read-only, its native handle only.
            self.native = _kelkit.Handle(path, source=source, cache_bytes=cache_bytes)
            self.raw = cast("KelFile", SourceReader(self.native, path))
            return
        self.native = _open_native(path, mode)
        try:
            self.raw = KelFile.open(path)
        except OSError as exc:
            self.native.close()
            raise OSError(f"{path}: {exc}") from None

    def call(self, function: str, *args: Any) -> Any:
        """`function` of the native handle."""
        return getattr(self.native, function)(*args)

    def squeeze(self) -> None:
        """Squeeze the file. The squeeze puts a new file in place of the old
        one, which the KelFile reopens; the native handle then opens the new
        file too."""
        try:
            self.raw.squeeze()
        finally:
            self.native.close()
            self.native = _kelkit.Handle(self.path)

    def close(self) -> None:
        try:
            self.raw.close()
        finally:
            self.native.close()


def _open_native(path: str, mode: str) -> Any:
    if mode == "r":
        return _kelkit.Handle(path)
    if mode == "w":
        return _kelkit.Handle(path, create=True)
    if mode == "x":
        _claim(path)
        return _kelkit.Handle(path, create=True)
    try:
        return _kelkit.Handle(path)
    except FileNotFoundError:
        pass
    try:
        _claim(path)
    except FileExistsError:  # another process created it meanwhile
        return _kelkit.Handle(path)
    return _kelkit.Handle(path, create=True)


def _claim(path: str) -> None:
    """Create the file only if the name is free (FileExistsError otherwise),
    so that two creators cannot both succeed."""
    os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))
