#!/usr/bin/env bash
# Builds ovikel with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./.venv-asan and runs the whole test suite against that build. Any
# sanitizer report, in the test process or in a child it starts, fails the
# run and is printed. The suite runs on one pytest-xdist worker per core
# (KEL_TEST_WORKERS sets another count, 0 runs it in one process). Extra
# arguments go to pytest.
# Usage: [KEL_TEST_WORKERS=N] bash tools/sanitize.sh [PYTEST ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/ensure-packages.sh g++ zlib1g-dev libdeflate-dev strace libicu-dev pkg-config unicode-data ccache
root=$PWD

start=$SECONDS
python3 -m venv --without-pip .venv-asan
# Its own build directory, so that the sanitized objects never mix with
# those of the ordinary build; ccache keeps them for the next run, in the
# cache tools/wheel.sh uses (the flags differ, so no object is shared).
# uv builds the wheel (tools/uv.sh), then installs it with the test extra.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_DIR=$root/build/ccache
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=1
wheels=$(mktemp -d)
bash tools/uv.sh build -q --wheel --python .venv-asan/bin/python -o "$wheels" \
  -C cmake.define.KEL_SANITIZE=ON \
  -C cmake.build-type=RelWithDebInfo \
  -C build-dir='build/asan/{wheel_tag}' \
  .
wheel=$(ls "$wheels"/ovikel-*.whl)
bash tools/uv.sh pip install -q --python .venv-asan/bin/python --reinstall-package ovikel \
  "ovikel[test] @ file://$wheel"
rm -rf "$wheels"
unset CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR
echo "sanitize: built and installed in $((SECONDS - start)) s"

libasan=$(g++ -print-file-name=libasan.so)
[[ -e $libasan ]] || { echo "sanitize: libasan not found ($libasan)" >&2; exit 1; }
# The C++ runtime is preloaded too: the interpreter itself does not link it,
# and without it ASan finds no real __cxa_throw to forward to, so the first
# exception thrown in a C++ extension (matplotlib's, say) aborts the run.
libstdcxx=$(g++ -print-file-name=libstdc++.so)
[[ -e $libstdcxx ]] || { echo "sanitize: libstdc++ not found ($libstdcxx)" >&2; exit 1; }

# ASan reports go to files, so that a child process whose output a test
# captures still fails the run. GCC's UBSan runtime ignores log_path beside
# ASan and always writes to stderr: a finding ends the process that meets it
# (exit status 1), which fails the run when that process is pytest itself or
# a child whose exit status its test checks. Leak checking is off: the
# interpreter keeps memory until exit by design.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export LD_PRELOAD="$libasan $libstdcxx"
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Python objects from the system allocator, so that ASan sees their bounds.
export PYTHONMALLOC=malloc

start=$SECONDS
status=0
.venv-asan/bin/python -m pytest -q -p no:cacheprovider -n "${KEL_TEST_WORKERS:-auto}" --dist worksteal "$@" || status=$?
unset LD_PRELOAD
echo "sanitize: pytest finished with status $status after $((SECONDS - start)) s"

reports=("$logs"/*)
if [[ -e ${reports[0]} ]]; then
  for r in "${reports[@]}"; do
    echo "==== sanitizer report: $(basename "$r")" >&2
    cat "$r" >&2
  done
  echo "sanitize: FAILED: ${#reports[@]} sanitizer report(s)" >&2
  exit 1
fi
if ((status != 0)); then
  echo "sanitize: FAILED: the test suite failed under the sanitizers" >&2
  exit "$status"
fi
echo "sanitize: no sanitizer reports"
