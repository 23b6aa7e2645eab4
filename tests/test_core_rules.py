"""Rules the storage core applies the same way everywhere: the info flag,
a slot or overflow link that names no bin, and the header held in memory changing only
once its write reached the file."""

import os
import struct
import subprocess
import sys
import textwrap
from importlib import metadata

import numpy as np
import pytest

import ovikel
from faults import STRACE, strace_works
from kelbytes import header, info_address, read_words, write_words
from kelhash import code_of, reference_hash, same_slot_pathnames
from ovikel import KelFile

INFO_FLAG = -97534


def test_readers_judge_the_info_flag_by_its_low_half_the_check_by_the_whole_word(path):
    name = "/A/B/NOTE///X/"
    with KelFile.create(path) as kel:
        kel.write_text(name, "kept")
    address = info_address(path, name)
    # Same low 32 bits as the flag, another high half: the record reads, and
    # the check reports the damage.
    damaged = (INFO_FLAG & 0xFFFFFFFF) | (7 << 32)
    write_words(path, address, [damaged])
    with KelFile.open(path) as kel:
        assert kel.read_text(name) == "kept"
        assert kel.check_file() == [f"Invalid info flag for {name}: {damaged} (expected -97534)"]
    # A wrong low half is a finding too, and the reader does not find the record.
    write_words(path, address, [INFO_FLAG + 1])
    with KelFile.open(path) as kel:
        assert kel.read_text(name) is None
        assert kel.check_file() == [f"Invalid info flag for {name}: {INFO_FLAG + 1} (expected -97534)"]


def slot_address(path, pathname):
    return header(path)[19] + code_of(pathname)


def plant_fake_bin(path, at, pathname, target_info):
    """Words at `at` that read as a bin holding an entry for `pathname`
    that names the record at `target_info`."""
    raw = pathname.encode()
    w = (len(raw) + 7) // 8
    packed = list(struct.unpack(f"<{w}q", raw.ljust(8 * w, b"\0")))
    entry = [reference_hash(raw), 1, (w << 32) | len(raw), target_info, 300, 0, 0] + packed
    write_words(path, at, entry)


def file_bytes(path):
    with open(path, "rb") as fh:
        return fh.read()


OUTSIDE = "outside"  # a word inside the file but outside the bin area
FILL = "^failed to fill whole buffer$"
NEGATIVE = r"^Invalid argument \(os error 22\)$"  # as a negative seek


def outside_message(where, value):
    return f"^Bin chain damaged: {where} names word {value}, outside the bin area$"


@pytest.fixture
def planted(path):
    """A file where the slot of `name` points into the hash table, at words
    planted to look like a bin whose entry for `name` names another
    record's data. Before the slot rule failed lookups there, they read
    those words as a bin and returned the other record."""
    name, other = "/A/B/WANTED///X/", "/A/B/SECRET///X/"
    with KelFile.create(path) as kel:
        kel.write_text(other, "someone else's data")
    table = header(path)[19]
    fake = table + 4000
    assert fake != slot_address(path, name) and code_of(other) != 4000
    plant_fake_bin(path, fake, name, info_address(path, other))
    write_words(path, slot_address(path, name), [fake])
    return path, name, outside_message(f"slot {code_of(name)}", fake)


# Every way of reaching a slot's chain through one pathname.
LOOKUPS = {
    "read_text": lambda kel, n: kel.read_text(n),
    "record_type": lambda kel, n: kel.record_type(n),
    "get_data_crc": lambda kel, n: kel.get_data_crc(n),
    "delete": lambda kel, n: kel.delete(n),
    "alias_add": lambda kel, n: kel.alias_add(n, "/A/B/ALIAS///X/"),
}
STORES = {
    "write_text": lambda kel, n: kel.write_text(n, "mine"),
    "alias_add": lambda kel, n: kel.alias_add("/A/B/SECRET///X/", n),
}


