"""Storing records: info blocks, bin entries, hash slots, bin blocks and
overflow bins, checked through the API and the file's bytes."""

import os
import time

import pytest

from kelbytes import file_size, header, read_words, write_words
from kelhash import code_of, distinct_slot_pathnames, reference_hash, same_slot_pathnames
from ovikel import KelFile

HASH_TABLE = 178
FIRST_BIN = 9372
BIN_SIZE = 200
BLOCK_WORDS = 32 * 200 + 1
END_OF_DATA = 15773
END_MARKER = -97532
CHAIN_ERROR = "Bin chain exceeded maximum iterations (possible circular reference)"


def words_for(n_bytes):
    return (n_bytes + 7) // 8


def text_record_words(pathname, text):
    """Words of a text record from its first word to its last data word."""
    return 30 + words_for(len(pathname.encode())) + 3 + words_for(len(text.encode()))


def bin_entries(path, address):
    """(offset, words 0..6, pathname) of the entries of the bin at `address`,
    and the bin's last word."""
    words = read_words(path, address, BIN_SIZE)
    out, m = [], 0
    while m + 7 <= BIN_SIZE and words[m] != 0:
        w = words[m + 2] >> 32
        raw = b"".join(x.to_bytes(8, "little", signed=True) for x in words[m + 7:m + 7 + w])
        out.append((m, words[m:m + 7], raw[:words[m + 2] & 0xFFFFFFFF].decode()))
        m += 7 + w
    return out, words[-1]


def chain(path, slot_code):
    """Every entry along a slot's bin chain, following overflow links."""
    address = read_words(path, HASH_TABLE + slot_code)[0]
    entries, bins = [], []
    while address:
        bins.append(address)
        found, link = bin_entries(path, address)
        # No entry reaches the bin's last word, which is the overflow link.
        assert all(m + 7 + (e[2] >> 32) <= BIN_SIZE - 1 for m, e, _ in found)
        entries += [(address, m, e, name) for m, e, name in found]
        address = link
    return entries, bins


def test_first_store_layout(kel, path):
    name, text = "/A/B/C/D/E/F/", "hello"
    before = int(time.time() * 1000)
    kel.write_text(name, text)
    after = int(time.time() * 1000)
    h = header(path)
    end = END_OF_DATA + text_record_words(name, text)
    assert h[3] == 1
    assert h[5] == end
    assert read_words(path, end) == [END_MARKER]
    assert file_size(path) == 8 * (end + 1)
    assert (h[16], h[22], h[25], h[26], h[27]) == (1, 31, FIRST_BIN + BIN_SIZE, 1, 0)
    assert before <= h[13] <= after
    assert read_words(path, HASH_TABLE + code_of(name)) == [FIRST_BIN]
    entry = read_words(path, FIRST_BIN, BIN_SIZE)
    assert entry[:7] == [reference_hash(name.encode()), 1, (2 << 32) | 13, END_OF_DATA, 300, h[13], 0]
    assert entry[7:9] == [int.from_bytes(b"/A/B/C/D", "little"), int.from_bytes(b"/E/F/", "little")]
    assert not any(entry[9:])
    info = read_words(path, END_OF_DATA, 32)
    assert info[6] == info[11] == h[13]
    # The second store goes after the first, into the next bin.
    kel.write_text("/A/X/C/D/E/F/", "second")
    assert read_words(path, HASH_TABLE + code_of("/A/X/C/D/E/F/")) == [FIRST_BIN + BIN_SIZE]
    assert read_words(path, FIRST_BIN + BIN_SIZE + 3) == [end]


