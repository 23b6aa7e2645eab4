"""Ctrl-C during `kel export -j 2`, as a terminal sends it: SIGINT to the
command's whole process group, the workers included. The command ends as
the single-process export does ("Aborted!", status 1), without a
traceback, leaves no output and no work directory, and no worker behind."""

import glob
import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pandas as pd
import pytest

import kelkit

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")
FILES = 8
WAIT = 120  # seconds; a bound on every wait below, never a measurement


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """FILES copies of a file of 10 hourly series of three years each: an
    export that keeps its workers busy for a while."""
    directory = tmp_path_factory.mktemp("runs")
    first = directory / "run0.kel"
    rng = np.random.default_rng(7)
    with kelkit.open(first, "w") as kel:
        for j in range(10):
            index = pd.date_range("2000-01-01", periods=24 * 365 * 3, freq="h")
            kel.write_series(f"/A/S{j}/FLOW//1HOUR/OBS/", pd.Series(rng.random(index.size), index=index),
                             units="CFS", data_type="INST-VAL")
    for i in range(1, FILES):
        shutil.copyfile(first, directory / f"run{i}.kel")
    return directory


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def _wait_for(condition, process):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        if process.poll() is not None:
            pytest.fail(f"kel export ended before the interrupt: {process.communicate()}")
        time.sleep(0.02)
    pytest.fail("kel export did not reach the point to interrupt")


def _workers_started(process, directory):
    return _children(process.pid)


def _parts_written(process, directory):
    return _children(process.pid) if glob.glob(str(directory / ".out.csv.*" / "part.*")) else []


@pytest.mark.skipif(not os.path.exists("/proc/self/task"), reason="reads worker processes from /proc")
@pytest.mark.parametrize("moment", [_workers_started, _parts_written], ids=["start-up", "workers-running"])
def test_ctrl_c_during_a_parallel_export_ends_quietly(runs, moment):
    assert KEL, "the kel console script is not installed"
    inputs = sorted(os.path.basename(p) for p in glob.glob(str(runs / "run*.kel")))
    process = subprocess.Popen([KEL, "export", *inputs, "--to", "out.csv", "-j", "2"], cwd=runs,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                               start_new_session=True, text=True)
    try:
        workers = _wait_for(lambda: moment(process, runs), process)
        os.killpg(process.pid, signal.SIGINT)
        out, err = process.communicate(timeout=WAIT)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    assert "Traceback" not in err and "KeyboardInterrupt" not in err, err
    assert (process.returncode, out, err.strip()) == (1, "", "Aborted!")  # as click ends a command
    assert not os.path.lexists(runs / "out.csv")
    assert glob.glob(str(runs / ".out.csv.*")) == []
    for pid in workers:  # ended by the command, not left to run on
        assert not os.path.exists(f"/proc/{pid}") or _state(pid) == "Z", pid


def _state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "Z"
