"""The screenshots of `kel serve` in the README (docs/images/kel-serve-*.png):
a demonstration file served by kelkit.web under uvicorn, its pages shown in
Debian's chromium (headless, through Playwright).

    python3 tools/web_screenshots.py [--out docs/images]
"""

import argparse
import os
import shutil
import socket
import tempfile
import threading
import time

import numpy as np
import pandas as pd
import uvicorn

import kelkit
import kelkit.web


def demo(path):
    """Three gauges of a basin over 2021 (hourly flows and stages with a
    storm in March), a rating curve, a note, a location and a day of
    hourly radar grids."""
    rng = np.random.default_rng(7)
    index = pd.date_range("2021-01-01", "2021-12-31 23:00", freq="h")
    t = np.arange(len(index))
    with kelkit.open(path, "w") as kel:
        for n, (gauge, base) in enumerate((("BEAR CREEK", 40.0), ("MILL RIVER", 120.0), ("FOX HOLLOW", 15.0))):
            seasonal = base * (1 + 0.6 * np.cos(2 * np.pi * (t / len(t) - 0.2)))
            storm = 6 * base * np.exp(-((t - 1700 - 40 * n) / 30.0) ** 2)
            flow = seasonal + storm + rng.gamma(1.0, base * 0.05, len(t))
            flow[4000 + 200 * n:4030 + 200 * n] = np.nan
            kel.write_series(f"/SILVER BASIN/{gauge}/FLOW//1HOUR/OBS/", pd.Series(flow, index=index),
                             units="CFS", data_type="INST-VAL")
            kel.write_series(f"/SILVER BASIN/{gauge}/STAGE//1HOUR/OBS/", pd.Series(2 + np.sqrt(flow) / 6, index=index),
                             units="FT", data_type="INST-VAL")
            kel.write_location(f"/SILVER BASIN/{gauge}/LOCATION///INFO/", x=-120.5 + n / 10, y=38.25 + n / 20,
                               timezone="PST")
        kel.write_paired("/SILVER BASIN/BEAR CREEK/STAGE-FLOW///RATING/",
                         pd.DataFrame({"2019": (np.arange(12) ** 2.1) * 3.0, "2021": (np.arange(12) ** 2.05) * 3.3},
                                      index=np.arange(12) / 2 + 1.0), units_independent="FT", units_dependent="CFS")
        kel.write_text("/SILVER BASIN/BEAR CREEK/NOTE///README/", "Gauge read by hand on Mondays.\nRated 2019, 2021.")
        y, x = np.mgrid[0:60, 0:80]
        for h in range(24):
            cells = 8 * np.exp(-(((x - 10 - 2.5 * h) / 12.0) ** 2 + ((y - 30) / 10.0) ** 2)) + rng.gamma(0.5, 0.1, x.shape)
            kel.write_grid(f"/SILVER BASIN/RADAR/PRECIP/14MAR2021:{h:02d}00/14MAR2021:{h + 1:02d}00/QPE/",
                           cells.astype(np.float32), 420, units="MM", cell_size=2000.0)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), os.pardir, "docs", "images"))
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    from playwright.sync_api import sync_playwright

    with tempfile.TemporaryDirectory() as tmp:
        path = demo(os.path.join(tmp, "silver.kel"))
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        sock.listen(16)
        url = f"http://127.0.0.1:{sock.getsockname()[1]}"
        server = uvicorn.Server(uvicorn.Config(kelkit.web.app([path]), log_level="warning"))
        thread = threading.Thread(target=server.run, kwargs={"sockets": [sock]}, daemon=True)
        thread.start()
        while not server.started:
            time.sleep(0.02)
        flow = "/SILVER BASIN/MILL RIVER/FLOW//1HOUR/OBS/"
        stage = "/SILVER BASIN/MILL RIVER/STAGE//1HOUR/OBS/"
        pages = {
            "kel-serve-listing": ("/files/silver?filter=/*/*/FLOW/", None),
            "kel-serve-series": (f"/files/silver/series?pathname={flow}&pathname={stage}&start=2021-02-15&end=2021-04-15",
                                 "#plot[data-state=drawn]"),
            "kel-serve-grid": ("/files/silver/record?pathname=/SILVER BASIN/RADAR/PRECIP/14MAR2021:1000/"
                               "14MAR2021:1100/QPE/", "#plot[data-state=drawn]"),
            "kel-serve-rating": ("/files/silver/record?pathname=/SILVER BASIN/BEAR CREEK/STAGE-FLOW///RATING/",
                                 "#plot[data-state=drawn]"),
        }
        with sync_playwright() as p:
            browser = p.chromium.launch(executable_path=shutil.which("chromium"), headless=True,
                                        args=["--no-sandbox", "--disable-gpu"])
            page = browser.new_page(viewport={"width": 1280, "height": 820})
            for name, (where, wait) in pages.items():
                page.goto(url + where)
                if wait:
                    page.wait_for_selector(wait, timeout=60_000)
                    page.wait_for_timeout(500)
                out = os.path.join(args.out, name + ".png")
                page.screenshot(path=out)
                print(out)
            browser.close()
        server.should_exit = True
        thread.join(20)


if __name__ == "__main__":
    main()
