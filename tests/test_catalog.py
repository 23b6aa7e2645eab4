"""The catalog with its filter, and record_type."""

import pytest

from kelbytes import write_words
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
