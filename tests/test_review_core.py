"""Faults found in review of the storage core and the Python layer: each
test pins the sound behaviour."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from kelbytes import read_words, write_words
from ovikel import KelFile

FIRST_BIN = 9372
BIN_SIZE = 200
BLOCK_WORDS = 32 * 200 + 1
CHAIN_ERROR = "Bin chain exceeded maximum iterations (possible circular reference)"


class ChangesDtype:
    """An integer argument whose conversion reinterprets, in place, an array
    that an earlier argument of the same call already accepted."""

    def __init__(self, array, dtype):
        self.array, self.dtype = array, dtype

    def __index__(self):
        self.array.dtype = self.dtype
        return 1


NAME = "/A/B/C/01JAN2000/1HOUR/F/"
F64, I32 = "'ndarray' object cannot be converted to '1-D float64 ndarray'", \
    "'ndarray' object cannot be converted to '1-D int32 ndarray'"

# (call taking the array and the integer argument, which array changes, message)
REINTERPRETED = [
    (lambda f, a, n: f.write_pd(NAME, np.arange(4.0), a, n, "a", "b"), "f64", F64),
    (lambda f, a, n: f.write_ts_irregular(NAME, np.arange(4, dtype=np.int32), a, n, "a", "b"), "f64", F64),
    (lambda f, a, n: f.write_ts_irregular(NAME, a, np.arange(4.0), n, "a", "b"), "i32", I32),
    (lambda f, a, n: f.write_ts_multi(NAME, a, "01JAN2000", n, "a", "b"), "f64", F64),
]


@pytest.mark.parametrize("call, kind, message", REINTERPRETED)
@pytest.mark.parametrize("dtype", [np.int8, np.int16])
def test_array_reinterpreted_by_a_later_argument_is_refused(kel, call, kind, message, dtype):
    # The elements are copied after every argument was converted; an array
    # whose dtype changed meanwhile (more, smaller elements over the same
    # bytes) must not be read with the element size tested before, which
    # would read beyond its buffer.
    array = np.arange(1.0, 5.0) if kind == "f64" else np.arange(4, dtype=np.int32)
    with pytest.raises(TypeError) as info:
        call(kel, array, ChangesDtype(array, dtype))
    assert info.value.args == (message,)
    assert kel.record_count() == 0
    assert kel.catalog() == []


def peak_memory_growth_of_catalog(path):
    """Runs catalog() on `path` in a child process; returns (outcome, growth
    of the peak resident size in MiB)."""
    script = textwrap.dedent(f"""
        import resource
        from ovikel import KelFile
        f = KelFile.open({path!r})
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            f.catalog()
            outcome = "ok"
        except OSError as e:
            outcome = str(e)
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(outcome)
        print((after - before) // 1024)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=os.environ.copy())
    assert out.returncode == 0, out.stderr
    outcome, growth = out.stdout.strip().splitlines()
    return outcome, int(growth)


def test_looping_bin_chain_full_of_entries_fails_without_exhausting_memory(path):
    # A damaged file of 126 KB: the first bin block is packed with small
    # entries and its link word points back at itself. The walk fails with
    # the chain error; it must not gather the entries of 10000 passes (about
    # nine million) before it does.
    KelFile.create(path).close()
    for b in range(32):
        bin_address = FIRST_BIN + b * BIN_SIZE
        entries = []
        for e in range((BIN_SIZE - 1) // 7):
            entries += [1000 + e, 1, 0, 0, 300, 0, 0]
        write_words(path, bin_address, entries)
    write_words(path, FIRST_BIN + BLOCK_WORDS - 1, [FIRST_BIN])
    outcome, growth = peak_memory_growth_of_catalog(path)
    assert outcome == CHAIN_ERROR
    assert growth < 256


UNKNOWN_TYPE = 777  # no writer knows it: the squeeze carries it word for word


@pytest.mark.parametrize("word, value, outcome", [
    # An area address beyond the end of the file cannot be read, however
    # large the address: the squeeze fails and leaves the file as it was.
    (19, 10**12, "failed to fill whole buffer"),
    (19, 2**63 - 1, "failed to fill whole buffer"),
    (19, 2**63 - 2, "failed to fill whole buffer"),
    # An allocated length beyond the data is cut at the end of the data.
    (25, 2**63 - 1, None),
])
def test_squeeze_carries_damaged_record_words_soundly(kel, path, word, value, outcome):
    kel.write_text("/A/B/C/D/E/F/", "hello world")
    crc = kel.get_data_crc("/A/B/C/D/E/F/")
    info = 15773
    write_words(path, info + 4, [(1 << 32) | UNKNOWN_TYPE])
    write_words(path, info + word, [value])
    with KelFile.open(path) as f:
        if outcome is None:
            f.squeeze()
            assert f.catalog() == [("/A/B/C/D/E/F/", UNKNOWN_TYPE)]
            assert f.get_data_crc("/A/B/C/D/E/F/") == crc
        else:
            before = open(path, "rb").read()
            with pytest.raises(OSError) as info_error:
                f.squeeze()
            assert info_error.value.args == (outcome,)
            assert open(path, "rb").read() == before
            assert f.catalog() == [("/A/B/C/D/E/F/", 300)]  # the bin entry's type


def test_counters_at_their_largest_value_wrap_around(kel, path):
    # Header counters come from the file; one at the largest word value
    # wraps to the smallest like the counters of the store, it never
    # overflows (as signed arithmetic would, undefined in the native code).
    kel.write_text("/A/B/C/D/E/F/", "x")
    kel.alias_add("/A/B/C/D/E/F/", "/L/B/C/D/E/F/")
    top = 2**63 - 1
    for word in (3, 4, 10, 11):
        write_words(path, word, [top])
    with KelFile.open(path) as f:
        f.delete("/A/B/C/D/E/F/")
        f.alias_remove("/L/B/C/D/E/F/")
        f.write_text("/Q/B/C/D/E/F/", "y")
        f.alias_add("/Q/B/C/D/E/F/", "/M/B/C/D/E/F/")
        assert f.record_count() == -(2**63)
    assert [read_words(path, w)[0] for w in (3, 4, 10, 11)] == [-(2**63)] * 4


def test_walk_over_blocks_of_empty_bins_ends(path):
    # A damaged header: 2^31 - 1 bins of 0 words per block, so each block is
    # its one link word. Such bins hold no entry; a chain of 10000 of these
    # blocks is walked at once (it must not step through 2^31 empty bins per
    # block, which would take hours). Run in a child so that a hang fails
    # the test instead of stopping the suite.
    KelFile.create(path).close()
    write_words(path, 21, [2**31 - 1])
    write_words(path, 23, [0])
    write_words(path, FIRST_BIN, [FIRST_BIN + i + 1 for i in range(9999)] + [0])
    script = textwrap.dedent(f"""
        from ovikel import KelFile
        with KelFile.open({path!r}) as f:
            print(f.catalog(), f.alias_list(), f.snapshot_crcs(), f.check_file())
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "[] [] [] ['Unusual bin_size: 0']"


# A control character folds like "?" in both hashes, so these two different
# pathnames share their hash and their slot.
TAB, QUESTION = "/A/B\tC/D/E/F/G/", "/A/B?C/D/E/F/G/"


@pytest.mark.parametrize("first, second", [(TAB, QUESTION), (QUESTION, TAB)])
def test_delete_marks_the_named_record_not_another_of_its_hash(kel, first, second):
    kel.write_text(first, "first")
    kel.write_text(second, "second")
    kel.delete(second)
    assert kel.catalog() == [(first, 300)]
    kel.undelete(second)
    assert kel.catalog() == [(first, 300), (second, 300)]
    kel.delete(second)
    with pytest.raises(OSError) as info:
        kel.undelete(first)
    assert info.value.args == ("Deleted record not found",)
    kel.squeeze()
    assert kel.read_text(first) == "first"
    assert kel.read_text(second) is None


@pytest.mark.parametrize("first, second", [(TAB, QUESTION), (QUESTION, TAB)])
def test_alias_remove_removes_the_named_alias_only(kel, first, second):
    kel.write_text("/P/B/C/D/E/F/", "primary")
    kel.alias_add("/P/B/C/D/E/F/", first)
    with pytest.raises(OSError) as info:
        kel.alias_remove(second)
    assert info.value.args == ("Alias not found in bin",)
    kel.alias_add("/P/B/C/D/E/F/", second)
    kel.alias_remove(second)
    assert [name for name, _ in kel.alias_list()] == [first]
