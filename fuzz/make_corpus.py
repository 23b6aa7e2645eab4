"""Seed corpora for the fuzz harnesses, written with the ovikel module.

    python fuzz/make_corpus.py OUTDIR

makes OUTDIR/file (file images: every record kind, in the layout of a new
file and in a compact layout of the same format, plus damaged variants,
and inputs of fuzz_file's header mode),
OUTDIR/dates (date texts) and OUTDIR/filter (a filter line followed by
pathname lines). Everything is rebuilt from scratch on each run.
"""

import os
import shutil
import struct
import sys
import tempfile

import numpy as np

from ovikel import KelFile

END_MARKER = -97532
INFO_FLAG = -97534
DAY, HOUR = 86400, 3600

# Header words the compact layout changes (see docs/file-format.md).
H_END_OF_DATA, H_MAX_HASH, H_HASH_TABLE = 5, 15, 19
H_BINS_PER_BLOCK, H_BINS_REMAINING, H_BIN_SIZE = 21, 22, 23
H_FIRST_BIN, H_NEXT_EMPTY_BIN = 24, 25


def words(data, address, count=1):
    return list(struct.unpack_from(f"<{count}q", data, 8 * address))


def put(data, address, *values):
    struct.pack_into(f"<{len(values)}q", data, 8 * address, *values)


def compact_empty(path):
    """A new file whose hash table has 8 slots and whose bin block holds four
    bins of 64 words, so that a few records fill bins, chain overflow bins
    and add bin blocks while the whole file stays a few kilobytes long."""
    KelFile.create(path).close()
    with open(path, "rb") as fh:
        header = bytearray(fh.read(800))
    max_hash, bins, bin_size = 8, 4, 64
    table = 100
    first_bin = table + max_hash
    end = first_bin + bins * bin_size + 1
    put(header, H_MAX_HASH, max_hash)
    put(header, H_HASH_TABLE, table)
    put(header, H_BINS_PER_BLOCK, bins)
    put(header, H_BINS_REMAINING, bins)
    put(header, H_BIN_SIZE, bin_size)
    put(header, H_FIRST_BIN, first_bin)
    put(header, H_NEXT_EMPTY_BIN, first_bin)
    put(header, H_END_OF_DATA, end)
    image = header + bytes(8 * (end - 100)) + struct.pack("<q", END_MARKER)
    with open(path, "wb") as fh:
        fh.write(image)


def make_empty(path, compact):
    if compact:
        compact_empty(path)
    else:
        KelFile.create(path).close()


# One writer per record kind; each returns the pathnames it used.
def w_regular(kel):
    p = "/FUZZ/REG/FLOW/01JAN2000/1DAY/OBS/"
    kel.write_ts(p, np.array([1.5, -2.0, np.nan, np.inf, 0.0, 1e300]), "CFS", "INST-VAL")
    return [p]


def w_irregular(kel):
    p = "/FUZZ/IRR/STAGE/01JAN2000/IR-DAY/OBS/"
    kel.write_ts_irregular(p, np.array([0, 60, 3600, 86399], dtype=np.int32),
                           np.array([1.0, 2.0, 3.0, 4.0]), 60, "FT", "INST-VAL")
    return [p]


def w_blocks(kel):
    kel.write_ts_multi("/FUZZ/BLK/FLOW//1DAY/OBS/", np.arange(12, dtype=np.float64),
                       "25DEC1999", DAY, "CFS", "PER-AVER")
    kel.write_ts_multi("/FUZZ/BLK/FLOW//1HOUR/OBS/", np.arange(30, dtype=np.float64),
                       "31JAN2000", HOUR, "CFS", "INST-VAL")
    return [name for name, _ in kel.catalog("/FUZZ/BLK/")]


def w_paired(kel):
    p = "/FUZZ/PD/STAGE-FLOW///RATING/"
    kel.write_pd(p, np.array([1.0, 2.0, 3.0]), np.array([10.0, 20.0, 30.0, 11.0, 21.0, 31.0]),
                 2, "FT", "CFS")
    return [p]


def w_text(kel):
    p = "/FUZZ/TXT/NOTE///README/"
    kel.write_text(p, "Gauge moved 20 m upstream.\nÜberlauf ß ✓")
    return [p]


def w_array(kel):
    p = "/FUZZ/ARR/MIXED///A/"
    kel.write_array(p, [1, -2, 2147483647], [0.5, -1.25], [1e-300, 2.5, -0.0])
    return [p]


def w_location(kel):
    p = "/FUZZ/LOC/SITE///L/"
    kel.write_location(p, x=-122.5, y=45.25, z=10.0, coordinate_system=1, horizontal_datum=2,
                       vertical_datum=3, timezone="PST", supplemental="gage=USGS")
    return [p]


