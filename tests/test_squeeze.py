"""Squeezing a file: rebuilding it from its live records."""

import os
import numpy as np
import pytest

from kelbytes import file_size, header, info_address, read_words, write_words
from ovikel import KelFile


def test_squeeze_drops_deleted_records(path):
    with KelFile.create(path) as kel:
        for name in ("ONE", "TWO", "THREE"):
            kel.write_text(f"/A/B/C/D/E/{name}/", name.lower() * 100)
        kel.write_text("/A/B/C/D/E/ONE/", "one again")
        kel.delete("/A/B/C/D/E/TWO/")
        before = file_size(path)
        kel.squeeze()
        assert [p for p, _ in kel.catalog()] == ["/A/B/C/D/E/ONE/", "/A/B/C/D/E/THREE/"]
        assert kel.record_count() == 2
        assert kel.read_text("/A/B/C/D/E/ONE/") == "one again"
        assert kel.read_text("/A/B/C/D/E/TWO/") is None
        assert kel.check_file() == ["File integrity OK"]
        # The handle keeps working on the rebuilt file.
        kel.write_text("/A/B/C/D/E/FOUR/", "4")
    assert file_size(path) < before
    assert not os.path.exists(path + ".tmp")
    assert not os.path.exists(path + ".null")
    with KelFile.open(path) as kel:
        assert kel.read_text("/A/B/C/D/E/FOUR/") == "4"
        assert header(path)[10] == 0  # counters start anew


def test_empty_catalog_leaves_file_untouched(path):
    with KelFile.create(path) as kel:
        kel.squeeze()
        kel.write_text("/A/B/C/D/E/F/", "x")
        kel.delete("/A/B/C/D/E/F/")
        with open(path, "rb") as fh:
            before = fh.read()
        kel.squeeze()
    with open(path, "rb") as fh:
        assert fh.read() == before
    assert not os.path.exists(path + ".tmp")


def test_aliases_become_records(path):
    with KelFile.create(path) as kel:
        kel.write_ts("/A/B/C/D/E/F/", np.array([1.0, 2.0]), "U", "T")
        kel.alias_add("/A/B/C/D/E/F/", "/A/B/C/D/E/G/")
        kel.squeeze()
        assert list(kel.read_ts("/A/B/C/D/E/G/")) == [1.0, 2.0]
        assert kel.alias_list() == []
        with pytest.raises(OSError, match="^Alias not found in bin$"):
            kel.alias_remove("/A/B/C/D/E/G/")


def test_every_kind_survives(path):
    with KelFile.create(path) as kel:
        kel.write_text("/K/TEXT/C/D/E/F/", "")
        kel.write_location("/K/LOC/C/D/E/F/", 1.0, 2.0, 3.0, 4, 5, 6, "PST", "s")
        kel.write_array("/K/ARR/C/D/E/F/", [1], [2.0], [3.0])
        kel.write_grid("/K/GRID/C/D/E/F/", 410, 1, 2, [1.0, 2.0], "MM", 2.0)
        kel.write_pd("/K/PD/C/D/E/F/", np.array([1.0]), np.array([2.0]), 1, "A", "B")
        before = {p: (kel.get_data_crc(p), kel.record_type(p)) for p, _ in kel.catalog()}
        kel.squeeze()
        after = {p: (kel.get_data_crc(p), kel.record_type(p)) for p, _ in kel.catalog()}
        assert after == before
        assert kel.read_text("/K/TEXT/C/D/E/F/") == ""
        assert kel.read_location("/K/LOC/C/D/E/F/")["timezone"] == "PST"


def test_irregular_times_and_unknown_type_kept_word_for_word(path):
    with KelFile.create(path) as kel:
        kel.write_text("/X/DEAD/C/D/E/F/", "padding" * 50)
        kel.delete("/X/DEAD/C/D/E/F/")
        kel.write_ts_irregular("/X/IRR/C/D/E/F/", np.array([5, 3, 9], dtype=np.int32),
                               np.array([1.0, 2.0, 3.0]), 900, "U", "T")
        kel.write_text("/X/ODD/C/D/E/F/", "strange record")
    odd = info_address(path, "/X/ODD/C/D/E/F/")
    write_words(path, odd + 4, [(1 << 32) | 777])
    write_words(path, odd + 9, [123456789])  # a word no writer sets
    irr_before = info_address(path, "/X/IRR/C/D/E/F/")
    irr_times_before = read_words(path, read_words(path, irr_before + 21)[0], 2)
    with KelFile.open(path) as kel:
        odd_text = kel.read_text("/X/ODD/C/D/E/F/")
        kel.squeeze()
        assert kel.record_type("/X/ODD/C/D/E/F/") == 777
        assert kel.read_text("/X/ODD/C/D/E/F/") == odd_text
        assert kel.record_type("/X/IRR/C/D/E/F/") == 115
        assert list(kel.read_ts("/X/IRR/C/D/E/F/")) == [1.0, 2.0, 3.0]
    irr = info_address(path, "/X/IRR/C/D/E/F/")
    assert irr < irr_before  # the record moved
    assert read_words(path, read_words(path, irr + 21)[0], 2) == irr_times_before
    hdr = read_words(path, irr + 13)[0]
    assert read_words(path, hdr)[0] & 0xFFFFFFFF == 900
    odd = info_address(path, "/X/ODD/C/D/E/F/")
    assert read_words(path, odd + 9)[0] == 123456789


