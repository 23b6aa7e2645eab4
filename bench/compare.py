"""ovikel against h5py, sqlite3 and a floor of plain Python, side by side in
one run, printed as one table of ratios.

    python bench/compare.py [--quick] [--only NAME[,NAME...]] [--repeat N] [--dir D]

Every scenario runs with each tool on the same data in the same process;
the repetitions are interleaved (one run of each tool in turn, the order
rotating between repetitions) and the median of each is taken. A ratio is
the other tool's median time divided by ovikel's: above 1 means ovikel is
faster. The target column names what the row has to reach and whether this
run reached it.

Tools:
  h5py     one dataset per record, the pathname's non-empty parts as group
           path; for grids also a gzip-6 variant (h5py's own chunking).
           Long series are one dataset per location (read by slicing).
  sqlite3  table (path TEXT PRIMARY KEY, data BLOB), synchronous=OFF,
           journal_mode=OFF; "sqlite3" commits after every write call (and
           its reads and queries are the ones in the reading rows),
           "sqlite3 1 txn" commits once after all writes. VACUUM runs at
           sqlite3's default durability (synchronous=FULL, rollback
           journal), and in a row of its own at synchronous=OFF.
  floor    what the bytes alone cost in Python: os.pwrite/os.pread of the
           same values, zlib.compress/decompress of the same grid,
           shutil.copyfile of the squeezed file and an fsync of the copy,
           zlib.crc32 over the record data already in memory.

Scenarios (--only takes these names):
  small    20,000 series of 96 doubles: write, then read in shuffled order
  multi    100 locations x 10 years hourly with write_ts_multi (monthly
           block records), and a one-year read_ts_window per location
  catalog  catalog of 100,000 records, all and a filter keeping 1 in 10
  grid     grid of 1000 x 1000 float32 values: write, read (read_grid's
           list then np.array; kelkit's read_grid_array)
  squeeze  squeeze of 50,000 records with half deleted
  crcs     snapshot_crcs of 50,000 records
  scale    write, read (fresh handle), catalog, check_file and squeeze (a
           tenth deleted) per record in files of 10^3, 10^5 and 10^6 small
           records, as a table of its own (the 10^6 file is built once,
           shared with lookup, and measured once per operation)
  lookup   one small record read by pathname, in the same files, on one
           warm handle and on a fresh handle; a small record stored on a
           fresh handle into them
  memory   peak memory of write_ts and of read_ts of a 10^7-value series,
           each in a fresh subprocess, in copies of the array
  series   kelkit's read_series of one year of hourly values, against
           read_ts_window plus the same pandas Series built by hand
  open     open a file of small series, read one, close: against h5py

kelkit rows print as skipped when kelkit cannot be imported, and h5py cells
when h5py is missing (it comes with `pip install '.[bench]'`).
"""

from __future__ import annotations

import argparse
import calendar
import gc
import os
import platform
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass, field

import numpy as np
from bench_maintenance import workload as maintenance_records

from ovikel import KelFile

try:
    import h5py
except ImportError:
    h5py = None

try:
    import kelkit
except ImportError:
    kelkit = None

try:
    import netCDF4
except ImportError:
    netCDF4 = None

try:
    import pyarrow as pa
    import pyarrow.parquet as pq
except ImportError:
    pa = pq = None

SIZES = {
    "default": {
        "small": 20_000,
        "multi_locations": 100,
        "multi_years": 10,
        "catalog": 100_000,
        "h5py_records": 10_000,
        "grid": 1000,
        "maintenance": 50_000,
        "lookups": (10_000, 100_000, 1_000_000),
        "lookup_sample": 5_000,
        "memory": 10_000_000,
        "series_reads": 100,
        "open_reads": 500,
    },
    "quick": {
        "small": 400,
        "multi_locations": 4,
        "multi_years": 2,
        "catalog": 2_000,
        "h5py_records": 200,
        "grid": 200,
        "maintenance": 1_000,
        "lookups": (100, 1_000, 10_000),
        "lookup_sample": 200,
        "memory": 100_000,
        "series_reads": 2,
        "open_reads": 20,
    },
}
# Repetitions per scenario; the scenarios whose h5py side takes seconds run fewer.
REPEATS = {
    "default": {"small": 3, "multi": 3, "catalog": 3, "grid": 3, "lookup": 3, "scale": 3, "other": 5},
    "quick": {"other": 2},
}

COLUMNS = ("h5py", "h5py gzip-6", "h5py 2-D", "netCDF4", "Parquet", "sqlite3", "sqlite3 1 txn", "floor")
UNITS, DATA_TYPE = "CFS", "INST-VAL"
SKIP_H5PY = "skipped"


# ---------------------------------------------------------------------------
# Timing


@dataclass
class Contender:
    """One tool in one scenario: `setup` runs untimed before each run and
    returns what `run` takes; `run` is timed."""

    name: str
    run: object
    setup: object = None


def timed(run, state):
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        run(state)
        return time.perf_counter() - t0
    finally:
        gc.enable()


def interleave(contenders, repeat):
    """Median seconds of each contender, runs interleaved between them with
    the starting contender rotating from one repetition to the next."""
    times = {c.name: [] for c in contenders}
    for r in range(repeat):
        for c in contenders[r % len(contenders):] + contenders[: r % len(contenders)]:
            state = c.setup() if c.setup is not None else None
            times[c.name].append(timed(c.run, state))
    return {name: statistics.median(ts) for name, ts in times.items()}


# ---------------------------------------------------------------------------
# Rows of the table


@dataclass
class Target:
    """Minimum ratios per column, and checks that are no column's ratio."""

    text: str
    minimum: dict = field(default_factory=dict)
    checks: list = field(default_factory=list)  # (passed, text shown when missed)

    def verdict(self, row):
        misses, unmeasured = [], []
        for col, low in self.minimum.items():
            ratio = row.cells.get(col)
            if not isinstance(ratio, float):
                unmeasured.append(col)
            elif ratio < low:
                misses.append(f"{col} {fmt_ratio(ratio)} < {low:.3g}")
        misses += [text for passed, text in self.checks if not passed]
        verdict = "NO: " + "; ".join(misses) if misses else "yes"
        return verdict + (f" ({', '.join(unmeasured)} not measured)" if unmeasured else "")


@dataclass
class Row:
    label: str
    ovikel: str = ""
    cells: dict = field(default_factory=dict)  # column -> ratio (float) or text
    target: Target | None = None
    skipped: str = ""


