"""The `kel` command through click's test runner: every subcommand, its
output and its exit status."""

import json
import os
import struct

import numpy as np
import pandas as pd
import pytest
from click.testing import CliRunner

import kelkit
from cli_files import FLOW1, FLOW2, GRID, GRID_VALUES, IRREGULAR, NOTE, RATING, STAGE, make_gauges
from kelbytes import info_address, write_words
from kelkit.cli import cli


def kel(*args):
    return CliRunner().invoke(cli, [str(a) for a in args], catch_exceptions=False)


@pytest.fixture
def gauges(tmp_path):
    return make_gauges(str(tmp_path / "gauges.kel"))


def error_line(result):
    """The single line a failure leaves on stderr."""
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert "Traceback" not in result.output
    return lines[0]


def png_size(path):
    with open(path, "rb") as fh:
        head = fh.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    return struct.unpack(">II", head[16:24])


# ----------------------------------------------------------------------- ls

def test_ls_condenses_series_and_lists_other_records(gauges):
    result = kel("ls", gauges, "--json")
    assert result.exit_code == 0, result.output
    rows = {r["pathname"]: r for r in json.loads(result.stdout)}
    assert set(rows) == {FLOW1, FLOW2, STAGE, NOTE, RATING, GRID}
    assert rows[FLOW1] == {"pathname": FLOW1, "kind": "regular", "start": "2021-01-01T02:00:00",
                           "end": "2021-02-28T23:00:00", "values": 1414, "units": "CFS", "blocks": 2}
    assert rows[STAGE]["values"] == 59 and rows[STAGE]["blocks"] == 1
    assert rows[RATING]["kind"] == "paired" and rows[RATING]["units"] == "FT / CFS"
    assert rows[GRID]["start"] == "2021-01-01T01:00:00" and rows[GRID]["end"] == "2021-01-01T02:00:00"

    table = kel("ls", gauges).stdout.splitlines()
    assert table[0].split() == ["pathname", "kind", "start", "end", "values", "units"]
    assert next(line for line in table if line.startswith(FLOW1)).split() == [
        FLOW1, "regular", "2021-01-01T02:00:00", "2021-02-28T23:00:00", "1414", "CFS"]
    assert all(line == line.rstrip() for line in table)


def test_ls_full_lists_every_block_and_filter_narrows(gauges):
    result = kel("ls", gauges, "/BASIN/GAUGE1/FLOW/", "--full", "--json")
    assert json.loads(result.stdout) == [
        {"pathname": "/BASIN/GAUGE1/FLOW/01JAN2021/1HOUR/OBS/", "record_type": 105, "kind": "regular"},
        {"pathname": "/BASIN/GAUGE1/FLOW/01FEB2021/1HOUR/OBS/", "record_type": 105, "kind": "regular"}]
    assert [line.split()[0] for line in kel("ls", gauges, "/*/*/FLOW/").stdout.splitlines()[1:]] == [FLOW1, FLOW2]
    assert kel("ls", gauges, "/NOTHING/").stdout.splitlines()[1:] == []


# --------------------------------------------------------------------- info

def test_info_of_a_whole_series_and_of_one_block(tmp_path):
    before = pd.Timestamp.now("UTC").floor("s").tz_localize(None)
    gauges = make_gauges(str(tmp_path / "gauges.kel"))
    after = pd.Timestamp.now("UTC").tz_localize(None)
    whole = json.loads(kel("info", gauges, FLOW1, "--json").stdout)
    assert whole["blocks"] == 2 and whole["values"] == 1414 and whole["units"] == "CFS"
    assert whole["start"] == "2021-01-01T02:00:00" and whole["data type"] == "INST-VAL"

    block = json.loads(kel("info", gauges, "/BASIN/GAUGE1/FLOW/01FEB2021/1HOUR/OBS/", "--json").stdout)
    assert block["type code"] == 105 and block["values"] == 28 * 24 and block["interval"] == "1HOUR"
    assert block["start"] == "2021-02-01T00:00:00" and block["series"] == f"{FLOW1} (2 blocks)"
    assert before <= pd.Timestamp(block["stored"].removesuffix("Z")) <= after


