"""The `kel` command the same way in every subcommand: one output-format
option, one output-file option, sorted output, undelete as the inverse of
rm, plots that say what they show, and `python -m kelkit`."""

import json
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import kelkit
from cli_files import FLOW1, FLOW2, GRID, NOTE, RATING, STAGE, hourly, make_gauges

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")


def run(*args, cwd, env=None):
    assert KEL, "the kel console script is not installed"
    return subprocess.run([KEL, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL, env=env)


@pytest.fixture
def gauges(tmp_path):
    return make_gauges(str(tmp_path / "gauges.kel"))


def test_python_m_kelkit_runs_kel(gauges, tmp_path):
    module = subprocess.run([sys.executable, "-m", "kelkit", "ls", gauges, "--json"], cwd=tmp_path,
                            capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    assert module.returncode == 0, module.stderr
    assert module.stdout == run("ls", gauges, "--json", cwd=tmp_path).stdout
    failing = subprocess.run([sys.executable, "-m", "kelkit", "ls", "missing.kel"], cwd=tmp_path,
                             capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    assert (failing.returncode, failing.stderr) == (1, "kel: missing.kel: no such file\n")


# ------------------------------------------------------------ rm / undelete

def blocks_of(path, series):
    with kelkit.open(path) as kel:
        return list(kel[series].blocks)


@pytest.mark.parametrize("target, lines", [
    (FLOW1, [f"{{}} {FLOW1} (2 records)"]),
    ("/BASIN/GAUGE1/FLOW/01FEB2021/1HOUR/OBS/", ["{} /BASIN/GAUGE1/FLOW/01FEB2021/1HOUR/OBS/"]),
    (RATING, [f"{{}} {RATING}"]),
])
def test_undelete_undoes_rm_with_the_same_argument(gauges, tmp_path, target, lines):
    with kelkit.open(gauges) as kel:
        before = {p: kel.raw.get_data_crc(p) for p in kel}
    removed = run("rm", gauges, target, cwd=tmp_path)
    assert removed.stdout.splitlines() == [line.format("deleted") for line in lines]
    back = run("undelete", gauges, target, cwd=tmp_path)
    assert back.returncode == 0, back.stderr
    assert back.stdout.splitlines() == [line.format("undeleted") for line in lines]
    with kelkit.open(gauges) as kel:
        assert {p: kel.raw.get_data_crc(p) for p in kel} == before


def test_undelete_of_a_series_keeps_blocks_written_since(gauges, tmp_path):
    run("rm", gauges, FLOW1, cwd=tmp_path)
    with kelkit.open(gauges, "a") as kel:
        kel.write_series(FLOW1, hourly("2021-02-10", 3, 5000.0), units="CFS")
    back = run("undelete", gauges, FLOW1, "--csv", cwd=tmp_path)
    assert back.stdout.splitlines() == ["action,pathname", "undeleted,/BASIN/GAUGE1/FLOW/01JAN2021/1HOUR/OBS/"]
    with kelkit.open(gauges) as kel:
        s = kel.read_series(FLOW1)
    assert s.index[0] == pd.Timestamp("2021-01-01 02:00") and s["2021-01-01 02:00"] == 0.0
    assert s["2021-02-10 00:00":"2021-02-10 02:00"].tolist() == [5000.0, 5001.0, 5002.0]


def test_undelete_of_nothing_deleted_fails(gauges, tmp_path):
    done = run("undelete", gauges, FLOW1, cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.startswith(f"kel: {gauges}: {FLOW1}: ")


def test_rm_lists_blocks_in_pathname_and_time_order(tmp_path):
    path = str(tmp_path / "late.kel")
    with kelkit.open(path, "w") as kel:  # written newest first, and one series before the other
        for month in ("2021-03-01", "2021-01-01", "2021-02-01"):
            kel.write_series("/B/Z/FLOW//1HOUR/OBS/", hourly(month, 5))
            kel.write_series("/B/A/FLOW//1HOUR/OBS/", hourly(month, 5))
    months = ["01JAN2021", "01FEB2021", "01MAR2021"]
    expected = [f"would delete,/B/{s}/FLOW/{m}/1HOUR/OBS/" for s in "AZ" for m in months]
    dry = run("rm", path, "/B/*/FLOW/", "--dry-run", "--csv", cwd=tmp_path)
    assert dry.stdout.splitlines()[1:] == expected
    full = run("ls", path, "--full", "--csv", cwd=tmp_path)
    assert [line.split(",")[0] for line in full.stdout.splitlines()[1:]] == [e.split(",")[1] for e in expected]
    text = run("rm", path, "/B/*/FLOW/", cwd=tmp_path)
    assert text.stdout.splitlines() == ["deleted /B/A/FLOW//1HOUR/OBS/ (3 records)",
                                        "deleted /B/Z/FLOW//1HOUR/OBS/ (3 records)"]


# ------------------------------------------------------------ output format

LISTINGS = [
    ("ls", "{f}"),
    ("info", "{f} " + FLOW1),
    ("check", "{f}"),
    ("squeeze", "{f}"),
    ("diff", "{f} {f}"),
    ("rm", "{f} " + FLOW1 + " --dry-run"),
]


@pytest.mark.parametrize("command, args", LISTINGS)
@pytest.mark.parametrize("fmt", ["json", "csv", "ndjson"])
def test_format_option_and_its_short_flags_give_the_same(gauges, tmp_path, command, args, fmt):
    argv = [command, *args.format(f=gauges).split()]
    long = run(*argv, "--format", fmt, cwd=tmp_path)
    short = run(*argv, f"--{fmt}", cwd=tmp_path)
    assert long.returncode == short.returncode == 0, long.stderr + short.stderr
    assert long.stdout == short.stdout
    assert long.stdout == run(*argv, "-F", fmt, cwd=tmp_path).stdout


@pytest.mark.parametrize("command, args", [*LISTINGS, ("cat", "{f} " + FLOW1), ("undelete", "{f} " + FLOW1)])
@pytest.mark.parametrize("flags, named", [
    (["--json", "--csv"], "--json and --csv"),
    (["--csv", "--ndjson"], "--csv and --ndjson"),
    (["--format", "csv", "--json"], "--format csv and --json"),
])
def test_two_output_formats_are_refused(gauges, tmp_path, command, args, flags, named):
    done = run(command, *args.format(f=gauges).split(), *flags, cwd=tmp_path)
    assert done.returncode == 2
    assert f"{named}: give one output format" in done.stderr
    assert done.stdout == ""
    with kelkit.open(gauges) as kel:
        assert FLOW1 in kel  # nothing was done


@pytest.mark.parametrize("fmt, flag", [("json", "--json"), ("ndjson", "--ndjson"), ("csv", "--csv")])
def test_cat_takes_the_shared_format_option(gauges, tmp_path, fmt, flag):
    argv = ["cat", gauges, FLOW1, "--end", "2021-01-01 04:00"]
    assert run(*argv, flag, cwd=tmp_path).stdout == run(*argv, "--format", fmt, cwd=tmp_path).stdout


# ------------------------------------------------------------- output file

@pytest.mark.parametrize("option", ["-o", "--output", "--to"])
def test_export_and_plot_take_one_output_option(gauges, tmp_path, option):
    out = tmp_path / f"flows{option.strip('-')}.csv"
    done = run("export", gauges, option, out, "-f", "/*/*/FLOW/", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert out.read_text().replace('"', "").startswith("file,a,b,c,e,f,time,value,units\n")
    image = tmp_path / f"flow{option.strip('-')}.png"
    done = run("plot", gauges, FLOW1, option, image, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert image.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


# ------------------------------------------------------------------- plot

@pytest.fixture
def svg_env(tmp_path):
    """matplotlib writing SVG text as text, so that labels can be read."""
    config = tmp_path / "mpl"
    config.mkdir()
    (config / "matplotlibrc").write_text("svg.fonttype: none\n")
    return {**os.environ, "MPLCONFIGDIR": str(config)}


def svg_texts(path):
    return [re.sub(r"\s+", " ", t).strip() for t in re.findall(r"<text[^>]*>(.*?)</text>", path.read_text(), re.S)]


@pytest.mark.parametrize("args, wanted, unwanted", [
    ([FLOW1], ["FLOW (CFS)", FLOW1], []),
    ([FLOW1, FLOW2], ["FLOW (CFS)", "gauges.kel", f"{FLOW1} (CFS)", f"{FLOW2} (CFS)"], []),
    ([FLOW1, STAGE], ["FLOW (CFS)", "STAGE (FT)", f"{FLOW1} (CFS)", f"{STAGE} (FT)"], []),
    ([FLOW1, STAGE, "--title", "Gauge 1"], ["FLOW (CFS)", "STAGE (FT)", "Gauge 1"], ["gauges.kel"]),
    ([GRID], ["PRECIP (MM)", "x (column; cell size 2000)", "y (row 0 at the top; cell size 2000)", GRID], []),
    (["-f", "/BASIN/RADAR/"], ["PRECIP (MM)", GRID], []),
    ([RATING], ["FLOW-STAGE (CFS)", "FT"], []),
])
def test_plot_labels_say_what_is_drawn(gauges, tmp_path, svg_env, args, wanted, unwanted):
    out = tmp_path / "plot.svg"
    done = run("plot", gauges, *args, "-o", out, cwd=tmp_path, env=svg_env)
    assert done.returncode == 0, done.stderr
    texts = svg_texts(out)
    for text in wanted:
        assert text in texts
    for text in unwanted:
        assert text not in texts


def test_plot_refuses_a_third_unit(gauges, tmp_path):
    with kelkit.open(gauges, "a") as kel:
        kel.write_series("/BASIN/GAUGE1/TEMP//1HOUR/OBS/", hourly("2021-01-01", 24), units="DEG C")
    done = run("plot", gauges, FLOW1, STAGE, "/BASIN/GAUGE1/TEMP//1HOUR/OBS/", "-o", "p.png", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.startswith(f"kel: {gauges}: /BASIN/GAUGE1/TEMP//1HOUR/OBS/: a third unit (DEG C)")
    assert not (tmp_path / "p.png").exists()


def test_plot_draws_a_grid_with_row_0_at_the_top(tmp_path):
    path = str(tmp_path / "g.kel")
    values = np.zeros((4, 3), dtype=np.float32)
    values[0, :] = 100.0  # the first row stored
    with kelkit.open(path, "w") as kel:
        kel.write_grid(GRID, values, 420, units="MM")
    done = run("plot", path, GRID, "-o", "g.png", "--size", "300x600", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    import matplotlib.image

    image = matplotlib.image.imread(tmp_path / "g.png")[..., :3]
    brightest = image.sum(axis=2)
    column = brightest[:, brightest.shape[1] // 3]  # down through the grid
    rows = np.flatnonzero(np.ptp(image[:, image.shape[1] // 3, :], axis=1) > 0.1)
    assert len(rows), "the grid is drawn"
    colours = image[:, image.shape[1] // 3, :]
    top, bottom = colours[rows[0] + 3], colours[rows[-1] - 3]
    # viridis: the largest value is yellow (much red), the smallest purple
    assert top[0] > 0.8 > bottom[0], (top, bottom, column)


# -------------------------------------------------------- non-KEL files

@pytest.mark.parametrize("command", [["ls"], ["info", "{f}", FLOW1], ["check"], ["snapshot"], ["cat", "{f}", FLOW1]])
def test_a_file_that_is_not_kel_is_named_once(tmp_path, command):
    (tmp_path / "notes.txt").write_text("just text\n" * 100)
    argv = [a.format(f="notes.txt") for a in command]
    if len(argv) == 1:
        argv.append("notes.txt")
    done = run(*argv, cwd=tmp_path)
    assert done.returncode == 1
    line = done.stderr.strip()
    assert line.startswith("kel: notes.txt: ") and line.count("notes.txt") == 1, line
