"""Files of long slot chains: a handle that has walked enough of them keeps
an index of every entry by pathname hash. Whatever the index holds, every
lookup must give what a walk of the chain gives at some moment of the call,
and every store must leave the file word for word as a handle without an
index would (the same entries in the same places). Other writers are real
processes, some of them taking a writer's steps one at a time under the
file's lock."""

import itertools
import os
import shutil
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from faults import STRACE, calls_made, child_env, failing_each, run_traced, strace_works
from kelbytes import bin_entries, file_size, header, read_words
from kelhash import code_of, reference_hash
from ovikel import KelFile

PREFIX = "/LARGE/INDEX/"  # 13 bytes: the pieces after it start on whole 13-bit groups


def slot_names(letters, count):
    """`count` pathnames sharing one slot (reordering 13-byte pieces that
    start at multiples of 13 bytes keeps the xor of 13-bit groups)."""
    pieces = [letter * 12 + "Z" for letter in letters]
    orders = itertools.islice(itertools.permutations(pieces), count)
    return [PREFIX + "".join(order) + "/D/E/F/" for order in orders]


def colliding(name):
    """Another pathname with the same pathname_hash: the two bytes after
    the prefix go from (c, d) to (c + 1, d - 31)."""
    i = len(PREFIX)
    c, d = name[i], name[i + 1]
    other = name[:i] + chr(ord(c) + 1) + chr(ord(d) - 31) + name[i + 2:]
    assert reference_hash(other.encode()) == reference_hash(name.encode())
    return other


# Three slots of 100 pathnames: chains of ten bins of 11 entries, long
# enough for the index.
SLOTS = [slot_names(letters, 100) for letters in ("QRSTU", "KLMNO", "EFGHI")]
assert len({code_of(group[0]) for group in SLOTS}) == 3
ALL = [name for group in zip(*SLOTS) for name in group]
# Pathnames never stored at first whose hash equals a stored one's.
TWINS = {name: colliding(name) for name in SLOTS[0][:3]}


def text(name, tag):
    return f"{name}|{tag}"


def fill(path, names=ALL, tag="old"):
    with KelFile.create(path) as kel:
        for name in names:
            kel.write_text(name, text(name, tag))


def layout(path):
    """What must not depend on the index: every entry (pathname, status,
    info address, record type) in walk order, and the file's size."""
    return bin_entries(path), file_size(path)


# Workloads: (operation, pathname, tag) steps after the three slots are
# filled. "other" steps are stores through a second handle.
def rewrites():
    return [("write", name, "new") for name in ALL[::4]] + [("write", name.lower(), "low") for name in ALL[1::9]]


def appends():
    more = [slot_names(letters, 110)[100:] for letters in ("QRSTU", "KLMNO", "EFGHI")]
    return [("write", name, "more") for group in zip(*more) for name in group]


def collisions():
    steps = []
    for name, twin in TWINS.items():
        steps += [("write", twin, "twin"), ("write", name, "again"), ("write", twin, "twin2")]
    return steps


def interleaved():
    steps = []
    for i, (op, name, tag) in enumerate(appends() + rewrites()):
        steps.append(("other" if i % 7 == 3 else op, name, tag))
    return steps


WORKLOADS = {"rewrites": rewrites, "appends": appends, "collisions": collisions, "another writer": interleaved}


def run_steps(path, steps, one_handle):
    with KelFile.open(path) as other:
        kel = KelFile.open(path) if one_handle else None
        for op, name, tag in steps:
            if op == "other":
                other.write_text(name, text(name, tag))
            elif one_handle:
                kel.write_text(name, text(name, tag))
                # A read between stores: the handle's lookups use the index
                # its stores keep.
                assert kel.read_text(name) == text(name, tag)
            else:
                with KelFile.open(path) as fresh:
                    fresh.write_text(name, text(name, tag))
        if kel is not None:
            kel.close()


