"""The store time of a record, which no reading method returns: found by a
walk over the file's bin entries, read word by word.

The walk is read-only and bounded: it follows at most 10000 bin blocks,
only to addresses inside the file, and gives up quietly (None) on anything
that does not look like a bin block, so a damaged file costs a missing
store time and nothing else.
"""

from __future__ import annotations

import datetime as _dt
import struct

_MAX_BLOCKS = 10000


def store_time(path: str, pathname: str) -> _dt.datetime | None:
    """When the live record (or alias) stored under `pathname` was written,
    in UTC; None when the walk does not find it or the file is not sound."""
    wanted = pathname.upper()
    try:
        with open(path, "rb") as fh:
            size = fh.seek(0, 2)

            def words(address: int, count: int) -> tuple[int, ...]:
                if address < 0 or count < 0 or 8 * (address + count) > size:
                    raise ValueError("outside the file")
                fh.seek(8 * address)
                return struct.unpack(f"<{count}q", fh.read(8 * count))

            header = words(0, 100)
            bins_per_block, bin_size, block = header[21], header[23], header[24]
            if not (0 < bins_per_block <= 1000 and 7 < bin_size <= 1000):
                return None
            seen: set[int] = set()
            while block >= 1 and block not in seen and len(seen) < _MAX_BLOCKS:
                seen.add(block)
                data = words(block, bins_per_block * bin_size + 1)
                for b in range(bins_per_block):
                    base, m = b * bin_size, 0
                    while m + 7 <= bin_size - 1 and data[base + m] != 0:
                        entry = data[base + m: base + m + 7]
                        w, n = (entry[2] >> 32) & 0xFFFFFFFF, entry[2] & 0xFFFFFFFF
                        if w == 0 or m + 7 + w > bin_size - 1 or n > 8 * w:
                            break
                        raw = struct.pack(f"<{w}q", *data[base + m + 7: base + m + 7 + w])[:n]
                        if entry[1] in (1, 2) and raw.decode("utf-8", "replace").upper() == wanted:
                            millis = entry[5]
                            return _dt.datetime.fromtimestamp(millis / 1000, _dt.timezone.utc)
                        m += 7 + w
                block = data[-1]
    except (OSError, ValueError, struct.error, OverflowError):
        return None
    return None
