"""Windows of an irregular series: the values of a read of every record,
with only the records whose times meet the window read, from the first
window on (the core gives each record's span from its times alone)."""

import numpy as np
import pandas as pd
import pytest

import kelkit
from kelkit import _access

STAGE = "/S/G/STAGE//IR-MONTH/OBS/"
RECORDS = ["/S/G/STAGE/03JAN2020/IR-MONTH/OBS/", "/S/G/STAGE/01JUN2021/IR-MONTH/OBS/",
           "/S/G/STAGE/01MAR2022/IR-MONTH/OBS/"]


def stamps(*texts):
    return pd.DatetimeIndex(list(texts))


@pytest.fixture(scope="module")
def path(tmp_path_factory):
    """Three records of one irregular series: the first one record dated by
    its first day, 03JAN2020, as writes without a D part stored a series
    before it was cut into blocks, and later given a time before that day;
    the second dated 01JUN2021 but holding a time of 2023, in other units;
    the third in March 2022."""
    path = str(tmp_path_factory.mktemp("irr") / "stage.kel")
    first = STAGE.replace("//", "/03JAN2020/")
    with kelkit.open(path, "w") as kel:
        kel.write_series(first, pd.Series([1.0, 2.0, 3.0, 4.0], index=stamps(
            "2020-01-03", "2020-03-05", "2020-07-01 06:00", "2021-01-10")), units="FT")
        kel.write_series(first, pd.Series([0.5], index=stamps("2019-12-25")))
        kel.write_series(STAGE.replace("//", "/01JUN2021/"), pd.Series([5.0, 6.0, 7.0], index=stamps(
            "2021-06-02", "2021-06-20 12:00", "2023-01-01")), units="M", replace_units=True)
        kel.write_series(STAGE.replace("//", "/01MAR2022/"), pd.Series([8.0, 9.0], index=stamps(
            "2022-03-01", "2022-03-15")), units="M", replace_units=True)
        assert sorted(e.pathname for e in kel.records()) == [
            "/S/G/STAGE/01JUN2021/IR-MONTH/OBS/", "/S/G/STAGE/01MAR2022/IR-MONTH/OBS/",
            "/S/G/STAGE/03JAN2020/IR-MONTH/OBS/"]
    return path


@pytest.fixture
def calls(monkeypatch):
    """The native calls that read irregular records, with their arguments."""
    seen = []
    original = _access.read_native

    def counting(file, function, *args):
        if function in ("read_ts_irregular", "irregular_spans", "read_ts_times"):
            seen.append((function, args[0]))
        return original(file, function, *args)

    monkeypatch.setattr(_access, "read_native", counting)
    return seen


def within(full, start, end):
    t = full.index
    keep = np.ones(len(full), bool)
    if start is not None:
        keep &= t >= pd.Timestamp(start)
    if end is not None:
        keep &= t <= pd.Timestamp(end)
    return full[keep]


@pytest.mark.parametrize("start, end, records", [
    ("2019-01-01", "2019-06-01", 0),            # before every time
    ("2020-03-01", "2020-03-31", 1),            # inside the first record
    ("2019-12-01", "2019-12-31", 1),            # a time before its record's D part
    ("2020-12-01", "2021-06-30", 2),            # across two records
    ("2022-12-01", "2023-02-01", 1),            # a time years after its record's D part
    ("2021-07-01", "2022-02-01", 1),            # between two times of one record: it is read, nothing found
    ("2024-01-01", "2025-01-01", 0),            # after every time
    (None, "2020-04-01", 1),                    # open start
    ("2022-03-10", None, 2),                    # open end
    (None, None, 3),
])
def test_a_window_reads_only_records_holding_its_times(path, calls, start, end, records):
    with kelkit.open(path) as kel:
        full = kel.read_series(STAGE)  # every record, without asking for spans
    assert calls == [("read_ts_irregular", p) for p in RECORDS]
    del calls[:]
    with kelkit.open(path) as kel:
        got = kel.read_series(STAGE, pd.Timestamp(start) if start else None, pd.Timestamp(end) if end else None)
        window_calls = list(calls)
        del calls[:]
        again = kel.read_series(STAGE, pd.Timestamp(start) if start else None, pd.Timestamp(end) if end else None)
    pd.testing.assert_series_equal(got, within(full, start, end))
    pd.testing.assert_series_equal(again, got)
    assert got.attrs == full.attrs == {"units": "FT", "data_type": ""}
    if start is None and end is None:
        assert window_calls == [("read_ts_irregular", p) for p in RECORDS]
    else:
        # One question about every record's span, then the reads of those the window meets.
        assert window_calls[0] == ("irregular_spans", RECORDS)
        assert [f for f, _ in window_calls[1:]] == ["read_ts_irregular"] * records
    assert all(f == "read_ts_irregular" for f, _ in calls)  # the spans are known the second time