def test_a_slot_outside_the_bin_area_fails_every_operation(planted):
    path, name, message = planted
    before = file_bytes(path)
    with KelFile.open(path) as kel:
        for op, call in LOOKUPS.items():
            with pytest.raises(OSError, match=message):
                call(kel, name)
        for op in ("undelete", "alias_remove"):
            with pytest.raises(OSError, match=message):
                getattr(kel, op)(name)
        # Repeated lookups (served by the chain cache once a slot is busy)
        # fail alike.
        for _ in range(12):
            with pytest.raises(OSError, match=message):
                kel.read_text(name)
        for op, call in STORES.items():
            with pytest.raises(OSError, match=message):
                call(kel, name)
        assert kel.read_text("/A/B/SECRET///X/") == "someone else's data"
    assert file_bytes(path) == before


@pytest.fixture
def series_in_planted_slot(path):
    """A series of three yearly blocks whose second block's slot is then
    pointed into the hash table; the other blocks stay sound."""
    name = "/B/S/FLOW//1DAY/RUN/"
    with KelFile.create(path) as kel:
        kel.write_ts_multi(name, np.arange(3 * 366.0), "01JAN2020", 86400, "CFS", "INST")
    block = "/B/S/FLOW/01JAN2021/1DAY/RUN/"
    value = header(path)[19] + 5
    write_words(path, slot_address(path, block), [value])
    return path, name, outside_message(f"slot {code_of(block)}", value)


@pytest.mark.parametrize(
    "op",
    [
        lambda kel, n: kel.snapshot_crcs(),
        lambda kel, n: kel.read_ts_window(n, "01JAN2020", "31DEC2022"),
        lambda kel, n: kel.squeeze(),
        # The run's records up to the damaged block may be written; the
        # damaged slot is never replaced.
        lambda kel, n: kel.write_ts_multi(n, np.arange(3 * 366.0), "01JAN2020", 86400, "CFS", "INST"),
        lambda kel, n: kel.copy_record("/B/S/FLOW/01JAN2021/1DAY/RUN/", KelFile.create(n.replace("/", "_") + ".kel")),
    ],
    ids=["snapshot_crcs", "read_ts_window", "squeeze", "write_ts_multi", "copy_record"],
)
def test_batched_lookups_fail_on_a_damaged_slot(series_in_planted_slot, op, tmp_path, monkeypatch):
    path, name, message = series_in_planted_slot
    monkeypatch.chdir(tmp_path)
    with KelFile.open(path) as kel:
        assert kel.read_ts("/B/S/FLOW/01JAN2020/1DAY/RUN/") is not None
        with pytest.raises(OSError, match=message):
            op(kel, name)


@pytest.mark.parametrize(
    "value, lookup, undelete, alias_remove",
    [
        (10**12, FILL, FILL, FILL),  # past the end of the file
        (-5, NEGATIVE, "^Bin not found$", "^Alias not found$"),  # below 1: an empty slot to status changes
        (-(2**63), NEGATIVE, "^Bin not found$", "^Alias not found$"),
    ],
)
def test_a_slot_the_file_cannot_hold_fails_with_the_read_error(path, value, lookup, undelete, alias_remove):
    name = "/A/B/C/D/E/F/"
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/OTHER///X/", "x")
    write_words(path, slot_address(path, name), [value])
    before = file_bytes(path)
    with KelFile.open(path) as kel:
        for call in LOOKUPS.values():
            with pytest.raises(OSError, match=lookup):
                call(kel, name)
        with pytest.raises(OSError, match=undelete):
            kel.undelete(name)
        with pytest.raises(OSError, match=alias_remove):
            kel.alias_remove(name)
        with pytest.raises(OSError, match=lookup):
            kel.write_text(name, "stored")
        assert kel.read_text("/A/B/OTHER///X/") == "x"
    assert file_bytes(path) == before


