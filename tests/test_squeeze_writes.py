"""The squeeze builds its new file in memory and writes it in large
sequential writes. The rebuilt file must hold exactly the bytes that the
same stores give one at a time: copy_file into a new file
makes the same stores in the same order (for records that both carry
through their writers or word for word), so the two files must agree byte
for byte once the store times are set aside."""

import functools
import os
import struct
import subprocess
import sys
import textwrap

import numpy as np

from kelbytes import header
from kelhash import distinct_slot_pathnames, same_slot_pathnames
from ovikel import KelFile

# Header words, info words and bin entry words that hold times.
HEADER_TIMES = (12, 13)
INFO_TIMES = (6, 11)
ENTRY_TIME = 5


def without_times(path):
    """The file's bytes with every store and creation time set to 0."""
    with open(path, "rb") as fh:
        data = bytearray(fh.read())

    def word(address):
        return struct.unpack_from("<q", data, 8 * address)[0]

    def clear(address):
        struct.pack_into("<q", data, 8 * address, 0)

    h = header(path)
    for w in HEADER_TIMES:
        clear(w)
    bins_per_block, bin_size = h[21], h[23]
    block = h[24]
    while block >= 1:
        for b in range(bins_per_block):
            base = block + b * bin_size
            m = 0
            while m + 7 <= bin_size and word(base + m) != 0:
                clear(base + m + ENTRY_TIME)
                info = word(base + m + 3)
                for w in INFO_TIMES:
                    clear(info + w)
                m += 7 + ((word(base + m + 2) >> 32) & 0xFFFFFFFF)
        block = word(block + bins_per_block * bin_size)
    return bytes(data)


def series(n, seed):
    return np.random.default_rng(seed).standard_normal(n)


@functools.cache
def crowded_pathnames():
    """50 pathnames sharing one hash slot (the search takes a while)."""
    return same_slot_pathnames(50, template="/SLOT/N{}/C/D/E/F/")[0]


def fill_varied(kel):
    """Records of every kind that both a copy and the squeeze carry, many
    sharing one hash slot (so that its bin overflows twice), more than 32
    slots (so that bin blocks are added), large series, aliases, deleted and
    rewritten records."""
    crowded = crowded_pathnames()
    spread = distinct_slot_pathnames(60, template="/SPREAD/P{}/C/D/E/F/")
    for name in crowded[:19]:  # fills the slot's first bin
        kel.write_text(name, name.lower() * 3)
    kel.write_ts("/BIG/ONE/C/D/E/F/", series(400_000, 1), "CFS", "INST")
    for i, name in enumerate(spread[:40]):
        kel.write_text(name, f"spread {i}")
    kel.write_location("/K/LOC/C/D/E/F/", 1.0, 2.0, 3.0, 4, 5, 6, "PST", "supplemental")
    kel.write_array("/K/ARR/C/D/E/F/", [1, 2, 3], [2.5], [3.25, 4.5])
    kel.write_grid("/K/GRID/C/D/E/F/", 410, 3, 2, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], "MM", 2.0)
    kel.write_pd("/K/PD/C/D/E/F/", np.array([1.0, 2.0]), np.array([3.0, 4.0, 5.0, 6.0]), 2, "FT", "CFS")
    kel.write_ts_irregular("/K/IRR/C/D/E/F/", np.array([5, 3, 9], dtype=np.int32),
                           np.array([1.0, 2.0, 3.0]), 900, "U", "T")
    kel.write_ts("/BIG/TWO/C/D/E/F/", series(400_000, 2), "CFS", "INST")
    kel.write_ts("/BIG/THREE/C/D/E/F/", series(400_000, 3), "CFS", "INST")
    kel.write_ts("/BIG/FOUR/C/D/E/F/", series(400_000, 6), "CFS", "INST")
    for name in crowded[19:38]:  # a second bin of the slot
        kel.write_text(name, "second bin " + name)
    kel.write_ts("/BIG/HUGE/C/D/E/F/", series(1_200_000, 4), "CFS", "INST")  # > 8 MiB
    for name in crowded[38:]:  # a third
        kel.write_text(name, "third bin " + name)
    for name in spread[40:]:
        kel.write_ts(name, series(30, len(name)), "FT", "PER-AVER")
    kel.alias_add(crowded[3], "/ALIAS/OF/CROWDED/D/E/F/")
    kel.alias_add("/BIG/TWO/C/D/E/F/", "/ALIAS/OF/BIG/D/E/F/")
    kel.alias_add(spread[5], spread[5].replace("SPREAD", "SPREADALIAS"))
    for name in crowded[10:15] + spread[20:25] + ["/BIG/FOUR/C/D/E/F/"]:
        kel.delete(name)
    kel.write_text(crowded[30], "rewritten")
    kel.write_ts("/BIG/ONE/C/D/E/F/", series(400_001, 5), "CFS", "INST")
    kel.write_text("/LATE/TEXT/C/D/E/F/", "written last")


