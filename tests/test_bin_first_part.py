"""Lookups in files of short chains read the first words of a slot's bin
before the rest: every entry is found wherever it lies in the bin (inside,
across or beyond the first words), a missing pathname stays missing, a link
from a bin whose entries end early is still followed, and damaged entry
lengths give what the whole bin gives."""

import pytest

from kelbytes import entry_address, header, read_words, write_words
from kelhash import code_of, distinct_slot_pathnames, same_slot_pathnames
from ovikel import KelFile

SAME = 12  # entries of 9 words: the 8th runs across word 64, the last ones lie beyond it


@pytest.fixture
def slot_file(tmp_path):
    """A file of 12 text records sharing one slot's bin and 40 records in
    other slots (few entries per slot, so lookups read the bin's first
    words first)."""
    same, slot = same_slot_pathnames(SAME)
    others = [n for n in distinct_slot_pathnames(41) if code_of(n) != slot][:40]
    path = str(tmp_path / "slots.kel")
    with KelFile.create(path) as kel:
        for name in same + others:
            kel.write_text(name, "text of " + name)
    return path, same, others


def read_all(path, names):
    with KelFile.open(path) as kel:
        return [kel.read_text(n) for n in names]


def test_every_entry_found_wherever_it_lies_in_the_bin(slot_file):
    path, same, others = slot_file
    h = header(path)
    first = entry_address(path, same[0])
    offsets = [entry_address(path, n) - first for n in same]
    assert offsets[0] == 0 and offsets[-1] > 64  # entries lie on both sides of word 64
    assert h[23] == 200
    assert read_all(path, same + others) == ["text of " + n for n in same + others]
    # Lower case finds the same entries (the matching rule is the bin's).
    assert read_all(path, [n.lower() for n in same]) == ["text of " + n for n in same]


def test_missing_pathname_of_the_slot_stays_missing(slot_file):
    path, same, _ = slot_file
    slot = code_of(same[0])
    missing = next(n for n in (f"/S/{i}/C/D/E/F/" for i in range(100000)) if code_of(n) == slot and n not in same)
    assert read_all(path, [missing]) == [None]


def test_link_from_a_bin_whose_entries_end_early_is_followed(slot_file):
    """A bin written elsewhere may link on before it is full: the entry in
    the linked bin is found."""
    path, same, others = slot_file
    first = entry_address(path, same[0])
    last = entry_address(path, same[-1])
    size = 7 + (read_words(path, last + 2, 1)[0] >> 32)
    moved = read_words(path, last, size)
    # The last entry moves to the bin of another slot, after that bin's
    # entry; the slot's bin then ends before it and links to that bin.
    other_bin = entry_address(path, others[0])
    after = 7 + (read_words(path, other_bin + 2, 1)[0] >> 32)
    assert read_words(path, other_bin + after, 1) == [0]
    write_words(path, other_bin + after, moved)
    write_words(path, last, [0] * size)
    write_words(path, first + 199, [other_bin])
    assert read_all(path, [same[-1], same[0], others[0]]) == ["text of " + n for n in (same[-1], same[0], others[0])]


@pytest.mark.parametrize("index, length, found", [
    # A negative word length ends the bin's entries there.
    (3, -1, "111000000000"),
    # A length running past the bin: the entry itself still matches (its
    # text is cut at its byte length), later ones are lost.
    (3, 500, "111100000000"),
    (10, 200, "111111111110"),
    # A length that lands the walk on a later entry skips one; lengths that
    # land it inside another entry's words, inside the first words and
    # across them, lose the rest.
    (2, 11, "111011111111"),
    (6, 60, "111111100000"),
    (7, 1, "111111100000"),
])
def test_damaged_entry_length_gives_the_whole_bins_result(slot_file, index, length, found):
    path, same, _ = slot_file
    at = entry_address(path, same[index])
    word2 = read_words(path, at + 2, 1)[0]
    word2 = (word2 & 0xFFFFFFFF) | ((length & 0xFFFFFFFF) << 32)
    write_words(path, at + 2, [word2 - (1 << 64) if word2 >= 1 << 63 else word2])
    got = read_all(path, same)
    assert "".join("1" if g is not None else "0" for g in got) == found
    assert all(g == "text of " + n for g, n in zip(got, same) if g is not None)


def test_long_chains_walked_then_imaged_follow_other_handles(tmp_path):
    """In a file of long chains a slot's first lookups walk the chain and
    later ones use its image: every lookup sees what another handle wrote
    before it, whichever way it went."""
    same, _ = same_slot_pathnames(90, template="/L/{}/C/D/E/F/")
    path = str(tmp_path / "long.kel")
    first, later = same[:80], same[80:]
    with KelFile.create(path) as kel:
        for name in first:
            kel.write_text(name, "v1 " + name)
    h = header(path)
    assert h[3] // max(h[16], 1) * 12 >= 2 * h[23]  # long chains by the header's counts
    reader = KelFile.open(path)
    try:
        for round_ in range(4):
            with KelFile.open(path) as writer:
                writer.write_text(later[round_], "new " + later[round_])
                writer.write_text(first[round_], f"v{round_ + 2} " + first[round_])
            for i, name in enumerate(first[:8]):
                want = (f"v{i + 2} " if i <= round_ else "v1 ") + name
                assert reader.read_text(name) == want, (round_, name)
            assert [reader.read_text(n) for n in later[:round_ + 1]] == ["new " + n for n in later[:round_ + 1]]
            assert reader.read_text(later[round_ + 1]) is None
    finally:
        reader.close()
