"""The squeeze's rebuild, killed (SIGKILL) or failing (EIO) at each of its
write and sync calls. The rebuild writes records in large sequential writes
(one straight from the record for a record larger than its buffer), skips
over bin blocks, then writes the blocks, the hash table and the header and
forces the file to the device; the swap follows. Whatever call stops it,
the path names a complete file holding every live record, and a failed
call is reported, never made again."""

import os
import shutil

import numpy as np
import pytest

from faults import SYNC_CALLS, WRITE_CALLS, calls_made, failing_each, run_traced, strace_works
from kelhash import distinct_slot_pathnames
from ovikel import KelFile

pytestmark = pytest.mark.skipif(not strace_works(), reason="strace is missing or cannot trace here")

EIO = "Input/output error (os error 5)"

CHILD = """
import sys
from ovikel import KelFile
kel = KelFile.open(sys.argv[1])
try:
    kel.squeeze()
    print("done")
except OSError as error:
    print("error " + error.args[0])
print(repr(kel))
"""


def contents(path):
    """Every listed record's content, read through a fresh handle."""
    out = {}
    with KelFile.open(path) as kel:
        for name, kind in kel.catalog():
            out[name] = kel.read_text(name) if kind == 300 else tuple(kel.read_ts(name))
    return out


@pytest.fixture(scope="module")
def squeezable(tmp_path_factory):
    """A file whose rebuild takes every kind of write: more than a buffer of
    small records (a flush in the middle), a record larger than the buffer
    (written on its own), more fresh bins than a bin block holds (a block
    skipped over), then the blocks, the table and the header."""
    path = str(tmp_path_factory.mktemp("build") / "data.kel")
    rng = np.random.default_rng(7)
    with KelFile.create(path) as kel:
        for name in distinct_slot_pathnames(40, template="/SPREAD/P{}/C/D/E/F/"):
            kel.write_ts(name, rng.random(40_000), "CFS", "INST-VAL")
            kel.write_text(name.replace("SPREAD", "GONE"), "dead " * 50)
            kel.delete(name.replace("SPREAD", "GONE"))
        kel.write_ts("/BIG/ONE/C/D/E/F/", rng.random(1_200_000), "CFS", "INST-VAL")
    return path


def run_squeeze(path, **traced):
    return run_traced(CHILD, [path], [path + ".tmp"], WRITE_CALLS + SYNC_CALLS, **traced)


@pytest.fixture(scope="module")
def rebuild_calls(squeezable, tmp_path_factory):
    """The write and sync calls the rebuild makes on PATH.tmp, in order."""
    folder = tmp_path_factory.mktemp("probe")
    probe, trace = str(folder / "probe.kel"), str(folder / "trace.txt")
    shutil.copyfile(squeezable, probe)
    done = run_squeeze(probe, trace_to=trace)
    assert done.returncode == 0 and done.stdout.split("\n")[0] == "done", done.stderr
    calls = calls_made(trace)
    # A flush, the large record's own write, blocks, table, header, sync.
    assert calls.count("pwrite64") >= 5 and "pwritev" in calls and "fsync" in calls, calls
    return calls


@pytest.mark.parametrize("action", ["fail", "kill"])
def test_rebuild_stopped_at_each_call_keeps_a_whole_file(action, squeezable, rebuild_calls, tmp_path):
    before = contents(squeezable)
    with open(squeezable, "rb") as fh:
        old_bytes = fh.read()
    problems = []
    for index, fault in failing_each(rebuild_calls):
        if action == "kill":
            fault = fault.replace("error=EIO", "signal=SIGKILL")
        path = str(tmp_path / f"stopped-{index}.kel")
        shutil.copyfile(squeezable, path)
        result = run_squeeze(path, inject=fault)
        lines = result.stdout.splitlines()
        if action == "fail":
            # Reported once, the old file kept whole, the handle on it.
            if lines != ["error " + EIO, "KelFile(open)"]:
                problems.append(f"{fault}: gave {lines!r}")
        elif result.returncode == 0:
            problems.append(f"{fault}: the child was not killed ({lines!r})")
        # Until the rename nothing touched the file under the path.
        with open(path, "rb") as fh:
            if fh.read() != old_bytes:
                problems.append(f"{fault}: the file under the path changed")
        if contents(path) != before:
            problems.append(f"{fault}: records changed")
        os.remove(path)
    assert not problems, "\n".join(problems)
