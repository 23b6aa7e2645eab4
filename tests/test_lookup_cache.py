"""A reading handle keeps images of the slot chains it looked through, and
must never answer from one that another handle's write has made stale: once
a writer's call has returned, every later read sees that write (or a later
one), never the record it replaced and never another pathname's record.
Writers here are real processes (the library's own, or one that performs a
writer's steps one at a time under the file's lock)."""

import itertools
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from faults import STRACE, child_env, strace_works
from kelbytes import entry_address, header, info_address, read_words, write_words
from kelhash import code_of
from ovikel import KelFile



def one_slot_pathnames(count):
    """`count` pathnames that share one hash-table slot: the slot's code is
    the xor of 13-bit groups of the pathname's bytes, and 13 bytes are 8
    whole groups, so reordering 13-byte pieces that start at multiples of
    13 bytes keeps it."""
    pieces = [letter * 12 + "Z" for letter in "QRSTU"]
    orders = itertools.islice(itertools.permutations(pieces), count)
    return ["/CACHE/CHAIN/" + "".join(order) + "/D/E/F/" for order in orders]


# Pathnames of one slot, enough for a chain of several bins (an entry here
# is 18 words, a bin holds 11), and one more that is never stored.
*CHAIN, ABSENT = one_slot_pathnames(61)




def start(script, *args):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=child_env())


def finish(proc, timeout=300):
    out, err = proc.communicate(timeout=timeout)
    assert proc.returncode == 0, err
    return out


def write_chain(path, texts):
    with KelFile.create(path) as kel:
        for name in CHAIN:
            kel.write_text(name, texts(name))


# Each reader, and what a pathname written by `write` must read back as.
READERS = {
    "read_text": (lambda kel, name: kel.read_text(name), lambda kel, name, tag: kel.write_text(name, tag)),
    "record_type": (lambda kel, name: kel.record_type(name),
                    lambda kel, name, tag: kel.write_pd(name, np.array([1.0]), np.array([2.0]), 1, "FT", "CFS") if tag == "new"
                    else kel.write_text(name, tag)),
    "get_data_crc": (lambda kel, name: kel.get_data_crc(name), lambda kel, name, tag: kel.write_text(name, tag)),
    "read_ts": (lambda kel, name: None if (v := kel.read_ts(name)) is None else v.tolist(),
                lambda kel, name, tag: kel.write_ts(name, np.full(3, 1.0 if tag == "old" else 2.0), "CFS", "INST-VAL")),
}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("writer", ["other handle", "same handle"])
def test_a_reader_sees_rewrites_and_new_pathnames_after_its_chains_were_read(path, reader, writer):
    read, write = READERS[reader]
    KelFile.create(path).close()
    fresh = CHAIN[-10:]
    with KelFile.open(path) as kel:
        for name in CHAIN[:-10]:
            write(kel, name, "old")
    expected_old = {}
    with KelFile.open(path) as other, KelFile.open(path) as reading:
        writing = reading if writer == "same handle" else other
        for name in CHAIN:  # every chain image is taken here
            expected_old[name] = read(reading, name)
        assert all(expected_old[name] in (None, 0) for name in fresh)  # nothing there yet
        for name in CHAIN[::3] + fresh:
            write(writing, name, "new")
        with KelFile.open(path) as plain:
            for name in CHAIN:
                assert read(reading, name) == read(plain, name), name
        changed = [name for name in CHAIN[::3] if read(reading, name) != expected_old[name]]
        assert changed == CHAIN[::3]


