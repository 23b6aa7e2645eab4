"""The rules `kel` commands share about their outputs and their results:
no output may be one of the inputs, an existing output is replaced only
with --overwrite, every file's result and every error is reported; and
what `kel undelete` and `kel plot` do."""

import json
import os
import re

import numpy as np
import pandas as pd
import pytest
from click.testing import CliRunner

import kelkit
from cli_files import FLOW1, FLOW2, IRREGULAR, STAGE, make_gauges
from kelkit.cli import cli


def kel(*args):
    return CliRunner().invoke(cli, [str(a) for a in args], catch_exceptions=False)


@pytest.fixture
def gauges(tmp_path):
    return make_gauges(str(tmp_path / "gauges.kel"))


def records(path):
    with kelkit.open(path) as f:
        return sorted(f)


# ------------------------------------------------------- output and inputs

def test_plot_refuses_to_draw_over_its_input(gauges, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.symlink(gauges, "link.png")
    before, size = records(gauges), os.path.getsize(gauges)
    for name in ("gauges.kel", "link.png"):
        result = kel("plot", gauges, FLOW1, "-o", name, "--overwrite")
        assert result.exit_code == 1 and result.stderr == f"kel: {name}: is an input ({gauges}); give another output\n"
    assert records(gauges) == before and os.path.getsize(gauges) == size


@pytest.mark.parametrize("spelling", ["same", "relative", "symlink", "hardlink"])
def test_export_refuses_an_input_as_its_csv_target(gauges, tmp_path, monkeypatch, spelling):
    monkeypatch.chdir(tmp_path)
    data = tmp_path / "g.csv"  # a KEL file whose name looks like an output
    os.replace(gauges, data)
    target = {"same": str(data), "relative": "./g.csv", "symlink": "link.csv", "hardlink": "hard.csv"}[spelling]
    if spelling == "symlink":
        os.symlink(data, "link.csv")
    if spelling == "hardlink":
        os.link(data, "hard.csv")
    before = records(data)
    result = kel("export", data, "--to", target, "--overwrite")
    assert result.exit_code == 1
    assert result.stderr == f"kel: {target}: is an input ({data}); give another output\n"
    assert records(data) == before


def test_export_refuses_a_parquet_target_holding_an_input(gauges, tmp_path):
    target = tmp_path / "flows.parquet"
    assert kel("export", gauges, "--to", target).exit_code == 0
    inside = target / "gauges.kel"
    make_gauges(str(inside))
    result = kel("export", inside, "--to", target, "--overwrite")
    assert result.exit_code == 1 and "is an input" in result.stderr
    assert records(inside) == records(gauges)


@pytest.mark.parametrize("command", [
    ["export", "{gauges}", "--to", "{out}.csv"],
    ["plot", "{gauges}", FLOW1, "-o", "{out}.png", "--size", "400x300"],
])
def test_an_existing_output_is_replaced_only_with_overwrite(gauges, tmp_path, command):
    out = str(tmp_path / "out")
    args = [a.format(gauges=gauges, out=out) for a in command]
    target = args[args.index("--to" if "--to" in args else "-o") + 1]
    with open(target, "w") as fh:
        fh.write("precious\n")
    result = kel(*args)
    assert result.exit_code == 1 and result.stderr == f"kel: {target}: exists; add --overwrite to replace it\n"
    assert open(target).read() == "precious\n"
    assert kel(*args, "--overwrite").exit_code == 0 and open(target, "rb").read() != b"precious\n"


# ----------------------------------------------------------- results

def test_export_prints_what_it_wrote(gauges, tmp_path):
    result = kel("export", gauges, gauges, "--to", tmp_path / "x.parquet", "-f", "/*/*/FLOW/", "--start", "2021-02-28 22:00")
    assert result.stdout == f"wrote 8 rows of 4 series from 2 files to {tmp_path / 'x.parquet'}\n"
    assert len(pd.read_parquet(tmp_path / "x.parquet")) == 8


def test_squeeze_reports_every_file_and_every_error(gauges, tmp_path):
    missing = tmp_path / "missing.kel"
    other = make_gauges(str(tmp_path / "other.kel"))
    for path in (gauges, other):
        with kelkit.open(path, "a") as f:
            f.delete(FLOW2.replace("//", "/01JAN2021/"))
    sizes = [os.path.getsize(gauges), os.path.getsize(other)]
    result = kel("squeeze", gauges, missing, other, "--json")
    assert result.exit_code == 1
    assert result.stderr == f"kel: {missing}: no such file\n"
    rows = json.loads(result.stdout)
    assert [r["file"] for r in rows] == [gauges, other]
    assert [r["before"] for r in rows] == sizes and all(r["after"] < r["before"] for r in rows)
    assert [r["after"] for r in rows] == [os.path.getsize(gauges), os.path.getsize(other)]
    table = kel("squeeze", missing, gauges)
    assert table.exit_code == 1 and table.stdout.splitlines()[1].startswith(gauges)


def test_undelete_brings_back_what_rm_deleted(gauges):
    deleted = [row["pathname"] for row in json.loads(kel("rm", gauges, FLOW2, "--json").stdout)]
    assert len(deleted) == 2 and FLOW2 not in [e.pathname for e in kelkit.open(gauges).series()]
    result = kel("undelete", gauges, *deleted, "/NO/SUCH/THING///X/")
    assert result.exit_code == 1
    assert result.stdout.splitlines() == [f"undeleted {FLOW2} (2 records)"]
    assert result.stderr.startswith(f"kel: {gauges}: /NO/SUCH/THING///X/: ")
    with kelkit.open(gauges) as f:
        assert f.read_series(FLOW2).iloc[0] == 1000.0
    assert json.loads(kel("rm", gauges, FLOW2, "--json").stdout)[0]["action"] == "deleted"
    assert json.loads(kel("undelete", gauges, *deleted, "--json").stdout) == [
        {"action": "undeleted", "pathname": p} for p in deleted]


# ------------------------------------------------------------------- plot

def svg_lines(path):
    """The lines of an SVG that matplotlib drew: per line its marker uses
    (one per drawn value), and the texts of the legend (matplotlib writes
    each text as a comment before its glyphs)."""
    svg = open(path).read()
    lines = re.findall(r'<g id="line2d_\d+">(.*?)</g>', svg, re.S)
    legend = re.search(r'<g id="legend_1">(.*)', svg, re.S)
    labels = re.findall(r"<!-- (.*?) -->", legend.group(1)) if legend else []
    return svg, lines, labels


@pytest.fixture
def mixed(tmp_path):
    """A regular flow over January 2021, an irregular stage of five
    readings in March, and a second flow that starts in February."""
    path = str(tmp_path / "mixed.kel")
    times = pd.DatetimeIndex(["2021-03-01 06:00", "2021-03-02 07:30", "2021-03-05", "2021-03-09", "2021-03-20"])
    with kelkit.open(path, "w") as f:
        f.write_series(FLOW1, pd.Series(np.arange(744.0), index=pd.date_range("2021-01-01", periods=744, freq="h")))
        f.write_series(FLOW2, pd.Series(np.arange(24.0), index=pd.date_range("2021-02-01", periods=24, freq="h")))
        f.write_series(IRREGULAR.replace("IR-MONTH", "IR-YEAR"), pd.Series([1.0, 2.0, 3.0, 2.5, 1.5], index=times))
    return path


def test_plot_draws_irregular_series_with_markers(mixed, tmp_path):
    out = tmp_path / "p.svg"
    assert kel("plot", mixed, "-f", "/BASIN/", "-o", out).exit_code == 0
    svg, lines, labels = svg_lines(out)
    markers = [line.count("<use ") for line in lines if "clip-path" in line]
    assert sorted(markers) == [0, 0, 5], markers  # the irregular series: one marker per reading
    assert len(labels) == 3


def test_plot_leaves_a_series_without_values_in_the_window_out_of_the_legend(mixed, tmp_path):
    out = tmp_path / "p.svg"
    result = kel("plot", mixed, FLOW1, FLOW2, IRREGULAR.replace("IR-MONTH", "IR-YEAR"), "-o", out,
                 "--start", "2021-01-10", "--end", "2021-01-20")
    assert result.exit_code == 0, result.output
    svg, lines, labels = svg_lines(out)
    assert labels == []  # one series drawn: it is named by the title, no legend
    assert FLOW1 in svg and FLOW2 not in svg and "IR-YEAR" not in svg
    result = kel("plot", mixed, FLOW1, FLOW2, "-o", out, "--start", "2021-01-31", "--end", "2021-02-01 05:00",
                 "--overwrite")
    assert svg_lines(out)[2] == [FLOW1, FLOW2]


def test_plot_filter_alone_and_with_pathnames(gauges, tmp_path):
    out = tmp_path / "p.svg"
    assert kel("plot", gauges, STAGE, "-f", "/*/*/FLOW/", "-o", out).exit_code == 0
    assert svg_lines(out)[2] == [f"{STAGE} (FT)", f"{FLOW1} (CFS)", f"{FLOW2} (CFS)"]
    result = kel("plot", gauges, "-f", "/NOTHING/", "-o", tmp_path / "q.svg")
    assert result.exit_code == 1 and result.stderr == f"kel: {gauges}: nothing to plot matches /NOTHING/\n"
    result = kel("plot", gauges, "-o", tmp_path / "q.svg")
    assert result.exit_code == 2 and "give PATHNAMES, a --filter, or both" in result.stderr
    assert not (tmp_path / "q.svg").exists()