def test_33rd_store_adds_a_bin_block(kel, path):
    names = distinct_slot_pathnames(34)
    for name in names[:32]:
        kel.write_text(name, name)
    h = header(path)
    assert (h[22], h[25]) == (0, FIRST_BIN + 32 * BIN_SIZE)
    start = h[5]
    kel.write_text(names[32], "thirty-third")
    end = start + text_record_words(names[32], "thirty-third")
    h = header(path)
    # The block follows the record and covers its end marker; the first
    # block's link word names it; its first bin holds the entry.
    assert read_words(path, FIRST_BIN + 32 * BIN_SIZE) == [end]
    assert read_words(path, HASH_TABLE + code_of(names[32])) == [end]
    block = read_words(path, end, BLOCK_WORDS)
    assert block[0] == reference_hash(names[32].encode())
    assert block[3] == start
    entry_words = 7 + words_for(len(names[32]))
    assert not any(block[entry_words:])
    assert h[5] == end + BLOCK_WORDS
    assert file_size(path) == 8 * (end + BLOCK_WORDS)
    assert (h[3], h[16], h[22], h[25], h[26], h[27]) == (33, 33, 31, end + BIN_SIZE, 33, 1)
    # The next record starts just past the block.
    kel.write_text(names[33], "next")
    assert header(path)[22] == 30
    assert read_words(path, end + BIN_SIZE + 3) == [end + BLOCK_WORDS]
    for name in names[:32]:
        assert kel.read_text(name) == name
    assert kel.read_text(names[32]) == "thirty-third"
    assert [p for p, _ in kel.catalog()] == names


def test_two_pathnames_in_one_slot(kel, path):
    (first, second), code = same_slot_pathnames(2)
    kel.write_text(first, "one")
    kel.write_text(second, "two")
    assert kel.read_text(first) == "one"
    assert kel.read_text(second.lower()) == "two"
    entries, bins = chain(path, code)
    assert bins == [FIRST_BIN]
    assert [(m, name) for _, m, _, name in entries] == [(0, first), (7 + words_for(len(first)), second)]
    h = header(path)
    # The second entry took no bin of its own and the slot was already used.
    assert (h[16], h[22], h[25], h[26]) == (1, 31, FIRST_BIN + BIN_SIZE, 1)
    assert kel.catalog() == [(first, 300), (second, 300)]


