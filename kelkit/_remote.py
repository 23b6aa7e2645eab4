"""Files read where they are kept: behind an fsspec URL (``s3://``,
``gs://``, ``az://``, ``https://``, ``memory://``, ...) or in a binary file
object. A source here hands the storage core the bytes it asks for, as
ranges; the core caches them in blocks and asks for what an operation needs
in few calls (`read_ranges`), which an object store serves in requests made
at once.

One version of the object is read: its ETag (S3, HTTP) is taken when the
file is opened and every request asks for that version only (If-Match), so
a file replaced while a handle reads it fails the read with OSError "URL:
the file changed while it was read" and values of two versions never mix.
`kelkit.File.refresh()` opens the new version.

Faults are retried as the fsspec client does (s3fs retries; fsspec's HTTP
file system does not) and then raise: FileNotFoundError for a missing
object or bucket, PermissionError when access is denied, and for anything
else (a server error, a timeout, a closed connection, a body of another
length than asked) an OSError whose message names the URL; the record's
pathname is added by the reader that asked.
"""

from __future__ import annotations

import errno
import io
import os
import threading
from collections.abc import Mapping, Sequence
from typing import Any

__all__ = ["CHANGED", "FileObjectSource", "FsspecSource", "copy_hint", "is_url", "open_source"]

CHANGED = "the file changed while it was read"
# What opening fetches first: the core's first read on open asks for these
# bytes (its header, hash table and first bin block).
OPEN_BYTES = 256 << 10


def is_url(path: object) -> bool:
    """Whether `path` is a URL with a protocol (``s3://...``), which kelkit
    reads through fsspec; a plain path is a local file."""
    return isinstance(path, str) and "://" in path and not path.startswith("file://")


def copy_hint(name: str) -> str:
    """The message of every write to a file read from a source."""
    return (f"{name} is read-only: files read from a URL or a file object cannot be written; "
            f"copy it locally first with `kel cp {name} local.kel`")


def open_source(target: Any, storage_options: Mapping[str, Any] | None = None) -> FsspecSource | FileObjectSource:
    """The source of a URL (str) or of a seekable binary file object."""
    if isinstance(target, str):
        return FsspecSource(target, storage_options)
    if storage_options:
        raise ValueError("storage_options apply to URLs only, not to file objects")
    return FileObjectSource(target)


def _status(exc: BaseException) -> int | None:
    """The HTTP status an error of aiohttp or botocore carries, if any."""
    status = getattr(exc, "status", None)
    if isinstance(status, int):
        return status
    response = getattr(exc, "response", None)
    if isinstance(response, dict):
        meta = response.get("ResponseMetadata", {})
        code = meta.get("HTTPStatusCode") if isinstance(meta, dict) else None
        if isinstance(code, int):
            return code
    return None


def _failure(url: str, exc: BaseException, what: str) -> OSError:
    """The error a failed request of `url` raises, as the module's
    docstring lists them."""
    text = f"{type(exc).__name__}: {exc}" if str(exc) else type(exc).__name__
    status = _status(exc)
    if isinstance(exc, FileNotFoundError) or status == 404 or "NoSuchKey" in text or "NoSuchBucket" in text:
        return FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), url)
    if isinstance(exc, PermissionError) or status in (401, 403) or "AccessDenied" in text:
        return PermissionError(errno.EACCES, os.strerror(errno.EACCES), url)
    if (status == 412 or "PreconditionFailed" in text or "Precondition Failed" in text
            or "pre-conditions you specified did not hold" in text):
        return OSError(f"{url}: {CHANGED}")
    return OSError(f"{url}: {what} failed: {text}")


def _check_length(url: str, data: bytes, start: int, end: int) -> bytes:
    if len(data) != end - start:
        raise OSError(f"{url}: bytes {start}-{end - 1}: {len(data)} bytes where {end - start} were asked for")
    return data


