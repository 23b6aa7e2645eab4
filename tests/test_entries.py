"""Delete, undelete and aliases."""

import numpy as np
import pytest

from kelbytes import header, info_address
from ovikel import KelFile

A = "/A/B/C/D/E/ONE/"
B = "/A/B/C/D/E/TWO/"
AL = "/A/B/C/D/E/ALIAS/"


@pytest.fixture
def two(path):
    kel = KelFile.create(path)
    kel.write_text(A, "one")
    kel.write_text(B, "two")
    yield kel
    kel.close()


def test_delete_hides_from_catalog_but_not_from_lookup(two, path):
    two.delete(A)
    assert two.catalog() == [(B, 300)]
    assert two.record_count() == 2
    assert header(path)[10] == 1
    assert two.read_text(A) == "one"
    assert two.record_type(A) == 300
    two.delete(A)
    assert header(path)[10] == 2


def test_undelete_restores_catalog_position(two, path):
    two.delete(A)
    two.undelete(A)
    assert two.catalog() == [(A, 300), (B, 300)]
    assert header(path)[10] == 1  # never lowered


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda k: k.delete("/X/Y/C/D/E/F/"), "Record not found"),
        (lambda k: k.undelete(A), "Deleted record not found"),
        (lambda k: k.undelete("/NEVER/B/C/D/E/F/"), "Bin not found"),
        (lambda k: k.alias_add("/NEVER/B/C/D/E/F/", AL), "Primary record not found"),
        (lambda k: k.alias_add(A, "no/slashes"), "Pathname must start and end with '/'"),
        (lambda k: k.alias_add("/NEVER/", "/A/B/"), "Pathname must have exactly 7 slashes (got 3)"),
        (lambda k: k.alias_remove(A), "Alias not found in bin"),
        (lambda k: k.alias_remove("/NEVER/B/C/D/E/F/"), "Alias not found"),
    ],
)
def test_error_messages(two, path, call, message):
    with open(path, "rb") as fh:
        before = fh.read()
    with pytest.raises(OSError) as info:
        call(two)
    assert info.value.args == (message,)
    with open(path, "rb") as fh:
        assert fh.read() == before


def test_alias_lifecycle(two, path):
    two.alias_add(A, AL)
    assert two.read_text(AL) == "one"
    assert two.catalog() == [(A, 300), (B, 300), (AL, 300)]
    assert two.alias_list() == [(AL, info_address(path, A))]
    assert header(path)[4] == 1
    assert two.record_count() == 2
    two.alias_remove(AL)
    assert two.alias_list() == []
    assert (AL, 300) not in two.catalog()
    assert header(path)[11] == 1
    assert two.read_text(AL) == "one"  # lookups ignore the status
    with pytest.raises(OSError, match="^Alias not found in bin$"):
        two.alias_remove(AL)


def test_alias_of_series_reads_primary_values(path):
    with KelFile.create(path) as kel:
        kel.write_ts(A, np.array([1.0, 2.0]), "U", "T")
        kel.alias_add(A, AL)
        assert list(kel.read_ts(AL)) == [1.0, 2.0]
        assert kel.catalog() == [(A, 105), (AL, 105)]


def test_delete_and_undelete_an_alias(two):
    two.alias_add(A, AL)
    two.delete(AL)
    assert two.alias_list() == []
    assert AL not in [p for p, _ in two.catalog()]
    two.undelete(AL)
    assert two.alias_list() == []
    assert (AL, 300) in two.catalog()  # now listed as a record


def test_alias_of_deleted_primary(two):
    two.delete(A)
    two.alias_add(A, AL)
    assert two.read_text(AL) == "one"


def test_many_aliases_need_new_bin_blocks(path):
    with KelFile.create(path) as kel:
        kel.write_text(A, "one")
        for i in range(40):
            kel.alias_add(A, f"/A/B/C/D/ALIAS/{i}/")
        assert len(kel.alias_list()) == 40
        assert all(kel.read_text(f"/A/B/C/D/ALIAS/{i}/") == "one" for i in range(40))
        assert kel.check_file() == ["File integrity OK"]
    assert header(path)[27] >= 1
