#!/usr/bin/env bash
# Installs what ovikel needs on a fresh Debian machine and builds it into
# ./.venv. Run from anywhere; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ zlib1g-dev libdeflate-dev libicu-dev strace)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi

python3 -m venv .venv
.venv/bin/python -m pip install -q --upgrade pip
.venv/bin/python -m pip install -q '.[test]'
