"""The installed `kel` console script, run as a real process: a session
through every subcommand, and the error lines and exit statuses it gives
to a shell."""

import os
import shutil
import subprocess
import sys

import pandas as pd
import pytest

from cli_files import FLOW1, FLOW2, GRID, make_gauges, make_run

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")


def run(*args, cwd):
    assert KEL, "the kel console script is not installed"
    return subprocess.run([KEL, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)


def test_a_session_through_every_subcommand(tmp_path):
    make_gauges(str(tmp_path / "gauges.kel"))
    make_run(str(tmp_path / "run1.kel"), 1)
    steps = [
        (["ls", "gauges.kel"], lambda out: FLOW1 in out and "regular" in out),
        (["info", "gauges.kel", FLOW1], lambda out: "1414" in out),
        (["cat", "gauges.kel", FLOW2, "--end", "2021-01-01 03:00"],
         lambda out: out == "time,value\n2021-01-01T02:00:00,1000\n2021-01-01T03:00:00,1001\n"),
        (["plot", "gauges.kel", GRID, "-o", "grid.png", "--size", "300x200"],
         lambda out: os.path.getsize(tmp_path / "grid.png") > 0),
        (["check", "gauges.kel", "run1.kel"], lambda out: out == "gauges.kel: OK\nrun1.kel: OK\n"),
        (["cp", "gauges.kel", "copy.kel", "/BASIN/GAUGE2/"], lambda out: out == "2 records copied to copy.kel\n"),
        (["rm", "copy.kel", FLOW2], lambda out: out.count("deleted") == 2),
        (["squeeze", "copy.kel"], lambda out: "copy.kel" in out),
        (["diff", "gauges.kel", "copy.kel"], lambda out: out.count("removed") == 8),
        (["export", "gauges.kel", "run1.kel", "--to", "all.parquet", "-j", "2"],
         lambda out: out == "wrote 5767 rows of 6 series from 2 files to all.parquet\n"),
    ]
    for args, ok in steps:
        result = run(*args, cwd=tmp_path)
        assert result.returncode == 0 and result.stderr == "" and ok(result.stdout), (args, result)
    frame = pd.read_parquet(tmp_path / "all.parquet")
    assert len(frame) == 2 * 1414 + 59 + 3 * 24 * 40


@pytest.mark.parametrize("args, status, line", [
    (["ls", "missing.kel"], 1, "kel: missing.kel: no such file"),
    (["ls", "gauges.kel", "FLOW"], 2, "Error: Invalid value for '[FILTER]'"),
    (["cat", "gauges.kel", "/NO/SUCH/FLOW//1HOUR/OBS/"], 1, "kel: gauges.kel: /NO/SUCH/FLOW//1HOUR/OBS/: no such record"),
    (["check", "damaged.kel"], 1, "kel: damaged.kel: Not a valid KEL7 file"),
    (["export", "gauges.kel", "damaged.kel", "--to", "out.csv", "-j", "2"], 1, "kel: damaged.kel: Not a valid KEL7 file"),
])
def test_failures_seen_from_a_shell(tmp_path, args, status, line):
    make_gauges(str(tmp_path / "gauges.kel"))
    (tmp_path / "damaged.kel").write_bytes(b"\xff" * 4096)
    result = run(*args, cwd=tmp_path)
    assert result.returncode == status
    assert "Traceback" not in result.stderr
    if status == 1:
        assert result.stderr.splitlines() == [result.stderr.strip()] and result.stderr.startswith(line)
    else:
        assert line in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["damaged.kel", "gauges.kel"]


def test_output_into_a_closed_pipe_ends_quietly(tmp_path):
    make_gauges(str(tmp_path / "gauges.kel"))
    shell = subprocess.run(f"'{KEL}' cat gauges.kel {FLOW1} | head -n 2", shell=True, cwd=tmp_path,
                           capture_output=True, text=True, timeout=300)
    assert shell.stdout == "time,value\n2021-01-01T02:00:00,0\n" and "Traceback" not in shell.stderr
