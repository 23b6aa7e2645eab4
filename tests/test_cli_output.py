"""What `kel` writes, read back by the tools its users read it with: the
csv module, pandas, pyarrow and json. Floats come back as the same
doubles, texts as they were, missing values as nulls (or NaN when asked),
times in one ISO 8601 format; every listing command gives the same rows
as a JSON list, as NDJSON and as CSV; a block pathname means that block."""

import csv
import io
import json
import math

import numpy as np
import pandas as pd
import pyarrow.parquet as pq
import pytest
from click.testing import CliRunner

import kelkit
from cli_files import FLOW1, FLOW2, make_gauges
from kelkit.cli import cli

# Values whose shortest text has 17 digits, or that a fixed number of
# digits changes: 0.1 + 0.2, 1/3, the extremes, a subnormal, -0.0.
HARD = np.array([0.1 + 0.2, 1 / 3, 2 / 3, 1e-300, 5e-324, 1.7976931348623157e308, -0.0, 123456789.12345679,
                 2.0 ** 53 + 2, 0.1, 1e22, 7.0])
SERIES = '/BASIN/GAUGE "A", LEFT BANK/FLOW//1HOUR/OBS/'
UNITS = 'CFS, "raw"'


def kel(*args):
    result = CliRunner().invoke(cli, [str(a) for a in args], catch_exceptions=False)
    assert result.exit_code == 0, result.output
    return result


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.int64)


@pytest.fixture
def hard(tmp_path):
    """A file whose series holds HARD, with a missing value after it,
    under a pathname and units holding quotes and commas."""
    path = str(tmp_path / 'gauge "A", left bank.kel')
    values = np.append(HARD, [np.nan, 1.5])
    with kelkit.open(path, "w") as f:
        f.write_series(SERIES, pd.Series(values, index=pd.date_range("2021-01-01", periods=len(values), freq="h")),
                       units=UNITS)
    return path


def csv_rows(text):
    return list(csv.DictReader(io.StringIO(text)))


# ------------------------------------------------------ floats, texts, nulls

def test_cat_csv_reads_back_bit_for_bit(hard):
    rows = csv_rows(kel("cat", hard, SERIES).stdout)
    assert [r["value"] for r in rows[-2:]] == ["", "1.5"]
    assert np.array_equal(bits([float(r["value"]) for r in rows[:-2]]), bits(HARD))
    frame = pd.read_csv(io.StringIO(kel("cat", hard, SERIES).stdout))
    assert np.array_equal(bits(frame.value.to_numpy()[:-2]), bits(HARD)) and np.isnan(frame.value.iloc[-2])


@pytest.mark.parametrize("fmt", ["json", "ndjson"])
def test_cat_json_reads_back_bit_for_bit_with_null_for_missing(hard, fmt):
    out = kel("cat", hard, SERIES, "--format", fmt).stdout
    rows = json.loads(out) if fmt == "json" else [json.loads(line) for line in out.splitlines()]
    assert np.array_equal(bits([r["value"] for r in rows[:-2]]), bits(HARD))
    assert rows[-2] == {"time": "2021-01-01T12:00:00", "value": None}


@pytest.mark.parametrize("fmt, missing", [("csv", "nan"), ("json", "NaN"), ("ndjson", "NaN")])
def test_cat_keep_nan(hard, fmt, missing):
    out = kel("cat", hard, SERIES, "--format", fmt, "--keep-nan").stdout
    line = next(line for line in out.splitlines() if "T12:00:00" in line)
    assert line.rstrip(",").endswith(missing) or f'"value": {missing}' in line


