"""A damaged header is never written through.

Each case patches one header word of a file holding a record, as a bad copy
or a disk fault would, and then tries every kind of write: through a handle
opened before the damage (it takes the new header under the lock) and
through one opened after it. Every write must fail before it writes a byte,
the integrity check must report the damage, and what could be read before
can still be read.
"""

import time

import numpy as np
import pytest

from kelbytes import read_words, write_words
from ovikel import KelFile

KEEP = "/A/B/C/D/E/KEEP/"
WRITES = {
    "write_text": lambda kel: kel.write_text("/A/B/C/D/E/NEW/", "new"),
    "write_ts": lambda kel: kel.write_ts("/A/B/FLOW/01JAN2000/1HOUR/X/", np.arange(24.0), "CFS", "INST-VAL"),
    "write_ts_multi": lambda kel: kel.write_ts_multi("/A/B/FLOW//1HOUR/X/", np.arange(2000.0), "01JAN2000",
                                                     3600, "CFS", "INST-VAL"),
    "delete": lambda kel: kel.delete(KEEP),
    "alias_add": lambda kel: kel.alias_add(KEEP, "/A/B/C/D/E/ALIAS/"),
    "squeeze": lambda kel: kel.squeeze(),
}


def file_words(path):
    """Every word of the file as stored."""
    with open(path, "rb") as fh:
        return fh.read()


@pytest.fixture
def stored(path):
    with KelFile.create(path) as kel:
        kel.write_text(KEEP, "kept")
        kel.write_text("/A/B/C/D/E/GONE/", "gone")
        kel.delete("/A/B/C/D/E/GONE/")  # so that a squeeze has work to do
    return path


# (word, value, message after "KEL header damaged: ", whether a handle
# opened after the damage can still read the record)
CASES = [
    (5, 10**12, "end of data 1000000000000 lies beyond the end of the file ({words} words)", True),
    (19, 3, "hash table address 3 lies inside the header", False),
    (24, 50, "first bin address 50 lies inside the header", True),
    (15, 0, "max_hash 0 gives no hash table", False),
    (15, 10**6, "hash table (words 178 to 1000177) runs past end of data {end}", False),
    (25, 100, "next empty bin 100 with 30 bins remaining lies outside the bin area", True),
    (22, 10**6, "next empty bin 9772 with 1000000 bins remaining lies outside the bin area", True),
    (22, 0, "next empty bin 9772 with 0 bins remaining does not end at the link word of the last bin block "
            "(word 9772)", True),
    (23, 8, "bin size 8 cannot hold an entry", False),
    (21, 0, "bins per block 0 leaves no bin", True),
    (21, 2**30, "bin block of 214748364801 words is too large", True),
    (99, 0, "end-of-header flag is 0 (expected -97531)", True),
    (2, 0, "version word is 0, not a version 7 text", True),
    (5, 50, "end of data 50 lies inside the header", False),
]


