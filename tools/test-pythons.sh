#!/usr/bin/env bash
# Runs the test suite on every supported Python (3.11, 3.12, 3.13; see
# tools/pythons.sh), each against the wheel built for it: tools/wheel.sh
# builds, repairs and smoke-tests the wheels, then each one is installed with
# its test extra (by uv, tools/uv.sh) into a fresh virtual environment and
# the suite runs there, importing ovikel and kelkit from that environment
# only (tests/conftest.py refuses a run that would import them from the
# source tree), so a file missing from a wheel fails the run. A plain loop, no nox: one interpreter
# after another. A missing interpreter fails the run; skipped tests are
# listed in pytest's summary. The suite runs on one pytest-xdist worker per
# core (KEL_TEST_WORKERS sets another count, 0 runs it in one process).
# Extra arguments go to pytest.
# Usage: [KEL_TEST_WORKERS=N] bash tools/test-pythons.sh [PYTEST ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# What the tests use beside the wheel: strace (fault injection), g++ with
# ICU and the Unicode data (the Unicode tables' checks), chromium (the web
# pages' tests drive it through Playwright; no browser is downloaded).
bash tools/ensure-packages.sh strace g++ libicu-dev pkg-config unicode-data chromium
bash tools/wheel.sh
source tools/pythons.sh
if ((${#MISSING[@]})); then
  echo "test-pythons: no interpreter for Python ${MISSING[*]}" >&2
  exit 1
fi

export OVIKEL_TEST_INSTALLED=1
for py in "${PYTHONS[@]}"; do
  tag=$("$py" -c 'import sys; print(f"cp{sys.version_info[0]}{sys.version_info[1]}")')
  wheel=$(ls "$root"/dist/ovikel-*-"$tag"-*manylinux*.whl)
  env=build/test-$tag
  rm -rf "$env"
  start=$SECONDS
  "$py" -m venv --without-pip "$env"
  bash tools/uv.sh pip install -q --python "$env/bin/python" "ovikel[test] @ file://$wheel"
  echo "== $tag: test environment installed in $((SECONDS - start)) s; pytest"
  start=$SECONDS
  # The pytest script, not `python -m pytest`: the latter would put the
  # source tree first on sys.path.
  "$env/bin/pytest" -q -p no:cacheprovider -rs -n "${KEL_TEST_WORKERS:-auto}" --dist worksteal "$@"
  echo "== $tag: passed in $((SECONDS - start)) s"
done
