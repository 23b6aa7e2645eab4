"""Regular and irregular time series records: write_ts, read_ts and
write_ts_irregular, checked through the API and the file's words."""

import struct

import numpy as np
import pytest
from kelbytes import header, read_words
from recordbytes import END_MARKER, INFO_FLAG, info, patch_info, patch_unit, raw_bytes, store, units

from ovikel import KelFile

P = "/A/B/FLOW/01JAN2020/1DAY/RUN/"  # 29 bytes: an info block of 34 words


def file_bytes(path):
    with open(path, "rb") as fh:
        return fh.read()


def write(kel, path, values, pathname=P, units_text="ABC", data_type="TYPE-ONE"):
    """Writes a regular series and returns the first word of its record."""
    return store(path, lambda: kel.write_ts(pathname, np.asarray(values, dtype=np.float64), units_text, data_type))


def header_units(path, start):
    """The internal header of the record at `start`, as signed units."""
    w = info(path, start)
    return units(path, w[13], w[14])


# ---- the record layout --------------------------------------------------


def test_worked_example_layout(kel, path):
    start = write(kel, path, [1.0, 2.0, 3.0])
    assert start == 15773
    w = info(path, start)
    assert w[0] == INFO_FLAG and w[1] == 1 and w[2] == 29
    assert w[4] == 105 | (1 << 32)
    assert w[6] == w[11] > 0
    # H = 34, m = 22, W = 11
    assert (w[13], w[14]) == (15807, 22)
    assert (w[19], w[20]) == (15818, 6)
    assert w[25] == 96 and w[26] == w[27] == 3
    for k in (5, 7, 8, 9, 10, 12, 15, 16, 17, 18, 21, 22, 23, 24, 28, 29):
        assert w[k] == 0, k
    assert raw_bytes(path, 15773 + 30, 29) == P.encode()
    assert raw_bytes(path, 15818, 24) == struct.pack("<3d", 1.0, 2.0, 3.0)
    assert read_words(path, 15821) == [END_MARKER]
    h = header(path)
    assert h[5] == 15821 and h[3] == 1


def test_worked_example_internal_header(kel, path):
    start = write(kel, path, [1.0, 2.0, 3.0])
    u = header_units(path, start)
    assert len(u) == 22
    assert u[:17] == [0, 0, 0, 0, 0, 2, 3, 2, 2] + [0] * 8
    # unit 17 is four spaces; the text runs from unit 18
    assert raw_bytes(path, 15807 + 8, 8) == b"\0\0\0\0    "
    assert raw_bytes(path, 15807 + 9, 8) == b"ABC\0TYPE"
    assert raw_bytes(path, 15807 + 10, 8) == b"-ONE\0\0\0\0"
    # m = 22 is even: the header fills its 11 words exactly


