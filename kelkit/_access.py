"""How kelkit's modules reach the storage of an open `File`: its
`ovikel.KelFile` (``file.raw``) and its native handle, with errors that
name the file and the record. Plumbing, not part of kelkit's API: users
call `File`'s methods.

A File registers its handles here when it opens them; the registry holds
them weakly, so that a File closed or collected leaves nothing behind."""

from __future__ import annotations

import io
import weakref
from collections.abc import Collection, Iterator
from typing import TYPE_CHECKING, Any

from . import _remote
from ._handle import Handles, record_error
from .pathnames import Pathname

if TYPE_CHECKING:
    from ovikel import KelFile

    from ._file import File
    from .records import CatalogEntry, Kind

__all__ = ["register", "read_native", "native_call", "raw_call", "check_writable", "parsed_records"]

_HANDLES: weakref.WeakValueDictionary[int, Handles] = weakref.WeakValueDictionary()


def register(file: File, handles: Handles) -> None:
    """The handles `file` reads and writes through, from now on."""
    _HANDLES[id(file)] = handles


def _handles(file: File) -> Handles:
    handles = None if file.closed else _HANDLES.get(id(file))
    if handles is None:
        raise ValueError("I/O operation on closed KEL file")
    return handles


def read_native(file: File, function: str, *args: Any) -> Any:
    """`function` of the file's native reader (`_kelkit.Handle`), which
    stays open on the file for the life of the File; its errors carry the
    path."""
    return _handles(file).call(function, *args)


def native_call(file: File, function: str, pathname: str, *args: Any) -> Any:
    """`read_native` on the record `pathname`; its OSError names the file
    and the record."""
    try:
        return read_native(file, function, pathname, *args)
    except OSError as exc:
        raise record_error(file.path, pathname, exc) from None


def raw_call(file: File, function: str, pathname: str, *args: Any) -> Any:
    """`function` of the file's KelFile on the record `pathname`; its
    OSError names the file and the record."""
    try:
        return getattr(file.raw, function)(pathname, *args)
    except OSError as exc:
        raise record_error(file.path, pathname, exc) from None


def check_writable(file: File) -> KelFile:
    """The `ovikel.KelFile` to write through; io.UnsupportedOperation when
    the file is open for reading only."""
    raw = file.raw
    if file.remote:
        raise io.UnsupportedOperation(_remote.copy_hint(file.path))
    if file.mode == "r":
        raise io.UnsupportedOperation(f"{file.path} is open for reading only (mode 'r')")
    return raw


def parsed_records(file: File, filter: str | None, kinds: Collection[Kind],
                   entries: list[CatalogEntry] | None = None) -> Iterator[tuple[CatalogEntry, Pathname]]:
    """The records of the given kinds matching `filter` (among `entries`
    when given, a listing already made), each with its parts; pathnames
    that are not six parts are passed over."""
    for entry in file.records(filter) if entries is None else entries:
        if entry.kind in kinds:
            try:
                yield entry, Pathname.parse(entry.pathname)
            except ValueError:
                continue
