"""Rules the storage core applies the same way everywhere: the info flag,
a slot word that names no bin, and the header held in memory changing only
once its write reached the file."""

import os
import struct
import subprocess
import sys
import textwrap
from importlib import metadata

import pytest

import ovikel
from faults import STRACE, strace_works
from kelbytes import header, info_address, read_words, write_words
from kelhash import code_of, reference_hash
from ovikel import KelFile

INFO_FLAG = -97534


def test_info_flag_is_judged_by_its_low_half_by_readers_and_the_check(path):
    name = "/A/B/NOTE///X/"
    with KelFile.create(path) as kel:
        kel.write_text(name, "kept")
    address = info_address(path, name)
    # Same low 32 bits as the flag, another high half.
    write_words(path, address, [(INFO_FLAG & 0xFFFFFFFF) | (7 << 32)])
    with KelFile.open(path) as kel:
        assert kel.read_text(name) == "kept"
        assert kel.check_file() == ["File integrity OK"]
    # A wrong low half is a finding, and the reader does not find the record.
    write_words(path, address, [INFO_FLAG + 1])
    with KelFile.open(path) as kel:
        assert kel.read_text(name) is None
        (finding,) = kel.check_file()
        assert finding.startswith(f"Invalid info flag for {name}: ")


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


@pytest.fixture
def planted(path):
    """A file where the slot of `name` points into the hash table, at words
    planted to look like a bin whose entry for `name` names another
    record's data."""
    name, other = "/A/B/WANTED///X/", "/A/B/SECRET///X/"
    with KelFile.create(path) as kel:
        kel.write_text(other, "someone else's data")
    table = header(path)[19]
    fake = table + 4000
    assert fake != slot_address(path, name) and code_of(other) != 4000
    plant_fake_bin(path, fake, name, info_address(path, other))
    write_words(path, slot_address(path, name), [fake])
    return path, name


def test_a_slot_outside_the_bin_area_names_no_bin(planted):
    path, name = planted
    with KelFile.open(path) as kel:
        # Nothing outside the bin area is read as entries: no other record's data.
        assert kel.read_text(name) is None
        assert kel.record_type(name) == 0
        assert kel.get_data_crc(name) == 0
        with pytest.raises(OSError, match="^Bin not found$"):
            kel.undelete(name)
        with pytest.raises(OSError, match="^Alias not found$"):
            kel.alias_remove(name)
        # A store replaces the slot with a fresh bin.
        kel.write_text(name, "mine")
        assert kel.read_text(name) == "mine"
        assert kel.read_text("/A/B/SECRET///X/") == "someone else's data"
        assert kel.check_file() == ["File integrity OK"]


def test_a_slot_beyond_the_end_of_the_file_names_no_bin(path):
    name = "/A/B/C/D/E/F/"
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/OTHER///X/", "x")
    write_words(path, slot_address(path, name), [10**12])
    with KelFile.open(path) as kel:
        assert kel.read_text(name) is None
        kel.write_text(name, "stored")
        assert kel.read_text(name) == "stored"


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
