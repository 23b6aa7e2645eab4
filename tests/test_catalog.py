"""The catalog with its filter, and record_type."""

import struct

import numpy as np
import pytest

from kelbytes import iter_bin_entries, read_words, write_words
from ovikel import KelFile

FIRST_BIN = 9372
AB = "/A/B/C/D/E/F/"
AX = "/A/X/C/D/E/F/"


@pytest.fixture
def two(kel):
    kel.write_text(AB, "b")
    kel.write_text(AX, "x")
    return kel


def test_new_file(kel):
    assert kel.catalog() == []
    assert kel.catalog("/*/") == []
    assert kel.record_type(AB) == 0


@pytest.mark.parametrize(
    "filter, expected",
    [
        (None, [AB, AX]),
        ("/A/*/C/D/E/F/", [AB, AX]),
        ("/a/b/c/d/e/f/", [AB]),
        ("/A/", [AB, AX]),
        ("///", [AB, AX]),
        ("", [AB, AX]),
        ("/A/B/C/D/E/F/G/", []),
        ("/A/B/C/D/E/F/*/", [AB]),
        ("/A/B/C/D/E/F///", [AB]),
        ("/*/X/", [AX]),
        ("A/X", [AX]),
        ("/B/", []),
    ],
)
def test_filters_on_two_records(two, filter, expected):
    assert two.catalog(filter) == [(p, 300) for p in expected]
    assert two.catalog(filter=filter) == [(p, 300) for p in expected]


@pytest.mark.parametrize(
    "filter, expected",
    [
        ("/*B*/", ["/ABC/", "/B/", "/XB/", "/B*X/", "/B*/", "/ЖbЖ/"]),
        ("/*B/", ["/B/", "/XB/"]),
        ("/B*/", ["/B/", "/B*X/", "/B*/"]),
        ("/B*X/", ["/B*X/"]),
        ("/**/", ["/B*/"]),
        ("/*/", ["/ABC/", "/B/", "/XB/", "/B*X/", "/B*/", "/ЖbЖ/", "/ß/", "//"]),
        ("/*ЖB*/", ["/ЖbЖ/"]),
        ("/ж*/", ["/ЖbЖ/"]),
        ("/SS/", ["/ß/"]),
        ("/*SS*/", ["/ß/"]),
        ("/C/D/E/F/G/", ["//"]),
    ],
)
def test_pattern_parts(kel, filter, expected):
    firsts = ["/ABC/", "/B/", "/XB/", "/B*X/", "/B*/", "/ЖbЖ/", "/ß/", "//"]
    for first in firsts:
        # Only the first part varies; "//" gives a pathname whose first part
        # is empty, which the split drops.
        kel.write_text(first + "C/D/E/F/G/" if first != "//" else "//C/D/E/F/G/", first)
    listed = [kel.read_text(p) for p, _ in kel.catalog(filter)]
    assert listed == expected


def test_empty_first_part_moves_parts_forward(kel):
    kel.write_text("//B/C/D/E/F/", "x")
    assert kel.catalog("/B/") == [("//B/C/D/E/F/", 300)]
    assert kel.catalog("//B/") == [("//B/C/D/E/F/", 300)]
    assert kel.catalog("/*/B/") == []


@pytest.mark.parametrize("status, listed", [(1, True), (2, True), (11, False), (13, False), (0, False), (7, False)])
def test_catalog_lists_records_and_aliases_only(two, path, status, listed):
    write_words(path, FIRST_BIN + 1, [status])
    with KelFile.open(path) as other:
        expected = [(AB, 300), (AX, 300)] if listed else [(AX, 300)]
        assert other.catalog() == expected
        # Lookups ignore the status.
        assert other.record_type(AB) == 300
        assert other.read_text(AB) == "b"


