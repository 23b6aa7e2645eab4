"""Windows of block records read as one: blocks stored in any address
order, blocks missing, a file cut short under the reader, and pathnames
whose stored bytes are compared in place or decoded first."""

import os
import random
import subprocess
import sys

import numpy as np
import pytest

import kelkit
from kelkit import _access
from kelbytes import bin_entries, entry_address, header, read_words, write_words
from ovikel import KelFile
from recordbytes import info, patch_info

SERIES = "/BASIN/SITE/FLOW//1HOUR/OBS/"
MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]


def block(month):
    return f"/BASIN/SITE/FLOW/01{MONTHS[month]}2021/1HOUR/OBS/"


def month_values(month):
    """Different lengths, so that a block read at another block's place shows."""
    return np.arange(24 * (20 + month), dtype=np.float64) + 1000.0 * month


def write_blocks(path, order, others=0, skip=()):
    """The months of 2021 as block records written one by one in `order`,
    each followed by `others` records of other series, so that the blocks
    lie scattered in the file in that order."""
    with KelFile.create(path) as kel:
        for k, month in enumerate(order):
            if month in skip:
                continue
            kel.write_ts(block(month), month_values(month), "CFS", "INST-VAL")
            for j in range(others):
                kel.write_ts(f"/BASIN/OTHER{k}/FLOW/01JAN2021/1HOUR/R{j}/", np.full(50, float(j)), "CFS", "INST-VAL")


def joined(months):
    return np.concatenate([month_values(m) for m in months])


ORDERS = {
    "in order": list(range(12)),
    "reversed": list(range(11, -1, -1)),
    "shuffled": random.Random(7).sample(range(12), 12),
}


@pytest.mark.parametrize("others", [0, 3, 400], ids=["side by side", "a few records apart", "far apart"])
@pytest.mark.parametrize("order", ORDERS.values(), ids=ORDERS.keys())
def test_window_joins_blocks_in_date_order_wherever_they_lie(path, order, others):
    write_blocks(path, order, others)
    with KelFile.open(path) as kel:
        out = kel.read_ts_window(SERIES, "01JAN2021", "31DEC2021")
        np.testing.assert_array_equal(out, joined(range(12)))
        # The same values as each block read on its own.
        each = [kel.read_ts(block(m)) for m in range(12)]
        np.testing.assert_array_equal(out, np.concatenate(each))
        # A window of part of the year, on the same handle and on a fresh one.
        np.testing.assert_array_equal(kel.read_ts_window(SERIES, "15MAR2021", "02MAY2021"), joined([2, 3, 4]))
    with KelFile.open(path) as kel:
        np.testing.assert_array_equal(kel.read_ts_window(SERIES, "15MAR2021", "02MAY2021"), joined([2, 3, 4]))


@pytest.mark.parametrize("skip", [(0,), (5, 6), (11,), tuple(range(1, 12))],
                         ids=["first", "two inside", "last", "all but one"])
@pytest.mark.parametrize("order", [ORDERS["in order"], ORDERS["shuffled"]], ids=["in order", "shuffled"])
def test_missing_blocks_are_left_out(path, order, skip):
    write_blocks(path, order, others=2, skip=skip)
    present = [m for m in range(12) if m not in skip]
    with KelFile.open(path) as kel:
        np.testing.assert_array_equal(kel.read_ts_window(SERIES, "01JAN2021", "31DEC2021"), joined(present))


def test_deleted_blocks_read_as_read_ts_reads_them(path):
    # A reader finds an entry whatever its status: the window holds what
    # read_ts gives for each block.
    write_blocks(path, ORDERS["shuffled"], others=1)
    with KelFile.open(path) as kel:
        kel.delete(block(3))
        kel.delete(block(8))
    with KelFile.open(path) as kel:
        out = kel.read_ts_window(SERIES, "01JAN2021", "31DEC2021")
        each = [kel.read_ts(block(m)) for m in range(12)]
    np.testing.assert_array_equal(out, np.concatenate([v for v in each if v is not None]))


