"""The shipped type stub matches the built module."""

import ast
import inspect
import os
import shutil
import subprocess
import sys
import types

import pytest

STUB = os.path.join(os.path.dirname(__file__), os.pardir, "ovikel.pyi")


def test_stub_matches_module(tmp_path):
    pytest.importorskip("mypy")
    shutil.copy(STUB, tmp_path / "ovikel.pyi")
    env = dict(os.environ, MYPYPATH=str(tmp_path))
    out = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "ovikel", "--ignore-missing-stub"],
        capture_output=True, text=True, env=env, cwd=tmp_path,
    )
    assert out.returncode == 0, out.stdout + out.stderr


def test_stub_lists_every_method():
    import ovikel

    with open(STUB) as fh:
        text = fh.read()
    for name in ovikel.KelFile.__dict__:
        if not name.startswith("_") or name in ("__enter__", "__exit__"):
            if callable(getattr(ovikel.KelFile, name)):
                assert f"def {name}(" in text, name


# ---- the stub's methods against the built module's signature texts

def _stub_methods(text):
    """{name: (is_static, [(param, default or EMPTY), ...])} of KelFile in a stub."""
    tree = ast.parse(text)
    cls = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "KelFile")
    methods = {}
    for fn in cls.body:
        if not isinstance(fn, ast.FunctionDef):
            continue
        a = fn.args
        assert not (a.posonlyargs or a.kwonlyargs or a.vararg or a.kwarg), f"{fn.name}: only plain parameters"
        defaults = [EMPTY] * (len(a.args) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
        static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in fn.decorator_list)
        methods[fn.name] = (static, [(p.arg, d) for p, d in zip(a.args, defaults)])
    return methods


def _module_methods():
    from ovikel import KelFile

    methods = {}
    for name, attr in KelFile.__dict__.items():
        if not isinstance(attr, (types.MethodDescriptorType, staticmethod)):
            continue
        params = inspect.signature(getattr(KelFile, name)).parameters.values()
        methods[name] = (isinstance(attr, staticmethod), [(p.name, p.default) for p in params])
    return methods


EMPTY = inspect.Parameter.empty


def _typed(params):
    # 0 and 0.0 are equal in Python but are different defaults.
    return [(name, type(default), default) for name, default in params]


def stub_mismatches(text):
    stub, module = _stub_methods(text), _module_methods()
    problems = [f"{n}: in the stub, not in the module" for n in stub.keys() - module.keys()]
    problems += [f"{n}: in the module, not in the stub" for n in module.keys() - stub.keys()]
    for name in stub.keys() & module.keys():
        (s_static, s_params), (m_static, m_params) = stub[name], module[name]
        if s_static != m_static:
            problems.append(f"{name}: static in {'the stub' if s_static else 'the module'} only")
        if _typed(s_params) != _typed(m_params):
            problems.append(f"{name}: stub {s_params} != module {m_params}")
    return sorted(problems)


def _stub_text():
    with open(STUB) as fh:
        return fh.read()


def test_stub_signatures_match_module():
    assert stub_mismatches(_stub_text()) == []


@pytest.mark.parametrize(
    "old, new, problem",
    [
        ("def write_text(self, pathname: str, text: str)", "def write_text(self, path: str, text: str)",
         "write_text: stub"),
        ("def alias_add(self, primary_pathname: str, alias_pathname: str)",
         "def alias_add(self, alias_pathname: str, primary_pathname: str)", "alias_add: stub"),
        ("x: float = 0.0,", "x: float = 0,", "write_location: stub"),
        ('data_units: str = "",', 'data_units: str = "m",', "write_grid: stub"),
        ("def catalog(self, filter: str | None = None)", "def catalog(self, filter: str | None)", "catalog: stub"),
        ("    @staticmethod\n    def parse_date(", "    def parse_date(", "parse_date: static in the module only"),
        ("    def squeeze(self) -> None: ...\n", "", "squeeze: in the module, not in the stub"),
        ("    def squeeze(self) -> None: ...\n",
         "    def squeeze(self) -> None: ...\n    def compact(self) -> None: ...\n",
         "compact: in the stub, not in the module"),
    ],
    ids=["name", "order", "default-type", "default-value", "required", "static", "missing", "extra"],
)
def test_stub_check_catches(old, new, problem):
    text = _stub_text()
    assert old in text
    problems = stub_mismatches(text.replace(old, new, 1))
    assert len(problems) == 1 and problems[0].startswith(problem), problems
