"""Every writing method, stopped at each of its write, sync and rename
calls, once by an I/O error (EIO) and once by SIGKILL, both injected with
strace into a child process. Whatever the point:

  * a call that met the error raised OSError, and its handle goes on
    writing;
  * the file (and a copy's destination) opens, every record reads what it
    held before or what the call meant to store, and nothing else (a
    pathname the call was adding reads nothing, or its new data);
  * the integrity check finds nothing, before and after a later write;
  * a squeeze leaves nothing beside the file once a later one has run.
"""

import json
import os
import shutil
import textwrap

import numpy as np
import pytest

from faults import SYNC_CALLS, WRITE_CALLS, calls_made, failing_each, run_traced, strace_works
from ovikel import KelFile

pytestmark = pytest.mark.skipif(not strace_works(), reason="strace is missing or cannot trace here")

RENAME_CALLS = ("rename", "renameat", "renameat2")
CALLS = WRITE_CALLS + SYNC_CALLS + RENAME_CALLS

TEXTS = [f"/A/B/C/D/E/T{i}/" for i in range(5)]
SERIES = "/A/B/FLOW/01JAN2020/1HOUR/OBS/"
DELETED = "/A/B/C/D/E/DEL/"
ALIAS = "/A/B/C/D/E/AL/"
LATER = "/L/A/T/E/R/X/"

# The call each method makes, run in the child on `kel` (and `dest`).
METHODS = {
    "write_text": 'kel.write_text("/N/E/W/D/E/TEXT/", "new text")',
    "write_text again": 'kel.write_text("/a/b/c/d/e/t4/", "stored again")',
    "write_ts": 'kel.write_ts("/N/E/W/01JAN2020/1HOUR/TS/", np.arange(50.0), "CFS", "INST-VAL")',
    "write_ts_irregular": 'kel.write_ts_irregular("/N/E/W/01JAN2020/IR-DAY/IRR/", '
                          'np.array([0, 60, 120], dtype=np.int32), np.arange(3.0), 60, "CFS", "INST-VAL")',
    "write_ts_multi": 'kel.write_ts_multi("/N/E/FLOW//1HOUR/MULTI/", np.arange(24 * 40.0), "15JAN2020", 3600, '
                      '"CFS", "INST-VAL")',
    "write_pd": 'kel.write_pd("/N/E/W/D/E/PD/", np.arange(3.0), np.arange(6.0), 2, "FT", "CFS")',
    "write_array": 'kel.write_array("/N/E/W/D/E/ARR/", [1, 2], [1.5], [2.5])',
    "write_location": 'kel.write_location("/N/E/W/D/E/LOC/", 1.0, 2.0, 3.0)',
    "write_grid": 'kel.write_grid("/N/E/W/D/E/GRID/", 420, 3, 2, [float(i) for i in range(6)], "MM", 2000.0)',
    "delete": f'kel.delete("{TEXTS[1]}")',
    "undelete": f'kel.undelete("{DELETED}")',
    "alias_add": f'kel.alias_add("{TEXTS[2]}", "/N/E/W/D/E/ALIAS/")',
    "alias_remove": f'kel.alias_remove("{ALIAS}")',
    "squeeze": "kel.squeeze()",
    "copy_record": f'kel.copy_record("{TEXTS[3]}", dest)',
    "copy_file": "kel.copy_file(dest)",
}

CHILD = textwrap.dedent(
    """
    import json, sys
    import numpy as np
    from ovikel import KelFile

    path, dest_path, call = sys.argv[1:4]
    kel, dest = KelFile.open(path), KelFile.open(dest_path)
    out = []
    try:
        exec(call)
        out.append("done")
    except OSError as error:
        out.append("error " + error.args[0])
        # The handle goes on: a write through it after the failure.
        try:
            kel.write_text("/A/F/T/E/R/X/", "after")
            out.append("wrote after")
        except OSError as again:
            out.append("after: " + again.args[0])
    print(json.dumps(out), flush=True)
    """
)


