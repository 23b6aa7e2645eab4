"""Inputs the fuzz harnesses (fuzz/) once failed on, kept under
fuzz/regressions/<harness>/ and replayed through the Python module by
tests/fuzzreplay.py, each in a child process with bounded memory: every
call must give a result or a clean OSError, and nothing may crash or ask for
memory far beyond the input's size."""

import os
import resource
import subprocess
import sys
from pathlib import Path

import pytest

REGRESSIONS = Path(__file__).resolve().parent.parent / "fuzz" / "regressions"
REPLAY = Path(__file__).resolve().parent / "fuzzreplay.py"
# Far more than replaying a small input needs, far less than the damaged
# lengths in the inputs ask for.
MEMORY_LIMIT = 3 << 30


def cases():
    for harness in ("file", "dates", "filter"):
        folder = REGRESSIONS / harness
        for p in sorted(folder.iterdir()) if folder.is_dir() else []:
            yield pytest.param(harness, p, id=f"{harness}/{p.name}")


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


@pytest.mark.parametrize("harness, input_path", list(cases()))
def test_replay(harness, input_path):
    # AddressSanitizer reserves terabytes of address space up front, so the
    # limit applies to ordinary builds only.
    sanitized = "asan" in os.environ.get("LD_PRELOAD", "")
    run = subprocess.run([sys.executable, str(REPLAY), harness, str(input_path)], capture_output=True,
                         text=True, timeout=300, preexec_fn=None if sanitized else limit_memory)
    assert run.returncode == 0, run.stderr
