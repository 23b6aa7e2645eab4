"""kelkit.open, the mapping of records, pathnames and record types."""

import datetime as dt
import io
import os
import pathlib

import numpy as np
import pytest

import kelkit
from kelkit import Interval, Kind, Pathname, RecordType
from ovikel import KelFile

TEXT = "/B/S/NOTE///README/"


@pytest.fixture
def filled(tmp_path):
    """A file with one record of each kind."""
    path = tmp_path / "filled.kel"
    with kelkit.open(path, "w") as kel:
        raw = kel.raw
        raw.write_text(TEXT, "hello")
        raw.write_ts("/B/S/FLOW/01JAN2020/1DAY/OBS/", np.arange(3.0), "CFS", "INST-VAL")
        raw.write_ts_irregular("/B/S/STAGE/01JAN2020/IR-MONTH/OBS/", np.array([0, 5], np.int32),
                               np.array([1.0, 2.0]), 60, "FT", "INST-VAL")
        raw.write_pd("/B/S/STAGE-FLOW///RATING/", np.arange(3.0), np.arange(3.0), 1, "FT", "CFS")
        raw.write_grid("/B/G/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/", 420, 2, 1, [1.0, 2.0], "MM", 10.0)
        raw.write_array("/B/S/IDS///META/", int_values=[1, 2])
        raw.write_location("/B/S/LOCATION///INFO/", x=1.0, y=2.0)
    return path


@pytest.mark.parametrize("mode", ["r", "a"])
def test_open_missing_file_names_the_path(tmp_path, mode):
    path = tmp_path / "sub" / "missing.kel"
    with pytest.raises(FileNotFoundError) as err:
        kelkit.open(path, mode)
    assert err.value.filename == str(path)
    assert str(path) in str(err.value)


def test_open_modes(tmp_path):
    path = tmp_path / "m.kel"
    with kelkit.open(path, "a") as kel:  # creates
        kel.raw.write_text(TEXT, "one")
    with kelkit.open(path, "a") as kel:  # keeps
        assert kel.raw.read_text(TEXT) == "one"
    with pytest.raises(FileExistsError) as err:
        kelkit.open(path, "x")
    assert err.value.filename == str(path)
    with kelkit.open(path, "r") as kel:
        assert TEXT in kel
        with pytest.raises(io.UnsupportedOperation):
            kel.write_grid("/A/B/C/D/E/F/", np.ones((2, 2)), 420)
    with kelkit.open(path, "w") as kel:  # replaces
        assert len(kel) == 0
    with kelkit.open(tmp_path / "new.kel", "x") as kel:
        assert kel.mode == "x" and len(kel) == 0


@pytest.mark.parametrize("mode", ["rw", "w+", "b", ""])
def test_open_refuses_other_modes(tmp_path, mode):
    with pytest.raises(ValueError, match="invalid mode"):
        kelkit.open(tmp_path / "m.kel", mode)
    assert not (tmp_path / "m.kel").exists()


def test_open_errors_carry_the_path(tmp_path):
    with pytest.raises(IsADirectoryError):
        kelkit.open(tmp_path, "r")
    junk = tmp_path / "junk.kel"
    junk.write_bytes(b"not a KEL file" * 100)
    with pytest.raises(OSError, match=str(junk)):
        kelkit.open(junk)
    with pytest.raises(TypeError):
        kelkit.open(42)


def test_close_and_context(tmp_path):
    kel = kelkit.open(tmp_path / "c.kel", "w")
    assert isinstance(kel.raw, KelFile) and not kel.closed
    kel.close()
    kel.close()
    assert kel.closed
    with pytest.raises(ValueError, match="closed"):
        len(kel)


def test_mapping(filled):
    with kelkit.open(filled) as kel:
        names = list(kel)
        assert len(kel) == len(names) == 7
        assert TEXT in names
        assert TEXT.lower() in kel and Pathname.parse(TEXT) in kel
        assert "/B/S/NONE///README/" not in kel and 42 not in kel
        with pytest.raises(KeyError):
            kel["/B/S/NONE///README/"]
        kinds = {kel[p].kind for p in names}
        assert kinds == {Kind.TEXT, Kind.REGULAR, Kind.IRREGULAR, Kind.PAIRED, Kind.GRID, Kind.ARRAY,
                         Kind.LOCATION}
        assert kel[TEXT].read() == "hello"
        assert kel["/B/S/IDS///META/"].read()["int_values"] == [1, 2]
        assert kel["/B/S/LOCATION///INFO/"].read()["y"] == 2.0
        grid = kel["/B/G/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/"]
        assert grid.record_type == 420 and grid.record_type.name == "GRID_420"
        np.testing.assert_array_equal(grid.to_numpy(), [[1.0, 2.0]])
        block = kel["/B/S/FLOW/01JAN2020/1DAY/OBS/"]
        assert len(block) == 3 and block.units == "CFS" and block.data_type == "INST-VAL"
        assert list(block.read().index.strftime("%d")) == ["01", "02", "03"]


def test_deleted_records_leave_the_mapping(filled):
    with kelkit.open(filled, "a") as kel:
        kel.raw.delete(TEXT)
        assert TEXT not in kel and len(kel) == 6
        with pytest.raises(KeyError):
            kel[TEXT]


