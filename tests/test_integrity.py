"""The integrity check and its findings."""

import random
import struct

import numpy as np
import pytest

from kelbytes import entry_address, header, read_words, write_words
from kelhash import code_of, reference_code, reference_hash, same_slot_pathnames
from ovikel import KelFile


def reopen(path):
    return KelFile.open(path)


def test_new_file_is_ok(kel):
    assert kel.check_file() == ["File integrity OK"]


def test_file_with_records_is_ok(kel):
    for i in range(40):
        kel.write_text(f"/A/B/C/D/E/F{i}/", "x" * i)
    kel.delete("/A/B/C/D/E/F3/")
    assert kel.check_file() == ["File integrity OK"]


@pytest.mark.parametrize(
    "word, value, finding",
    [
        (99, 0, "Invalid end-of-header flag: 0 (expected -97531)"),
        (19, 15773, "Invalid hash table start address: 15773"),
        (19, 0, "Invalid hash table start address: 0"),
        (24, -1, "Invalid first bin address: -1"),
        (15, 100001, "Unusual max_hash value: 100001"),
        (15, 0, "Unusual max_hash value: 0"),
        (23, 29, "Unusual bin_size: 29"),
        (23, 1001, "Unusual bin_size: 1001"),
    ],
)
def test_header_findings(path, word, value, finding):
    KelFile.create(path).close()
    write_words(path, word, [value])
    with reopen(path) as kel:
        assert finding in kel.check_file()
        if word == 99:
            assert kel.check_file() == [finding]


@pytest.mark.parametrize("word, value", [(15, 2**32 + 5), (23, 30)])
def test_header_limits_accepted(path, word, value):
    KelFile.create(path).close()
    write_words(path, word, [value])
    with reopen(path) as kel:
        assert kel.check_file() == ["File integrity OK"]


def test_max_hash_limit_is_not_unusual_but_the_table_must_fit(path):
    # 100000 slots are a usual table size; in a new file's layout such a
    # table would run over the bins, which is a finding of its own.
    KelFile.create(path).close()
    write_words(path, 15, [100000])
    with reopen(path) as kel:
        assert kel.check_file() == [
            "Damaged header: hash table (words 178 to 100177) runs past end of data 15773"]


def test_bin_size_1000_accepted(path):
    KelFile.create(path).close()
    write_words(path, 23, [1000])
    with reopen(path) as kel:
        # The walk may fail on such a header; the header test itself passes.
        assert not any(f.startswith("Unusual bin_size") for f in kel.check_file())


def test_damaged_info_flag_reported(path):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/C/D/E/ONE/", "one")
        kel.write_text("/A/B/C/D/E/TWO/", "two")
        kel.write_text("/A/B/C/D/E/GONE/", "gone")
        kel.delete("/A/B/C/D/E/GONE/")
    write_words(path, 15773, [0])  # the first record's info flag
    with reopen(path) as kel:
        assert kel.check_file() == ["Invalid info flag for /A/B/C/D/E/ONE/: 0 (expected -97534)"]


def test_damaged_deleted_record_not_reported(path):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/C/D/E/ONE/", "one")
        kel.delete("/A/B/C/D/E/ONE/")
    write_words(path, 15773, [12345])
    with reopen(path) as kel:
        assert kel.check_file() == ["File integrity OK"]


def test_findings_in_order(path):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/C/D/E/ONE/", "one")
    write_words(path, 15773, [7])
    write_words(path, 99, [1])
    write_words(path, 23, [29])
    with reopen(path) as kel:
        findings = kel.check_file()
    assert findings[0] == "Invalid end-of-header flag: 1 (expected -97531)"
    assert findings[1] == "Unusual bin_size: 29"


def test_circular_bin_chain_is_not_a_finding(path):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/C/D/E/ONE/", "one")
    write_words(path, 15772, [9372])  # the first block links to itself
    with reopen(path) as kel:
        assert kel.check_file() == ["File integrity OK"]


# --- bin chains: what lookups can and cannot reach

SERIES = "/B/S/FLOW//1HOUR/OBS/"
JANUARY = "/B/S/FLOW/01JAN2020/1HOUR/OBS/"


def findings_of(path):
    with reopen(path) as kel:
        return kel.check_file()


@pytest.fixture
def monthly(path):
    """One series of 12 monthly blocks: each block's entry has a fresh bin
    of the first bin block, January's the first."""
    with KelFile.create(path) as kel:
        kel.write_ts_multi(SERIES, np.arange(24 * 366.0), "01JAN2020", 3600, "CFS", "INST-VAL")
    assert findings_of(path) == ["File integrity OK"]
    return path


def test_a_zeroed_bin_names_the_record_it_lost(monthly):
    write_words(monthly, 9372, [0] * 200)
    assert findings_of(monthly) == [
        f"Bin chain damaged: slot {code_of(JANUARY)} names bin 9372, which holds no entry",
        f"Lost record for {JANUARY}: info address 15773",
    ]
    with reopen(monthly) as kel:
        assert kel.read_ts(JANUARY) is None
        assert len(kel.read_ts("/B/S/FLOW/01FEB2020/1HOUR/OBS/")) == 24 * 29


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("first, count", [(9372, 1200), (9372 + 450, 500), (9372 + 2000, 4000)])
def test_random_bytes_over_bins_never_check_clean(monthly, seed, first, count):
    rng = random.Random(seed)
    with KelFile.open(monthly) as kel:  # more entries, in other blocks' bins
        for i in range(30):
            kel.write_text(f"/B/S/NOTE/{i}//X/", "n")
    write_words(monthly, first, [rng.getrandbits(64) - 2**63 for _ in range(count)])
    findings = findings_of(monthly)
    assert findings and findings != ["File integrity OK"]


