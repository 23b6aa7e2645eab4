"""Grid records: write_grid, read_grid and the zlib stream they store."""

import math
import random
import struct
import zlib

import pytest

from kelbytes import read_words
from recordbytes import (
    END_MARKER, end_of_data, f32, info, info_words, patch_bytes, patch_info, patch_unit, raw_bytes, store, units,
)

P = "/BASIN/GRID/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/"
CORRUPT = ("corrupt deflate stream",)


def write(kel, path, data, grid_type=420, nx=2, ny=3, units_text="MM", cell_size=2000.0):
    return store(path, lambda: kel.write_grid(P, grid_type, nx, ny, data, units_text, cell_size))


def stream_of(path, start):
    """The stored zlib stream: unit 7 bytes of the values area."""
    words = info(path, start)
    t = units(path, words[13], 20)[7]
    return raw_bytes(path, words[19], t)


def read_error(kel):
    with pytest.raises(OSError) as err:
        kel.read_grid(P)
    return err.value.args


def test_layout_and_round_trip(kel, path):
    data = [0.5, 1.0, 1.5, 2.0, 2.5, 0.1]
    s = write(kel, path, data)
    h = info_words(P)
    words = info(path, s)
    header = units(path, s + h, 20)
    t = header[7]
    raw = struct.pack("<6f", *data)

    assert words[4] == 420 | (1 << 32)
    assert (words[13], words[14]) == (s + h, 20)
    assert (words[19], words[20]) == (s + h + 10, -(-t // 4))
    assert words[25] == 2 * (h + 10 + -(-t // 8))
    assert words[26] == words[27] == 6
    assert words[15:19] == [0, 0, 0, 0] and words[21:25] == [0, 0, 0, 0]
    assert header[:10] == [420, 0, 0, 0, 2, 3, struct.unpack("<i", struct.pack("<f", 2000.0))[0], t, 0, 0]
    assert raw_bytes(path, s + h + 5, 40) == b"MM" + bytes(38)
    # The area holds one complete zlib stream of the value bytes, zero-filled
    # to whole words, followed by the end marker.
    area = raw_bytes(path, s + h + 10, 8 * -(-t // 8))
    assert zlib.decompress(area[:t]) == raw
    assert area[t:] == bytes(len(area) - t)
    assert 0 <= words[20] * 4 - t <= 3
    assert read_words(path, s + h + 10 + -(-t // 8))[0] == END_MARKER
    assert end_of_data(path) == s + h + 10 + -(-t // 8)

    got = kel.read_grid(P)
    assert list(got) == ["grid_type", "nx", "ny", "cell_size", "data_units", "data"]
    assert got == {
        "grid_type": 420,
        "nx": 2,
        "ny": 3,
        "cell_size": 2000.0,
        "data_units": "MM",
        "data": [f32(x) for x in data],
    }
    assert got["data"][5] == 0.10000000149011612


def test_values_count_is_not_checked_against_the_shape(kel, path):
    s = write(kel, path, [1, 2, 3, 4, 5, 6], nx=10, ny=10)
    assert info(path, s)[26] == 6
    got = kel.read_grid(P)
    assert (got["nx"], got["ny"], got["data"]) == (10, 10, [1, 2, 3, 4, 5, 6])


def test_special_values_pass_bit_for_bit(kel):
    data = [math.nan, math.inf, -math.inf, -0.0, 1e-45, 3.5e38]
    kel.write_grid(P, 400, 6, 1, data)
    got = kel.read_grid(P)["data"]
    assert math.isnan(got[0])
    assert got[1:3] == [math.inf, -math.inf]
    assert math.copysign(1.0, got[3]) == -1.0
    assert got[4] == f32(1e-45) and got[5] == math.inf  # 3.5e38 is beyond single precision


def test_larger_grid_round_trip(kel, path):
    data = [math.sin(i / 37.0) * 100.0 for i in range(200 * 150)]
    s = write(kel, path, data, nx=200, ny=150)
    assert kel.read_grid(P)["data"] == [f32(x) for x in data]
    assert zlib.decompress(stream_of(path, s)) == struct.pack(f"<{len(data)}f", *data)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", ""),
        ("A" * 40, "A" * 40),
        ("A" * 41, "A" * 40),
        ("A" * 39 + "é", "A" * 39 + "\ufffd"),  # the cut splits a 2-byte character
        ("  MM/HR \t", "MM/HR"),
    ],
)
def test_units_text(kel, text, expected):
    kel.write_grid(P, 420, 1, 1, [1.0], text)
    assert kel.read_grid(P)["data_units"] == expected


@pytest.mark.parametrize("grid_type", [0, -7, 105, 2**31 - 1])
def test_grid_type_is_the_record_type(kel, path, grid_type):
    s = write(kel, path, [1.0], grid_type=grid_type)
    assert info(path, s)[4] == (grid_type & 0xFFFFFFFF) | (1 << 32)
    assert kel.read_grid(P)["grid_type"] == grid_type


def test_defaults_and_single_precision_cell_size(kel):
    kel.write_grid(P, 420, 1, 1, [1.0])
    got = kel.read_grid(P)
    assert (got["data_units"], got["cell_size"]) == ("", 0.0)
    kel.write_grid(P, 420, 1, 1, (2.0,), cell_size=0.1)
    got = kel.read_grid(P)
    assert got["cell_size"] == 0.10000000149011612 and got["data"] == [2.0]


@pytest.mark.parametrize(
    "pathname, data, message",
    [
        (P, [], "Grid data is empty"),
        ("BASIN/GRID/", [], "Pathname must start and end with '/'"),
    ],
)
def test_refused_writes_leave_the_file_unchanged(kel, path, pathname, data, message):
    before = open(path, "rb").read()
    with pytest.raises(OSError) as err:
        kel.write_grid(pathname, 420, 1, 1, data)
    assert err.value.args == (message,)
    assert open(path, "rb").read() == before


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"data": "1.0"}, TypeError),
        ({"data": None}, TypeError),
        ({"data": [1.0, "x"]}, TypeError),
        ({"data_units": None}, TypeError),
        ({"grid_type": 2**31}, OverflowError),
        ({"nx": 1.0}, TypeError),
    ],
)
def test_argument_errors(kel, kwargs, error):
    args = {"pathname": P, "grid_type": 420, "nx": 1, "ny": 1, "data": [1.0]}
    args.update(kwargs)
    with pytest.raises(error):
        kel.write_grid(**args)
    assert kel.read_grid(P) is None


def test_damaged_zlib_header(kel, path):
    s = write(kel, path, [1.0] * 6)
    patch_bytes(path, info(path, s)[19], b"\0")
    assert read_error(kel) == CORRUPT


def test_wrong_check_value(kel, path):
    s = write(kel, path, [1.0, 2.0, 3.0])
    stream = stream_of(path, s)
    patch_bytes(path, info(path, s)[19], stream[:-1] + bytes([stream[-1] ^ 0x5A]))
    assert read_error(kel) == CORRUPT


@pytest.mark.parametrize("cut", [1, 4, 5, 10])
def test_stream_cut_before_its_end(kel, path, cut):
    """A shorter compressed length cuts the trailer or the final block: no partial grid."""
    s = write(kel, path, [float(i) for i in range(600)])
    patch_unit(path, info(path, s)[13], 7, len(stream_of(path, s)) - cut)
    assert read_error(kel) == CORRUPT


@pytest.mark.parametrize("extra", [1, 4, 2**31 - 1])
def test_compressed_length_beyond_the_area(kel, path, extra):
    s = write(kel, path, [1.0, 2.0, 3.0])
    words = info(path, s)
    patch_unit(path, words[13], 7, min(words[20] * 4 + extra, 2**31 - 1))
    assert read_error(kel) == CORRUPT


def test_bytes_after_the_stream_are_ignored(kel, path):
    s = write(kel, path, [1.0, 2.0, 3.0])
    words = info(path, s)
    patch_unit(path, words[13], 7, words[20] * 4)  # the stream plus its zero fill
    assert kel.read_grid(P)["data"] == [1.0, 2.0, 3.0]


def test_uncompressed_foreign_grid(kel, path):
    """Unit 7 of 0 or less: the values area holds the value bytes themselves."""
    s = write(kel, path, [float(i) for i in range(100)], nx=2, ny=2)
    words = info(path, s)
    raw = [1.5, -2.25, 3.0, 0.1]
    patch_bytes(path, words[19], struct.pack("<4f", *raw))
    patch_info(path, s, w20=4)
    for z in (0, -1):
        patch_unit(path, words[13], 7, z)
        assert kel.read_grid(P)["data"] == [f32(x) for x in raw]


@pytest.mark.parametrize(
    "patch, expected_data",
    [
        ({"w20": 0}, []),  # no values area: nothing is decompressed
        ({"w20": 0x80000001}, []),
        ({"w19": 0}, CORRUPT),  # a stream promised but no bytes stored
        ({"w20": 1}, CORRUPT),  # only 4 bytes of the stream
    ],
)
def test_damaged_values_area(kel, path, patch, expected_data):
    s = write(kel, path, [1.0, 2.0])
    patch_info(path, s, **patch)
    if expected_data == CORRUPT:
        assert read_error(kel) == CORRUPT
    else:
        assert kel.read_grid(P)["data"] == expected_data


def test_short_internal_header(kel, path):
    s = write(kel, path, [1.0, 2.0], grid_type=431, nx=2, ny=1, units_text="MM")
    patch_info(path, s, w14=5)  # units 0..4: type and nx only
    got = kel.read_grid(P)
    assert (got["grid_type"], got["nx"], got["ny"], got["cell_size"], got["data_units"]) == (431, 2, 0, 0.0, "")
    # Without unit 7 the area counts as uncompressed: its stream bytes read as values.
    area = raw_bytes(path, info(path, s)[19], 4 * info(path, s)[20])
    assert got["data"] == list(struct.unpack(f"<{len(area) // 4}f", area))

    patch_info(path, s, w13=0)
    got = kel.read_grid(P)
    assert (got["grid_type"], got["nx"], got["data_units"]) == (0, 0, "")


def test_area_beyond_the_file_fails_without_allocating(kel, path):
    s = write(kel, path, [1.0, 2.0])
    patch_info(path, s, w20=0x7FFFFFFF)
    with pytest.raises(OSError) as err:
        kel.read_grid(P)
    assert err.value.args == ("failed to fill whole buffer",)


def test_any_zlib_stream_is_accepted(kel, path):
    """Streams of other levels (stored blocks included) read back."""
    data = [float(i % 17) for i in range(1000)]
    raw = struct.pack(f"<{len(data)}f", *data)
    rng = random.Random(5)
    noise = [rng.uniform(-1e6, 1e6) for _ in range(2000)]  # an area of about 8000 bytes
    for level in (0, 1, 9):
        s = write(kel, path, noise)
        words = info(path, s)
        stream = zlib.compress(raw, level)
        assert len(stream) <= 4 * words[20]
        patch_bytes(path, words[19], stream)
        patch_unit(path, words[13], 7, len(stream))
        assert kel.read_grid(P)["data"] == data


def test_stream_needing_a_preset_dictionary(kel, path):
    rng = random.Random(6)
    s = write(kel, path, [rng.uniform(-1e6, 1e6) for _ in range(100)])
    words = info(path, s)
    c = zlib.compressobj(6, zlib.DEFLATED, 15, zdict=b"\0\0\x80?")
    stream = c.compress(struct.pack("<4f", 1, 1, 1, 1)) + c.flush()
    assert len(stream) <= 4 * words[20]
    patch_bytes(path, words[19], stream)
    patch_unit(path, words[13], 7, len(stream))
    assert read_error(kel) == CORRUPT


def test_not_found_and_closed(kel):
    assert kel.read_grid(P) is None
    kel.close()
    with pytest.raises(OSError, match="^KEL file is closed$"):
        kel.read_grid(P)
    with pytest.raises(OSError, match="^KEL file is closed$"):
        kel.write_grid(P, 420, 1, 1, [1.0])
