"""Any record by what it holds: a text, paired data (its curves and
table), a location, arrays, a grid (its cells, and the grids of the same
series for a time slider), or a series' fields."""

from __future__ import annotations

import zlib
from typing import Any

import numpy as np
import numpy.typing as npt

from kelkit import Pathname

from .._state import ServedFile
from ._common import CELLS_CAP, WebError, numbers, plain
from .listing import catalog


def _grid_series(sf: ServedFile, pathname: str) -> list[dict[str, Any]]:
    """The grids sharing the A, B, C and F parts of `pathname`, in time
    order: the steps of a time slider."""
    try:
        p = Pathname.parse(pathname)
    except ValueError:
        return []
    key = (p.a.upper(), p.b.upper(), p.c.upper(), p.f.upper())

    def steps(_: Any) -> list[dict[str, Any]]:
        cat = catalog(sf, None)
        rows = np.flatnonzero(cat.matching({"kind": "grid", "a": p.a, "b": p.b, "c": p.c, "f": p.f}))
        found = sorted((cat.item(int(i)) for i in rows), key=lambda i: (i["start"] or "", str(i["pathname"])))
        return [{"pathname": i["pathname"], "start": i["start"], "end": i["end"]} for i in found]

    return sf.cached(("grid-series", key), steps)


def record_context(sf: ServedFile, pathname: str | None, cells: bool = False) -> dict[str, Any]:
    """{"pathname", "kind", "fields", "data"}: the record's fields (as
    `kel info` shows them) and what it holds, by its kind. A grid's cells
    come with `cells` (rows from row 0, null where missing), its
    neighbours in time always."""
    if not pathname:
        raise WebError(400, "pathname is missing")
    with sf.lock:
        kel = sf.kel()
        try:
            fields = kel.describe(pathname)
        except KeyError:
            raise WebError(404, f"{sf.name} holds no record {pathname}") from None
        kind = str(fields["kind"])
        name = str(fields["pathname"])
        data: Any = None
        if kind == "text":
            data = {"text": kel.read_text(name)}
        elif kind == "paired":
            frame = kel.read_paired(name)
            data = {"ordinates": numbers(frame.index.to_numpy(dtype=np.float64)),
                    "curves": [{"label": str(c), "values": numbers(frame[c].to_numpy(dtype=np.float64))}
                               for c in frame.columns],
                    "units_independent": fields.get("units independent", ""),
                    "units_dependent": fields.get("units dependent", "")}
        elif kind == "location":
            data = plain(kel.read_location(name))
        elif kind == "array":
            data = plain(kel.read_array(name))
        elif kind == "grid":
            data = {"steps": _grid_series(sf, name), "cells": None}
            if cells:
                nx, ny = int(fields["nx"]), int(fields["ny"])
                if nx * ny > CELLS_CAP:
                    data["too_large"] = f"{nx * ny:,} cells; the image shows them (at most {CELLS_CAP:,} as numbers)"
                else:
                    grid = kel.read_grid_array(name).astype(np.float64)
                    finite = grid[np.isfinite(grid)]
                    data.update({"cells": [numbers(r) for r in grid],
                                 "min": float(np.min(finite)) if finite.size else None,
                                 "max": float(np.max(finite)) if finite.size else None})
    kind_name = kind.split(" ")[0]
    return {"file": {"id": sf.id, "name": sf.name}, "pathname": name, "kind": kind_name,
            "fields": plain(fields), "data": data}


# A perceptually even colour scale (viridis), from dark blue to yellow.
_STOPS = np.array([[68, 1, 84], [72, 40, 120], [62, 73, 137], [49, 104, 142], [38, 130, 142], [31, 158, 137],
                   [53, 183, 121], [110, 206, 88], [181, 222, 43], [253, 231, 37]], dtype=np.float64)
_LUT = np.stack([np.interp(np.linspace(0, 1, 256), np.linspace(0, 1, len(_STOPS)), _STOPS[:, k])
                 for k in range(3)], axis=1).astype(np.uint8)


def _png(rgba: npt.NDArray[np.uint8]) -> bytes:
    """An RGBA image as a PNG file."""
    h, w, _ = rgba.shape
    raw = np.concatenate([np.zeros((h, 1), dtype=np.uint8), rgba.reshape(h, w * 4)], axis=1).tobytes()

    def chunk(tag: bytes, body: bytes) -> bytes:
        return len(body).to_bytes(4, "big") + tag + body + (zlib.crc32(tag + body) & 0xFFFFFFFF).to_bytes(4, "big")

    header = w.to_bytes(4, "big") + h.to_bytes(4, "big") + bytes([8, 6, 0, 0, 0])  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def grid_png(sf: ServedFile, pathname: str | None) -> bytes:
    """The grid as a heat map, one pixel per cell, row 0 at the bottom, from
    its smallest value (dark blue) to its largest (yellow); missing cells
    are transparent."""
    if not pathname:
        raise WebError(400, "pathname is missing")
    with sf.lock:
        kel = sf.kel()
        if pathname not in kel:
            raise WebError(404, f"{sf.name} holds no record {pathname}")
        if kel.kind_of(pathname) != "grid":
            raise WebError(400, f"{pathname} is not a grid")
        grid = kel.read_grid_array(pathname).astype(np.float64)
    grid = np.flipud(grid)
    ok = np.isfinite(grid)
    rgba = np.zeros(grid.shape + (4,), dtype=np.uint8)
    if ok.any():
        lo, hi = float(np.min(grid[ok])), float(np.max(grid[ok]))
        scaled = np.zeros(grid.shape)
        if hi > lo:
            scaled[ok] = (grid[ok] - lo) / (hi - lo)
        rgba[..., :3] = _LUT[np.clip((scaled * 255).round(), 0, 255).astype(np.intp)]
        rgba[..., 3] = np.where(ok, 255, 0)
    return _png(rgba)
