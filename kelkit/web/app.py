"""The web application behind `kel serve`: its routes, the pages and the
JSON API built from the same view contexts, and the guards every request
passes (the Host header, the write token, the time limit)."""

from __future__ import annotations

import asyncio
import contextlib
import hmac
import json
import logging
import os
import secrets
import threading
import time
import urllib.parse
from collections.abc import AsyncIterator, Awaitable, Callable, Iterable, Sequence
from importlib import resources
from typing import Any

import jinja2
from starlette.applications import Starlette
from starlette.concurrency import run_in_threadpool
from starlette.middleware import Middleware
from starlette.middleware.cors import CORSMiddleware
from starlette.requests import Request
from starlette.responses import HTMLResponse, JSONResponse, PlainTextResponse, RedirectResponse, Response
from starlette.routing import Mount, Route
from starlette.staticfiles import StaticFiles
from starlette.types import ASGIApp, Message, Receive, Scope, Send

import kelkit

from ._state import Served, ServedFile
from .views import _common
from .views._common import WebError
from .views.check import check_context
from .views.files import files_context
from .views.listing import FACETS, SORTS, catalog, listing_context
from .views.record import grid_png, record_context
from .views.series import FORMATS, export, series_context, values_context

__all__ = ["app", "LOOPBACK_HOSTS"]

log = logging.getLogger("kelkit.web")

#: The names a server on the loopback interface answers to.
LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "::1")

#: What a page may load: its own scripts and styles only (plotly sets
#: styles inline), nothing from elsewhere, in no frame.
CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
       "connect-src 'self'; font-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; "
       "frame-ancestors 'none'")

_PACKAGE = resources.files("kelkit.web")

#: Records up to which the check page reads every record unless asked not
#: to (beyond, it offers to).
DEEP_CHECK_RECORDS = 100_000


def _host_name(header: str) -> str:
    """The host of a Host header, without its port (an IPv6 address without
    brackets), lower case."""
    header = header.strip().lower()
    if header.startswith("["):
        return header[1:header.find("]")] if "]" in header else header
    return header.rsplit(":", 1)[0] if header.count(":") == 1 else header


class Guard:
    """Refuses a request whose Host header is not one of the server's own
    names (a page of another site reaching the server through a name that
    resolves to it) and sets the headers that keep pages from being framed
    or loading anything from elsewhere, and Server-Timing: the time the
    server spent until the answer began."""

    def __init__(self, app: ASGIApp, hosts: Iterable[str]) -> None:
        self.app = app
        self.hosts = {_host_name(h) for h in hosts}

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] != "http":
            await self.app(scope, receive, send)
            return
        headers = {k.decode("latin-1").lower(): v.decode("latin-1") for k, v in scope.get("headers", [])}
        if "*" not in self.hosts and _host_name(headers.get("host", "")) not in self.hosts:
            await PlainTextResponse("refused: this server answers only to its own host names "
                                    f"({', '.join(sorted(self.hosts))})\n", status_code=421)(scope, receive, send)
            return

        began = time.perf_counter()

        async def send_with_headers(message: Message) -> None:
            if message["type"] == "http.response.start":
                spent = (time.perf_counter() - began) * 1000
                extra = [(b"x-content-type-options", b"nosniff"), (b"x-frame-options", b"DENY"),
                         (b"referrer-policy", b"same-origin"), (b"content-security-policy", CSP.encode()),
                         (b"server-timing", f"app;dur={spent:.2f}".encode())]
                message["headers"] = list(message.get("headers", [])) + extra
            await send(message)

        await self.app(scope, receive, send_with_headers)


def _plotly_js() -> bytes:
    """plotly.js as the plotly package ships it."""
    return (resources.files("plotly") / "package_data" / "plotly.min.js").read_bytes()


def _query(params: dict[str, Any], **changes: Any) -> str:
    """A query string: `params` with `changes` (None removes a key; a list
    repeats it)."""
    merged = {**params, **changes}
    pairs: list[tuple[str, str]] = []
    for k, v in merged.items():
        if v is None or v == "" or v == []:
            continue
        for one in v if isinstance(v, (list, tuple)) else [v]:
            pairs.append((k, str(one)))
    return urllib.parse.urlencode(pairs)


