"""Replays one input of a fuzz harness (fuzz/fuzz_<harness>.cc) through the
Python module, doing what the harness does:

    python tests/fuzzreplay.py file|dates|filter INPUT

Every call must give a result or raise OSError; the script exits 0 then.
A crash, an internal fault or any other exception makes it fail."""

import shutil
import sys
import tempfile
from pathlib import Path

from ovikel import KelFile

# The pathnames and windows the file harness tries beside those it lists.
OTHER_PATHNAMES = ["/FUZZ/REG/FLOW/01JAN2000/1DAY/OBS/", "/fuzz/blk/flow/01jan2000/1hour/obs/",
                   "/A/B/C/D/E/F/", "", "/A/B/", "/A/B/C/D/E/F"]
WINDOWS = [("15DEC1999", "15FEB2000"), ("2000-02-01", "2000-01-01"), ("not a date", "1/1/2000"),
           ("01JAN1900", "2147483647JAN1900"), ("-2147483648JAN1900", "01JAN-5000000")]


def attempt(call, *args):
    """The call's result, or None when it raised OSError."""
    try:
        return call(*args)
    except OSError:
        return None


def succeeded(call, *args):
    try:
        call(*args)
    except OSError:
        return False
    return True


def read_everything(kel, pathname):
    for call in (kel.record_type, kel.read_text, kel.read_ts, kel.ts_get_sizes, kel.ts_retrieve_info,
                 kel.read_pd, kel.pd_retrieve_info, kel.read_array, kel.read_location, kel.read_grid,
                 kel.get_data_crc):
        attempt(call, pathname)
    for start, end in WINDOWS:
        attempt(kel.read_ts_window, pathname, start, end)
    span = attempt(kel.ts_get_date_time_range, pathname)
    if span:
        first, _, last, _ = span
        attempt(kel.read_ts_window, pathname, f"{first}JAN1900", f"{last}JAN1900")


def write_some(kel, listed):
    import numpy as np

    values = np.array([1.0, 2.5, -3.0])
    for call, *args in [
        (kel.write_text, "/FUZZ/NEW/TEXT///W/", "written"),
        (kel.write_ts, "/FUZZ/NEW/FLOW/01JAN2000/1DAY/W/", values, "CFS", "INST-VAL"),
        (kel.write_ts_irregular, "/FUZZ/NEW/STAGE/01JAN2000/IR-DAY/W/", np.array([0, 60, 120], dtype=np.int32),
         values, 60, "FT", "INST-VAL"),
        (kel.write_ts_multi, "/FUZZ/NEW/FLOW//1HOUR/W/", values, "31JAN2000 ", 3600, "CFS", "INST-VAL"),
        (kel.write_ts_multi, "/FUZZ/NEW/FLOW//1YEAR/W/", values, "01JAN-5000000", 2**31 - 1, "CFS", "INST-VAL"),
        (kel.write_pd, "/FUZZ/NEW/PD///W/", values[:1], values, 3, "FT", "CFS"),
        (kel.write_array, "/FUZZ/NEW/ARR///W/", [1, 2], [0.5], [2.5]),
        (kel.write_location, "/FUZZ/NEW/LOC///W/", 0.0, 0.0, 0.0, 0, 0, 0, "UTC"),
        (kel.write_grid, "/FUZZ/NEW/GRID///W/", 420, 2, 1, [1.0, 2.0], "MM", 1.0),
        (kel.alias_add, listed, "/FUZZ/NEW/ALIAS///W/"),
        (kel.alias_remove, "/FUZZ/NEW/ALIAS///W/"),
        (kel.alias_add, "/FUZZ/NEW/TEXT///W/", "/FUZZ/NEW/ALIAS///W/"),
        (kel.delete, listed),
        (kel.undelete, listed),
        (kel.delete, "/FUZZ/NEW/PD///W/"),
    ]:
        attempt(call, *args)


def replay_file(data, scratch):
    path = scratch / "image.kel"
    path.write_bytes(data)
    kel = attempt(KelFile.open, str(path))
    if kel is None:
        return
    with kel, KelFile.create(str(scratch / "copy.kel")) as dest:
        kel.record_count()
        for flt in ("/FUZZ/", "/*U*/*/*/*/*/*/", "/*Z/*BLK*/", "//", "/fuzz/*/FLOW/"):
            attempt(kel.catalog, flt)
        names = [name for name, _ in attempt(kel.catalog) or []][:48]
        names += [name for name, _ in attempt(kel.alias_list) or []][: 48 - len(names)]
        names += OTHER_PATHNAMES
        for name in names:
            read_everything(kel, name)
        assert isinstance(kel.check_file(), list)
        attempt(kel.snapshot_crcs)
        attempt(kel.copy_record, names[0], dest)
        attempt(kel.copy_file, dest)
        assert dest.check_file() == ["File integrity OK"], dest.check_file()

    squeezed = scratch / "squeeze.kel"
    shutil.copy(path, squeezed)
    with KelFile.open(str(squeezed)) as kel:
        write_some(kel, names[0])
        if attempt(kel.squeeze) is not None or repr(kel) == "KelFile(open)":
            attempt(kel.catalog)
            kel.check_file()


def replay_dates(data, scratch):
    text = data.decode("utf-8", "replace")
    parsed = KelFile.parse_date(text)
    day = KelFile.date_to_julian(text)
    assert day == -(2**31) if parsed is None else isinstance(day, int)
    if len(data) >= 4:
        KelFile.julian_to_ymd(int.from_bytes(data[:4], "little", signed=True))


def replay_filter(data, scratch):
    lines = data.decode("utf-8", "replace").split("\n")
    with KelFile.create(str(scratch / "filter.kel")) as kel:
        primary = None
        for i, name in enumerate(lines[1:13]):
            if primary is not None and i % 3 == 2:
                attempt(kel.alias_add, primary, name)
            elif succeeded(kel.write_text, name, str(i)) and primary is None:
                primary = name
        everything = kel.catalog()
        kept = kel.catalog(lines[0])
        assert all(entry in everything for entry in kept)


def main():
    harness, input_path = sys.argv[1], sys.argv[2]
    replay = {"file": replay_file, "dates": replay_dates, "filter": replay_filter}[harness]
    with tempfile.TemporaryDirectory() as scratch:
        replay(Path(input_path).read_bytes(), Path(scratch))


if __name__ == "__main__":
    main()
