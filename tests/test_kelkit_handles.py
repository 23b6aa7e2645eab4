"""One kelkit.File, one open file: how often the file is opened, what an
open handle reads after its path changes, the errors of the native module
and what the catalog carries."""

import datetime as dt
import errno
import io
import os
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

import _kelkit
import kelkit
from kelkit import _access
from ovikel import KelFile

FLOW = "/B/S/FLOW//1HOUR/OBS/"
GRID = "/B/G/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/"
NOTE = "/B/S/NOTE///README/"


def hourly(start, n, first=0.0):
    return pd.Series(np.arange(first, first + n), index=pd.date_range(start, periods=n, freq="h"))


@pytest.fixture
def filled(tmp_path):
    """A series over three monthly blocks, a grid and a text."""
    path = tmp_path / "filled.kel"
    with kelkit.open(path, "w") as kel:
        kel.write_series(FLOW, hourly("2020-01-30", 24 * 35), units="CFS")
        kel.write_grid(GRID, np.ones((2, 3)), 420, "MM")
        kel.raw.write_text(NOTE, "hello")
    return path


# ----------------------------------------------------------------- opening

@pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")
def test_reads_through_one_file_open_it_once_per_handle(filled, tmp_path):
    """Twenty rounds of every kind of read open the file no more often than
    one: the KelFile and the native handle, each once."""
    script = textwrap.dedent(f"""
        import kelkit
        with kelkit.open({str(filled)!r}) as kel:
            for _ in range({{rounds}}):
                kel.read_series({FLOW!r}, "2020-02-01", "2020-02-20")
                kel.read_frame()
                kel.read_grid({GRID!r})
                kel[{NOTE!r}].read()
                list(kel.records())
                kel.series()
                kel.describe({FLOW!r})
                kel.check(deep=True)
    """)

    def opens(rounds):
        trace = tmp_path / f"trace{rounds}"
        subprocess.run(["strace", "-f", "-e", "trace=openat,open", "-o", str(trace), sys.executable, "-c",
                        script.format(rounds=rounds)], check=True, cwd=tmp_path)
        return sum(str(filled) in line for line in trace.read_text().splitlines())

    assert opens(1) == opens(20) == 2


def test_an_open_file_keeps_reading_what_it_opened(filled, tmp_path):
    """Renaming the path and putting another file there changes nothing for
    an open handle, series and grids alike."""
    with kelkit.open(filled) as kel:
        before = kel.read_series(FLOW)
        os.rename(filled, tmp_path / "moved.kel")
        with kelkit.open(filled, "w") as other:
            other.write_series(FLOW, hourly("2020-01-30", 24 * 35, first=1000.0))
            other.write_grid(GRID, np.zeros((2, 3)), 420, "MM")
        pd.testing.assert_series_equal(kel.read_series(FLOW), before)
        np.testing.assert_array_equal(kel.read_grid_array(GRID), np.ones((2, 3)))


def test_after_a_squeeze_both_handles_read_the_new_file(filled):
    with kelkit.open(filled, "a") as kel:
        kel.write_series(FLOW, hourly("2020-02-10", 5, first=-5.0))
        expected = kel.read_series(FLOW)
        kel.delete(NOTE)
        kel.squeeze()
        pd.testing.assert_series_equal(kel.read_series(FLOW), expected)
        assert NOTE not in kel and len(kel.records()) == 4
        np.testing.assert_array_equal(kel.read_grid_array(GRID), np.ones((2, 3)))


# ------------------------------------------------------------------ errors

@pytest.mark.parametrize("mode", ["r", "a", "w", "x"])
def test_errors_of_the_system_are_the_matching_oserror(tmp_path, mode):
    """A missing folder: FileNotFoundError with errno and path, in every
    mode, from the native module itself."""
    path = str(tmp_path / "no" / "such.kel")
    with pytest.raises(FileNotFoundError) as err:
        kelkit.open(path, mode)
    assert (err.value.errno, err.value.filename) == (errno.ENOENT, path)
    assert err.value.strerror == os.strerror(errno.ENOENT)


@pytest.mark.parametrize("make, error, code", [
    (lambda p: None, FileNotFoundError, errno.ENOENT),
    (lambda p: os.mkdir(p), IsADirectoryError, errno.EISDIR),
    (lambda p: p.write_bytes(b"not a KEL file" * 100), OSError, None),
    (lambda p: p.write_bytes(b"ZKEL"), OSError, None),
])
def test_the_native_handle_raises_oserror_from_the_core_error(tmp_path, make, error, code):
    path = tmp_path / "f.kel"
    make(path)
    with pytest.raises(error) as err:
        _kelkit.Handle(path)
    assert err.value.errno == code
    if code is None:  # a message of the core, naming the path
        assert len(err.value.args) == 1 and err.value.args[0].startswith(f"{path}: ")


def test_ovikel_errors_keep_their_single_message(tmp_path):
    with pytest.raises(OSError) as err:
        KelFile.open(str(tmp_path / "missing.kel"))
    assert err.value.args == ("No such file or directory (os error 2)",)
    assert type(err.value) is OSError and err.value.errno is None


def test_read_errors_name_the_path(filled):
    with kelkit.open(filled) as kel:
        with pytest.raises(OSError, match=f"^{filled}: .*not an irregular time series"):
            _access.read_native(kel, "read_ts_times", "/B/S/FLOW/01FEB2020/1HOUR/OBS/")
        handle = _kelkit.Handle(filled)
        handle.close()
        with pytest.raises(OSError, match=f"^{filled}: KEL file is closed$"):
            handle.catalog(None)


