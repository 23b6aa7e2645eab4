"""A handle whose file is no longer the file at its path: removed, or
another file moved there. Every writing method refuses before it writes,
with an OSError naming the path, so no write lands in a file that no later
opening sees; a squeeze through another handle is followed. A file cut
short by another program is named as such. A squeeze killed at any of its
calls leaves a file that opens, reads and checks clean."""

import os
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from faults import STRACE, child_env, strace_works
from kelbytes import entry_address, write_words
from ovikel import KelFile

NAME = "/A/B/C/D/E/F/"

WRITERS = {
    "write_text": lambda kel: kel.write_text("/N/E/W/D/E/F/", "new"),
    "write_ts": lambda kel: kel.write_ts("/N/E/W/01JAN2020/1HOUR/F/", np.arange(3.0), "CFS", "INST-VAL"),
    "write_ts_multi": lambda kel: kel.write_ts_multi("/N/E/W//1HOUR/F/", np.arange(30.0), "01JAN2020", 3600,
                                                     "CFS", "INST-VAL"),
    "write_pd": lambda kel: kel.write_pd("/N/E/W/D/E/PD/", np.arange(2.0), np.arange(2.0), 1, "FT", "CFS"),
    "delete": lambda kel: kel.delete(NAME),
    "alias_add": lambda kel: kel.alias_add(NAME, "/N/E/W/D/E/AL/"),
    "squeeze": lambda kel: kel.squeeze(),
}


@pytest.fixture
def path(tmp_path):
    p = str(tmp_path / "data.kel")
    with KelFile.create(p) as kel:
        kel.write_text(NAME, "mine")
        kel.write_text("/A/B/C/D/E/GONE/", "gone")
        kel.delete("/A/B/C/D/E/GONE/")
    return p


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("how", ["replaced", "removed", "renamed"])
def test_a_writer_refuses_a_file_no_longer_at_its_path(path, tmp_path, writer, how):
    other = str(tmp_path / "other.kel")
    with KelFile.create(other) as kel:
        kel.write_text("/O/T/H/E/R/X/", "other")
    with KelFile.open(path) as kel:
        if how == "replaced":
            os.rename(other, path)  # mv other.kel data.kel
            message = f"KEL file {path} was replaced by another file since it was opened; nothing was written"
        elif how == "removed":
            os.remove(path)
            message = f"KEL file {path} was removed or renamed since it was opened; nothing was written"
        else:
            os.rename(path, str(tmp_path / "moved.kel"))
            message = f"KEL file {path} was removed or renamed since it was opened; nothing was written"
        with pytest.raises(OSError) as raised:
            WRITERS[writer](kel)
        assert raised.value.args[0].startswith(message)
        # Reads go on from the open file.
        assert kel.read_text(NAME) == "mine"
    if how == "replaced":
        with KelFile.open(path) as kel:
            assert kel.catalog() == [("/O/T/H/E/R/X/", 300)]
    elif how == "renamed":
        with KelFile.open(str(tmp_path / "moved.kel")) as kel:
            assert [n for n, _ in kel.catalog()] == [NAME]
            assert kel.check_file() == ["File integrity OK"]


def test_copy_refuses_a_destination_that_was_replaced(path, tmp_path):
    dest_path, other = str(tmp_path / "dest.kel"), str(tmp_path / "other.kel")
    KelFile.create(other).close()
    with KelFile.open(path) as kel, KelFile.create(dest_path) as dest:
        os.rename(other, dest_path)
        for copy in (lambda: kel.copy_record(NAME, dest), lambda: kel.copy_file(dest)):
            with pytest.raises(OSError, match="was replaced by another file since it was opened"):
                copy()
    with KelFile.open(dest_path) as dest:
        assert dest.catalog() == []


def test_a_relative_path_stays_the_file_after_a_chdir(path, tmp_path, monkeypatch):
    monkeypatch.chdir(os.path.dirname(path))
    with KelFile.open("data.kel") as kel:
        elsewhere = tmp_path / "elsewhere"
        elsewhere.mkdir()
        monkeypatch.chdir(elsewhere)
        kel.write_text("/A/F/T/E/R/C/", "after chdir")
    with KelFile.open(path) as kel:
        assert kel.read_text("/A/F/T/E/R/C/") == "after chdir"


