"""Several handles and processes on one file: writers take turns under the
file's lock and catch up with each other, readers never see another
record's data, a squeeze replaces the file under a writer's feet, and a
writer killed while it holds the lock stops no one."""

import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from faults import STRACE, child_env, finish, start, strace_works
from ovikel import KelFile


def values_of(name):
    """The values every test stores under `name`: derived from the name, so
    that a reader can tell its own record from any other."""
    seed = sum(name.encode()) * 7919 + len(name)
    return np.arange(seed, seed + 12, dtype=np.float64)




def check_whole(path, names, expected_count):
    with KelFile.open(path) as kel:
        for name in names:
            np.testing.assert_array_equal(kel.read_ts(name), values_of(name))
        assert kel.check_file() == ["File integrity OK"]
        assert kel.record_count() == expected_count
        assert len(kel.catalog()) == len(names)


def test_two_handles_in_one_process_take_turns(path):
    KelFile.create(path).close()
    a, b = KelFile.open(path), KelFile.open(path)
    names_a = [f"/A/S/TEXT///{i}/" for i in range(50)]
    names_b = [f"/B/S/TEXT///{i}/" for i in range(50)]
    for na, nb in zip(names_a, names_b):
        a.write_text(na, "from a " + na)
        b.write_text(nb, "from b " + nb)
    # Each handle sees the other's records, found through bins it did not add.
    assert b.read_text(names_a[-1]) == "from a " + names_a[-1]
    assert a.read_text(names_b[-1]) == "from b " + names_b[-1]
    assert len(a.catalog()) == 100
    a.close()
    b.close()
    with KelFile.open(path) as kel:
        for n in names_a:
            assert kel.read_text(n) == "from a " + n
        for n in names_b:
            assert kel.read_text(n) == "from b " + n
        assert kel.record_count() == 100
        assert kel.check_file() == ["File integrity OK"]


WRITER = """
    import sys
    from ovikel import KelFile
    from test_sharing import values_of
    path, who, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with KelFile.open(path) as kel:
        for i in range(count):
            name = f"/W{who}/SITE/FLOW/01JAN2000/1HOUR/{i}/"
            kel.write_ts(name, values_of(name), "CFS", "INST-VAL")
    print("written", count)
"""

READER = """
    import sys, random
    import numpy as np
    from ovikel import KelFile
    from test_sharing import values_of
    path, writers, count, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(7)
    seen = 0
    with KelFile.open(path) as kel:
        for _ in range(rounds):
            name = f"/W{rng.randrange(writers)}/SITE/FLOW/01JAN2000/1HOUR/{rng.randrange(count)}/"
            got = kel.read_ts(name)
            if got is not None:
                assert np.array_equal(got, values_of(name)), name
                seen += 1
        listed = kel.catalog()
        assert len(listed) == len({p.upper() for p, _ in listed})
    print("seen", seen)
"""


def test_four_writer_processes_and_two_readers(path):
    KelFile.create(path).close()
    writers, count = 4, 5000
    procs = [start(WRITER, path, w, count) for w in range(writers)]
    readers = [start(READER, path, writers, count, 4000) for _ in range(2)]
    for p in procs + readers:
        finish(p)
    names = [f"/W{w}/SITE/FLOW/01JAN2000/1HOUR/{i}/" for w in range(writers) for i in range(count)]
    check_whole(path, names, writers * count)


SQUEEZER = """
    import sys
    from ovikel import KelFile
    path, times = sys.argv[1], int(sys.argv[2])
    with KelFile.open(path) as kel:
        for i in range(times):
            kel.delete(f"/DEAD/X/TEXT///{i}/")
            kel.squeeze()
    print("squeezed", times)
"""


def wait_for_records(path, count):
    while True:
        with KelFile.open(path) as kel:
            if kel.record_count() >= count:
                return
        time.sleep(0.01)