@pytest.mark.parametrize("make, expected", [
    (None, True),
    (lambda p: p.write_bytes(b"ZKEL" + b"\0" * 100), False),  # the identifier alone makes no file
    (lambda p: p.write_bytes(b"not a KEL file" * 100), False),
    (lambda p: os.mkdir(p), False),
    (lambda p: None, False),
])
def test_is_kel_file_asks_the_core(filled, tmp_path, make, expected):
    path = filled if make is None else tmp_path / "other.kel"
    if make is not None:
        make(path)
    assert _kelkit.is_kel_file(path) is expected
    assert _kelkit.is_kel_file(str(path)) is expected


@pytest.mark.parametrize("thing", [42, None, object()])
def test_is_kel_file_of_what_is_no_path(thing):
    assert _kelkit.is_kel_file(thing) is False


# ----------------------------------------------------------------- catalog

def test_the_catalog_carries_store_time_and_status(tmp_path):
    path = tmp_path / "c.kel"
    before = dt.datetime.now(dt.timezone.utc).replace(microsecond=0)
    with kelkit.open(path, "w") as kel:
        kel.raw.write_text(NOTE, "hello")
        kel.raw.alias_add(NOTE, "/B/S/NOTE///ALIAS/")
    after = dt.datetime.now(dt.timezone.utc) + dt.timedelta(seconds=1)
    with kelkit.open(path) as kel:
        entries = {e.pathname: e for e in kel.records()}
        listed = {p: (code, status) for p, code, status, _ in _access.read_native(kel, "catalog", None)}
    assert listed == {NOTE: (300, 1), "/B/S/NOTE///ALIAS/": (300, 2)}
    assert [entries[p].alias for p in (NOTE, "/B/S/NOTE///ALIAS/")] == [False, True]
    for entry in entries.values():
        assert before <= entry.stored <= after


def test_describe_gives_the_store_time_of_the_catalog(filled):
    with kelkit.open(filled) as kel:
        stored = {e.pathname: e.stored for e in kel.records()}
        for pathname in ("/B/S/FLOW/01FEB2020/1HOUR/OBS/", GRID, NOTE):
            fields = kel.describe(pathname)
            assert fields["stored"] == stored[pathname] is not None
        whole = kel.describe(FLOW)
    assert (whole["kind"], whole["blocks"], whole["values"]) == ("regular series", 3, 24 * 35)


# ------------------------------------------------------------- maintenance

def test_maintenance_needs_a_writable_file(filled, tmp_path):
    with kelkit.open(filled) as kel, kelkit.open(tmp_path / "t.kel", "w") as target:
        for call in (lambda: kel.delete(NOTE), lambda: kel.undelete(NOTE), kel.squeeze,
                     lambda: target.copy(NOTE, kel)):
            with pytest.raises(io.UnsupportedOperation):
                call()
        assert kel.copy(NOTE, target)
        assert target[NOTE].read() == "hello"


def test_delete_undelete_and_changes(filled, tmp_path):
    with kelkit.open(filled, "a") as kel:
        snapshot = kel.snapshot()
        kel.delete(NOTE)
        assert NOTE not in kel
        kel.raw.write_text("/B/S/NOTE///OTHER/", "new")
        kel.write_grid(GRID, np.zeros((2, 3)), 420, "MM")
        assert kel.changes_since(snapshot) == ([GRID], ["/B/S/NOTE///OTHER/"], [NOTE])
        kel.undelete(NOTE)
        assert kel[NOTE].read() == "hello"
        with kelkit.open(tmp_path / "empty.kel", "w") as empty:
            changed, added, removed = kel.changes_since(empty)
        assert changed == removed == [] and len(added) == len(kel)


@pytest.fixture
def walks(monkeypatch):
    """The catalog walks of the native handles of kelkit.Files."""
    seen = []
    original = _access.read_native

    def counting(file, function, *args):
        if function in ("catalog", "series_list", "contents"):
            seen.append(function)
        return original(file, function, *args)

    monkeypatch.setattr(_access, "read_native", counting)
    return seen


@pytest.mark.parametrize("call", [
    lambda kel: kel.describe("/B/S/FLOW/01FEB2020/1HOUR/OBS/"),  # one block of three
    lambda kel: kel.describe(FLOW),  # the whole series
    lambda kel: kel.describe(GRID),
    lambda kel: kel.contents(),
    lambda kel: kel.records(),
])
def test_one_catalog_walk(filled, call, walks):
    with kelkit.open(filled) as kel:
        call(kel)
        assert len(walks) == 1


@pytest.mark.parametrize("pathname, kind", [
    ("/B/S/FLOW/01FEB2020/1HOUR/OBS/", kelkit.Kind.REGULAR),
    (FLOW, kelkit.Kind.REGULAR),  # the series, no record of its own
    (GRID, kelkit.Kind.GRID),
    (NOTE, kelkit.Kind.TEXT),
    ("/B/S/FLOW/01JAN1990/1HOUR/OBS/", None),  # a block the series does not have
    ("/B/S/FLOW//1DAY/OBS/", None),
    ("/not/six/parts/", None),
])
def test_kind_of_in_one_walk(filled, pathname, kind, walks):
    with kelkit.open(filled) as kel:
        if kind is None:
            with pytest.raises(KeyError):
                kel.kind_of(pathname)
        else:
            assert kel.kind_of(pathname) is kind
        assert len(walks) == 1