def _number(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, float):
        return f"{value:.6g}" if abs(value) < 1e15 else repr(value)
    if isinstance(value, int):
        return f"{value:,}"
    return str(value)


def _size(n: int | None) -> str:
    if n is None:
        return ""
    size = float(n)
    for unit in ("bytes", "KiB", "MiB", "GiB"):
        if size < 1024 or unit == "GiB":
            return f"{n:,} bytes" if unit == "bytes" else f"{size:.1f} {unit}"
        size /= 1024
    return str(n)


def app(paths: Sequence[str | os.PathLike[str]] | str | os.PathLike[str], writable: bool = False, *,
        hosts: Iterable[str] = (), cors_origins: Iterable[str] = (), warm: bool = True) -> Starlette:
    """The ASGI application serving the KEL files `paths` (a folder stands
    for its .kel files); run it under any ASGI server (uvicorn, hypercorn).

    Only those files are served, for reading unless `writable`. Requests
    must name the server by one of `hosts` or a loopback name in their Host
    header ("*" allows any). `cors_origins` lets pages of those origins
    read the API (none by default). With `warm`, each file's listing is made
    when the server starts, so that the first page is quick."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    served = Served(paths)
    token = secrets.token_urlsafe(32)
    env = jinja2.Environment(loader=jinja2.FileSystemLoader(str(_PACKAGE / "templates")),
                             autoescape=True, trim_blocks=True, lstrip_blocks=True)
    env.globals.update(query=_query, writable=writable, token=token if writable else None,
                       version=_version(), facets=FACETS, sorts=SORTS, formats=list(FORMATS),
                       limits={"page": _common.PAGE_CAP, "points": _common.POINTS_CAP, "read": _common.READ_CAP,
                               "cells": _common.CELLS_CAP, "seconds": _common.TIME_LIMIT})
    env.filters.update(number=_number, size=_size)

    def page(template: str, context: dict[str, Any], request: Request, status: int = 200) -> HTMLResponse:
        body = env.get_template(template).render(**context, request=request, params=dict(request.query_params))
        return HTMLResponse(body, status_code=status)

    def failure(request: Request, status: int, message: str) -> Response:
        if request.url.path.startswith("/api/"):
            return JSONResponse({"error": message}, status_code=status)
        return page("error.html", {"status": status, "message": message}, request, status)

    def endpoint(handler: Callable[[Request], Awaitable[Response]]) -> Callable[[Request], Awaitable[Response]]:
        async def guarded(request: Request) -> Response:
            try:
                return await handler(request)
            except WebError as exc:
                return failure(request, exc.status, exc.message)
            except LookupError as exc:  # KeyError: a record that is not there
                return failure(request, 404, str(exc.args[0]) if exc.args else "not found")
            except (ValueError, TypeError) as exc:
                return failure(request, 400, str(exc))
            except OSError as exc:
                log.warning("%s: %s", request.url.path, exc)
                return failure(request, 500, str(exc) or type(exc).__name__)
            except Exception as exc:
                log.exception("%s failed", request.url.path)
                return failure(request, 500, f"the server could not answer ({type(exc).__name__}: {exc})")
        return guarded

    async def work(fn: Callable[..., Any], *args: Any) -> Any:
        try:
            return await asyncio.wait_for(run_in_threadpool(fn, *args), _common.TIME_LIMIT)
        except TimeoutError:
            raise WebError(503, f"the request took longer than {_common.TIME_LIMIT:g} s and was given up. "
                                "A large file's listing is made once and then kept: if this is the first "
                                "look at the file, try again in a moment; otherwise ask for less (a filter, "
                                "a shorter window)") from None

    def file_of(request: Request) -> ServedFile:
        return served.get(request.path_params["file_id"])

    def q(request: Request, name: str) -> str | None:
        return request.query_params.get(name)

    # ------------------------------------------------------------------ pages

    @endpoint
    async def files_page(request: Request) -> Response:
        return page("files.html", await work(files_context, served), request)

    @endpoint
    async def listing_page(request: Request) -> Response:
        sf = file_of(request)
        return page("listing.html", await work(listing_context, sf, dict(request.query_params)), request)

    @endpoint
    async def series_page(request: Request) -> Response:
        sf = file_of(request)
        pathnames = request.query_params.getlist("pathname")
        context = await work(series_context, sf, pathnames, q(request, "start"), q(request, "end"), q(request, "row"))
        return page("series.html", context, request)

    @endpoint
    async def record_page(request: Request) -> Response:
        sf = file_of(request)
        context = await work(record_context, sf, q(request, "pathname"))
        if context["kind"] in ("regular", "irregular"):
            p = kelkit.Pathname.parse(context["pathname"])
            target = _query({}, pathname=f"/{p.a}/{p.b}/{p.c}//{p.e}/{p.f}/")
            return RedirectResponse(f"/files/{urllib.parse.quote(sf.id)}/series?{target}", status_code=303)
        return page("record.html", context, request)

    @endpoint
    async def check_page(request: Request) -> Response:
        sf = file_of(request)
        asked = q(request, "deep")
        if asked is None:
            # Reading every record of a large file takes a while: the page
            # offers it instead.
            deep = (await work(lambda: catalog(sf, None).records)) <= DEEP_CHECK_RECORDS
        else:
            deep = asked not in ("0", "false", "no")
        return page("check.html", await work(check_context, sf, deep), request)

    @endpoint
    async def api_page(request: Request) -> Response:
        first = next(iter(served.files.values()), None)
        return page("api.html", {"example": first.id if first else "FILE"}, request)

    # -------------------------------------------------------------------- API

    @endpoint
    async def api_files(request: Request) -> Response:
        return JSONResponse((await work(files_context, served))["files"])

    @endpoint
    async def api_series(request: Request) -> Response:
        context = await work(listing_context, file_of(request), dict(request.query_params))
        return JSONResponse({k: context[k] for k in ("total", "offset", "limit", "items", "facets")})

    @endpoint
    async def api_values(request: Request) -> Response:
        return JSONResponse(await work(values_context, file_of(request), q(request, "pathname") or "",
                                       q(request, "start"), q(request, "end"), q(request, "max_points")))

    @endpoint
    async def api_record(request: Request) -> Response:
        cells = q(request, "cells") in ("1", "true", "yes")
        context = await work(record_context, file_of(request), q(request, "pathname"), cells)
        return JSONResponse({k: context[k] for k in ("pathname", "kind", "fields", "data")})

    @endpoint
    async def api_grid_png(request: Request) -> Response:
        body = await work(grid_png, file_of(request), q(request, "pathname"))
        return Response(body, media_type="image/png")

    @endpoint
    async def api_check(request: Request) -> Response:
        deep = q(request, "deep") not in ("0", "false", "no")
        context = await work(check_context, file_of(request), deep)
        return JSONResponse({k: context[k] for k in ("ok", "deep", "findings")})

    @endpoint
    async def api_export(request: Request) -> Response:
        body, media, name = await work(export, file_of(request), q(request, "pathname") or "", q(request, "start"),
                                       q(request, "end"), q(request, "format"))
        quoted = urllib.parse.quote(name)
        return Response(body, media_type=media,
                        headers={"content-disposition": f"attachment; filename=\"{name}\"; filename*=UTF-8''{quoted}"})

    async def _pathnames_of(request: Request) -> list[str]:
        if not writable:
            raise WebError(403, "this server is read-only: start it with kel serve --write to delete records")
        sent = request.headers.get("x-kel-token", "")
        if not hmac.compare_digest(sent.encode(), token.encode()):
            raise WebError(403, "refused: a write needs the token of this server's pages (X-Kel-Token)")
        if request.headers.get("content-type", "").split(";")[0].strip() != "application/json":
            raise WebError(415, "send the pathnames as JSON (Content-Type: application/json)")
        try:
            body = json.loads(await request.body())
        except ValueError:
            raise WebError(400, "the body is not JSON") from None
        pathnames = body.get("pathnames") if isinstance(body, dict) else body
        if not isinstance(pathnames, list) or not all(isinstance(p, str) for p in pathnames) or not pathnames:
            raise WebError(400, 'send {"pathnames": ["/A/B/C/D/E/F/", ...]}')
        if len(pathnames) > _common.PAGE_CAP:
            raise WebError(400, f"at most {_common.PAGE_CAP} pathnames per request")
        return pathnames

    def _write(sf: ServedFile, action: str, pathnames: list[str]) -> dict[str, Any]:
        done: list[str] = []
        errors: list[dict[str, str]] = []
        with sf.lock, kelkit.open(sf.path, "r+") as kel:
            for p in pathnames:
                try:
                    if action == "delete":
                        done.extend(kel.delete(p))
                    else:
                        kel.undelete(p)
                        done.append(p)
                except (OSError, KeyError, ValueError) as exc:
                    errors.append({"pathname": p, "error": str(exc)})
        return {"deleted" if action == "delete" else "undeleted": done, "errors": errors}

    @endpoint
    async def api_delete(request: Request) -> Response:
        sf = file_of(request)
        return JSONResponse(await work(_write, sf, "delete", await _pathnames_of(request)))

    @endpoint
    async def api_undelete(request: Request) -> Response:
        sf = file_of(request)
        return JSONResponse(await work(_write, sf, "undelete", await _pathnames_of(request)))

    async def plotly_js(request: Request) -> Response:
        return Response(_plotly_js(), media_type="text/javascript",
                        headers={"cache-control": "public, max-age=86400"})

    async def not_found(request: Request, exc: Exception) -> Response:
        return failure(request, 404, f"nothing is served at {request.url.path}")

    async def not_allowed(request: Request, exc: Exception) -> Response:
        return failure(request, getattr(exc, "status_code", 405), getattr(exc, "detail", "method not allowed"))

    routes = [
        Route("/", files_page),
        Route("/api", api_page),
        Route("/files/{file_id}", listing_page),
        Route("/files/{file_id}/series", series_page),
        Route("/files/{file_id}/record", record_page),
        Route("/files/{file_id}/check", check_page),
        Route("/api/files", api_files),
        Route("/api/files/{file_id}/series", api_series),
        Route("/api/files/{file_id}/values", api_values),
        Route("/api/files/{file_id}/record", api_record),
        Route("/api/files/{file_id}/grid.png", api_grid_png),
        Route("/api/files/{file_id}/check", api_check),
        Route("/api/files/{file_id}/export", api_export),
        Route("/api/files/{file_id}/delete", api_delete, methods=["POST"]),
        Route("/api/files/{file_id}/undelete", api_undelete, methods=["POST"]),
        Route("/static/plotly.min.js", plotly_js),
        Mount("/static", StaticFiles(directory=str(_PACKAGE / "static")), name="static"),
    ]

    def warm_up() -> None:
        for sf in served.files.values():
            try:
                catalog(sf, None)
            except Exception:  # the page that needs it reports the error
                pass

    @contextlib.asynccontextmanager
    async def lifespan(_: Starlette) -> AsyncIterator[None]:
        if warm:
            threading.Thread(target=warm_up, name="kel-serve-warm", daemon=True).start()
        try:
            yield
        finally:
            served.close()

    middleware = [Middleware(Guard, hosts=[*LOOPBACK_HOSTS, *hosts])]
    origins = list(cors_origins)
    if origins:
        middleware.append(Middleware(CORSMiddleware, allow_origins=origins, allow_methods=["GET"]))
    application = Starlette(routes=routes, middleware=middleware, lifespan=lifespan,
                            exception_handlers={404: not_found, 405: not_allowed})
    application.state.served = served
    application.state.token = token
    return application


def _version() -> str:
    try:
        from importlib.metadata import version

        return version("ovikel")
    except Exception:
        return ""