def fmt_ratio(r):
    return f"{r:.0f}" if r >= 100 else f"{r:.1f}" if r >= 10 else f"{r:.2f}"


def fmt_time(seconds, per=1):
    s = seconds / per
    if per > 1:
        return f"{s * 1e6:.2f} us/op" if s < 1e-3 else f"{s * 1e3:.2f} ms/op"
    return f"{s * 1e3:.1f} ms" if s < 10 else f"{s:.1f} s"


def ratio_cells(medians, base="ovikel", columns=COLUMNS):
    """Ratios of each column's median to the base median."""
    return {col: medians[col] / medians[base] for col in columns if col in medians}


def print_table(rows, out=sys.stdout):
    header = ("scenario", "ovikel") + COLUMNS + ("target (ratio >=)", "met")
    lines = []
    for row in rows:
        if row.skipped:
            lines.append((row.label, row.skipped) + ("",) * (len(header) - 2))
            continue
        cells = []
        for col in COLUMNS:
            v = row.cells.get(col, "")
            cells.append(fmt_ratio(v) if isinstance(v, float) else str(v))
        target = row.target.text if row.target else ""
        met = row.target.verdict(row) if row.target else ""
        lines.append((row.label, row.ovikel, *cells, target, met))
    widths = [max(len(header[i]), *(len(line[i]) for line in lines if not line[1].startswith("skipped")))
              for i in range(len(header))]
    right = set(range(1, 2 + len(COLUMNS)))

    def render(cols):
        return " | ".join(c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(cols, widths)))

    print(render(header).rstrip(), file=out)
    print("-+-".join("-" * w for w in widths), file=out)
    for line in lines:
        if line[1].startswith("skipped"):
            print(f"{line[0].ljust(widths[0])} | {line[1]}", file=out)
        else:
            print(render(line).rstrip(), file=out)


# ---------------------------------------------------------------------------
# The tools' files


def h5name(pathname):
    """The pathname's non-empty parts as an HDF5 group path."""
    return "/".join(p for p in pathname.split("/") if p)


def h5_writer(names, arrays):
    """A run that stores each array as a dataset and closes the file."""
    def run(f):
        for name, v in zip(names, arrays):
            f.create_dataset(h5name(name), data=v)
        f.close()
    return run


def sqlite_new(path):
    for p in (path, path + "-journal"):
        if os.path.exists(p):
            os.remove(p)
    con = sqlite3.connect(path)
    con.execute("PRAGMA synchronous=OFF")
    con.execute("PRAGMA journal_mode=OFF")
    con.execute("CREATE TABLE t (path TEXT PRIMARY KEY, data BLOB)")
    con.commit()
    return con


def sqlite_open(path):
    con = sqlite3.connect(path)
    con.execute("PRAGMA synchronous=OFF")
    con.execute("PRAGMA journal_mode=OFF")
    return con


INSERT = "INSERT INTO t (path, data) VALUES (?, ?)"
SELECT = "SELECT data FROM t WHERE path = ?"


def fresh(path):
    if os.path.exists(path):
        os.remove(path)
    return path


class Workspace:
    """The folder of the run and the files shared between scenarios."""

    def __init__(self, folder):
        self.folder = folder
        self.shared = {}

    def path(self, name):
        return os.path.join(self.folder, name)


class Held(list):
    """Handles opened for a scenario's runs, closed together at its end."""

    def keep(self, obj):
        self.append(obj)
        return obj

    def close(self):
        for obj in self:
            os.close(obj) if isinstance(obj, int) else obj.close()
        self.clear()


# ---------------------------------------------------------------------------
# Scenarios


def small_names(n):
    return [f"/BENCH/LOC{i:06d}/FLOW/01JAN2000/1HOUR/RUN/" for i in range(n)]


def small_round(ws, names, rows_, tools, repeat, tag):
    """Writes the series with each tool (interleaved), then reads them back in
    shuffled order; the median seconds of both and the files written."""
    nbytes = rows_[0].nbytes
    order = list(range(len(names)))
    random.Random(2).shuffle(order)
    paths = {tool: ws.path(f"small{tag}.{tool.replace(' ', '_')}") for tool in tools}

    def kel_write(kel):
        write = kel.write_ts
        for name, v in zip(names, rows_):
            write(name, v, UNITS, DATA_TYPE)
        kel.close()

    def db_write(con, commit_each):
        for name, v in zip(names, rows_):
            con.execute(INSERT, (name, v))
            if commit_each:
                con.commit()
        con.commit()
        con.close()

    def floor_write(fd):
        pwrite = os.pwrite
        off = 0
        for v in rows_:
            pwrite(fd, v, off)
            off += nbytes
        os.close(fd)

    writers = {
        "ovikel": Contender("ovikel", kel_write, lambda: KelFile.create(fresh(paths["ovikel"]))),
        "h5py": Contender("h5py", h5_writer(names, rows_), lambda: h5py.File(fresh(paths["h5py"]), "w")),
        "sqlite3": Contender("sqlite3", lambda c: db_write(c, True), lambda: sqlite_new(paths["sqlite3"])),
        "sqlite3 1 txn": Contender("sqlite3 1 txn", lambda c: db_write(c, False),
                                   lambda: sqlite_new(paths["sqlite3 1 txn"])),
        "floor": Contender("floor", floor_write,
                           lambda: os.open(fresh(paths["floor"]), os.O_RDWR | os.O_CREAT, 0o644)),
    }
    w = interleave([writers[t] for t in tools], repeat)
    check_small(paths, names, rows_)

    def kel_read(kel):
        read = kel.read_ts
        for i in order:
            read(names[i])

    def h5_read(f):
        for i in order:
            f[h5name(names[i])][()]

    def db_read(con):
        ex = con.execute
        for i in order:
            np.frombuffer(ex(SELECT, (names[i],)).fetchone()[0])

    def floor_read(fd):
        pread = os.pread
        for i in order:
            np.frombuffer(pread(fd, nbytes, i * nbytes))

    held = Held()
    readers = {
        "ovikel": Contender("ovikel", kel_read, lambda: held.keep(KelFile.open(paths["ovikel"]))),
        "h5py": Contender("h5py", h5_read, lambda: held.keep(h5py.File(paths["h5py"], "r"))),
        "sqlite3": Contender("sqlite3", db_read, lambda: held.keep(sqlite_open(paths["sqlite3"]))),
        "floor": Contender("floor", floor_read, lambda: held.keep(os.open(paths["floor"], os.O_RDONLY))),
    }
    r = interleave([readers[t] for t in tools if t in readers], repeat)
    held.close()
    return w, r, paths