@pytest.mark.parametrize(
    "value, text",
    [
        (lambda table: table + 5, "outside the bin area"),
        (lambda table: 10**12, "outside the bin area"),
        (lambda table: -7, "outside the bin area"),
        (lambda table: 15773 + 3, "not a bin of the bin blocks"),  # inside a record
        (lambda table: 9372 + 7, "not a bin of the bin blocks"),  # inside a bin
    ],
)
def test_a_slot_that_names_no_bin_is_a_finding(monthly, value, text):
    table = header(monthly)[19]
    word = value(table)
    write_words(monthly, table + code_of(JANUARY), [word])
    findings = findings_of(monthly)
    assert findings[:2] == [
        f"Bin chain damaged: slot {code_of(JANUARY)} names word {word}, {text}",
        f"Unreachable entry for {JANUARY}: in bin 9372",
    ]


def test_an_overflow_link_that_names_no_bin_is_a_finding(path):
    names, slot = same_slot_pathnames(21, template="/S/{:06d}/C/D/E/F/")
    with KelFile.create(path) as kel:
        for n in names:
            kel.write_text(n, n)
    first_bin = read_words(path, header(path)[19] + slot)[0]
    write_words(path, first_bin + 199, [header(path)[19]])
    assert findings_of(path) == [
        f"Bin chain damaged: link of bin {first_bin} names word {header(path)[19]}, outside the bin area",
        f"Unreachable entry for {names[19]}: in bin {read_overflow(path, names[19])}",
        f"Unreachable entry for {names[20]}: in bin {read_overflow(path, names[20])}",
    ]


def read_overflow(path, name):
    """The bin that holds `name`'s entry."""
    address = entry_address(path, name)
    return 9372 + (address - 9372) // 200 * 200


@pytest.mark.parametrize(
    "word, change, finding",
    [
        (16, 1, "Invalid hashes_used: 13 (hash table has 12 slots in use)"),
        (16, -1, "Invalid hashes_used: 11 (hash table has 12 slots in use)"),
        (26, 1, "Invalid bins_used: 13 (12 bins taken before next_empty_bin)"),
        (26, -12, "Invalid bins_used: 0 (12 bins taken before next_empty_bin)"),
        (25, 200, ("Invalid bins_used: 12 (13 bins taken before next_empty_bin)",
                   "Invalid bins_remaining: 20 (19 bins left after next_empty_bin in its block)")),
        (22, -1, "Invalid bins_remaining: 19 (20 bins left after next_empty_bin in its block)"),
        (25, 7, "Invalid next_empty_bin: 11779 (not a bin of the bin blocks)"),
    ],
)
def test_header_counters_against_the_chains(monthly, word, change, finding):
    write_words(monthly, word, [read_words(monthly, word)[0] + change])
    assert findings_of(monthly) == ([finding] if isinstance(finding, str) else list(finding))


def test_a_pathname_that_is_not_utf8_is_looked_up_by_its_bytes(path):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/Q///X/", "q")
    raw = b"/A/B/\xff///X/"
    table, at = header(path)[19], entry_address(path, "/A/B/Q///X/")
    words = read_words(path, at, 9)
    write_words(path, at, [reference_hash(raw)])
    write_words(path, at + 7, list(struct.unpack("<2q", raw.ljust(16, b"\0"))))
    write_words(path, table + code_of("/A/B/Q///X/"), [0])
    write_words(path, table + reference_code(raw), [at])
    assert words[0] != reference_hash(raw)
    assert findings_of(path) == ["File integrity OK"]


def sound_file(path, other):
    """A file through every writer: stores, stores again (in place, other
    case), overflow bins, a new bin block, aliases, deletes and undeletes,
    series runs."""
    names, _ = same_slot_pathnames(25, template="/S/{:06d}/C/D/E/F/")
    with KelFile.create(path) as kel:
        for n in names:
            kel.write_text(n, n)
        for i in range(40):
            kel.write_text(f"/A/B/C/D/E/F{i}/", "x" * i)
        kel.write_text(names[3].lower(), "again")
        kel.write_ts_multi(SERIES, np.arange(24 * 400.0), "15DEC2019", 3600, "CFS", "INST-VAL")
        kel.write_ts_multi(SERIES, np.arange(24 * 40.0), "01MAR2020", 3600, "CFS", "INST-VAL")
        kel.write_pd("/B/S/FLOW-STAGE///RATING/", np.arange(3.0), np.arange(6.0), 2, "FT", "CFS")
        kel.write_grid("/B/G/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/", 420, 3, 2,
                       np.arange(6, dtype=np.float32), "MM", 2000.0)
        kel.alias_add(names[0], "/S/ALIAS/C/D/E/F/")
        kel.alias_add(names[1], "/S/GONE/C/D/E/F/")
        kel.alias_remove("/S/GONE/C/D/E/F/")
        kel.delete(names[2])
        kel.delete("/A/B/C/D/E/F7/")
        kel.undelete("/A/B/C/D/E/F7/")
        kel.write_text("/S/GONE/C/D/E/F/", "a record now")
        with KelFile.create(other) as dest:
            kel.copy_file(dest)
    return path


@pytest.mark.parametrize("which", ["written", "copied", "squeezed"])
def test_files_of_every_writer_check_clean(path, tmp_path, which):
    other = str(tmp_path / "copy.kel")
    sound_file(path, other)
    target = other if which == "copied" else path
    with reopen(target) as kel:
        if which == "squeezed":
            kel.squeeze()
        assert kel.check_file() == ["File integrity OK"]
