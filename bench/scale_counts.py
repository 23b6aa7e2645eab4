"""Instructions beside wall time for the two operations whose wall time
grows with the file: a lookup on a fresh handle, and a store on a fresh
handle, in files of 10^4, 10^5 and 10^6 small text records (the files of
compare.py's scale and lookup scenarios).

    python bench/scale_counts.py [--quick] [--dir D] [--no-callgrind]

Each measurement runs in a child process that opens the file and does k
operations (k = 5,000 as in compare.py): its wall time, its user and
system CPU time (getrusage: the system share is the kernel's work for the
reads and writes), its system calls (strace -c, when strace is installed)
and its user-space instructions (valgrind --tool=callgrind, the count of a
child doing the same with no operation subtracted; callgrind counts
instructions whatever else the machine is doing). perf's hardware counters
are not available on these machines ('perf stat -e instructions' reads
'not supported'), so the instructions come from callgrind; it sees no
kernel work, which the system CPU time and the calls show instead.
"""

from __future__ import annotations

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

from ovikel import KelFile

CHILD = r"""
import os, random, resource, sys, time
from ovikel import KelFile
op, path, n, k = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
name = lambda i: f"/BENCH/LOC{i:06d}/FLOW/01JAN2000/1HOUR/RUN/"
sample = [name(i) for i in random.Random(n).choices(range(n), k=k)]
new = [f"/BENCH/NEW0000/N{i:06d}/01JAN2000/1HOUR/RUN/" for i in range(k)]
kel = KelFile.open(path)
t0, c0 = time.perf_counter(), resource.getrusage(resource.RUSAGE_SELF)
if op == "lookup":
    read = kel.read_text
    for p in sample:
        read(p)
elif op == "store":
    write = kel.write_text
    for i, p in enumerate(new):
        write(p, f"stored {i}")
t1, c1 = time.perf_counter(), resource.getrusage(resource.RUSAGE_SELF)
kel.close()
print(t1 - t0, c1.ru_utime - c0.ru_utime, c1.ru_stime - c0.ru_stime)
"""


def build(path, n):
    with KelFile.create(path) as kel:
        write = kel.write_text
        for i in range(n):
            write(f"/BENCH/LOC{i:06d}/FLOW/01JAN2000/1HOUR/RUN/", f"reading {i}")


def child(op, path, n, k, wrap=()):
    done = subprocess.run([*wrap, sys.executable, "-c", CHILD, op, path, str(n), str(k)],
                          capture_output=True, text=True, check=True)
    return done


def instructions(op, path, n, k, work):
    """User-space instructions per operation: callgrind's count for k
    operations less its count for none."""
    counts = []
    for ops in (k, 0):
        if op == "store":
            shutil.copyfile(path, work)
        target = work if op == "store" else path
        done = child(op, target, n, ops, ("valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"))
        found = re.search(r"Collected\s*:\s*(\d+)", done.stderr)
        if not found:
            raise RuntimeError("callgrind printed no count:\n" + done.stderr[-2000:])
        counts.append(int(found.group(1)))
    return (counts[0] - counts[1]) / k


def syscalls(op, path, n, k, work):
    """System calls per operation (strace -c, all calls), and the preads."""
    if op == "store":
        shutil.copyfile(path, work)
    target = work if op == "store" else path
    out = work + ".strace"
    counts = {}
    for ops in (k, 0):
        child(op, target, n, ops, ("strace", "-f", "-c", "-o", out))
        total, preads = 0, 0
        with open(out) as fh:
            for line in fh:
                parts = line.split()
                if len(parts) >= 5 and parts[3].isdigit() and parts[-1] != "total":
                    total += int(parts[3])
                    if parts[-1] in ("pread64", "pwrite64", "pwritev"):
                        preads += int(parts[3])
        counts[ops] = (total, preads)
        if op == "store":
            shutil.copyfile(path, work)
    return ((counts[k][0] - counts[0][0]) / k, (counts[k][1] - counts[0][1]) / k)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--dir", default=None)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-callgrind", action="store_true")
    args = ap.parse_args(argv)
    sizes = (100, 1_000, 10_000) if args.quick else (10_000, 100_000, 1_000_000)
    k = 200 if args.quick else 5_000
    use_callgrind = not args.no_callgrind and shutil.which("valgrind") is not None
    use_strace = shutil.which("strace") is not None
    rows = []
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="kelcounts-") as folder:
        for n in sizes:
            path, work = os.path.join(folder, f"texts{n}.kel"), os.path.join(folder, "work.kel")
            build(path, n)
            for op in ("lookup", "store"):
                runs = []
                for _ in range(args.repeat):
                    if op == "store":
                        shutil.copyfile(path, work)
                    out = child(op, work if op == "store" else path, n, k).stdout.split()
                    runs.append(tuple(float(x) / k for x in out))
                wall, user, system = sorted(runs)[len(runs) // 2]
                instr = instructions(op, path, n, k, work) if use_callgrind else None
                calls = syscalls(op, path, n, k, work) if use_strace else None
                rows.append((op, n, wall, user, system, instr, calls))
                print(f"[{op} {n:,} done]", file=sys.stderr, flush=True)
    print(f"{'per operation':<22} {'wall':>9} {'user CPU':>9} {'sys CPU':>9} {'instructions':>13} "
          f"{'calls':>6} {'reads+writes':>12}")
    for op, n, wall, user, system, instr, calls in rows:
        print(f"{op + ' in ' + format(n, ','):<22} {wall * 1e6:7.2f}us {user * 1e6:7.2f}us {system * 1e6:7.2f}us "
              f"{'-' if instr is None else format(round(instr), ','):>13} "
              f"{'-' if calls is None else format(calls[0], '.1f'):>6} {'-' if calls is None else format(calls[1], '.1f'):>12}")
    for op in ("lookup", "store"):
        mine = [r for r in rows if r[0] == op]
        small, large = mine[0], mine[-1]
        growth = [large[i] / small[i] if small[i] else float("nan") for i in (2, 3, 4)]
        line = (f"{op}: {large[1]:,} / {small[1]:,}: wall {growth[0]:.2f}x, user CPU {growth[1]:.2f}x, "
                f"sys CPU {growth[2]:.2f}x")
        if large[5] is not None and small[5]:
            line += f", instructions {large[5] / small[5]:.2f}x"
        print(line)
    load = os.getloadavg()
    print(f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
