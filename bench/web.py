"""kel serve under load: the API's server time and the server's memory on
files of 10^4 and 10^6 records, and a 10-year 15-minute series plotted in
a real browser.

    python3 bench/web.py [--sizes 10000,1000000] [--dir DIR] [--no-browser]

The file of N records holds N one-record series /WEB/LOC<i>/FLOW/01JAN2000/
1HOUR/RUN/ (24 values each), so that the condensed listing has N rows: the
largest listing a file of N records can give. It is made once in DIR (kept
between runs). long.kel holds /WEB/GAUGE/FLOW//15MIN/OBS/, 2010 to 2019
(350,640 values).

For each N, against kelkit.web.app under uvicorn on 127.0.0.1:
  listing made:     from the server's start to the listing made from the
                    file's catalog (once; kept until the file changes)
  listing (first):  the first request's server time (waiting for it)
  listing:          the first page again (the median of 20)
  listing, filter:  a filter in part syntax, its first page (new, then kept)
  listing, search:  the search box over every pathname
  listing, facet:   one value of a facet chosen
  last page:        a page at the end of the listing
  values:           one series' values
  record:           one record's fields
  check:            the integrity check alone
Server time is the Server-Timing the application sends (from the request's
arrival to the answer's start); memory is the server process's resident
size once the listing is kept, and the most Python allocates while
answering a request for the first page (tracemalloc).
Then, on long.kel: /values of the whole 10-year series downsampled to 2,000
points (server time), and the series page in headless chromium: the time
from the page's request to the plot drawn (its points in the page).
"""

import argparse
import os
import shutil
import socket
import statistics
import sys
import threading
import time
import tracemalloc

import numpy as np
import pandas as pd

import httpx
import uvicorn

import kelkit
import kelkit.web
from ovikel import KelFile

VALUES = np.arange(24, dtype=np.float64)
LONG = "/WEB/GAUGE/FLOW//15MIN/OBS/"


def make(path, n):
    if os.path.exists(path):
        return
    tmp = path + ".part"
    with KelFile.create(tmp) as kel:
        for i in range(n):
            kel.write_ts(f"/WEB/LOC{i}/FLOW/01JAN2000/1HOUR/RUN/", VALUES, "CFS", "INST-VAL")
    os.rename(tmp, path)


def make_long(path):
    if os.path.exists(path):
        return
    index = pd.date_range("2010-01-01", "2019-12-31 23:45", freq="15min")
    rng = np.random.default_rng(1)
    flow = 50 + 30 * np.sin(np.arange(len(index)) / 2000.0) + rng.gamma(1.0, 2.0, len(index))
    with kelkit.open(path + ".part", "w") as kel:
        kel.write_series(LONG, pd.Series(flow, index=index), units="CFS", data_type="INST-VAL")
    os.rename(path + ".part", path)


class Server:
    def __init__(self, paths, warm=False):
        self.app = kelkit.web.app(paths, warm=warm)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.server = uvicorn.Server(uvicorn.Config(self.app, log_level="warning"))
        self.thread = threading.Thread(target=self.server.run, kwargs={"sockets": [self.sock]}, daemon=True)
        self.thread.start()
        while not self.server.started:
            time.sleep(0.01)

    def stop(self):
        self.server.should_exit = True
        self.thread.join(30)
        self.sock.close()


def server_ms(response):
    assert response.status_code == 200, response.text[:300]
    return float(response.headers["server-timing"].split("dur=")[1])