def test_a_record_outside_the_window_is_not_read(tmp_path):
    """Its values cannot be read (their address lies past the end of the
    file): a window elsewhere still reads, a read of the whole series names
    it."""
    from kelbytes import info_address, write_words

    damaged = str(tmp_path / "damaged.kel")
    with kelkit.open(damaged, "w") as kel:
        kel.write_series(STAGE, pd.Series([1.0, 2.0, 3.0], index=stamps("2020-01-03", "2020-02-05", "2020-02-06")),
                         units="FT")
    write_words(damaged, info_address(damaged, "/S/G/STAGE/01JAN2020/IR-MONTH/OBS/") + 19, [1 << 40])
    with kelkit.open(damaged) as kel:
        got = kel.read_series(STAGE, pd.Timestamp("2020-02-01"), pd.Timestamp("2020-02-29"))
        assert got.tolist() == [2.0, 3.0] and got.attrs["units"] == "FT"
        with pytest.raises(OSError, match="01JAN2020"):
            kel.read_series(STAGE)
    xr = pytest.importorskip("xarray")
    with xr.open_dataset(damaged, engine="kel", start="2020-02-01", end="2020-02-29") as ds:
        (name,) = ds.data_vars
        assert ds[name].values.tolist() == [2.0, 3.0]


def test_the_xarray_engine_reads_the_times_of_the_records_a_window_meets(path, calls):
    xr = pytest.importorskip("xarray")

    with xr.open_dataset(path, engine="kel", start="2022-03-01", end="2022-03-31") as ds:
        (name,) = ds.data_vars
        assert ds[name].values.tolist() == [8.0, 9.0]
    assert [p for f, p in calls if f == "read_ts_times"] == RECORDS[1:]


def test_a_write_by_another_handle_is_seen_in_the_next_window(tmp_path):
    path = str(tmp_path / "moving.kel")
    with kelkit.open(path, "w") as kel:
        kel.write_series(STAGE, pd.Series([1.0, 2.0], index=stamps("2020-01-03", "2020-02-01")), units="FT")
    window = (pd.Timestamp("2024-01-01"), pd.Timestamp("2024-12-31"))
    with kelkit.open(path) as reader:
        assert len(reader.read_series(STAGE, *window)) == 0
        with kelkit.open(path, "a") as writer:
            writer.write_series(STAGE.replace("//", "/03JAN2020/"), pd.Series([3.0], index=stamps("2024-06-01")))
        got = reader.read_series(STAGE, *window)
    assert got.tolist() == [3.0] and got.index.tolist() == [pd.Timestamp("2024-06-01")]


def test_frames_and_the_long_format_keep_a_windows_values(path):
    import kelkit.dask as kd

    window = ("2020-06-01", "2022-03-05")
    with kelkit.open(path) as kel:
        full = kel.read_series(STAGE)
        frame = kel.read_frame(None, *window)
    expected = within(full, "2020-06-01", "2022-03-05 23:59:59.999999")
    np.testing.assert_array_equal(frame[STAGE].to_numpy(), expected.to_numpy())
    long = kd.read_file_long(path, None, *window)
    assert long.value.tolist() == expected.tolist()
