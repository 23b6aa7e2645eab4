"""kelkit.File.check and `kel check`: the integrity findings, and with
deep=True / --deep every live record read whole."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import kelkit
from kelbytes import info_address, read_words, write_words

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")

GRID = "/B/G/PRECIP/01JAN2020:0100/01JAN2020:0200/RADAR/"
FLOW = "/B/S/FLOW/01JAN2020/1HOUR/OBS/"
NOTE = "/B/S/NOTE///README/"
RATING = "/B/S/FLOW-STAGE///RATING/"


@pytest.fixture
def sound(path):
    with kelkit.open(path, "w") as kel:
        raw = kel.raw
        raw.write_grid(GRID, 420, 3, 2, np.arange(6, dtype=np.float32), "MM", 2000.0)
        raw.write_ts(FLOW, np.arange(48.0), "CFS", "INST-VAL")
        raw.write_text(NOTE, "readme")
        raw.write_pd(RATING, np.arange(3.0), np.arange(6.0), 2, "FT", "CFS")
        raw.alias_add(GRID, "/B/G/PRECIP/ALIAS//RADAR/")
    return path


def damage_grid_stream(path):
    """Zeroes the first word of the grid's zlib stream: only a reader that
    decompresses it can tell."""
    values = read_words(path, info_address(path, GRID) + 19)[0]
    write_words(path, values, [0])


def move_values_past_the_end(path, name):
    write_words(path, info_address(path, name) + 19, [10**9])


def unreadable(name, error):
    return f"Unreadable record for {name}: {error}"


def test_a_sound_file_checks_clean_deep_and_shallow(sound):
    with kelkit.open(sound) as kel:
        assert kel.check() == ["File integrity OK"]
        assert kel.check(deep=True) == ["File integrity OK"]


def test_deep_check_reports_every_unreadable_record(sound):
    damage_grid_stream(sound)
    move_values_past_the_end(sound, FLOW)
    with kelkit.open(sound) as kel:
        shallow = kel.check()
        assert shallow == kel.raw.check_file() == [f"Record area past end of file for {FLOW}: info word 19"]
        # In catalog order, the alias of the grid too; the others read.
        assert kel.check(deep=True) == shallow + [
            unreadable(GRID, "corrupt deflate stream"),
            unreadable(FLOW, "failed to fill whole buffer"),
            unreadable("/B/G/PRECIP/ALIAS//RADAR/", "corrupt deflate stream"),
        ]


def test_a_damage_only_a_reader_sees_is_found_by_the_deep_check_alone(sound):
    damage_grid_stream(sound)
    with kelkit.open(sound) as kel:
        assert kel.check() == ["File integrity OK"]
        assert kel.check(deep=True)[0] == unreadable(GRID, "corrupt deflate stream")


def run_kel(*args, cwd):
    assert KEL, "the kel console script is not installed"
    return subprocess.run([KEL, *args], cwd=cwd, capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)


def test_kel_check_deep_as_a_process(sound, tmp_path):
    clean = str(tmp_path / "clean.kel")
    shutil.copyfile(sound, clean)
    damage_grid_stream(sound)
    name = os.path.basename(sound)
    shallow = run_kel("check", name, "clean.kel", cwd=tmp_path)
    assert (shallow.returncode, shallow.stdout) == (0, f"{name}: OK\nclean.kel: OK\n")
    deep = run_kel("check", "--deep", name, "clean.kel", cwd=tmp_path)
    assert deep.returncode == 1 and deep.stderr == ""
    assert deep.stdout == (
        f"{name}: {unreadable(GRID, 'corrupt deflate stream')}\n"
        f"{name}: {unreadable('/B/G/PRECIP/ALIAS//RADAR/', 'corrupt deflate stream')}\n"
        "clean.kel: OK\n"
    )