# A writer's steps under the lock, one at a time: it takes the lock, writes
# a header with one more record, and (on "go") rewrites an entry's info
# address before it lets go; as a store that rewrites a pathname does.
STEPWISE_WRITER = """
    import fcntl, os, struct, sys
    path, entry, new_info = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    fd = os.open(path, os.O_RDWR)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLKW, struct.pack("hh4xqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))
    words = list(struct.unpack("<100q", os.pread(fd, 800, 0)))
    words[3] += 1
    os.pwrite(fd, struct.pack("<100q", *words), 0)
    print("header", flush=True)
    sys.stdin.readline()
    os.pwrite(fd, struct.pack("<q", new_info), 8 * (entry + 3))
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hh4xqqi4x", fcntl.F_UNLCK, 0, 0, 0, 0))
    print("done", flush=True)
    sys.stdin.readline()
"""


@pytest.mark.parametrize("read_between", [True, False])
def test_no_chain_is_kept_while_a_writer_is_between_its_header_and_its_entry(path, read_between):
    write_chain(path, lambda name: "old " + name)
    target, donor = CHAIN[40], CHAIN[5]
    with KelFile.open(path) as kel:
        kel.write_text(donor, "new")
    with KelFile.open(path) as reading:
        assert reading.read_text(target) == "old " + target
        writer = start(STEPWISE_WRITER, path, entry_address(path, target), info_address(path, donor))
        try:
            assert writer.stdout.readline() == "header\n"
            if read_between:
                # The header is new, the entry not yet: the old record is
                # what the file says, and the chain read now must not be kept.
                assert reading.read_text(target) == "old " + target
            writer.stdin.write("go\n")
            writer.stdin.flush()
            assert writer.stdout.readline() == "done\n"
            assert reading.read_text(target) == "new"
            assert reading.read_text(donor) == "new"
        finally:
            writer.stdin.write("end\n")
            writer.stdin.flush()
            finish(writer)


# Rewrites every pathname round after round (and squeezes now and then),
# noting in `marks` the round of each write once its call has returned.
ROUNDS_WRITER = """
    import sys
    import numpy as np
    from ovikel import KelFile
    from test_lookup_cache import CHAIN, round_values, window_names
    path, marks_path, kind, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    names = CHAIN if kind == "text" else window_names()
    marks = np.memmap(marks_path, dtype=np.int64, mode="r+", shape=(len(names),))
    with KelFile.open(path) as kel:
        for r in range(1, rounds + 1):
            for i, name in enumerate(names):
                if i >= 8 * r:
                    break  # the later pathnames appear round by round
                if kind == "text":
                    kel.write_text(name, f"{name}|{r}")
                else:
                    kel.write_ts_multi(name, round_values(r), "01JAN2001", 3600, "CFS", "INST-VAL")
                marks[i] = r
            if r % 40 == 0:
                kel.squeeze()
    marks.flush()
    print("rounds", rounds)
"""


def window_names():
    return [f"/CACHE/LOC{i:02d}/FLOW//1HOUR/OBS/" for i in range(12)]


def round_values(r):
    return np.full(24 * 75, float(r))  # January to mid-March 2001


def text_round(name, got):
    assert got is not None and got.startswith(name + "|"), (name, got)
    return int(got.rsplit("|", 1)[1])


# The three blocks' lengths (January, February, March 1-16), and how each
# subset of them joins: the total tells which blocks a window holds.
BLOCK_LENGTHS = (744, 672, 384)
SUBSETS = {sum(s): s for s in itertools.chain.from_iterable(
    itertools.combinations(BLOCK_LENGTHS, k) for k in (1, 2, 3))}


def window_round(name, got, whole=True):
    # Each block record holds the values of one round. While the first
    # round of a pathname is being written, some of its blocks may still be
    # missing: a call stores its blocks in one run, whose entries become
    # visible in file order, not date order.
    assert got is not None and (len(got) == 24 * 75 or not whole and len(got) in SUBSETS), (name, len(got))
    ends = list(itertools.accumulate(SUBSETS[len(got)]))
    blocks = [got[a:b] for a, b in zip([0] + ends[:-1], ends)]
    assert all((b == b[0]).all() for b in blocks), name
    return int(min(b[0] for b in blocks))