class FsspecSource:
    """The object at `url`, read through the fsspec file system its
    protocol names (`storage_options` go to that file system)."""

    def __init__(self, url: str, storage_options: Mapping[str, Any] | None = None) -> None:
        try:
            import fsspec
        except ImportError:
            raise ImportError(f"reading {url} needs fsspec (pip install 'ovikel[remote]')") from None
        self.name = url
        try:
            self.fs, self.path = fsspec.core.url_to_fs(url, **dict(storage_options or {}))
        except (ValueError, ImportError) as exc:
            raise ValueError(f"{url}: {exc}") from None
        self._protocols = {self.fs.protocol} if isinstance(self.fs.protocol, str) else set(self.fs.protocol)
        self.requests = 0
        self.size = 0
        self.etag: str | None = None
        self.version: str | None = None
        # The first bytes of the file, fetched when it is opened and handed
        # to the core's first read, which asks for just them.
        self._first: bytes | None = None
        try:
            # The file system's listing cache may hold an earlier version.
            self.fs.invalidate_cache(self.path)
            if self._is_s3 or self._is_http:
                # One request: the first bytes, the length and the version.
                self._open_first([(0, OPEN_BYTES)])
                return
            info = self.fs.info(self.path)
        except OSError as exc:
            if exc.args and isinstance(exc.args[0], str) and exc.args[0].startswith(f"{url}: "):
                raise
            raise _failure(url, exc, "opening") from None
        except Exception as exc:  # noqa: BLE001 - every failure of the client becomes an OSError
            raise _failure(url, exc, "opening") from None
        if info.get("type") == "directory":
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), url)
        size = info.get("size")
        if not isinstance(size, int):
            raise OSError(f"{url}: the server does not give the file's length")
        self.size = size
        etag = info.get("ETag", info.get("etag"))
        self.etag = etag if isinstance(etag, str) and etag else None
        version = info.get("VersionId", info.get("version_id"))
        self.version = version if isinstance(version, str) and version else self.etag

    @property
    def _is_s3(self) -> bool:
        return bool(self._protocols & {"s3", "s3a"})

    @property
    def _is_http(self) -> bool:
        return bool(self._protocols & {"http", "https"})

    def _open_first(self, ranges: Sequence[tuple[int, int]]) -> None:
        end = ranges[0][1]
        self.requests += 1
        if self._is_s3:
            bucket, key, version = self.fs.split_path(self.path)
            extra = {"VersionId": version} if version else {}
            try:
                resp = self.fs.call_s3("get_object", Bucket=bucket, Key=key, Range=f"bytes=0-{end - 1}", **extra)
            except OSError as exc:
                if "InvalidRange" not in str(exc) and "416" not in str(exc):
                    raise
                self._first, total = b"", 0  # an empty object
            else:
                self._first = self._body(resp)
                total = _total(resp.get("ContentRange"), resp.get("ContentLength"), len(self._first))
                etag, version_id = resp.get("ETag"), resp.get("VersionId")
                self.etag = etag if isinstance(etag, str) and etag else None
                self.version = version_id if isinstance(version_id, str) and version_id else self.etag
        else:
            from fsspec.asyn import sync
            self._first, total, self.etag = sync(self.fs.loop, self._http_first, end)
            self.version = self.etag
        self.size = total

    async def _http_first(self, end: int) -> tuple[bytes, int, str | None]:
        session = await self.fs.set_session()
        kw = dict(self.fs.kwargs)
        headers = dict(kw.pop("headers", None) or {})
        headers["Range"] = f"bytes=0-{end - 1}"
        async with session.get(self.fs.encode_url(self.path), headers=headers, **kw) as r:
            if r.status == 416:
                return b"", 0, None
            if r.status == 404:
                raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), self.name)
            r.raise_for_status()
            first = bytes(await r.read())
            # Without ranges the whole file came.
            total = len(first) if r.status == 200 else _total(r.headers.get("Content-Range"), None, len(first))
            etag = r.headers.get("ETag")
            return first, total, etag if etag else None

    def _body(self, resp: Any) -> bytes:
        """The body of an s3fs response, read on the file system's loop."""
        from fsspec.asyn import sync
        body = resp["Body"]
        try:
            return bytes(sync(self.fs.loop, body.read))
        finally:
            body.close()

    # The ranges of one call are fetched at once, on the file system's loop
    # where it has one.
    def read_ranges(self, ranges: Sequence[tuple[int, int]]) -> list[bytes]:
        first, self._first = self._first, None
        if first is not None and all(e <= len(first) for _, e in ranges):
            return [first[s:e] for s, e in ranges]
        self.requests += len(ranges)
        try:
            if self._is_s3 or self._is_http:
                one = self._s3_range if self._is_s3 else self._http_range
                if len(ranges) == 1:
                    return [one(*ranges[0])]
                # Requests in flight at once; each waits on the file
                # system's own event loop.
                from concurrent.futures import ThreadPoolExecutor
                with ThreadPoolExecutor(max_workers=min(len(ranges), 32)) as pool:
                    return list(pool.map(lambda r: one(*r), ranges))
            paths = [self.path] * len(ranges)
            got = self.fs.cat_ranges(paths, [s for s, _ in ranges], [e for _, e in ranges], on_error="raise")
            return [_check_length(self.name, bytes(b), s, e) for b, (s, e) in zip(got, ranges)]
        except OSError as exc:
            if exc.args and isinstance(exc.args[0], str) and exc.args[0].startswith(f"{self.name}: "):
                raise
            raise _failure(self.name, exc, _what(ranges)) from None
        except Exception as exc:  # noqa: BLE001 - every failure of the client becomes an OSError
            raise _failure(self.name, exc, _what(ranges)) from None

    def _s3_range(self, start: int, end: int) -> bytes:
        bucket, key, version = self.fs.split_path(self.path)
        extra: dict[str, str] = {}
        if self.etag is not None:
            extra["IfMatch"] = self.etag
        if version:
            extra["VersionId"] = version
        resp = self.fs.call_s3("get_object", Bucket=bucket, Key=key, Range=f"bytes={start}-{end - 1}", **extra)
        return _check_length(self.name, self._body(resp), start, end)

    def _http_range(self, start: int, end: int) -> bytes:
        headers = {"If-Match": self.etag} if self.etag is not None else {}
        data = bytes(self.fs.cat_file(self.path, start=start, end=end, headers=headers))
        if len(data) == self.size and end - start != self.size:
            data = data[start:end]  # a server that sends the whole file for a range
        return _check_length(self.name, data, start, end)


