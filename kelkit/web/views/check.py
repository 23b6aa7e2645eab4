"""The file's check: the integrity findings, and with deep every record
read whole."""

from __future__ import annotations

from typing import Any

from .._state import ServedFile

_CLEAN = "File integrity OK"


def check_context(sf: ServedFile, deep: bool = True) -> dict[str, Any]:
    """{"ok", "deep", "findings"}: "File integrity OK" alone when nothing
    is wrong; with `deep`, also "Unreadable record for PATHNAME: ERROR"
    for each record that cannot be read. Kept until the file changes."""
    findings = sf.cached(("check", deep), lambda kel: kel.check(deep=deep))
    return {"file": {"id": sf.id, "name": sf.name}, "deep": deep, "ok": findings == [_CLEAN],
            "findings": list(findings)}
