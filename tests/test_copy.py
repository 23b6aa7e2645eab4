"""Copying records and whole files into another handle."""

import numpy as np
import pytest

from kelbytes import info_address, read_words, write_words
from ovikel import KelFile

P = "/A/B/C/D/E/F/"


@pytest.fixture
def pair(tmp_path):
    src = KelFile.create(str(tmp_path / "src.kel"))
    dst = KelFile.create(str(tmp_path / "dst.kel"))
    yield src, dst, str(tmp_path / "src.kel"), str(tmp_path / "dst.kel")
    src.close()
    dst.close()


def test_missing_record_is_not_copied(pair):
    src, dst, _, _ = pair
    assert src.copy_record(P, dst) is False
    assert dst.record_count() == 0


def test_every_kind_is_copied(pair):
    src, dst, _, _ = pair
    src.write_text("/K/TEXT/C/D/E/F/", "hello")
    src.write_text("/K/EMPTY/C/D/E/F/", "")
    src.write_ts("/K/TS/C/01JAN2000/1HOUR/F/", np.array([1.0, np.nan, 3.0]), "CFS", "INST-VAL")
    src.write_pd("/K/PD/C/D/E/F/", np.array([1.0, 2.0]), np.array([3.0, 4.0, 5.0, 6.0]), 2, "FT", "CFS")
    src.write_array("/K/ARR/C/D/E/F/", [1, 2], [0.5], [2.25])
    src.write_location("/K/LOC/C/D/E/F/", 1.5, 2.5, 3.5, 1, 2, 3, "UTC", "note")
    src.write_grid("/K/GRID/C/D/E/F/", 420, 2, 1, [1.0, 2.0], "MM", 0.5)
    names = [p for p, _ in src.catalog()]
    for name in names:
        assert src.copy_record(name, dst) is True, name
    assert [p for p, _ in dst.catalog()] == names
    assert dst.read_text("/K/TEXT/C/D/E/F/") == "hello"
    assert dst.read_text("/K/EMPTY/C/D/E/F/") == ""
    np.testing.assert_array_equal(dst.read_ts("/K/TS/C/01JAN2000/1HOUR/F/"), [1.0, np.nan, 3.0])
    assert dst.ts_retrieve_info("/K/TS/C/01JAN2000/1HOUR/F/") == ("CFS", "INST-VAL")
    o, v = dst.read_pd("/K/PD/C/D/E/F/")
    assert list(o) == [1.0, 2.0] and list(v) == [3.0, 4.0, 5.0, 6.0]
    assert dst.pd_retrieve_info("/K/PD/C/D/E/F/") == (2, 2, "FT", "CFS")
    assert dst.read_array("/K/ARR/C/D/E/F/") == src.read_array("/K/ARR/C/D/E/F/")
    assert dst.read_location("/K/LOC/C/D/E/F/") == src.read_location("/K/LOC/C/D/E/F/")
    assert dst.read_grid("/K/GRID/C/D/E/F/") == src.read_grid("/K/GRID/C/D/E/F/")
    for name in names:
        assert dst.get_data_crc(name) == src.get_data_crc(name)


def test_copy_file_counts_and_aliases(pair):
    src, dst, _, _ = pair
    assert src.copy_file(dst) == 0
    src.write_text("/A/B/C/D/E/ONE/", "1")
    src.write_text("/A/B/C/D/E/TWO/", "2")
    src.write_text("/A/B/C/D/E/GONE/", "3")
    src.delete("/A/B/C/D/E/GONE/")
    src.alias_add("/A/B/C/D/E/ONE/", "/A/B/C/D/E/ALIAS/")
    assert src.copy_file(dst) == 3
    assert dst.alias_list() == []
    assert dst.read_text("/A/B/C/D/E/ALIAS/") == "1"
    assert dst.read_text("/A/B/C/D/E/GONE/") is None


def test_deleted_record_copied_by_pathname(pair):
    src, dst, _, _ = pair
    src.write_text(P, "x")
    src.delete(P)
    assert src.copy_record(P, dst) is True
    assert dst.read_text(P) == "x"


def test_single_precision_series_becomes_double(pair):
    src, dst, src_path, _ = pair
    src.write_ts(P, np.array([1.5, -2.25]), "U", "T")
    src.close()
    # Turn the record into code 100 with single-precision values.
    info = info_address(src_path, P)
    hdr_addr = read_words(src_path, info + 13)[0]
    write_words(src_path, info + 4, [(1 << 32) | 100])
    values_addr = read_words(src_path, info + 19)[0]
    import struct
    singles = struct.unpack("<q", struct.pack("<ff", 1.5, -2.25))[0]
    write_words(src_path, values_addr, [singles])
    write_words(src_path, info + 20, [2])
    unit8 = read_words(src_path, hdr_addr + 4)[0]
    write_words(src_path, hdr_addr + 4, [(unit8 & ~0xFFFFFFFF) | 1])
    with KelFile.open(src_path) as again:
        assert list(again.read_ts(P)) == [1.5, -2.25]
        assert again.copy_record(P, dst) is True
    assert dst.record_type(P) == 105
    assert list(dst.read_ts(P)) == [1.5, -2.25]