def _total(content_range: Any, content_length: Any, got: int) -> int:
    """The file's length from a Content-Range ("bytes 0-9/1234"); without
    one, the whole file came."""
    if isinstance(content_range, str) and "/" in content_range:
        tail = content_range.rsplit("/", 1)[1].strip()
        if tail.isdigit():
            return int(tail)
    return content_length if isinstance(content_length, int) and content_length > got else got


def _what(ranges: Sequence[tuple[int, int]]) -> str:
    if len(ranges) == 1:
        return f"reading bytes {ranges[0][0]}-{ranges[0][1] - 1}"
    return f"reading {len(ranges)} ranges from byte {min(s for s, _ in ranges)}"


class FileObjectSource:
    """A seekable binary file object (``io.BytesIO``, what
    ``fsspec.open(...).open()`` returns), read at offsets in address order.
    Its length, and for an object over an open file (``fileno()``) the
    file's modification time and inode, are taken when it is opened and
    looked at again before each fetch: a change fails the read with OSError
    "NAME: the file changed while it was read". An object that tells
    neither (a buffer rewritten in place at the same length) is read as it
    is."""

    def __init__(self, fileobj: Any) -> None:
        if isinstance(fileobj, io.TextIOBase) or not callable(getattr(fileobj, "read", None)):
            raise TypeError(f"expected a path, a URL or a binary file object, not {type(fileobj).__name__}")
        if not (callable(getattr(fileobj, "seek", None)) and _seekable(fileobj)):
            raise ValueError("the file object must be seekable")
        self.fileobj = fileobj
        self.name = self.describe(fileobj)
        self.version: str | None = None
        self._lock = threading.Lock()
        self.requests = 0
        try:
            self.size: int = int(fileobj.seek(0, io.SEEK_END))
        except Exception as exc:  # noqa: BLE001
            raise _failure(self.name, exc, "finding the length") from None
        self._stamp = self._file_stamp()

    def _file_stamp(self) -> tuple[int, int, int] | None:
        """(modification time, inode, size) of the open file under the
        object, None when it has none."""
        fileno = getattr(self.fileobj, "fileno", None)
        if not callable(fileno):
            return None
        try:
            st = os.fstat(fileno())
        except (OSError, ValueError, io.UnsupportedOperation):
            return None
        return st.st_mtime_ns, st.st_ino, st.st_size

    def _check_unchanged(self) -> None:
        try:
            size = int(self.fileobj.seek(0, io.SEEK_END))
        except Exception as exc:  # noqa: BLE001
            raise _failure(self.name, exc, "finding the length") from None
        if size != self.size or self._file_stamp() != self._stamp:
            raise OSError(f"{self.name}: {CHANGED}")

    @staticmethod
    def describe(fileobj: Any) -> str:
        """The name a file object's errors carry: its path or name, else its
        type."""
        name = getattr(fileobj, "path", None) or getattr(fileobj, "name", None)
        return name if isinstance(name, str) else f"<{type(fileobj).__name__}>"

    def read_ranges(self, ranges: Sequence[tuple[int, int]]) -> list[bytes]:
        got: dict[tuple[int, int], bytes] = {}
        with self._lock:
            self._check_unchanged()
            for start, end in sorted(set(ranges)):
                self.requests += 1
                try:
                    self.fileobj.seek(start)
                    parts: list[bytes] = []
                    left = end - start
                    while left > 0:
                        chunk = self.fileobj.read(left)
                        if not chunk:
                            break
                        parts.append(bytes(chunk))
                        left -= len(chunk)
                except Exception as exc:  # noqa: BLE001
                    raise _failure(self.name, exc, _what([(start, end)])) from None
                got[(start, end)] = _check_length(self.name, b"".join(parts), start, end)
        return [got[r] for r in ranges]


def _seekable(fileobj: Any) -> bool:
    check = getattr(fileobj, "seekable", None)
    if not callable(check):
        return True
    try:
        return bool(check())
    except (OSError, ValueError):
        return False
