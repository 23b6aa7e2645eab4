import os
import pathlib

import pytest

import _kelkit
import kelkit
import ovikel
from ovikel import KelFile

_SOURCE_TREE = pathlib.Path(__file__).resolve().parent.parent


def pytest_sessionstart(session):
    # tools/test-pythons.sh tests installed wheels: a module imported from
    # the source tree would hide a file the wheel lacks.
    if os.environ.get("OVIKEL_TEST_INSTALLED"):
        for module in (ovikel, _kelkit, kelkit):
            where = pathlib.Path(module.__file__).resolve()
            if where.parent == _SOURCE_TREE or where.is_relative_to(_SOURCE_TREE / "kelkit"):
                raise pytest.UsageError(f"{module.__name__} was imported from the source tree ({where}), "
                                        "not from the installed wheel")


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
