"""The core's merging writes as kelkit's native handle calls them: what
they refuse before writing anything, and what they do with a record of
another kind at a block's pathname."""

import _kelkit
import numpy as np
import pandas as pd
import pytest

import kelkit
from kelkit import _access

DAY_2020 = 43830  # 1 January 2020


@pytest.mark.parametrize("pathname, day, position, message", [
    ("/A/B/C//2DAY/F/", DAY_2020, 0, "Unknown interval: 2DAY"),
    ("/A/B/C//1HOUR/F/", DAY_2020 + 1, 0, f"Not the first day of a block: {DAY_2020 + 1}"),
    ("/A/B/C//1DAY/F/", DAY_2020 + 31, 0, f"Not the first day of a block: {DAY_2020 + 31}"),
    ("/A/B/C//1HOUR/F/", DAY_2020, 744, "Position 744 is past the end of its block"),
    ("/A/B/C//1HOUR/F/", DAY_2020, -1, "Position -1 is past the end of its block"),
    ("/A/B/C//1MON/F/", DAY_2020 - 7305, 120, "Position 120 is past the end of its block"),
])
def test_merge_ts_refuses_before_writing(path, pathname, day, position, message):
    with kelkit.open(path, "w") as kel:
        with pytest.raises(OSError, match=message):
            _access.read_native(kel, "merge_ts", pathname, day, position, np.ones(3), "", "")
        assert len(kel) == 0


@pytest.mark.parametrize("times, values, message", [
    (np.array([], np.int64), np.array([]), "Values or times array is empty"),
    (np.array([1, 2], np.int64), np.array([1.0]), "Times and values must have same length"),
])
def test_merge_ts_irregular_refuses_before_writing(path, times, values, message):
    with kelkit.open(path, "w") as kel:
        with pytest.raises(OSError, match=message):
            _access.read_native(kel, "merge_ts_irregular", "/A/B/T//IR-DAY/F/", times, values, 0, "", "")
        assert len(kel) == 0


def test_a_regular_write_replaces_a_record_of_another_kind(path):
    block = _kelkit.block_pathname("/A/B/C//1HOUR/F/", DAY_2020)
    with kelkit.open(path, "w") as kel:
        kel.raw.write_text(block, "not a series")
        kel.write_series("/A/B/C//1HOUR/F/", pd.Series([1.0, 2.0], index=pd.date_range("2020-01-01 05:00",
                                                                                     periods=2, freq="h")))
        stored = kel.raw.read_ts(block)
    assert np.isnan(stored[:5]).all() and stored[5:].tolist() == [1.0, 2.0]


def test_read_ts_irregular_gives_values_and_times_of_one_record(path):
    with kelkit.open(path, "w") as kel:
        kel.raw.write_ts_irregular("/A/B/T/01JAN2020/IR-DAY/F/", np.array([3, 1], np.int32), np.array([30.0, 10.0]),
                                   60, "FT", "INST")
        values, times, granularity, text = _access.read_native(kel, "read_ts_irregular", "/A/B/T/01JAN2020/IR-DAY/F/")
        assert values.tolist() == [30.0, 10.0] and times.tolist() == [3, 1] and granularity == 60
        assert text == "FT\x00INST"
        assert _access.read_native(kel, "read_ts_irregular", "/A/B/T/02JAN2020/IR-DAY/F/") is None
        kel.raw.write_text("/A/B/T/03JAN2020/IR-DAY/F/", "x")
        with pytest.raises(OSError, match="Record type 300 is not an irregular time series"):
            _access.read_native(kel, "read_ts_irregular", "/A/B/T/03JAN2020/IR-DAY/F/")