def test_forty_pathnames_in_one_slot_use_an_overflow_bin(kel, path):
    names, code = same_slot_pathnames(40)
    others = [o for o in distinct_slot_pathnames(3, template="/O/{}/C/D/E/F/") if code_of(o) != code][:2]
    # Other pathnames stored in between take bins between the overflow bins.
    for i, name in enumerate(names):
        kel.write_text(name, f"text {i}")
        if i in (5, 30):
            kel.write_text(others[i // 30], "other")
    for i, name in enumerate(names):
        assert kel.read_text(name) == f"text {i}"
    entries, bins = chain(path, code)
    assert [name for *_, name in entries] == names
    assert len(bins) >= 2
    h = header(path)
    assert h[16] == 3  # the slot went from 0 to a bin once; the others once each
    assert h[26] == len(bins) + 2
    listed = [p for p, _ in kel.catalog()]
    assert sorted(listed) == sorted(names + others)


def test_pathname_stored_five_times(kel, path):
    name = "/BASIN/SITE/FLOW/01JAN2000/1HOUR/RUN/"
    kel.write_text("/FIRST/B/C/D/E/F/", "first")
    spellings = [name, name.lower(), name, "/Basin/Site/Flow/01jan2000/1hour/run/", name]
    addresses = []
    for i, spelling in enumerate(spellings):
        addresses.append(header(path)[5])
        kel.write_text(spelling, f"version {i}")
    assert kel.record_count() == 6
    assert kel.read_text(name) == "version 4"
    assert kel.read_text(name.lower()) == "version 4"
    assert kel.catalog() == [("/FIRST/B/C/D/E/F/", 300), (name, 300)]
    entries, _ = chain(path, code_of(name))
    assert len(entries) == 1
    assert entries[0][2][1] == 1
    assert entries[0][2][3] == addresses[-1]
    # Each store wrote a complete record of its own.
    for i, address in enumerate(addresses):
        assert read_words(path, address) == [-97534]
    # The entry carries the text of the latest store.
    kel.write_text(name.lower(), "lower")
    assert kel.catalog()[1] == (name.lower(), 300)
    h = header(path)
    assert (h[16], h[26]) == (2, 2)


@pytest.mark.parametrize("status", [2, 11, 13])
def test_dead_or_alias_entry_stored_again_becomes_a_record(path, status):
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/C/D/E/F/", "a")
        kel.write_text("/X/B/C/D/E/F/", "x")
    write_words(path, FIRST_BIN + 1, [status])
    with KelFile.open(path) as kel:
        listed = kel.catalog()
        assert ("/A/B/C/D/E/F/", 300) in listed if status == 2 else listed == [("/X/B/C/D/E/F/", 300)]
        assert kel.read_text("/a/b/c/d/e/f/") == "a"  # lookups ignore the status
        kel.write_text("/a/b/c/d/e/f/", "again")
        assert kel.catalog() == [("/a/b/c/d/e/f/", 300), ("/X/B/C/D/E/F/", 300)]
        assert kel.read_text("/A/B/C/D/E/F/") == "again"
        assert kel.record_count() == 3
    assert read_words(path, FIRST_BIN + 1) == [1]


def test_store_through_two_handles_is_seen_by_lookup(path):
    # Lookups read the slot from the file, so a record stored through
    # another handle whose slot was empty is found.
    with KelFile.create(path) as writer, KelFile.open(path) as reader:
        writer.write_text("/A/B/C/D/E/F/", "shared")
        assert reader.read_text("/A/B/C/D/E/F/") == "shared"


def test_overflow_link_that_loops_fails_with_chain_error(kel, path):
    (first, second), code = same_slot_pathnames(2)
    kel.write_text(first, "one")
    write_words(path, FIRST_BIN + BIN_SIZE - 1, [FIRST_BIN])
    with KelFile.open(path) as other:
        assert other.read_text(first) == "one"
        with pytest.raises(OSError) as info:
            other.read_text(second)
        assert info.value.args == (CHAIN_ERROR,)
        with pytest.raises(OSError) as info:
            other.write_text(second, "two")
        assert info.value.args == (CHAIN_ERROR,)


@pytest.mark.parametrize(
    "link, message",
    [
        (5, "Bin chain damaged: link of bin 9372 names word 5, outside the bin area"),
        (FIRST_BIN - 1, "Bin chain damaged: link of bin 9372 names word 9371, outside the bin area"),
        (-1, "Invalid argument (os error 22)"),
        (10**9, "failed to fill whole buffer"),
        (2**63 - 1, "failed to fill whole buffer"),
    ],
)
def test_overflow_link_outside_the_bins_fails_lookups_and_stores(kel, path, link, message):
    (first, second), code = same_slot_pathnames(2)
    kel.write_text(first, "one")
    write_words(path, FIRST_BIN + BIN_SIZE - 1, [link])
    with open(path, "rb") as fh:
        before = fh.read()
    with KelFile.open(path) as other:
        assert other.read_text(first) == "one"
        for call in (lambda: other.read_text(second), lambda: other.write_text(second, "two")):
            with pytest.raises(OSError) as info:
                call()
            assert info.value.args == (message,)
    with open(path, "rb") as fh:
        assert fh.read() == before


def test_block_chain_loop_fails_catalog(kel, path):
    kel.write_text("/A/B/C/D/E/F/", "x")
    write_words(path, FIRST_BIN + 32 * BIN_SIZE, [FIRST_BIN])
    with KelFile.open(path) as other:
        with pytest.raises(OSError) as info:
            other.catalog()
        assert info.value.args == (CHAIN_ERROR,)
        assert other.read_text("/A/B/C/D/E/F/") == "x"


@pytest.mark.parametrize("blocks, fails", [(10000, False), (10001, True)])
def test_block_chain_limit(path, blocks, fails):
    # Blocks of one 8-word bin and a link word, chained one after another,
    # with one entry in the last block.
    KelFile.create(path).close()
    first = END_OF_DATA + 1
    words = []
    for i in range(blocks):
        address = first + 9 * i
        words += [0] * 8 + [address + 9 if i + 1 < blocks else 0]
    name = b"///////"
    words[-9:-1] = [reference_hash(name), 1, (1 << 32) | 7, 0, 300, 0, 0, int.from_bytes(name, "little")]
    write_words(path, first, words)
    write_words(path, 5, [first + 9 * blocks])
    write_words(path, 21, [1])
    write_words(path, 23, [8])
    write_words(path, 24, [first])
    with KelFile.open(path) as kel:
        if fails:
            with pytest.raises(OSError) as info:
                kel.catalog()
            assert info.value.args == (CHAIN_ERROR,)
        else:
            assert kel.catalog() == [("///////", 300)]


def test_block_link_beyond_end_of_data_ends_the_walk(kel, path):
    # A link written by a store that was killed before its header claimed
    # the new block: the space beyond end_of_data may hold anything later.
    kel.write_text("/A/B/C/D/E/F/", "x")
    end = header(path)[5]
    write_words(path, end + 1, [reference_hash(b"/G/B/C/D/E/F/"), 1, (2 << 32) | 13, 1, 300, 0, 0])
    write_words(path, FIRST_BIN + 32 * BIN_SIZE, [end + 1])
    os.truncate(path, 8 * (end + 1 + BLOCK_WORDS))
    with KelFile.open(path) as other:
        assert other.catalog() == [("/A/B/C/D/E/F/", 300)]


@pytest.mark.parametrize(
    "word, value",
    [
        (15, 0), (15, 1), (15, -5), (15, 2**40), (15, 2**31 - 1),
        (19, -1), (19, 0), (19, 2**62), (19, 99),
        (23, 0), (23, -1), (23, 5), (23, 9), (23, 2**31 - 1), (23, -(2**31)),
        (21, 0), (21, -3), (21, 2**31 - 1),
        (5, 0), (5, -1), (5, 50), (5, 2**62), (5, 2**63 - 1),
        (24, -1), (24, 2**62),
        (25, 0), (25, -7), (25, 2**62), (25, 150), (25, 15000),
        (22, 0), (22, -1), (22, 2**62),
        (3, 2**63 - 1), (16, 2**63 - 1), (26, 2**63 - 1), (27, 2**63 - 1),
    ],
)
def test_damaged_header_never_crashes(path, word, value):
    with KelFile.create(path) as kel:
        for name in distinct_slot_pathnames(3):
            kel.write_text(name, "x")
        kel.write_text(same_slot_pathnames(2)[0][1], "same slot")
    with open(path, "rb") as fh:
        original_header = fh.read(800)
    write_words(path, word, [value])
    with KelFile.open(path) as kel:
        for call in (
            lambda: kel.read_text(distinct_slot_pathnames(3)[0]),
            lambda: kel.record_type(distinct_slot_pathnames(3)[1]),
            lambda: kel.catalog(),
            lambda: kel.catalog("/D/*/"),
            lambda: kel.write_text(distinct_slot_pathnames(3)[0], "again"),
            lambda: kel.write_text("/NEW/B/C/D/E/F/", "new"),
            lambda: kel.write_text(same_slot_pathnames(2)[0][0], "slot"),
        ):
            try:
                call()
            except OSError:
                pass
    # Stores never write over the header with record data.
    with open(path, "rb") as fh:
        assert fh.read(800)[:8] == original_header[:8]


@pytest.mark.parametrize(
    "offset, value",
    [
        (2, -1), (2, (-1 << 32) | 13), (2, (2**31 - 1 << 32) | 13), (2, (2 << 32) | 0xFFFFFFFF),
        (2, (2 << 32) | 4000), (3, -5), (3, 2**62), (3, 0), (0, 0),
    ],
)
def test_damaged_bin_entry_never_crashes(kel, path, offset, value):
    (first, second), code = same_slot_pathnames(2)
    kel.write_text(first, "one")
    kel.write_text(second, "two")
    write_words(path, FIRST_BIN + offset, [value])
    with KelFile.open(path) as other:
        for call in (
            lambda: other.read_text(first),
            lambda: other.read_text(second),
            lambda: other.catalog(),
            lambda: other.write_text(second, "again"),
            lambda: other.write_text(same_slot_pathnames(3)[0][2], "three"),
        ):
            try:
                call()
            except OSError:
                pass


def test_bin_size_too_small_for_the_entry(path):
    KelFile.create(path).close()
    write_words(path, 23, [50])
    with KelFile.open(path) as kel:
        with open(path, "rb") as fh:
            before = fh.read()
        with pytest.raises(OSError) as info:
            kel.write_text("/" + "A" * 381 + "/B/C/D/E/F/", "x")
        assert info.value.args == ("Pathname too long for bin (57 > 50 words)",)
        with open(path, "rb") as fh:
            assert fh.read() == before
        kel.write_text("/A/B/C/D/E/F/", "short")
        assert kel.read_text("/A/B/C/D/E/F/") == "short"


def test_invalid_next_empty_bin(path):
    KelFile.create(path).close()
    write_words(path, 25, [0])
    with KelFile.open(path) as kel:
        with pytest.raises(OSError) as info:
            kel.write_text("/A/B/C/D/E/F/", "x")
        assert info.value.args == ("Invalid next_empty bin address",)
        assert kel.record_count() == 0
        assert kel.catalog() == []