@pytest.mark.parametrize("order", [ORDERS["in order"], ORDERS["shuffled"]], ids=["in order", "shuffled"])
def test_kelkit_blocks_and_series_read_the_same_values(path, order):
    write_blocks(path, order, others=2)
    with kelkit.open(path, "r") as f:
        values, days, counts, _ = _access.read_native(f, "read_ts_blocks", SERIES, KelFile.date_to_julian("01JAN2021"),
                                                       KelFile.date_to_julian("31DEC2021"))
        np.testing.assert_array_equal(values, joined(range(12)))
        assert list(counts) == [len(month_values(m)) for m in range(12)]
        assert list(days) == [KelFile.date_to_julian(f"01{MONTHS[m]}2021") for m in range(12)]
        s = f.read_series(SERIES, start="2021-01-01", end="2021-12-31 23:00")
    # read_series places each block's values at their hours; the stored ones
    # are all there, in order.
    np.testing.assert_array_equal(s.dropna().to_numpy(), joined(range(12)))


CUT_SHORT = r"""
import os, sys
import numpy as np
from ovikel import KelFile
path, cut = sys.argv[1], int(sys.argv[2])
kel = KelFile.open(path)
os.truncate(path, cut)   # another program cuts the file short under the open handle
try:
    kel.read_ts_window("/BASIN/SITE/FLOW//1HOUR/OBS/", "01JAN2021", "31DEC2021")
except OSError as e:
    print("OSError", e)
else:
    print("read")
"""


@pytest.mark.parametrize("fraction", [0.3, 0.6, 0.95])
@pytest.mark.parametrize("order", [ORDERS["in order"], ORDERS["shuffled"]], ids=["in order", "shuffled"])
def test_file_cut_short_mid_window_raises_and_never_crashes(path, order, fraction):
    write_blocks(path, order)
    cut = int(os.path.getsize(path) * fraction)
    done = subprocess.run([sys.executable, "-c", CUT_SHORT, path, str(cut)], capture_output=True, text=True,
                          timeout=120, check=False)
    assert done.returncode == 0, (done.returncode, done.stderr)
    assert done.stdout.startswith(("OSError", "read")), done.stdout
    # A cut through the blocks' data cannot give the whole year back.
    assert done.stdout.startswith("OSError"), done.stdout


@pytest.mark.parametrize(
    "stored, asked, found",
    [
        ("/A/B/C/D/E/F/", "/a/b/c/d/e/f/", True),
        ("/a/b/c/d/e/f/", "/A/B/C/D/E/F/", True),
        ("/A/B/C/D/E/F/", "/A/B/C/D/E/FF/", False),
        ("/É/B/C/D/E/F/", "/É/b/c/d/e/f/", True),
        ("/A/É/C/D/E/F/", "/a/É/C/D/E/F/", True),
        ("/A/B/C/D/E/日本/", "/a/b/c/d/e/日本/", True),
        ("/A/B/C/D/E/ß/", "/A/B/C/D/E/ß/", True),
        ("/A/B/C/D/E/ü/", "/A/B/C/D/E/u/", False),
    ],
)
def test_lookups_compare_stored_pathnames_with_case_folded(path, stored, asked, found):
    with KelFile.create(path) as kel:
        kel.write_text(stored, "here")
        for i in range(30):  # neighbours in the bins
            kel.write_text(f"/N/B/C/D/E/F{i}/", str(i))
    for _ in range(2):  # a fresh handle, then the same handle (chain images)
        with KelFile.open(path) as kel:
            assert (kel.read_text(asked) == "here") is found
            assert (kel.read_text(asked) == "here") is found


@pytest.mark.parametrize("block_index", [0, 1, 11], ids=["first block", "second block", "last block"])
@pytest.mark.parametrize(
    "words",
    [
        {"w17": 1 << 40},  # the data type's area far beyond the end of the file
        {"w17": 1 << 40, "w18": 0},  # ... but of no length: not read
        {"w19": 1 << 40},  # the values likewise
    ],
    ids=["data type outside", "data type of no length", "values outside"],
)
def test_window_fails_on_a_block_as_read_ts_fails_on_it(path, block_index, words):
    write_blocks(path, ORDERS["shuffled"], others=1)
    name = block(block_index)
    start = next(address for entry, status, address, _ in bin_entries(path) if entry == name)
    assert info(path, start)[0] == -97534
    patch_info(path, start, **words)
    with KelFile.open(path) as kel:
        try:
            alone = ("values", kel.read_ts(name))
        except OSError as e:
            alone = ("error", e.args)
        try:
            window = ("values", kel.read_ts_window(SERIES, "01JAN2021", "31DEC2021"))
        except OSError as e:
            window = ("error", e.args)
    assert window[0] == alone[0]
    if alone[0] == "error":
        assert window[1] == alone[1]
    else:
        np.testing.assert_array_equal(window[1], joined(range(12)))


