"""Fault injection in child processes with strace."""

import os
import re
import shutil
import subprocess
import sys
import textwrap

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


def start(script, *args):
    """A child process running `script` (indented as in the test) with
    `args`, its output captured."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_env())


def finish(proc, timeout=300):
    """The output of a child that `start` began, once it ended well."""
    out, err = proc.communicate(timeout=timeout)
    assert proc.returncode == 0, err
    return out


# The system calls that write a file's contents, and those that force them
# to the device.
WRITE_CALLS = ("pwrite64", "pwritev", "pwritev2", "write", "writev")
SYNC_CALLS = ("fsync", "fdatasync")
READ_CALLS = ("pread64", "preadv", "preadv2", "read", "readv")

# Where a traced call's name starts in strace's output (-f prefixes a pid).
_CALL_NAME = re.compile(r"^(?:\d+\s+)?(\w+)\(")


def run_traced(script, args, paths, calls, inject=None, trace_to=None, timeout=120):
    """Runs the Python `script` with `args` in a child under strace, which
    sees only `calls` made on the files `paths` (-P; they need not exist
    yet). `inject` ("NAME:error=EIO:when=K") makes the K-th call of that
    name among them fail; `trace_to` receives what strace saw.

    Unless a signal is injected, only the traced calls stop the child
    (--seccomp-bpf): the interpreter's start, thousands of other calls,
    runs at full speed. strace (6.1) delivers no injected signal in that
    mode, so a child to be killed is stopped at every call."""
    command = [STRACE, "-f", "-qq", "-o", trace_to or os.devnull]
    if not (inject and "signal=" in inject):
        command.insert(2, "--seccomp-bpf")
    for path in paths:
        command += ["-P", path]
    command += ["-e", "trace=" + ",".join(calls)]
    if inject:
        command += ["-e", "inject=" + inject]
    command += [sys.executable, "-c", script, *args]
    return subprocess.run(command, capture_output=True, text=True, env=child_env(), timeout=timeout)


def calls_made(trace_path):
    """The names of the calls a traced child made, in order."""
    with open(trace_path) as fh:
        return [m.group(1) for m in map(_CALL_NAME.match, fh) if m]


def failing_each(calls, first=0, names=None, error="EIO"):
    """(index, inject fault) for each call of `calls` from index `first` on
    whose name is among `names` (default: all): strace's `when` counts the
    calls of each name on its own."""
    seen = {}
    faults = []
    for index, name in enumerate(calls):
        seen[name] = seen.get(name, 0) + 1
        if index >= first and (names is None or name in names):
            faults.append((index, f"{name}:error={error}:when={seen[name]}"))
    return faults