@pytest.mark.parametrize("pathname, expected", [
    (RATING, {"kind": "paired", "type code": 205, "ordinates": 3, "curves": 2, "units dependent": "CFS"}),
    (GRID, {"kind": "grid", "type code": 420, "nx": 4, "ny": 3, "cell size": 2000.0, "units": "MM"}),
    (NOTE, {"kind": "text", "type code": 300, "characters": 35, "lines": 2}),
])
def test_info_of_other_kinds(gauges, pathname, expected):
    fields = json.loads(kel("info", gauges, pathname, "--json").stdout)
    assert {k: fields[k] for k in expected} == expected
    assert fields["stored"].endswith("Z") and pd.Timestamp(fields["stored"]).tzinfo is not None


def test_info_table_names_fields(gauges):
    lines = kel("info", gauges, RATING).stdout.splitlines()
    assert lines[0].split() == ["field", "value"]
    assert "curves             2" in lines


# ---------------------------------------------------------------------- cat

def test_cat_series_window_as_csv_and_json(gauges):
    result = kel("cat", gauges, FLOW1, "--start", "2021-02-28 22:00", "--end", "2021-03-15")
    assert result.stdout.splitlines() == ["time,value", "2021-02-28T22:00:00,1412", "2021-02-28T23:00:00,1413"]
    rows = json.loads(kel("cat", gauges, FLOW2, "--end", "2021-01-01 03:00", "--format", "json").stdout)
    assert rows == [{"time": "2021-01-01T02:00:00", "value": 1000.0}, {"time": "2021-01-01T03:00:00", "value": 1001.0}]


def test_cat_whole_series_reads_every_block(gauges):
    lines = kel("cat", gauges, FLOW1).stdout.splitlines()
    assert len(lines) == 1 + 1414 and lines[1] == "2021-01-01T02:00:00,0"


def test_cat_other_kinds(gauges):
    assert kel("cat", gauges, RATING).stdout.splitlines() == [
        "ordinate,curve 1,curve 2", "1,10,11", "2,20,21", "3,30,31"]
    assert kel("cat", gauges, NOTE).stdout == "Gauge 1, read by hand.\nSecond line.\n"
    assert json.loads(kel("cat", gauges, NOTE, "--format", "json").stdout) == {
        "text": "Gauge 1, read by hand.\nSecond line."}
    grid = kel("cat", gauges, GRID)
    assert np.array_equal(np.loadtxt(grid.stdout.splitlines(), delimiter=","), GRID_VALUES)
    assert np.array_equal(json.loads(kel("cat", gauges, GRID, "--format", "json").stdout), GRID_VALUES)


def test_info_and_cat_of_locations_and_arrays(tmp_path):
    path = tmp_path / "meta.kel"
    with kelkit.open(path, "w") as f:
        f.raw.write_location("/BASIN/GAUGE1/LOCATION///INFO/", x=-122.5, y=37.75, timezone="PST", supplemental="bridge")
        f.raw.write_array("/BASIN/GAUGE1/IDS///META/", int_values=[7, 8], double_values=[0.25])
    location = json.loads(kel("info", path, "/BASIN/GAUGE1/LOCATION///INFO/", "--json").stdout)
    assert (location["kind"], location["x"], location["y"], location["timezone"]) == ("location", -122.5, 37.75, "PST")
    arrays = json.loads(kel("info", path, "/BASIN/GAUGE1/IDS///META/", "--json").stdout)
    assert (arrays["int values"], arrays["float values"], arrays["double values"]) == (2, 0, 1)
    lines = kel("cat", path, "/BASIN/GAUGE1/LOCATION///INFO/").stdout.splitlines()
    assert lines[0] == "name,value" and "x,-122.5" in lines and "supplemental,bridge" in lines
    assert kel("cat", path, "/BASIN/GAUGE1/IDS///META/").stdout.splitlines() == [
        "name,value", "int_values[0],7", "int_values[1],8", "double_values[0],0.25"]
    assert json.loads(kel("cat", path, "/BASIN/GAUGE1/IDS///META/", "--format", "json").stdout) == {
        "int_values": [7, 8], "float_values": [], "double_values": [0.25]}


def test_cat_irregular_series(tmp_path):
    path = tmp_path / "irr.kel"
    times = pd.DatetimeIndex(["2021-01-03 06:00", "2021-01-03 06:15", "2021-01-20 00:00"])
    with kelkit.open(path, "w") as f:
        f.write_series(IRREGULAR, pd.Series([1.5, np.nan, 2.5], index=times), units="CFS")
    assert kel("cat", path, IRREGULAR).stdout.splitlines() == [
        "time,value", "2021-01-03T06:00:00,1.5", "2021-01-03T06:15:00,", "2021-01-20T00:00:00,2.5"]
    assert json.loads(kel("ls", path, "--json").stdout)[0]["kind"] == "irregular"


