"""File maintenance: squeeze and snapshot_crcs of 50,000 records, against
plain Python tools measured in the same run.

    python3 bench/bench_maintenance.py [--records N] [--repeat R] [--dir D]

squeeze: a file of N records (three time series of 48 doubles to one text
of about 100 bytes, 41-byte pathnames) of which every second one is
deleted, squeezed in one call. Reference: shutil.copyfile of the squeezed
file, and the same copy followed by os.fsync (the squeeze forces its
rebuilt file to the device before the rename, a plain copy does not).
Each repeat squeezes a fresh copy of the same source file.

snapshot_crcs: a file of N live records (the same records, none deleted).
Reference: zlib.crc32 over each record's values1 bytes (the doubles of a
series, the text bytes padded to whole int32 units), already in memory in
Python. The bench checks that both give the same checksums.

Prints seconds (best of R) and the ratio ovikel / reference.
"""

import argparse
import os
import shutil
import tempfile
import time
import zlib

import numpy as np

from ovikel import KelFile
from timing import best


def workload(n):
    """(pathname, kind, payload, values1 bytes) for n records."""
    out = []
    for i in range(n):
        name = f"/BENCH/LOC{i:06d}/FLOW/01JAN2000/1HOUR/RUN/"
        if i % 4 == 3:
            text = f"observation {i}: " + "abcdefghij" * 8
            raw = text.encode()
            out.append((name, "text", text, raw + b"\0" * (-len(raw) % 4)))
        else:
            values = np.arange(48, dtype=np.float64) * 0.5 + i
            out.append((name, "ts", values, values.tobytes()))
    return out


def build(path, records, delete_every_second):
    with KelFile.create(path) as kel:
        for name, kind, payload, _ in records:
            if kind == "ts":
                kel.write_ts(name, payload, "CFS", "INST-VAL")
            else:
                kel.write_text(name, payload)
        if delete_every_second:
            for name, _, _, _ in records[1::2]:
                kel.delete(name)


def bench_squeeze(folder, records, repeat):
    source = os.path.join(folder, "source.kel")
    work = os.path.join(folder, "work.kel")
    copy = os.path.join(folder, "copy.kel")
    build(source, records, delete_every_second=True)
    source_size = os.path.getsize(source)

    squeeze_times = []
    for _ in range(repeat):
        shutil.copyfile(source, work)
        with KelFile.open(work) as kel:
            t0 = time.perf_counter()
            kel.squeeze()
            squeeze_times.append(time.perf_counter() - t0)
            live = kel.record_count()
    squeezed_size = os.path.getsize(work)

    def copy_plain():
        shutil.copyfile(work, copy)

    def copy_synced():
        shutil.copyfile(work, copy)
        fd = os.open(copy, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)

    plain = best(copy_plain, repeat)
    synced = best(copy_synced, repeat)
    ours = min(squeeze_times)
    print(f"squeeze: {len(records)} records, {live} live; {source_size / 1e6:.1f} MB -> {squeezed_size / 1e6:.1f} MB")
    print(f"  squeeze                   {ours:8.4f} s")
    print(f"  shutil.copyfile           {plain:8.4f} s   ratio {ours / plain:6.1f}")
    print(f"  shutil.copyfile + fsync   {synced:8.4f} s   ratio {ours / synced:6.1f}")
    for p in (source, work, copy):
        os.remove(p)


def bench_crcs(folder, records, repeat):
    path = os.path.join(folder, "crcs.kel")
    build(path, records, delete_every_second=False)
    areas = [values1 for _, _, _, values1 in records]
    crc32 = zlib.crc32

    def python_crcs():
        return [crc32(b) for b in areas]

    expected = python_crcs()
    with KelFile.open(path) as kel:
        snapshot = kel.snapshot_crcs()
        names = [name for name, _, _, _ in records]
        assert dict(snapshot) == dict(zip(names, expected)), "checksums differ from zlib.crc32"
        ours = best(kel.snapshot_crcs, repeat)
    ref = best(python_crcs, repeat)
    print(f"snapshot_crcs: {len(records)} records")
    print(f"  snapshot_crcs             {ours:8.4f} s")
    print(f"  zlib.crc32 in memory      {ref:8.4f} s   ratio {ours / ref:6.1f}")
    os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=50_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=None, help="folder for the files (default: a temporary folder)")
    args = parser.parse_args()
    records = workload(args.records)
    with tempfile.TemporaryDirectory(dir=args.dir) as folder:
        bench_squeeze(folder, records, args.repeat)
        bench_crcs(folder, records, args.repeat)


if __name__ == "__main__":
    main()
