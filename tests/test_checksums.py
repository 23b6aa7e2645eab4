"""Record checksums and change detection."""

import zlib

import numpy as np
import pytest

from ovikel import KelFile

P = "/A/B/C/D/E/F/"


def test_missing_record_has_checksum_zero(kel):
    assert kel.get_data_crc(P) == 0
    assert kel.snapshot_crcs() == []


def test_text_checksum_covers_whole_units(kel):
    kel.write_text(P, "HELLO")
    assert kel.get_data_crc(P) == zlib.crc32(b"HELLO\0\0\0")
    kel.write_text("/A/B/C/D/E/EMPTY/", "")
    assert kel.get_data_crc("/A/B/C/D/E/EMPTY/") == 0


@pytest.mark.parametrize(
    "values, crc",
    [([1.0], 0xC7F813E9), ([1.0, 2.0, 3.0], 0x5B25E824)],
)
def test_series_checksums(kel, values, crc):
    kel.write_ts(P, np.array(values), "CFS", "INST-VAL")
    assert kel.get_data_crc(P) == crc


def test_checksum_ignores_units(kel):
    kel.write_ts(P, np.array([1.0, 2.0]), "CFS", "INST")
    first = kel.get_data_crc(P)
    kel.write_ts(P, np.array([1.0, 2.0]), "M3/S", "PER-AVER")
    assert kel.get_data_crc(P) == first


def test_location_record_has_a_checksum(kel):
    kel.write_location(P, x=1.5)
    assert kel.get_data_crc(P) != 0


def test_snapshot_and_what_changed(kel):
    kel.write_text("/A/B/C/D/E/ONE/", "one")
    kel.write_text("/A/B/C/D/E/TWO/", "two")
    before = kel.snapshot_crcs()
    assert [p for p, _ in before] == ["/A/B/C/D/E/ONE/", "/A/B/C/D/E/TWO/"]
    assert all(isinstance(c, int) and 0 <= c <= 0xFFFFFFFF for _, c in before)
    assert KelFile.what_changed(before, before) == ([], [], [])

    kel.write_text("/A/B/C/D/E/THREE/", "three")
    kel.write_text("/A/B/C/D/E/ONE/", "ONE!")
    kel.delete("/A/B/C/D/E/TWO/")
    changed, added, removed = KelFile.what_changed(before, kel.snapshot_crcs())
    assert changed == ["/A/B/C/D/E/ONE/"]
    assert added == ["/A/B/C/D/E/THREE/"]
    assert removed == ["/A/B/C/D/E/TWO/"]


def test_what_changed_rules():
    before = [("/X/", 0), ("/D/", 1), ("/D/", 2), ("/S/", 5)]
    after = (("/D/", 2), ("/Y/", 0), ("/S/", 6), ("/s/", 5))
    changed, added, removed = KelFile.what_changed(before, after)
    assert sorted(changed) == ["/S/"]
    assert sorted(added) == ["/Y/", "/s/"]  # exact text: case counts
    assert removed == ["/X/"]


@pytest.mark.parametrize(
    "before, exc, message",
    [
        ("abc", TypeError, None),
        (None, TypeError, "argument 'before': 'NoneType' object cannot be converted to 'Sequence'"),
        ([["/A/", 1]], TypeError, "argument 'before': 'list' object cannot be converted to 'tuple'"),
        ([("/A/", 1, 2)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ([(1, 1)], TypeError, "argument 'before': 'int' object cannot be converted to 'str'"),
        ([("/A/", -1)], OverflowError, None),
        ([("/A/", 4294967296)], OverflowError, "out of range integral type conversion attempted"),
        ([("/A/", 1.0)], TypeError, None),
    ],
)
def test_what_changed_argument_errors(before, exc, message):
    with pytest.raises(exc) as info:
        KelFile.what_changed(before, [])
    if message is not None:
        assert str(info.value) == message
    if exc is TypeError:
        assert str(info.value).startswith("argument 'before': ")


def test_what_changed_accepts_limits_and_subclasses():
    class T(tuple):
        pass

    assert KelFile.what_changed([T(("/A/", 4294967295))], [("/A/", 0)]) == (["/A/"], [], [])


def test_hostile_length_hint_is_not_trusted():
    class Liar:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            if i < 2:
                return ("/A/%d/" % i, i)
            raise IndexError

    assert KelFile.what_changed(Liar(), [])[2] == ["/A/0/", "/A/1/"]


def test_what_changed_on_closed_handle(path):
    kel = KelFile.create(path)
    kel.close()
    assert kel.what_changed([], [("/A/", 1)]) == ([], ["/A/"], [])