def test_record_type_reads_the_info_block(two, path):
    # The bin entry's type is what the catalog shows; record_type reads the
    # RecordInfo.
    write_words(path, FIRST_BIN + 4, [205])
    write_words(path, 15773 + 4, [(1 << 32) | 115])
    with KelFile.open(path) as other:
        assert other.catalog(AB) == [(AB, 205)]
        assert other.record_type(AB) == 115
        assert other.record_type(AB.lower()) == 115
        assert other.record_type("/NOT/B/C/D/E/F/") == 0


def test_catalog_lists_in_storing_order_with_updates_in_place(kel):
    names = [f"/P/{i}/C/D/E/F/" for i in range(200)]
    for name in names:
        kel.write_text(name, name)
    for name in names[::7]:
        kel.write_text(name.lower(), "again")
    listed = [p for p, _ in kel.catalog()]
    assert sorted(listed) == sorted(n.lower() if i % 7 == 0 else n for i, n in enumerate(names))
    assert kel.catalog("/P/1*/") == [(p, 300) for p in listed if p.startswith("/P/1") or p.startswith("/p/1")]


def test_arguments(kel):
    with pytest.raises(TypeError, match="^argument 'filter': "):
        kel.catalog(5)
    with pytest.raises(TypeError, match="^argument 'pathname': "):
        kel.record_type(None)
    with pytest.raises(TypeError):
        kel.catalog(None, None)
    kel.close()
    for call in (kel.catalog, lambda: kel.record_type(AB)):
        with pytest.raises(OSError) as info:
            call()
        assert info.value.args == ("KEL file is closed",)


# A file of odd pathnames, listed against a reference written from the raw
# bin entries: the listed text is the stored bytes cut to their length,
# decoded with U+FFFD for invalid sequences, trailing NULs removed; only
# status 1 and 2 are listed; the filter compares str.upper() forms part by
# part.
ODD = [
    "/Basin/Site/FLOW/01jan2000/1Hour/run/",
    "/basin/SITE/flow/01JAN2000/1HOUR/RUN/",
    "/ŽELEZNÁ/Straße/FLOW/01JAN2000/1HOUR/RUN/",
    "/ſtation/ıx/ﬁeld/D/E/F/",
    "/café/CAFÉ/C/D/E/F/",
    "//B/C/D/E/F/",
    "/A//C/D/E/F/",
    "/A/B/C/D/E//",
    "/A*B/**/C/D/E/F/",
    "/A/B/ /D/E/F/",
    "/DELETED/B/C/D/E/F/",
    "/UNDELETED/B/C/D/E/F/",
    "/INVALID/B/C/D/E/F/",
    "/NULS/B/C/D/E/FF/",
    "/MIDNUL/B/C/D/E/F/",
]
ALIAS, REMOVED = "/Alias/Of/CAFÉ/D/E/F/", "/REMOVED/ALIAS/C/D/E/F/"


def signed32(word):
    return ((word & 0xFFFFFFFF) ^ 0x80000000) - 0x80000000


def reference_catalog(path, filter):
    def parts(text):
        return text.strip("/").split("/")

    def part_ok(pattern, part):
        if pattern in ("", "*"):
            return True
        if pattern.startswith("*"):
            if pattern.endswith("*") and len(pattern) >= 3:
                return pattern[1:-1] in part
            return part.endswith(pattern[1:])
        if pattern.endswith("*"):
            return part.startswith(pattern[:-1])
        return part == pattern

    def matches(name):
        names = parts(name)
        return all(part_ok(p.upper(), (names[i] if i < len(names) else "").upper())
                   for i, p in enumerate(parts(filter)))

    out = []
    for _, e, address in iter_bin_entries(path):
        if e[1] not in (1, 2):
            continue
        n, w = e[2] & 0xFFFFFFFF, (e[2] >> 32) & 0xFFFFFFFF
        raw = struct.pack(f"<{w}q", *read_words(path, address + 7, w))[:n]
        name = raw.decode("utf-8", "replace").rstrip("\x00")
        if filter is None or matches(name):
            out.append((name, signed32(e[4])))
    return out


