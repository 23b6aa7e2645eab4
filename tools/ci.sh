#!/usr/bin/env bash
# Every test of the project, as CI runs it (.ci/run runs this and nothing
# else): the suite on CPython 3.11, 3.12 and 3.13 against the wheel built for
# each (tools/test-pythons.sh), a 60-second fuzz run of the storage core
# (tools/fuzz.sh), the whole suite against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (tools/sanitize.sh) and the documentation site
# (tools/docs.sh). The wheels are built once: the fuzz run's seed corpus is
# made with the 3.11 test environment and the docs are built from the 3.11
# wheel, the two side by side. uv (tools/uv.sh) fills every environment and
# builds the wheels. Stops at the first failure; at the end prints where the
# time went, and each pytest run its 25 slowest tests.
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

# The fuzz run and the docs build share the end: the fuzzers take one core
# for their 60 seconds, the docs build mostly one.
fuzz_and_docs() {
  local wheel log status=0
  wheel=$(ls "$root"/dist/ovikel-*-cp311-*manylinux*.whl)
  log=$(mktemp)
  KEL_PYTHON="$root/build/test-cp311/bin/python" bash tools/fuzz.sh 60 >"$log" 2>&1 &
  local fuzz=$!
  bash tools/docs.sh "$wheel" || status=$?
  wait "$fuzz" || status=$?
  cat "$log"
  rm -f "$log"
  return "$status"
}

run "wheels, suites (3.11-3.13)" bash tools/test-pythons.sh --durations=25 "$@"
run "sanitizers" bash tools/sanitize.sh --durations=25 "$@"
run "fuzz (60 s) beside the docs" fuzz_and_docs
