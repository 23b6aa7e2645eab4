"""Space an irregular series takes when it grows by daily appends: 120
writes of one day of 5-minute data (288 values each) for IR-MONTH and
IR-YEAR (and IR-DAY for comparison), kept as one record (the D part names the record, as every write
without a D part did before irregular series were cut into blocks) and cut
into the blocks of the E part (no D part).

    python3 bench/bench_irregular_appends.py [--days N] [--dir D]

Prints, for each, the file size after the appends, its dead space as the
storage core counts it, the size after a squeeze, and the ratio of the
size to the squeezed size.
"""

import argparse
import os
import tempfile
import warnings

import numpy as np
import pandas as pd

import kelkit
from kelkit.space import DeadSpaceWarning, bytes_text


BOTH = (("one record", "01JAN2020"), ("blocks", ""))
BLOCKS = (("blocks", ""),)


def grow(path: str, pathname: str, days: int) -> tuple[int, int, int]:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeadSpaceWarning)
        with kelkit.open(path, "w") as kel:
            for i, day in enumerate(pd.date_range("2020-01-01", periods=days, freq="D")):
                chunk = pd.Series(np.sin(np.arange(288) / 40.0) + i, index=pd.date_range(day, periods=288, freq="5min"))
                kel.write_series(pathname, chunk, units="M")
            dead = kel.space_use().dead_bytes
            size = os.path.getsize(path)
            kel.squeeze()
            return size, dead, os.path.getsize(path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--days", type=int, default=120)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    rows = []
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        for e_part, forms in (("IR-MONTH", BOTH), ("IR-YEAR", BOTH), ("IR-DAY", BLOCKS)):
            for form, d_part in forms:
                size, dead, squeezed = grow(os.path.join(tmp, "f.kel"), f"/B/S/STAGE/{d_part}/{e_part}/OBS/",
                                            args.days)
                rows.append((e_part, form, size, dead, squeezed))
    print(f"{args.days} daily appends of 288 values (5-minute data)")
    print(f"{'E part':<10} {'stored as':<11} {'file':>11} {'dead':>11} {'squeezed':>11} {'file/squeezed':>14}")
    for e_part, form, size, dead, squeezed in rows:
        print(f"{e_part:<10} {form:<11} {bytes_text(size):>11} {bytes_text(dead):>11} {bytes_text(squeezed):>11} "
              f"{size / squeezed:>13.1f}x")


if __name__ == "__main__":
    main()
