"""A failing device is never hidden. Every write (and read) call of a
write_ts_multi and of a single store, and every write and sync call of a
squeeze, is made to fail in turn (EIO, injected with strace in a child
process): the call raises OSError with the system's message, nothing
stored before is lost, and the same write made again afterwards, through
the same handle, succeeds and reads back exactly."""

import json
import re
import shutil
import textwrap

import numpy as np
import pytest

from faults import READ_CALLS, SYNC_CALLS, WRITE_CALLS, calls_made, failing_each, run_traced, strace_works
from kelbytes import entry_address, header
from kelhash import code_of, fill_slot_bin
from ovikel import KelFile

pytestmark = pytest.mark.skipif(not strace_works(), reason="strace is missing or cannot trace here")

EIO = "Input/output error (os error 5)"
UNITS, KIND = "CFS", "INST-VAL"


def series(seed, n):
    return np.random.default_rng(seed).random(n) * 1000.0


def contents(path):
    """Every listed record's content, read through a fresh handle."""
    out = {}
    with KelFile.open(path) as kel:
        for name, kind in kel.catalog():
            if kind == 300:
                out[name] = kel.read_text(name)
            else:
                values = kel.read_ts(name)
                out[name] = None if values is None else tuple(values)
    return out


# The 100 header words are written at offset 0 in one write of 800 bytes.
HEADER_WRITE = re.compile(r"pwrite64\(\d+, .*, 800, 0\)")


def first_header_write(trace_path, first):
    """Index (among the traced calls) of the first header write from the
    call at index `first` on."""
    with open(trace_path) as fh:
        lines = [line for line in fh if re.match(r"^(?:\d+\s+)?\w+\(", line)]
    return next(i for i in range(first, len(lines)) if HEADER_WRITE.search(lines[i]))


# ---------------------------------------------------------------------------
# write_ts_multi

# A call: pathname, seed of its values, number of values, start, interval.
HOURLY = ["/B/S/FLOW//1HOUR/OBS/", 1, 24 * 70, "15JAN2020", 3600]  # three monthly blocks
OTHER = ["/B/T/FLOW//1HOUR/OBS/", 2, 24 * 70, "15JAN2020", 3600]
AGAIN = ["/B/S/FLOW//1HOUR/OBS/", 3, 24 * 70, "15JAN2020", 3600]  # HOURLY's blocks, new values
LONG = ["/B/L/FLOW//1DAY/OBS/", 4, 365 * 40, "01JAN1950", 86400]  # forty yearly blocks
# Single stores (write_ts): no start date.
SINGLE = ["/B/S/FLOW/01JAN2020/1HOUR/OBS/", 5, 500, None, 3600]  # HOURLY's first block
SINGLE_OTHER = ["/B/U/FLOW/01JAN2020/1HOUR/OBS/", 6, 500, None, 3600]


def write_call(kel, call):
    name, seed, n, start, step = call
    if start is None:
        kel.write_ts(name, series(seed, n), UNITS, KIND)
    else:
        kel.write_ts_multi(name, series(seed, n), start, step, UNITS, KIND)


MULTI_CHILD = textwrap.dedent(
    """
    import json, struct, sys
    import numpy as np
    from ovikel import KelFile

    path, calls, retry = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3] == "retry"
    kel = KelFile.open(path)

    def write(call):
        name, seed, n, start, step = call
        values = np.random.default_rng(seed).random(n) * 1000.0
        try:
            if start is None:
                kel.write_ts(name, values, "CFS", "INST-VAL")
            else:
                kel.write_ts_multi(name, values, start, step, "CFS", "INST-VAL")
            return "done"
        except OSError as error:
            return "error " + error.args[0]

    out = [write(call) for call in calls]
    if retry:
        with open(path, "rb") as raw:
            words = list(struct.unpack("<100q", raw.read(800)))
        with KelFile.open(path) as fresh:
            out.append({"header": words, "crcs": dict(fresh.snapshot_crcs())})
        out.append(write(calls[-1]))
    print(json.dumps(out))
    """
)


