"""The series of a file: the condensed listing (a series once, its blocks
taken together) and the file's other records, with a filter in pathname
part syntax, a search box, facets by part, sorting and paging.

The file's listing is made once per filter and kept until the file
changes; every page of it, facet and sort is then cut from what is kept,
so paging a file of a million records reads nothing."""

from __future__ import annotations

import warnings
from collections import Counter
from dataclasses import dataclass, field
from typing import Any

import kelkit
from kelkit import Kind, Pathname

from .._state import ServedFile
from ._common import PAGE_CAP, WebError, bounded, iso

#: The parts and the kind a listing has facets by, and the query keys that
#: select one of their values.
FACETS = ("a", "b", "c", "e", "f", "kind")
#: The columns a listing sorts by.
SORTS = ("pathname", "kind", "interval", "start", "end", "count", "units", "data_type")
#: Values shown per facet, the most frequent first.
FACET_VALUES = 25


@dataclass
class Catalog:
    """A file's listing under one filter: one item per series and per other
    record, sorted by pathname, with the parts facets count."""

    items: list[dict[str, Any]]
    parts: list[dict[str, str]]
    records: int
    warnings: list[str] = field(default_factory=list)
    views: dict[Any, tuple[list[int], dict[str, list[tuple[str, int]]]]] = field(default_factory=dict)


def _parts(pathname: str) -> dict[str, str]:
    try:
        p = Pathname.parse(pathname)
    except ValueError:
        return {"a": "", "b": "", "c": "", "e": "", "f": ""}
    return {"a": p.a, "b": p.b, "c": p.c, "e": p.e, "f": p.f}


def make_catalog(kel: kelkit.File, filter: str | None) -> Catalog:
    """The listing of `kel` under `filter`, from one walk of its catalog."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", kelkit.UnreadableRecordWarning)
        try:
            series, others = kel.contents(filter or None)
        except ValueError as exc:
            raise WebError(400, f"filter {filter!r}: {exc}") from None
    items: list[dict[str, Any]] = []
    records = len(others)
    for s in series:
        records += len(s.blocks)
        items.append({"pathname": s.pathname, "kind": str(s.kind), "interval": _parts(s.pathname)["e"] or None,
                      "start": iso(s.start), "end": iso(s.end), "count": s.count, "units": s.units,
                      "data_type": s.data_type})
    for e in others:
        start = end = None
        if e.kind is Kind.GRID:
            try:
                p = Pathname.parse(e.pathname)
                start, end = iso(p.time), iso(p.end_time)
            except (ValueError, AttributeError):
                pass
        items.append({"pathname": e.pathname, "kind": str(e.kind), "interval": None, "start": start, "end": end,
                      "count": None, "units": None, "data_type": None})
    items.sort(key=lambda i: str(i["pathname"]).upper())
    return Catalog(items, [_parts(i["pathname"]) | {"kind": i["kind"]} for i in items], records,
                   [str(w.message) for w in caught if issubclass(w.category, kelkit.UnreadableRecordWarning)])


def catalog(sf: ServedFile, filter: str | None) -> Catalog:
    """The listing of a served file under `filter`, kept until the file
    changes."""
    return sf.cached(("catalog", filter or None), lambda kel: make_catalog(kel, filter))


def find(sf: ServedFile, pathname: str) -> dict[str, Any] | None:
    """The item of the listing for `pathname` (case aside), None when the
    file has none."""
    wanted = pathname.upper()
    for item in catalog(sf, None).items:
        if str(item["pathname"]).upper() == wanted:
            return item
    return None


def _sort_key(column: str) -> Any:
    def key(item: dict[str, Any]) -> tuple[int, Any]:
        value = item.get(column)
        return (value is None, value if value is not None else 0)
    return key


def listing_context(sf: ServedFile, query: dict[str, Any]) -> dict[str, Any]:
    """The page of the listing a query asks for: filter, q (the search box:
    text the pathname holds), a, b, c, e, f and kind (one value each, as the
    facets show them), sort (a column, "-" before it for descending),
    offset and limit. {"total", "items"} is the API's answer."""
    filter = (query.get("filter") or "").strip() or None
    q = (query.get("q") or "").strip()
    selected = {k: query[k] for k in FACETS if query.get(k) not in (None, "")}
    sort = query.get("sort") or "pathname"
    if sort.lstrip("-") not in SORTS:
        raise WebError(400, f"sort must be one of {', '.join(SORTS)} (with - before it for descending), not {sort!r}")
    offset = bounded(query.get("offset"), "offset", 0, 0, 10**12)
    limit = bounded(query.get("limit"), "limit", 50, 1, PAGE_CAP)
    with sf.lock:
        cat = catalog(sf, filter)
        key = (q.upper(), tuple(sorted(selected.items())), sort)
        view = cat.views.get(key)
        if view is None:
            wanted_q = q.upper()
            chosen = [i for i, parts in enumerate(cat.parts)
                      if all(parts[k].upper() == str(v).upper() for k, v in selected.items())
                      and (not wanted_q or wanted_q in str(cat.items[i]["pathname"]).upper())]
            if sort != "pathname":
                column = sort.lstrip("-")
                chosen.sort(key=lambda i: _sort_key(column)(cat.items[i]), reverse=sort.startswith("-"))
            elif sort.startswith("-"):
                chosen.reverse()
            facets: dict[str, list[tuple[str, int]]] = {}
            for k in FACETS:
                counts = Counter(cat.parts[i][k] for i in chosen)
                facets[k] = counts.most_common(FACET_VALUES)
            if len(cat.views) > 64:
                cat.views.clear()
            view = cat.views[key] = (chosen, facets)
        chosen, facets = view
        items = [cat.items[i] for i in chosen[offset:offset + limit]]
    return {"file": {"id": sf.id, "name": sf.name}, "filter": filter or "", "q": q, "selected": selected,
            "sort": sort, "offset": offset, "limit": limit, "total": len(chosen), "items": items,
            "facets": {k: [{"value": v, "count": n} for v, n in facets[k]] for k in FACETS},
            "records": cat.records, "warnings": cat.warnings}
