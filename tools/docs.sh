#!/usr/bin/env bash
# Builds the documentation site (mkdocs.yml) into site/ with --strict, so a
# broken reference, a missing docstring target or a dead link fails. kelkit
# is read from its sources; ovikel, a compiled module, from its type stub
# (signatures) merged with the module's own docstrings, so the project is
# installed into build/docs-env beside the tools: from WHEEL when given (a
# wheel built for the python3 on PATH, as tools/ci.sh passes), else built
# from the source tree.
# Usage: bash tools/docs.sh [WHEEL]
set -euo pipefail
cd "$(dirname "$0")/.."
env=build/docs-env
[[ -x $env/bin/python ]] || python3 -m venv --without-pip "$env"
# uv (tools/uv.sh) installs; ovikel anew each time, the rest when missing.
if (($#)); then
  wheel=$(realpath "$1")
  bash tools/uv.sh pip install -q --python "$env/bin/python" --reinstall-package ovikel "ovikel[docs] @ file://$wheel"
else
  bash tools/uv.sh pip install -q --python "$env/bin/python" --reinstall-package ovikel '.[docs]'
fi
"$env/bin/python" -m mkdocs build --strict --quiet
echo "docs: built into site/"
