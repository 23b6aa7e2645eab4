"""A store killed (SIGKILL) or failing (EIO) at each of its write calls must
never leave a pathname that leads to other data nor lose an earlier record.

strace's fault injection stops the child at the N-th write call: the
record's words (with a new bin block, when the store needs one, right
after them) are the store's only pwritev, every later write is a pwrite64.
"""

import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from faults import STRACE, strace_works

import ovikel
from kelbytes import header
from kelhash import code_of, distinct_slot_pathnames, same_slot_pathnames
from ovikel import KelFile



pytestmark = pytest.mark.skipif(
    not strace_works(), reason="strace is missing or cannot trace here (needed to kill a store at a chosen write)"
)

CHILD = textwrap.dedent(
    """
    import sys
    from ovikel import KelFile
    path, name, text, then = sys.argv[1:5]
    with KelFile.open(path) as kel:
        try:
            kel.write_text(name, text)
        except OSError as error:
            print("failed:", error, flush=True)
            kel.write_text(then, "after")
            print("recovered", flush=True)
        else:
            print("done", flush=True)
    """
)

# Same-slot pathnames of 18 bytes: entries of 10 words, 19 to a bin.
SAME, SLOT = same_slot_pathnames(21, template="/S/{:06d}/C/D/E/F/")
OTHERS = [n for n in distinct_slot_pathnames(60) if code_of(n) != SLOT]


def text_of(name):
    return "text of " + name


def build_base(path, fill_block):
    """19 same-slot records filling one bin, then records in other slots:
    with `fill_block`, exactly enough to use up the first bin block."""
    stored = {}
    with KelFile.create(path) as kel:
        for name in SAME[:19]:
            kel.write_text(name, text_of(name))
            stored[name] = text_of(name)
        others = iter(OTHERS)
        for _ in range(5):
            name = next(others)
            kel.write_text(name, text_of(name))
            stored[name] = text_of(name)
        while fill_block and header(path)[22] > 0:
            name = next(others)
            kel.write_text(name, text_of(name))
            stored[name] = text_of(name)
    return stored


def sharing_slot_with(name):
    """A new pathname in the same slot as `name`."""
    for i in range(100000):
        candidate = f"/SHARE/{i}/C/D/E/F/"
        if code_of(candidate) == code_of(name) and candidate != name:
            return candidate
    raise AssertionError


# (scenario, base fills the block, name to store, write calls of the store)
SCENARIOS = [
    ("fresh slot", False, lambda s: OTHERS[50], 4),
    ("append to slot's bin", False, lambda s: sharing_slot_with(OTHERS[0]), 3),
    ("update in place", False, lambda s: OTHERS[1].lower(), 3),
    ("overflow bin", False, lambda s: SAME[19], 4),
    ("fresh slot with new block", True, lambda s: OTHERS[55], 4),
    ("overflow bin with new block", True, lambda s: SAME[19], 4),
]


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bases")
    out = {}
    for fill in (False, True):
        path = str(folder / f"base-{fill}.kel")
        out[fill] = (path, build_base(path, fill))
    return out


def run_child(path, name, writes_before, action, then):
    syscall, when = ("pwritev", 1) if writes_before == 0 else ("pwrite64", writes_before)
    inject = f"{syscall}:signal=SIGKILL:when={when}" if action == "kill" else f"{syscall}:error=EIO:when={when}"
    module_dir = os.path.dirname(os.path.abspath(ovikel.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [module_dir, os.environ.get("PYTHONPATH")])))
    return subprocess.run(
        [STRACE, "-qq", "-o", "/dev/null", "-e", "trace=pwrite64,pwritev", "-e", f"inject={inject}",
         sys.executable, "-c", CHILD, path, name, "new text", then],
        capture_output=True, text=True, env=env, timeout=120,
    )


def check_file(path, stored, name, old_text, extra):
    """Every earlier record reads back; the stored pathname reads its old or
    its new text; every listed pathname leads to its own data."""
    expected = {p.upper(): t for p, t in {**stored, **extra}.items()}
    with KelFile.open(path) as kel:
        for other, text in expected.items():
            if other != name.upper():
                assert kel.read_text(other) == text, other
        assert kel.read_text(name) in (old_text, "new text")
        listed = [p.upper() for p, _ in kel.catalog()]
        assert len(set(listed)) == len(listed)
        for p in listed:
            if p == name.upper():
                assert kel.read_text(p) in (old_text, "new text")
            else:
                assert kel.read_text(p) == expected[p], p
        assert set(expected) <= set(listed) | {name.upper()}


@pytest.mark.parametrize("scenario, fill, pick, writes", SCENARIOS, ids=[s[0] for s in SCENARIOS])
@pytest.mark.parametrize("action", ["kill", "fail"])
def test_store_interrupted_at_each_write(bases, tmp_path, scenario, fill, pick, writes, action):
    base_path, stored = bases[fill]
    name = pick(stored)
    old_text = next((t for p, t in stored.items() if p.upper() == name.upper()), None)
    for n in range(writes + 1):
        path = str(tmp_path / f"crash-{n}.kel")
        shutil.copyfile(base_path, path)
        # The write call with index n (from 0) is interrupted.
        result = run_child(path, name, n, action, "/AFTER/B/C/D/E/F/")
        extra = {}
        if n == writes:
            assert "done" in result.stdout, result
        elif action == "kill":
            assert result.stdout == "" and result.returncode != 0, (n, result)
        else:
            assert "failed:" in result.stdout and "recovered" in result.stdout, (n, result)
            extra["/AFTER/B/C/D/E/F/"] = "after"
        check_file(path, stored, name, old_text, extra)
        # What the stopped store left is no damage.
        with KelFile.open(path) as kel:
            assert kel.check_file() == ["File integrity OK"], (n, action)
        # Stores after the interruption work and keep everything readable.
        later = [sharing_slot_with(name), "/LATER/B/C/D/E/F/", SAME[20]]
        with KelFile.open(path) as kel:
            for other in later:
                kel.write_text(other, "later")
        check_file(path, stored, name, old_text, {**extra, **{p: "later" for p in later}})
        with KelFile.open(path) as kel:
            assert kel.check_file() == ["File integrity OK"], (n, action)
