"""Fault injection in child processes with strace."""

import shutil
import subprocess

STRACE = shutil.which("strace")


def strace_works():
    """True when strace exists and may trace a child here."""
    if STRACE is None:
        return False
    probe = subprocess.run([STRACE, "-qq", "-f", "-o", "/dev/null", "true"], capture_output=True)
    return probe.returncode == 0
