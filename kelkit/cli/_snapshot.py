"""kel snapshot: the checksum of every record's data, written as JSON, for
`kel check --against` to name the records whose data changed since.

The file format keeps no checksum of a record's values, so a value changed
in place (a flipped bit on disk, a stray write) reads back without any
error. A snapshot taken while the data were known to be good is what such a
change is found against. The snapshot is one JSON object:

    {"kel snapshot": 1, "file": "gauges.kel",
     "records": [{"pathname": "/A/B/C/01JAN2021/1HOUR/F/", "crc": 2914034981}, ...]}

records in pathname order, each crc the CRC-32 of the record's data as the
storage core computes it (`ovikel.KelFile.snapshot_crcs`).
"""

from __future__ import annotations

import json
import sys
from typing import Any

import click

from kelkit import Pathname

from ._ui import KelError, open_kel, reporting

_VERSION = 1
_KEY = "kel snapshot"


@click.command("snapshot")
@click.argument("file", type=click.Path(dir_okay=False))
def snapshot(file: str) -> None:
    """Write the checksum of the data of every record of FILE to standard
    output as JSON, for `kel check FILE --against SNAPSHOT` to name every
    record whose data changed since. Take one while the data are known to
    be good (after writing them); take a new one after each intended
    change.

    \b
    Examples:
      kel snapshot gauges.kel > gauges.crcs.json
      kel check gauges.kel --against gauges.crcs.json
    """
    with open_kel(file) as kel, reporting(file):
        crcs = kel.snapshot()
    records = [{"pathname": p, "crc": int(crc)} for p, crc in sorted(crcs, key=lambda item: Pathname.sort_key(item[0]))]
    out = json.dumps({_KEY: _VERSION, "file": file, "records": records}, indent=1, ensure_ascii=False)
    sys.stdout.write(out + "\n")
    sys.stdout.flush()


def read_snapshot(path: str) -> list[tuple[str, int]]:
    """The (pathname, crc) pairs of a snapshot file `kel snapshot` wrote;
    KelError naming the file when it is not one."""
    with reporting(path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
    try:
        data: Any = json.loads(text)
    except ValueError as exc:
        raise KelError(f"not a snapshot written by kel snapshot (not JSON: {exc})", path) from None
    if not isinstance(data, dict) or data.get(_KEY) != _VERSION or not isinstance(data.get("records"), list):
        raise KelError("not a snapshot written by kel snapshot", path)
    out: list[tuple[str, int]] = []
    for item in data["records"]:
        pathname = item.get("pathname") if isinstance(item, dict) else None
        crc = item.get("crc") if isinstance(item, dict) else None
        if not isinstance(pathname, str) or not isinstance(crc, int) or isinstance(crc, bool) \
                or not 0 <= crc < 2**32:
            raise KelError(f"not a snapshot written by kel snapshot (bad record {item!r})", path)
        out.append((pathname, crc))
    return out
