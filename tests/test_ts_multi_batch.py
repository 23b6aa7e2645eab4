"""write_ts_multi stores its blocks in runs: the file must come out word for
word as one write_ts per block would leave it, and a call killed (SIGKILL)
or failing (EIO) at any of its write calls must never leave a pathname that
leads to other data nor lose an earlier record."""

import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from faults import STRACE, child_env, strace_works
from kelbytes import header, iter_bin_entries, without_store_times
from kelhash import code_of, fill_slot_bin
from ovikel import KelFile

UNITS, KIND = "CFS", "INST-VAL"


def series(seed, n):
    return np.random.default_rng(seed).random(n) * 1000.0


def info_addresses(path):
    return {e[3] for _, e, _ in iter_bin_entries(path) if e[3] > 0}


def replay_one_by_one(done_path, replay_path, end_before):
    """Stores on `replay_path`, with one write_ts each and in store order,
    the block records that a write_ts_multi call added to `done_path` (those
    whose info block lies at or past `end_before`)."""
    new = sorted((e[3], name) for name, e, _ in iter_bin_entries(done_path) if e[1] == 1 and e[3] >= end_before)
    with KelFile.open(done_path) as done, KelFile.open(replay_path) as replay:
        for _, name in new:
            units, data_type = done.ts_retrieve_info(name)
            replay.write_ts(name, done.read_ts(name), units, data_type)
    return len(new)


def slot_of_first_block(template, i):
    return code_of(template.format(i).replace("//", "/01JAN2000/", 1))