def test_export_csv_reads_back_texts_floats_and_nulls(hard, tmp_path):
    out = tmp_path / "out.csv"
    kel("export", hard, "--to", out)
    rows = csv_rows(out.read_text())
    assert {(r["file"], r["b"], r["units"]) for r in rows} == {(hard, 'GAUGE "A", LEFT BANK', UNITS)}
    assert np.array_equal(bits([float(r["value"]) for r in rows[:-2]]), bits(HARD))
    assert rows[-2]["value"] == "" and rows[0]["time"] == "2021-01-01T00:00:00"
    frame = pd.read_csv(out)
    assert frame.file.unique().tolist() == [hard] and frame.value.isna().sum() == 1


@pytest.mark.parametrize("keep_nan", [False, True])
def test_export_parquet_null_or_nan(hard, tmp_path, keep_nan):
    out = tmp_path / "out.parquet"
    kel("export", hard, "--to", out, *(["--keep-nan"] if keep_nan else []))
    table = pq.read_table(out)
    values = table.column("value")
    assert values.null_count == (0 if keep_nan else 1)
    got = values.to_numpy(zero_copy_only=False)
    assert np.array_equal(bits(got[:-2]), bits(HARD)) and math.isnan(got[-2])
    assert table.column("units").to_pylist()[0] == UNITS


def test_export_csv_keep_nan(hard, tmp_path):
    out = tmp_path / "out.csv"
    kel("export", hard, "--to", out, "--keep-nan")
    assert csv_rows(out.read_text())[-2]["value"] == "nan"


def test_location_texts_and_grid_cells_read_back(tmp_path):
    path = tmp_path / "meta.kel"
    grid = np.array([[0.1, 1 / 3, np.nan], [1e-30, 3.4e38, -0.0]], dtype=np.float32)
    with kelkit.open(path, "w") as f:
        f.raw.write_location("/B/G/LOCATION///INFO/", x=0.1 + 0.2, y=1 / 3, supplemental='gauge "A", left bank')
        f.write_grid("/B/R/PRECIP/01JAN2021:0100/01JAN2021:0200/QPE/", grid, 420, units="MM")
    location = dict((r["name"], r["value"]) for r in csv_rows(kel("cat", path, "/B/G/LOCATION///INFO/").stdout))
    with kelkit.open(path) as f:
        stored = f["/B/G/LOCATION///INFO/"].read()
    assert location["supplemental"] == stored["supplemental"] == 'gauge "A", left bank'
    assert (float(location["x"]), float(location["y"])) == (stored["x"], stored["y"])

    text = kel("cat", path, "/B/R/PRECIP/01JAN2021:0100/01JAN2021:0200/QPE/").stdout
    assert text.splitlines()[0] == "0.1,0.33333334,"  # single precision: its own shortest texts
    back = np.array([[float(v) if v else np.nan for v in row] for row in csv.reader(io.StringIO(text))],
                    dtype=np.float32)
    assert np.array_equal(back.view(np.int32), grid.view(np.int32))
    cells = json.loads(kel("cat", path, "/B/R/PRECIP/01JAN2021:0100/01JAN2021:0200/QPE/", "--format", "json").stdout)
    assert cells[0] == [0.1, 0.33333334, None]
    assert np.array_equal(np.array(cells[1], dtype=np.float32).view(np.int32), grid[1].view(np.int32))


# ------------------------------------------------------------ block pathnames

@pytest.fixture
def gauges(tmp_path):
    return make_gauges(str(tmp_path / "gauges.kel"))


FEB = "/BASIN/GAUGE1/FLOW/01FEB2021/1HOUR/OBS/"


