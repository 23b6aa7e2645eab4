#!/usr/bin/env bash
# Builds the documentation site (mkdocs.yml) into site/ with --strict, so a
# broken reference, a missing docstring target or a dead link fails. Needs
# the build in .venv (tools/install.sh), whose modules it documents.
# Usage: bash tools/docs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
.venv/bin/python -m pip install -q 'mkdocs>=1.6' 'mkdocstrings[python]>=0.26' 'pymdown-extensions>=10'
.venv/bin/python -m mkdocs build --strict --quiet
echo "docs: built into site/"