# The blocks of a window are looked up together (the bins of their chains
# read round by round in address order) and their records read through a
# few large reads in address order: the cases below are those where that
# plan could part from reading block after block.

OVERFLOWED = (2, 9)  # months whose entries lie in an overflow bin of their slot


@pytest.fixture(scope="module")
def overflowed(tmp_path_factory):
    """The months of 2021 written in shuffled order, two of them after their
    slot's bin was filled (their entries land in an overflow bin), with
    other records between them so that their bins lie far apart."""
    from kelhash import code_of, fill_slot_bin

    path = str(tmp_path_factory.mktemp("overflow") / "overflow.kel")
    with KelFile.create(path) as kel:
        for k, month in enumerate(ORDERS["shuffled"]):
            if month in OVERFLOWED:
                name = block(month)
                fill_slot_bin(kel, code_of(name), 7 + (len(name) + 7) // 8, name_of=lambda i: f"/FILL{month}/{i}/C/D/E/F/")
            kel.write_ts(block(month), month_values(month), "CFS", "INST-VAL")
            for j in range(40):
                kel.write_text(f"/BASIN/OTHER{k}/NOTE/01JAN2021/1HOUR/R{j}/", "x")
    return path


def test_blocks_in_overflow_bins_and_far_apart_bins(overflowed, tmp_path):
    path = str(tmp_path / "copy.kel")
    with open(overflowed, "rb") as src, open(path, "wb") as dst:
        dst.write(src.read())
    for name in (block(m) for m in OVERFLOWED):  # each beyond its slot's first bin
        first_bin = overflow_link_of(path, name) + 1 - header(path)[23]
        assert not first_bin <= entry_address(path, name) < first_bin + header(path)[23]
    # A fresh handle (nothing kept), then the same handle again and again
    # (chains kept, then served from memory), then after another handle's
    # write (the kept chains dropped).
    with KelFile.open(path) as kel:
        for _ in range(3):
            np.testing.assert_array_equal(kel.read_ts_window(SERIES, "01JAN2021", "31DEC2021"), joined(range(12)))
            np.testing.assert_array_equal(kel.read_ts_window(SERIES, "01MAR2021", "30SEP2021"), joined(range(2, 9)))
        with KelFile.open(path) as other:
            other.write_ts(block(9), np.full(10, -1.0), "CFS", "INST-VAL")
        np.testing.assert_array_equal(kel.read_ts_window(SERIES, "01JAN2021", "31DEC2021"),
                                      np.concatenate([joined(range(9)), np.full(10, -1.0), joined(range(10, 12))]))


def overflow_link_of(path, pathname):
    """The word address of the link word of the bin before the one holding
    `pathname`'s entry (its slot's first bin)."""
    from kelhash import code_of

    h = header(path)
    first = read_words(path, h[19] + code_of(pathname))[0]
    return first + h[23] - 1


@pytest.mark.parametrize("link", ["outside the bins", "a loop", "the end of the file"])
def test_a_damaged_chain_fails_the_window_as_read_ts_fails(overflowed, tmp_path, link):
    path = str(tmp_path / "copy.kel")
    with open(overflowed, "rb") as src, open(path, "wb") as dst:
        dst.write(src.read())
    at = overflow_link_of(path, block(9))
    value = {"outside the bins": 50, "a loop": at - header(path)[23] + 1, "the end of the file": 1 << 40}[link]
    write_words(path, at, [value])
    for reads in range(3):  # a fresh handle, then one that has met the slots
        with KelFile.open(path) as kel:
            for _ in range(reads):
                kel.read_ts_window(SERIES, "01JAN2021", "31MAY2021")
            with pytest.raises(OSError) as alone:
                kel.read_ts(block(9))
            with pytest.raises(OSError) as window:
                kel.read_ts_window(SERIES, "01JAN2021", "31DEC2021")
            assert window.value.args == alone.value.args
            # The blocks before it in the window are read as before.
            np.testing.assert_array_equal(kel.read_ts_window(SERIES, "01JAN2021", "31AUG2021"), joined(range(8)))


CUT_IN_BLOCK = r"""
import os, sys
from ovikel import KelFile
path, cut = sys.argv[1], int(sys.argv[2])
kel = KelFile.open(path)
kel.read_ts_window("/BASIN/SITE/FLOW//1HOUR/OBS/", "01JAN2021", "31JAN2021")  # the handle has met the file
os.truncate(path, cut)   # another program cuts a block's record short under the open handle
out = []
for call in ("window", *range(12)):
    try:
        if call == "window":
            kel.read_ts_window("/BASIN/SITE/FLOW//1HOUR/OBS/", "01JAN2021", "31DEC2021")
        else:
            kel.read_ts("/BASIN/SITE/FLOW/01%s2021/1HOUR/OBS/" % "JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC".split()[call])
        out.append("read")
    except OSError as e:
        out.append("OSError " + str(e))
print(repr(out))
"""


@pytest.mark.parametrize("where", ["info block", "values", "last value"])
@pytest.mark.parametrize("month", [0, 5, 11])
@pytest.mark.parametrize("order", [ORDERS["in order"], ORDERS["shuffled"]], ids=["in order", "shuffled"])
def test_a_block_cut_short_fails_the_window_as_its_first_failing_block(path, order, month, where):
    write_blocks(path, order)
    start = next(address for entry, status, address, _ in bin_entries(path) if entry == block(month))
    words = info(path, start)
    cut_word = {"info block": start + 10, "values": words[19] + 100,
                "last value": words[19] + (words[20] & 0xFFFFFFFF) // 2 - 1}[where]
    done = subprocess.run([sys.executable, "-c", CUT_IN_BLOCK, path, str(8 * cut_word)], capture_output=True,
                          text=True, timeout=120, check=False)
    assert done.returncode == 0, (done.returncode, done.stderr)
    window, *blocks = eval(done.stdout)
    # The window fails as the first block (in date order) whose own read fails.
    first_failing = next(b for b in blocks if b != "read")
    assert window == first_failing
    assert blocks[month] != "read"


@pytest.mark.parametrize(
    "pathname, interval, start, count, first, last",
    [
        # Records of 357 KB: each read on its own, its values straight into the result.
        ("/BASIN/SITE/FLOW//1MIN/OBS/", 60, "01JAN2021", 60 * 24 * 90, "01JAN2021", "31MAR2021"),
        # 360 records of 6 KB one after another: more than one large read.
        ("/BASIN/SITE/FLOW//1HOUR/OBS/", 3600, "01JAN1990", 24 * 365 * 30, "01JAN1990", "31DEC2019"),
        # The same, its window cut out of the middle.
        ("/BASIN/SITE/FLOW//1HOUR/OBS/", 3600, "01JAN1990", 24 * 365 * 30, "15JUN2001", "02FEB2013"),
    ],
    ids=["large records", "many records", "many records, inner window"],
)
def test_large_windows_join_what_the_blocks_hold(path, pathname, interval, start, count, first, last):
    values = np.random.default_rng(11).random(count)
    with KelFile.create(path) as kel:
        kel.write_ts_multi(pathname, values, start, interval, "CFS", "INST-VAL")
    with KelFile.open(path) as kel:
        window = kel.read_ts_window(pathname, first, last)
        names = sorted((n for n, status, _, _ in bin_entries(path)),
                       key=lambda n: KelFile.date_to_julian(n.split("/")[4]))
        lo, hi = KelFile.date_to_julian(first), KelFile.date_to_julian(last)
        inside = [n for n in names if lo - 31 < KelFile.date_to_julian(n.split("/")[4]) <= hi]
        expected = np.concatenate([kel.read_ts(n) for n in inside])
        np.testing.assert_array_equal(window, expected)
        again = kel.read_ts_window(pathname, first, last)  # the same handle: its chains kept
        np.testing.assert_array_equal(again, expected)
