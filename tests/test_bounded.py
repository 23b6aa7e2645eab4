"""Calls whose cost used to grow with the argument values rather than with
the file: windows over millions of block starts, intervals no block can
hold, and the integrity check of a file cut short."""

import os

import numpy as np
import pytest

from kelbytes import header, write_words
from ovikel import KelFile

SERIES = "/B/S/FLOW//1HOUR/OBS/"
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


def wrap32(v):
    return (v + 2**31) % 2**32 - 2**31


@pytest.fixture(scope="module")
def blocks(tmp_path_factory):
    """Monthly blocks from January 2000 to March 2002 (27 records), a yearly
    series far back in time, and unrelated records around them."""
    path = str(tmp_path_factory.mktemp("bounded") / "blocks.kel")
    with KelFile.create(path) as kel:
        hours = 24 * (366 + 365 + 31 + 28 + 31)
        kel.write_ts_multi(SERIES, np.arange(hours, dtype=np.float64), "01JAN2000", 3600, "CFS", "INST-VAL")
        kel.write_ts_multi("/B/S/FLOW//1DAY/OLD/", np.arange(800.0), "01JAN0003", 86400, "CFS", "INST-VAL")
        kel.write_text("/B/S/FLOW/01FEB2000/1HOUR/OTHER/", "not a block of the series")
        kel.write_ts("/B/S/FLOW/15FEB2000/1HOUR/OBS/", np.array([1.0]), "CFS", "INST-VAL")  # not a block start
        kel.delete("/B/S/FLOW/01FEB2001/1HOUR/OBS/")  # lookups still find deleted records
    return path


def stored_starts(path, pattern):
    """Day numbers of the block records of `pattern`, with their values."""
    with KelFile.open(path) as kel:
        out = {}
        for name in kel.catalog() + [("/B/S/FLOW/01FEB2001/1HOUR/OBS/", 105)]:
            parts = name[0].strip("/").split("/")
            if parts[:3] + parts[4:] == pattern and parts[3]:
                day = KelFile.date_to_julian(parts[3])
                values = kel.read_ts(name[0])
                if day != INT32_MIN and KelFile.julian_to_ymd(day)[2] == 1 and values is not None:
                    out[day] = values
        return out


def reference_window(path, start, end, months, pattern):
    """The window as the block list defines it, computed from the stored
    records: starts of blocks from the block that holds the first day up to
    the last day, nothing when the lower bound wraps past the last day."""
    first, last = KelFile.date_to_julian(start), KelFile.date_to_julian(end)
    if first == INT32_MIN or last == INT32_MIN:
        return "invalid"
    if wrap32(first - 31 * months) > last:
        return None
    y, m, _ = KelFile.julian_to_ymd(first)
    if months > 1:
        m = 1
    from_day = KelFile.date_to_julian(f"01{'JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC'[3 * m - 3:3 * m]}{y}")
    got = [v for day, v in sorted(stored_starts(path, pattern).items()) if from_day <= day <= last]
    return np.concatenate(got) if got else None


WINDOWS = [
    ("15MAR2001", "20APR2001"),
    ("01JAN1900", "31DEC2100"),
    ("01JAN2000", "2147483647JAN1900"),
    ("-2147483647JAN1900", "01JAN2001"),
    ("01JAN-5000000", "31DEC5000000"),
    ("-5JAN1900", "31DEC1999"),
    ("01MAR2002", "01MAR2002"),
    ("1/1/2001", "2001-12-31"),
]