def w_grid(kel):
    p = "/FUZZ/GRID/PRECIP/01JAN2000:0000/01JAN2000:0100/G/"
    kel.write_grid(p, 420, 3, 2, [0.0, 1.0, 2.5, -1.0, 1e30, 3.25], "MM", 2000.0)
    return [p]


def w_entries(kel):
    """Aliases, a removed alias, deleted and undeleted records, a rewrite."""
    primary, gone, back = "/FUZZ/ENT/PRIMARY///P/", "/FUZZ/ENT/GONE///D/", "/FUZZ/ENT/BACK///U/"
    kel.write_text(primary, "first version")
    kel.write_text(primary, "second version")
    kel.write_text(gone, "deleted")
    kel.write_text(back, "undeleted")
    kel.alias_add(primary, "/FUZZ/ENT/ALIAS///A/")
    kel.alias_add(primary, "/FUZZ/ENT/REMOVED///R/")
    kel.alias_remove("/FUZZ/ENT/REMOVED///R/")
    kel.delete(gone)
    kel.delete(back)
    kel.undelete(back)
    return [primary, gone, back, "/FUZZ/ENT/ALIAS///A/"]


WRITERS = {
    "regular": w_regular, "irregular": w_irregular, "blocks": w_blocks, "paired": w_paired,
    "text": w_text, "array": w_array, "location": w_location, "grid": w_grid, "entries": w_entries,
}


def build(path, compact, writers):
    make_empty(path, compact)
    with KelFile.open(path) as kel:
        for w in writers:
            w(kel)
        assert kel.check_file() == ["File integrity OK"], kel.check_file()