@pytest.fixture
def crowded(tmp_path):
    """A file whose first bin block is nearly used up, with a series already
    stored (so a second call updates its entries in place) and one slot whose
    bin is full (so a block record in that slot needs an overflow bin)."""
    path = str(tmp_path / "crowded.kel")
    template = "/OVER/L{}/FLOW//1HOUR/OBS/"
    over = next(i for i in range(100000) if slot_of_first_block(template, i) != 0)
    with KelFile.create(path) as kel:
        kel.write_ts_multi("/OLD/A/FLOW//1HOUR/OBS/", series(1, 24 * 200), "01JAN2000", 3600, UNITS, KIND)
        name = template.format(over).replace("//", "/01JAN2000/", 1)
        fill_slot_bin(kel, slot_of_first_block(template, over), 7 + (len(name) + 7) // 8)
        i = 0
        while header(path)[22] > 1:  # bins left in the current block
            kel.write_text(f"/PAD/{i}/C/D/E/F/", "pad")
            i += 1
    return path, template.format(over)


# (description, calls: (pathname, seed, values, start))
CALLS = [
    ("fresh file, one run", [("/A/B/FLOW//1HOUR/F/", 1, 24 * 400, "15MAR1999")]),
    ("several runs in one call", [("/A/B/FLOW//1HOUR/F/", 2, 24 * 365 * 25, "01JAN1990")]),
    ("daily values in yearly blocks", [("/A/B/FLOW//1DAY/F/", 3, 3000, "01JAN1900")]),
    ("the same series twice", [("/A/B/FLOW//1HOUR/F/", 4, 24 * 100, "01JAN2000"),
                               ("/A/B/FLOW//1HOUR/F/", 5, 24 * 100, "01JAN2000")]),
    ("overlapping series", [("/A/B/FLOW//1HOUR/F/", 6, 24 * 100, "01JAN2000"),
                            ("/A/B/FLOW//1HOUR/F/", 7, 24 * 100, "15FEB2000"),
                            ("/A/C/FLOW//1HOUR/F/", 8, 24 * 100, "15FEB2000")]),
]


@pytest.mark.parametrize("start_from", ["empty", "crowded"])
@pytest.mark.parametrize("calls", [c for _, c in CALLS], ids=[d for d, _ in CALLS])
def test_runs_write_what_one_store_per_block_writes(tmp_path, crowded, start_from, calls):
    batched, single = str(tmp_path / "batched.kel"), str(tmp_path / "single.kel")
    if start_from == "empty":
        KelFile.create(batched).close()
    else:
        shutil.copyfile(crowded[0], batched)
        calls = calls + [(crowded[1], 9, 24 * 90, "01JAN2000")]
    shutil.copyfile(batched, single)
    infos = set()  # every record stored, including those replaced later
    for pathname, seed, n, start in calls:
        end_before = header(batched)[5]
        with KelFile.open(batched) as kel:
            kel.write_ts_multi(pathname, series(seed, n), start, 3600 if "HOUR" in pathname else 86400, UNITS, KIND)
        assert replay_one_by_one(batched, single, end_before) > 0
        infos |= info_addresses(batched)
    assert without_store_times(batched, infos) == without_store_times(single, infos)
    with KelFile.open(batched) as kel:
        assert kel.check_file() == ["File integrity OK"]


def test_a_run_stopped_by_a_bad_block_keeps_the_blocks_before_it(tmp_path):
    """A block pathname that is refused (the year 10000 makes it one byte
    longer than the longest pathname) ends the call with that error after
    the blocks before it are stored, as one store per block did."""
    path = str(tmp_path / "f.kel")
    pathname = "/A/" + "X" * (393 - 9 - len("/A//C//1DAY/F/")) + "/C//1DAY/F/"
    values = series(1, 3 * 365)
    with KelFile.create(path) as kel:
        with pytest.raises(OSError, match="Pathname exceeds 393 bytes"):
            kel.write_ts_multi(pathname, values, "01JAN9998", 86400, UNITS, KIND)
        stored = [name for name, _ in kel.catalog()]
        assert [name.split("/")[4] for name in stored] == ["01JAN9998", "01JAN9999"]
        assert np.array_equal(kel.read_ts(stored[0]), values[:365])
        assert np.array_equal(kel.read_ts(stored[1]), values[365:730])


# ---------------------------------------------------------------------------
# Interrupted calls

pytestmark_strace = pytest.mark.skipif(
    not strace_works(), reason="strace is missing or cannot trace here (needed to stop a call at a chosen write)"
)

CHILD = textwrap.dedent(
    """
    import sys
    import numpy as np
    from ovikel import KelFile
    path, name, start, n, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    values = np.random.default_rng(seed).random(n) * 1000.0
    with KelFile.open(path) as kel:
        try:
            kel.write_ts_multi(name, values, start, 3600, "CFS", "INST-VAL")
        except OSError as error:
            print("failed:", error, flush=True)
        else:
            print("done", flush=True)
    """
)




def run_child(path, call, inject=None, count_to=None):
    name, start, n, seed = call
    trace = ["-e", "trace=pwrite64,pwritev"]
    if inject:
        trace += ["-e", f"inject={inject}"]
    out = count_to or "/dev/null"
    return subprocess.run(
        [STRACE, "-qq", "-o", out, *trace, sys.executable, "-c", CHILD, path, name, start, str(n), str(seed)],
        capture_output=True, text=True, env=child_env(), timeout=120,
    )


def snapshot(path):
    """Every record's pathname and content as read through the handle."""
    out = {}
    with KelFile.open(path) as kel:
        for name, kind in kel.catalog():
            if kind == 300:
                out[name.upper()] = kel.read_text(name)
            else:
                values = kel.read_ts(name)
                out[name.upper()] = None if values is None else tuple(values)
    return out


def blocks_of(path, call):
    """What a finished call leaves in its blocks: pathname -> values."""
    name, start, n, seed = call
    with KelFile.create(path) as kel:
        kel.write_ts_multi(name, series(seed, n), start, 3600, UNITS, KIND)
    return snapshot(path)


@pytestmark_strace
@pytest.mark.parametrize("action", ["kill", "fail"])
def test_call_interrupted_at_each_write(tmp_path, crowded, action):
    base, overflow_name = crowded
    # A call whose run updates entries in place (the /OLD/ series again),
    # appends to bins, takes fresh bins, adds bin blocks and an overflow bin.
    calls = [("/OLD/A/FLOW//1HOUR/OBS/", "01JAN2000", 24 * 200, 11), (overflow_name, "01JAN2000", 24 * 70, 12)]
    before = snapshot(base)
    for call in calls:
        new = blocks_of(str(tmp_path / "expected.kel"), call)
        trace_path = str(tmp_path / "writes.txt")
        probe = str(tmp_path / "probe.kel")
        shutil.copyfile(base, probe)
        assert "done" in run_child(probe, call, count_to=trace_path).stdout
        writes = [line.split("(")[0] for line in open(trace_path) if line.startswith(("pwrite64", "pwritev"))]
        assert writes.count("pwritev") >= 1 and len(writes) >= 3, writes
        counts = {"pwrite64": 0, "pwritev": 0}
        for index, syscall in enumerate(writes):
            counts[syscall] += 1
            path = str(tmp_path / f"crash-{index}.kel")
            shutil.copyfile(base, path)
            effect = "signal=SIGKILL" if action == "kill" else "error=EIO"
            result = run_child(path, call, inject=f"{syscall}:{effect}:when={counts[syscall]}")
            if action == "kill":
                assert result.stdout == "" and result.returncode != 0, (index, result)
            else:
                # A write that failed never goes unreported.
                assert result.stdout.startswith("failed: Input/output error"), (index, result)
            after = snapshot(path)
            with KelFile.open(path) as kel:
                assert kel.check_file() == ["File integrity OK"], index
            # Nothing stored before is lost or changed, except the call's own
            # blocks, which read their old or their new values.
            for pathname, content in before.items():
                if pathname in new:
                    assert after[pathname] in (content, new[pathname]), (index, pathname)
                else:
                    assert after[pathname] == content, (index, pathname)
            # Every pathname listed leads to its own data. An entry written
            # into a fresh bin whose link was not yet written is listed but
            # leads nowhere (None), as after a single store stopped there.
            for pathname, content in after.items():
                assert pathname in before or pathname in new, (index, pathname)
                if pathname not in before:
                    assert content in (new[pathname], None), (index, pathname)
            # The call run again completes and everything reads back.
            assert "done" in run_child(path, call).stdout
            final = snapshot(path)
            assert final == {**before, **new}, index
            with KelFile.open(path) as kel:
                assert kel.check_file() == ["File integrity OK"]


# ---------------------------------------------------------------------------
# A handle keeps what its last run planned and starts the next run from it
# while the header is unchanged.


def twins(count, months=("01JAN2000", "01FEB2000")):
    """Series pathnames whose blocks for `months` land in the same slots."""
    def block(name, month):
        return name.replace("//", f"/{month}/", 1)

    first = "/T/L00000/FLOW//1HOUR/F/"
    want = [code_of(block(first, m)) for m in months]
    found = [first]
    for i in range(1, 10 ** 5):
        name = f"/T/L{i:05d}/FLOW//1HOUR/F/"
        if [code_of(block(name, m)) for m in months] == want:
            found.append(name)
            if len(found) == count:
                return found
    raise AssertionError("no twins")


def test_a_kept_run_image_never_undoes_another_handles_undelete(tmp_path):
    """An undelete writes no header, so a handle's kept image still shows the
    entry deleted; the next run writes into that bin and must leave the
    status as the file holds it."""
    path = str(tmp_path / "f.kel")
    first, second, third = twins(3)
    hours = 24 * 31 + 24 * 29  # January and February 2000
    with KelFile.create(path) as writer, KelFile.open(path) as other:
        writer.write_ts_multi(first, series(1, hours), "01JAN2000", 3600, UNITS, KIND)
        feb = first.replace("//", "/01FEB2000/", 1)
        other.delete(feb)
        # This run appends to the bins of `first`'s blocks and keeps them,
        # the February entry marked deleted.
        writer.write_ts_multi(second, series(2, hours), "01JAN2000", 3600, UNITS, KIND)
        other.undelete(feb)
        writer.write_ts_multi(third, series(3, hours), "01JAN2000", 3600, UNITS, KIND)
        listed = {name for name, _ in other.catalog()}
        assert feb in listed
        for seed, name in enumerate((first, second, third), start=1):
            values = series(seed, hours)
            for month, part in (("01JAN2000", values[:24 * 31]), ("01FEB2000", values[24 * 31:])):
                assert np.array_equal(other.read_ts(name.replace("//", f"/{month}/", 1)), part)
        assert other.check_file() == ["File integrity OK"]


def test_runs_of_one_handle_match_one_store_per_block_with_other_writers_between(tmp_path):
    """One handle's runs (its image kept between them) interleaved with other
    writes through another handle and through itself: the bytes are those of
    one store per block."""
    batched, single = str(tmp_path / "batched.kel"), str(tmp_path / "single.kel")
    KelFile.create(batched).close()
    shutil.copyfile(batched, single)
    names = twins(4)
    infos = set()
    with KelFile.open(batched) as writer, KelFile.open(batched) as other, KelFile.open(single) as mirror:
        steps = [
            ("multi", names[0], 1), ("multi", names[1], 2),
            ("text", other, "/X/OTHER/C/D/E/F/"), ("multi", names[2], 3),
            ("text", writer, "/X/SELF/C/D/E/F/"), ("multi", names[3], 4), ("multi", names[0], 5),
        ]
        for step in steps:
            end_before = header(batched)[5]
            if step[0] == "text":
                step[1].write_text(step[2], "text")
                mirror.write_text(step[2], "text")
            else:
                writer.write_ts_multi(step[1], series(step[2], 24 * 400), "01JAN2000", 3600, UNITS, KIND)
                new = sorted((e[3], n) for n, e, _ in iter_bin_entries(batched) if e[1] == 1 and e[3] >= end_before)
                for _, n in new:
                    mirror.write_ts(n, other.read_ts(n), UNITS, KIND)
            infos |= info_addresses(batched)
    assert without_store_times(batched, infos) == without_store_times(single, infos)