@pytest.mark.parametrize("kind", ["text", "window"])
def test_a_reader_never_returns_a_record_replaced_before_its_call(path, tmp_path, kind):
    names = CHAIN if kind == "text" else window_names()
    KelFile.create(path).close()
    marks_path = tmp_path / "marks"
    marks = np.memmap(marks_path, dtype=np.int64, mode="w+", shape=(len(names),))
    rounds = 120 if kind == "text" else 60
    writer = start(ROUNDS_WRITER, path, marks_path, kind, rounds)
    checked = 0
    with KelFile.open(path) as kel:
        rng = np.random.default_rng(5)
        while writer.poll() is None or checked == 0:
            i = int(rng.integers(len(names)))
            name = names[i]
            before = int(marks[i])
            if kind == "text":
                got = kel.read_text(name)
                seen = text_round(name, got) if got is not None else 0
            else:
                got = kel.read_ts_window(name, "01JAN2001", "15MAR2001")
                seen = window_round(name, got, whole=before > 0) if got is not None else 0
            assert seen >= before, (name, seen, before)
            checked += 1
        finish(writer)
        for i, name in enumerate(names):  # the last round, everywhere
            if kind == "text":
                assert text_round(name, kel.read_text(name)) == rounds
            else:
                assert window_round(name, kel.read_ts_window(name, "01JAN2001", "15MAR2001")) == rounds


def test_a_damaged_chain_fails_every_lookup_that_reaches_the_damage(path):
    assert len({code_of(name) for name in CHAIN + [ABSENT]}) == 1
    write_chain(path, lambda name: "text " + name)
    h = header(path)
    bins = [read_words(path, h[19] + code_of(CHAIN[0]))[0]]
    while (link := read_words(path, bins[-1] + h[23] - 1)[0]) != 0:
        bins.append(link)
    assert len(bins) >= 3
    write_words(path, bins[-1] + h[23] - 1, [bins[0]])  # the last bin links back to the first
    with KelFile.open(path) as kel:
        for _ in range(2):  # the second time with whatever the first kept
            assert kel.read_text(CHAIN[0]) == "text " + CHAIN[0]
            assert kel.read_text(CHAIN[-1]) == "text " + CHAIN[-1]
            with pytest.raises(OSError, match="Bin chain exceeded maximum iterations"):
                kel.read_text(ABSENT)


@pytest.mark.skipif(not strace_works(), reason="strace is needed to count the reads")
def test_reading_each_record_once_reads_no_more_than_without_the_cache(tmp_path):
    """In a file of short chains, a handle that reads records in slots it has
    not met before reads slot, bin and record as it always did: the cache's
    header reads and lock questions start only in slots looked up again."""
    from kelhash import distinct_slot_pathnames

    path = str(tmp_path / "f.kel")
    names = distinct_slot_pathnames(300)
    with KelFile.create(path) as kel:
        for name in names:
            kel.write_text(name, "text of " + name)
    script = textwrap.dedent(
        """
        import sys
        from ovikel import KelFile
        names = sys.argv[2:]
        with KelFile.open(sys.argv[1]) as kel:
            for name in names:
                assert kel.read_text(name) == "text of " + name
        """
    )
    trace = str(tmp_path / "trace.txt")
    subprocess.run([STRACE, "-qq", "-o", trace, "-e", "trace=openat,pread64,fcntl", sys.executable, "-c", script,
                    path, *names], check=True, env=child_env(), timeout=120)
    lines = open(trace).read().splitlines()
    at = max(i for i, line in enumerate(lines) if line.startswith("openat") and path in line)
    fd = lines[at].rsplit("=", 1)[1].strip()
    lines = lines[at:]
    preads = [line for line in lines if line.startswith(f"pread64({fd},")]
    assert not any("F_OFD_GETLK" in line for line in lines)
    # The header is read once, when the file is opened.
    header_reads = [line for line in preads if line.endswith(", 800, 0) = 800")]
    assert len(header_reads) == 1, len(header_reads)
