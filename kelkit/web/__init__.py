"""kelkit.web: KEL files in a web browser, with a JSON API (`kel serve`).

>>> import kelkit.web                                   # doctest: +SKIP
>>> application = kelkit.web.app(["gauges.kel"])        # any ASGI server runs it
"""

from __future__ import annotations

from ._state import expand
from .app import app

__all__ = ["app", "expand"]