def test_records_is_the_plain_catalog(filled):
    with kelkit.open(filled) as kel:
        entries = kel.records("/B/S/*/")
        assert {e.record_type for e in entries} == {
            RecordType.TEXT, RecordType.REGULAR_SERIES, RecordType.IRREGULAR_SERIES, RecordType.PAIRED_DATA,
            RecordType.ARRAY, RecordType.LOCATION}
        assert [e.pathname for e in kel.records("/B/G/")] == [
            "/B/G/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/"]


@pytest.mark.parametrize("code, kind, name", [
    (105, Kind.REGULAR, "REGULAR_SERIES"), (101, Kind.REGULAR, "REGULAR_101"),
    (115, Kind.IRREGULAR, "IRREGULAR_SERIES"), (110, Kind.IRREGULAR, "IRREGULAR_110"),
    (205, Kind.PAIRED, "PAIRED_DATA"), (420, Kind.GRID, "GRID_420"), (310, Kind.TEXT, "TEXT_TABLE"),
    (91, Kind.ARRAY, "ARRAY_91"), (20, Kind.LOCATION, "LOCATION"), (7, Kind.OTHER, "OTHER_7"),
])
def test_record_types(code, kind, name):
    rt = RecordType(code)
    assert rt == code and rt.kind is kind and rt.name == name
    assert isinstance(rt, RecordType)


def test_record_type_refuses_non_codes():
    for bad in ("105", 2**31, 1.5):
        with pytest.raises(ValueError):
            RecordType(bad)


def test_pathname_parts():
    p = Pathname.parse("/BASIN/SITE/FLOW/01JAN2020/1Hour/OBS/")
    assert (p.a, p.b, p.c, p.d, p.e, p.f) == ("BASIN", "SITE", "FLOW", "01JAN2020", "1Hour", "OBS")
    assert p.date == dt.date(2020, 1, 1) and p.interval is kelkit.INTERVALS["1HOUR"]
    assert str(p) == "/BASIN/SITE/FLOW/01JAN2020/1Hour/OBS/"
    assert str(p.series_pathname) == "/BASIN/SITE/FLOW//1Hour/OBS/"
    assert p.key == Pathname.parse("/basin/site/flow/01FEB2020/1HOUR/obs/").key
    assert str(Pathname.build("A", "B", "C", dt.date(2020, 3, 1), kelkit.INTERVALS["1DAY"], "F")) == \
        "/A/B/C/01MAR2020/1DAY/F/"
    grid = Pathname.parse("/B/G/PRECIP/01JAN2020:0100/01JAN2020:2400/RADAR/")
    assert grid.time == dt.datetime(2020, 1, 1, 1) and grid.end_time == dt.datetime(2020, 1, 2)
    assert str(Pathname.build(d=dt.datetime(2020, 1, 1, 1, 30))) == "////01JAN2020:0130///"
    assert Pathname.parse("/A/B/C//IR-MONTH/F/").is_irregular
    assert Pathname.parse("/A/B/C/notadate/E/F/").date is None


@pytest.mark.parametrize("text", ["A/B/C/D/E/F/", "/A/B/C/D/E/F", "/A/B/C/D/E/", "/A/B/C/D/E/F/G/", ""])
def test_pathname_refuses_other_shapes(text):
    with pytest.raises(ValueError, match="six parts"):
        Pathname.parse(text)


@pytest.mark.parametrize("e, freq, block_months", [
    ("1MIN", "1min", 1), ("1MINUTE", "1min", 1), ("15MIN", "15min", 1), ("1HOUR", "1h", 1),
    ("12HOUR", "12h", 1), ("1DAY", "1D", 12), ("1WEEK", "7D", 12), ("1MON", "MS", 120),
    ("1MONTH", "MS", 120), ("1YEAR", "YS", 1200), ("6hour", "6h", 1),
])
def test_intervals(e, freq, block_months):
    interval = Interval.parse(e)
    assert interval.freq == freq and interval.block_months == block_months
    assert Interval.from_freq(freq).freq == freq


@pytest.mark.parametrize("e", ["2DAY", "IR-MONTH", "", "1 HOUR", "7MIN"])
def test_unknown_e_part(e):
    with pytest.raises(ValueError, match="unknown E part"):
        Interval.parse(e)


def test_interval_table_matches_the_storage_core(tmp_path):
    """Every E part kelkit knows cuts a series into blocks of the length the
    storage core gives it, and a name it does not know is one the core would
    treat as unknown (monthly blocks)."""
    kel = KelFile.create(str(tmp_path / "t.kel"))
    for name, interval in kelkit.INTERVALS.items():
        path = f"/T/{name}/V//{name}/F/"
        # 100 values 40 days apart span 11 years: no monthly block holds one,
        # 11 yearly blocks, 2 decade blocks, 1 century block.
        kel.write_ts_multi(path, np.ones(100), "15JAN2020", 40 * 86400, "", "")
        blocks = len(kel.catalog(f"/T/{name}/"))
        assert blocks == {1: 0, 12: 11, 120: 2, 1200: 1}[interval.block_months], name
    kel.write_ts_multi("/T/OTHER/V//2DAY/F/", np.ones(100), "15JAN2020", 40 * 86400, "", "")
    assert kel.catalog("/T/OTHER/") == []  # unknown names get monthly blocks
    kel.close()
