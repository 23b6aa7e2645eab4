"""snapshot_crcs looks the catalog's pathnames up together, slot by slot,
and reads small records in one go; each pair must still be exactly what
get_data_crc gives for the pathname, and a failure the one get_data_crc
meets first in catalog order."""

import struct

import numpy as np
import pytest

from kelbytes import entry_address, header, info_address, write_words
from kelhash import distinct_slot_pathnames, same_slot_pathnames
from ovikel import KelFile


def one_by_one(kel):
    return [(p, kel.get_data_crc(p)) for p, _ in kel.catalog()]


def rename_entry(path, old, new):
    """Overwrites the stored text of `old`'s entry with `new` (same length),
    leaving its hash and record alone."""
    assert len(old.encode()) == len(new.encode())
    raw = new.encode().ljust(-(-len(new.encode()) // 8) * 8, b"\0")
    write_words(path, entry_address(path, old) + 7, list(struct.unpack(f"<{len(raw) // 8}q", raw)))


def test_snapshot_matches_lookups_of_a_varied_file(kel):
    crowded, _ = same_slot_pathnames(45)  # three bins chained on one slot
    for i, name in enumerate(crowded):
        kel.write_ts(name, np.arange(i + 1, dtype=float), "U", "T")
    for i, name in enumerate(distinct_slot_pathnames(40)):  # a second bin block
        kel.write_text(name, "x" * i)  # the empty text has no values1 area
    kel.write_ts("/BIG/SERIES/C/D/E/F/", np.linspace(0, 1, 5000), "U", "T")  # values beyond one read
    kel.write_location("/K/LOC/C/D/E/F/", 1.0, 2.0, 3.0, 4, 5, 6, "PST", "s")
    kel.write_ts_irregular("/K/IRR/C/D/E/F/", np.array([3, 1], dtype=np.int32), np.array([1.0, 2.0]), 60, "U", "T")
    kel.alias_add(crowded[7], "/ALIAS/A/C/D/E/F/")
    kel.alias_add(crowded[40], crowded[0].replace("/S/", "/Z/"))
    kel.delete(crowded[3])
    kel.write_ts(crowded[5], np.array([9.0]), "U", "T")  # rewritten
    snapshot = kel.snapshot_crcs()
    assert len(snapshot) == 45 - 1 + 40 + 3 + 2
    assert snapshot == one_by_one(kel)


def test_entry_whose_lookup_finds_another_record(path):
    # Two entries whose texts differ only in case: the catalog lists both,
    # but a lookup of either text finds the first, so both pairs carry the
    # first record's checksum, not the one the second entry points to.
    with KelFile.create(path) as kel:
        kel.write_ts("/A/B/C/D/E/F/", np.array([1.0]), "U", "T")
        kel.write_ts("/X/Y/Z/D/E/F/", np.array([2.0]), "U", "T")
    rename_entry(path, "/X/Y/Z/D/E/F/", "/a/b/c/d/e/f/")
    with KelFile.open(path) as kel:
        snapshot = kel.snapshot_crcs()
        assert [p for p, _ in snapshot] == ["/A/B/C/D/E/F/", "/a/b/c/d/e/f/"]
        assert snapshot == one_by_one(kel)
        assert snapshot[0][1] == snapshot[1][1] == 0xC7F813E9


def test_entry_pointing_at_no_record_gives_zero(path):
    with KelFile.create(path) as kel:
        kel.write_ts("/A/B/C/D/E/F/", np.array([1.0]), "U", "T")
        kel.write_ts("/A/B/C/D/E/G/", np.array([2.0]), "U", "T")
    write_words(path, entry_address(path, "/A/B/C/D/E/G/") + 3, [100])  # zeros, no info flag
    with KelFile.open(path) as kel:
        assert kel.snapshot_crcs() == one_by_one(kel)
        assert kel.get_data_crc("/A/B/C/D/E/G/") == 0


@pytest.mark.parametrize("loop_first", [True, False])
def test_first_failure_in_catalog_order_is_raised(path, loop_first):
    # One entry's lookup runs into a bin chain that loops; another entry's
    # values1 length runs past the end of the file. Whichever comes first in
    # the catalog gives the error.
    crowded, _ = same_slot_pathnames(3, template="/S/{}/C/D/E/F/")
    stored, missing = crowded[:2], crowded[2]
    looped = "/E/" + "Q" * (len(missing) - 12) + "/C/D/E/F/"
    damaged = "/E/LONG/C/D/E/F/"
    with KelFile.create(path) as kel:
        for name in stored:
            kel.write_text(name, name)
        for name in ([looped, damaged] if loop_first else [damaged, looped]):
            kel.write_text(name, "t")
    slot_bin = entry_address(path, stored[0])  # the slot's bin starts with its first entry
    write_words(path, slot_bin + header(path)[23] - 1, [slot_bin])  # overflow link to itself
    rename_entry(path, looped, missing)
    write_words(path, info_address(path, damaged) + 20, [0x7FFFFFFF])
    with KelFile.open(path) as kel:
        first_error = None
        for p, _ in kel.catalog():
            try:
                kel.get_data_crc(p)
            except OSError as e:
                first_error = str(e)
                break
        expected = ("Bin chain exceeded maximum iterations (possible circular reference)" if loop_first
                    else "failed to fill whole buffer")
        assert first_error == expected
        with pytest.raises(OSError) as raised:
            kel.snapshot_crcs()
        assert str(raised.value) == expected


def test_snapshot_texts_are_the_catalog_texts(path):
    # ASCII texts are taken from the stored bytes as they are; others are
    # decoded, an invalid UTF-8 sequence with the replacement character.
    with KelFile.create(path) as kel:
        kel.write_text("/A/ÄÖ/C/D/E/F/", "umlauts")
        kel.write_text("/a/lower/c/d/e/f/", "lower")
        kel.write_text("/A/XY/C/D/E/F/", "to be damaged")
        kel.write_ts("/A/SERIES/C/D/E/F/", np.array([1.0, 2.0]), "U", "T")
    at = entry_address(path, "/A/XY/C/D/E/F/") + 7
    raw = b"/A/\xff\xfe/C/D/E/F/".ljust(16, b"\0")
    write_words(path, at, list(struct.unpack("<2q", raw)))
    with KelFile.open(path) as kel:
        snapshot = kel.snapshot_crcs()
        assert [p for p, _ in snapshot] == [p for p, _ in kel.catalog()]
        assert "/A/\ufffd\ufffd/C/D/E/F/" in dict(snapshot)
        assert snapshot == one_by_one(kel)
