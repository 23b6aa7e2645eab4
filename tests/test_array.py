"""Array records: write_array, read_array."""

import struct

import numpy as np
import pytest

from kelbytes import read_words
from recordbytes import END_MARKER, end_of_data, f32, info, info_words, patch_info, raw_bytes, store

P = "/PROJECT/GAGES/IDS///META/"


def words_of(fmt, *values):
    raw = struct.pack(fmt, *values)
    raw += bytes(-len(raw) % 8)
    return list(struct.unpack(f"<{len(raw) // 8}q", raw))


@pytest.mark.parametrize(
    "ints, floats, doubles, kind",
    [
        ([1, 2, 3], [], [], 91),
        ([1, 2], [0.5], [], 92),
        ([], [0.5, 1.5, 2.5], [], 92),
        ([], [], [1.5], 93),
        ([7], [], [2.5, -3.0], 93),
        ([-(2**31), 2**31 - 1, 0], [0.25], [1e300], 93),
    ],
)
def test_layout_by_kind(kel, path, ints, floats, doubles, kind):
    s = store(path, lambda: kel.write_array(P, ints, floats, doubles))
    h = info_words(P)
    a, b, d = len(ints), len(floats), len(doubles)
    wa, wb = -(-a // 2), -(-b // 2)
    words = info(path, s)
    assert words[4] == 90 | (1 << 32)
    assert (words[13], words[14]) == (s + h, 1)
    assert read_words(path, s + h)[0] == kind  # high half 0
    assert words[19:21] == ([s + h + 1, a] if a else [0, 0])
    assert words[21:23] == ([s + h + 1 + wa, b] if b else [0, 0])
    assert words[23:25] == ([s + h + 1 + wa + wb, 2 * d] if d else [0, 0])
    assert words[25] == 2 * (h + 1 + wa + wb + d)
    assert words[26] == words[27] == a + b + d
    assert words[15:19] == [0, 0, 0, 0]
    body = read_words(path, s + h + 1, wa + wb + d)
    expected = (words_of(f"<{a}i", *ints) if a else []) + (words_of(f"<{b}f", *floats) if b else [])
    expected += words_of(f"<{d}d", *doubles) if d else []
    assert body == expected
    assert read_words(path, s + h + 1 + wa + wb + d)[0] == END_MARKER
    assert end_of_data(path) == s + h + 1 + wa + wb + d

    got = kel.read_array(P)
    assert list(got) == ["int_values", "float_values", "double_values"]
    assert got == {"int_values": ints, "float_values": [f32(x) for x in floats], "double_values": doubles}


def test_odd_integer_count_zero_fills_the_last_word(kel, path):
    s = store(path, lambda: kel.write_array(P, int_values=[1, 2, 3]))
    h = info_words(P)
    assert raw_bytes(path, s + h + 1, 16) == struct.pack("<4i", 1, 2, 3, 0)
    assert info(path, s)[21:25] == [0, 0, 0, 0]


def test_single_precision_values(kel):
    kel.write_array(P, float_values=[0.1, 1e39, -1e39])
    assert kel.read_array(P)["float_values"] == [0.10000000149011612, float("inf"), float("-inf")]


def test_sequences_of_any_kind(kel):
    kel.write_array(P, int_values=range(3), float_values=(1, 2.5), double_values=np.array([0.5, 1.5]))
    assert kel.read_array(P) == {"int_values": [0, 1, 2], "float_values": [1.0, 2.5], "double_values": [0.5, 1.5]}
    kel.write_array(P, int_values=np.array([4, 5], dtype=np.int64))
    assert kel.read_array(P) == {"int_values": [4, 5], "float_values": [], "double_values": []}


def test_rewrite_does_not_merge(kel):
    kel.write_array(P, [1], [2.0], [3.0])
    kel.write_array(P, double_values=[4.0])
    assert kel.read_array(P) == {"int_values": [], "float_values": [], "double_values": [4.0]}


@pytest.mark.parametrize(
    "pathname, message",
    [(P, "All arrays are empty"), ("/A/B/C/D/E/F", "Pathname must start and end with '/'")],
)
@pytest.mark.parametrize("explicit", [False, True])
def test_all_empty(kel, path, pathname, message, explicit):
    before = open(path, "rb").read()
    with pytest.raises(OSError) as err:
        if explicit:
            kel.write_array(pathname, [], (), range(0))
        else:
            kel.write_array(pathname)
    assert err.value.args == (message,)
    assert open(path, "rb").read() == before


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"int_values": None}, TypeError),
        ({"float_values": None}, TypeError),
        ({"double_values": None}, TypeError),
        ({"int_values": "123"}, TypeError),
        ({"int_values": [1.5]}, TypeError),
        ({"int_values": [2**31]}, OverflowError),
        ({"float_values": [1.0, "2"]}, TypeError),
        ({"double_values": {1.0}}, TypeError),
    ],
)
def test_argument_errors(kel, kwargs, error):
    with pytest.raises(error):
        kel.write_array(P, **kwargs)
    assert kel.read_array(P) is None


def test_values_areas_of_any_record_are_decoded(kel):
    """Paired data: the ordinates' bytes read as integers, the values' as singles."""
    kel.write_pd(P, np.array([1.0, 2.0]), np.array([3.0]), 1, "", "")
    got = kel.read_array(P)
    assert got["int_values"] == list(struct.unpack("<4i", struct.pack("<2d", 1.0, 2.0)))
    assert got["float_values"] == list(struct.unpack("<2f", struct.pack("<d", 3.0)))
    assert got["double_values"] == []


@pytest.mark.parametrize(
    "patch, expected",
    [
        ({"w24": 3}, ([1, 2], [0.5], [1.5])),  # 12 bytes: one double, a remainder
        ({"w19": 0}, ([], [0.5], [1.5, 2.5])),  # address 0: no bytes
        ({"w22": 0xFFFFFFFF}, ([1, 2], [], [1.5, 2.5])),  # low half negative: absent
        ({"w20": (5 << 32) | 1}, ([1], [0.5], [1.5, 2.5])),  # only the low half counts
    ],
)
def test_damaged_areas(kel, path, patch, expected):
    s = store(path, lambda: kel.write_array(P, [1, 2], [0.5], [1.5, 2.5]))
    patch_info(path, s, **patch)
    got = kel.read_array(P)
    assert (got["int_values"], got["float_values"], got["double_values"]) == expected


def test_area_beyond_the_file_fails_without_allocating(kel, path):
    s = store(path, lambda: kel.write_array(P, [1, 2]))
    patch_info(path, s, w20=0x7FFFFFFF)
    with pytest.raises(OSError) as err:
        kel.read_array(P)
    assert err.value.args == ("failed to fill whole buffer",)


def test_not_found_and_closed(kel):
    assert kel.read_array(P) is None
    kel.close()
    with pytest.raises(OSError, match="^KEL file is closed$"):
        kel.read_array(P)
    with pytest.raises(OSError, match="^KEL file is closed$"):
        kel.write_array(P, [1])
