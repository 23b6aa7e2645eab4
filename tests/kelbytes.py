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


def iter_bin_entries(path):
    """Yields (pathname, entry words, entry address) for every bin entry,
    walking the bin blocks along their chain."""
    h = header(path)
    bins_per_block, bin_size = h[21], h[23]
    block = h[24]
    seen = 0
    while block >= 1 and seen < 10000:
        seen += 1
        words = read_words(path, block, bins_per_block * bin_size + 1)
        for b in range(bins_per_block):
            base = b * bin_size
            m = 0
            while m + 7 <= bin_size and words[base + m] != 0:
                w = (words[base + m + 2] >> 32) & 0xFFFFFFFF
                n = words[base + m + 2] & 0xFFFFFFFF
                raw = struct.pack(f"<{w}q", *words[base + m + 7: base + m + 7 + w])[:n]
                yield raw.decode("utf-8", "replace"), words[base + m: base + m + 7], block + base + m
                m += 7 + w
        block = words[-1]


def without_store_times(path, infos, header_words=(13,)):
    """The file's bytes with its store times zeroed: the header words given
    (13, the last write time; 12 is the creation time), every bin entry's
    word 5, and info words 6 and 11 of the records at `infos`."""
    with open(path, "rb") as fh:
        data = bytearray(fh.read())

    def zero(word):
        data[8 * word: 8 * word + 8] = bytes(8)

    for word in header_words:
        zero(word)
    for _, _, address in iter_bin_entries(path):
        zero(address + 5)
    for info in infos:
        zero(info + 6)
        zero(info + 11)
    return bytes(data)


def bin_entries(path):
    """Every bin entry as (pathname, status, info_address, record_type)."""
    return [(name, e[1], e[3], e[4] & 0xFFFFFFFF) for name, e, _ in iter_bin_entries(path)]


def entry_address(path, pathname):
    """Word address of the bin entry that stores `pathname`."""
    for name, _, address in iter_bin_entries(path):
        if name == pathname:
            return address
    raise AssertionError(pathname)


def info_address(path, pathname, status=1):
    """The info address of the first live entry for `pathname`."""
    for name, st, address, _ in bin_entries(path):
        if name == pathname and st == status:
            return address
    raise KeyError(pathname)