def test_stale_temporary_file_is_rebuilt(path):
    with open(path + ".tmp", "wb") as fh:
        fh.write(b"garbage" * 1000)
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/C/D/E/F/", "x")
        kel.squeeze()
        assert kel.read_text("/A/B/C/D/E/F/") == "x"
    assert not os.path.exists(path + ".tmp")


def test_failed_temporary_file_leaves_handle_on_old_file(tmp_path):
    path = str(tmp_path / "data.kel")
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/C/D/E/F/", "x")
        # A directory at the temporary path makes creating it fail before
        # anything is swapped.
        os.mkdir(path + ".tmp")
        with pytest.raises(OSError):
            kel.squeeze()
        assert repr(kel) == "KelFile(open)"
        assert kel.read_text("/A/B/C/D/E/F/") == "x"
        kel.write_text("/A/B/C/D/E/G/", "y")
    with KelFile.open(path) as kel:
        assert kel.read_text("/A/B/C/D/E/G/") == "y"


def test_records_the_writers_refuse_are_kept(path):
    names = {"ts": "/R/TS/C/D/E/F/", "pd": "/R/PD/C/D/E/F/", "grid": "/R/GRID/C/D/E/F/",
             "arr": "/R/ARR/C/D/E/F/"}
    with KelFile.create(path) as kel:
        kel.write_ts(names["ts"], np.array([1.0]), "U", "T")
        kel.write_pd(names["pd"], np.array([1.0]), np.array([1.0]), 1, "X", "Y")
        kel.write_grid(names["grid"], 400, 1, 1, [1.0], "MM")
        kel.write_array(names["arr"], [5])
        kel.write_text("/R/GONE/C/D/E/F/", "x" * 1000)
        kel.delete("/R/GONE/C/D/E/F/")
    for name in names.values():
        write_words(path, info_address(path, name) + 19, [0, 0])  # no first values area
    with KelFile.open(path) as kel:
        before = {n: (kel.record_type(n), kel.ts_get_sizes(n), kel.pd_retrieve_info(n)) for n in names.values()}
        kel.squeeze()
        assert [p for p, _ in kel.catalog()] == list(names.values())
        after = {n: (kel.record_type(n), kel.ts_get_sizes(n), kel.pd_retrieve_info(n)) for n in names.values()}
        assert after == before
        assert kel.read_ts(names["ts"]).tolist() == []
        assert kel.read_grid(names["grid"])["data"] == []
        assert kel.read_grid(names["grid"])["data_units"] == "MM"
        assert kel.read_array(names["arr"]) == {"int_values": [], "float_values": [], "double_values": []}
        assert kel.check_file() == ["File integrity OK"]


def test_a_failed_squeeze_keeps_its_partial_rebuild(path):
    """The rebuild stops at a record it cannot read; the path keeps the old
    file, and PATH.tmp holds every record carried before the failure, for
    recovery."""
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/FIRST///X/", "saved")
        kel.write_ts("/A/B/BROKEN///X/", np.arange(100.0), "CFS", "INST-VAL")
        kel.write_text("/A/B/LAST///X/", "after the damage")
    broken = info_address(path, "/A/B/BROKEN///X/")
    write_words(path, broken + 19, [10**9])  # values area far past the end of the file
    size = os.path.getsize(path)
    with KelFile.open(path) as kel:
        with pytest.raises(OSError, match="^failed to fill whole buffer$"):
            kel.squeeze()
        assert kel.read_text("/A/B/LAST///X/") == "after the damage"
    assert os.path.getsize(path) == size
    with KelFile.open(path + ".tmp") as partial:
        assert partial.catalog() == [("/A/B/FIRST///X/", 300)]
        assert partial.read_text("/A/B/FIRST///X/") == "saved"
