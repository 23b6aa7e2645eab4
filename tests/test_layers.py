"""The storage core's layers: each folder under kel-core/src includes only
its own and lower layers, and code outside the core includes only its
public headers (kel-core/include/kel/)."""

import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
CORE = ROOT / "kel-core"
LAYERS = ["os", "format", "records", "ops"]  # lowest first
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def project_includes(path):
    return INCLUDE.findall(path.read_text())


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in (".h", ".cc"))


@pytest.mark.parametrize("layer", LAYERS)
def test_a_layer_includes_only_itself_and_the_layers_below(layer):
    allowed = set(LAYERS[: LAYERS.index(layer) + 1]) | {"kel"}
    files = sources(CORE / "src" / layer)
    assert files, layer
    wrong = [
        f"{p.relative_to(ROOT)} includes {inc}"
        for p in files
        for inc in project_includes(p)
        if inc.split("/")[0] not in allowed
    ]
    assert wrong == []


def test_the_public_headers_include_only_each_other():
    files = sources(CORE / "include" / "kel")
    assert files
    wrong = [f"{p.name} includes {inc}" for p in files for inc in project_includes(p) if not inc.startswith("kel/")]
    assert wrong == []


def test_no_two_units_of_the_core_include_each_other():
    """Within the core, a unit (a header and its .cc) never depends on a
    unit that depends back on it, directly or through others."""
    src = CORE / "src"
    uses: dict[str, set[str]] = {}
    for p in sources(src):
        unit = str(p.relative_to(src).with_suffix(""))
        for inc in project_includes(p):
            target = str(pathlib.Path(inc).with_suffix(""))
            if (src / inc).exists() and target != unit:
                uses.setdefault(unit, set()).add(target)

    def reaches(start, goal, seen):
        for nxt in uses.get(start, ()):
            if nxt == goal or (nxt not in seen and (seen.add(nxt) or reaches(nxt, goal, seen))):
                return True
        return False

    cycles = sorted(unit for unit in uses if reaches(unit, unit, set()))
    assert cycles == []


@pytest.mark.parametrize("folder", ["bindings", "kelkit-native"])
def test_code_outside_the_core_includes_only_the_public_api(folder):
    """Local headers of the folder itself, or kel/... from the public API."""
    base = ROOT / folder
    if not base.exists():
        pytest.skip(f"no {folder}/ here")
    wrong = []
    for p in sources(base):
        for inc in project_includes(p):
            if inc.startswith("kel/") and (CORE / "include" / inc).exists():
                continue
            if (p.parent / inc).exists() and "/" not in inc:
                continue
            wrong.append(f"{p.relative_to(ROOT)} includes {inc}")
    assert wrong == []
