"""Requests and time to read a KEL file in place over HTTP, against h5py
reading the same data through fsspec and Zarr v3 with consolidated
metadata, all from one static file server on the loopback that honours
Range requests and adds a latency to every request (20 ms by default), as
a far object store does.

    python bench/remote_requests.py [--series N] [--years Y] [--grids G] [--latency S] [--dir D]

The KEL file holds N series of 15-minute values over Y years (monthly
block records) and G grids of 200 x 200: N * Y * 12 + G records (the
defaults make about 10^4). HDF5 holds one 2-D dataset per parameter
(series x time, chunked by series and month) and one dataset per grid;
Zarr the same arrays and chunks. The rows:

  open + 1-year window   open the file and read one year of one series
  series listing         the condensed listing (KEL) / the datasets and
                         their shapes (HDF5) / the arrays (Zarr), beyond
                         open
  one grid               one grid whole, beyond open

Each cell gives the requests the server received (HEAD and GET) and the
time, median of --repeat runs, each run on a fresh open (after one run
not counted). The last column reads the same file from the local disk, as
before remote reading existed (0 requests).
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from remote_servers import range_server  # noqa: E402

import kelkit  # noqa: E402

PER_MONTH = 4 * 24 * 31  # 15-minute values in the longest month


def build_kel(path: str, n: int, years: int, grids: int) -> tuple[list[str], list[str], pd.DatetimeIndex]:
    index = pd.date_range("2010-01-01", f"{2010 + years - 1}-12-31 23:45", freq="15min")
    rng = np.random.default_rng(7)
    series, grid_names = [], []
    with kelkit.open(path, "w") as kel:
        for i in range(n):
            name = f"/BASIN/SITE{i:04d}/FLOW//15MIN/OBS/"
            kel.write_series(name, pd.Series(rng.random(index.size), index=index), units="CFS")
            series.append(name)
        for g in range(grids):
            t = pd.Timestamp("2010-01-01") + pd.Timedelta(hours=g)
            a, b = t.strftime("%d%b%Y:%H%M").upper(), (t + pd.Timedelta(hours=1)).strftime("%d%b%Y:%H%M").upper()
            name = f"/BASIN/RADAR/PRECIP/{a}/{b}/QPE/"
            kel.write_grid(name, rng.random((200, 200), dtype=np.float32), 420, units="MM")
            grid_names.append(name)
    return series, grid_names, index


def build_hdf5(path: str, kel_path: str, series: list[str], grids: list[str], index: pd.DatetimeIndex) -> None:
    import h5py
    with kelkit.open(kel_path) as kel, h5py.File(path, "w") as h5:
        flow = h5.create_dataset("FLOW", shape=(len(series), index.size), dtype="f8",
                                 chunks=(1, PER_MONTH))
        for i, name in enumerate(series):
            flow[i, :] = kel.read_series(name).to_numpy()
        g = h5.create_group("PRECIP")
        for j, name in enumerate(grids):
            g.create_dataset(f"g{j:05d}", data=kel.read_grid_array(name))


def build_zarr(directory: str, kel_path: str, series: list[str], grids: list[str],
               index: pd.DatetimeIndex) -> None:
    import zarr
    root = zarr.open_group(directory, mode="w", zarr_format=3)
    with kelkit.open(kel_path) as kel:
        flow = root.create_array("FLOW", shape=(len(series), index.size), dtype="f8", chunks=(1, PER_MONTH))
        for i, name in enumerate(series):
            flow[i, :] = kel.read_series(name).to_numpy()
        g = root.create_group("PRECIP")
        for j, name in enumerate(grids):
            g.create_array(f"g{j:05d}", data=kel.read_grid_array(name), chunks=(200, 200))
    zarr.consolidate_metadata(directory)


def measure(server, step, repeat: int, log: list | None = None) -> tuple[int, float]:
    """Requests (the most of any run) and median time of `step`, after one
    run that is not counted (imports, the client's session). With `log`,
    the requests of the last run are added to it."""
    counts, times = [], []
    for _ in range(repeat + 1):
        state = step("setup")
        server.reset_counts()
        t0 = time.perf_counter()
        step("run", state)
        times.append(time.perf_counter() - t0)
        counts.append(server.count())
        if log is not None:
            with server._lock:
                last = list(server.requests)
        step("close", state)
    if log is not None:
        log.extend(last)
    return max(counts[1:]), statistics.median(times[1:])


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--series", type=int, default=70)
    ap.add_argument("--years", type=int, default=11)
    ap.add_argument("--grids", type=int, default=700)
    ap.add_argument("--latency", type=float, default=0.02)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", default=None)
    ap.add_argument("--log", action="store_true", help="print the requests of KEL's last run of each row")
    args = ap.parse_args()
    import fsspec
    import h5py
    import zarr

    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        kel_path = os.path.join(tmp, "run.kel")
        series, grids, index = build_kel(kel_path, args.series, args.years, args.grids)
        with kelkit.open(kel_path) as kel:
            records = len(kel.records())
        h5_path = os.path.join(tmp, "run.h5")
        build_hdf5(h5_path, kel_path, series, grids, index)
        zarr_dir = os.path.join(tmp, "run.zarr")
        build_zarr(zarr_dir, kel_path, series, grids, index)

        with range_server() as server:
            for name, path in (("run.kel", kel_path), ("run.h5", h5_path)):
                with open(path, "rb") as f:
                    server.put(name, f.read())
            for top, _, files in os.walk(zarr_dir):
                for f in files:
                    full = os.path.join(top, f)
                    with open(full, "rb") as fh:
                        server.put("run.zarr/" + os.path.relpath(full, zarr_dir), fh.read())
            server.faults.latency = args.latency
            kel_url, h5_url, zarr_url = server.url("run.kel"), server.url("run.h5"), server.url("run.zarr")
            pick = series[len(series) // 2]
            pos = len(series) // 2
            y0 = pd.Timestamp("2015-01-01")
            a = int(index.searchsorted(y0))
            b = int(index.searchsorted(pd.Timestamp("2015-12-31 23:45"), side="right"))

            def kel_window(target):
                def step(phase, state=None):
                    if phase == "run":
                        with kelkit.open(target) as kel:
                            kel.read_series(pick, "2015-01-01", "2015-12-31")
                return step

            def kel_opened(action, target=kel_url):
                def step(phase, state=None):
                    if phase == "setup":
                        return kelkit.open(target)
                    if phase == "run":
                        action(state)
                    else:
                        state.close()
                return step

            def h5_window(phase, state=None):
                if phase == "run":
                    with fsspec.open(h5_url, "rb") as f, h5py.File(f, "r") as h5:
                        h5["FLOW"][pos, a:b]

            def h5_opened(action):
                def step(phase, state=None):
                    if phase == "setup":
                        f = fsspec.open(h5_url, "rb").open()
                        return f, h5py.File(f, "r")
                    if phase == "run":
                        action(state[1])
                    else:
                        state[1].close()
                        state[0].close()
                return step

            def zarr_window(phase, state=None):
                if phase == "run":
                    root = zarr.open_group(zarr_url, mode="r", use_consolidated=True)
                    root["FLOW"][pos, a:b]

            def zarr_opened(action):
                def step(phase, state=None):
                    if phase == "setup":
                        return zarr.open_group(zarr_url, mode="r", use_consolidated=True)
                    if phase == "run":
                        action(state)
                return step

            def h5_listing(h5):
                out = []
                h5.visititems(lambda n, o: out.append((n, getattr(o, "shape", None))))

            def zarr_listing(root):
                [(k, getattr(v, "shape", None)) for k, v in root.members(max_depth=None)]

            grid = grids[len(grids) // 2]
            rows = [
                ("open + 1-year window", kel_window(kel_url), h5_window, zarr_window, kel_window(kel_path)),
                ("series listing", kel_opened(lambda kel: kel.series()), h5_opened(h5_listing),
                 zarr_opened(zarr_listing), kel_opened(lambda kel: kel.series(), kel_path)),
                ("one grid", kel_opened(lambda kel: kel.read_grid_array(grid)),
                 h5_opened(lambda h5: h5["PRECIP"][f"g{len(grids) // 2:05d}"][...]),
                 zarr_opened(lambda root: root["PRECIP"][f"g{len(grids) // 2:05d}"][...]),
                 kel_opened(lambda kel: kel.read_grid_array(grid), kel_path)),
            ]
            print(f"{records} records; {args.latency * 1000:.0f} ms per request; KEL "
                  f"{os.path.getsize(kel_path) / 1e6:.0f} MB, HDF5 {os.path.getsize(h5_path) / 1e6:.0f} MB")
            print(f"{'':24} {'KEL':>16} {'h5py+fsspec':>16} {'Zarr v3':>16} {'KEL local file':>16}")
            for label, *steps in rows:
                cells = []
                log: list = []
                for i, step in enumerate(steps):
                    n, t = measure(server, step, args.repeat, log if args.log and i == 0 else None)
                    cells.append(f"{n:3d} req {t * 1000:6.0f} ms")
                print(f"{label:24} " + " ".join(f"{c:>16}" for c in cells))
                for method, name, rng in log:
                    print(f"    {method} {name} {rng}")


if __name__ == "__main__":
    main()
