import pytest

from ovikel import KelFile


@pytest.fixture
def path(tmp_path):
    """A fresh path for a KEL file."""
    return str(tmp_path / "test.kel")


@pytest.fixture
def kel(path):
    """A newly created file, closed after the test."""
    f = KelFile.create(path)
    yield f
    f.close()
