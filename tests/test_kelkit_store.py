"""File as a store the way pandas' HDFStore and h5py are used: modes,
whole series by pathname, item assignment and deletion, the writers and
readers of every kind, the last values of a series and the notebook view."""

import io

import numpy as np
import pandas as pd
import pytest

import kelkit
from kelkit import _access
from kelkit import Kind

FLOW = "/B/S/FLOW//1HOUR/OBS/"
STAGE = "/B/S/STAGE//IR-YEAR/OBS/"


def hourly(start, n):
    return pd.Series(np.arange(n, dtype=float), index=pd.date_range(start, periods=n, freq="h"))


@pytest.fixture
def kel(tmp_path):
    with kelkit.open(tmp_path / "s.kel", "w") as f:
        f.write_series(FLOW, hourly("2020-01-20", 24 * 30), units="CFS")   # blocks of January and February
        f.write_series(STAGE, pd.Series([1.0, 2.0, 3.0], index=pd.DatetimeIndex(
            ["2020-01-03 06:00", "2020-02-01 00:15", "2020-02-20"])), units="FT")
        f.write_text("/B/S/NOTE///README/", "hello")
        yield f


def test_mode_r_plus_reads_and_writes_an_existing_file_only(tmp_path):
    path = tmp_path / "m.kel"
    with pytest.raises(FileNotFoundError):
        kelkit.open(path, "r+")
    assert not path.exists()
    with kelkit.open(path, "w") as f:
        f.write_text("/A/B/C///F/", "one")
    with kelkit.open(path, "r+") as f:
        assert f.writable and f.read_text("/A/B/C///F/") == "one"
        f.write_text("/A/B/C///G/", "two")
    with kelkit.open(path, "r") as f:
        assert len(f) == 2
        with pytest.raises(io.UnsupportedOperation):
            f["/A/B/C///H/"] = "three"


@pytest.mark.parametrize("pathname, kind, blocks", [(FLOW, Kind.REGULAR, 2), (STAGE, Kind.IRREGULAR, 1)])
def test_a_series_pathname_is_the_whole_series(kel, pathname, kind, blocks):
    assert pathname in kel and pathname.lower() in kel and kelkit.Pathname.parse(pathname) in kel
    assert pathname not in list(kel)  # iteration lists the records
    view = kel[pathname]
    assert isinstance(view, kelkit.SeriesView) and view.kind is kind and len(view.blocks) == blocks
    assert view.units == ("CFS" if kind is Kind.REGULAR else "FT")
    assert len(view) == len(kel.read_series(pathname))
    pd.testing.assert_series_equal(view.read(), kel.read_series(pathname))
    pd.testing.assert_series_equal(view.read("2020-02"), kel.read_series(pathname, "2020-02"))


@pytest.mark.parametrize("pathname", ["/B/S/NONE//1HOUR/OBS/", "/B/S/FLOW//1DAY/OBS/", "/B/S/FLOW/01MAR2020/1HOUR/OBS/",
                                      "/B/S/FLOW/", "/*/*/FLOW//1HOUR/*/"])
def test_other_pathnames_are_not_series(kel, pathname):
    assert pathname not in kel
    with pytest.raises(KeyError):
        kel[pathname]
    with pytest.raises(KeyError):
        del kel[pathname]


def test_a_block_pathname_is_still_its_record(kel):
    block = kel["/B/S/FLOW/01FEB2020/1HOUR/OBS/"]
    assert isinstance(block, kelkit.SeriesRecord) and len(block.read()) == 24 * 18


def test_item_assignment_writes(kel):
    kel["/B/S/Q//1DAY/OBS/"] = pd.Series([1.0, 2.0], index=pd.date_range("2021-01-01", periods=2))
    kel["/B/S/NOTE2///README/"] = "a note"
    assert kel.read_series("/B/S/Q//1DAY/OBS/").tolist() == [1.0, 2.0]
    assert kel["/B/S/NOTE2///README/"].read() == "a note"
    with pytest.raises(TypeError, match="pandas Series or a str"):
        kel["/B/S/X///Y/"] = np.ones(3)


def test_del_of_a_series_deletes_each_of_its_records(kel):
    deleted = kel.delete(FLOW)
    assert deleted == ["/B/S/FLOW/01JAN2020/1HOUR/OBS/", "/B/S/FLOW/01FEB2020/1HOUR/OBS/"]
    assert FLOW not in kel and STAGE in kel and len(kel) == 2
    with pytest.raises(KeyError):
        kel.read_series(FLOW)
    for pathname in deleted:
        kel.undelete(pathname)
    assert len(kel.read_series(FLOW)) == 24 * 30
    del kel[FLOW]
    del kel["/B/S/NOTE///README/"]
    assert list(kel) == ["/B/S/STAGE/01JAN2020/IR-YEAR/OBS/"]


def test_delete_undelete_squeeze_check(kel):
    assert kel.check() == ["File integrity OK"]
    assert kel.delete("/B/S/NOTE///README/") == ["/B/S/NOTE///README/"]
    kel.undelete("/B/S/NOTE///README/")
    assert kel.read_text("/B/S/NOTE///README/") == "hello"
    kel.delete("/B/S/NOTE///README/")
    kel.squeeze()
    with pytest.raises(OSError):
        kel.undelete("/B/S/NOTE///README/")
    with pytest.raises(OSError):
        kel.delete("/B/S/NONE///README/")
    assert kel.check(deep=True) == ["File integrity OK"] and len(kel) == 3