def rss_mib():
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def bench_size(path, n):
    rows = {}
    file_id = os.path.basename(path)[:-4]
    t0 = time.perf_counter()
    s = Server([path], warm=True)
    try:
        with httpx.Client(base_url=s.url, timeout=600) as c:
            api = f"/api/files/{file_id}"
            # The listing is made when the server starts; a request that
            # waits for it longer than the time limit is answered 503.
            while True:
                try:
                    first = httpx.get(f"{s.url}{api}/series", timeout=600)
                except httpx.TransportError:
                    continue
                if first.status_code != 503:
                    break
            rows["listing made at start"] = (time.perf_counter() - t0) * 1000
            rows["listing (first)"] = server_ms(first)
            rows["listing"] = statistics.median(server_ms(c.get(f"{api}/series")) for _ in range(20))
            rows["listing page (HTML)"] = statistics.median(server_ms(c.get(f"/files/{file_id}")) for _ in range(5))
            rows["listing, filter (new)"] = server_ms(c.get(f"{api}/series", params={"filter": "/WEB/LOC12*/"}))
            rows["listing, filter (kept)"] = server_ms(c.get(f"{api}/series", params={"filter": "/WEB/LOC12*/"}))
            rows["listing, search (new)"] = server_ms(c.get(f"{api}/series", params={"q": "LOC77"}))
            rows["listing, facet (new)"] = server_ms(c.get(f"{api}/series", params={"b": "LOC5"}))
            rows["last page"] = server_ms(c.get(f"{api}/series", params={"offset": n - 50}))
            one = f"/WEB/LOC{n // 2}/FLOW//1HOUR/RUN/"
            rows["values"] = statistics.median(server_ms(c.get(f"{api}/values", params={"pathname": one}))
                                               for _ in range(10))
            rows["record"] = statistics.median(
                server_ms(c.get(f"{api}/record", params={"pathname": f"/WEB/LOC{n // 2}/FLOW/01JAN2000/1HOUR/RUN/"}))
                for _ in range(10))
            rows["check"] = server_ms(c.get(f"{api}/check", params={"deep": "0"}))
            rss = rss_mib()
            tracemalloc.start()
            c.get(f"{api}/series", params={"offset": 100})
            peak = tracemalloc.get_traced_memory()[1] / 2**20
            tracemalloc.stop()
    finally:
        s.stop()
    return rows, rss, peak


def bench_long(path, browser):
    s = Server([path], warm=True)
    out = {}
    try:
        with httpx.Client(base_url=s.url, timeout=600) as c:
            c.get("/api/files/long/series")
            out["values, 10 years to 2,000 points"] = statistics.median(
                server_ms(c.get("/api/files/long/values", params={"pathname": LONG, "max_points": 2000}))
                for _ in range(5))
            out["series page (HTML)"] = statistics.median(
                server_ms(c.get("/files/long/series", params={"pathname": LONG})) for _ in range(5))
        if browser:
            out.update(bench_browser(s.url))
    finally:
        s.stop()
    return out


def bench_browser(url):
    chromium = shutil.which("chromium")
    if chromium is None:
        print("(no chromium: the browser's figure is left out)")
        return {}
    from playwright.sync_api import sync_playwright

    times = []
    with sync_playwright() as p:
        b = p.chromium.launch(executable_path=chromium, headless=True, args=["--no-sandbox", "--disable-gpu"])
        page = b.new_page(viewport={"width": 1400, "height": 900})
        page.goto(f"{url}/")  # plotly.js in the browser's cache, as on a second visit
        page.goto(f"{url}/files/long/series?pathname={LONG}")
        page.wait_for_selector("#plot[data-state=drawn]", timeout=60_000)
        for _ in range(5):
            page.goto(f"{url}/files/long/series?pathname={LONG}")
            page.wait_for_selector("#plot[data-state=drawn]", timeout=60_000)
            # ms from the page's request (the navigation's start) to the plot drawn
            drawn = float(page.get_attribute("#plot", "data-drawn-at"))
            points = int(page.get_attribute("#plot", "data-points"))
            times.append(drawn)
        b.close()
    return {f"plot drawn in chromium ({points:,} points)": statistics.median(times)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", default="10000,1000000")
    ap.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "kel-web-bench"))
    ap.add_argument("--no-browser", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    sizes = [int(x) for x in args.sizes.split(",")]
    results = {}
    for n in sizes:
        path = os.path.join(args.dir, f"records{n}.kel")
        t0 = time.perf_counter()
        make(path, n)
        print(f"records{n}.kel ready ({time.perf_counter() - t0:.1f} s)", file=sys.stderr)
        results[n] = bench_size(path, n)
    print(f"{'server time, ms':<28}" + "".join(f"{n:>14,}" for n in sizes))
    for key in results[sizes[0]][0]:
        print(f"{key:<28}" + "".join(f"{results[n][0][key]:>14.1f}" for n in sizes))
    print(f"{'server RSS, MiB':<28}" + "".join(f"{results[n][1]:>14.0f}" for n in sizes))
    print(f"{'a page: Python peak, MiB':<28}" + "".join(f"{results[n][2]:>14.2f}" for n in sizes))
    long = os.path.join(args.dir, "long.kel")
    make_long(long)
    for key, ms in bench_long(long, not args.no_browser).items():
        print(f"{key:<44}{ms:>10.1f} ms")


if __name__ == "__main__":
    main()
