"""Paired data records: write_pd, read_pd, pd_retrieve_info."""

import struct

import numpy as np
import pytest

from kelbytes import read_words
from recordbytes import END_MARKER, end_of_data, info, info_words, patch_bytes, patch_info, raw_bytes, store, units

P = "/BASIN/SITE/FLOW-STAGE///RATING/"


def f64(*values):
    return np.array(values, dtype=np.float64)


def write(kel, path, ordinates, values, n_curves, ui="FT", ud="CFS", pathname=P):
    return store(path, lambda: kel.write_pd(pathname, f64(*ordinates), f64(*values), n_curves, ui, ud))


def test_two_curves_layout_and_round_trip(kel, path):
    s = write(kel, path, [1, 2, 3], [10, 20, 30, 11, 21, 31], 2, "FT", "CFS")
    h = info_words(P)
    g, w = 8, 4  # T = "FT\0CFS\0" (7 bytes): 6 + 2 units, 4 words
    n, m = 3, 6
    words = info(path, s)
    assert words[4] == 205 | (1 << 32)
    assert (words[13], words[14]) == (s + h, g)
    assert (words[19], words[20]) == (s + h + w, 2 * n)
    assert (words[21], words[22]) == (s + h + w + n, 2 * m)
    assert words[25] == 2 * (h + w + n + m)
    assert words[26] == words[27] == n * 2
    assert words[15:19] == [0, 0, 0, 0] and words[23:25] == [0, 0]

    header = raw_bytes(path, s + h, 4 * g)
    assert struct.unpack("<5i", header[:20]) == (3, 2, 1, 0, 0)
    assert header[20:] == b"    FT\0CFS\0\0"
    assert read_words(path, s + h + w, n + m) == list(
        struct.unpack(f"<{n + m}q", struct.pack(f"<{n + m}d", 1, 2, 3, 10, 20, 30, 11, 21, 31))
    )
    assert read_words(path, s + h + w + n + m)[0] == END_MARKER
    assert end_of_data(path) == s + h + w + n + m

    ordinates, values = kel.read_pd(P)
    assert ordinates.dtype == np.float64 and values.dtype == np.float64
    assert ordinates.tolist() == [1, 2, 3]
    assert values.tolist() == [10, 20, 30, 11, 21, 31]
    assert kel.pd_retrieve_info(P) == (3, 2, "FT", "CFS")


@pytest.mark.parametrize(
    "n_ordinates, n_values, n_curves, number_values",
    [
        (3, 5, 7, 21),  # lengths need not agree with the curve count
        (2, 4, 0, 0),
        (3, 3, 2**63 + 1, -(2**63) + 3),  # the product wraps as 64 bits
    ],
)
def test_lengths_are_stored_as_given(kel, path, n_ordinates, n_values, n_curves, number_values):
    ordinates = [0.5 * i for i in range(n_ordinates)]
    values = [-1.25 * i for i in range(n_values)]
    s = write(kel, path, ordinates, values, n_curves)
    words = info(path, s)
    assert words[26] == words[27] == number_values
    low_curves = struct.unpack("<i", struct.pack("<I", n_curves & 0xFFFFFFFF))[0]
    assert units(path, words[13], 2) == [n_ordinates, low_curves]
    got_o, got_v = kel.read_pd(P)
    assert got_o.tolist() == ordinates and got_v.tolist() == values
    assert kel.pd_retrieve_info(P)[:2] == (n_ordinates, low_curves)