def crcs(path):
    with KelFile.open(path) as kel:
        return dict(kel.snapshot_crcs())


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    folder = tmp_path_factory.mktemp("matrix")
    path, dest = str(folder / "data.kel"), str(folder / "dest.kel")
    with KelFile.create(path) as kel:
        for name in TEXTS:
            kel.write_text(name, "text of " + name)
        kel.write_ts(SERIES, np.arange(100.0), "CFS", "INST-VAL")
        kel.write_text(DELETED, "deleted " * 300)
        kel.delete(DELETED)
        kel.alias_add(TEXTS[0], ALIAS)
    with KelFile.create(dest) as kel:
        kel.write_text("/D/E/S/T/X/Y/", "already there")
    return path, dest


def run_child(folder, bases, method, inject=None, trace_to=None):
    """Copies of the base files in `folder`, and the method run on them."""
    os.makedirs(folder, exist_ok=True)
    path, dest = os.path.join(folder, "data.kel"), os.path.join(folder, "dest.kel")
    shutil.copyfile(bases[0], path)
    shutil.copyfile(bases[1], dest)
    traced = [path, path + ".tmp", path + ".null", dest, folder]
    result = run_traced(CHILD, [path, dest, METHODS[method]], traced, CALLS, inject=inject, trace_to=trace_to)
    return path, dest, result


def problems_after(path, dest, base, expected):
    """What is wrong with the files after an interrupted call."""
    problems = []
    for file, before, meant in ((path, base[0], expected[0]), (dest, base[1], expected[1])):
        try:
            now = crcs(file)
            with KelFile.open(file) as kel:
                check = kel.check_file()
        except OSError as error:
            return [f"{os.path.basename(file)} does not open: {error}"]
        for name in set(before) | set(meant) | set(now):
            if name in ("/A/F/T/E/R/X/",):
                continue
            # A pathname the call was adding may be listed before a lookup
            # reaches it (its entry written, the link to its bin not yet):
            # it then reads as nothing (checksum 0), as before the call.
            held = (before.get(name), meant.get(name)) + ((0,) if name not in before else ())
            if now.get(name) not in held:
                problems.append(f"{name} in {os.path.basename(file)} holds neither its old nor its new data")
        if check != ["File integrity OK"]:
            problems.append(f"check of {os.path.basename(file)}: {check}")
    # A later write, and the check after it.
    with KelFile.open(path) as kel:
        kel.write_text(LATER, "later")
        if kel.read_text(LATER) != "later":
            problems.append("a later write does not read back")
        if kel.check_file() != ["File integrity OK"]:
            problems.append(f"check after a later write: {kel.check_file()}")
    return problems


@pytest.mark.parametrize("method", list(METHODS))
def test_each_method_stopped_at_each_call(tmp_path, bases, method):
    base = (crcs(bases[0]), crcs(bases[1]))
    path, dest, clean = run_child(str(tmp_path / "clean"), bases, method, trace_to=str(tmp_path / "trace.txt"))
    assert clean.returncode == 0 and json.loads(clean.stdout) == ["done"], clean.stderr
    expected = (crcs(path), crcs(dest))
    calls = calls_made(str(tmp_path / "trace.txt"))
    assert calls, method

    failures = []
    for index, fault in failing_each(calls):
        for action, inject in (("EIO", fault), ("SIGKILL", fault.replace("error=EIO", "signal=SIGKILL"))):
            folder = str(tmp_path / f"{action}-{index}")
            path, dest, result = run_child(folder, bases, method, inject=inject)
            where = f"{action} at call {index} ({calls[index]})"
            if action == "SIGKILL":
                if result.returncode == 0:
                    failures.append(f"{where}: the child was not killed")
                    continue
            else:
                assert result.returncode == 0, (where, result.stderr)
                out = json.loads(result.stdout)
                if not out[0].startswith("error "):
                    failures.append(f"{where}: the call returned normally ({out})")
                elif out[1:] != ["wrote after"]:
                    failures.append(f"{where}: the handle did not go on ({out})")
            failures += [f"{where}: {p}" for p in problems_after(path, dest, base, expected)]
            if method == "squeeze":
                with KelFile.open(path) as kel:
                    kel.squeeze()
                left = sorted(set(os.listdir(folder)) - {"data.kel", "dest.kel"})
                if left:
                    failures.append(f"{where}: a later squeeze left {left}")
    assert not failures, "\n".join(failures)
