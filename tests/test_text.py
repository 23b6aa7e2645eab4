"""Text records: layout in the file and reading back."""

import struct

import pytest

from kelbytes import file_size, header, read_words, write_words
from kelhash import reference_hash
from ovikel import KelFile

START = 15773
END_MARKER = -97532
NAME = "/A/B/C/D/E/F/"  # 13 bytes: 2 pathname words, H = 32


def packed(data: bytes):
    data += b"\0" * (-len(data) % 8)
    return list(struct.unpack(f"<{len(data) // 8}q", data))


@pytest.mark.parametrize("text", ["", "abcde", "12345678", "123456789", "x" * 16, "é日本", "a\0b"])
def test_text_record_layout(kel, path, text):
    kel.write_text(NAME, text)
    data = text.encode()
    n = len(data)
    h = 32
    text_words = (n + 7) // 8
    info = read_words(path, START, h)
    t = header(path)[13]
    expected = [0] * 30
    expected[0:5] = [-97534, 1, 13, reference_hash(NAME.encode()), (1 << 32) | 300]
    expected[6] = expected[11] = t
    expected[13:15] = [START + h, 6]
    expected[19:21] = [START + h + 3, (n + 3) // 4]
    expected[25:28] = [2 * (h + 3 + text_words), n, n]
    assert info[:30] == expected
    assert info[30:] == packed(NAME.encode())
    assert read_words(path, START + h, 3) == [n, 0, 0]
    assert read_words(path, START + h + 3, text_words) == packed(data)
    end = START + h + 3 + text_words
    assert read_words(path, end) == [END_MARKER]
    assert header(path)[5] == end
    assert file_size(path) == 8 * (end + 1)
    assert kel.read_text(NAME) == text


@pytest.mark.parametrize(
    "text, expected",
    [
        ("abc\0", "abc"),
        ("abc\0\0\0\0\0\0\0\0\0", "abc"),
        ("\0abc", "\0abc"),
        ("a\0\0b", "a\0\0b"),
        ("  padded  ", "  padded  "),
        ("\0", ""),
        ("😀 emoji and ß", "😀 emoji and ß"),
    ],
)
def test_text_round_trip(kel, text, expected):
    kel.write_text(NAME, text)
    assert kel.read_text(NAME) == expected


def test_large_text(kel):
    text = "".join(chr(0x20 + i % 0x5F) for i in range(3_000_001))
    kel.write_text(NAME, text)
    assert kel.read_text(NAME) == text


def test_invalid_utf8_reads_as_replacement(kel, path):
    kel.write_text(NAME, "abcdefgh")
    # Replace the text area's bytes with an invalid sequence.
    write_words(path, START + 32 + 3, [int.from_bytes(b"ab\xff\xfecd\xc3", "little")])
    with KelFile.open(path) as other:
        assert other.read_text(NAME) == "ab\ufffd\ufffdcd\ufffd"


def test_reader_takes_length_from_values1(kel, path):
    kel.write_text(NAME, "abcdefgh")
    write_words(path, START + 20, [1])  # one unit: four bytes
    with KelFile.open(path) as other:
        assert other.read_text(NAME) == "abcd"
    for address, length in ((0, 2), (-3, 2), (START + 35, 0), (START + 35, 0x80000002), (START + 35, (1 << 32))):
        write_words(path, START + 19, [address, length])
        with KelFile.open(path) as other:
            assert other.read_text(NAME) == ""


def test_text_area_beyond_end_of_file(kel, path):
    kel.write_text(NAME, "abcdefgh")
    write_words(path, START + 19, [10**9, 2])
    with KelFile.open(path) as other:
        with pytest.raises(OSError) as info:
            other.read_text(NAME)
        assert info.value.args == ("failed to fill whole buffer",)


def test_second_write_changes_only_the_end_marker_of_the_first(kel, path):
    kel.write_text(NAME, "first")
    end = header(path)[5]
    first = read_words(path, START, end - START)
    kel.write_text(NAME, "second")
    assert read_words(path, START, end - START) == first
    assert read_words(path, end) == [-97534]
    assert kel.read_text(NAME) == "second"
    assert kel.record_count() == 2


def test_missing_pathname_reads_none(kel):
    assert kel.read_text(NAME) is None
    kel.write_text(NAME, "x")
    assert kel.read_text("/A/B/C/D/E/G/") is None


def test_entry_without_info_address_is_not_found(kel, path):
    kel.write_text(NAME, "x")
    write_words(path, 9372 + 3, [0])
    with KelFile.open(path) as other:
        assert other.read_text(NAME) is None
        assert other.record_type(NAME) == 0


def test_info_block_with_wrong_flag_is_not_found(kel, path):
    kel.write_text(NAME, "x")
    write_words(path, START, [0])
    with KelFile.open(path) as other:
        assert other.read_text(NAME) is None


def test_info_block_with_empty_pathname(kel, path):
    kel.write_text(NAME, "abc")
    write_words(path, START + 2, [0])
    with KelFile.open(path) as other:
        assert other.read_text(NAME) == "abc"


def test_arguments(kel, path):
    kel.write_text(text="kw", pathname=NAME)
    assert kel.read_text(pathname=NAME) == "kw"
    with pytest.raises(TypeError, match="^argument 'pathname': "):
        kel.write_text(1, "x")
    with pytest.raises(TypeError, match="^argument 'text': "):
        kel.write_text(NAME, None)
    with pytest.raises(TypeError):
        kel.write_text(NAME)
    with pytest.raises(UnicodeEncodeError):
        kel.write_text(NAME, "\udc80")
    kel.close()
    for call in (lambda: kel.write_text(NAME, "x"), lambda: kel.read_text(NAME)):
        with pytest.raises(OSError) as info:
            call()
        assert info.value.args == ("KEL file is closed",)