def check_small(paths, names, rows_):
    """One record of each tool reads back as written."""
    k = len(names) // 2
    if "ovikel" in paths:
        with KelFile.open(paths["ovikel"]) as kel:
            assert np.array_equal(kel.read_ts(names[k]), rows_[k]), "ovikel read back other values"
    for tool in ("sqlite3", "sqlite3 1 txn"):
        if tool in paths:
            con = sqlite_open(paths[tool])
            assert np.array_equal(np.frombuffer(con.execute(SELECT, (names[k],)).fetchone()[0]), rows_[k])
            con.close()
    if "h5py" in paths:
        with h5py.File(paths["h5py"], "r") as f:
            assert np.array_equal(f[h5name(names[k])][()], rows_[k])


def scenario_small(ws, size, repeat):
    n, m = size["small"], size["h5py_records"]
    names = small_names(n)
    values = np.random.default_rng(1).random((n, 96)) * 100.0
    rows_ = [values[i] for i in range(n)]
    w, r, _ = small_round(ws, names, rows_, ("ovikel", "sqlite3", "sqlite3 1 txn", "floor"), repeat, "")
    write_cells = ratio_cells(w)
    read_cells = ratio_cells(r)
    if h5py is not None:
        # h5py stores some thousands of records a second: it and ovikel take the first m.
        hw, hr, paths = small_round(ws, names[:m], rows_[:m], ("ovikel", "h5py"), repeat, "h5")
        write_cells["h5py"] = hw["h5py"] / hw["ovikel"]
        read_cells["h5py"] = hr["h5py"] / hr["ovikel"]
        ws.shared["small_h5py"] = (paths["ovikel"], paths["h5py"], names[:m])

    label = f"{n:,} series x 96 doubles"
    return [
        Row(f"{label}: write", fmt_time(w["ovikel"]), h5cells(write_cells),
            Target("2 sqlite3, 40 h5py", {"sqlite3": 2.0, "h5py": 40.0})),
        Row(f"{label}: read shuffled", fmt_time(r["ovikel"]), h5cells(read_cells),
            Target("2.5 sqlite3, 40 h5py", {"sqlite3": 2.5, "h5py": 40.0})),
    ]


def h5cells(cells, columns=("h5py",)):
    """Marks the h5py cells as skipped when h5py is missing."""
    if h5py is None:
        for col in columns:
            cells[col] = SKIP_H5PY
    return cells


def month_bounds(first_year, years):
    """(D part, first index, end index) of each monthly block of an hourly
    series starting 1 January of first_year."""
    out, start = [], 0
    for y in range(first_year, first_year + years):
        for m in range(1, 13):
            hours = calendar.monthrange(y, m)[1] * 24
            out.append((f"01{calendar.month_abbr[m].upper()}{y}", start, start + hours))
            start += hours
    return out


