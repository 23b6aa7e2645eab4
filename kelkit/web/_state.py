"""The files a server serves: each opened once through kelkit, watched for
changes, with the listings it has made kept until the file changes."""

from __future__ import annotations

import os
import re
import threading
from collections import OrderedDict
from collections.abc import Callable, Iterable
from typing import Any, TypeVar

import kelkit

_T = TypeVar("_T")

#: Listings (and other results) kept per file, the oldest dropped first.
CACHE_ENTRIES = 32


def _is_url(path: str) -> bool:
    return re.match(r"^[A-Za-z][A-Za-z0-9+.-]*://", path) is not None


def expand(paths: Iterable[str | os.PathLike[str]]) -> list[str]:
    """The files named: a folder stands for its .kel files (sorted by
    name), a URL for itself."""
    out: list[str] = []
    for p in paths:
        text = os.fspath(p)
        if not _is_url(text) and os.path.isdir(text):
            out.extend(sorted(os.path.join(text, n) for n in os.listdir(text)
                              if n.lower().endswith(".kel") and os.path.isfile(os.path.join(text, n))))
        else:
            out.append(text)
    return out


def _slug(name: str) -> str:
    stem = name.rsplit("/", 1)[-1]
    if stem.lower().endswith(".kel"):
        stem = stem[:-4]
    return re.sub(r"[^A-Za-z0-9._-]+", "-", stem).strip("-.") or "file"


class ServedFile:
    """One file served: its id in URLs, its name, and one kelkit.File kept
    open for the life of the server. The core catches up with what other
    handles write; a squeeze by another process replaces the file under its
    path, which `kel()` notices (another inode) and reopens."""

    def __init__(self, file_id: str, path: str) -> None:
        self.id = file_id
        self.path = path
        self.name = path.rstrip("/").rsplit("/", 1)[-1] or path
        self.lock = threading.RLock()
        self._kel: kelkit.File | None = None
        self._inode: tuple[int, int] | None = None
        self._cache: OrderedDict[Any, tuple[Any, Any]] = OrderedDict()

    def stat(self) -> os.stat_result | None:
        """The file's status, None for a file that is not local (a URL) or
        cannot be looked at."""
        if _is_url(self.path):
            return None
        try:
            return os.stat(self.path)
        except OSError:
            return None

    def kel(self) -> kelkit.File:
        """The open file; reopened when another file has taken its path."""
        st = self.stat()
        inode = (st.st_dev, st.st_ino) if st is not None else None
        if self._kel is not None and inode is not None and inode != self._inode:
            self._kel.close()
            self._kel = None
        if self._kel is None:
            self._kel = kelkit.open(self.path, "r")
            self._inode = inode
        return self._kel

    def version(self) -> tuple[Any, ...]:
        """What changes whenever the file does: the core's count of records
        stored, and the file's size, time of last write and inode."""
        kel = self.kel()
        st = self.stat()
        count = kel.store_count()
        if st is None:
            return (count,)
        return (count, st.st_size, st.st_mtime_ns, st.st_ino)

    def cached(self, key: Any, compute: Callable[[kelkit.File], _T]) -> _T:
        """compute(file), kept while the file is unchanged."""
        with self.lock:
            version = self.version()
            hit = self._cache.get(key)
            if hit is not None and hit[0] == version:
                self._cache.move_to_end(key)
                result: _T = hit[1]
                return result
            value = compute(self.kel())
            self._cache[key] = (version, value)
            self._cache.move_to_end(key)
            while len(self._cache) > CACHE_ENTRIES:
                self._cache.popitem(last=False)
            return value

    def close(self) -> None:
        with self.lock:
            if self._kel is not None:
                self._kel.close()
                self._kel = None


class Served:
    """The files of one server, by id (each file's name without .kel, made
    unique with -2, -3, ...)."""

    def __init__(self, paths: Iterable[str | os.PathLike[str]]) -> None:
        self.files: dict[str, ServedFile] = {}
        for path in expand(paths):
            base = _slug(path)
            file_id, n = base, 1
            while file_id.lower() in (k.lower() for k in self.files):
                n += 1
                file_id = f"{base}-{n}"
            self.files[file_id] = ServedFile(file_id, path)

    def get(self, file_id: str) -> ServedFile:
        found = self.files.get(file_id)
        if found is None:
            raise LookupError(f"no file {file_id!r} is served here")
        return found

    def close(self) -> None:
        for f in self.files.values():
            f.close()
