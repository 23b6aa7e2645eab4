#!/usr/bin/env bash
# Builds the libFuzzer harnesses in fuzz/ with Debian's clang, makes their
# seed corpus with the ovikel module, and fuzzes for SECONDS in all: half for
# file images, a quarter each for date texts and catalog filters. Fails if
# any harness finds a crash, a sanitizer report, a broken invariant, a
# timeout or excessive memory use; prints the executions of each harness.
# Usage: [KEL_PYTHON=python-with-ovikel] bash tools/fuzz.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."

total=${1:?usage: tools/fuzz.sh SECONDS}
if ! [[ $total =~ ^[0-9]+$ ]] || ((total < 3)); then
  echo "fuzz: SECONDS must be a whole number of at least 3" >&2
  exit 2
fi

bash tools/ensure-packages.sh clang libclang-rt-dev cmake make zlib1g-dev libdeflate-dev
# The seed corpus is made with ovikel: from KEL_PYTHON when set (tools/ci.sh
# passes the 3.11 test environment's, built moments before), else from
# ./.venv, built first if it has none.
python=${KEL_PYTHON:-.venv/bin/python}
if ! "$python" -c 'import ovikel' 2>/dev/null; then
  [[ -z ${KEL_PYTHON:-} ]] || { echo "fuzz: $python cannot import ovikel" >&2; exit 1; }
  bash tools/install.sh
fi

build=fuzz/build
runs=fuzz/runs
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
"$python" fuzz/make_corpus.py fuzz/corpus

quarter=$((total / 4))
declare -A seconds=([file]=$((total - 2 * quarter)) [dates]=$quarter [filter]=$quarter)
failed=()
mkdir -p "$runs/artifacts"
for h in file dates filter; do
  mkdir -p "$runs/$h" "fuzz/regressions/$h"
  log=$runs/$h.log
  status=0
  started=$SECONDS
  # The first directory collects what this and earlier runs found; the
  # seeds and the regressions are read only.
  "$build/fuzz_$h" -max_total_time="${seconds[$h]}" -timeout=30 -rss_limit_mb=2048 \
    -dict="fuzz/$h.dict" -print_final_stats=1 -artifact_prefix="$runs/artifacts/$h-" \
    "$runs/$h" "fuzz/corpus/$h" "fuzz/regressions/$h" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  line="fuzz_$h: $((SECONDS - started)) s of ${seconds[$h]}, ${execs:-?} executions"
  if ((status != 0)); then
    echo "==== fuzz_$h failed (status $status); the end of $log:" >&2
    tail -60 "$log" >&2
    failed+=("fuzz_$h")
    line+=", FAILED (artifacts in $runs/artifacts)"
  fi
  echo "$line"
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