def run_multi(path, calls, retry=False, **traced):
    result = run_traced(MULTI_CHILD, [path, json.dumps(calls), "retry" if retry else "once"], [path],
                        WRITE_CALLS + READ_CALLS, **traced)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def fill_bin_of(kel, pathname):
    """Text records in `pathname`'s slot until the bin at the end of the
    slot's chain has no room left for `pathname`'s entry; returns the first
    of them. Long pathnames: fewer of them fill a bin."""
    return fill_slot_bin(kel, code_of(pathname), 7 + (len(pathname) + 7) // 8,
                         lambda i: f"/FILL/{i}/" + "X" * 100 + "/D/E/F/")


def make_file(path, kind):
    with KelFile.create(path) as kel:
        if kind == "full slot bin":
            kel.write_text("/B/S/NOTE///README/", "gauge notes")
            return fill_bin_of(kel, HOURLY[0].replace("//", "/01JAN2020/", 1))
        return None


def without_time(words):
    """Header words but the last write time (word 13)."""
    return words[:13] + words[14:]


def bin_of(path, address):
    h = header(path)
    return (address - h[24]) // h[23]


SCENARIOS = [
    # id, file, calls before on the same handle, the call that fails
    ("empty file", "empty", [], HOURLY),
    ("full slot bin", "full slot bin", [], HOURLY),
    ("second call, new series", "empty", [HOURLY], OTHER),
    ("second call, same blocks", "empty", [HOURLY], AGAIN),
    ("run adds a bin block", "empty", [], LONG),
    ("single store, full slot bin", "full slot bin", [], SINGLE),
    ("single store after another", "empty", [SINGLE], SINGLE_OTHER),
]


@pytest.mark.parametrize("failing", [WRITE_CALLS, READ_CALLS], ids=["writes", "reads"])
@pytest.mark.parametrize("kind, before, call", [s[1:] for s in SCENARIOS], ids=[s[0] for s in SCENARIOS])
def test_write_ts_multi_fails_at_each_call(tmp_path, kind, before, call, failing):
    base = str(tmp_path / "base.kel")
    filler = make_file(base, kind)

    # What the calls leave when nothing fails, and what was there before the
    # failing one.
    expected_path, kept_path = str(tmp_path / "expected.kel"), str(tmp_path / "kept.kel")
    shutil.copyfile(base, kept_path)
    with KelFile.open(kept_path) as kel:
        for c in before:
            write_call(kel, c)
        kept_crcs = dict(kel.snapshot_crcs())
    shutil.copyfile(kept_path, expected_path)
    with KelFile.open(expected_path) as kel:
        write_call(kel, call)
        expected_crcs = dict(kel.snapshot_crcs())
    expected = contents(expected_path)
    own = {name for name in expected_crcs if name not in kept_crcs or expected_crcs[name] != kept_crcs[name]}
    assert own
    # The scenario is what it says.
    if kind == "full slot bin":
        first_block = call[0].replace("//", "/01JAN2020/", 1)
        assert bin_of(expected_path, entry_address(expected_path, first_block)) != \
            bin_of(expected_path, entry_address(expected_path, filler))
    if call is LONG:
        assert header(expected_path)[27] > header(kept_path)[27]

    # The write (or read) calls of the failing call: those after the calls
    # before it.
    probe, trace = str(tmp_path / "probe.kel"), str(tmp_path / "trace.txt")
    shutil.copyfile(base, probe)
    assert run_multi(probe, before, trace_to=trace) == ["done"] * len(before)
    first = len(calls_made(trace))
    shutil.copyfile(base, probe)
    assert run_multi(probe, before + [call], trace_to=trace) == ["done"] * (len(before) + 1)
    header_at = first_header_write(trace, first)
    injections = failing_each(calls_made(trace), first, failing)
    assert len(injections) >= (3 if failing is WRITE_CALLS else 1), injections

    for index, fault in injections:
        path = str(tmp_path / f"failed-{index}.kel")
        shutil.copyfile(base, path)
        out = run_multi(path, before + [call], retry=True, inject=fault)
        assert out[:len(before)] == ["done"] * len(before), fault
        assert out[len(before)] == "error " + EIO, fault
        after_failure, retried = out[len(before) + 1]["crcs"], out[len(before) + 2]
        # Nothing stored before is lost; the call's own blocks hold their
        # old values, their new ones, or are not reachable yet.
        for name, crc in kept_crcs.items():
            if name not in own:
                assert after_failure.get(name) == crc, (fault, name)
        for name, crc in after_failure.items():
            assert name in kept_crcs or name in own, (fault, name)
            if name in own:
                assert crc in (kept_crcs.get(name), expected_crcs[name], 0), (fault, name)
        if index < header_at:
            # Before the header write nothing is claimed.
            assert without_time(out[len(before) + 1]["header"]) == without_time(header(kept_path)), fault
        # The same call again, on the same handle, stores it all.
        assert retried == "done", fault
        assert contents(path) == expected, fault
        with KelFile.open(path) as kel:
            assert kel.check_file() == ["File integrity OK"], fault


