"""The series of a file: the condensed listing (a series once, its blocks
taken together) and the file's other records, with a filter in pathname
part syntax, a search box, facets by part, sorting and paging.

The file's listing is made once per filter and kept, column by column,
until the file changes; every page of it, facet and sort is then cut from
what is kept, so paging a file of a million records reads nothing and
builds only the rows it shows."""

from __future__ import annotations

import bisect
import warnings
from typing import Any

import numpy as np
import numpy.typing as npt

import kelkit
from kelkit import Kind, Pathname

from .._state import ServedFile
from ._common import PAGE_CAP, WebError, bounded

#: The parts and the kind a listing has facets by, and the query keys that
#: select one of their values.
FACETS = ("a", "b", "c", "e", "f", "kind")
#: The columns a listing sorts by.
SORTS = ("pathname", "kind", "interval", "start", "end", "count", "units", "data_type")
#: Values shown per facet, the most frequent first.
FACET_VALUES = 25
#: Views (a search, facets chosen, a sort) kept per listing.
VIEWS_KEPT = 64

_SERIES = {str(Kind.REGULAR), str(Kind.IRREGULAR)}


def _codes(texts: list[str]) -> tuple[list[str], npt.NDArray[np.int32]]:
    """A column of texts as the list of its distinct values and each row's
    code into it."""
    index: dict[str, int] = {}
    codes = [index.setdefault(t, len(index)) for t in texts]
    return list(index), np.asarray(codes, dtype=np.int32)


def _split(pathname: str) -> list[str]:
    """Parts A, B, C, E and F of a pathname ("" each for one that is not six
    parts)."""
    parts = pathname.split("/")
    if len(parts) != 8:
        return ["", "", "", "", ""]
    return [parts[1], parts[2], parts[3], parts[5], parts[6]]


