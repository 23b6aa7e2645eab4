"""`kel serve` as a real process: it prints its URL (the port the system
chose with --port 0), serves the files named, refuses what it cannot
serve, stops quietly on Ctrl-C, and names the extra it needs when that is
missing."""

import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import time

import pytest

httpx = pytest.importorskip("httpx")
pytest.importorskip("starlette")

from webserver import FLOW1, make_gauges  # noqa: E402

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")


def start(*args, cwd):
    assert KEL, "the kel console script is not installed"
    return subprocess.Popen([KEL, "serve", *map(str, args)], cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)


def first_line(proc, timeout=60):
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    if not sel.select(timeout):
        proc.kill()
        raise AssertionError("kel serve printed nothing")
    return proc.stdout.readline()


@pytest.fixture
def gauges(tmp_path):
    make_gauges(str(tmp_path / "gauges.kel"))
    return tmp_path


def test_serve_prints_its_url_and_stops_quietly_on_ctrl_c(gauges):
    proc = start("gauges.kel", "--port", "0", cwd=gauges)
    try:
        line = first_line(proc)
        url = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        assert url and int(url.group(1)) > 0, line
        assert "read-only" in line
        files = httpx.get(url.group(0) + "api/files", timeout=30).json()
        assert [f["name"] for f in files] == ["gauges.kel"]
        values = httpx.get(url.group(0) + "api/files/gauges/values", params={"pathname": FLOW1}, timeout=30).json()
        assert values["count"] == 2160
    finally:
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0
    assert err == "" and "Traceback" not in out


def test_serve_a_folder_with_write(gauges):
    (gauges / "other.kel").write_bytes((gauges / "gauges.kel").read_bytes())
    proc = start(".", "--port", "0", "--write", cwd=gauges)
    try:
        line = first_line(proc)
        assert "2 files (read/write)" in line
    finally:
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=60)


@pytest.mark.parametrize("args, status, message", [
    (["missing.kel", "--port", "0"], 1, "missing.kel"),
    (["--port", "0"], 2, "Missing argument"),
    (["gauges.kel", "--port", "70000"], 2, "70000"),
])
def test_serve_refuses_what_it_cannot_serve(gauges, args, status, message):
    done = subprocess.run([KEL, "serve", *args], cwd=gauges, capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == status and message in done.stderr
    assert "Traceback" not in done.stderr


def test_serve_names_the_extra_it_needs(gauges):
    # The web extra's modules made unimportable, as in an install without it.
    code = ("import sys\n"
            "for name in ('starlette', 'uvicorn', 'jinja2', 'plotly', 'tsdownsample'): sys.modules[name] = None\n"
            "sys.argv = ['kel', 'serve', 'gauges.kel']\n"
            "from kelkit.cli import main\nmain()\n")
    done = subprocess.run([sys.executable, "-c", code], cwd=gauges, capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 2
    assert "pip install 'ovikel[web]'" in done.stderr and "Traceback" not in done.stderr


def test_open_shows_the_page_in_the_browser(gauges):
    # $BROWSER names the program Python's webbrowser runs: here one that
    # notes the address it was given.
    script = gauges / "browser.sh"
    script.write_text(f"#!/bin/sh\necho \"$1\" > {gauges / 'opened.txt'}\n")
    script.chmod(0o755)
    proc = subprocess.Popen([KEL, "serve", "gauges.kel", "--port", "0", "--open"], cwd=gauges,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                            env={**os.environ, "BROWSER": str(script)})
    try:
        url = re.search(r"http://\S+/", first_line(proc)).group(0)
        opened = gauges / "opened.txt"
        for _ in range(600):
            if opened.exists() and opened.read_text().strip() or proc.poll() is not None:
                break
            time.sleep(0.05)
        assert opened.read_text().strip() == url
    finally:
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=60)