# ---------------------------------------------------------------------------
# squeeze

SQUEEZE_CHILD = textwrap.dedent(
    """
    import json, sys
    from ovikel import KelFile

    path, then_write = sys.argv[1], sys.argv[2] == "write"
    other = KelFile.open(path)  # opened before the squeeze, writes after it
    kel = KelFile.open(path)
    out = []
    try:
        kel.squeeze()
        out.append("done")
    except OSError as error:
        out.append("error " + error.args[0])
    if then_write:
        try:
            other.write_text("/A/B/C/D/E/OTHER/", "written by another handle")
            out.append("other wrote")
        except OSError as error:
            out.append("other refused " + error.args[0])
        if repr(kel) == "KelFile(open)":
            kel.write_text("/A/B/C/D/E/SELF/", "written by the squeezing handle")
            out.append("self wrote")
    print(json.dumps(out))
    """
)


@pytest.fixture
def squeezable(tmp_path):
    path = str(tmp_path / "data.kel")
    with KelFile.create(path) as kel:
        for i in range(3):
            kel.write_text(f"/A/B/C/D/E/KEEP{i}/", f"kept {i}")
        kel.write_ts_multi("/A/B/FLOW//1HOUR/OBS/", series(7, 24 * 70), "15JAN2020", 3600, UNITS, KIND)
        kel.write_text("/A/B/C/D/E/GONE/", "x" * 5000)
        kel.delete("/A/B/C/D/E/GONE/")
    return path


def run_squeeze(path, then_write, **traced):
    paths = [path, path + ".tmp", path + ".null"]
    result = run_traced(SQUEEZE_CHILD, [path, "write" if then_write else "none"], paths,
                        WRITE_CALLS + SYNC_CALLS, **traced)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def squeeze_failures(tmp_path, squeezable):
    """The inject faults of every write and sync call of a squeeze of
    `squeezable`, found by tracing one."""
    probe, trace = str(tmp_path / "probe.kel"), str(tmp_path / "trace.txt")
    shutil.copyfile(squeezable, probe)
    assert run_squeeze(probe, False, trace_to=trace) == ["done"]
    calls = calls_made(trace)
    assert set(calls) & set(SYNC_CALLS) and set(calls) & set(WRITE_CALLS), calls
    return [fault for _, fault in failing_each(calls)]


def test_squeeze_fails_at_each_write_and_loses_nothing(tmp_path, squeezable):
    before = contents(squeezable)
    failures = []
    for index, fault in enumerate(squeeze_failures(tmp_path, squeezable)):
        path = str(tmp_path / f"failed-{index}.kel")
        shutil.copyfile(squeezable, path)
        out = run_squeeze(path, True, inject=fault)
        after = contents(path)
        expected = dict(before)
        if "other wrote" in out:
            expected["/A/B/C/D/E/OTHER/"] = "written by another handle"
        elif not out[1].endswith("was replaced by another file since it was opened; nothing was written "
                                 "(open the path again to write to the file now there)"):
            # Only a squeeze that could not mark the file it replaced
            # leaves other handles without leave to follow the path; they
            # then refuse to write rather than write into the old file.
            problems_other = f"the other handle gave {out[1]!r}"
            failures.append(f"{fault}: {problems_other}")
        if "self wrote" in out:
            expected["/A/B/C/D/E/SELF/"] = "written by the squeezing handle"
        problems = []
        if out[0] != "error " + EIO:
            problems.append(f"the squeeze gave {out[0]!r}")
        if after != expected:
            lost = sorted(set(expected) - set(after))
            problems.append(f"lost {lost}" if lost else "records changed")
        if problems:
            failures.append(f"{fault}: " + "; ".join(problems))
    assert not failures, "\n".join(failures)
