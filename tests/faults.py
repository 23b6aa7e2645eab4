"""Fault injection in child processes with strace."""

import os
import shutil
import subprocess

import ovikel

STRACE = shutil.which("strace")


def strace_works():
    """True when strace exists and may trace a child here."""
    if STRACE is None:
        return False
    probe = subprocess.run([STRACE, "-qq", "-f", "-o", "/dev/null", "true"], capture_output=True)
    return probe.returncode == 0


def child_env():
    """The environment of a child process that imports this build of ovikel
    and the tests' helper modules."""
    module_dir = os.path.dirname(os.path.abspath(ovikel.__file__))
    tests_dir = os.path.dirname(os.path.abspath(__file__))
    return dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [module_dir, tests_dir, os.environ.get("PYTHONPATH")])))
