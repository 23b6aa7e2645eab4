"""bench/compare.py runs to the end and prints its table (times are not checked)."""

import os
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), os.pardir, "bench", "compare.py")

# Runs the script with the named modules made unimportable.
RUNNER = """
import runpy, sys
for name in sys.argv[1].split(","):
    if name:
        sys.modules[name] = None
script = sys.argv[2]
sys.argv = [script] + sys.argv[3:]
runpy.run_path(script, run_name="__main__")
"""

ROW_LABELS = [
    "series x 96 doubles: write",
    "series x 96 doubles: read shuffled",
    "write_ts_multi",
    "one year window each",
    ": all",
    "filter keeping 1 in 10",
    "write_grid",
    "read_grid, list then np.array",
    "kelkit read_grid_array",
    "squeeze",
    "sqlite3 VACUUM at synchronous OFF",
    "snapshot_crcs",
    "lookup of one small record in",
    "lookup on a fresh handle in",
    "store of one small record on a fresh handle in",
    "peak memory",
    "kelkit read_series",
    "open + read one record + close",
]


def run(*args, hide=""):
    return subprocess.run([sys.executable, "-c", RUNNER, hide, SCRIPT, *args],
                          check=False, capture_output=True, text=True, timeout=600,
                          cwd=os.path.dirname(SCRIPT))


def table(stdout, first="scenario "):
    """The lines of the table whose header starts with `first`, each split
    into its stripped cells."""
    lines = stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(first))
    end = lines.index("", start)
    return [[c.strip() for c in line.split(" | ")] for line in lines[start:end]]


@pytest.mark.parametrize("hide", ["", "h5py,kelkit"], ids=["as installed", "without h5py and kelkit"])
def test_quick_run_prints_the_whole_table(hide, tmp_path):
    done = run("--quick", "--dir", str(tmp_path), hide=hide)
    assert done.returncode == 0, done.stderr
    rows = table(done.stdout)
    assert rows[0][-2:] == ["target (ratio >=)", "met"]
    body = "\n".join(r[0] for r in rows[2:])
    for label in ROW_LABELS:
        assert label in body, label
    assert len(rows) - 2 == 24
    # The scaling table: one line per operation, per record at each size.
    scale = table(done.stdout, "per record ")
    assert [r[0] for r in scale[2:]] == ["write", "read", "catalog", "check", "squeeze"]
    assert all(cell.endswith(" us") for r in scale[2:] for cell in r[1:4])
    if hide:
        assert "h5py cells skipped" in done.stdout
        multi = [r for r in rows if "write_ts_multi" in r[0]][0]
        assert multi[2] == multi[4] == "skipped"
        kelkit_rows = [r for r in rows if "kelkit" in r[0]]
        assert kelkit_rows and all(r[1:] == ["skipped (kelkit not installed)"] for r in kelkit_rows)
        assert all(r[2] == "skipped" for r in rows if "series x 96" in r[0])
    assert os.listdir(tmp_path) == []  # its files are gone


def test_only_runs_the_named_scenarios_and_refuses_unknown_names(tmp_path):
    done = run("--quick", "--only", "crcs,memory", "--dir", str(tmp_path))
    assert done.returncode == 0, done.stderr
    rows = table(done.stdout)[2:]
    assert [r[0].split(" of")[0].split(",")[0] for r in rows] == ["snapshot_crcs", "peak memory"]
    refused = run("--only", "crcs,nothing")
    assert refused.returncode == 2 and "unknown scenario nothing" in refused.stderr
