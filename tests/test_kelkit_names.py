"""Files are opened under every name the operating system takes, as open()
does: str (surrogate escapes of names that are not UTF-8 included), bytes
and os.PathLike, through ovikel, kelkit and `kel`."""

import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

import kelkit
from ovikel import KelFile

KEL = shutil.which("kel", path=os.path.dirname(sys.executable)) or shutil.which("kel")
RAW = b"g-\xff\xfe.kel"  # not UTF-8
TEXT = "/B/T/NOTE///X/"


@pytest.fixture
def folder(tmp_path):
    probe = os.path.join(os.fsencode(tmp_path), b"probe-\xff")
    try:
        os.close(os.open(probe, os.O_CREAT | os.O_WRONLY, 0o666))
    except OSError:
        pytest.skip("this file system takes only UTF-8 names")
    os.remove(probe)
    return tmp_path


def _spellings(folder):
    raw = os.path.join(os.fsencode(folder), RAW)
    return {"bytes": raw, "str with surrogate escapes": os.fsdecode(raw), "Path": pathlib.Path(os.fsdecode(raw)),
            "bytes PathLike": _BytesPath(raw)}


class _BytesPath:
    def __init__(self, raw):
        self.raw = raw

    def __fspath__(self):
        return self.raw


@pytest.mark.parametrize("spelling", ["bytes", "str with surrogate escapes", "Path", "bytes PathLike"])
def test_ovikel_opens_any_name(folder, spelling):
    name = _spellings(folder)[spelling]
    with KelFile.create(name) as kel:
        kel.write_text(TEXT, "hello")
    assert os.listdir(os.fsencode(folder)) == [RAW]
    with KelFile.open(name) as kel:
        assert kel.read_text(TEXT) == "hello"
        kel.squeeze()  # its side files are named after the file
        assert kel.read_text(TEXT) == "hello"
    assert os.listdir(os.fsencode(folder)) == [RAW]


def test_ovikel_still_refuses_what_is_no_path(folder):
    with pytest.raises(TypeError, match="^argument 'path': "):
        KelFile.open(42)
    with pytest.raises(OSError):
        KelFile.create(str(folder / "a\0b.kel"))
    with pytest.raises(OSError):
        KelFile.open(os.path.join(os.fsencode(folder), b"missing-\xff.kel"))


@pytest.mark.parametrize("spelling", ["bytes", "str with surrogate escapes", "Path", "bytes PathLike"])
def test_kelkit_opens_any_name_in_every_mode(folder, spelling):
    name = _spellings(folder)[spelling]
    with kelkit.open(name, "x") as kel:
        kel.write_grid("/B/G/PRECIP/01JAN2020:0000/01JAN2020:0100/QPE/", np.ones((2, 2)), 420)
        assert kel.path == os.fsdecode(os.path.join(os.fsencode(folder), RAW))
    with kelkit.open(name, "a") as kel:
        kel.raw.write_text(TEXT, "hello")
        kel.squeeze()
    with kelkit.open(name) as kel:
        assert sorted(kel) == ["/B/G/PRECIP/01JAN2020:0000/01JAN2020:0100/QPE/", TEXT]
        assert kel.read_grid_array("/B/G/PRECIP/01JAN2020:0000/01JAN2020:0100/QPE/").sum() == 4
    with kelkit.open(name, "w") as kel:
        assert len(kel) == 0
    assert os.listdir(os.fsencode(folder)) == [RAW]


def test_kel_lists_a_file_whose_name_is_not_utf8(folder):
    assert KEL, "the kel console script is not installed"
    with kelkit.open(os.path.join(os.fsencode(folder), RAW), "w") as kel:
        kel.raw.write_text(TEXT, "hello")
    done = subprocess.run([KEL, "ls", RAW], cwd=folder, capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    assert TEXT.encode() in done.stdout and done.stderr == b""