@pytest.mark.parametrize("word, value, detail, readable", CASES, ids=[f"w{c[0]}={c[1]}" for c in CASES])
@pytest.mark.parametrize("opened", ["before", "after"])
def test_every_write_refuses_a_damaged_header(stored, word, value, detail, readable, opened):
    end = read_words(stored, 5)[0]
    before = KelFile.open(stored) if opened == "before" else None
    write_words(stored, word, [value])
    kel = before or KelFile.open(stored)
    damaged = file_words(stored)
    message = "KEL header damaged: " + detail.format(words=len(damaged) // 8, end=end)
    with kel:
        for name, write in WRITES.items():
            with pytest.raises(OSError) as raised:
                write(kel)
            assert raised.value.args == (message,), name
            assert file_words(stored) == damaged, f"{name} wrote into the damaged file"
        assert kel.check_file() != ["File integrity OK"]
        if readable:
            assert kel.read_text(KEEP) == "kept"


def test_cleared_identifier_on_a_file_that_kept_its_name(stored):
    # What a squeeze does to the file it replaced, here done to a file that
    # was never replaced: writers refuse it, readers go on reading.
    with KelFile.open(stored) as kel:
        write_words(stored, 0, [0])
        damaged = file_words(stored)
        assert kel.check_file() == ["Invalid KEL identifier (expected ZKEL)"]
        assert kel.read_text(KEEP) == "kept"
        with pytest.raises(OSError, match="^KEL header damaged: identifier is not ZKEL$"):
            kel.write_text("/A/B/C/D/E/NEW/", "new")
        assert file_words(stored) == damaged
        assert kel.read_text(KEEP) == "kept"
        assert kel.catalog() == [(KEEP, 300)]
        assert kel.check_file() == ["Invalid KEL identifier (expected ZKEL)"]


def test_repaired_header_is_written_again(stored):
    with KelFile.open(stored) as kel:
        good = read_words(stored, 19)
        write_words(stored, 19, [3])
        with pytest.raises(OSError, match="hash table address 3"):
            kel.write_text("/A/B/C/D/E/NEW/", "new")
        write_words(stored, 19, good)
        kel.write_text("/A/B/C/D/E/NEW/", "new")
        assert kel.read_text("/A/B/C/D/E/NEW/") == "new"
        assert kel.read_text(KEEP) == "kept"
        assert kel.check_file() == ["File integrity OK"]


@pytest.mark.parametrize(
    "word, value, finding",
    [
        (19, 3, "Damaged header: hash table address 3 lies inside the header"),
        (24, 50, "Damaged header: first bin address 50 lies inside the header"),
        (25, 100, "Damaged header: next empty bin 100 with 30 bins remaining lies outside the bin area"),
        (2, 0, "Damaged header: version word is 0, not a version 7 text"),
        (21, 0, "Damaged header: bins per block 0 leaves no bin"),
    ],
)
def test_check_names_the_layout_rules(stored, word, value, finding):
    write_words(stored, word, [value])
    with KelFile.open(stored) as kel:
        assert finding in kel.check_file()


def test_check_names_each_damaged_word_once(stored):
    # A hash table address beyond end of data is the classic finding alone.
    write_words(stored, 19, [10**9])
    with KelFile.open(stored) as kel:
        assert kel.check_file() == ["Invalid hash table start address: 1000000000"]


def test_file_cut_short_refuses_writes(stored):
    size = len(file_words(stored))
    with open(stored, "r+b") as fh:
        fh.truncate(size - 8 * 40)
    with KelFile.open(stored) as kel:
        with pytest.raises(OSError, match="^KEL header damaged: end of data .* lies beyond the end of the file"):
            kel.write_text("/A/B/C/D/E/NEW/", "new")
    assert len(file_words(stored)) == size - 8 * 40


def test_end_of_data_moved_back_into_stored_records(stored):
    # The first record starts at 15773; a store there would overwrite it.
    assert read_words(stored, 15773) == [-97534]
    with KelFile.open(stored) as kel:
        kel.write_text("/A/B/C/D/E/OWN/", "own")  # the handle's own header, then another's
        write_words(stored, 5, [15773])
        damaged = file_words(stored)
        with pytest.raises(OSError, match="^KEL header damaged: end of data 15773 lies on the stored record of "
                                          "/A/B/C/D/E/KEEP/$"):
            kel.write_text("/A/B/C/D/E/NEW/", "new")
        write_words(stored, 5, [15773 + 2])  # inside that record's info block
        with pytest.raises(OSError, match=r"^KEL header damaged: end of data 15775 lies inside stored data "
                                          r"\(the word there is 16\)$"):
            kel.write_text("/A/B/C/D/E/NEW/", "new")
        assert file_words(stored)[8 * 6:] == damaged[8 * 6:]
        assert kel.read_text(KEEP) == "kept"


def test_leftovers_of_a_failed_store_are_overwritten(stored, tmp_path):
    # A store that failed before its header write leaves its record past
    # end of data, where no entry leads: the next store takes that space.
    end = read_words(stored, 5)[0]
    before = file_words(stored)
    other = str(tmp_path / "other.kel")
    with open(other, "wb") as fh:
        fh.write(before)
    with KelFile.open(other) as kel:
        kel.write_text("/A/B/C/D/E/LOST/", "x" * 100)
    record = file_words(other)[8 * end: 8 * read_words(other, 5)[0]]
    with open(stored, "r+b") as fh:
        fh.seek(8 * end)
        fh.write(record)
    with KelFile.open(stored) as kel:
        assert read_words(stored, end) == [-97534]
        assert kel.read_text("/A/B/C/D/E/LOST/") is None
        kel.write_text("/A/B/C/D/E/NEW/", "new")
        assert kel.read_text("/A/B/C/D/E/NEW/") == "new"
        assert kel.read_text(KEEP) == "kept"
        assert kel.check_file() == ["File integrity OK"]


def test_end_of_data_on_an_older_record_even_when_lookups_miss_it(path):
    # A damaged table size hides the record from lookups; its store time,
    # older than the header's last write, still shows it is no leftover.
    with KelFile.create(path) as kel:
        kel.write_text(KEEP, "kept")
        time.sleep(0.01)
        kel.write_text("/A/B/C/D/E/LATER/", "later")
    write_words(path, 5, [15773])
    write_words(path, 15, [108])
    damaged = file_words(path)
    with KelFile.open(path) as kel:
        with pytest.raises(OSError, match=f"^KEL header damaged: end of data 15773 lies on the stored record of {KEEP}$"):
            kel.write_text("/A/B/C/D/E/NEW/", "new")
    assert file_words(path) == damaged


@pytest.mark.parametrize("bin_size", [178, 150])
def test_a_changed_bin_size_is_refused(stored, bin_size):
    # The bins still to be taken would no longer end at the first block's
    # link word: entries and the next block's link would land inside bins.
    write_words(stored, 23, [bin_size])
    damaged = file_words(stored)
    with KelFile.open(stored) as kel:
        with pytest.raises(OSError, match="^KEL header damaged: next empty bin .* does not end at the link word"):
            kel.write_text("/A/B/C/D/E/NEW/", "new")
    assert file_words(stored) == damaged