@pytest.mark.parametrize("workload", WORKLOADS)
def test_stores_through_a_long_lived_handle_place_entries_as_without_an_index(tmp_path, workload):
    steps = WORKLOADS[workload]()
    results = {}
    for one_handle in (True, False):
        path = str(tmp_path / f"{one_handle}.kel")
        fill(path)
        run_steps(path, steps, one_handle)
        results[one_handle] = layout(path)
        expected = {name.upper(): text(name, "old") for name in ALL}
        for _, name, tag in steps:
            expected[name.upper()] = text(name, tag)
        with KelFile.open(path) as kel:
            for name, value in expected.items():
                assert kel.read_text(name) == value
            assert kel.check_file() == ["File integrity OK"]
    assert results[True] == results[False]


def read_calls():
    with open("/proc/self/io", "rb") as fh:
        return int(dict(line.split(b": ") for line in fh.read().splitlines())[b"syscr"])


def test_a_writer_with_an_index_answers_a_miss_in_its_long_chain_without_walking_it(tmp_path):
    path = str(tmp_path / "f.kel")
    fill(path)
    absent = slot_names("QRSTU", 120)[119]
    with KelFile.open(path) as kel:
        for name in slot_names("QRSTU", 115)[100:110]:
            kel.write_text(name, "x")  # chain walks enough to build the index
        before = read_calls()
        for name in slot_names("QRSTU", 115)[110:115]:
            kel.write_text(name, "y")
            assert kel.read_text(absent) is None
        # Per round: the header under the lock, then the header twice for
        # the miss (the call's, and the catch-up that confirms it). A walk
        # of the ten bins of the chain would read at least six more.
        assert (read_calls() - before) / 5 <= 4


@pytest.mark.parametrize("exact", [True, False], ids=["header unchanged", "header changed since"])
def test_a_pathname_whose_hash_equals_a_stored_ones_is_not_found(tmp_path, exact):
    path = str(tmp_path / "f.kel")
    fill(path)
    with KelFile.open(path) as kel, KelFile.open(path) as other:
        for name in slot_names("KLMNO", 115)[100:115]:
            kel.write_text(name, "x")
        if not exact:
            other.write_text("/ELSEWHERE/A/B/C/D/E/", "z")
        for name, twin in TWINS.items():
            assert kel.read_text(twin) is None
            assert kel.record_type(twin) == 0
            assert kel.read_text(name) == text(name, "old")


# A writer's steps under the lock, one at a time, in another process: it
# takes the lock, writes a header with one more record, waits, then
# writes one bin entry (a rewrite in place or a new entry appended to a
# chain) and lets go.
STEPWISE = """
    import fcntl, os, struct, sys
    path, address, words = sys.argv[1], int(sys.argv[2]), [int(w) for w in sys.argv[3].split(",")]
    fd = os.open(path, os.O_RDWR)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLKW, struct.pack("hh4xqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))
    h = list(struct.unpack("<100q", os.pread(fd, 800, 0)))
    h[3] += 1
    h[13] += 1
    os.pwrite(fd, struct.pack("<100q", *h), 0)
    print("header", flush=True)
    sys.stdin.readline()
    os.pwrite(fd, struct.pack(f"<{len(words)}q", *words), 8 * address)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hh4xqqi4x", fcntl.F_UNLCK, 0, 0, 0, 0))
    print("done", flush=True)
    sys.stdin.readline()
"""


def chain_end(path, name):
    """Where a new entry of `name`'s slot goes: the end of the entries of
    the last bin of its chain (bins of 200 words, link in the last word)."""
    h = header(path)
    address = read_words(path, h[19] + code_of(name))[0]
    while True:
        bin_words = read_words(path, address, 200)
        m = 0
        while m + 7 <= 200 and bin_words[m] != 0:
            m += 7 + (bin_words[m + 2] >> 32)
        if bin_words[199] == 0 or m >= 199:
            return address + m
        address = bin_words[199]


def entry_words(name, info, status=1, record_type=300):
    raw = name.encode()
    w = (len(raw) + 7) // 8
    packed = struct.unpack(f"<{w}q", raw.ljust(8 * w, b"\0"))
    return [reference_hash(raw), status, (w << 32) | len(raw), info, record_type, 1, 0, *packed]


