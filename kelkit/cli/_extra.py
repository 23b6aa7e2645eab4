"""The modules the `cli` extra installs, and the line that names the extra
when one is missing. Standard library only: this is what `kel` can still
say without them."""

from __future__ import annotations

# kelkit itself needs only NumPy; the command needs these besides.
EXTRA_MODULES = ("click", "rich", "pandas", "matplotlib", "pyarrow", "dask")
EXTRA_HINT = "pip install 'ovikel[cli]'"


def missing_extra(exc: BaseException) -> str | None:
    """The module of the `cli` extra whose absence `exc` reports, if any."""
    if isinstance(exc, ModuleNotFoundError) and exc.name:
        top = exc.name.split(".")[0]
        if top in EXTRA_MODULES:
            return top
    return None


def missing_extra_line(module: str) -> str:
    return f"kel: the kel command needs the 'cli' extra (no module named {module!r}): {EXTRA_HINT}"
