#!/usr/bin/env bash
# Builds the documentation site (mkdocs.yml) into site/ with --strict, so a
# broken reference, a missing docstring target or a dead link fails. kelkit
# is read from its sources; ovikel, a compiled module, from its type stub
# (signatures) merged with the module's own docstrings, so the project is
# installed into build/docs-env beside the tools (an incremental build when
# tools/wheel.sh or tools/install.sh built it before).
# Usage: bash tools/docs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
env=build/docs-env
[[ -x $env/bin/mkdocs ]] || python3 -m venv "$env"
"$env/bin/python" -m pip install -q '.[docs]'
"$env/bin/python" -m mkdocs build --strict --quiet
echo "docs: built into site/"