def test_a_block_pathname_means_that_block_in_cat_and_info(gauges):
    block = csv_rows(kel("cat", gauges, FEB).stdout)
    described = json.loads(kel("info", gauges, FEB, "--json").stdout)
    assert len(block) == described["values"] == 28 * 24
    assert (block[0]["time"], block[-1]["time"]) == (described["start"], described["end"]) == (
        "2021-02-01T00:00:00", "2021-02-28T23:00:00")
    whole = csv_rows(kel("cat", gauges, FLOW1).stdout)
    assert len(whole) == json.loads(kel("info", gauges, FLOW1, "--json").stdout)["values"] == 1414
    window = csv_rows(kel("cat", gauges, FEB, "--start", "2021-01-30", "--end", "2021-02-01 01:00").stdout)
    assert [r["time"] for r in window] == ["2021-02-01T00:00:00", "2021-02-01T01:00:00"]
    day = csv_rows(kel("cat", gauges, FEB, "--start", "2021-02-03", "--end", "2021-02-03").stdout)
    assert len(day) == 24 and day[-1]["time"] == "2021-02-03T23:00:00"  # a date covers its day, as .loc


def test_a_missing_block_is_no_such_record(gauges):
    result = CliRunner().invoke(cli, ["cat", gauges, "/BASIN/GAUGE1/FLOW/01MAR2021/1HOUR/OBS/"])
    assert result.exit_code == 1 and result.stderr.endswith("no such record\n")


def test_an_end_date_is_passed_to_kelkit_as_text(gauges):
    """The window's texts reach kelkit unchanged; kelkit decides what a
    date end covers. An end with a time stays exact."""
    exact = csv_rows(kel("cat", gauges, FLOW1, "--end", "2021-01-01 03:00").stdout)
    assert [r["time"] for r in exact] == ["2021-01-01T02:00:00", "2021-01-01T03:00:00"]
    with kelkit.open(gauges) as f:
        expected = len(f.read_series(FLOW1, None, "2021-01-02"))
    assert len(csv_rows(kel("cat", gauges, FLOW1, "--end", "2021-01-02").stdout)) == expected


# ------------------------------------------------------------------ listings

def listing_cases(gauges, tmp_path):
    other = str(tmp_path / "other.kel")
    make_gauges(other)
    with kelkit.open(other, "a") as f:
        f.raw.write_text("/BASIN/GAUGE9/NOTE///README/", 'new, "quoted"\ntext')
    return {
        "ls": ["ls", gauges],
        "ls --full": ["ls", gauges, "--full"],
        "info": ["info", gauges, FLOW1],
        "check": ["check", gauges, other],
        "diff": ["diff", gauges, other],
        "rm --dry-run": ["rm", gauges, FLOW2, "--dry-run"],
    }


@pytest.mark.parametrize("case", ["ls", "ls --full", "info", "check", "diff", "rm --dry-run"])
def test_every_listing_gives_the_same_rows_as_json_ndjson_and_csv(gauges, tmp_path, case):
    args = listing_cases(gauges, tmp_path)[case]
    listed = json.loads(kel(*args, "--json").stdout)
    rows = listed if isinstance(listed, list) else [listed]
    assert rows and all(isinstance(r, dict) for r in rows)
    assert [json.loads(line) for line in kel(*args, "--ndjson").stdout.splitlines()] == rows
    as_text = [{k: "" if v is None else str(v) for k, v in r.items()} for r in rows]
    assert csv_rows(kel(*args, "--csv").stdout) == as_text
    table = kel(*args).stdout
    assert all(str(r[next(iter(r))]) in table for r in rows if case != "info")


def test_one_time_format_everywhere(gauges, tmp_path):
    iso = "2021-01-01T02:00:00"
    assert iso in kel("ls", gauges).stdout and iso in kel("ls", gauges, "--csv").stdout
    assert iso in kel("info", gauges, FLOW1).stdout
    assert kel("cat", gauges, FLOW1).stdout.splitlines()[1].startswith(iso + ",")
    kel("export", gauges, "--to", tmp_path / "x.csv", "-f", "/BASIN/GAUGE1/FLOW/")
    assert csv_rows((tmp_path / "x.csv").read_text())[0]["time"] == iso
    stored = json.loads(kel("info", gauges, FLOW2 .replace("//", "/01JAN2021/"), "--json").stdout)["stored"]
    assert pd.Timestamp(stored).tzinfo is not None and "T" in stored
