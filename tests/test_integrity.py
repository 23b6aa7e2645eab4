"""The integrity check and its findings."""

import pytest

from kelbytes import write_words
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