ABSENT = slot_names("KLMNO", 120)[110:120] + slot_names("EFGHI", 120)[110:120]


def start(script, *args):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=child_env())


@pytest.mark.parametrize("change", ["rewrite in place", "new entry"])
def test_no_index_is_built_or_trusted_while_a_writer_is_between_its_header_and_its_entry(tmp_path, change):
    path = str(tmp_path / "f.kel")
    fill(path)
    donor = SLOTS[2][5]
    from kelbytes import entry_address, info_address
    with KelFile.open(path) as kel:
        kel.write_text(donor, "donor")
    donor_info = info_address(path, donor)
    if change == "rewrite in place":
        target = SLOTS[0][40]
        address = entry_address(path, target)
        words = entry_words(target, donor_info)[:7]
        before = text(target, "old")
    else:
        target = slot_names("QRSTU", 101)[100]
        address = chain_end(path, target)
        words = entry_words(target, donor_info)
        before = None
    probes = SLOTS[1][:12] + SLOTS[0][:12]
    with KelFile.open(path) as reading, KelFile.open(path) as other:
        # Lookups whose chain images another writer keeps dropping: the
        # reader walks chains until it builds its index.
        for i, name in enumerate(probes):
            other.write_text(SLOTS[2][i], text(SLOTS[2][i], "old"))
            assert reading.read_text(name) == text(name, "old")
        assert reading.read_text(target) == before
        writer = start(STEPWISE, path, address, ",".join(map(str, words)))
        try:
            assert writer.stdout.readline() == "header\n"
            # Between the writer's header and its entry: misses walk their
            # chains, enough of them to build an index, which must not be
            # built now (it would lack the entry about to be written).
            for name in ABSENT:
                assert reading.read_text(name) is None
            for name in probes:
                assert reading.read_text(name) == text(name, "old")
            assert reading.read_text(target) == before
            writer.stdin.write("go\n")
            writer.stdin.flush()
            assert writer.stdout.readline() == "done\n"
            assert reading.read_text(target) == "donor"
            for name in probes:
                assert reading.read_text(name) == text(name, "old")
            assert reading.read_text(target) == "donor"
        finally:
            writer.stdin.write("end\n")
            writer.stdin.flush()
            writer.communicate(timeout=60)
        assert writer.returncode == 0


# Rewrites pathnames round after round, new ones appearing as it goes,
# squeezing now and then; notes in `marks` the round of each write once
# its call has returned.
ROUNDS = """
    import sys
    import numpy as np
    from ovikel import KelFile
    from test_large_index import ALL, text
    path, marks_path, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    marks = np.memmap(marks_path, dtype=np.int64, mode="r+", shape=(len(ALL),))
    with KelFile.open(path) as kel:
        for r in range(1, rounds + 1):
            for i, name in enumerate(ALL):
                if i >= 12 * r:
                    break
                if (i + r) % 3 == 0:
                    kel.write_text(name, text(name, r))
                    marks[i] = r
            if r % 25 == 0:
                kel.squeeze()
    marks.flush()
"""


def test_a_long_lived_reader_reads_only_values_written_for_each_pathname_while_another_process_writes(tmp_path):
    path = str(tmp_path / "f.kel")
    fill(path, ALL[:150], tag=0)
    marks_path = str(tmp_path / "marks")
    marks = np.memmap(marks_path, dtype=np.int64, mode="w+", shape=(len(ALL),))
    marks[:] = -1
    marks[:150] = 0
    marks.flush()
    writer = start(ROUNDS, path, marks_path, 60)
    rng = np.random.default_rng(3)
    lookups = 0
    with KelFile.open(path) as kel:
        while writer.poll() is None or lookups < 2000:
            i = int(rng.integers(len(ALL)))
            name = ALL[i]
            written_before = int(marks[i])
            got = kel.read_text(name)
            lookups += 1
            if written_before < 0:
                assert got is None or got.startswith(name + "|")
                continue
            assert got is not None and got.startswith(name + "|"), (name, got)
            assert int(got.split("|")[1]) >= written_before, (name, got, written_before)
    out, err = writer.communicate(timeout=300)
    assert writer.returncode == 0, err
    with KelFile.open(path) as kel:
        for i, name in enumerate(ALL):
            if marks[i] >= 0:
                assert kel.read_text(name) == text(name, int(marks[i]))


