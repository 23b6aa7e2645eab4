"""The layout of a new file and the checks made when a file is opened."""

import os
import struct
import time

import pytest

from kelbytes import file_size, header, read_words
from ovikel import KelFile

CREATION = {
    0: int.from_bytes(b"ZKEL\0\0\0\0", "little"),
    1: 100,
    2: int.from_bytes(b"7-JA\0\0\0\0", "little"),
    3: 0, 4: 0, 5: 15773, 10: 0, 11: 0,
    14: 100, 15: 8192, 16: 0, 19: 178, 21: 32, 22: 32, 23: 200, 24: 9372, 25: 9372,
    26: 0, 27: 0, 39: 100, 42: 8370, 43: 8370, 45: 20, 47: 500, 48: 1002,
    90: 25, 91: 103, 92: 128, 93: 153, 94: 1, 99: -97531,
}


def test_new_file_layout_word_by_word(path):
    before = int(time.time() * 1000)
    KelFile.create(path).close()
    after = int(time.time() * 1000)
    assert file_size(path) == 126192
    words = read_words(path, 0, 15774)
    for i in range(100):
        if i in (12, 13):
            continue
        assert words[i] == CREATION.get(i, 0), f"header word {i}"
    assert before <= words[12] <= after
    assert words[12] == words[13]
    # Everything after the header is zero except the end marker.
    assert words[15773] == -97532
    assert not any(words[100:15773])


def test_create_replaces_existing_file(path):
    with open(path, "wb") as fh:
        fh.write(b"x" * 500_000)
    with KelFile.create(path) as kel:
        assert kel.record_count() == 0
    assert file_size(path) == 126192


def test_create_then_open_reads_header(path):
    KelFile.create(path).close()
    with KelFile.open(path) as kel:
        assert kel.record_count() == 0
    assert header(path)[12] == header(path)[13]


def test_open_missing_file_reports_system_error(tmp_path):
    with pytest.raises(OSError) as info:
        KelFile.open(str(tmp_path / "missing.kel"))
    assert info.value.args == ("No such file or directory (os error 2)",)
    assert type(info.value) is OSError


@pytest.mark.parametrize("size", [0, 7, 799])
def test_open_too_small(path, size):
    with open(path, "wb") as fh:
        fh.write(b"ZKEL" + b"\0" * (size - 4) if size >= 4 else b"Z" * size)
    with pytest.raises(OSError) as info:
        KelFile.open(path)
    assert info.value.args == (f"File too small for KEL7 header ({size} bytes, need 800)",)


def test_open_exactly_800_bytes_with_identifier(path):
    with open(path, "wb") as fh:
        fh.write(b"ZKEL" + b"\0" * 796)
    with KelFile.open(path) as kel:
        assert kel.record_count() == 0


def test_open_wrong_identifier(path):
    with open(path, "wb") as fh:
        fh.write(b"ABCD" + b"\0" * 2000)
    with pytest.raises(OSError) as info:
        KelFile.open(path)
    assert info.value.args == ("Not a valid KEL7 file: " + path,)
    assert str(info.value) == "Not a valid KEL7 file: " + path


def test_open_header_in_reversed_byte_order(path):
    words = [0] * 100
    words[3] = 42  # record count
    raw = b"".join(struct.pack(">q", w) for w in words)
    # Word 0 read most significant byte first spells the identifier.
    raw = struct.pack(">Q", int.from_bytes(b"ZKEL\0\0\0\0", "little")) + raw[8:]
    with open(path, "wb") as fh:
        fh.write(raw + b"\0" * 800)
    assert raw[4:8] == b"LEKZ"
    with KelFile.open(path) as kel:
        assert kel.record_count() == 42


def test_open_directory_fails_cleanly(tmp_path):
    with pytest.raises(OSError):
        KelFile.open(str(tmp_path))


def test_path_with_nul_is_refused(tmp_path):
    with pytest.raises(OSError):
        KelFile.create(str(tmp_path / "a\0b.kel"))
    assert os.listdir(tmp_path) == []


def test_create_in_missing_directory(tmp_path):
    with pytest.raises(OSError) as info:
        KelFile.create(str(tmp_path / "nodir" / "x.kel"))
    assert info.value.args == ("No such file or directory (os error 2)",)
