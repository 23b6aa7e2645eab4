"""Reading and patching the raw words of KEL files in tests."""

import os
import struct


def read_words(path, address, count=1):
    """Words of the file as signed little-endian 64-bit integers."""
    with open(path, "rb") as fh:
        fh.seek(8 * address)
        data = fh.read(8 * count)
    return list(struct.unpack(f"<{count}q", data))


def write_words(path, address, words):
    with open(path, "r+b") as fh:
        fh.seek(8 * address)
        fh.write(struct.pack(f"<{len(words)}q", *words))


def file_size(path):
    return os.path.getsize(path)


def header(path):
    """The 100 header words."""
    return read_words(path, 0, 100)