def test_a_squeeze_through_another_handle_is_followed(path):
    with KelFile.open(path) as kel, KelFile.open(path) as other:
        kel.squeeze()
        other.write_text("/A/F/T/E/R/S/", "after the squeeze")
        kel.write_text("/A/F/T/E/R/K/", "through the squeezer")
    with KelFile.open(path) as kel:
        assert kel.read_text("/A/F/T/E/R/S/") == "after the squeeze"
        assert kel.read_text("/A/F/T/E/R/K/") == "through the squeezer"
        assert kel.check_file() == ["File integrity OK"]


def test_a_file_cut_short_is_named_as_such(path):
    with KelFile.open(path) as kel:
        kel.write_text("/L/A/S/T/X/Y/", "x" * 4000)
        os.truncate(path, os.path.getsize(path) - 2000)
        with pytest.raises(OSError, match=f"KEL file {path} is shorter than its header says: end of data "):
            kel.write_text("/N/E/X/T/X/Y/", "next")


# --- leftovers of stores that did not finish, against damage


def test_an_entry_that_leads_to_no_record_is_a_finding(path):
    write_words(path, entry_address(path, NAME) + 3, [0])
    with KelFile.open(path) as kel:
        assert kel.check_file() == [f"Entry without a record for {NAME}: info address 0"]


# --- a squeeze killed at each of its calls

SQUEEZE = "import sys; from ovikel import KelFile; KelFile.open(sys.argv[1]).squeeze()"
SQUEEZE_CALLS = "pwrite64,pwritev,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,openat,close"


def traced_calls(path):
    trace = path + ".trace"
    subprocess.run([STRACE, "-f", "-qq", "-o", trace, "-P", path, "-P", path + ".tmp", "-P", path + ".null",
                    "-P", os.path.dirname(path), "-e", "trace=" + SQUEEZE_CALLS, sys.executable, "-c", SQUEEZE,
                    path], check=True, env=child_env(), capture_output=True)
    names = []
    with open(trace) as fh:
        for line in fh:
            head = line.split("(", 1)[0].split()
            if head and "resumed" not in line:
                names.append(head[-1])
    os.remove(trace)
    return names


@pytest.mark.skipif(not strace_works(), reason="strace is missing or cannot trace here")
def test_a_squeeze_killed_at_any_call_leaves_a_file_that_opens(path, tmp_path):
    with KelFile.open(path) as kel:
        kel.write_ts("/A/B/FLOW/01JAN2020/1HOUR/OBS/", np.arange(100.0), "CFS", "INST-VAL")
        kel.alias_add(NAME, "/A/B/C/D/E/ALIAS/")
    probe = str(tmp_path / "probe" / "data.kel")
    os.makedirs(os.path.dirname(probe))
    shutil.copyfile(path, probe)
    calls = traced_calls(probe)
    assert {"rename", "fsync"} <= set(calls) or {"renameat2", "fsync"} <= set(calls), calls
    seen, failures = {}, []
    for index, name in enumerate(calls):
        seen[name] = seen.get(name, 0) + 1
        folder = tmp_path / f"kill-{index}"
        folder.mkdir()
        p = str(folder / "data.kel")
        shutil.copyfile(path, p)
        result = subprocess.run(
            [STRACE, "-f", "-qq", "-o", "/dev/null", "-P", p, "-P", p + ".tmp", "-P", p + ".null",
             "-P", str(folder), "-e", "trace=" + SQUEEZE_CALLS,
             "-e", f"inject={name}:signal=SIGKILL:when={seen[name]}", sys.executable, "-c", SQUEEZE, p],
            env=child_env(), capture_output=True, text=True)
        where = f"SIGKILL at {name} #{seen[name]} (call {index})"
        if result.returncode == 0:
            failures.append(f"{where}: not killed")
            continue
        try:
            with KelFile.open(p) as kel:
                texts = (kel.read_text(NAME), kel.read_text("/A/B/C/D/E/ALIAS/"))
                series = kel.read_ts("/A/B/FLOW/01JAN2020/1HOUR/OBS/")
                check = kel.check_file()
            if texts != ("mine", "mine") or series is None or list(series) != list(np.arange(100.0)):
                failures.append(f"{where}: records changed")
            if check != ["File integrity OK"]:
                failures.append(f"{where}: {check}")
            with KelFile.open(p) as kel:  # a later squeeze removes the leftovers
                kel.squeeze()
            if sorted(os.listdir(folder)) != ["data.kel"]:
                failures.append(f"{where}: left {sorted(os.listdir(folder))}")
        except OSError as error:
            failures.append(f"{where}: {error}")
    assert not failures, "\n".join(failures)