def test_squeezed_file_equals_uncached_copy(tmp_path):
    path = str(tmp_path / "data.kel")
    copy = str(tmp_path / "copy.kel")
    with KelFile.create(path) as kel:
        fill_varied(kel)
        live = kel.catalog()
        crcs = kel.snapshot_crcs()
        with KelFile.create(copy) as dest:
            assert kel.copy_file(dest) == len(live)
        kel.squeeze()
        # The new file's bins fill in another order: compare as sets.
        assert sorted(kel.catalog()) == sorted(live)
        assert sorted(kel.snapshot_crcs()) == sorted(crcs)
        assert kel.check_file() == ["File integrity OK"]
    assert os.path.getsize(path) == os.path.getsize(copy)
    assert without_times(path) == without_times(copy)


def test_records_around_one_larger_than_the_rebuild_cache(tmp_path):
    # The rebuild keeps up to 64 MiB in memory. A record larger than that
    # goes to the file directly, the cache is written out before it, and
    # later entries land in bins of pages already written out.
    path = str(tmp_path / "data.kel")
    copy = str(tmp_path / "copy.kel")
    crowded = crowded_pathnames()
    with KelFile.create(path) as kel:
        for name in crowded[:19]:
            kel.write_text(name, "before " + name)
        kel.write_ts("/BIG/HUGE/C/D/E/F/", series(9_000_000, 7), "CFS", "INST")  # 72 MB
        for name in crowded[19:30]:
            kel.write_text(name, "after " + name)
        kel.delete(crowded[2])
        live = kel.catalog()
        with KelFile.create(copy) as dest:
            assert kel.copy_file(dest) == len(live)
        kel.squeeze()
        assert kel.check_file() == ["File integrity OK"]
    assert without_times(path) == without_times(copy)


def test_every_record_reads_back_after_squeeze(tmp_path):
    path = str(tmp_path / "data.kel")
    with KelFile.create(path) as kel:
        fill_varied(kel)
        kinds = {p: kel.record_type(p) for p, _ in kel.catalog()}
        texts = {p: kel.read_text(p) for p, t in kinds.items() if t == 300}
        values = {p: kel.read_ts(p) for p, t in kinds.items() if t == 105}
    with KelFile.open(path) as kel:
        kel.squeeze()
    with KelFile.open(path) as kel:  # a fresh handle reads only the disk file
        assert {p: kel.record_type(p) for p, _ in kel.catalog()} == kinds
        assert {p: kel.read_text(p) for p in texts} == texts
        for p, v in values.items():
            assert np.array_equal(kel.read_ts(p), v)
        assert kel.read_ts("/BIG/FOUR/C/D/E/F/") is None
        assert kel.check_file() == ["File integrity OK"]


FAILING_SQUEEZE = textwrap.dedent("""
    import resource, signal, sys
    from ovikel import KelFile
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    limit = int(sys.argv[2])
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    kel = KelFile.open(sys.argv[1])
    try:
        kel.squeeze()
    except OSError as e:
        print("error:", e)
    print("still open:", kel.read_text("/A/KEEP/C/D/E/F/"))
""")


def test_cached_writes_that_fail_fail_the_squeeze(tmp_path):
    # The rebuilt file's writes wait in memory until the squeeze forces the
    # file to the device; if the OS refuses them then, the squeeze must fail
    # and keep the old file rather than rename a truncated one into place.
    path = str(tmp_path / "data.kel")
    with KelFile.create(path) as kel:
        kel.write_text("/A/KEEP/C/D/E/F/", "kept")
        for i in range(8):
            kel.write_ts(f"/A/S{i}/C/D/E/F/", series(50_000, i), "U", "T")
        kel.delete("/A/S0/C/D/E/F/")
    with open(path, "rb") as fh:
        before = fh.read()
    # The limit leaves room for the new empty file but not for the records.
    limit = 1 << 20
    assert len(before) > 2 * limit
    run = subprocess.run([sys.executable, "-c", FAILING_SQUEEZE, path, str(limit)],
                         capture_output=True, text=True, check=True)
    assert "error: File too large (os error 27)" in run.stdout
    assert "still open: kept" in run.stdout
    with open(path, "rb") as fh:
        assert fh.read() == before
