"""kelkit.open: modes, the file as a mapping of pathnames to records, and
the plain catalog."""

import pathlib
import tempfile

import kelkit

path = pathlib.Path(tempfile.mkdtemp()) / "open.kel"

with kelkit.open(path, "x") as kel:          # a new file; FileExistsError if the path exists
    kel.raw.write_text("/BASIN/SITE/NOTES///README/", "Gauge moved 20 m upstream in 1998.")
    kel.write_grid("/BASIN/RADAR/PRECIP/01JAN2020:0000/01JAN2020:0100/QPE/", [[0.0, 1.5], [2.0, 0.5]], 420)

with kelkit.open(path) as kel:               # "r": reading only
    print(kel, "holds", len(kel), "records")
    for pathname in kel:
        record = kel[pathname]
        print(f"  {pathname:58s} {record.record_type.name:10s} {record.kind}")
    print("notes:", kel["/basin/site/notes///readme/"].read())   # lookups ignore case
    print("catalog entry:", kel.records("/BASIN/RADAR/")[0])

try:
    kelkit.open(path.with_name("missing.kel"))
except FileNotFoundError as err:
    print("missing file:", err)
