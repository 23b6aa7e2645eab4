"""Servers on the loopback for the tests of reading files in place: a static
HTTP file server that honours Range requests and can be told to fail, delay,
truncate or change a file, and moto's S3 server. Both count the requests
they receive."""

from __future__ import annotations

import contextlib
import hashlib
import http.server
import os
import re
import threading
import time
from collections.abc import Iterator
from dataclasses import dataclass, field

# Credentials for moto's server; nothing leaves the loopback.
S3_ENV = {"AWS_ACCESS_KEY_ID": "testing", "AWS_SECRET_ACCESS_KEY": "testing", "AWS_SESSION_TOKEN": "testing",
          "AWS_DEFAULT_REGION": "us-east-1"}


@dataclass
class Faults:
    """What the HTTP server does to the next GET requests: answer with
    `status`, answer after `delay` seconds, send only part of the body
    (`truncate`: the Content-Length claims the whole range), or close the
    connection without an answer (`drop`). Each counter is the number of
    requests it applies to; -1 for all."""
    status: int = 0
    status_count: int = 0
    delay: float = 0.0
    delay_count: int = 0
    truncate_count: int = 0
    drop_count: int = 0
    # Seconds added to every request, as a far object store would.
    latency: float = 0.0


@dataclass
class RangeServer:
    files: dict[str, bytes] = field(default_factory=dict)
    etags: dict[str, str] = field(default_factory=dict)
    faults: Faults = field(default_factory=Faults)
    requests: list[tuple[str, str, str | None]] = field(default_factory=list)
    port: int = 0
    _lock: threading.Lock = field(default_factory=threading.Lock)

    def url(self, name: str) -> str:
        return f"http://127.0.0.1:{self.port}/{name}"

    def put(self, name: str, data: bytes) -> None:
        """Adds or replaces the file `name` (a new ETag)."""
        data = bytes(data)
        etag = etag_of(data)
        with self._lock:
            self.files[name] = data
            self.etags[name] = etag

    def count(self, method: str | None = None) -> int:
        with self._lock:
            return sum(1 for m, _, _ in self.requests if method is None or m == method)

    def reset_counts(self) -> None:
        with self._lock:
            self.requests.clear()

    def _take(self, name: str) -> bool:
        count = getattr(self.faults, name)
        if count == 0:
            return False
        if count > 0:
            setattr(self.faults, name, count - 1)
        return True


def etag_of(data: bytes) -> str:
    return '"' + hashlib.sha1(data).hexdigest() + '"'


def _handler(server: RangeServer) -> type[http.server.BaseHTTPRequestHandler]:
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format: str, *args: object) -> None:  # noqa: A002 - the base class's name
            pass

        def _answer(self, head: bool) -> None:
            name = self.path.lstrip("/").split("?")[0]
            rng = self.headers.get("Range")
            with server._lock:
                server.requests.append((self.command, name, rng))
                data = server.files.get(name)
                etag = server.etags.get(name, "")
                faults = server.faults
                latency = faults.latency
                fail = not head and server._take("status_count")
                delay = faults.delay if not head and server._take("delay_count") else 0.0
                truncate = not head and server._take("truncate_count")
                drop = not head and server._take("drop_count")
            if latency:
                time.sleep(latency)
            if delay:
                time.sleep(delay)
            if drop:
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if fail:
                self._plain(faults.status, b"server error")
                return
            if data is None:
                self._plain(404, b"not found")
                return
            wanted = self.headers.get("If-Match")
            if wanted is not None and wanted != "*" and wanted != etag:
                self._plain(412, b"precondition failed")
                return
            start, end = 0, len(data)
            status = 200
            if rng is not None:
                m = re.fullmatch(r"bytes=(\d+)-(\d*)", rng.strip())
                if m is None:
                    self._plain(416, b"bad range")
                    return
                start = int(m.group(1))
                end = min(len(data), int(m.group(2)) + 1) if m.group(2) else len(data)
                if start >= len(data) or end <= start:
                    self._plain(416, b"range not satisfiable")
                    return
                status = 206
            body = data[start:end]
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("ETag", etag)
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Type", "application/octet-stream")
            if status == 206:
                self.send_header("Content-Range", f"bytes {start}-{end - 1}/{len(data)}")
            self.end_headers()
            if head:
                return
            if truncate:
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            self.wfile.write(body)

        def _plain(self, status: int, text: bytes) -> None:
            self.send_response(status)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(text)

        def do_GET(self) -> None:  # noqa: N802 - the base class's name
            self._answer(head=False)

        def do_HEAD(self) -> None:  # noqa: N802
            self._answer(head=True)

    return Handler


@contextlib.contextmanager
def range_server() -> Iterator[RangeServer]:
    """A RangeServer on 127.0.0.1 (a free port), stopped on exit."""
    server = RangeServer()
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _handler(server))
    httpd.daemon_threads = True
    server.port = httpd.server_address[1]
    thread = threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        yield server
    finally:
        httpd.shutdown()
        httpd.server_close()
        thread.join(timeout=10)


@contextlib.contextmanager
def s3_server() -> Iterator[str]:
    """moto's S3 server on 127.0.0.1 (a free port); yields its endpoint URL.
    The credentials of S3_ENV are set in the environment meanwhile."""
    from moto.server import ThreadedMotoServer

    saved = {k: os.environ.get(k) for k in S3_ENV}
    os.environ.update(S3_ENV)
    server = ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
    server.start()
    try:
        host, port = server.get_host_and_port()
        yield f"http://{host}:{port}"
    finally:
        server.stop()
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
