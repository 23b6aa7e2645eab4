#!/usr/bin/env bash
# Every test of the project, as CI runs it (.ci/run runs this and nothing
# else): the suite on CPython 3.11, 3.12 and 3.13 against the wheel built for
# each (tools/test-pythons.sh), a 60-second fuzz run of the storage core
# (tools/fuzz.sh), the whole suite against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (tools/sanitize.sh) and the documentation site
# (tools/docs.sh). The wheels are built once: the fuzz run's seed corpus is
# made with the 3.11 test environment and the docs are built from the 3.11
# wheel. Stops at the first failure; at the end prints where the time went.
# Extra arguments go to every pytest run.
# Usage: bash tools/ci.sh [PYTEST ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

names=()
seconds=()
started=$SECONDS
run() {
  local name=$1 t=$SECONDS
  shift
  echo "==== ci: $name"
  "$@"
  names+=("$name")
  seconds+=($((SECONDS - t)))
}
summary() {
  echo "==== ci: where the time went"
  local i
  for i in "${!names[@]}"; do
    printf '  %-28s %5d s\n' "${names[$i]}" "${seconds[$i]}"
  done
  printf '  %-28s %5d s\n' "total" $((SECONDS - started))
}
trap summary EXIT

run "wheels, suites (3.11-3.13)" bash tools/test-pythons.sh "$@"
run "fuzz (60 s)" env KEL_PYTHON="$root/build/test-cp311/bin/python" bash tools/fuzz.sh 60
run "sanitizers" bash tools/sanitize.sh "$@"
wheel=$(ls "$root"/dist/ovikel-*-cp311-*manylinux*.whl)
run "docs" bash tools/docs.sh "$wheel"
