"""Pathname validation, the two hashes as stored in the file, and matching."""

import os

import pytest

from kelbytes import header, read_words, write_words
from kelhash import reference_code, reference_hash
from ovikel import KelFile

HASH_TABLE = 178
FIRST_BIN = 9372
END_OF_DATA = 15773


def stored_entry(path, address):
    """Words 0..6 of the bin entry at `address`."""
    return read_words(path, address, 7)


@pytest.mark.parametrize(
    "pathname, expected_hash, expected_code",
    [
        ("/A/B/C/D/E/F/", 1818523206388620372, 3708),
        ("/a/b/c/d/e/f/", 1818523206388620372, 3708),
        ("/BASIN/SITE/FLOW/01JAN2000/1HOUR/RUN/", -1851509298578245353, 7697),
    ],
)
def test_worked_examples_as_stored(kel, path, pathname, expected_hash, expected_code):
    kel.write_text(pathname, "x")
    # The slot names the first bin, whose entry and the RecordInfo carry the hash.
    assert read_words(path, HASH_TABLE + expected_code) == [FIRST_BIN]
    assert stored_entry(path, FIRST_BIN)[0] == expected_hash
    assert read_words(path, END_OF_DATA + 3) == [expected_hash]
    assert reference_hash(pathname.encode()) == expected_hash
    assert reference_code(pathname.encode(), 8192) == expected_code


@pytest.mark.parametrize(
    "text, expected_hash, expected_code",
    [(b"/", 47, 1504), (b"", 1, 0)],
)
def test_reference_functions_match_worked_examples(text, expected_hash, expected_code):
    # Guards the reference implementations that the tests below rely on.
    assert reference_hash(text) == expected_hash
    assert reference_code(text, 8192) == expected_code


def test_hash_code_100(path):
    KelFile.create(path).close()
    write_words(path, 15, [100])
    with KelFile.open(path) as kel:
        kel.write_text("/A/B/C/D/E/F/", "x")
        assert kel.read_text("/a/b/c/d/e/f/") == "x"
    assert read_words(path, HASH_TABLE + 60) == [FIRST_BIN]


@pytest.mark.parametrize("max_hash", [3, 100, 1000, 5000, 8193, 9000])
def test_hash_code_other_table_sizes(path, max_hash):
    # Tables up to 9194 slots end inside the zero area after the table, so
    # the file needs no other change.
    KelFile.create(path).close()
    write_words(path, 15, [max_hash])
    names = [f"/P{i}/Q{i * 7}/R/{i}/E/F{'x' * i}/" for i in range(12)]
    with KelFile.open(path) as kel:
        for name in names:
            kel.write_text(name, name)
        for name in names:
            assert kel.read_text(name) == name
    slots = {reference_code(n.encode(), max_hash) for n in names}
    table = read_words(path, HASH_TABLE, max_hash)
    assert {i for i, v in enumerate(table) if v} == slots


@pytest.mark.parametrize("max_hash", [2**23, 2**23 + 5, 2**27 + 1])
def test_hash_code_large_tables(path, max_hash):
    # Move the table to the end of the data so that it can be that large
    # (the file grows sparsely).
    KelFile.create(path).close()
    table = END_OF_DATA
    end = table + max_hash
    write_words(path, 5, [end])
    write_words(path, 15, [max_hash])
    write_words(path, 19, [table])
    os.truncate(path, 8 * end)
    names = ["/A/B/C/D/E/F/", "/BASIN/SITE/FLOW/01JAN2000/1HOUR/RUN/", "/" + "Z" * 300 + "/1/2/3/4/5/"]
    with KelFile.open(path) as kel:
        for name in names:
            kel.write_text(name, name[:5])
        for name in names:
            assert kel.read_text(name) == name[:5]
    for name in names:
        assert read_words(path, table + reference_code(name.encode(), max_hash))[0] != 0