def test_irregular_series_stays_irregular(pair):
    src, dst, src_path, dst_path = pair
    times = np.array([10, 20, 40], dtype=np.int32)
    src.write_ts_irregular(P, times, np.array([1.0, 2.0, 3.0]), 60, "U", "T")
    assert src.copy_record(P, dst) is True
    assert dst.record_type(P) == 115
    src.close()
    dst.close()
    s, d = info_address(src_path, P), info_address(dst_path, P)
    s_times = read_words(src_path, read_words(src_path, s + 21)[0], 2)
    d_times = read_words(dst_path, read_words(dst_path, d + 21)[0], 2)
    assert s_times == d_times == [10 | (20 << 32), 40]
    s_hdr = read_words(src_path, read_words(src_path, s + 13)[0])[0] & 0xFFFFFFFF
    d_hdr = read_words(dst_path, read_words(dst_path, d + 13)[0])[0] & 0xFFFFFFFF
    assert s_hdr == d_hdr == 60


@pytest.mark.parametrize("grid_type", [0, 399, 451, -5])
def test_grid_outside_range_is_not_copied(pair, grid_type):
    src, dst, _, _ = pair
    src.write_grid(P, grid_type, 1, 1, [1.0])
    assert src.copy_record(P, dst) is False
    assert src.copy_file(dst) == 0


def test_copy_same_pathname_twice_appends(pair):
    src, dst, _, _ = pair
    src.write_text(P, "x")
    src.copy_record(P, dst)
    src.copy_record(P, dst)
    assert dst.record_count() == 2
    assert dst.read_text(P) == "x"


def test_array_with_three_empty_arrays_fails_copy(pair):
    src, dst, src_path, _ = pair
    src.write_array(P, [1])
    src.close()
    info = info_address(src_path, P)
    write_words(src_path, info + 19, [0, 0])  # drop the integer area
    with KelFile.open(src_path) as again:
        with pytest.raises(OSError, match="^All arrays are empty$"):
            again.copy_record(P, dst)


def test_destination_closed_before_source(pair):
    src, dst, _, _ = pair
    dst.close()
    src.close()
    with pytest.raises(OSError, match="^KEL file is closed$"):
        src.copy_record(P, dst)


def _units(path, address, count):
    """int32 units starting at word `address`."""
    import struct
    words = read_words(path, address, (count + 1) // 2)
    return list(struct.unpack(f"<{2 * len(words)}i", struct.pack(f"<{len(words)}q", *words)))[:count]


def _set_unit(path, address, unit, value):
    word = read_words(path, address + unit // 2)[0]
    if unit % 2:
        word = (word & 0xFFFFFFFF) | ((value & 0xFFFFFFFF) << 32)
    else:
        word = (word & ~0xFFFFFFFF) | (value & 0xFFFFFFFF)
    if word >= 2**63:
        word -= 2**64
    write_words(path, address + unit // 2, [word])


def test_quality_flags_and_labels_are_kept(pair):
    src, dst, src_path, dst_path = pair
    src.write_ts("/Q/TS/C/D/E/F/", np.array([1.0, 2.0, 3.0, 4.0]), "U", "T")
    src.write_pd("/Q/PD/C/D/E/F/", np.array([1.0]), np.array([2.0]), 1, "A", "B")
    src.close()
    ts = info_address(src_path, "/Q/TS/C/D/E/F/")
    ts_hdr = read_words(src_path, ts + 13)[0]
    _set_unit(src_path, ts_hdr, 11, 1)  # quality element size
    values = read_words(src_path, ts + 19)[0]
    write_words(src_path, ts + 23, [values, 4])  # four flags: the first two values' bits
    pd = info_address(src_path, "/Q/PD/C/D/E/F/")
    pd_hdr = read_words(src_path, pd + 13)[0]
    _set_unit(src_path, pd_hdr, 3, 12)  # a curve-labels length
    with KelFile.open(src_path) as again:
        assert again.ts_get_sizes("/Q/TS/C/D/E/F/") == (4, 1)
        assert again.copy_record("/Q/TS/C/D/E/F/", dst) is True
        assert again.copy_record("/Q/PD/C/D/E/F/", dst) is True
    assert dst.ts_get_sizes("/Q/TS/C/D/E/F/") == (4, 1)
    assert list(dst.read_ts("/Q/TS/C/D/E/F/")) == [1.0, 2.0, 3.0, 4.0]
    assert dst.read_pd("/Q/PD/C/D/E/F/")[1].tolist() == [2.0]
    dst.close()
    d_ts = info_address(dst_path, "/Q/TS/C/D/E/F/")
    assert read_words(dst_path, d_ts + 23) == [read_words(dst_path, d_ts + 19)[0]]
    assert _units(dst_path, read_words(dst_path, d_ts + 23)[0], 4) == _units(src_path, values, 4)
    d_pd = info_address(dst_path, "/Q/PD/C/D/E/F/")
    assert _units(dst_path, read_words(dst_path, d_pd + 13)[0], 4)[3] == 12


@pytest.mark.parametrize("kind", ["ts", "pd", "grid"])
def test_records_without_data_are_not_copied(pair, kind):
    src, dst, src_path, _ = pair
    if kind == "ts":
        src.write_ts(P, np.array([1.0]), "", "")
    elif kind == "pd":
        src.write_pd(P, np.array([1.0]), np.array([1.0]), 1, "", "")
    else:
        src.write_grid(P, 400, 1, 1, [1.0])
    src.close()
    write_words(src_path, info_address(src_path, P) + 19, [0, 0])  # drop the first values area
    with KelFile.open(src_path) as again:
        assert again.copy_record(P, dst) is False
        assert again.copy_file(dst) == 0
    assert dst.record_count() == 0
