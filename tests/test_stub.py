"""The shipped type stub matches the built module."""

import os
import shutil
import subprocess
import sys

import pytest

STUB = os.path.join(os.path.dirname(__file__), os.pardir, "ovikel.pyi")


def test_stub_matches_module(tmp_path):
    pytest.importorskip("mypy")
    shutil.copy(STUB, tmp_path / "ovikel.pyi")
    env = dict(os.environ, MYPYPATH=str(tmp_path))
    out = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "ovikel", "--ignore-missing-stub"],
        capture_output=True, text=True, env=env, cwd=tmp_path,
    )
    assert out.returncode == 0, out.stdout + out.stderr


def test_stub_lists_every_method():
    import ovikel

    with open(STUB) as fh:
        text = fh.read()
    for name in ovikel.KelFile.__dict__:
        if not name.startswith("_") or name in ("__enter__", "__exit__"):
            if callable(getattr(ovikel.KelFile, name)):
                assert f"def {name}(" in text, name
