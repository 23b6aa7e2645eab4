"""kel serve: the files in a web browser, with a JSON API (kelkit.web on
uvicorn)."""

from __future__ import annotations

import socket
import sys
import threading
import time
import webbrowser
from typing import Any

import click

#: What `kel serve` needs beyond the `cli` extra: the `web` extra.
WEB_MODULES = ("starlette", "uvicorn", "jinja2", "plotly", "tsdownsample")
WEB_HINT = "pip install 'ovikel[web]'"

_WILDCARD = ("0.0.0.0", "::", "")


def _own_names(host: str) -> list[str]:
    """The names a server bound to every interface answers to: this
    machine's name and addresses."""
    names = [host]
    if host in _WILDCARD:
        name = socket.gethostname()
        names += [name, socket.getfqdn()]
        try:
            names += socket.gethostbyname_ex(name)[2]
        except OSError:
            pass
    return names


def _url(host: str, port: int) -> str:
    shown = "127.0.0.1" if host in _WILDCARD else host
    if ":" in shown:
        shown = f"[{shown}]"
    return f"http://{shown}:{port}/"


@click.command("serve")
@click.argument("files", nargs=-1, required=True)
@click.option("--host", default="127.0.0.1", show_default=True,
              help="Interface to listen on; anything but a loopback address lets other machines connect.")
@click.option("--port", default=8765, show_default=True, type=click.IntRange(0, 65535),
              help="Port to listen on; 0 lets the system choose one (the URL printed names it).")
@click.option("--open", "open_browser", is_flag=True, help="Open the page in the web browser.")
@click.option("--write", is_flag=True, help="Allow deleting and undeleting records from the pages.")
@click.option("--allow-host", "allow_hosts", multiple=True, metavar="NAME",
              help="Also answer requests that name the server NAME (a name under which others reach it).")
@click.option("--cors", "cors_origins", multiple=True, metavar="ORIGIN",
              help="Let pages of ORIGIN (https://example.org) read the API.")
def serve(files: tuple[str, ...], host: str, port: int, open_browser: bool, write: bool,
          allow_hosts: tuple[str, ...], cors_origins: tuple[str, ...]) -> None:
    """Look at KEL files in a web browser: find, plot and download series,
    read rating curves, texts and grids, check files; every page has a
    JSON twin under /api.

    FILES are KEL files, or folders standing for their .kel files. Only
    they are served, read-only unless --write; the server listens on this
    machine only unless --host says otherwise. Ctrl-C stops it.

    \b
    Examples:
      kel serve gauges.kel --open
      kel serve archive/ --port 0
      kel serve gauges.kel --write
    """
    try:
        import uvicorn

        from kelkit.web import app, expand
    except ModuleNotFoundError as exc:
        top = (exc.name or "").split(".")[0]
        if top in WEB_MODULES:
            click.echo(f"kel: kel serve needs the 'web' extra (no module named {top!r}): {WEB_HINT}", err=True)
            sys.exit(2)
        raise

    import kelkit

    paths = expand(files)
    if not paths:
        raise click.UsageError("no .kel files in " + ", ".join(files))
    failed = False
    for path in paths:
        try:
            kelkit.open(path, "r").close()
        except (OSError, ValueError) as exc:
            click.echo(f"kel: {path}: {exc.strerror if isinstance(exc, OSError) and exc.strerror else exc}",
                       err=True)
            failed = True
    if failed:
        sys.exit(1)

    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind((host, port))
    except OSError as exc:
        sock.close()
        click.echo(f"kel: cannot listen on {host} port {port}: {exc.strerror or exc}", err=True)
        sys.exit(1)
    sock.listen(128)
    bound = sock.getsockname()[1]
    url = _url(host, bound)

    application = app(paths, writable=write, hosts=[*_own_names(host), *allow_hosts], cors_origins=cors_origins)
    config = uvicorn.Config(application, log_level="warning", access_log=False, lifespan="on",
                            timeout_graceful_shutdown=2)
    server = uvicorn.Server(config)
    what = f"{len(paths)} file" + ("s" if len(paths) != 1 else "")
    mode = "read/write" if write else "read-only"
    click.echo(f"kel serve: {what} ({mode}) at {url}  (Ctrl-C stops)")
    if host not in ("127.0.0.1", "localhost", "::1"):
        click.echo(f"kel: warning: listening on {host}: other machines can reach these files", err=True)
    sys.stdout.flush()
    if open_browser:
        threading.Thread(target=_open_when_ready, args=(server, url), daemon=True).start()
    try:
        server.run(sockets=[sock])
    except KeyboardInterrupt:
        pass
    finally:
        sock.close()


def _open_when_ready(server: Any, url: str) -> None:
    for _ in range(200):
        if server.started:
            webbrowser.open(url)
            return
        time.sleep(0.05)