@pytest.mark.parametrize(
    "ui, ud, expected",
    [
        ("", "", ("", "")),
        ("", "CFS", ("", "CFS")),
        ("FT", "", ("FT", "")),
        (" FT ", " CFS ", ("FT ", " CFS")),  # only the outer blanks go
        (" FT ", "", ("FT", "")),  # with no dependent text both blanks go
        ("\tFT", "CFS\n", ("FT", "CFS")),
        ("A\0B", "C", ("A", "B\0C")),  # a NUL inside moves the split
        ("m³/s", "°C", ("m³/s", "°C")),
    ],
)
def test_unit_text_trimming(kel, path, ui, ud, expected):
    s = write(kel, path, [1], [2], 1, ui, ud)
    t = len(ui.encode()) + len(ud.encode()) + 2
    assert info(path, s)[14] == 6 + -(-t // 4)
    info_tuple = kel.pd_retrieve_info(P)
    assert info_tuple[2:] == expected


def test_empty_texts_take_one_unit(kel, path):
    s = write(kel, path, [1], [2], 1, "", "")
    words = info(path, s)
    h = info_words(P)
    assert words[14] == 7
    assert words[19] == s + h + 4  # W = ceil(7 / 2)
    assert units(path, s + h, 7)[5:] == [0x20202020, 0]


@pytest.mark.parametrize(
    "pathname, ordinates, values, message",
    [
        (P, [], [1.0], "Ordinates array is empty"),
        (P, [], [], "Ordinates array is empty"),
        (P, [1.0], [], "Values array is empty"),
        ("/A/B/C/", [], [], "Pathname must have exactly 7 slashes (got 4)"),
    ],
)
def test_refused_writes_leave_the_file_unchanged(kel, path, pathname, ordinates, values, message):
    before = open(path, "rb").read()
    with pytest.raises(OSError) as err:
        kel.write_pd(pathname, f64(*ordinates), f64(*values), 1, "FT", "CFS")
    assert err.value.args == (message,)
    assert open(path, "rb").read() == before


def test_argument_conversions(kel):
    good = f64(1, 2)
    with pytest.raises(TypeError, match="^argument 'ordinates': "):
        kel.write_pd(P, np.array([1, 2], dtype=np.float32), good, 1, "", "")
    with pytest.raises(TypeError, match="^argument 'values': "):
        kel.write_pd(P, good, [1.0, 2.0], 1, "", "")
    with pytest.raises(OverflowError):
        kel.write_pd(P, good, good, -1, "", "")
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        kel.write_pd(P, f64(1, 2, 3, 4)[::2], good, 1, "", "")
    with pytest.raises(TypeError, match="^argument 'units_dependent': "):
        kel.write_pd(P, good, good, 1, "", None)


def test_input_arrays_are_copied(kel):
    ordinates = f64(1, 2)
    kel.write_pd(P, ordinates, f64(3, 4), 1, "", "")
    ordinates[0] = 99
    assert kel.read_pd(P)[0].tolist() == [1, 2]


def test_not_found(kel):
    assert kel.read_pd(P) is None
    assert kel.pd_retrieve_info(P) is None


@pytest.mark.parametrize(
    "write_other, code",
    [
        (lambda kel: kel.write_array(P, int_values=[1]), 90),
        (lambda kel: kel.write_location(P), 20),
        (lambda kel: kel.write_grid(P, -5, 1, 1, [1.0]), -5),
        (lambda kel: kel.write_grid(P, 300, 1, 1, [1.0]), 300),
    ],
)
def test_other_record_types(kel, write_other, code):
    write_other(kel)
    with pytest.raises(OSError) as err:
        kel.read_pd(P)
    assert err.value.args == (f"Record type {code} is not paired data",)
    assert kel.pd_retrieve_info(P) is None


def test_foreign_single_precision_record(kel, path):
    """Codes 200..209 other than 205 hold singles: a length of 6 units is 6 ordinates."""
    s = write(kel, path, [0, 0, 0], [0, 0, 0, 0, 0, 0], 2)
    words = info(path, s)
    patch_info(path, s, w4=200 | (1 << 32))
    ordinates = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]
    values = [float(i) + 0.5 for i in range(12)]
    patch_bytes(path, words[19], struct.pack("<6f", *ordinates))
    patch_bytes(path, words[21], struct.pack("<12f", *values))
    got_o, got_v = kel.read_pd(P)
    assert got_o.tolist() == list(struct.unpack("<6f", struct.pack("<6f", *ordinates)))
    assert got_v.tolist() == values
    assert kel.pd_retrieve_info(P) == (3, 2, "FT", "CFS")


@pytest.mark.parametrize(
    "patch, expected_info, expected_lengths",
    [
        ({"w14": 1}, (3, 0, "", ""), (3, 6)),  # header holds n only
        ({"w14": 5}, (3, 2, "", ""), (3, 6)),  # too short for the texts
        ({"w13": 0}, (0, 0, "", ""), (3, 6)),  # no internal header
        ({"w14": 0x80000008}, (0, 0, "", ""), (3, 6)),  # sign bit: absent
        ({"w19": 0}, (3, 2, "FT", "CFS"), (0, 6)),  # no ordinates area
        ({"w22": (1 << 32) + 3}, (3, 2, "FT", "CFS"), (3, 1)),  # 3 units: one double, a remainder
        ({"w20": 0, "w22": -1}, (3, 2, "FT", "CFS"), (0, 0)),
    ],
)
def test_damaged_areas(kel, path, patch, expected_info, expected_lengths):
    s = write(kel, path, [1, 2, 3], [4, 5, 6, 7, 8, 9], 2)
    patch_info(path, s, **patch)
    assert kel.pd_retrieve_info(P) == expected_info
    ordinates, values = kel.read_pd(P)
    assert (len(ordinates), len(values)) == expected_lengths


def test_area_beyond_the_file_fails_without_allocating(kel, path):
    s = write(kel, path, [1, 2, 3], [4, 5, 6], 1)
    patch_info(path, s, w20=0x7FFFFFFF)
    with pytest.raises(OSError) as err:
        kel.read_pd(P)
    assert err.value.args == ("failed to fill whole buffer",)
    assert kel.pd_retrieve_info(P) == (3, 1, "FT", "CFS")


def test_closed_handle(kel):
    kel.close()
    for call in (lambda: kel.read_pd(P), lambda: kel.pd_retrieve_info(P),
                 lambda: kel.write_pd(P, f64(1), f64(1), 1, "", "")):
        with pytest.raises(OSError, match="^KEL file is closed$"):
            call()
