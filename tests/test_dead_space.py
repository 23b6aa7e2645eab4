"""Dead space: the bytes of deleted and superseded records (and anything
past the end of the data), counted by the storage core, shown by `kel info`,
`kel ls --long`, `kel squeeze --dry-run`, File.describe() and the notebook
view, and a warning when a write leaves a file more than half dead."""

import json
import os
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import kelkit
from kelkit import DeadSpaceWarning

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")
IRR = "/B/S/STAGE//IR-MONTH/OBS/"
FLOW = "/B/S/FLOW//1HOUR/OBS/"


def five_minutes(day, n=288):
    return pd.Series(np.arange(n, dtype=float), index=pd.date_range(day, periods=n, freq="5min"))


def fresh(kel):
    kel.write_series(FLOW, pd.Series(np.arange(48.0), index=pd.date_range("2020-01-01", periods=48, freq="h")))
    kel.write_text("/B/S/NOTE///README/", "hello")


def rewritten_text(kel):
    fresh(kel)
    kel.write_text("/B/S/NOTE///README/", "hello again, longer")


def deleted(kel):
    fresh(kel)
    kel.raw.write_ts("/B/S/OLD/01JAN2020/1DAY/OBS/", np.arange(500.0), "M", "INST-VAL")
    kel.delete("/B/S/OLD/01JAN2020/1DAY/OBS/")


def appended_irregular(kel):
    for day in pd.date_range("2020-03-01", periods=6, freq="D"):
        kel.write_series("/B/S/STAGE//IR-ANY/OBS/", five_minutes(day), units="M")


def trailing_bytes(kel):
    fresh(kel)
    with open(kel.path, "ab") as f:
        f.write(b"\0" * 4000)


SCENARIOS = {"fresh": fresh, "rewritten text": rewritten_text, "deleted record": deleted,
             "appended irregular series": appended_irregular, "bytes past the end": trailing_bytes}


@pytest.mark.parametrize("build", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_dead_space_is_what_a_squeeze_gives_back(tmp_path, build):
    path = str(tmp_path / "f.kel")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeadSpaceWarning)
        with kelkit.open(path, "w") as kel:
            build(kel)
    with kelkit.open(path) as kel:
        use = kel.space_use()
    before = os.path.getsize(path)
    assert use.file_bytes == before
    assert use.dead_bytes == use.file_bytes - use.live_bytes
    with kelkit.open(path, "a") as kel:
        kel.squeeze()
        after = kel.space_use()
    assert use.dead_bytes == before - os.path.getsize(path)
    assert after.dead_bytes == 0
    assert after.live_records == use.live_records
    if build is fresh:
        assert use.dead_bytes == 0
    else:
        assert use.dead_bytes > 0


def test_describe_and_notebook_view_show_dead_space(tmp_path):
    path = str(tmp_path / "f.kel")
    with kelkit.open(path, "w") as kel:
        deleted(kel)
        use = kel.space_use()
        fields = kel.describe()
        shown = kel._repr_html_()
    assert fields == {"path": path, "bytes": use.file_bytes, "records": 2, "dead bytes": use.dead_bytes,
                      "dead share": round(use.dead_bytes / use.file_bytes, 4)}
    assert f"({use.dead_share:.1%}) dead" in shown


def run(*args, cwd):
    assert KEL, "the kel console script is not installed"
    return subprocess.run([KEL, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)


def test_kel_shows_dead_space_and_squeeze_dry_run_writes_nothing(tmp_path):
    path = tmp_path / "f.kel"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeadSpaceWarning)
        with kelkit.open(path, "w") as kel:
            appended_irregular(kel)
            use = kel.space_use()
    content = path.read_bytes()

    info = json.loads(run("info", "f.kel", "--json", cwd=tmp_path).stdout)
    assert (info["bytes"], info["dead bytes"]) == (use.file_bytes, use.dead_bytes)
    long = run("ls", "f.kel", "--long", cwd=tmp_path)
    assert long.returncode == 0
    assert long.stdout.splitlines()[-1].startswith(f"f.kel: {use.size_text}, 1 records, {use.dead_text} dead")

    dry = run("squeeze", "--dry-run", "f.kel", "--json", cwd=tmp_path)
    assert dry.returncode == 0, dry.stderr
    [row] = json.loads(dry.stdout)
    assert path.read_bytes() == content
    assert row == {"file": "f.kel", "before": len(content), "after": len(content) - use.dead_bytes,
                   "saved": use.dead_bytes}
    squeezed = run("squeeze", "f.kel", "--json", cwd=tmp_path)
    assert json.loads(squeezed.stdout) == [row]


def grow_one_record(kel):
    for day in pd.date_range("2020-03-01", periods=8, freq="D"):
        kel.write_series("/B/S/STAGE//IR-ANY/OBS/", five_minutes(day), units="M")


def grow_in_blocks(kel):
    for day in pd.date_range("2020-03-01", periods=8, freq="D"):
        kel.write_series("/B/S/STAGE//IR-DAY/OBS/", five_minutes(day), units="M")


def new_records(kel):
    for i in range(8):
        kel.write_text(f"/B/S/NOTE{i}///README/", "x" * 1000)


@pytest.mark.parametrize("writes, warned", [(grow_one_record, True), (grow_in_blocks, False),
                                            (new_records, False)])
def test_a_write_that_leaves_the_file_half_dead_warns_once(tmp_path, writes, warned):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with kelkit.open(tmp_path / "f.kel", "w") as kel:
            writes(kel)
            writes(kel)
            dead = kel.space_use().dead_share
    ours = [w for w in seen if issubclass(w.category, DeadSpaceWarning)]
    assert len(ours) == (1 if warned else 0)
    assert (dead > 0.5) is warned
    if warned:
        assert "kel squeeze" in str(ours[0].message)
        assert ours[0].filename == __file__
