"""check_file reads the records' info blocks in address order through large
windows. Damage must be found the same wherever a record lies: before,
between and after records too large for one window, and in a record whose
info block is cut by the end of the file."""

import numpy as np
import pytest

from kelbytes import info_address, write_words
from ovikel import KelFile

INFO_FLAG = -97534
BIG = 1_200_000  # doubles: more than one window

@pytest.fixture(scope="module")
def spread(tmp_path_factory):
    """Small records around two series larger than a window."""
    path = str(tmp_path_factory.mktemp("windows") / "spread.kel")
    rng = np.random.default_rng(3)
    with KelFile.create(path) as kel:
        kel.write_text("/W/FIRST/C/D/E/F/", "first")
        kel.write_ts("/W/BIG1/C/D/E/F/", rng.random(BIG), "CFS", "INST-VAL")
        kel.write_text("/W/MIDDLE/C/D/E/F/", "middle")
        kel.write_ts("/W/BIG2/C/D/E/F/", rng.random(BIG), "CFS", "INST-VAL")
        kel.write_text("/W/LAST/C/D/E/F/", "last")
    return path

@pytest.mark.parametrize("name", ["/W/FIRST/C/D/E/F/", "/W/MIDDLE/C/D/E/F/", "/W/BIG2/C/D/E/F/",
                                  "/W/LAST/C/D/E/F/"])
@pytest.mark.parametrize("damage", ["flag high half", "flag gone", "area past end"])
def test_damage_found_wherever_the_record_lies(spread, tmp_path, name, damage):
    path = str(tmp_path / "damaged.kel")
    with open(spread, "rb") as src, open(path, "wb") as dst:
        dst.write(src.read())
    at = info_address(path, name)
    if damage == "flag high half":
        write_words(path, at, [(1 << 32) | (INFO_FLAG & 0xFFFFFFFF)])
        expected = [f"Invalid info flag for {name}: {(1 << 32) | (INFO_FLAG & 0xFFFFFFFF)} (expected {INFO_FLAG})"]
    elif damage == "flag gone":
        write_words(path, at, [0])
        expected = [f"Invalid info flag for {name}: 0 (expected {INFO_FLAG})"]
    else:
        write_words(path, at + 19, [10**9])  # the values area
        expected = [f"Record area past end of file for {name}: info word 19"]
    with KelFile.open(path) as kel:
        assert kel.check_file() == expected

def test_info_block_cut_by_the_end_of_the_file(spread, tmp_path):
    # The last record's info block is cut short: the entry points past the
    # file's end, which is found before any window is read.
    path = str(tmp_path / "cut.kel")
    at = info_address(spread, "/W/LAST/C/D/E/F/")
    with open(spread, "rb") as src, open(path, "wb") as dst:
        dst.write(src.read()[: (at + 10) * 8])
    with KelFile.open(path) as kel:
        findings = kel.check_file()
    assert f"Record past end of file for /W/LAST/C/D/E/F/: info address {at}" in findings
    assert not any("Invalid info flag" in f for f in findings)
