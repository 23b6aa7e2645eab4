"""ts_get_sizes, ts_retrieve_info and ts_get_date_time_range."""

import numpy as np
import pytest
from kelbytes import write_words
from recordbytes import info, patch_info, patch_unit, store

P = "/A/B/FLOW/01JAN2020/1DAY/RUN/"
FIRST_BIN = 9372  # where the first record's bin entry goes in a new file


def write(kel, path, n=5, units_text="ABC", data_type="TYPE-ONE", pathname=P):
    return store(path, lambda: kel.write_ts(pathname, np.arange(float(n)), units_text, data_type))


def test_worked_example(kel, path):
    write(kel, path)
    assert kel.ts_get_sizes(P) == (5, 0)
    assert kel.ts_retrieve_info(P) == ("ABC", "TYPE-ONE")
    assert kel.ts_get_date_time_range(P) == (0, 0, 0, 0)


def test_not_found(kel, path):
    assert kel.ts_get_sizes(P) == (0, 0)
    assert kel.ts_retrieve_info(P) is None
    assert kel.ts_get_date_time_range(P) is None
    write(kel, path)
    other = "/A/B/FLOW/01JAN2020/1DAY/OTHER/"
    assert kel.ts_get_sizes(other) == (0, 0)
    assert kel.ts_retrieve_info(other) is None
    assert kel.ts_get_date_time_range(other) is None


@pytest.mark.parametrize("code", [300, 205, 99, 120])
def test_record_that_is_not_a_time_series(kel, path, code):
    start = write(kel, path)
    patch_info(path, start, w4=code | (1 << 32))
    assert kel.ts_get_sizes(P) == (0, 0)
    assert kel.ts_retrieve_info(P) is None
    assert kel.ts_get_date_time_range(P) == (0, 0, 0, 0)


def test_text_record(kel):
    if not hasattr(kel, "write_text"):
        pytest.skip("text records are not built yet")
    kel.write_text(P, "hello")
    assert kel.ts_get_sizes(P) == (0, 0)
    assert kel.ts_retrieve_info(P) is None
    assert kel.ts_get_date_time_range(P) == (0, 0, 0, 0)
    with pytest.raises(OSError) as err:
        kel.read_ts(P)
    assert err.value.args == ("Record type 300 is not a time series",)


@pytest.mark.parametrize(
    "units_text, data_type, expected",
    [
        ("", "", ("", "")),
        ("ABC", "", ("ABC", "")),
        (" ABC", "TYPE ", ("ABC", "TYPE")),  # outer white space is lost
        ("ABC ", " TYPE", ("ABC ", " TYPE")),  # inner white space survives
        ("ABC ", "", ("ABC", "")),  # without a data type the units lose it too
        ("AB\0CD", "T", ("AB", "CD\0T")),  # split at the first U+0000
        ("m\u00b3/s", "PER-AVER", ("m\u00b3/s", "PER-AVER")),
        ("\u3000ABC", "X\u2003", ("ABC", "X")),  # Unicode White_Space
    ],
)
def test_retrieve_info_texts(kel, path, units_text, data_type, expected):
    write(kel, path, units_text=units_text, data_type=data_type)
    assert kel.ts_retrieve_info(P) == expected


def test_retrieve_info_replaces_invalid_bytes(kel, path):
    start = write(kel, path, units_text="ABCD", data_type="")
    w = info(path, start)
    patch_unit(path, w[13], 18, int.from_bytes(b"A\xffB\xc3", "little", signed=True))
    assert kel.ts_retrieve_info(P) == ("A\ufffdB\ufffd", "")


def test_short_internal_header(kel, path):
    start = write(kel, path)
    w = info(path, start)
    patch_info(path, start, w14=18)  # fewer than 19 units: no text
    assert kel.ts_retrieve_info(P) == ("", "")
    patch_unit(path, w[13], 11, 7)
    assert kel.ts_get_sizes(P) == (5, 7)
    patch_info(path, start, w14=11)  # fewer than 12 units: no quality size
    assert kel.ts_get_sizes(P) == (5, 0)


def test_sizes_come_from_the_info_block(kel, path):
    start = write(kel, path)
    patch_info(path, start, w27=(7 << 32) | 123, w26=999)
    assert kel.ts_get_sizes(P) == (123, 0)
    patch_info(path, start, w27=0xFFFFFFFF)
    assert kel.ts_get_sizes(P) == (-1, 0)


def test_queries_do_not_read_values(kel, path):
    start = write(kel, path)
    patch_info(path, start, w19=10**9)  # values beyond the end of the file
    assert kel.ts_get_sizes(P) == (5, 0)
    assert kel.ts_retrieve_info(P) == ("ABC", "TYPE-ONE")
    with pytest.raises(OSError, match="failed to fill whole buffer"):
        kel.read_ts(P)


def test_header_read_failure_is_raised(kel, path):
    start = write(kel, path)
    patch_info(path, start, w13=10**9)
    for call in (kel.ts_get_sizes, kel.ts_retrieve_info):
        with pytest.raises(OSError, match="failed to fill whole buffer"):
            call(P)


def test_date_range_from_the_bin_entry(kel, path):
    write(kel, path)
    write_words(path, FIRST_BIN + 6, [43831 | (43861 << 32)])
    assert kel.ts_get_date_time_range(P) == (43831, 0, 43861, 0)
    write_words(path, FIRST_BIN + 6, [(0xFFFFFFFF | (0x80000000 << 32)) - (1 << 64)])
    assert kel.ts_get_date_time_range(P) == (-1, 0, -2147483648, 0)


def test_date_range_ignores_the_info_block(kel, path):
    start = write(kel, path)
    patch_info(path, start, w0=0)  # no longer an info block
    assert kel.ts_get_date_time_range(P) == (0, 0, 0, 0)
    assert kel.ts_get_sizes(P) == (0, 0)
    assert kel.ts_retrieve_info(P) is None


@pytest.mark.parametrize("method", ["ts_get_sizes", "ts_retrieve_info", "ts_get_date_time_range"])
def test_arguments_and_closed_handle(kel, method):
    call = getattr(kel, method)
    with pytest.raises(TypeError, match=r"^argument 'pathname': "):
        call(1)
    kel.close()
    with pytest.raises(OSError, match="^KEL file is closed$"):
        call(pathname=P)