# Stores killed or failing at each write call, in a handle whose index is
# in use: nothing stored before is lost, no pathname leads to other data,
# and the store made again afterwards succeeds.
FAULT_CHILD = textwrap.dedent(
    """
    import sys
    from ovikel import KelFile
    sys.path.insert(0, sys.argv[4])
    from test_large_index import slot_names
    path, target, then = sys.argv[1:4]
    warm = slot_names("EFGHI", 112)[100:112]
    with KelFile.open(path) as kel:
        for name in warm:
            kel.write_text(name, "warm " + name)
        if target == "-":
            sys.exit(0)
        try:
            kel.write_text(target, "new text")
        except OSError as error:
            print("failed:", error, flush=True)
            kel.write_text(then, "after")
            kel.write_text(target, "new text")
            print("recovered", flush=True)
        else:
            print("done", flush=True)
    """
)

WRITES = ["pwrite64", "pwritev"]
FAULT_TARGETS = {
    "new entry at a long chain's tail": slot_names("QRSTU", 101)[100],
    "rewrite in place": SLOTS[1][30].lower(),
    "fresh slot": "/FRESH/SLOT/C/D/E/F/",
}


@pytest.mark.skipif(not strace_works(), reason="strace is missing or cannot trace here")
@pytest.mark.parametrize("action", ["fail", "kill"])
@pytest.mark.parametrize("target", FAULT_TARGETS)
def test_a_store_through_the_index_interrupted_at_each_write_loses_nothing(tmp_path, target, action):
    name = FAULT_TARGETS[target]
    base = str(tmp_path / "base.kel")
    fill(base)
    here = os.path.dirname(os.path.abspath(__file__))
    warm_trace, full_trace = str(tmp_path / "warm.trace"), str(tmp_path / "full.trace")
    probe = str(tmp_path / "probe.kel")
    shutil.copyfile(base, probe)
    run_traced(FAULT_CHILD, [probe, "-", "/AFTER/B/C/D/E/F/", here], [probe], WRITES, trace_to=warm_trace)
    shutil.copyfile(base, probe)
    done = run_traced(FAULT_CHILD, [probe, name, "/AFTER/B/C/D/E/F/", here], [probe], WRITES, trace_to=full_trace)
    assert "done" in done.stdout, done
    first = len(calls_made(warm_trace))
    faults = failing_each(calls_made(full_trace), first=first)
    assert len(faults) >= 3
    stored = {n.upper(): text(n, "old") for n in ALL}
    stored.update({n.upper(): "warm " + n for n in slot_names("EFGHI", 112)[100:112]})
    old = stored.get(name.upper())
    for index, fault in faults:
        path = str(tmp_path / f"{index}.kel")
        shutil.copyfile(base, path)
        inject = fault.replace("error=EIO", "signal=SIGKILL") if action == "kill" else fault
        result = run_traced(FAULT_CHILD, [path, name, "/AFTER/B/C/D/E/F/", here], [path], WRITES, inject=inject)
        expected = dict(stored)
        if action == "fail":
            assert "failed:" in result.stdout and "recovered" in result.stdout, (fault, result)
            expected["/AFTER/B/C/D/E/F/"] = "after"
            expected[name.upper()] = "new text"
        else:
            assert "done" not in result.stdout and result.returncode != 0, (fault, result)
        with KelFile.open(path) as kel:
            for other, value in expected.items():
                if other == name.upper() and action == "kill":
                    assert kel.read_text(other) in (old, "new text"), (fault, other)
                else:
                    assert kel.read_text(other) == value, (fault, other)
            for listed, _ in kel.catalog():
                got = kel.read_text(listed)
                assert got is None or got in (expected.get(listed.upper()), old, "new text"), (fault, listed)
            kel.write_text(name, "later")
            assert kel.read_text(name) == "later"
