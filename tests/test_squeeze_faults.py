"""The squeeze when the swap itself fails: the handle never keeps the
placeholder, and the path always names a complete file. Failures are
injected into the rename and the reopening with strace."""

import os
import subprocess
import sys
import textwrap

import pytest

from faults import STRACE, strace_works

from ovikel import KelFile



pytestmark = pytest.mark.skipif(not strace_works(), reason="strace is missing or cannot trace here")

CHILD = textwrap.dedent(
    """
    import sys
    from ovikel import KelFile
    kel = KelFile.open(sys.argv[1])
    try:
        kel.squeeze()
        print("squeezed")
    except OSError as e:
        print("error", e.args[0])
    print(repr(kel))
    if repr(kel) == "KelFile(open)":
        print("read", kel.read_text("/A/B/C/D/E/KEEP/"))
        kel.write_text("/A/B/C/D/E/AFTER/", "after")
        print("wrote")
    """
)


@pytest.fixture
def squeezable(tmp_path):
    path = str(tmp_path / "data.kel")
    with KelFile.create(path) as kel:
        kel.write_text("/A/B/C/D/E/KEEP/", "kept")
        kel.write_text("/A/B/C/D/E/GONE/", "x" * 5000)
        kel.delete("/A/B/C/D/E/GONE/")
    return path


def run_child(path, *strace_args):
    out = subprocess.run(
        [STRACE, "-f", "-o", "/dev/null", *strace_args, sys.executable, "-c", CHILD, path],
        capture_output=True, text=True, env=dict(os.environ),
    )
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def test_failed_rename_reopens_the_old_file(squeezable):
    before = os.path.getsize(squeezable)
    lines = run_child(squeezable, "-e", "trace=rename,renameat,renameat2",
                      "-e", "inject=rename,renameat,renameat2:error=EPERM")
    assert lines == ["error Operation not permitted (os error 1)", "KelFile(open)", "read kept", "wrote"]
    # The write after the failure went into the old file, which is still whole.
    assert os.path.getsize(squeezable) > before
    with KelFile.open(squeezable) as kel:
        assert kel.read_text("/A/B/C/D/E/AFTER/") == "after"
        assert kel.read_text("/A/B/C/D/E/GONE/") == "x" * 5000
    assert not os.path.exists(squeezable + ".null")


def test_failed_reopen_leaves_the_handle_closed(squeezable):
    # With -P only calls on the file's own path count: the first openat is
    # KelFile.open, the second the reopening after the rename.
    lines = run_child(squeezable, "-P", squeezable, "-e", "trace=openat",
                      "-e", "inject=openat:error=EACCES:when=2")
    assert lines == ["error Permission denied (os error 13)", "KelFile(closed)"]
    # The path names the complete rebuilt file.
    with KelFile.open(squeezable) as kel:
        assert kel.catalog() == [("/A/B/C/D/E/KEEP/", 300)]
        assert kel.read_text("/A/B/C/D/E/KEEP/") == "kept"
    assert not os.path.exists(squeezable + ".null")
    assert not os.path.exists(squeezable + ".tmp")
