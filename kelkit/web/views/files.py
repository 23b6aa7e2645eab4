"""The files served: name, size, record count and last write."""

from __future__ import annotations

from typing import Any

from .._state import Served
from ._common import utc
from .listing import catalog


#: Seconds the files page waits for a file that is being listed.
BUSY_WAIT = 1.0


def files_context(served: Served) -> dict[str, Any]:
    """{"files": [{"id", "name", "bytes", "records", "modified"}]}; a file
    that cannot be opened has "error" with the message instead of a
    record count, and one whose listing is being made "busy" (and no
    count yet)."""
    rows: list[dict[str, Any]] = []
    for sf in served.files.values():
        st = sf.stat()
        row: dict[str, Any] = {"id": sf.id, "name": sf.name, "bytes": st.st_size if st else None,
                               "records": None, "modified": utc(st.st_mtime) if st else None}
        # A file whose listing is being made (a large file, just opened)
        # shows without its count rather than holding up the page.
        if not sf.lock.acquire(timeout=BUSY_WAIT):
            row["busy"] = True
            rows.append(row)
            continue
        try:
            row["records"] = catalog(sf, None).records
        except Exception as exc:  # any file that cannot be read still shows
            row["error"] = str(exc) or type(exc).__name__
        finally:
            sf.lock.release()
        rows.append(row)
    return {"files": rows}
