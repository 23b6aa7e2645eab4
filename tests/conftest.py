import os
import sys

import pytest

# Test the installed packages: `python -m pytest` puts the repository root on
# sys.path, where the kelkit sources lie without their built native module.
_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _ROOT]

from ovikel import KelFile  # noqa: E402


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