def record_starts(image):
    """Word addresses of the info blocks in a file image."""
    return [i for i in range(100, len(image) // 8) if words(image, i)[0] == INFO_FLAG]


def damaged(image):
    """Named variants of a good image, each broken in one place."""
    n = len(image) // 8
    out = {}

    def variant(name, *patches):
        img = bytearray(image)
        for address, value in patches:
            if 0 <= address < n:
                put(img, address, value)
        out[name] = bytes(img)

    out["truncated-third"] = image[: len(image) // 3]
    out["truncated-header"] = image[:800]
    out["truncated-odd"] = image[: len(image) - 13]
    variant("eod-beyond", (H_END_OF_DATA, n + 5000))
    variant("eod-huge", (H_END_OF_DATA, 2**62))
    variant("max-hash-0", (H_MAX_HASH, 0))
    variant("max-hash-1", (H_MAX_HASH, 1))
    variant("max-hash-negative", (H_MAX_HASH, -7))
    variant("bin-size-small", (H_BIN_SIZE, 3))
    variant("bin-size-huge", (H_BIN_SIZE, 2**31 - 1))
    variant("bins-per-block-huge", (H_BINS_PER_BLOCK, 2**30))
    variant("first-bin-negative", (H_FIRST_BIN, -1))
    variant("hash-table-beyond", (H_HASH_TABLE, 2**40))
    starts = record_starts(image)
    for k, s in enumerate(starts):
        # lengths and addresses of the info block's areas, one at a time
        variant(f"rec{k}-type", (s + 4, 2**31 - 1))
        variant(f"rec{k}-w10-huge", (s + 10, 2**40))
        variant(f"rec{k}-w11-negative", (s + 11, -3))
        variant(f"rec{k}-w13-beyond", (s + 13, n + 100))
        variant(f"rec{k}-w14-huge", (s + 14, 2**31 - 1))
        variant(f"rec{k}-w16-huge", (s + 16, 0x7FFFFFFF7FFFFFFF))
    # a bin block chained to itself: the last word of the first block
    h = words(image, 0, 100)
    link = h[H_FIRST_BIN] + h[H_BINS_PER_BLOCK] * h[H_BIN_SIZE]
    variant("bin-chain-loop", (link, h[H_FIRST_BIN]))
    # every hash slot pointing at the header
    table, slots = h[H_HASH_TABLE], h[H_MAX_HASH]
    if slots <= 64:
        variant("slots-to-header", *[(table + i, 1) for i in range(slots)])
    # the header byte-reversed word for word (a file of the other byte order)
    swapped = bytearray(image)
    for i in range(100):
        swapped[8 * i: 8 * i + 8] = swapped[8 * i: 8 * i + 8][::-1]
    out["byte-swapped-header"] = bytes(swapped)
    return out


def file_corpus(out, scratch):
    def image_of(name, compact, writers):
        p = os.path.join(scratch, name)
        build(p, compact, writers)
        with open(p, "rb") as fh:
            return fh.read()

    all_writers = list(WRITERS.values())
    full = image_of("full.kel", False, all_writers)
    compact = image_of("compact.kel", True, all_writers)
    images = {"full": full, "compact": compact, "empty": image_of("empty.kel", False, [])}
    images["compact-empty"] = image_of("compact-empty.kel", True, [])
    for kind, w in WRITERS.items():
        images[f"compact-{kind}"] = image_of(f"{kind}.kel", True, [w])
    for name, img in damaged(compact).items():
        images[f"compact-{name}"] = img
    for name in ("truncated-third", "eod-beyond", "bin-chain-loop", "byte-swapped-header"):
        images[f"full-{name}"] = damaged(full)[name]
    for name, img in images.items():
        with open(os.path.join(out, name + ".kel"), "wb") as fh:
            fh.write(img)
    for name, seed in header_mode_seeds().items():
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(seed)


# Header mode of fuzz_file: "HDRW", then pairs (word, value) indexing the
# harness's kHeaderWordsSet and kTypicalWords; a value byte past that table
# takes the next 8 bytes as the word.
HEADER_WORDS_SET = [5, 15, 16, 19, 21, 22, 23, 24, 25, 26, 27, 99]
TYPICAL_WORDS = [0, 3, 50, 99, 100, 178, 9372, 15773, 15772, 9572, 200, 32, 8192,
                 6401, 8191, 108, -1, -2, -97534, -97532, 1 << 31, 1 << 40, 2**63 - 1, -2**63]


def header_mode_seeds():
    """The fresh file unchanged, and each header word set to a few values."""
    seeds = {"header-none": b"HDRW"}
    for w, word in enumerate(HEADER_WORDS_SET):
        for value in (0, 3, 100, -1, 1 << 40):
            seeds[f"header-w{word}-{value}"] = b"HDRW" + bytes([w, TYPICAL_WORDS.index(value)])
    # end of data inside the records, and a bin count from another layout
    seeds["header-eod-9372-bins-4"] = b"HDRW" + bytes([0, TYPICAL_WORDS.index(9372), 4, 0xFF]) + struct.pack("<q", 4)
    return seeds


DATES = [
    "01JAN2000", "  15mar1999 ", "JAN2000", "1JAN00", "1JAN99", "1JAN099", "01JAN", "15JANUARY2000",
    "DECJAN", "2000-01-15", "2000-01-15T10:30:00", "2000-1-5", "12-31-99", "1/15/2000", "1/15/49",
    "1/15/50", "2000/01/15", "15/1/2000", "1//2000", "1/2/3/4", "20000115", "", "1/ 2/2000",
    "2147483647JAN1900", "-2147483648/1/1", "31DEC-5800000", "01JAN5800000", "29FEB2024",
    "\u00a0\u20031fe\u00df2000\u3000", "\u0131jan2000", "+7/-3/+2000", "0007-07-07",
]

FILTERS = [
    ("/A/*/C/D/E/F/", ["/A/B/C/D/E/F/", "/A/X/C/D/E/F/"]),
    ("/a/b/c/d/e/f/", ["/A/B/C/D/E/F/", "/a/x/c/d/e/f/"]),
    ("/*B*/", ["/ABC/B/C/D/E/F/", "/XYZ/B/C/D/E/F/"]),
    ("/*B/", ["/AB/B/C/D/E/F/", "/BA/B/C/D/E/F/"]),
    ("/B*/", ["/BA/B/C/D/E/F/", "/AB/B/C/D/E/F/"]),
    ("/B*X/", ["/B*X/B/C/D/E/F/", "/BYX/B/C/D/E/F/"]),
    ("///", ["/A/B/C/D/E/F/"]),
    ("", ["/A/B/C/D/E/F/"]),
    ("/B/", ["//B/C/D/E/F/", "/B//C/D/E/F/"]),
    ("/A/B/C/D/E/F/G/", ["/A/B/C/D/E/F/"]),
    ("/A/B/C/D/E/F/*/", ["/A/B/C/D/E/F/"]),
    ("/**/", ["/A*/B/C/D/E/F/", "/A/B/C/D/E/F/"]),
    ("/stra\u00dfe/", ["/STRASSE/B/C/D/E/F/", "/stra\u00dfe/b/c/d/e/f/"]),
    ("/*\u0131*/", ["/XIX/B/C/D/E/F/"]),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py OUTDIR")
    out = sys.argv[1]
    dirs = {k: os.path.join(out, k) for k in ("file", "dates", "filter")}
    for d in dirs.values():
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    with tempfile.TemporaryDirectory() as scratch:
        file_corpus(dirs["file"], scratch)
    for i, text in enumerate(DATES):
        with open(os.path.join(dirs["dates"], f"date{i:02d}"), "w", encoding="utf-8") as fh:
            fh.write(text)
    for i, (flt, names) in enumerate(FILTERS):
        with open(os.path.join(dirs["filter"], f"filter{i:02d}"), "w", encoding="utf-8") as fh:
            fh.write("\n".join([flt, *names]))
    for k, d in dirs.items():
        print(f"corpus {k}: {len(os.listdir(d))} inputs")


if __name__ == "__main__":
    main()
