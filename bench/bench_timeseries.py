"""Time series: many short regular series, and long hourly series cut into
monthly blocks, against a floor measured in the same run.

    python3 bench/bench_timeseries.py [--repeat N] [--series N] [--locations N]

Workloads:
  short:  write_ts / read_ts of 20,000 series of 96 values, one record each
  blocks: write_ts_multi / read_ts_window of 100 locations x 10 years of
          hourly values (87,672 values, 120 monthly block records each)

The floor writes the very bytes of every record that ovikel stored (info
block, internal header, values, end marker) with one os.pwrite per record
from Python into an empty file, and reads them back with one os.pread per
record. It skips what a store must also do (bin entry, hash slot, header),
so a ratio near 1 means the work per record is little more than the write
itself. Prints records per second and the ratio ovikel / floor (best of N).
"""

import argparse
import os
import struct
import tempfile

import numpy as np

from ovikel import KelFile
from timing import best

INFO_FLAG = -97534
N_VALUES = 96
YEARS_START = "01JAN2020"  # 2020-2029: 3653 days, 87,672 hours, 120 months
HOURLY_VALUES = 87672


def record_spans(path):
    """(byte offset, bytes) of every record in the file, end marker included,
    found by following the bin chain to each entry's info address."""
    with open(path, "rb") as fh:
        data = fh.read()

    def word(a):
        return struct.unpack_from("<q", data, 8 * a)[0]

    bins_per_block, bin_size, block = word(21), word(23), word(24)
    spans = []
    while block >= 1:
        for b in range(bins_per_block):
            base = block + b * bin_size
            m = 0
            while m + 7 <= bin_size and word(base + m) != 0:
                address = word(base + m + 3)
                if word(address) == INFO_FLAG:
                    words = (word(address + 25) + 1) // 2 + 1
                    spans.append((8 * address, data[8 * address: 8 * (address + words)]))
                m += 7 + ((word(base + m + 2) >> 32) & 0xFFFFFFFF)
        block = word(block + bins_per_block * bin_size)
    return spans


def floor_write(path, spans):
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        for offset, data in spans:
            os.pwrite(fd, data, offset)
    finally:
        os.close(fd)


def floor_read(path, spans):
    fd = os.open(path, os.O_RDONLY)
    try:
        for offset, data in spans:
            os.pread(fd, len(data), offset)
    finally:
        os.close(fd)


def report(name, records, t_kel, t_floor):
    print(
        f"{name:<34} {records:>7} records  ovikel {records / t_kel:>10,.0f} rec/s  "
        f"floor {records / t_floor:>10,.0f} rec/s  ratio {t_kel / t_floor:5.2f}"
    )


def time_kel(path, repeat, write_all, read_all):
    """Best times of writing into a fresh file and of reading it back. The
    handle is returned open, on the last file written."""
    state = {}

    def fresh():
        if "kel" in state:
            state["kel"].close()
        state["kel"] = KelFile.create(path)

    t_write = best(lambda: write_all(state["kel"]), repeat, fresh)
    kel = state["kel"]
    t_read = best(lambda: read_all(kel), repeat)
    return kel, t_write, t_read


def report_against_floor(path, repeat, records, t_write, t_read, write_label, read_label):
    """Times the floor on the records of the closed file at `path` and prints
    both comparisons."""
    spans = record_spans(path)
    assert len(spans) == records
    floor_path = path + ".floor"
    t_floor_write = best(lambda: floor_write(floor_path, spans), repeat)
    t_floor_read = best(lambda: floor_read(floor_path, spans), repeat)
    report(write_label, records, t_write, t_floor_write)
    report(read_label, records, t_read, t_floor_read)


def bench_short(tmp, repeat, count):
    rng = np.random.default_rng(1)
    series = [rng.normal(100.0, 15.0, N_VALUES) for _ in range(count)]
    names = [f"/BASIN/LOC{i:05d}/FLOW/01JAN2020/15MIN/OBS/" for i in range(count)]
    path = os.path.join(tmp, "short.kel")

    def write_all(kel):
        for name, values in zip(names, series):
            kel.write_ts(name, values, "CFS", "INST-VAL")

    def read_all(kel):
        for name in names:
            kel.read_ts(name)

    kel, t_write, t_read = time_kel(path, repeat, write_all, read_all)
    assert np.array_equal(kel.read_ts(names[-1]), series[-1])
    kel.close()
    report_against_floor(path, repeat, count, t_write, t_read,
                         f"write_ts ({N_VALUES} values)", f"read_ts ({N_VALUES} values)")


def bench_blocks(tmp, repeat, locations):
    rng = np.random.default_rng(2)
    series = [rng.normal(50.0, 5.0, HOURLY_VALUES) for _ in range(locations)]
    names = [f"/BASIN/LOC{i:03d}/STAGE//1HOUR/OBS/" for i in range(locations)]
    path = os.path.join(tmp, "blocks.kel")

    def write_all(kel):
        for name, values in zip(names, series):
            kel.write_ts_multi(name, values, YEARS_START, 3600, "FT", "INST-VAL")

    def read_all(kel):
        for name in names:
            kel.read_ts_window(name, YEARS_START, "31DEC2029")

    kel, t_write, t_read = time_kel(path, repeat, write_all, read_all)
    records = kel.record_count()
    assert records == 120 * locations
    assert np.array_equal(kel.read_ts_window(names[-1], YEARS_START, "31DEC2029"), series[-1])
    kel.close()
    report_against_floor(path, repeat, records, t_write, t_read,
                         "write_ts_multi (10 y hourly)", "read_ts_window (10 y hourly)")
    mb = HOURLY_VALUES * 8 * locations / 1e6
    print(f"{'':<34} {mb:.0f} MB of values: write {mb / t_write:,.0f} MB/s, read {mb / t_read:,.0f} MB/s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--series", type=int, default=20000)
    ap.add_argument("--locations", type=int, default=100)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        bench_short(tmp, args.repeat, args.series)
        bench_blocks(tmp, args.repeat, args.locations)


if __name__ == "__main__":
    main()
