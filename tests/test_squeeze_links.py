"""A squeeze through another name of a file: symbolic links are followed to
the real file, which is rebuilt beside itself; a file with several hard
links is refused; no name is ever left on a file that lost its data."""

import os

import pytest

from ovikel import KelFile

KEEP = "/A/B/C/D/E/KEEP/"
GONE = "/A/B/C/D/E/GONE/"


@pytest.fixture
def real(tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    path = data / "t.kel"
    with KelFile.create(str(path)) as kel:
        kel.write_text(KEEP, "kept")
        kel.write_text(GONE, "x" * 5000)
        kel.delete(GONE)
    return path


def side_files(*folders):
    return sorted(p.name for folder in folders for p in folder.iterdir() if p.suffix in (".tmp", ".null"))


def link_plain(real, tmp_path):
    link = tmp_path / "l.kel"
    link.symlink_to(real)
    return link


def link_chain(real, tmp_path):
    first = tmp_path / "l1.kel"
    first.symlink_to(real)
    second = tmp_path / "l2.kel"
    second.symlink_to(first)
    return second


def link_relative(real, tmp_path):
    other = tmp_path / "elsewhere"
    other.mkdir()
    link = other / "l.kel"
    link.symlink_to(os.path.join("..", "data", "t.kel"))
    return link


@pytest.mark.parametrize("make_link", [link_plain, link_chain, link_relative])
def test_squeeze_through_a_symlink_rebuilds_the_real_file(real, tmp_path, make_link):
    link = make_link(real, tmp_path)
    size = real.stat().st_size
    # A handle on the real name, opened before, writes after the squeeze.
    other = KelFile.open(str(real))
    with KelFile.open(str(link)) as kel:
        kel.squeeze()
        assert kel.read_text(KEEP) == "kept"
        assert kel.read_text(GONE) is None
    assert link.is_symlink() and not real.is_symlink()
    assert os.path.samefile(link, real)
    assert real.stat().st_size < size
    with other:
        other.write_text("/A/B/C/D/E/AFTER/", "after")
    with KelFile.open(str(real)) as kel:
        assert sorted(kel.catalog()) == [("/A/B/C/D/E/AFTER/", 300), (KEEP, 300)]
        assert kel.check_file() == ["File integrity OK"]
    assert side_files(real.parent, link.parent) == []


def test_squeeze_refuses_a_file_with_another_hard_link(real, tmp_path):
    hard = tmp_path / "h.kel"
    os.link(real, hard)
    with KelFile.open(str(hard)) as kel:
        with pytest.raises(OSError) as raised:
            kel.squeeze()
        assert raised.value.args == (
            f"Cannot squeeze {hard}: the file has 2 hard links, and the other names would keep the old file",)
        # The handle goes on with the file, which is untouched.
        assert kel.read_text(KEEP) == "kept"
        kel.write_text("/A/B/C/D/E/AFTER/", "after")
    assert os.path.samefile(real, hard)
    with KelFile.open(str(real)) as kel:
        assert kel.read_text("/A/B/C/D/E/AFTER/") == "after"
        assert kel.read_text(GONE) == "x" * 5000
    assert side_files(real.parent, tmp_path) == []


def test_squeeze_refuses_when_the_path_names_another_file(real, tmp_path):
    # The file was moved away and another file took its name: rebuilding
    # the open file under the name would replace the newcomer.
    with KelFile.open(str(real)) as kel:
        moved = tmp_path / "moved.kel"
        os.rename(real, moved)
        with KelFile.create(str(real)) as newcomer:
            newcomer.write_text("/N/E/W/C/O/MER/", "new")
        with pytest.raises(OSError, match="was replaced by another file since it was opened; nothing was written"):
            kel.squeeze()
    with KelFile.open(str(real)) as kel:
        assert kel.catalog() == [("/N/E/W/C/O/MER/", 300)]
    with KelFile.open(str(moved)) as kel:
        assert kel.read_text(KEEP) == "kept"