def scenario_multi(ws, size, repeat):
    locations, years = size["multi_locations"], size["multi_years"]
    blocks = month_bounds(2000, years)
    n = blocks[-1][2]
    values = np.random.default_rng(3).random((locations, n)) * 1000.0
    series = [values[i] for i in range(locations)]
    names = [f"/BENCH/LOC{i:03d}/FLOW//1HOUR/OBS/" for i in range(locations)]
    block_names = [[f"/BENCH/LOC{i:03d}/FLOW/{d}/1HOUR/OBS/" for d, _, _ in blocks] for i in range(locations)]
    bounds = [(a, b) for _, a, b in blocks]
    kel_path, h5_path, db_path, db1_path, floor_path, h5_2d_path, nc_path, pq_path = (
        ws.path(x) for x in ("multi.kel", "multi.h5", "multi.db", "multi1.db", "multi.bin", "multi2d.h5", "multi.nc",
                             "multi.parquet"))
    # The 2-D layouts: one (location, hour) array, chunked a month of one
    # location at a time; Parquet: one column per location, a row group a month.
    chunk = (1, 24 * 31)
    month_rows = 24 * 31

    def h5_2d_write(f):
        f.create_dataset("flow", data=values, chunks=chunk)
        f.close()

    def nc_write(ds):
        ds.createDimension("location", locations)
        ds.createDimension("time", n)
        var = ds.createVariable("flow", "f8", ("location", "time"), chunksizes=chunk)
        var[:, :] = values
        ds.close()

    def pq_write(path):
        table = pa.table({f"LOC{i:03d}": series[i] for i in range(locations)})
        pq.write_table(table, path, row_group_size=month_rows, compression="NONE")

    def kel_write(kel):
        for name, v in zip(names, series):
            kel.write_ts_multi(name, v, "01JAN2000", 3600, UNITS, DATA_TYPE)
        kel.close()

    def db_write(con, commit_each):
        ex = con.execute
        for bnames, v in zip(block_names, series):
            for bname, (a, b) in zip(bnames, bounds):
                ex(INSERT, (bname, v[a:b]))
            if commit_each:
                con.commit()
        con.commit()
        con.close()

    def floor_write(fd):
        off = 0
        for v in series:
            os.pwrite(fd, v, off)
            off += v.nbytes
        os.close(fd)

    writers = [Contender("ovikel", kel_write, lambda: KelFile.create(fresh(kel_path))),
               Contender("sqlite3", lambda c: db_write(c, True), lambda: sqlite_new(db_path)),
               Contender("sqlite3 1 txn", lambda c: db_write(c, False), lambda: sqlite_new(db1_path)),
               Contender("floor", floor_write,
                         lambda: os.open(fresh(floor_path), os.O_RDWR | os.O_CREAT, 0o644))]
    if h5py is not None:
        writers.append(Contender("h5py", h5_writer(names, series), lambda: h5py.File(fresh(h5_path), "w")))
        writers.append(Contender("h5py 2-D", h5_2d_write, lambda: h5py.File(fresh(h5_2d_path), "w")))
    if netCDF4 is not None:
        writers.append(Contender("netCDF4", nc_write, lambda: netCDF4.Dataset(fresh(nc_path), "w")))
    if pq is not None:
        writers.append(Contender("Parquet", pq_write, lambda: fresh(pq_path)))
    w = interleave(writers, repeat)

    # One year from the middle of the span, per location.
    year = 2000 + years // 2
    first = next(i for i, (d, _, _) in enumerate(blocks) if d == f"01JAN{year}")
    y0, y1 = blocks[first][1], blocks[first + 11][2]
    year_blocks = [bn[first:first + 12] for bn in block_names]
    marks = ",".join("?" * 12)
    query = f"SELECT path, data FROM t WHERE path IN ({marks})"
    start, end = f"01JAN{year}", f"31DEC{year}"

    def kel_window(kel):
        for name in names:
            kel.read_ts_window(name, start, end)

    def h5_window(f):
        for name in names:
            f[h5name(name)][y0:y1]

    def db_window(con):
        for bnames in year_blocks:
            found = dict(con.execute(query, bnames).fetchall())
            np.frombuffer(b"".join(found[b] for b in bnames))

    def floor_window(fd):
        for i in range(locations):
            np.frombuffer(os.pread(fd, (y1 - y0) * 8, (i * n + y0) * 8))

    def h5_2d_window(f):
        flow = f["flow"]
        for i in range(locations):
            flow[i, y0:y1]

    def nc_window(ds):
        flow = ds["flow"]
        for i in range(locations):
            flow[i, y0:y1]

    groups = range(y0 // month_rows, (y1 - 1) // month_rows + 1)

    def pq_window(f):
        for i in range(locations):
            col = f"LOC{i:03d}"
            part = f.read_row_groups(groups, columns=[col]).column(0)
            start = y0 - groups[0] * month_rows
            part.slice(start, y1 - y0).to_numpy()

    held = Held()
    with KelFile.open(kel_path) as kel:
        got = kel.read_ts_window(names[-1], start, end)
        assert np.array_equal(got, series[-1][y0:y1]), "read_ts_window gave other values"
    readers = [Contender("ovikel", kel_window, lambda: held.keep(KelFile.open(kel_path))),
               Contender("sqlite3", db_window, lambda: held.keep(sqlite_open(db_path))),
               Contender("floor", floor_window, lambda: held.keep(os.open(floor_path, os.O_RDONLY)))]
    if h5py is not None:
        readers.append(Contender("h5py", h5_window, lambda: held.keep(h5py.File(h5_path, "r"))))
        readers.append(Contender("h5py 2-D", h5_2d_window, lambda: held.keep(h5py.File(h5_2d_path, "r"))))
        with h5py.File(h5_2d_path, "r") as f:
            assert np.array_equal(f["flow"][locations - 1, y0:y1], series[-1][y0:y1])
    if netCDF4 is not None:
        def nc_open():
            ds = held.keep(netCDF4.Dataset(nc_path, "r"))
            ds.set_auto_mask(False)
            return ds
        readers.append(Contender("netCDF4", nc_window, nc_open))
        check = nc_open()
        assert np.array_equal(check["flow"][locations - 1, y0:y1], series[-1][y0:y1])
    if pq is not None:
        readers.append(Contender("Parquet", pq_window, lambda: held.keep(pq.ParquetFile(pq_path))))
    r = interleave(readers, repeat)
    held.close()
    long_columns = ("h5py", "h5py 2-D", "netCDF4", "Parquet")

    def long_cells(cells):
        h5cells(cells, ("h5py", "h5py 2-D"))
        for col, module in (("netCDF4", netCDF4), ("Parquet", pq)):
            if module is None:
                cells[col] = "skipped"
        return cells

    label = f"{locations} locations x {years} years hourly"
    return [
        Row(f"{label}: write_ts_multi", fmt_time(w["ovikel"]), long_cells(ratio_cells(w)),
            Target("1.2 h5py 2-D, 0.6 floor; 1 h5py, netCDF4; 1.3 sqlite3",
                   {"h5py 2-D": 1.2, "floor": 0.6, "h5py": 1.0, "netCDF4": 1.0, "sqlite3": 1.3})),
        Row(f"{label}: one year window each", fmt_time(r["ovikel"]),
            long_cells(ratio_cells(r, columns=long_columns + ("sqlite3", "floor"))),
            Target("3 h5py, 1.5 h5py 2-D, 0.6 floor, 1.5 sqlite3",
                   {"h5py": 3.0, "h5py 2-D": 1.5, "floor": 0.6, "sqlite3": 1.5})),
    ]


def build_texts(ws, n, tag):
    """A KEL file and an sqlite3 database of n small text records, built once
    per size and shared by the catalog and lookup scenarios."""
    key = ("texts", n)
    if key in ws.shared:
        return ws.shared[key]
    names = small_names(n)
    kel_path, db_path = ws.path(f"texts{tag}.kel"), ws.path(f"texts{tag}.db")
    t0 = time.perf_counter()
    with KelFile.create(fresh(kel_path)) as kel:
        write = kel.write_text
        for i, name in enumerate(names):
            write(name, f"reading {i}")
    ws.shared[("write seconds", n)] = time.perf_counter() - t0
    con = sqlite_new(db_path)
    con.executemany(INSERT, ((name, f"reading {i}".encode()) for i, name in enumerate(names)))
    con.commit()
    con.close()
    ws.shared[key] = (kel_path, db_path, names)
    return ws.shared[key]


def small_h5py_files(ws, n):
    """ovikel and h5py files of the first n small series (those `small`
    wrote, when it ran)."""
    if "small_h5py" in ws.shared and len(ws.shared["small_h5py"][2]) == n:
        return ws.shared["small_h5py"]
    names = small_names(n)
    values = np.zeros(96)
    kel_path, h5_path = ws.path("catalog_h5py.kel"), ws.path("catalog_h5py.h5")
    with KelFile.create(fresh(kel_path)) as kel:
        for name in names:
            kel.write_ts(name, values, UNITS, DATA_TYPE)
    with h5py.File(fresh(h5_path), "w") as f:
        for name in names:
            f.create_dataset(h5name(name), data=values)
    return kel_path, h5_path, names


CATALOG_FILTER = "/*/*5/*/*/*/*/"
CATALOG_LIKE = "/%/%5/%/%/%/%/"


def h5_catalog(f, keep=None):
    """Record names of an h5py file: datasets at the depth of six parts."""
    names = []
    f.visit(names.append)
    out = [n for n in names if n.count("/") == 5]
    if keep is not None:
        out = [n for n in out if keep(n)]
    return out


def scenario_catalog(ws, size, repeat):
    n = size["catalog"]
    kel_path, db_path, _ = build_texts(ws, n, "catalog")
    kel = KelFile.open(kel_path)
    con = sqlite_open(db_path)
    expect = sum(1 for i in range(n) if i % 10 == 5)
    assert len(kel.catalog(CATALOG_FILTER)) == expect, "the filter keeps other records"
    assert len(con.execute("SELECT path FROM t WHERE path LIKE ?", (CATALOG_LIKE,)).fetchall()) == expect
    contenders_all = [
        Contender("ovikel", lambda _: kel.catalog()),
        Contender("sqlite3", lambda _: con.execute("SELECT path FROM t").fetchall()),
    ]
    contenders_filtered = [
        Contender("ovikel", lambda _: kel.catalog(CATALOG_FILTER)),
        Contender("sqlite3", lambda _: con.execute("SELECT path FROM t WHERE path LIKE ?", (CATALOG_LIKE,)).fetchall()),
    ]
    opened = Held([kel, con])
    if h5py is not None:
        small_kel, small_h5, small = small_h5py_files(ws, size["h5py_records"])
        small_kelfile = opened.keep(KelFile.open(small_kel))
        f = opened.keep(h5py.File(small_h5, "r"))
        assert len(h5_catalog(f)) == len(small)
        contenders_all += [Contender("ovikel small", lambda _: small_kelfile.catalog()),
                           Contender("h5py", lambda _: h5_catalog(f))]
        contenders_filtered += [
            Contender("ovikel small", lambda _: small_kelfile.catalog(CATALOG_FILTER)),
            Contender("h5py", lambda _: h5_catalog(f, lambda p: p.split("/")[1].endswith("5")))]
    a = interleave(contenders_all, repeat)
    b = interleave(contenders_filtered, repeat)
    opened.close()

    def cells(m):
        out = ratio_cells(m, columns=("sqlite3",))
        if h5py is not None:
            out["h5py"] = m["h5py"] / m["ovikel small"]
        return h5cells(out)

    filtered_ok = b["ovikel"] <= a["ovikel"]
    return [
        Row(f"catalog of {n:,}: all", fmt_time(a["ovikel"]), cells(a), Target("3 sqlite3", {"sqlite3": 3.0})),
        Row(f"catalog of {n:,}: filter keeping 1 in 10", fmt_time(b["ovikel"]), cells(b),
            Target("2.5 sqlite3 LIKE; <= all", {"sqlite3": 2.5},
                   [(filtered_ok, f"filtered {fmt_time(b['ovikel'])} > all {fmt_time(a['ovikel'])}")])),
    ]


def grid_field(nx, ny):
    """A smooth field with noise, rounded to 0.01 like gauge-adjusted precipitation."""
    rng = np.random.default_rng(42)
    i = np.arange(nx)[None, :]
    j = np.arange(ny)[:, None]
    v = 20.0 + 10.0 * np.sin(i / 53.0) * np.cos(j / 71.0) + rng.normal(0.0, 0.5, (ny, nx))
    return np.round(np.maximum(v, 0.0), 2).astype(np.float32)


GRID_PATH = "/BENCH/GRID/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/"


def kelkit_open(path):
    return kelkit.open(path, "r")


def scenario_grid(ws, size, repeat):
    nx = ny = size["grid"]
    grid = grid_field(nx, ny)
    flat = grid.ravel()
    raw = flat.tobytes()
    stream = zlib.compress(raw, 6)
    kel_path, h5_path, h5z_path = ws.path("grid.kel"), ws.path("grid.h5"), ws.path("gridz.h5")

    def kel_write(kel):
        kel.write_grid(GRID_PATH, 420, nx, ny, flat, "MM", 1000.0)
        kel.close()

    def h5_write(f, gzip):
        if gzip:
            f.create_dataset(h5name(GRID_PATH), data=grid, compression="gzip", compression_opts=6)
        else:
            f.create_dataset(h5name(GRID_PATH), data=grid)
        f.close()

    writers = [Contender("ovikel", kel_write, lambda: KelFile.create(fresh(kel_path))),
               Contender("floor", lambda _: zlib.compress(raw, 6))]
    if h5py is not None:
        writers += [Contender("h5py", lambda f: h5_write(f, False), lambda: h5py.File(fresh(h5_path), "w")),
                    Contender("h5py gzip-6", lambda f: h5_write(f, True), lambda: h5py.File(fresh(h5z_path), "w"))]
    w = interleave(writers, repeat)

    kel = KelFile.open(kel_path)
    got = np.array(kel.read_grid(GRID_PATH)["data"], dtype=np.float32).reshape(ny, nx)
    assert np.array_equal(got, grid), "read_grid gave other values"
    others = [Contender("floor", lambda _: np.frombuffer(zlib.decompress(stream), np.float32).reshape(ny, nx))]
    opened = Held([kel])
    if h5py is not None:
        f, fz = opened.keep(h5py.File(h5_path, "r")), opened.keep(h5py.File(h5z_path, "r"))
        others += [Contender("h5py", lambda _: f[h5name(GRID_PATH)][()]),
                   Contender("h5py gzip-6", lambda _: fz[h5name(GRID_PATH)][()])]
    readers = [Contender("ovikel", lambda _: np.array(kel.read_grid(GRID_PATH)["data"], dtype=np.float32)
                         .reshape(ny, nx))] + others
    kk = None
    if kelkit is not None and hasattr(getattr(kelkit, "File", None), "read_grid_array"):
        kk = opened.keep(kelkit_open(kel_path))
        assert np.array_equal(kk.read_grid_array(GRID_PATH), grid), "read_grid_array gave other values"
        readers.append(Contender("kelkit", lambda _: kk.read_grid_array(GRID_PATH)))
    r = interleave(readers, repeat)
    opened.close()

    cols = ("h5py", "h5py gzip-6", "floor")
    rows = [
        Row(f"grid {nx} x {ny}: write_grid", fmt_time(w["ovikel"]), h5cells(ratio_cells(w, columns=cols), cols),
            Target("3 floor (zlib.compress 6)", {"floor": 3.0})),
        Row(f"grid {nx} x {ny}: read_grid, list then np.array", fmt_time(r["ovikel"]),
            h5cells(ratio_cells(r, columns=cols), cols)),
    ]
    label = f"grid {nx} x {ny}: kelkit read_grid_array"
    if kelkit is None:
        rows.append(Row(label, skipped="skipped (kelkit not installed)"))
    elif kk is None:
        rows.append(Row(label, skipped="skipped (this kelkit has no read_grid_array)"))
    else:
        rows.append(Row(label, fmt_time(r["kelkit"]), h5cells(ratio_cells(r, base="kelkit", columns=cols), cols),
                        Target("1.5 floor (decompress + frombuffer)", {"floor": 1.5})))
    return rows


def build_maintenance(ws, n):
    """A KEL file of n records (three series of 48 doubles to one text), a
    copy with every second one deleted, and an sqlite3 database with the
    same rows and deletions."""
    if "maintenance" in ws.shared:
        return ws.shared["maintenance"]
    records = maintenance_records(n)
    full, halved, db = ws.path("maint_full.kel"), ws.path("maint_half.kel"), ws.path("maint_half.db")
    with KelFile.create(fresh(full)) as kel:
        for name, kind, payload, _ in records:
            if kind == "ts":
                kel.write_ts(name, payload, UNITS, DATA_TYPE)
            else:
                kel.write_text(name, payload)
    shutil.copyfile(full, halved)
    with KelFile.open(halved) as kel:
        for name, _, _, _ in records[1::2]:
            kel.delete(name)
    con = sqlite_new(db)
    con.executemany(INSERT, ((name, data) for name, _, _, data in records))
    con.commit()
    con.executemany("DELETE FROM t WHERE path = ?", ((name,) for name, _, _, _ in records[1::2]))
    con.commit()
    con.close()
    ws.shared["maintenance"] = (records, full, halved, db)
    return ws.shared["maintenance"]


def copy_and_sync(source, dest):
    """A copy of the file forced to the device: what rewriting it costs at least."""
    shutil.copyfile(source, dest)
    fd = os.open(dest, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def scenario_squeeze(ws, size, repeat):
    n = size["maintenance"]
    _, _, halved, db = build_maintenance(ws, n)
    work, work_db, squeezed, copy = (ws.path(x) for x in ("squeeze.kel", "vacuum.db", "squeezed.kel", "copy.kel"))
    shutil.copyfile(halved, squeezed)
    with KelFile.open(squeezed) as kel:
        kel.squeeze()

    def kel_setup():
        shutil.copyfile(halved, work)
        return KelFile.open(work)

    def kel_squeeze(kel):
        kel.squeeze()
        kel.close()

    def db_setup(synchronous):
        def setup():
            shutil.copyfile(db, work_db)
            con = sqlite3.connect(work_db)
            con.execute(f"PRAGMA synchronous={synchronous}")
            con.execute("PRAGMA journal_mode=DELETE")
            return con
        return setup

    def db_vacuum(con):
        con.execute("VACUUM")
        con.close()

    m = interleave([Contender("ovikel", kel_squeeze, kel_setup),
                    Contender("sqlite3", db_vacuum, db_setup("FULL")),
                    Contender("sqlite3 OFF", db_vacuum, db_setup("OFF")),
                    Contender("floor", lambda _: copy_and_sync(squeezed, copy))], repeat)
    return [Row(f"squeeze {n:,} with half deleted", fmt_time(m["ovikel"]),
                ratio_cells(m, columns=("sqlite3", "floor")),
                Target("1.5 sqlite3 VACUUM (synchronous FULL), 1/3 copy + fsync", {"sqlite3": 1.5, "floor": 1 / 3})),
            Row(f"squeeze {n:,}: sqlite3 VACUUM at synchronous OFF", fmt_time(m["ovikel"]),
                {"sqlite3": m["sqlite3 OFF"] / m["ovikel"]})]


def scenario_crcs(ws, size, repeat):
    n = size["maintenance"]
    records, full, _, _ = build_maintenance(ws, n)
    areas = [data for _, _, _, data in records]
    crc32 = zlib.crc32
    kel = KelFile.open(full)
    expected = dict(zip((name for name, _, _, _ in records), (crc32(b) for b in areas)))
    assert dict(kel.snapshot_crcs()) == expected, "snapshot_crcs differs from zlib.crc32 of the record data"
    m = interleave([Contender("ovikel", lambda _: kel.snapshot_crcs()),
                    Contender("floor", lambda _: [crc32(b) for b in areas])], repeat)
    kel.close()
    return [Row(f"snapshot_crcs of {n:,}", fmt_time(m["ovikel"]), ratio_cells(m, columns=("floor",)),
                Target("0.5 floor (crc32 in memory)", {"floor": 0.5}))]


def scenario_lookup(ws, size, repeat):
    sizes = size["lookups"]
    k = size["lookup_sample"]
    contenders, fresh_contenders, store_contenders, opened = [], [], [], Held()
    for n in sizes:
        kel_path, db_path, names = build_texts(ws, n, str(n))
        sample = random.Random(n).choices(names, k=k)
        kel, con = opened.keep(KelFile.open(kel_path)), opened.keep(sqlite_open(db_path))

        def kel_lookup(_, kel=kel, sample=sample):
            read = kel.read_text
            for name in sample:
                read(name)

        def db_lookup(_, con=con, sample=sample):
            ex = con.execute
            for name in sample:
                ex(SELECT, (name,)).fetchone()[0].decode()

        def kel_fresh(handle, sample=sample):
            read = handle.read_text
            for name in sample:
                read(name)

        def db_fresh(c, sample=sample):
            ex = c.execute
            for name in sample:
                ex(SELECT, (name,)).fetchone()[0].decode()

        assert kel.read_text(sample[0]) is not None
        contenders += [Contender(f"ovikel {n}", kel_lookup), Contender(f"sqlite3 {n}", db_lookup)]
        fresh_contenders += [Contender(f"ovikel {n}", kel_fresh, lambda p=kel_path: opened.keep(KelFile.open(p))),
                             Contender(f"sqlite3 {n}", db_fresh, lambda p=db_path: opened.keep(sqlite_open(p)))]

        # Stores of new small records, each run on a fresh handle, into the
        # same files (no later scenario reads them; the lookups above are
        # timed first).
        store_kel, store_db = kel_path, db_path
        runs = iter(range(1 << 30))

        def kel_store(handle, n=n):
            run = next(runs)
            write = handle.write_text
            for i in range(k):
                write(f"/BENCH/NEW{run:04d}/N{i:06d}/01JAN2000/1HOUR/RUN/", f"stored {i}")

        def db_store(c):
            run = next(runs)
            for i in range(k):
                c.execute(INSERT, (f"/BENCH/NEW{run:04d}/N{i:06d}/01JAN2000/1HOUR/RUN/", f"stored {i}".encode()))
                c.commit()

        store_contenders += [Contender(f"ovikel {n}", kel_store, lambda p=store_kel: opened.keep(KelFile.open(p))),
                             Contender(f"sqlite3 {n}", db_store, lambda p=store_db: opened.keep(sqlite_open(p)))]
    m = interleave(contenders, repeat)
    f = interleave(fresh_contenders, repeat)
    st = interleave(store_contenders, repeat)
    ws.shared["texts changed"] = True
    opened.close()
    rows = []
    small, large = sizes[0], sizes[-1]
    # How much slower an operation may be in the largest file than in the
    # smallest, per operation (wall time).
    for label, med, most in (("lookup of one small record in", m, 1.5), ("lookup on a fresh handle in", f, 2.0),
                             ("store of one small record on a fresh handle in", st, 1.5)):
        growth = med[f"ovikel {large}"] / med[f"ovikel {small}"]
        for n in sizes:
            row = Row(f"{label} {n:,}", fmt_time(med[f"ovikel {n}"], k),
                      {"sqlite3": med[f"sqlite3 {n}"] / med[f"ovikel {n}"]})
            if n == large:
                row.target = Target(f"time {large:,} / {small:,} <= {most:g} (here {growth:.2f})", {},
                                    [(growth <= most, f"{growth:.2f} > {most:g}")])
            rows.append(row)
    return rows


def scenario_scale(ws, size, repeat):
    """Cost per record of writing, reading, listing, checking and squeezing
    files of the lookup sizes (small text records); printed as a table of
    its own. The largest file is built once (the lookup scenario shares it)
    and measured once per operation."""
    sizes = size["lookups"]
    k = size["lookup_sample"]
    table = {}
    # The lookup scenario stores into these files: measured before it.
    assert not ws.shared.get("texts changed"), "scale must run before lookup"
    for n in sizes:
        kel_path, _, names = build_texts(ws, n, str(n))
        reps = 1 if n == sizes[-1] else repeat
        sample = random.Random(n + 1).choices(names, k=k)

        def read(handle, sample=sample):
            for name in sample:
                handle.read_text(name)

        work = ws.path(f"scale{n}.kel")

        def squeeze_setup(kel_path=kel_path, names=names, work=work):
            shutil.copyfile(kel_path, work)
            handle = KelFile.open(work)
            for name in names[::10]:
                handle.delete(name)
            return handle

        def squeeze(handle):
            handle.squeeze()
            handle.close()

        cells = {"write": ws.shared[("write seconds", n)] / n}
        held = Held()

        def handle(p=kel_path):
            return held.keep(KelFile.open(p))

        for op, contender in (("read", Contender("read", read, handle)),
                              ("catalog", Contender("catalog", lambda h: h.catalog(), handle)),
                              ("check", Contender("check", lambda h: h.check_file(), handle)),
                              ("squeeze", Contender("squeeze", squeeze, squeeze_setup))):
            per = k if op == "read" else n - len(names[::10]) if op == "squeeze" else n
            cells[op] = interleave([contender], reps)[op] / per
        held.close()
        os.remove(work)
        table[n] = cells
    ws.shared["scale table"] = table
    return []


def print_scale_table(table, out=sys.stdout):
    sizes = sorted(table)
    ops = ("write", "read", "catalog", "check", "squeeze")
    header = ["per record"] + [f"{n:,}" for n in sizes]
    last, before = sizes[-1], sizes[-2] if len(sizes) > 1 else sizes[-1]
    header += [f"{last:,} / {before:,}", "target"]
    lines = []
    for op in ops:
        growth = table[last][op] / table[before][op]
        target = ""
        if op in ("check", "squeeze"):
            target = "<= 1.5: " + ("yes" if growth <= 1.5 else "NO")
        lines.append([op] + [f"{table[n][op] * 1e6:.2f} us" for n in sizes] + [f"{growth:.2f}", target])
    widths = [max(len(header[i]), *(len(line[i]) for line in lines)) for i in range(len(header))]
    print(" | ".join(h.ljust(w) if i == 0 else h.rjust(w) for i, (h, w) in enumerate(zip(header, widths))), file=out)
    print("-+-".join("-" * w for w in widths), file=out)
    for line in lines:
        print(" | ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(line, widths))).rstrip(),
              file=out)


MEMORY_CHILD = r"""
import sys
import numpy as np
from ovikel import KelFile

def status(key):
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(key):
                return int(line.split()[1]) * 1024

mode, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
name = "/BENCH/LONG/FLOW/01JAN2000/1MIN/RUN/"
base = status("VmRSS:")
if mode == "write":
    values = np.arange(n, dtype=np.float64)
    with KelFile.create(path) as kel:
        kel.write_ts(name, values, "CFS", "INST-VAL")
else:
    with KelFile.open(path) as kel:
        out = kel.read_ts(name)
    assert out.shape == (n,) and out[-1] == n - 1
print(status("VmHWM:") - base)
"""


def scenario_memory(ws, size, repeat):
    n = size["memory"]
    path = ws.path("memory.kel")
    peaks = {}
    for mode in ("write", "read"):
        done = subprocess.run([sys.executable, "-c", MEMORY_CHILD, mode, path, str(n)],
                              capture_output=True, text=True, check=True)
        peaks[mode] = int(done.stdout.split()[-1]) / (8 * n)
    # Two decimals: the process's own small allocations are no copy of the array.
    worst = round(max(peaks.values()), 2)
    return [Row(f"peak memory, {n:,} values: write_ts / read_ts",
                f"{peaks['write']:.2f} / {peaks['read']:.2f} copies", {},
                Target("<= 2 copies of the array", {}, [(worst <= 2.0, f"{worst:.2f} copies > 2")]))]


def scenario_series(ws, size, repeat):
    label = "kelkit read_series, one year hourly"
    if kelkit is None:
        return [Row(label, skipped="skipped (kelkit not installed)")]
    if not hasattr(getattr(kelkit, "File", None), "read_series"):
        return [Row(label, skipped="skipped (this kelkit has no read_series)")]
    try:
        import pandas as pd
    except ImportError:
        return [Row(label, skipped="skipped (pandas not installed)")]
    blocks = month_bounds(2001, 1)
    n = blocks[-1][2]
    values = np.random.default_rng(5).random(n)
    name = "/BENCH/YEAR/FLOW//1HOUR/OBS/"
    path = ws.path("series.kel")
    with KelFile.create(fresh(path)) as kel:
        kel.write_ts_multi(name, values, "01JAN2001", 3600, UNITS, DATA_TYPE)
    reads = size["series_reads"]
    raw = KelFile.open(path)
    kk = kelkit_open(path)
    got = kk.read_series(name, start="2001-01-01", end="2001-12-31 23:00")
    assert len(got) == n and np.array_equal(np.asarray(got, dtype=np.float64), values), \
        "read_series gave other values"
    first = got.index[0]

    def kit(_):
        for _ in range(reads):
            kk.read_series(name, start="2001-01-01", end="2001-12-31 23:00")

    def floor(_):
        # The same Series built by hand: index, name, units and data type.
        for _ in range(reads):
            v = raw.read_ts_window(name, "01JAN2001", "31DEC2001")
            units, data_type = raw.ts_retrieve_info(name.replace("//", "/01JAN2001/", 1))
            s = pd.Series(v, index=pd.date_range(first, periods=len(v), freq="h", name="time"), name=name,
                          copy=False)
            s.attrs = {"units": units, "data_type": data_type}

    m = interleave([Contender("kelkit", kit), Contender("floor", floor)], repeat)
    kk.close()
    raw.close()
    return [Row(label, fmt_time(m["kelkit"], reads), ratio_cells(m, base="kelkit", columns=("floor",)),
                Target("0.91 floor (kelkit's own)", {"floor": 1 / 1.1}))]


def scenario_open(ws, size, repeat):
    """Opening a file of small series and reading one of them, then closing
    it, against h5py doing the same with its file of the same series."""
    label = "open + read one record + close"
    if h5py is None:
        return [Row(label, skipped="skipped (h5py not installed)")]
    kel_path, h5_path, names = small_h5py_files(ws, size["h5py_records"])
    picks = random.Random(4).choices(names, k=size["open_reads"])

    def kel_open_read(_):
        for name in picks:
            kel = KelFile.open(kel_path)
            kel.read_ts(name)
            kel.close()

    def h5_open_read(_):
        for name in picks:
            f = h5py.File(h5_path, "r")
            f[h5name(name)][()]
            f.close()

    with KelFile.open(kel_path) as kel, h5py.File(h5_path, "r") as f:
        assert np.array_equal(kel.read_ts(picks[0]), f[h5name(picks[0])][()]), "ovikel and h5py read other values"
    m = interleave([Contender("ovikel", kel_open_read), Contender("h5py", h5_open_read)], repeat)
    return [Row(f"{label}, in a file of {len(names):,} series", fmt_time(m["ovikel"], len(picks)),
                ratio_cells(m, columns=("h5py",)), Target("10 h5py", {"h5py": 10.0}))]


SCENARIOS = {
    "small": scenario_small,
    "multi": scenario_multi,
    "catalog": scenario_catalog,
    "grid": scenario_grid,
    "squeeze": scenario_squeeze,
    "crcs": scenario_crcs,
    "scale": scenario_scale,
    "lookup": scenario_lookup,
    "memory": scenario_memory,
    "series": scenario_series,
    "open": scenario_open,
}


def cpu_seconds():
    """CPU time of this process and its finished children, user and system."""
    return sum(os.times()[:4])


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    ap.add_argument("--quick", action="store_true", help="small sizes, for a smoke test")
    ap.add_argument("--only", default="", help="comma-separated scenario names: " + ", ".join(SCENARIOS))
    ap.add_argument("--repeat", type=int, default=0, help="repetitions per scenario (default: by scenario)")
    ap.add_argument("--dir", default=None, help="folder for the files (default: a temporary folder)")
    args = ap.parse_args(argv)
    chosen = [s.strip() for s in args.only.split(",") if s.strip()] or list(SCENARIOS)
    unknown = [s for s in chosen if s not in SCENARIOS]
    if unknown:
        ap.error(f"unknown scenario {', '.join(unknown)}; choose from {', '.join(SCENARIOS)}")
    chosen = [s for s in SCENARIOS if s in chosen]  # in the table's order (scale before lookup)
    mode = "quick" if args.quick else "default"
    size = SIZES[mode]

    t0, cpu0 = time.perf_counter(), cpu_seconds()
    rows = []
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="kelbench-") as folder:
        ws = Workspace(folder)
        for name in chosen:
            repeat = args.repeat or REPEATS[mode].get(name, REPEATS[mode]["other"])
            t, c = time.perf_counter(), cpu_seconds()
            rows += SCENARIOS[name](ws, size, repeat)
            print(f"[{name}: {time.perf_counter() - t:.1f} s, {cpu_seconds() - c:.1f} s of CPU]",
                  file=sys.stderr, flush=True)
    elapsed = time.perf_counter() - t0
    cpu = cpu_seconds() - cpu0

    sys.stderr.flush()
    print()
    print_table(rows)
    print()
    if "scale table" in ws.shared:
        print_scale_table(ws.shared["scale table"])
        print()
    print("ratio = other tool's median time / ovikel's (kelkit's in its rows); above 1 means ovikel is faster.")
    print("target: the ratios a row must reach (>=) or the condition stated; met: whether this run reached it.")
    if h5py is not None and {"small", "catalog"} & set(chosen):
        print(f"h5py cells of the small-series and catalog rows: the first {size['h5py_records']:,} records, against "
              f"ovikel on the same {size['h5py_records']:,} in the same run (h5py stores some thousands of records "
              "a second: all of them would not fit the run's three minutes; its cost per record grows with the "
              "file, so these cells understate it a little).")
    if h5py is None:
        print("h5py cells skipped: h5py is not installed (pip install '.[bench]').")
    if args.quick:
        print("--quick: sizes scaled down for a smoke test; the ratios say little.")
    load = os.getloadavg()
    print(f"{mode} sizes; {platform.python_version()}, numpy {np.__version__}, sqlite {sqlite3.sqlite_version}"
          + (f", h5py {h5py.__version__} (HDF5 {h5py.version.hdf5_version})" if h5py is not None else "")
          + f"; {os.cpu_count()} cores, load {load[0]:.1f}; {elapsed:.0f} s in all, {cpu:.0f} s of CPU.")


if __name__ == "__main__":
    main()