@pytest.fixture(scope="module")
def odd_file(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("odd") / "odd.kel")
    with KelFile.create(path) as kel:
        for name in ODD:
            kel.write_text(name, name)
        kel.write_ts("/TS/B/C/01JAN2000/1HOUR/F/", np.arange(3.0), "CFS", "INST-VAL")
        kel.alias_add("/café/CAFÉ/C/D/E/F/", ALIAS)
        kel.alias_add("/A/B/ /D/E/F/", REMOVED)
        kel.alias_remove(REMOVED)
        kel.delete("/DELETED/B/C/D/E/F/")
        kel.delete("/UNDELETED/B/C/D/E/F/")
        kel.undelete("/UNDELETED/B/C/D/E/F/")
        for i in range(20):  # more record type codes than a file usually holds
            kel.write_text(f"/TYPES/{i}/C/D/E/F/", "t")
    entries = {name: (e, address) for name, e, address in iter_bin_entries(path)}
    # Stored bytes no writer makes: an invalid UTF-8 byte, trailing NULs
    # inside the stored length, a NUL inside a part.
    e, address = entries["/INVALID/B/C/D/E/F/"]
    write_words(path, address + 7, [int.from_bytes(b"/INV\xffLID", "little", signed=True)])
    e, address = entries["/NULS/B/C/D/E/FF/"]
    write_words(path, address + 2, [(e[2] & ~0xFFFFFFFF) | 8 * (e[2] >> 32)])
    e, address = entries["/MIDNUL/B/C/D/E/F/"]
    write_words(path, address + 7, [int.from_bytes(b"/MID\x00UL/", "little", signed=True)])
    for i in range(20):
        e, address = entries[f"/TYPES/{i}/C/D/E/F/"]
        write_words(path, address + 4, [(1 << 32) | (-7 - i) & 0xFFFFFFFF])
    return path


@pytest.mark.parametrize(
    "filter",
    [None, "", "///", "/*/", "/basin/", "/BASIN/site/", "/*asin/*/FLOW///*/", "/B*/", "/*S*/",
     "/*/STRASSE/", "/*/*SS*/", "/*/straße/", "/želez*/", "/*Á/", "/S*/", "/STATION/IX/FIELD/", "/*/I*/",
     "/*/*/FI*/", "/*/*/*fi*/", "/CAFÉ/", "/*É*/", "/*é/", "/B/", "//B/", "/A//C/", "/A/B/C/D/E/",
     "/A/B/C/D/E/F/G/", "/A*B/", "/A*B/**/", "/**/", "/*/ /", "/*\ufffd*/", "/INV*/", "/NULS/",
     "/MID\x00UL/", "/*\x00*/", "/TYPES/1*/", "/ALIAS/", "/REMOVED/", "/DELETED/", "/UNDELETED/", "/TS/",
     "/*/*/*/*/*/*/*/*/*/", "nothing/*/", "/ž/"],
)
def test_odd_pathnames_against_reference(odd_file, filter):
    with KelFile.open(odd_file) as kel:
        assert kel.catalog(filter) == reference_catalog(odd_file, filter)


def test_odd_file_reference_sees_the_odd_entries(odd_file):
    listed = dict(reference_catalog(odd_file, None))
    assert "/INV\ufffdLID/B/C/D/E/F/" in listed and "/NULS/B/C/D/E/FF/" in listed
    assert "/MID\x00UL/B/C/D/E/F/" in listed and listed[ALIAS] == 300
    assert {listed[f"/TYPES/{i}/C/D/E/F/"] for i in range(20)} == {-7 - i for i in range(20)}
    assert "/DELETED/B/C/D/E/F/" not in listed and REMOVED not in listed
    assert "/NULS/B/C/D/E/FF/" + "\x00" * 7 in [name for name, _, _ in iter_bin_entries(odd_file)]