# --------------------------------------------------------------------- plot

@pytest.mark.parametrize("pathnames, size", [
    ([FLOW1, FLOW2], "800x400"),
    ([GRID], "500x500"),
    ([RATING], "640x480"),
])
def test_plot_writes_an_image_of_the_size_asked(gauges, tmp_path, pathnames, size):
    out = tmp_path / "plot.png"
    result = kel("plot", gauges, *pathnames, "-o", out, "--size", size, "--start", "2021-01-15")
    assert result.exit_code == 0, result.output
    assert png_size(out) == tuple(int(v) for v in size.split("x"))
    import matplotlib.image

    pixels = matplotlib.image.imread(out)
    assert pixels.shape[:2] == png_size(out)[::-1]
    assert len(np.unique(pixels.reshape(-1, pixels.shape[-1]), axis=0)) > 10  # something was drawn


@pytest.mark.parametrize("pathnames, message", [
    ([NOTE], f"{NOTE}: cannot plot a text record"),
    ([GRID, FLOW1], "a grid is drawn alone"),
    ([RATING, FLOW1], "paired data and series do not share an axis"),
])
def test_plot_refuses_what_it_cannot_draw(gauges, tmp_path, pathnames, message):
    out = tmp_path / "plot.png"
    result = kel("plot", gauges, *pathnames, "-o", out)
    assert result.exit_code == 1 and message in error_line(result)
    assert not out.exists()


# -------------------------------------------------------------------- check

def test_check_clean_and_damaged_files(gauges, tmp_path):
    result = kel("check", gauges)
    assert (result.exit_code, result.stdout) == (0, f"{gauges}: OK\n")

    damaged = str(tmp_path / "damaged.kel")
    make_gauges(damaged)
    block = "/BASIN/GAUGE2/FLOW/01JAN2021/1HOUR/OBS/"
    write_words(damaged, info_address(damaged, block), [0])
    result = kel("check", gauges, damaged)
    assert result.exit_code == 1
    assert result.stdout.splitlines() == [
        f"{gauges}: OK", f"{damaged}: Invalid info flag for {block}: 0 (expected -97534)"]


# ------------------------------------------------------- squeeze, rm, cp, diff

def test_rm_dry_run_then_rm_then_squeeze(gauges):
    before = os.path.getsize(gauges)
    dry = kel("rm", gauges, FLOW2, "--dry-run")
    assert dry.stdout.splitlines() == ["would delete /BASIN/GAUGE2/FLOW//1HOUR/OBS/ (2 records)"]
    with kelkit.open(gauges) as f:
        assert len(f) == 8
    assert kel("rm", gauges, FLOW2).stdout.splitlines() == ["deleted /BASIN/GAUGE2/FLOW//1HOUR/OBS/ (2 records)"]
    with kelkit.open(gauges) as f:
        assert len(f) == 6 and [e.pathname for e in f.series()] == [FLOW1, STAGE]

    result = kel("squeeze", gauges)
    assert result.exit_code == 0 and result.stdout.splitlines()[1].split()[0] == gauges
    assert os.path.getsize(gauges) < before
    with kelkit.open(gauges) as f:
        assert f.read_series(FLOW1).iloc[-1] == 1413.0


def test_cp_creates_the_destination_and_copies_what_matches(gauges, tmp_path):
    dest = tmp_path / "sub.kel"
    result = kel("cp", gauges, dest, "/BASIN/GAUGE1/")
    assert result.exit_code == 0 and result.stdout == f"5 records copied to {dest}\n"
    with kelkit.open(gauges) as src, kelkit.open(dest) as f:
        assert sorted(f) == sorted(p for p in src if "/GAUGE1/" in p)
        pd.testing.assert_series_equal(f.read_series(FLOW1), src.read_series(FLOW1))
        pd.testing.assert_frame_equal(f.read_paired(RATING), src.read_paired(RATING))
    # A second copy into the existing file replaces, it does not add.
    kel("cp", gauges, dest)
    with kelkit.open(dest) as f:
        assert len(f) == 8


