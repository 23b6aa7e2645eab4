# Sourced by tools/wheel.sh and tools/test-pythons.sh: finds the CPython
# interpreters the project supports. Sets PYTHONS (one executable per
# version found) and MISSING (the versions not found), and says which is which.
SUPPORTED_VERSIONS=(3.11 3.12 3.13)
PYTHONS=()
MISSING=()
for v in "${SUPPORTED_VERSIONS[@]}"; do
  found=""
  # pyenv's shims answer for every version but fail for one not installed,
  # so ask each candidate to run.
  for candidate in "python$v" "$HOME"/.pyenv/versions/"$v".*/bin/python"$v"; do
    exe=$(command -v "$candidate" 2>/dev/null || true)
    if [[ -n $exe ]] && "$exe" -c 'import sys, venv' >/dev/null 2>&1; then
      found=$exe
      break
    fi
  done
  if [[ -n $found ]]; then
    PYTHONS+=("$found")
    echo "Python $v: $found"
  else
    MISSING+=("$v")
    echo "Python $v: NOT FOUND" >&2
  fi
done
