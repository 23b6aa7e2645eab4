"""What kelkit shows of itself: reprs in a console and a notebook, the
order of the catalog, one time type, typed results, and no plumbing in the
public API."""

import datetime as dt
import os
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

import kelkit
from cli_files import FLOW1, GRID, NOTE, hourly, make_gauges

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)


@pytest.fixture
def gauges(tmp_path):
    return make_gauges(str(tmp_path / "gauges.kel"))


@pytest.mark.parametrize("mode", ["r", "a"])
def test_repr_of_a_file_shows_path_mode_and_counts(gauges, mode):
    with kelkit.open(gauges, mode) as kel:
        text = repr(kel)
    assert text == f"<kelkit.File {gauges!r} mode={mode!r}: 8 records, 3 series, 3 other records>"
    assert repr(kel) == f"<kelkit.File {gauges!r} closed>"


def test_repr_of_a_long_listing_is_short(tmp_path):
    path = str(tmp_path / "many.kel")
    with kelkit.open(path, "w") as kel:
        for i in range(300):
            kel.write_series(f"/B/S{i:03d}/FLOW//1DAY/OBS/", pd.Series(
                [1.0, 2.0], index=pd.date_range("1990-01-01", periods=2, freq="D")))
        series = kel.series()
    text = repr(series)
    assert len(series) == 300 and len(text) < 400
    assert text.startswith("<SeriesList of 300 series: /B/S000/FLOW//1DAY/OBS/, ")
    assert text.endswith(", ... 295 more>")
    assert repr(kelkit.SeriesList()) == "<SeriesList of 0 series>"


EVIL = '<script>alert("x")</script> & co'


@pytest.mark.parametrize("get", [
    lambda kel: kel.series()[0],
    lambda kel: kel["/B/<S>/FLOW//1HOUR/OBS/"],
])
def test_html_reprs_of_a_series_escape_the_file_texts(tmp_path, get):
    path = str(tmp_path / "evil.kel")
    with kelkit.open(path, "w") as kel:
        kel.write_series("/B/<S>/FLOW//1HOUR/OBS/", hourly("2021-01-01", 3), units=EVIL[:8], data_type="<b>")
        html = get(kel)._repr_html_()
    assert "<script" not in html and "<b>" not in html and "<S>" not in html
    assert "&lt;S&gt;" in html and "&lt;b&gt;" in html and "&lt;script" in html
    assert html.startswith("<table>") and "<td>3</td>" in html


def test_records_come_in_pathname_and_time_order(tmp_path):
    path = str(tmp_path / "radar.kel")
    hours = [9, 19, 8, 10]
    with kelkit.open(path, "w") as kel:
        for h in hours:
            kel.write_grid(f"/B/RADAR/PRECIP/01JAN2021:{h:02d}00/01JAN2021:{h + 1:02d}00/QPE/",
                           np.ones((2, 2)), 420)
        for month in ("2021-03-01", "2021-01-01"):
            kel.write_series("/B/A/FLOW//1HOUR/OBS/", hourly(month, 3))
        names = [e.pathname for e in kel.records()]
        assert list(kel) == names
    assert names == ["/B/A/FLOW/01JAN2021/1HOUR/OBS/", "/B/A/FLOW/01MAR2021/1HOUR/OBS/",
                     *(f"/B/RADAR/PRECIP/01JAN2021:{h:02d}00/01JAN2021:{h + 1:02d}00/QPE/" for h in sorted(hours))]


@pytest.mark.parametrize("pathname", [FLOW1, "/BASIN/GAUGE1/FLOW/01FEB2021/1HOUR/OBS/", GRID])
def test_start_and_end_are_one_type_everywhere(gauges, pathname):
    with kelkit.open(gauges) as kel:
        fields = kel.describe(pathname)
        entry = kel.series("/BASIN/GAUGE1/FLOW/")[0]
    for value in (fields["start"], fields["end"], entry.start, entry.end):
        assert type(value) is dt.datetime
    if pathname == FLOW1:
        assert (fields["start"], fields["end"]) == (entry.start, entry.end)


PLUMBING = ["check_writable", "raw_call", "native_call", "read_native", "parsed_records"]


@pytest.mark.parametrize("name", PLUMBING)
def test_plumbing_is_not_public(gauges, name):
    with kelkit.open(gauges) as kel:
        assert not hasattr(kel, name) and not hasattr(kelkit, name)


@pytest.mark.parametrize("name", ["step_ticks", "block_times"])
def test_interval_plumbing_is_not_public(name):
    assert not hasattr(kelkit.INTERVALS["1HOUR"], name)


@pytest.mark.parametrize("view", [kelkit.TextRecord, kelkit.ArrayRecord, kelkit.LocationRecord,
                                  kelkit.GridRecord, kelkit.PairedRecord])
def test_record_views_say_what_read_gives(view):
    assert view.__doc__ and view.__doc__ != kelkit.Record.__doc__ and view.read.__doc__


TYPED = textwrap.dedent('''
    import datetime as dt
    from typing import assert_type

    import kelkit

    def use(kel: kelkit.File) -> None:
        assert_type(kel.describe("/B/S/FLOW//1HOUR/OBS/"), kelkit.Description)
        assert_type(kel.describe("/B/S/FLOW//1HOUR/OBS/")["start"], dt.datetime | None)
        assert_type(kel.read_location("/B/S/LOC///I/")["x"], float)
        assert_type(kel.read_location("/B/S/LOC///I/")["timezone"], str)
        assert_type(kel.read_array("/B/S/IDS///M/")["int_values"], list[int])
        rec = kel["/B/S/NOTE///R/"]
        if isinstance(rec, kelkit.TextRecord):
            assert_type(rec.read(), str)
        if isinstance(rec, kelkit.LocationRecord):
            assert_type(rec.read()["y"], float)
        if isinstance(rec, kelkit.ArrayRecord):
            assert_type(rec.read()["double_values"], list[float])
        entry = kel.series()[0]
        assert_type(entry.start, dt.datetime | None)
''')


def test_results_are_typed_for_mypy(tmp_path):
    pytest.importorskip("mypy")
    uses = tmp_path / "typed.py"
    uses.write_text(TYPED)
    # mypy runs none of our code: under the sanitizer run it starts without
    # the preloaded runtime, which would only slow it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                           str(uses)], cwd=ROOT, capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("page", sorted(os.listdir(os.path.join(ROOT, "docs", "reference"))))
def test_each_reference_page_has_an_example(page):
    text = open(os.path.join(ROOT, "docs", "reference", page), encoding="utf-8").read()
    assert "```" in text, f"docs/reference/{page} shows no example"
