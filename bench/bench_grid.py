"""Grid records: write_grid and read_grid of a 1000 x 1000 grid against
Python's own zlib on the same bytes, measured in the same run.

    python3 bench/bench_grid.py [--repeat N]

Prints the best time of each and the ratios ovikel / zlib:
  write: write_grid(list of floats)  vs  zlib.compress(value bytes, level=6)
  read:  read_grid                   vs  zlib.decompress + building the list
"""

import argparse
import array
import math
import os
import random
import tempfile
import zlib

from ovikel import KelFile
from timing import best

NX = NY = 1000
PATHNAME = "/BENCH/GRID/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/"


def field():
    """A smooth field with noise, rounded to 0.01 like gauge-adjusted precipitation."""
    rng = random.Random(42)
    values = []
    for j in range(NY):
        for i in range(NX):
            v = 20.0 + 10.0 * math.sin(i / 53.0) * math.cos(j / 71.0) + rng.gauss(0.0, 0.5)
            values.append(round(max(v, 0.0), 2))
    return values


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()

    values = field()
    raw = array.array("f", values).tobytes()
    stream = zlib.compress(raw, 6)

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.kel")
        kel = KelFile.create(path)

        t_write = best(lambda: kel.write_grid(PATHNAME, 420, NX, NY, values, "MM", 1000.0), args.repeat)
        t_compress = best(lambda: zlib.compress(raw, 6), args.repeat)

        t_read = best(lambda: kel.read_grid(PATHNAME), args.repeat)
        t_decompress = best(lambda: array.array("f", zlib.decompress(stream)).tolist(), args.repeat)

        got = kel.read_grid(PATHNAME)["data"]
        assert got == array.array("f", values).tolist()
        kel.close()

    print(f"grid {NX} x {NY}: {len(raw)} value bytes, zlib stream {len(stream)} bytes "
          f"(ratio {len(raw) / len(stream):.2f})")
    print(f"write_grid        {t_write * 1e3:8.2f} ms")
    print(f"zlib.compress(6)  {t_compress * 1e3:8.2f} ms   write ratio {t_write / t_compress:5.2f}")
    print(f"read_grid         {t_read * 1e3:8.2f} ms")
    print(f"zlib.decompress   {t_decompress * 1e3:8.2f} ms   read ratio  {t_read / t_decompress:5.2f}"
          "   (decompress + list)")


if __name__ == "__main__":
    main()
