"""Location records: write_location, read_location."""

import math
import struct

import pytest

from kelbytes import read_words
from recordbytes import END_MARKER, end_of_data, info, info_words, patch_info, raw_bytes, store, units

P = "/BASIN/SITE/LOCATION-INFO////"
FLT_MAX = 3.4028234663852886e38
HALF_WAY = float.fromhex("0x1.ffffffp127")  # FLT_MAX + half an ulp
ZERO = {
    "x": 0.0,
    "y": 0.0,
    "z": 0.0,
    "coordinate_system": 0,
    "horizontal_datum": 0,
    "vertical_datum": 0,
    "timezone": "",
    "supplemental": "",
}


def test_defaults_layout(kel, path):
    s = store(path, lambda: kel.write_location(P))
    h = info_words(P)
    words = info(path, s)
    assert words[4] == 20 | (1 << 32)
    assert (words[19], words[20]) == (s + h, 12)
    assert words[25] == 2 * (h + 6)
    assert words[13:19] == [0] * 6 and words[21:25] == [0] * 4 and words[26:28] == [0, 0]
    assert read_words(path, s + h, 6) == [0] * 6
    assert read_words(path, s + h + 6)[0] == END_MARKER
    assert end_of_data(path) == s + h + 6
    got = kel.read_location(P)
    assert list(got) == list(ZERO)
    assert got == ZERO


def test_full_layout_and_round_trip(kel, path):
    s = store(path, lambda: kel.write_location(
        P, 0.1, 1234567.89, -42.5, 2, -1, 2147483647, "UTC+1", "Gauge at the bridge"))
    h = info_words(P)
    words = info(path, s)
    u, v, g = 14, 7, len("Gauge at the bridge")
    assert (words[19], words[20]) == (s + h, u)
    assert (words[17], words[18]) == (s + h + v, -(-g // 4))
    assert words[25] == 2 * (h + v + -(-g // 8))
    block = units(path, s + h, u)
    bits = [struct.unpack("<i", struct.pack("<f", c))[0] for c in (0.1, 1234567.89, -42.5)]
    assert block[:12] == [bits[0], 0, bits[1], 0, bits[2], 0, 2, 0, 0, -1, 0, 2147483647]
    assert raw_bytes(path, s + h + 6, 8) == b"UTC+1\0\0\0"
    assert raw_bytes(path, s + h + v, 24) == b"Gauge at the bridge" + bytes(5)
    assert read_words(path, s + h + v + 3)[0] == END_MARKER

    assert kel.read_location(P) == {
        "x": 0.10000000149011612,
        "y": 1234567.875,
        "z": -42.5,
        "coordinate_system": 2,
        "horizontal_datum": -1,
        "vertical_datum": 2147483647,
        "timezone": "UTC+1",
        "supplemental": "Gauge at the bridge",
    }


@pytest.mark.parametrize(
    "timezone, u, v",
    [("UTC+", 13, 7), ("UTC+1", 14, 7), ("America/Los_Angeles", 17, 9), ("Z", 13, 7)],
)
def test_time_zone_lengths(kel, path, timezone, u, v):
    s = store(path, lambda: kel.write_location(P, timezone=timezone))
    h = info_words(P)
    assert info(path, s)[20] == u
    assert info(path, s)[25] == 2 * (h + v)
    stored = raw_bytes(path, s + h + 6, 4 * (u - 12))
    assert stored == timezone.encode() + bytes(4 * (u - 12) - len(timezone))  # no terminator when full
    assert read_words(path, s + h + v)[0] == END_MARKER
    assert kel.read_location(P)["timezone"] == timezone


def test_supplemental_of_nine_bytes(kel, path):
    s = store(path, lambda: kel.write_location(P, supplemental="123456789"))
    h = info_words(P)
    words = info(path, s)
    assert (words[17], words[18]) == (s + h + 6, 3)
    assert raw_bytes(path, s + h + 6, 16) == b"123456789" + bytes(7)
    assert read_words(path, s + h + 8)[0] == END_MARKER
    assert kel.read_location(P)["supplemental"] == "123456789"


@pytest.mark.parametrize(
    "field, written, expected",
    [
        ("timezone", "  UTC-5\t", "UTC-5"),
        ("supplemental", " note  ", " note  "),  # white space stays
        ("supplemental", "note\0\0", "note"),  # trailing NULs go
        ("supplemental", "a\0b", "a\0b"),
        ("timezone", "Europe/Zürich", "Europe/Zürich"),
    ],
)
def test_text_trimming(kel, field, written, expected):
    kel.write_location(P, **{field: written})
    assert kel.read_location(P)[field] == expected


@pytest.mark.parametrize(
    "x, expected",
    [
        (0.1, 0.10000000149011612),
        (1234567.89, 1234567.875),
        (1e300, math.inf),
        (-1e300, -math.inf),
        (math.nextafter(HALF_WAY, 0), FLT_MAX),  # just below the rounding edge
        (HALF_WAY, math.inf),  # the half-way point rounds to infinity
        (1e-50, 0.0),
    ],
)
def test_coordinates_keep_single_precision(kel, x, expected):
    kel.write_location(P, x=x, y=-x, z=x)
    got = kel.read_location(P)
    assert (got["x"], got["y"], got["z"]) == (expected, -expected, expected)


def test_nan_coordinate(kel):
    kel.write_location(P, z=math.nan)
    assert math.isnan(kel.read_location(P)["z"])


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"coordinate_system": 2**31}, OverflowError),
        ({"vertical_datum": -(2**31) - 1}, OverflowError),
        ({"horizontal_datum": 1.0}, TypeError),
        ({"x": "1.0"}, TypeError),
        ({"x": None}, TypeError),
        ({"timezone": None}, TypeError),
        ({"supplemental": b"abc"}, TypeError),
    ],
)
def test_argument_errors(kel, kwargs, error):
    with pytest.raises(error):
        kel.write_location(P, **kwargs)
    assert kel.read_location(P) is None