def test_writers_and_readers_of_text_arrays_and_locations(kel):
    kel.write_text("/B/S/NOTE///README/", "line 1\nline 2 é")
    kel.write_array("/B/S/IDS///META/", np.array([1, -2, 3]), float_values=np.array([0.5], np.float32),
                    double_values=[0.1, 1e300])
    kel.write_location("/B/S/LOCATION///INFO/", x=-120.5, y=38.25, z=10.0, coordinate_system=2,
                       horizontal_datum=3, vertical_datum=4, timezone="PST", supplemental="gauge \"A\", left bank")
    assert kel.read_text("/B/S/NOTE///README/") == "line 1\nline 2 é"
    assert kel.read_array("/B/S/IDS///META/") == {"int_values": [1, -2, 3], "float_values": [0.5],
                                                  "double_values": [0.1, 1e300]}
    assert kel.read_location("/B/S/LOCATION///INFO/") == {
        "x": -120.5, "y": 38.25, "z": 10.0, "coordinate_system": 2, "horizontal_datum": 3, "vertical_datum": 4,
        "timezone": "PST", "supplemental": "gauge \"A\", left bank"}
    for reader in (kel.read_text, kel.read_array, kel.read_location):
        with pytest.raises(KeyError):
            reader("/B/S/NONE///X/")


def test_writers_refuse_a_file_open_for_reading(kel):
    kel.close()
    with kelkit.open(kel.path) as ro:
        for write in (lambda: ro.write_text("/A/B/C///F/", "x"), lambda: ro.write_array("/A/B/C///F/", [1]),
                      lambda: ro.write_location("/A/B/C///F/"), lambda: ro.delete(FLOW)):
            with pytest.raises(io.UnsupportedOperation):
                write()
        assert len(ro) == 4


@pytest.mark.parametrize("n, start, end", [
    (5, None, None), (24 * 20, None, None),     # across the January and February records
    (10_000, None, None), (0, None, None), (1, None, None),
    (3, None, "2020-01-31"), (3, "2020-02-17", "2020-02-17 01"), (5, "2021", None),
])
def test_tail_is_the_last_values(kel, n, start, end):
    expected = hourly("2020-01-20", 24 * 30).loc[start:end].tail(n)
    pd.testing.assert_series_equal(kel.read_series(FLOW, start, end, tail=n), expected, check_names=False)
    assert kelkit.read_series(kel.path, FLOW, start, end, tail=n).size == expected.size


def test_tail_of_irregular_and_of_trailing_missing_values(kel):
    assert kel.read_series(STAGE, tail=2).tolist() == [2.0, 3.0]
    s = hourly("2020-01-01", 24 * 40)
    s.iloc[-24 * 10:] = np.nan   # the February record holds only missing values at its end
    kel.write_series("/B/S/Q//1HOUR/OBS/", s)
    pd.testing.assert_series_equal(kel.read_series("/B/S/Q//1HOUR/OBS/", tail=4), s.dropna().tail(4),
                                   check_names=False)


@pytest.mark.parametrize("tail, error", [(-1, ValueError), (1.5, TypeError), (True, TypeError), ("3", TypeError)])
def test_tail_refuses(kel, tail, error):
    with pytest.raises(error, match="tail"):
        kel.read_series(FLOW, tail=tail)


def test_notebook_view_escapes_every_text(tmp_path):
    with kelkit.open(tmp_path / "<b>&.kel", "w") as kel:
        kel.write_series("/A/<script>/FLOW//1DAY/X&Y/", pd.Series([1.0], index=pd.date_range("2020", periods=1)),
                         units="<i>")
        kel.write_text("/A/B/<NOTE>///F/", "x")
        shown = kel._repr_html_()
        listing = kel.series()._repr_html_()
    for text in (shown, listing):
        assert "<script>" not in text and "<i>" not in text and "&lt;script&gt;" in text
        assert "/A/&lt;script&gt;/FLOW//1DAY/X&amp;Y/" in text
    assert "&lt;b&gt;&amp;.kel" in shown and "/A/B/&lt;NOTE&gt;///F/" in shown and "<b>" not in shown.replace(
        "<strong>", "")
    assert "closed" in kel._repr_html_()


def test_notebook_view_of_a_long_listing_says_how_many_more(tmp_path):
    with kelkit.open(tmp_path / "many.kel", "w") as kel:
        for i in range(205):
            kel.write_text(f"/A/B/N{i:03d}///F/", "x")
        shown = kel._repr_html_()
    assert shown.count("<tr>") == 201 and "and 5 more" in shown


@pytest.fixture
def blocks_read(monkeypatch):
    """The records the native handles of kelkit.Files read."""
    seen = []
    original = _access.read_native

    def counting(file, function, *args):
        if function == "read_blocks":
            seen.extend(args[0])
        return original(file, function, *args)

    monkeypatch.setattr(_access, "read_native", counting)
    return seen


@pytest.mark.parametrize("n, records", [(5, 1), (24 * 31, 3), (24 * 365, 15)])  # of 60, each read once
def test_tail_reads_the_last_records_only(tmp_path, n, records, blocks_read):
    with kelkit.open(tmp_path / "long.kel", "w") as kel:
        kel.write_series(FLOW, hourly("2016-01-01", 24 * 365 * 5))   # 60 monthly records
    with kelkit.open(tmp_path / "long.kel") as kel:
        assert kel.read_series(FLOW, tail=n).size == n
        assert len(blocks_read) <= records