class Catalog:
    """A file's listing under one filter, as columns: one row per series and
    per other record, sorted by pathname (ASCII case aside)."""

    def __init__(self, rows: list[tuple[str, str, Any, Any, int, str, str]], records: int,
                 unreadable: list[str]) -> None:
        rows.sort(key=lambda r: r[0].upper())
        self.pathnames = [r[0] for r in rows]
        self.records = records
        self.warnings = unreadable
        columns: dict[str, list[str]] = {}
        pieces = "\n".join(self.pathnames).split("/")
        if all(p.count("/") == 7 for p in self.pathnames):
            # Every pathname is six parts: part n of row i is piece 7i + n + 1.
            for n, k in ((0, "a"), (1, "b"), (2, "c"), (4, "e"), (5, "f")):
                columns[k] = pieces[n + 1::7]
        else:
            parts = [_split(p) for p in self.pathnames]
            columns.update({k: [ps[n] for ps in parts] for n, k in enumerate("abcef")})
            del parts
        del pieces
        columns.update(kind=[r[1] for r in rows], units=[r[5] for r in rows], data_type=[r[6] for r in rows])
        self.vocab: dict[str, list[str]] = {}
        self.codes: dict[str, npt.NDArray[np.int32]] = {}
        for k, texts in columns.items():
            self.vocab[k], self.codes[k] = _codes(texts)
        # Times stay as they came (datetime or None): turned into arrays only
        # for a sort by them.
        self.start: list[Any] = [r[2] for r in rows]
        self.end: list[Any] = [r[3] for r in rows]
        self._times: dict[str, npt.NDArray[np.datetime64]] = {}
        self.count = np.array([r[4] for r in rows], dtype=np.int64).reshape(len(rows))
        self.views: dict[Any, tuple[npt.NDArray[np.intp], dict[str, list[tuple[str, int]]]]] = {}
        self._upper: dict[str, npt.NDArray[np.str_]] = {}
        self._blob: str | None = None
        self._starts = np.zeros(0, dtype=np.int64)

    def __len__(self) -> int:
        return len(self.pathnames)

    def text(self, column: str, i: int) -> str:
        return self.vocab[column][int(self.codes[column][i])]

    def item(self, i: int) -> dict[str, Any]:
        """Row i as the API gives it."""
        kind = self.text("kind", i)
        series = kind in _SERIES

        def time(t: Any) -> str | None:
            return None if t is None else str(t.isoformat())

        return {"pathname": self.pathnames[i], "kind": kind, "interval": self.text("e", i) if series else None,
                "start": time(self.start[i]), "end": time(self.end[i]),
                "count": int(self.count[i]) if series else None,
                "units": self.text("units", i) if series else None,
                "data_type": self.text("data_type", i) if series else None}

    def find(self, pathname: str) -> int | None:
        """The row of `pathname` (ASCII case aside), None when there is none."""
        wanted = pathname.upper()
        at = bisect.bisect_left(self.pathnames, wanted, key=str.upper)
        if at < len(self.pathnames) and self.pathnames[at].upper() == wanted:
            return at
        return None

    def _codes_of(self, column: str, text: str) -> list[int]:
        """The codes of `column` whose text is `text` (case aside)."""
        upper = self._upper.get(column)
        if upper is None:
            upper = self._upper[column] = np.array([v.upper() for v in self.vocab[column]], dtype=str)
        if not len(upper):
            return []
        found: list[int] = np.flatnonzero(upper == text.upper()).tolist()
        return found

    def matching(self, selected: dict[str, str]) -> npt.NDArray[np.bool_]:
        """The rows whose parts (and kind) are those `selected` (case aside)."""
        mask = np.ones(len(self), dtype=bool)
        for k, v in selected.items():
            codes = self._codes_of(k, str(v))
            if len(codes) == 1:
                mask &= self.codes[k] == codes[0]
            else:
                mask &= np.isin(self.codes[k], codes)
        return mask

    def containing(self, text: str) -> npt.NDArray[np.bool_]:
        """The rows whose pathname holds `text` (case aside): one search
        through all pathnames joined, made once per listing."""
        if self._blob is None:
            upper = [p.upper() for p in self.pathnames]
            lengths = np.fromiter((len(p) + 1 for p in upper), dtype=np.int64, count=len(upper))
            self._starts = np.concatenate([[0], np.cumsum(lengths)[:-1]]) if len(upper) else np.zeros(0, np.int64)
            self._blob = "\n".join(upper)
        wanted = text.upper()
        if not wanted:
            return np.ones(len(self), dtype=bool)
        mask = np.zeros(len(self), dtype=bool)
        if "\n" in wanted:
            return mask
        hits: list[int] = []
        at = self._blob.find(wanted)
        while at >= 0:
            hits.append(at)
            at = self._blob.find(wanted, at + 1)
        if hits:
            mask[np.searchsorted(self._starts, np.asarray(hits, dtype=np.int64), side="right") - 1] = True
        return mask

    def order(self, chosen: npt.NDArray[np.intp], column: str, descending: bool) -> npt.NDArray[np.intp]:
        """`chosen` sorted by `column` (rows without a value last, ties in
        pathname order)."""
        if column == "pathname":
            return chosen[::-1] if descending else chosen
        if column in ("start", "end"):
            times = self._times.get(column)
            if times is None:
                times = self._times[column] = np.array(getattr(self, column), dtype="datetime64[s]").reshape(len(self))
            values = times[chosen]
            missing = np.isnat(values)
            key = values.astype(np.int64)
        elif column == "count":
            kinds = self.codes["kind"][chosen]
            missing = ~np.isin(kinds, [c for c, t in enumerate(self.vocab["kind"]) if t in _SERIES])
            key = self.count[chosen]
        else:
            name = "e" if column == "interval" else column
            vocab = self.vocab[name]
            rank = np.empty(len(vocab), dtype=np.int64)
            rank[np.argsort(np.array([v.upper() for v in vocab], dtype=object), kind="stable")] = np.arange(len(vocab))
            key = rank[self.codes[name][chosen]] if len(vocab) else np.zeros(len(chosen), dtype=np.int64)
            if name != "kind":
                kinds = self.codes["kind"][chosen]
                missing = ~np.isin(kinds, [c for c, t in enumerate(self.vocab["kind"]) if t in _SERIES])
            else:
                missing = np.zeros(len(chosen), dtype=bool)
        if descending:
            key = -key
        return chosen[np.lexsort((np.arange(len(chosen)), key, missing))]

    def facets(self, chosen: npt.NDArray[np.intp]) -> dict[str, list[tuple[str, int]]]:
        out: dict[str, list[tuple[str, int]]] = {}
        for k in FACETS:
            counts = np.bincount(self.codes[k][chosen], minlength=len(self.vocab[k]))
            present = np.flatnonzero(counts)
            if len(present) > FACET_VALUES:
                present = present[np.argpartition(-counts[present], FACET_VALUES)[:FACET_VALUES]]
            top = sorted(present.tolist(), key=lambda c: (-counts[c], self.vocab[k][c]))
            out[k] = [(self.vocab[k][c], int(counts[c])) for c in top]
        return out


