"""Values changed in place, which no integrity check can see: `kel
snapshot` keeps the checksum of every record's data and `kel check
--against` names each record whose data changed since."""

import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import kelkit

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")

DAILY = "/MLO/CO2/PPM//1DAY/OBS/"
IRREGULAR = "/MLO/CO2/PPM//IR-YEAR/FLASK/"
RATING = "/MLO/CO2/STAGE-FLOW///RATING/"
NOTE = "/MLO/CO2/NOTE///README/"


def run(*args, cwd):
    assert KEL, "the kel console script is not installed"
    return subprocess.run([KEL, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)


def write_daily(kel):
    values = 300.0 + np.arange(60) / 7
    values[45] = 343.8
    kel.write_series(DAILY, pd.Series(values, index=pd.date_range("1984-01-01", periods=60, freq="D")),
                     units="PPM", data_type="INST-VAL")
    return "/MLO/CO2/PPM/01JAN1984/1DAY/OBS/"


def write_irregular(kel):
    times = pd.DatetimeIndex(["1984-02-03 10:00", "1984-02-10 11:30", "1984-03-01 09:15"])
    kel.write_series(IRREGULAR, pd.Series([341.25, 343.8, 342.5], index=times), units="PPM")
    [record] = kel.records(IRREGULAR)
    return record.pathname


def write_paired(kel):
    kel.write_paired(RATING, pd.DataFrame({"1": [1.0, 343.8, 9.0]}, index=[0.5, 1.0, 2.0]),
                     units_independent="FT", units_dependent="CFS")
    return RATING


def flip(path, value):
    """Overwrite the one stored copy of the double `value` with other bytes
    (-0.0129...), as a bad disk block or a stray write would."""
    data = bytearray(open(path, "rb").read())
    needle = np.float64(value).tobytes()
    at = data.find(needle)
    assert at >= 0 and data.find(needle, at + 1) < 0, "the value is stored once"
    data[at:at + 8] = np.float64(-0.0129).tobytes()
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(data[at:at + 8])


@pytest.fixture
def co2(tmp_path):
    path = tmp_path / "co2.kel"
    with kelkit.open(path, "w") as kel:
        kel.write_text(NOTE, "Mauna Loa, weekly means")
    return path


@pytest.mark.parametrize("write", [write_daily, write_irregular])
def test_flipped_bytes_in_a_value_pass_every_check_but_the_snapshot(co2, tmp_path, write):
    with kelkit.open(co2, "a") as kel:
        changed = write(kel)
    taken = run("snapshot", co2, cwd=tmp_path)
    assert taken.returncode == 0, taken.stderr
    (tmp_path / "crcs.json").write_text(taken.stdout)
    assert run("check", co2, "--against", "crcs.json", cwd=tmp_path).stdout == f"{co2}: OK\n"

    flip(co2, 343.8)
    deep = run("check", "--deep", co2, cwd=tmp_path)
    assert (deep.returncode, deep.stdout) == (0, f"{co2}: OK\n")  # nothing the format can see
    found = run("check", co2, "--against", "crcs.json", cwd=tmp_path)
    assert found.returncode == 1
    assert found.stdout == f"{co2}: Data changed since the snapshot: {changed}\n"
    rows = json.loads(run("check", co2, "--deep", "--against", "crcs.json", "--json", cwd=tmp_path).stdout)
    assert rows == [{"file": str(co2), "status": "finding",
                     "message": f"Data changed since the snapshot: {changed}"}]


def test_a_snapshot_names_writes_and_deletes_since_in_pathname_order(co2, tmp_path):
    with kelkit.open(co2, "a") as kel:
        write_daily(kel)
        write_paired(kel)
    (tmp_path / "crcs.json").write_text(run("snapshot", co2, cwd=tmp_path).stdout)
    with kelkit.open(co2, "a") as kel:
        kel.write_text(NOTE, "rewritten")
        kel.delete(RATING)
        flask = write_irregular(kel)
    found = run("check", co2, "--against", "crcs.json", "--csv", cwd=tmp_path)
    assert found.returncode == 1
    assert found.stdout.splitlines() == [
        "file,status,message",
        f"{co2},finding,Data changed since the snapshot: {NOTE}",
        f"{co2},finding,Not in the snapshot: {flask}",
        f"{co2},finding,Missing since the snapshot: {RATING}",
    ]


def test_the_snapshot_is_every_record_with_its_checksum(co2, tmp_path):
    with kelkit.open(co2, "a") as kel:
        block = write_daily(kel)
        expected = dict(kel.raw.snapshot_crcs())
    data = json.loads(run("snapshot", co2, cwd=tmp_path).stdout)
    assert data["file"] == str(co2)
    assert [r["pathname"] for r in data["records"]] == [NOTE, block]  # pathname order
    assert {r["pathname"]: r["crc"] for r in data["records"]} == expected


@pytest.mark.parametrize("content, message", [
    ("not json", "not a snapshot written by kel snapshot (not JSON"),
    ('{"records": []}', "not a snapshot written by kel snapshot"),
    ('{"kel snapshot": 1, "records": [{"pathname": 3, "crc": 1}]}', "bad record"),
    ('{"kel snapshot": 1, "records": [{"pathname": "/A/B/C/D/E/F/", "crc": -1}]}', "bad record"),
])
def test_a_file_that_is_no_snapshot_is_refused(co2, tmp_path, content, message):
    (tmp_path / "crcs.json").write_text(content)
    done = run("check", co2, "--against", "crcs.json", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.startswith("kel: crcs.json: ") and message in done.stderr
    assert done.stdout == ""
