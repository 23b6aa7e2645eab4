"""Locating a freshly written record in a KEL file's words, for layout tests."""

import struct

from kelbytes import read_words, write_words

END_MARKER = -97532
INFO_FLAG = -97534


def end_of_data(path):
    """Header word 5: where the next record starts."""
    return read_words(path, 5)[0]


def info_words(pathname):
    """H, the length of the info block of `pathname`, in words."""
    return 30 + -(-len(pathname.encode()) // 8)


def store(path, write):
    """Runs `write()` and returns the first word of the record it stored."""
    start = end_of_data(path)
    write()
    return start


def info(path, start):
    """The 30 fixed words of the info block at `start`."""
    return read_words(path, start, 30)


def units(path, address, count):
    """`count` int32 units from word `address` on, as signed numbers."""
    words = read_words(path, address, -(-count // 2))
    raw = struct.pack(f"<{len(words)}q", *words)
    return list(struct.unpack(f"<{count}i", raw[: 4 * count]))


def raw_bytes(path, address, count):
    with open(path, "rb") as fh:
        fh.seek(8 * address)
        return fh.read(count)


def patch_bytes(path, address, data):
    with open(path, "r+b") as fh:
        fh.seek(8 * address)
        fh.write(data)


def patch_info(path, start, **words):
    """Overwrites info words given as w<N>=value."""
    for key, value in words.items():
        write_words(path, start + int(key[1:]), [value])


def patch_unit(path, address, unit, value):
    """Overwrites one int32 unit (signed) counted from word `address`."""
    with open(path, "r+b") as fh:
        fh.seek(8 * address + 4 * unit)
        fh.write(struct.pack("<i", value))


def f32(x):
    """The nearest single-precision value, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]
