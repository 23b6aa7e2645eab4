"""Record storage and lookup: N text records stored, looked up and stored
again, for N = 10^3, 10^4 and 10^5, against a floor measured in the same run.

    python3 bench/bench_store.py [--repeat N] [--sizes 1000,10000,100000]

Phases for each N (each on the same N pathnames of 41 bytes, texts of about
100 bytes):
  fresh:     write_text of N new pathnames into a new file
  lookup:    read_text of the N pathnames
  overwrite: write_text of the same N pathnames again (each entry updated
             in place)

Floors, in Python, in the same run:
  store floor:  per store, one os.pwrite of as many bytes as the record
                (info block, internal header, text, end marker), appended,
                plus pwrites of the 800 header bytes and of a bin entry:
                the writes any store of a new record has to make
  lookup floor: per lookup, os.pread of a slot word, a 200-word bin, an
                80-word info block and the text area

The read and write system calls per operation are counted by the kernel
(syscr / syscw of /proc/self/io, which count read, pread64, readv, write,
pwrite64 and pwritev calls). Prints microseconds per operation, the ratio
ovikel / floor, and calls per operation; the cost per operation should not
grow with N.
"""

import argparse
import os
import tempfile
import time

from ovikel import KelFile

HEADER_BYTES = 800
ENTRY_BYTES = 8 * (7 + 6)  # a bin entry for a 41-byte pathname
FIRST_RECORD = 15773


def io_calls():
    """(read calls, write calls) of this process so far."""
    with open("/proc/self/io", "rb") as fh:
        fields = dict(line.split(b": ") for line in fh.read().splitlines())
    return int(fields[b"syscr"]), int(fields[b"syscw"])


def measure(fn):
    """Seconds, read calls and write calls of one run of fn."""
    r0, w0 = io_calls()
    t0 = time.perf_counter()
    fn()
    elapsed = time.perf_counter() - t0
    r1, w1 = io_calls()
    # Reading /proc/self/io itself costs reads; calibrated below.
    return elapsed, r1 - r0 - CALIBRATION[0], w1 - w0 - CALIBRATION[1]


def calibrate():
    r0, w0 = io_calls()
    r1, w1 = io_calls()
    return r1 - r0, w1 - w0


CALIBRATION = (0, 0)


def workload(n):
    names = [f"/BENCH/LOC{i:06d}/FLOW/01JAN2000/1HOUR/RUN/" for i in range(n)]
    texts = [f"observation {i}: " + "abcdefghij" * 8 for i in range(n)]
    return names, texts


def record_bytes(name, text):
    words = 30 + (len(name) + 7) // 8 + 3 + (len(text.encode()) + 7) // 8 + 1
    return 8 * words


def run_ovikel(folder, names, texts):
    path = os.path.join(folder, "bench.kel")
    kel = KelFile.create(path)
    write = kel.write_text
    read = kel.read_text

    def fresh():
        for name, text in zip(names, texts):
            write(name, text)

    def lookup():
        for name in names:
            if read(name) is None:
                raise AssertionError(name)

    def overwrite():
        for name, text in zip(names, texts):
            write(name, text)

    out = {"fresh": measure(fresh), "lookup": measure(lookup), "overwrite": measure(overwrite)}
    kel.close()
    os.remove(path)
    return out


def run_floor(folder, names, texts):
    path = os.path.join(folder, "floor.bin")
    payloads = [b"\x01" * record_bytes(n, t) for n, t in zip(names, texts)]
    header = b"\x02" * HEADER_BYTES
    entry = b"\x03" * ENTRY_BYTES
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    pwrite, pread = os.pwrite, os.pread

    def store():
        offset = 8 * FIRST_RECORD
        for i, payload in enumerate(payloads):
            pwrite(fd, payload, offset)
            offset += len(payload)
            pwrite(fd, header, 0)
            pwrite(fd, entry, 8 * (9372 + 200 * (i % 8192)))

    def lookup():
        offset = 8 * FIRST_RECORD
        for i, payload in enumerate(payloads):
            pread(fd, 8, 8 * (178 + i % 8192))
            pread(fd, 1600, 8 * (9372 + 200 * (i % 8192)))
            pread(fd, 640, offset)
            pread(fd, len(payload) - 8 * 36, offset + 8 * 35)
            offset += len(payload)

    out = {"store": measure(store), "lookup": measure(lookup)}
    os.close(fd)
    os.remove(path)
    return out


def best(runs, key):
    return min(runs, key=lambda r: r[key][0])[key]


def main():
    global CALIBRATION
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sizes", default="1000,10000,100000")
    args = parser.parse_args()
    CALIBRATION = calibrate()
    sizes = [int(s) for s in args.sizes.split(",")]

    print(f"{'N':>7} {'phase':<10} {'us/op':>8} {'floor us/op':>12} {'ratio':>6} {'reads/op':>9} {'writes/op':>10}")
    with tempfile.TemporaryDirectory() as folder:
        for n in sizes:
            names, texts = workload(n)
            runs = [run_ovikel(folder, names, texts) for _ in range(args.repeat)]
            floors = [run_floor(folder, names, texts) for _ in range(args.repeat)]
            floor_store = best(floors, "store")
            floor_lookup = best(floors, "lookup")
            for phase, floor in (("fresh", floor_store), ("lookup", floor_lookup), ("overwrite", floor_store)):
                seconds, reads, writes = best(runs, phase)
                us = 1e6 * seconds / n
                floor_us = 1e6 * floor[0] / n
                print(f"{n:>7} {phase:<10} {us:>8.2f} {floor_us:>12.2f} {us / floor_us:>6.2f} "
                      f"{reads / n:>9.2f} {writes / n:>10.2f}")


if __name__ == "__main__":
    main()
