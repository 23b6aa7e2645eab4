"""The installed `kel` console script, run as a real process: a session
through every subcommand, and the error lines and exit statuses it gives
to a shell."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import kelkit
from cli_files import FLOW1, FLOW2, GRID, NOTE, make_gauges, make_run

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
        (["rm", "copy.kel", FLOW2], lambda out: out == f"deleted {FLOW2} (2 records)\n"),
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
    """`head` takes what it wants and closes the pipe: kel stops quietly
    with the status the shell reports for `ls | head` (pipefail)."""
    make_gauges(str(tmp_path / "gauges.kel"))
    with kelkit.open(tmp_path / "long.kel", "w") as f:
        f.write_series("/A/B/FLOW//15MIN/OBS/", pd.Series(np.arange(100_000) * 0.1, index=pd.date_range(
            "2000-01-01", periods=100_000, freq="15min")))
    shell = subprocess.run(f"set -o pipefail; '{KEL}' cat long.kel /A/B/FLOW//15MIN/OBS/ | head -n 2",
                           shell=True, executable="/bin/bash", cwd=tmp_path, capture_output=True, text=True,
                           timeout=300)
    assert (shell.returncode, shell.stdout, shell.stderr) == (141, "time,value\n2000-01-01T00:00:00,0\n", "")


@pytest.mark.parametrize("args", [
    ["ls", "gauges.kel"], ["ls", "gauges.kel", "--full", "--ndjson"], ["info", "gauges.kel", FLOW1, "--json"],
    ["cat", "gauges.kel", FLOW1], ["cat", "gauges.kel", FLOW1, "--format", "json"],
    ["cat", "gauges.kel", GRID], ["cat", "gauges.kel", NOTE], ["check", "gauges.kel", "--csv"],
    ["diff", "gauges.kel", "copy.kel"], ["rm", "gauges.kel", FLOW2, "--dry-run"], ["squeeze", "copy.kel"],
    ["cp", "gauges.kel", "copy.kel"], ["undelete", "copy.kel", NOTE],
    ["export", "gauges.kel", "--to", "out.csv"], ["ls", "--help"], ["--help"], ["--version"],
])
def test_every_subcommand_stops_quietly_when_its_reader_is_gone(tmp_path, args):
    make_gauges(str(tmp_path / "gauges.kel"))
    make_run(str(tmp_path / "copy.kel"), 1)
    with kelkit.open(tmp_path / "copy.kel", "a") as f:
        f.raw.write_text(NOTE, "x")
        f.delete(NOTE)
    read, write = os.pipe()
    os.close(read)  # the reader is gone before the first write
    try:
        child = subprocess.run([KEL, *args], cwd=tmp_path, stdout=write, stderr=subprocess.PIPE, text=True,
                               timeout=300, stdin=subprocess.DEVNULL)
    finally:
        os.close(write)
    assert (child.returncode, child.stderr) == (141, "")


@pytest.mark.parametrize("module, args", [
    ("rich", ["ls", "gauges.kel"]), ("click", ["ls", "gauges.kel"]), ("pyarrow", ["cat", "gauges.kel", FLOW1]),
    ("matplotlib", ["plot", "gauges.kel", FLOW1, "-o", "p.png"]),
])
def test_without_the_cli_extra_one_line_names_it(tmp_path, module, args):
    """A module of the extra hidden from the real command, as if it were
    not installed."""
    make_gauges(str(tmp_path / "gauges.kel"))
    shim = tmp_path / "shim"
    shim.mkdir()
    (shim / "sitecustomize.py").write_text(
        "import sys\n"
        "class Hide:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        f"        if name.split('.')[0] == {module!r}:\n"
        "            raise ModuleNotFoundError(f'No module named {name!r}', name=name)\n"
        "sys.meta_path.insert(0, Hide())\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(shim), *filter(None, [os.environ.get("PYTHONPATH")])]))
    child = subprocess.run([KEL, *args], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                           env=env, stdin=subprocess.DEVNULL)
    assert child.returncode == 2 and child.stdout == ""
    assert child.stderr == (f"kel: the kel command needs the 'cli' extra (no module named {module!r}): "
                            "pip install 'ovikel[cli]'\n")


def complete(words, cwd):
    """What the command offers for the last of `words`, through click's
    bash completion protocol."""
    env = dict(os.environ, _KEL_COMPLETE="bash_complete", COMP_WORDS=" ".join(words), COMP_CWORD=str(len(words) - 1))
    child = subprocess.run([KEL], cwd=cwd, env=env, capture_output=True, text=True, timeout=300,
                           stdin=subprocess.DEVNULL)
    assert child.returncode == 0 and child.stderr == "", child
    return [line.split(",", 1)[1] for line in child.stdout.splitlines() if line]


@pytest.mark.parametrize("command", [["info"], ["cat"], ["plot", "-o", "x.png"]])
def test_pathnames_complete_from_the_file(tmp_path, command):
    make_gauges(str(tmp_path / "gauges.kel"))
    offered = complete(["kel", *command, "gauges.kel", "/basin/gauge1/fl"], tmp_path)
    assert offered == [FLOW1, "/BASIN/GAUGE1/FLOW/01JAN2021/1HOUR/OBS/", "/BASIN/GAUGE1/FLOW/01FEB2021/1HOUR/OBS/",
                       "/BASIN/GAUGE1/FLOW-STAGE///RATING/"]
    assert complete(["kel", *command, "missing.kel", "/"], tmp_path) == []