@pytest.fixture
def overflowing(path):
    """One slot whose first bin is full (19 entries of 10 words) and whose
    20th pathname went into an overflow bin."""
    names, slot = same_slot_pathnames(22, template="/S/{:06d}/C/D/E/F/")
    with KelFile.create(path) as kel:
        for n in names[:20]:
            kel.write_text(n, n)
    first = header(path)[19] + slot
    first_bin = read_words(path, first)[0]
    link_address = first_bin + header(path)[23] - 1
    assert read_words(path, link_address)[0] != 0
    return path, names, first_bin, link_address


@pytest.mark.parametrize(
    "value, message",
    [
        (OUTSIDE, None),  # into the hash table
        (10**12, FILL),
        (-3, NEGATIVE),
    ],
)
def test_an_overflow_link_that_names_no_bin(overflowing, value, message):
    path, names, first_bin, link_address = overflowing
    if value == OUTSIDE:
        value = header(path)[19] + 10
        message = outside_message(f"link of bin {first_bin}", value)
    write_words(path, link_address, [value])
    before = file_bytes(path)
    with KelFile.open(path) as kel:
        # Entries before the link are found; the one behind it is not lost
        # into "not found".
        assert kel.read_text(names[0]) == names[0]
        for name in (names[19], names[20]):
            with pytest.raises(OSError, match=message):
                kel.read_text(name)
        with pytest.raises(OSError, match=message):
            kel.undelete(names[19])
        with pytest.raises(OSError, match=message):
            kel.write_text(names[21], "new")
        with pytest.raises(OSError, match=message):
            kel.snapshot_crcs()
    assert file_bytes(path) == before


def test_sound_chains_are_unchanged(overflowing):
    path, names, _, _ = overflowing
    with KelFile.open(path) as kel:
        kel.write_text(names[21], "new")
        kel.delete(names[19])
        kel.undelete(names[19])
        assert [kel.read_text(n) for n in names[:20]] == names[:20]
        assert kel.read_text(names[21]) == "new"
        assert kel.read_text("/S/NEVER/C/D/E/F/") is None
        assert len(kel.snapshot_crcs()) == 21


# A status change writes its status word (the first pwrite64), then the
# header with its counter (the second). The header write fails here; the
# child then stores another record, which writes the header held in memory.
CHILD = textwrap.dedent(
    """
    import sys
    from ovikel import KelFile
    path, op, name = sys.argv[1:4]
    with KelFile.open(path) as kel:
        try:
            getattr(kel, op)(name)
        except OSError as error:
            print("failed:", error, flush=True)
        kel.write_text("/A/B/AFTER///X/", "after")
    """
)


@pytest.mark.skipif(not strace_works(), reason="strace is missing or cannot trace here")
@pytest.mark.parametrize(("op", "counter"), [("delete", 10), ("alias_remove", 11)])
def test_failed_header_write_leaves_the_counters_in_memory_unchanged(path, op, counter):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/REC///X/", "r")
        kel.alias_add("/A/B/REC///X/", "/A/B/ALIAS///X/")
    name = "/A/B/REC///X/" if op == "delete" else "/A/B/ALIAS///X/"
    module_dir = os.path.dirname(os.path.abspath(ovikel.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [module_dir, os.environ.get("PYTHONPATH")])))
    run = subprocess.run(
        [STRACE, "-qq", "-o", "/dev/null", "-e", "trace=pwrite64,pwritev", "-e",
         "inject=pwrite64:error=EIO:when=2", sys.executable, "-c", CHILD, path, op, name],
        capture_output=True, text=True, env=env, timeout=120,
    )
    assert run.returncode == 0, run.stderr
    assert "failed:" in run.stdout
    assert header(path)[counter] == 0
    with KelFile.open(path) as kel:
        assert kel.read_text("/A/B/AFTER///X/") == "after"


def test_version_has_one_source():
    assert ovikel.__version__ == metadata.version("ovikel")
