"""The files and the real server of the web tests: uvicorn on a free port of
127.0.0.1, in a thread of the test process, stopped at the end."""

import shutil
import socket
import threading
import time

import numpy as np
import pandas as pd
import uvicorn

import kelkit
import kelkit.web

FLOW1 = "/BASIN/GAUGE1/FLOW//1HOUR/OBS/"
FLOW2 = "/BASIN/GAUGE2/FLOW//1HOUR/OBS/"
STAGE = "/BASIN/GAUGE1/STAGE//1HOUR/OBS/"
LONG = "/BASIN/GAUGE1/FLOW//15MIN/OBS/"
IRREGULAR = "/BASIN/GAUGE3/FLOW//IR-MONTH/OBS/"
NOTE = "/BASIN/GAUGE1/NOTE///README/"
RATING = "/BASIN/GAUGE1/STAGE-FLOW///RATING/"
LOCATION = "/BASIN/GAUGE1/LOCATION///INFO/"
ARRAY = "/BASIN/GAUGE1/IDS///META/"
GRIDS = [f"/BASIN/RADAR/PRECIP/01JAN2021:{h:02d}00/01JAN2021:{h + 1:02d}00/QPE/" for h in range(3)]
SPIKE = 987.5  # the one peak of LONG, which a downsampled plot must keep

# Texts a page must show as text and never run.
HOSTILE_B = '"><img src=x onerror=window.__pwned=1>'
HOSTILE_UNITS = "<img src=x onerror=__pwned=2>"
HOSTILE_TEXT = '<script>window.__pwned=3</script>"><img src=x onerror="window.__pwned=4"><b>bold</b>'
HOSTILE_SERIES = f"/BASIN/{HOSTILE_B}/FLOW//1HOUR/OBS/"
HOSTILE_NOTE = "/BASIN/<script>window.__pwned=10;<!--/NOTE///README/"
HOSTILE_RATING = "/BASIN/<b>R<b>/STAGE-FLOW///RATING/"
HOSTILE_LOCATION = "/BASIN/<i>L&amp;<i>/LOCATION///INFO/"
HOSTILE_GRID = "/BASIN/<svg onload=__pwned=5>/PRECIP/01JAN2021:0000/01JAN2021:0100/QPE/"


def hourly(start, n, offset=0.0):
    return pd.Series(np.sin(np.arange(n) / 24.0) * 10 + 50 + offset, index=pd.date_range(start, periods=n, freq="h"))


def make_gauges(path):
    """Three hourly series over January to March 2021 (two in CFS, one in
    FT, with a gap of missing values), a year of 15-minute flows with one
    peak, an irregular series, a note, a rating curve, a location, arrays
    and three hourly grids."""
    with kelkit.open(path, "w") as kel:
        flow1 = hourly("2021-01-01", 2160)
        flow1.iloc[100:110] = np.nan
        kel.write_series(FLOW1, flow1, units="CFS", data_type="INST-VAL")
        kel.write_series(FLOW2, hourly("2021-01-01", 2160, 100.0), units="CFS", data_type="INST-VAL")
        kel.write_series(STAGE, hourly("2021-01-01", 2160, -45.0) / 10, units="FT", data_type="INST-VAL")
        n = 365 * 96
        long = pd.Series(np.cos(np.arange(n) / 500.0) * 20 + 100, index=pd.date_range("2020-01-01", periods=n,
                                                                                      freq="15min"))
        long.iloc[12345] = SPIKE
        kel.write_series(LONG, long, units="CFS", data_type="INST-VAL")
        kel.write_series(IRREGULAR, pd.Series([1.5, 2.5, 4.0], index=pd.DatetimeIndex(
            ["2021-01-03 10:00", "2021-01-09 12:30", "2021-02-01 00:00"])), units="CFS")
        kel.write_text(NOTE, "Gauge 1, read by hand.\nSecond line.")
        kel.write_paired(RATING, pd.DataFrame({"rating": [0.0, 10.0, 40.0, 90.0]}, index=[1.0, 2.0, 3.0, 4.0]),
                         units_independent="FT", units_dependent="CFS")
        kel.write_location(LOCATION, x=-120.5, y=38.25, z=100.0, timezone="PST")
        kel.write_array(ARRAY, int_values=[1, 2, 3], double_values=[0.5, 1.5])
        for h, g in enumerate(GRIDS):
            cells = np.arange(12, dtype=np.float32).reshape(3, 4) + h
            cells[0, 0] = np.nan
            kel.write_grid(g, cells, 420, units="MM", cell_size=2000.0)
    return path


def make_hostile(path):
    """Texts that would run in a page that did not escape them, in every
    place a page shows a text of the file."""
    with kelkit.open(path, "w") as kel:
        kel.write_series(HOSTILE_SERIES, hourly("2021-01-01", 48), units=HOSTILE_UNITS, data_type="INST-VAL")
        kel.write_text(HOSTILE_NOTE, HOSTILE_TEXT)
        kel.write_paired(HOSTILE_RATING, pd.DataFrame({"c": [0.0, 1.0]}, index=[1.0, 2.0]),
                         units_independent="<b>FT", units_dependent="<i>CFS")
        kel.write_location(HOSTILE_LOCATION, x=1.0, y=2.0, timezone="<b>", supplemental=HOSTILE_TEXT)
        kel.write_grid(HOSTILE_GRID, np.ones((2, 2), dtype=np.float32), 420, units="<img src=x onerror=__pwned=6>")
    return path


def copy(src, dst):
    shutil.copy(src, dst)
    return str(dst)


class Server:
    """kelkit.web.app(paths, ...) under uvicorn on 127.0.0.1, a free port."""

    def __init__(self, paths, **options):
        self.app = kelkit.web.app(paths, **options)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.server = uvicorn.Server(uvicorn.Config(self.app, log_level="warning", lifespan="on"))
        self.thread = threading.Thread(target=self.server.run, kwargs={"sockets": [self.sock]}, daemon=True)
        self.thread.start()
        deadline = time.monotonic() + 20
        while not self.server.started:
            if time.monotonic() > deadline or not self.thread.is_alive():
                raise RuntimeError("the server did not start")
            time.sleep(0.02)

    @property
    def token(self):
        return self.app.state.token

    def stop(self):
        self.server.should_exit = True
        self.thread.join(20)
        self.sock.close()