@pytest.mark.parametrize(
    "units_text, data_type, m",
    [
        ("", "", 19),  # the text is two zero bytes
        ("AB", "", 19),  # four bytes: "AB", 0, 0
        ("ABC", "", 20),
        ("ABC", "TYPE-ONE", 22),
        ("m\u00b3/s", "INST-VAL", 22),  # lengths count UTF-8 bytes
    ],
)
def test_internal_header_length(kel, path, units_text, data_type, m):
    start = write(kel, path, [5.0], units_text=units_text, data_type=data_type)
    w = info(path, start)
    assert w[14] == m
    ww = -(-m // 2)
    assert w[19] == w[13] + ww
    text = (units_text + "\0" + data_type + "\0").encode()
    stored = raw_bytes(path, w[13], 4 * m)[72:]
    assert stored == text + b"\0" * (4 * m - 72 - len(text))
    if m % 2:
        # the high half of the header's last word is zero
        assert raw_bytes(path, w[13] + ww - 1, 8)[4:] == b"\0\0\0\0"


def test_single_value(kel, path):
    start = write(kel, path, [7.5])
    u = header_units(path, start)
    assert (u[5], u[6]) == (0, 1)
    out = kel.read_ts(P)
    assert out.dtype == np.float64 and out.shape == (1,) and out[0] == 7.5


def test_counts_in_the_header(kel, path):
    start = write(kel, path, np.arange(1000.0))
    u = header_units(path, start)
    assert (u[5], u[6], u[7], u[8]) == (999, 1000, 2, 2)
    w = info(path, start)
    assert w[20] == 2000 and w[26] == w[27] == 1000


# ---- values -----------------------------------------------------------------

SPECIAL_BITS = [
    0x7FF8000000000000,  # quiet NaN
    0xFFF8000000000001,  # negative NaN with a payload
    0x7FF0000000000001,  # signalling NaN
    0x7FF0000000000000,  # +inf
    0xFFF0000000000000,  # -inf
    0x8000000000000000,  # -0.0
    0x0000000000000001,  # smallest subnormal
    0x7FEFFFFFFFFFFFFF,  # largest finite
    0x3FF0000000000000,  # 1.0
]


def test_nan_and_infinities_bit_for_bit(kel, path):
    values = np.array(SPECIAL_BITS, dtype=np.uint64).view(np.float64)
    start = write(kel, path, values)
    w = info(path, start)
    assert raw_bytes(path, w[19], 8 * len(values)) == struct.pack(f"<{len(values)}Q", *SPECIAL_BITS)
    out = kel.read_ts(P)
    assert out.view(np.uint64).tolist() == SPECIAL_BITS


def test_read_array_owns_its_buffer(kel, path):
    values = np.linspace(0.0, 1.0, 96)
    kel.write_ts(P, values, "", "")
    values[:] = -1.0  # the input was copied
    out = kel.read_ts(P)
    kel.close()
    assert out.flags.writeable and out.flags.c_contiguous and out.strides == (8,)
    out[0] = 42.0
    np.testing.assert_array_equal(out[1:], np.linspace(0.0, 1.0, 96)[1:])
    again = KelFile.open(path)
    assert again.read_ts(P)[0] == 0.0
    again.close()


def test_read_not_found(kel):
    assert kel.read_ts(P) is None
    kel.write_ts(P, np.ones(2), "", "")
    assert kel.read_ts("/A/B/FLOW/01JAN2020/1DAY/OTHER/") is None
    assert kel.read_ts("not a pathname") is None  # reading does not validate


def test_lookup_ignores_ascii_case(kel):
    kel.write_ts(P, np.array([1.0, 2.0]), "", "")
    np.testing.assert_array_equal(kel.read_ts(P.lower()), [1.0, 2.0])


def test_writing_twice_stores_two_records(kel, path):
    kel.write_ts(P, np.array([1.0]), "", "")
    first_end = header(path)[5]
    kel.write_ts(P, np.array([2.0, 3.0]), "", "")
    assert kel.record_count() == 2
    assert header(path)[5] > first_end
    assert kel.read_ts(P).tolist() in ([1.0], [2.0, 3.0])


# ---- records of other origins (made by patching a written record) --------------


def test_single_precision_code_100(kel, path):
    singles = np.array([1.5, -2.25, np.inf, 3.0e-39, 65504.0, -0.0], dtype=np.float32)
    start = write(kel, path, singles.view(np.float64))
    w = info(path, start)
    patch_info(path, start, w4=100 | (1 << 32))
    patch_unit(path, w[13], 8, 1)
    out = kel.read_ts(P)
    assert out.dtype == np.float64
    assert out.view(np.uint64).tolist() == singles.astype(np.float64).view(np.uint64).tolist()

    # the same words as code 105 are doubles, whatever unit 8 says
    patch_info(path, start, w4=105 | (1 << 32))
    assert kel.read_ts(P).view(np.uint64).tolist() == singles.view(np.uint64).tolist()


@pytest.mark.parametrize(
    "code, unit8, header_len, doubles",
    [
        (100, 1, None, False),
        (100, 0, None, False),
        (100, -5, None, False),
        (100, 2, None, True),
        (119, 3, None, True),
        (110, 2, 8, False),  # a header of fewer than 9 units: singles
        (110, 2, 9, True),
        (115, 0, None, True),
        (105, 1, 8, True),
    ],
)
def test_precision_rule(kel, path, code, unit8, header_len, doubles):
    singles = np.array([1.0, 2.0, 3.0, 4.0], dtype=np.float32)
    start = write(kel, path, singles.view(np.float64))
    w = info(path, start)
    patch_info(path, start, w4=code | (1 << 32))
    patch_unit(path, w[13], 8, unit8)
    if header_len is not None:
        patch_info(path, start, w14=header_len)
    out = kel.read_ts(P)
    expected = singles.view(np.float64) if doubles else singles.astype(np.float64)
    assert out.view(np.uint64).tolist() == expected.view(np.uint64).tolist()


def test_odd_length_area(kel, path):
    start = write(kel, path, [1.0, 2.0, 3.0])
    w = info(path, start)
    patch_info(path, start, w20=5)  # 20 bytes: two doubles and a remainder
    assert kel.read_ts(P).tolist() == [1.0, 2.0]
    patch_info(path, start, w4=100 | (1 << 32))
    patch_unit(path, w[13], 8, 1)
    assert len(kel.read_ts(P)) == 5


@pytest.mark.parametrize("patch", [{"w19": 0}, {"w20": 0}, {"w20": -1}, {"w20": 0x80000003}])
def test_absent_values_area_reads_empty(kel, path, patch):
    start = write(kel, path, [1.0, 2.0])
    patch_info(path, start, **patch)
    out = kel.read_ts(P)
    assert out is not None and out.shape == (0,) and out.dtype == np.float64


def test_length_word_uses_its_low_half(kel, path):
    start = write(kel, path, [1.0, 2.0, 3.0])
    patch_info(path, start, w20=(1 << 32) + 4)
    assert kel.read_ts(P).tolist() == [1.0, 2.0]


@pytest.mark.parametrize("code", [99, 120, 300, 205, -5, 0])
def test_not_a_time_series(kel, path, code):
    start = write(kel, path, [1.0])
    patch_info(path, start, w4=(code & 0xFFFFFFFF) | (1 << 32))
    with pytest.raises(OSError) as err:
        kel.read_ts(P)
    assert err.value.args == (f"Record type {code} is not a time series",)


@pytest.mark.parametrize("patch", [{"w13": 0}, {"w14": 0}, {"w13": -3}, {"w14": 0xFFFFFFFF}])
def test_missing_internal_header(kel, path, patch):
    start = write(kel, path, [1.0])
    patch_info(path, start, **patch)
    with pytest.raises(OSError) as err:
        kel.read_ts(P)
    assert err.value.args == ("Missing internal header",)


def test_area_beyond_the_end_of_the_file(kel, path):
    start = write(kel, path, [1.0])
    patch_info(path, start, w19=10**9)
    with pytest.raises(OSError) as err:
        kel.read_ts(P)
    assert err.value.args == ("failed to fill whole buffer",)


def test_huge_length_word_is_not_trusted(kel, path):
    start = write(kel, path, [1.0])
    patch_info(path, start, w20=0x7FFFFFFF)
    with pytest.raises(OSError, match="failed to fill whole buffer"):
        kel.read_ts(P)


def test_quality_area_is_read_only_when_unit_11_says_so(kel, path):
    start = write(kel, path, [1.0, 2.0])
    w = info(path, start)
    # a quality area that lies beyond the end of the file
    patch_info(path, start, w23=10**9, w24=2)
    assert kel.read_ts(P).tolist() == [1.0, 2.0]  # unit 11 is 0: not read
    patch_unit(path, w[13], 11, 4)
    with pytest.raises(OSError, match="failed to fill whole buffer"):
        kel.read_ts(P)
    patch_info(path, start, w23=w[19])  # now inside the file
    assert kel.read_ts(P).tolist() == [1.0, 2.0]
    patch_info(path, start, w23=10**9, w24=0)  # no length: no quality
    assert kel.read_ts(P).tolist() == [1.0, 2.0]


def test_header3_area_is_read(kel, path):
    start = write(kel, path, [1.0])
    patch_info(path, start, w17=10**9, w18=3)
    with pytest.raises(OSError, match="failed to fill whole buffer"):
        kel.read_ts(P)


# ---- write errors ---------------------------------------------------------------


@pytest.mark.parametrize(
    "pathname, message",
    [
        ("", "Empty pathname"),
        ("A/B/C/D/E/F/", "Pathname must start and end with '/'"),
        ("/A/B/C/D/E/", "Pathname must have exactly 7 slashes (got 6)"),
        ("/A/B/C/D/E/F/G/", "Pathname must have exactly 7 slashes (got 8)"),
        ("/A/B/C\0/D/E/F/", "Pathname contains null byte"),
        ("/" + "A" * 388 + "/B/C/D/E/F/", "Pathname exceeds 393 bytes"),
    ],
)
def test_invalid_pathname_writes_nothing(kel, path, pathname, message):
    before = file_bytes(path)
    for values in (np.ones(3), np.empty(0)):  # the pathname is checked first
        with pytest.raises(OSError) as err:
            kel.write_ts(pathname, values, "", "")
        assert err.value.args == (message,)
        with pytest.raises(OSError) as err:
            kel.write_ts_irregular(pathname, np.empty(0, np.int32), values, 1, "", "")
        assert err.value.args == (message,)
    assert file_bytes(path) == before
    assert kel.record_count() == 0


def test_empty_values_writes_nothing(kel, path):
    before = file_bytes(path)
    with pytest.raises(OSError) as err:
        kel.write_ts(P, np.empty(0), "U", "T")
    assert err.value.args == ("Values array is empty",)
    assert file_bytes(path) == before


@pytest.mark.parametrize(
    "values",
    [
        np.ones(3, dtype=np.float32),
        np.ones(3, dtype=np.int64),
        np.ones((3, 1)),
        [1.0, 2.0],
        np.ones(3).astype(">f8"),
    ],
)
def test_values_must_be_a_float64_vector(kel, values):
    with pytest.raises(TypeError, match=r"^argument 'values': "):
        kel.write_ts(P, values, "", "")


def test_non_contiguous_values(kel):
    values = np.arange(10.0)[::2]
    with pytest.raises(TypeError) as err:
        kel.write_ts(P, values, "", "")
    assert str(err.value) == "The given array is not contiguous"
    kel.close()
    with pytest.raises(OSError, match="^KEL file is closed$"):
        kel.write_ts(P, values, "", "")


def test_closed_handle(kel):
    kel.close()
    for call in (
        lambda: kel.read_ts(P),
        lambda: kel.write_ts(P, np.ones(1), "", ""),
        lambda: kel.write_ts_irregular(P, np.ones(1, np.int32), np.ones(1), 1, "", ""),
    ):
        with pytest.raises(OSError, match="^KEL file is closed$"):
            call()
    with pytest.raises(TypeError, match=r"^argument 'units': "):
        kel.write_ts(P, np.ones(1), 5, "")  # conversions come before the closed check


def test_keywords(kel):
    kel.write_ts(data_type="T", units="U", values=np.array([4.0]), pathname=P)
    assert kel.read_ts(pathname=P).tolist() == [4.0]
    with pytest.raises(TypeError, match=r"^KelFile.write_ts\(\) missing 1 required positional argument: 'data_type'$"):
        kel.write_ts(P, np.ones(1), "U")


# ---- irregular series -------------------------------------------------------------


def write_irregular(kel, path, times, values, granularity=60, pathname=P, units_text="ABC", data_type="TYPE-ONE"):
    return store(
        path,
        lambda: kel.write_ts_irregular(
            pathname, np.asarray(times, dtype=np.int32), np.asarray(values, dtype=np.float64), granularity,
            units_text, data_type
        ),
    )


def test_irregular_layout(kel, path):
    start = write_irregular(kel, path, [10, 20, 40], [1.0, 2.0, 3.0])
    w = info(path, start)
    h, ww, n = 34, 11, 3
    assert w[4] == 115 | (1 << 32)
    assert (w[13], w[14]) == (start + h, 22)
    assert (w[19], w[20]) == (start + h + ww, 2 * n)
    assert (w[21], w[22]) == (start + h + ww + n, n)
    assert w[25] == 2 * (h + ww + n + 2)
    assert w[26] == w[27] == n
    assert header_units(path, start)[:9] == [60, 0, 0, 0, 0, 2, 3, 2, 2]
    assert raw_bytes(path, w[19], 24) == struct.pack("<3d", 1.0, 2.0, 3.0)
    assert read_words(path, w[21], 2) == [10 | (20 << 32), 40]
    assert read_words(path, start + h + ww + n + 2) == [END_MARKER]
    assert header(path)[5] == start + h + ww + n + 2
    assert kel.read_ts(P).tolist() == [1.0, 2.0, 3.0]
    assert kel.ts_get_sizes(P) == (3, 0)


@pytest.mark.parametrize(
    "times, granularity",
    [
        ([40, 20, 10, 10], 0),  # decreasing and repeated times
        ([-2147483648, 2147483647, 0, -1], -3600),
        ([5, 6], 2147483647),
    ],
)
def test_irregular_times_stored_unchanged(kel, path, times, granularity):
    start = write_irregular(kel, path, times, np.arange(len(times), dtype=np.float64), granularity)
    w = info(path, start)
    assert header_units(path, start)[0] == granularity
    assert units(path, w[21], len(times)) == times
    assert kel.read_ts(P).tolist() == list(range(len(times)))


@pytest.mark.parametrize(
    "times, values, message",
    [
        ([], [], "Values or times array is empty"),
        ([], [1.0], "Values or times array is empty"),
        ([1], [], "Values or times array is empty"),
        ([1, 2], [1.0], "Times and values must have same length"),
        ([1], [1.0, 2.0], "Times and values must have same length"),
    ],
)
def test_irregular_errors(kel, path, times, values, message):
    before = file_bytes(path)
    with pytest.raises(OSError) as err:
        kel.write_ts_irregular(P, np.array(times, np.int32), np.array(values, np.float64), 1, "", "")
    assert err.value.args == (message,)
    assert file_bytes(path) == before


def test_irregular_argument_conversions(kel):
    kel.close()
    # conversions come first, so a closed handle is not reported
    with pytest.raises(TypeError, match=r"^argument 'times': "):
        kel.write_ts_irregular(P, np.ones(2, np.int64), np.ones(2), 1, "", "")
    with pytest.raises(TypeError, match=r"^argument 'times': "):
        kel.write_ts_irregular(P, np.array([1, 2]).astype(">i4"), np.ones(2), 1, "", "")
    with pytest.raises(OverflowError):
        kel.write_ts_irregular(P, np.ones(2, np.int32), np.ones(2), 2**31, "", "")
    with pytest.raises(TypeError, match=r"^argument 'time_granularity_seconds': "):
        kel.write_ts_irregular(P, np.ones(2, np.int32), np.ones(2), 1.0, "", "")


def test_irregular_contiguity_times_first(kel):
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        kel.write_ts_irregular(P, np.arange(4, dtype=np.int32)[::2], np.ones(2), 1, "", "")