def test_integer_coordinates_and_keywords(kel):
    kel.write_location(pathname=P, y=3, vertical_datum=True)
    got = kel.read_location(P)
    assert (got["y"], got["vertical_datum"]) == (3.0, 1)


def test_invalid_pathname_leaves_the_file_unchanged(kel, path):
    before = open(path, "rb").read()
    with pytest.raises(OSError) as err:
        kel.write_location("")
    assert err.value.args == ("Empty pathname",)
    assert open(path, "rb").read() == before


@pytest.mark.parametrize(
    "length, expected",
    [
        (1, {}),  # too short even for x
        (2, {"x": 1.5}),
        (7, {"x": 1.5, "y": 2.5, "z": 3.5, "coordinate_system": 4}),
        (12, {"x": 1.5, "y": 2.5, "z": 3.5, "coordinate_system": 4, "horizontal_datum": 5, "vertical_datum": 6}),
    ],
)
def test_short_values_block(kel, path, length, expected):
    s = store(path, lambda: kel.write_location(P, 1.5, 2.5, 3.5, 4, 5, 6, "UTC", "kept"))
    patch_info(path, s, w20=length)
    assert kel.read_location(P) == {**ZERO, **expected, "supplemental": "kept"}


def test_missing_areas(kel, path):
    s = store(path, lambda: kel.write_location(P, 1.5, 2.5, 3.5, 4, 5, 6, "UTC", "kept"))
    patch_info(path, s, w19=0)  # no bytes, but the supplemental text is still read
    assert kel.read_location(P) == {**ZERO, "supplemental": "kept"}
    patch_info(path, s, w20=0)  # no values block: nothing else is read
    assert kel.read_location(P) == ZERO
    patch_info(path, s, w19=s + info_words(P), w20=12, w18=0x80000002)
    assert kel.read_location(P)["supplemental"] == ""


def test_any_record_is_decoded(kel):
    kel.write_array(P, int_values=[0, 0, 0, 0, 0, 0, 7])
    got = kel.read_location(P)
    assert got["coordinate_system"] == 7 and got["timezone"] == ""


def test_area_beyond_the_file_fails_without_allocating(kel, path):
    s = store(path, lambda: kel.write_location(P, supplemental="x"))
    patch_info(path, s, w18=0x7FFFFFFF)
    with pytest.raises(OSError) as err:
        kel.read_location(P)
    assert err.value.args == ("failed to fill whole buffer",)


def test_not_found_and_closed(kel):
    assert kel.read_location(P) is None
    kel.close()
    with pytest.raises(OSError, match="^KEL file is closed$"):
        kel.read_location(P)
    with pytest.raises(OSError, match="^KEL file is closed$"):
        kel.write_location(P)