def test_cp_into_itself_is_refused(gauges):
    result = kel("cp", gauges, gauges)
    assert result.exit_code == 1
    assert error_line(result) == f"kel: {gauges}: source and destination are the same file"


def test_diff_names_changed_added_and_removed(gauges, tmp_path):
    new = str(tmp_path / "new.kel")
    make_gauges(new)
    with kelkit.open(new, "a") as f:
        f.raw.write_text(NOTE, "rewritten")
        f.raw.write_text("/BASIN/GAUGE9/NOTE///README/", "new")
        f.raw.delete(RATING)
    assert kel("diff", gauges, gauges, "--exit-code").exit_code == 0
    result = kel("diff", gauges, new)
    assert result.exit_code == 0
    assert result.stdout.splitlines() == ["removed  /BASIN/GAUGE1/FLOW-STAGE///RATING/",
                                          "changed  /BASIN/GAUGE1/NOTE///README/",
                                          "added    /BASIN/GAUGE9/NOTE///README/"]
    assert kel("diff", gauges, new, "--exit-code").exit_code == 1


# ------------------------------------------------------------------- export

def test_export_parquet_and_csv_hold_the_long_format(gauges, tmp_path):
    out = tmp_path / "flows.parquet"
    result = kel("export", gauges, "--to", out, "-f", "/*/*/FLOW/", "--start", "2021-02-28 22:00")
    assert result.exit_code == 0 and result.stderr == ""
    frame = pd.read_parquet(out)
    assert list(frame.columns) == ["file", "a", "b", "c", "e", "f", "time", "value", "units"]
    assert frame.astype({c: str for c in ("file", "b", "units")})[["file", "b", "value", "units"]].values.tolist() == [
        [gauges, "GAUGE1", 1412.0, "CFS"], [gauges, "GAUGE1", 1413.0, "CFS"],
        [gauges, "GAUGE2", 2412.0, "CFS"], [gauges, "GAUGE2", 2413.0, "CFS"]]
    assert frame.time.tolist() == [pd.Timestamp("2021-02-28 22:00"), pd.Timestamp("2021-02-28 23:00")] * 2

    csv = tmp_path / "stage.csv"
    assert kel("export", gauges, "--to", csv, "-f", "/*/*/STAGE/", "--end", "2021-01-02").exit_code == 0
    assert csv.read_text().splitlines() == [
        '"file","a","b","c","e","f","time","value","units"',
        f'"{gauges}","BASIN","GAUGE1","STAGE","1DAY","OBS","2021-01-01T00:00:00",1,"FT"',
        f'"{gauges}","BASIN","GAUGE1","STAGE","1DAY","OBS","2021-01-02T00:00:00",1.0172413793103448,"FT"']


def test_export_with_two_workers_writes_what_one_does(tmp_path):
    from cli_files import make_run

    paths = [make_run(str(tmp_path / f"run{i}.kel"), i) for i in range(4)]
    assert kel("export", *paths, "--to", tmp_path / "one.parquet").exit_code == 0
    assert kel("export", *paths, "--to", tmp_path / "two.parquet", "-j", "2").exit_code == 0
    one, two = pd.read_parquet(tmp_path / "one.parquet"), pd.read_parquet(tmp_path / "two.parquet")
    pd.testing.assert_frame_equal(one, two)
    assert len(one) == 4 * 3 * 24 * 40 and one.file.astype(str).unique().tolist() == paths
    assert sorted(os.listdir(tmp_path / "two.parquet")) == [f"part.{i}.parquet" for i in range(4)]


def test_export_keeps_an_existing_target_unless_told(gauges, tmp_path):
    out = tmp_path / "out.csv"
    out.write_text("precious\n")
    result = kel("export", gauges, "--to", out)
    assert result.exit_code == 1 and error_line(result) == f"kel: {out}: exists; add --overwrite to replace it"
    assert out.read_text() == "precious\n"
    assert kel("export", gauges, "--to", out, "--overwrite").exit_code == 0
    assert out.read_text().startswith('"file"')


def test_export_of_a_damaged_file_writes_nothing(gauges, tmp_path):
    bad = tmp_path / "bad.kel"
    bad.write_bytes(b"not a KEL file at all")
    out = tmp_path / "out.parquet"
    result = kel("export", gauges, bad, "--to", out, "-j", "2")
    assert result.exit_code == 1
    assert error_line(result).startswith(f"kel: {bad}: File too small for KEL7 header")
    assert sorted(os.listdir(tmp_path)) == ["bad.kel", "gauges.kel"]


