"""kelkit's layers, read from its sources with ast: the `kel` command uses
kelkit's public names only, the storage core's modules are imported in one
place, no module reaches into another's private names, and the modules
import each other without a circle.

Imports under `if TYPE_CHECKING:` are left aside: they are annotations only
and never run."""

import ast
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
PACKAGE = ROOT / "kelkit"
# The one module that opens the storage core's handles.
WRAPPER = "kelkit._handle"
CORE_MODULES = {"struct", "ovikel", "_kelkit"}


def module_name(path):
    parts = list(path.relative_to(ROOT).with_suffix("").parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


MODULES = {module_name(p): p for p in sorted(PACKAGE.rglob("*.py"))}


def is_type_checking(node):
    test = node.test
    return isinstance(node, ast.If) and (
        (isinstance(test, ast.Name) and test.id == "TYPE_CHECKING")
        or (isinstance(test, ast.Attribute) and test.attr == "TYPE_CHECKING"))


def walk_running(tree):
    """Every node of `tree` outside `if TYPE_CHECKING:` blocks."""
    stack = [tree]
    while stack:
        node = stack.pop()
        yield node
        for child in ast.iter_child_nodes(node):
            if isinstance(child, ast.If) and is_type_checking(child):
                stack.extend(child.orelse)
                continue
            stack.append(child)


def base_of(name, node):
    """The absolute module a `from ... import` names."""
    if node.level == 0:
        return node.module
    package = name if MODULES[name].name == "__init__.py" else name.rsplit(".", 1)[0]
    for _ in range(node.level - 1):
        package = package.rsplit(".", 1)[0]
    return f"{package}.{node.module}" if node.module else package


def imports(name):
    """(imported module, names taken from it) for each import of module
    `name` that runs."""
    tree = ast.parse(MODULES[name].read_text(), str(MODULES[name]))
    out = []
    for node in walk_running(tree):
        if isinstance(node, ast.Import):
            out += [(alias.name, []) for alias in node.names]
        elif isinstance(node, ast.ImportFrom):
            base = base_of(name, node)
            names = [alias.name for alias in node.names]
            submodules = [n for n in names if f"{base}.{n}" in MODULES]
            out += [(f"{base}.{n}", []) for n in submodules]
            rest = [n for n in names if n not in submodules]
            if rest or not submodules:
                out.append((base, rest))
    return out


def private(name):
    return name.startswith("_") and not (name.startswith("__") and name.endswith("__")) \
        and not (name.endswith("_") and len(name) > 2)  # enum's _name_, _value_, _missing_


def public_names():
    tree = ast.parse((PACKAGE / "__init__.py").read_text())
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "__all__" for t in node.targets):
            return set(ast.literal_eval(node.value))
    raise AssertionError("kelkit/__init__.py has no __all__")


CLI = sorted(n for n in MODULES if n.startswith("kelkit.cli"))


@pytest.mark.parametrize("name", CLI)
def test_the_command_uses_kelkit_public_names_only(name):
    """kelkit itself and its public modules, public names from them, and no
    `ovikel` method through `.raw`."""
    allowed_modules = {"kelkit", "kelkit.dask", "kelkit.web", "kelkit.web.app"}
    wrong = []
    for module, names in imports(name):
        if module.startswith("kelkit.cli"):
            continue
        if module in CORE_MODULES:
            wrong.append(f"imports {module}")
        if not module.startswith("kelkit"):
            continue
        if module not in allowed_modules:
            wrong.append(f"imports {module}")
        if module == "kelkit":
            wrong += [f"imports kelkit.{n}" for n in names if n not in public_names()]
        wrong += [f"imports {module}.{n}" for n in names if private(n)]
    tree = ast.parse(MODULES[name].read_text())
    wrong += [f"line {node.lineno}: .raw" for node in ast.walk(tree)
              if isinstance(node, ast.Attribute) and node.attr == "raw"]
    assert wrong == []


def test_nothing_outside_kelkit_imports_the_command_internals():
    wrong = []
    for folder in ("bench", "tests", "examples", "docs", "tools"):
        for path in sorted((ROOT / folder).rglob("*.py")) if (ROOT / folder).exists() else []:
            for node in ast.walk(ast.parse(path.read_text())):
                names = [a.name for a in node.names] if isinstance(node, ast.Import) else \
                    [node.module or ""] if isinstance(node, ast.ImportFrom) else []
                wrong += [f"{path.relative_to(ROOT)}: {n}" for n in names if n.startswith("kelkit.cli._")]
    assert wrong == []


@pytest.mark.parametrize("name", sorted(MODULES))
def test_the_core_is_imported_in_one_place(name):
    """Only the wrapper of the handles imports ovikel, _kelkit or struct."""
    found = sorted({m for m, _ in imports(name) if m.split(".")[0] in CORE_MODULES})
    assert found == [] or name == WRAPPER, found


@pytest.mark.parametrize("name", sorted(MODULES))
def test_no_private_name_crosses_modules(name):
    """No `from x import _name`, no `module._name` of an imported kelkit
    module, and no `obj._name` but on self or cls."""
    tree = ast.parse(MODULES[name].read_text())
    wrong = [f"imports {m}.{n}" for m, names in imports(name) for n in names if private(n)]
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and private(node.attr):
            owner = node.value
            if isinstance(owner, ast.Name) and owner.id in ("self", "cls"):
                continue
            wrong.append(f"line {node.lineno}: {ast.unparse(node)}")
    assert wrong == []


def test_no_import_circle():
    graph = {name: sorted({m for m, _ in imports(name) if m in MODULES and m != name}) for name in MODULES}
    circles = []
    state: dict[str, str] = {}

    def visit(name, path):
        state[name] = "open"
        for nxt in graph[name]:
            if state.get(nxt) == "open":
                circles.append(" -> ".join(path[path.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[name] = "done"

    for name in graph:
        if name not in state:
            visit(name, [name])
    assert circles == []


def test_the_checks_see_what_they_look_for():
    """The parser finds the imports the checks rely on (a check that finds
    nothing passes for the wrong reason)."""
    assert ("kelkit._handle", ["Handles", "record_error", "stored_at", "what_changed"]) in imports("kelkit._file")
    assert ("ovikel", ["KelFile"]) in imports(WRAPPER)
    assert "kelkit.series_read" in [m for m, _ in imports("kelkit._file")]
    # The annotation-only import of File is not a runtime import.
    assert "kelkit._file" not in [m for m, _ in imports("kelkit.series_read")]