@pytest.mark.parametrize(
    "pathname, message",
    [
        ("", "Empty pathname"),
        ("/" + "A" * 382 + "/B/C/D/E/F/", "Pathname exceeds 393 bytes"),
        ("/" * 394, "Pathname exceeds 393 bytes"),
        ("A/B/C/D/E/F/", "Pathname must start and end with '/'"),
        ("/A/B/C/D/E/F", "Pathname must start and end with '/'"),
        ("/A/B/C/D/E/", "Pathname must have exactly 7 slashes (got 6)"),
        ("/", "Pathname must have exactly 7 slashes (got 1)"),
        ("/A/B/C/D/E/F/G/", "Pathname must have exactly 7 slashes (got 8)"),
        ("/A/B/C\0/D/E/", "Pathname must have exactly 7 slashes (got 6)"),
        ("/A/B/C\0/D/E/F/", "Pathname contains null byte"),
    ],
)
def test_invalid_pathnames_leave_file_unchanged(kel, path, pathname, message):
    kel.write_text("/A/B/C/D/E/F/", "before")
    with open(path, "rb") as fh:
        before = fh.read()
    with pytest.raises(OSError) as info:
        kel.write_text(pathname, "text")
    assert info.value.args == (message,)
    with open(path, "rb") as fh:
        assert fh.read() == before
    assert kel.record_count() == 1


@pytest.mark.parametrize(
    "pathname",
    [
        "/" + "A" * 381 + "/B/C/D/E/F/",  # exactly 393 bytes
        "/A//C/D/E/F/",
        "///////",
        "/a b/c\td/é/ü/ß/日本/",
    ],
)
def test_valid_pathnames_store_and_read(kel, pathname):
    kel.write_text(pathname, "ok")
    assert kel.read_text(pathname) == "ok"
    assert kel.catalog() == [(pathname, 300)]


def test_longest_pathname_layout(kel, path):
    pathname = "/" + "A" * 381 + "/B/C/D/E/F/"
    assert len(pathname) == 393
    kel.write_text(pathname, "")
    words = header(path)
    # Entry of 7 + 50 words, info block of 30 + 50 words.
    assert stored_entry(path, FIRST_BIN)[2] == (50 << 32) | 393
    assert read_words(path, END_OF_DATA + 2) == [393]
    assert read_words(path, END_OF_DATA + 13) == [END_OF_DATA + 80]
    assert words[5] == END_OF_DATA + 80 + 3


def test_lookup_is_case_insensitive_for_ascii_only(kel):
    kel.write_text("/A/B/C/D/E/F/", "upper")
    kel.write_text("/É/B/C/D/E/F/", "accent")
    assert kel.read_text("/a/B/c/D/e/F/") == "upper"
    assert kel.read_text("/É/b/c/d/e/f/") == "accent"
    # Non-ASCII letters are not folded by the hash, so the other case of É
    # is a different pathname.
    assert kel.read_text("/é/B/C/D/E/F/") is None


def test_tab_and_question_mark_share_hashes_but_not_identity(kel, path):
    tab, question = "/A/B\tC/D/E/F/G/", "/A/B?C/D/E/F/G/"
    assert reference_hash(tab.encode()) == reference_hash(question.encode())
    kel.write_text(tab, "tab")
    kel.write_text(question, "question")
    assert kel.read_text(tab) == "tab"
    assert kel.read_text(question) == "question"
    # Same slot: one bin holding both entries, one after the other.
    first = stored_entry(path, FIRST_BIN)
    second = stored_entry(path, FIRST_BIN + 7 + 2)
    assert first[0] == second[0] == reference_hash(tab.encode())
    assert kel.catalog() == [(tab, 300), (question, 300)]


@pytest.mark.parametrize(
    "pathname",
    ["", "/", "nonsense", "/A/B/C/D/E/F/G/H/", "/" + "x" * 600 + "/", "/A/B/C\0/D/E/F/"],
)
def test_lookups_of_malformed_pathnames_find_nothing(kel, pathname):
    kel.write_text("/A/B/C/D/E/F/", "x")
    assert kel.read_text(pathname) is None
    assert kel.record_type(pathname) == 0


def test_bytes_beyond_400_do_not_change_the_slot():
    base = b"/" + b"A" * 398 + b"/"
    assert reference_code(base + b"B/C/D/E/F/", 8192) == reference_code(base + b"X/Y/Z/W/V/", 8192)
