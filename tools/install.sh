#!/usr/bin/env bash
# Installs what ovikel needs on a fresh Debian machine and builds it into
# ./.venv. Run from anywhere; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/ensure-packages.sh g++ zlib1g-dev libdeflate-dev strace libicu-dev pkg-config unicode-data

python3 -m venv .venv
.venv/bin/python -m pip install -q --upgrade pip
.venv/bin/python -m pip install -q '.[test]'