def test_a_squeeze_from_another_process_loses_no_write(path):
    with KelFile.create(path) as kel:
        for i in range(20):
            kel.write_text(f"/DEAD/X/TEXT///{i}/", "dead")
    writer = start(WRITER, path, 0, 3000)
    wait_for_records(path, 200)  # the squeezes overlap the writes
    squeezer = start(SQUEEZER, path, 20)
    finish(writer)
    finish(squeezer)
    names = [f"/W0/SITE/FLOW/01JAN2000/1HOUR/{i}/" for i in range(3000)]
    with KelFile.open(path) as kel:
        for name in names:
            np.testing.assert_array_equal(kel.read_ts(name), values_of(name))
        assert all(kel.read_text(f"/DEAD/X/TEXT///{i}/") is None for i in range(20))
        assert kel.check_file() == ["File integrity OK"]
        assert len(kel.catalog()) == 3000


def test_a_handle_writes_into_the_file_another_handle_squeezed(path):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/GONE///X/", "gone")
        kel.write_text("/A/B/KEPT///X/", "kept")
    stays = KelFile.open(path)
    with KelFile.open(path) as other:
        other.delete("/A/B/GONE///X/")
        other.squeeze()
    stays.write_text("/A/B/NEW///X/", "new")
    assert stays.read_text("/A/B/KEPT///X/") == "kept"
    stays.close()
    with KelFile.open(path) as kel:
        assert kel.read_text("/A/B/NEW///X/") == "new"
        assert kel.read_text("/A/B/KEPT///X/") == "kept"
        assert kel.read_text("/A/B/GONE///X/") is None


def test_a_reader_sees_records_stored_after_a_squeeze_elsewhere(path):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/OLD///X/", "old")
    reader = KelFile.open(path)
    assert reader.read_text("/A/B/OLD///X/") == "old"
    with KelFile.open(path) as writer:
        writer.squeeze()
        writer.write_text("/A/B/LATER///X/", "later")
    assert reader.read_text("/A/B/LATER///X/") == "later"
    assert [p for p, _ in reader.catalog()] == ["/A/B/OLD///X/", "/A/B/LATER///X/"]
    reader.close()


HOLDER = """
    import sys
    from ovikel import KelFile
    with KelFile.open(sys.argv[1]) as kel:
        kel.write_text("/K/I/L/L/E/D/", "x" * 100)
"""


@pytest.mark.skipif(not strace_works(), reason="strace is missing or cannot trace here")
def test_a_writer_killed_while_it_holds_the_lock_stops_no_one(path):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/BEFORE///X/", "before")
    # Killed at its header write: it holds the lock and has written the
    # record's words, not yet the header that claims them.
    killed = subprocess.run(
        [STRACE, "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e", "inject=pwrite64:signal=SIGKILL:when=1",
         sys.executable, "-c", textwrap.dedent(HOLDER), path],
        capture_output=True, text=True, env=child_env(), timeout=120,
    )
    assert killed.returncode != 0
    after = start(WRITER, path, 9, 50)
    finish(after, timeout=60)
    with KelFile.open(path) as kel:
        assert kel.read_text("/A/B/BEFORE///X/") == "before"
        assert kel.read_text("/K/I/L/L/E/D/") is None
        names = [f"/W9/SITE/FLOW/01JAN2000/1HOUR/{i}/" for i in range(50)]
        for name in names:
            np.testing.assert_array_equal(kel.read_ts(name), values_of(name))
        assert kel.check_file() == ["File integrity OK"]


def test_reader_with_an_older_header_follows_chains_into_new_bin_blocks(path):
    # The reader's header predates the bin block another handle added; the
    # slots that lead there are not damage, and its lookups find them.
    KelFile.create(path).close()
    with KelFile.open(path) as reader, KelFile.open(path) as writer:
        assert reader.read_text("/A/B/C/D/E/NONE/") is None
        names = [f"/A/B/C/D/E/T{i}/" for i in range(80)]
        for name in names:
            writer.write_text(name, name)
        assert [reader.read_text(name) for name in names] == names
        assert reader.check_file() == ["File integrity OK"]