# ------------------------------------------------------------------- errors

@pytest.fixture
def broken(tmp_path):
    path = tmp_path / "broken.kel"
    path.write_bytes(b"\0" * 800)
    return str(path)


@pytest.mark.parametrize("args, status, line", [
    (["ls", "{missing}"], 1, "kel: {missing}: no such file"),
    (["check", "{gauges}", "{missing}"], 1, "kel: {missing}: no such file"),
    (["squeeze", "{missing}"], 1, "kel: {missing}: no such file"),
    (["rm", "{missing}", "/A/"], 1, "kel: {missing}: no such file"),
    (["cp", "{missing}", "{gauges}"], 1, "kel: {missing}: no such file"),
    (["export", "{gauges}", "{missing}", "--to", "{tmp}/x.csv"], 1, "kel: {missing}: no such file"),
    (["ls", "{broken}"], 1, "kel: {broken}: Not a valid KEL7 file"),
    (["check", "{broken}"], 1, "kel: {broken}: Not a valid KEL7 file"),
    (["diff", "{gauges}", "{broken}"], 1, "kel: {broken}: Not a valid KEL7 file"),
    (["info", "{gauges}", "/NO/SUCH/THING//1HOUR/X/"], 1, "kel: {gauges}: /NO/SUCH/THING//1HOUR/X/: no such record"),
    (["cat", "{gauges}", "/BASIN/GAUGE1/NOTE///OTHER/"], 1, "kel: {gauges}: /BASIN/GAUGE1/NOTE///OTHER/: no such record"),
    (["plot", "{gauges}", FLOW1, "/X/Y/Z///W/", "-o", "{tmp}/p.png"], 1, "kel: {gauges}: /X/Y/Z///W/: no such record"),
    (["rm", "{gauges}", "/NOTHING/"], 1, "kel: {gauges}: no record matches /NOTHING/"),
    (["export", "{gauges}", "--to", "{tmp}/x.xlsx"], 1, "kel: {tmp}/x.xlsx: cannot tell the format"),
    (["plot", "{gauges}", FLOW1, "-o", "{tmp}/no/such/dir/p.png"], 1, "kel: {tmp}/no/such/dir/p.png: no such file"),
    (["ls", "{gauges}", "FLOW"], 2, "Error: Invalid value for '[FILTER]': 'FLOW' is not a pathname filter"),
    (["rm", "{gauges}", "/A/B/C/D/E/F/G/"], 2, "Error: Invalid value for 'FILTER': '/A/B/C/D/E/F/G/' has more than six parts"),
    (["export", "{gauges}", "--to", "{tmp}/x.csv", "-f", "*"], 2, "Error: Invalid value for '-f' / '--filter'"),
    (["cat", "{gauges}", FLOW1, "--start", "31 Febtember"], 2, "Error: Invalid value for '--start'"),
    (["plot", "{gauges}", FLOW1, "-o", "{tmp}/p.png", "--size", "big"], 2, "Error: Invalid value: 'big' is not WIDTHxHEIGHT"),
])
def test_errors_give_one_line_and_a_status(gauges, broken, tmp_path, args, status, line):
    names = {"gauges": gauges, "broken": broken, "missing": str(tmp_path / "missing.kel"), "tmp": str(tmp_path)}
    result = kel(*(a.format(**names) for a in args))
    assert result.exit_code == status
    last = result.stderr.splitlines()[-1] if status == 2 else error_line(result)
    assert last.startswith(line.format(**names)), result.stderr
    assert not os.path.exists(names["missing"])


@pytest.mark.parametrize("command", ["ls", "info", "cat", "plot", "check", "squeeze", "cp", "rm", "undelete", "diff",
                                     "export"])
def test_every_command_has_help_with_an_example(command):
    result = kel(command, "--help")
    assert result.exit_code == 0 and "Examples:" in result.stdout and f"kel {command} " in result.stdout


def test_no_progress_bar_when_output_is_not_a_terminal(tmp_path):
    from cli_files import make_run

    paths = [make_run(str(tmp_path / f"run{i}.kel"), i, n_series=1, n_values=24) for i in range(3)]
    for args in (["check", *paths], ["export", *paths, "--to", tmp_path / "o.csv"], ["squeeze", *paths]):
        result = kel(*args)
        assert result.exit_code == 0 and result.stderr == ""