def make_catalog(kel: kelkit.File, filter: str | None) -> Catalog:
    """The listing of `kel` under `filter`, from one walk of its catalog."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", kelkit.UnreadableRecordWarning)
        try:
            series, others = kel.contents(filter or None)
        except ValueError as exc:
            raise WebError(400, f"filter {filter!r}: {exc}") from None
    rows: list[tuple[str, str, Any, Any, int, str, str]] = []
    records = len(others)
    for s in series:
        records += len(s.blocks)
        rows.append((s.pathname, str(s.kind), s.start, s.end, s.count, s.units, s.data_type))
    del series
    for e in others:
        start = end = None
        if e.kind is Kind.GRID:
            try:
                p = Pathname.parse(e.pathname)
                start, end = p.time, p.end_time
            except (ValueError, AttributeError):
                pass
        rows.append((e.pathname, str(e.kind), start, end, 0, "", ""))
    return Catalog(rows, records,
                   [str(w.message) for w in caught if issubclass(w.category, kelkit.UnreadableRecordWarning)])


def catalog(sf: ServedFile, filter: str | None) -> Catalog:
    """The listing of a served file under `filter`, kept until the file
    changes."""
    return sf.cached(("catalog", filter or None), lambda kel: make_catalog(kel, filter))


def find(sf: ServedFile, pathname: str) -> dict[str, Any] | None:
    """The item of the listing for `pathname` (case aside), None when the
    file has none."""
    cat = catalog(sf, None)
    i = cat.find(pathname)
    return None if i is None else cat.item(i)


def listing_context(sf: ServedFile, query: dict[str, Any]) -> dict[str, Any]:
    """The page of the listing a query asks for: filter, q (the search box:
    text the pathname holds), a, b, c, e, f and kind (one value each, as the
    facets show them), sort (a column, "-" before it for descending),
    offset and limit. {"total", "items"} is the API's answer."""
    filter = (query.get("filter") or "").strip() or None
    q = (query.get("q") or "").strip()
    selected = {k: str(query[k]) for k in FACETS if query.get(k) not in (None, "")}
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
            mask = cat.matching(selected)
            if q:
                mask &= cat.containing(q)
            chosen = cat.order(np.flatnonzero(mask), sort.lstrip("-"), sort.startswith("-"))
            if len(cat.views) >= VIEWS_KEPT:
                cat.views.clear()
            view = cat.views[key] = (chosen, cat.facets(chosen))
        chosen, facets = view
        items = [cat.item(int(i)) for i in chosen[offset:offset + limit]]
        records, unreadable = cat.records, cat.warnings
    return {"file": {"id": sf.id, "name": sf.name}, "filter": filter or "", "q": q, "selected": selected,
            "sort": sort, "offset": offset, "limit": limit, "total": int(len(chosen)), "items": items,
            "facets": {k: [{"value": v, "count": n} for v, n in facets[k]] for k in FACETS},
            "records": records, "warnings": unreadable}
