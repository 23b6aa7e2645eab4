#!/usr/bin/env bash
# Runs uv, the installer the scripts fill their virtual environments with
# (`uv pip install --python ENV/bin/python ...`): it resolves and installs
# the test extra in seconds where pip takes minutes, and keeps one cache of
# downloaded and unpacked wheels for all the environments. uv comes from
# PyPI into build/tools, on the first call.
# Usage: bash tools/uv.sh UV-ARGS...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
env=$root/build/tools
if [[ ! -x $env/bin/uv ]]; then
  python3 -m venv "$env"
  "$env/bin/pip" install -q 'uv>=0.5'
fi
# Installed modules are compiled to bytecode as pip compiles them: without
# it every new interpreter (each `kel` a test starts) compiles pandas and
# the rest again when the environment forbids writing bytecode
# (PYTHONDONTWRITEBYTECODE), or races to write it.
export UV_COMPILE_BYTECODE=1
exec "$env/bin/uv" "$@"
