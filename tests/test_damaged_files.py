"""A damaged file must never crash, hang or exhaust memory: every reader
either returns something or raises OSError."""

import random
import shutil
import struct

import numpy as np
import pytest

from ovikel import KelFile

NAMES = {
    "text": "/D/TEXT/C/D/E/F/",
    "ts": "/D/TS/C/01JAN2000/1HOUR/F/",
    "irr": "/D/IRR/C/D/IR-DAY/F/",
    "pd": "/D/PD/C/D/E/F/",
    "arr": "/D/ARR/C/D/E/F/",
    "loc": "/D/LOC/C/D/E/F/",
    "grid": "/D/GRID/C/D/E/F/",
    "alias": "/D/ALIAS/C/D/E/F/",
}


@pytest.fixture(scope="module")
def pristine(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("damage") / "pristine.kel")
    with KelFile.create(path) as kel:
        kel.write_text(NAMES["text"], "some text " * 20)
        kel.write_ts(NAMES["ts"], np.linspace(0, 1, 50), "CFS", "INST-VAL")
        kel.write_ts_irregular(NAMES["irr"], np.arange(7, dtype=np.int32), np.ones(7), 60, "U", "T")
        kel.write_pd(NAMES["pd"], np.arange(4.0), np.arange(8.0), 2, "FT", "CFS")
        kel.write_array(NAMES["arr"], [1, 2, 3], [1.5], [2.5, 3.5])
        kel.write_location(NAMES["loc"], 1, 2, 3, 4, 5, 6, "UTC", "supplemental")
        kel.write_grid(NAMES["grid"], 420, 3, 3, [float(i) for i in range(9)], "MM", 1.0)
        kel.alias_add(NAMES["ts"], NAMES["alias"])
        for i in range(40):
            kel.write_text(f"/D/MANY/C/D/E/{i}/", str(i))
    return path


def exercise(kel, other):
    for name in NAMES.values():
        for call in (kel.read_text, kel.read_ts, kel.read_pd, kel.read_array, kel.read_location,
                     kel.read_grid, kel.record_type, kel.ts_get_sizes, kel.ts_retrieve_info,
                     kel.ts_get_date_time_range, kel.pd_retrieve_info, kel.get_data_crc):
            try:
                call(name)
            except OSError:
                pass
        try:
            kel.copy_record(name, other)
        except OSError:
            pass
    for call in (kel.catalog, kel.alias_list, kel.snapshot_crcs, lambda: kel.copy_file(other),
                 lambda: kel.read_ts_window("/D/TS/C//1HOUR/F/", "01JAN1999", "01JAN2001")):
        try:
            call()
        except OSError:
            pass
    assert isinstance(kel.check_file(), list)


def damage(path, rng, size):
    words = size // 8
    with open(path, "r+b") as fh:
        for _ in range(rng.randint(1, 6)):
            # Mostly the data after the hash table: bins, info blocks, areas.
            address = rng.randrange(178, words)
            choice = rng.random()
            if choice < 0.3:
                value = rng.choice([0, -1, 1, 2**31 - 1, 2**31, 2**32 + 1, 2**62, -(2**63), 15773])
            elif choice < 0.6:
                value = rng.randrange(-(2**63), 2**63)
            else:
                value = rng.randrange(0, words + 100)
            fh.seek(8 * address)
            fh.write(struct.pack("<q", value))


@pytest.mark.parametrize("seed", range(150))
def test_random_damage(pristine, tmp_path, seed):
    rng = random.Random(seed)
    path = str(tmp_path / "damaged.kel")
    shutil.copy(pristine, path)
    import os

    damage(path, rng, os.path.getsize(path))
    with KelFile.open(path) as kel, KelFile.create(str(tmp_path / "other.kel")) as other:
        exercise(kel, other)
        try:
            kel.squeeze()
        except OSError:
            pass
        if repr(kel) == "KelFile(open)":
            exercise(kel, other)


@pytest.mark.parametrize("word, value", [(15, 1), (15, 0), (15, -5), (15, 2**31 - 1), (23, 0), (23, 3),
                                         (23, -200), (21, 0), (21, -1), (24, 0), (24, 10**15),
                                         (19, -10), (19, 10**15), (5, 10**15), (5, 0), (25, 0)])
def test_damaged_header_words(pristine, tmp_path, word, value):
    path = str(tmp_path / "damaged.kel")
    shutil.copy(pristine, path)
    with open(path, "r+b") as fh:
        fh.seek(8 * word)
        fh.write(struct.pack("<q", value))
    with KelFile.open(path) as kel, KelFile.create(str(tmp_path / "other.kel")) as other:
        exercise(kel, other)
        for write in (lambda: kel.write_text("/N/E/W/D/E/F/", "x"),
                      lambda: kel.alias_add(NAMES["text"], "/N/E/W/D/E/G/")):
            try:
                write()
            except OSError:
                pass
        exercise(kel, other)