@pytest.mark.parametrize(("start", "end"), WINDOWS)
def test_windows_of_any_width_read_the_blocks_the_list_names(blocks, start, end):
    expected = reference_window(blocks, start, end, 1, ["B", "S", "FLOW", "1HOUR", "OBS"])
    with KelFile.open(blocks) as kel:
        if isinstance(expected, str):
            with pytest.raises(OSError, match="^Invalid date$"):
                kel.read_ts_window(SERIES, start, end)
            return
        got = kel.read_ts_window(SERIES, start, end)
    if expected is None:
        assert got is None
    else:
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize(
    ("series", "start", "end"),
    [
        (SERIES, "01JAN1900", "31DEC2100"),
        (SERIES, "01JAN1000", "31DEC2999"),
        ("/B/S/FLOW//1DAY/OLD/", "01JAN-400", "31DEC400"),
        ("/b/s/flow//1hour/obs/", "01JAN1990", "31DEC2010"),
    ],
)
def test_the_walk_and_the_bin_entries_give_the_same_window(blocks, tmp_path, series, start, end):
    """The same window read once with the header saying the file is large
    (one lookup per block start) and once saying it is small (the bin
    entries): same records, same order."""
    results = []
    for count in (2**40, 0):
        copy = str(tmp_path / f"copy{count}.kel")
        with open(blocks, "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
        write_words(copy, 3, [count])
        with KelFile.open(copy) as kel:
            results.append(kel.read_ts_window(series, start, end))
    assert results[0] is not None
    np.testing.assert_array_equal(results[0], results[1])


@pytest.mark.parametrize(
    ("interval", "stored"),
    [
        (31 * 86400, 10),  # one value in each 31-day month of the span, none in the others
        (31 * 86400 + 1, 0),  # longer than any monthly block: nothing fits
        (2**31 - 1, 0),
    ],
)
def test_write_ts_multi_with_intervals_no_block_holds(path, interval, stored):
    with KelFile.create(path) as kel:
        kel.write_ts_multi("/B/S/FLOW//1HOUR/X/", np.arange(17.0), "01JAN2000", interval, "CFS", "INST-VAL")
        assert len(kel.catalog()) == stored
        assert kel.record_count() == stored


def test_check_file_finds_a_file_cut_short(path):
    with KelFile.create(path) as kel:
        for i in range(30):  # one bin block holds all their entries
            kel.write_ts(f"/B/S/FLOW/01JAN2000/1HOUR/{i}/", np.arange(500.0), "CFS", "INST-VAL")
        assert kel.check_file() == ["File integrity OK"]
    end = header(path)[5]
    os.truncate(path, os.path.getsize(path) * 2 // 3)  # the bins stay, later records go
    with KelFile.open(path) as kel:
        findings = kel.check_file()
    assert findings[0] == f"End of data beyond end of file: {end} (file holds {os.path.getsize(path) // 8} words)"
    assert any(f.startswith("Record past end of file for /B/S/FLOW/01JAN2000/1HOUR/29/") for f in findings)
    assert "File integrity OK" not in findings


def test_check_file_finds_an_area_past_the_end(path):
    with KelFile.create(path) as kel:
        kel.write_ts("/B/S/FLOW/01JAN2000/1HOUR/A/", np.arange(500.0), "CFS", "INST-VAL")
    size = os.path.getsize(path)
    # Cut only the last record's values: its info block stays whole.
    os.truncate(path, size - 8 * 300)
    write_words(path, 5, [(size - 8 * 300) // 8 - 1])  # end of data inside the file
    with KelFile.open(path) as kel:
        findings = kel.check_file()
    # The end of data now lies in the record's values, which a store would
    # overwrite: the header is damaged too.
    assert findings[0].startswith(f"Damaged header: end of data {(size - 8 * 300) // 8 - 1} lies inside stored data")
    assert findings[1:] == ["Record area past end of file for /B/S/FLOW/01JAN2000/1HOUR/A/: info word 19"]


def test_a_damaged_block_length_never_sizes_a_read(path):
    """bins_per_block x bin_size above 2^24 words is refused before any
    allocation, even where the file is that long (a store at a damaged end
    of data can make a sparse file so)."""
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/C/D/E/F/", "x")
    write_words(path, 21, [2**30])
    with open(path, "r+b") as fh:  # sparse: the file really holds the bytes the block length asks for
        fh.truncate(8 * 2**30 * 210)
    with KelFile.open(path) as kel:
        with pytest.raises(OSError, match="^Invalid bin block layout in header$"):
            kel.catalog()
        assert kel.read_text("/A/B/C/D/E/F/") == "x"
