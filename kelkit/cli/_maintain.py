"""kel check, squeeze, cp, rm and diff: keeping files sound and small."""

from __future__ import annotations

import os
from collections.abc import Iterable, Iterator
from typing import Any

import click

from kelkit import Pathname

from ._output import emit, output_options
from ._snapshot import read_snapshot
from ._ui import FILTER, KelError, Tracker, open_kel, reporting, same_file, table

_CLEAN = ["File integrity OK"]


@click.command("check")
@click.argument("files", nargs=-1, required=True, type=click.Path(dir_okay=False))
@click.option("--deep", is_flag=True, help="Also read every record whole and report each that cannot be read.")
@click.option("--against", "against", type=click.Path(dir_okay=False),
              help="A snapshot written by `kel snapshot`: also name every record whose data changed since.")
@output_options
def check(files: tuple[str, ...], deep: bool, against: str | None, fmt: str) -> None:
    """Check the integrity of each FILE: its header, the info block of
    every record, and that every record can be reached by its pathname.
    With --deep, also read every record whole by the reader of its kind
    (series values, a grid's compressed stream, ...) and report each that
    fails. With --against SNAPSHOT (what `kel snapshot` wrote earlier),
    also compare the checksum of every record's data with the snapshot's
    and name each record whose data changed, appeared or went missing
    since: the file format keeps no checksum of its own, so this is how
    values changed in place (a flipped bit, a stray write) are found.
    Prints 'FILE: OK' or one line per finding (--json, --csv and
    --ndjson: file, status ok, finding or error, and the message); a file
    that cannot be opened also gets an error line on stderr. The exit
    status is 1 when any file has findings or cannot be opened.

    \b
    Examples:
      kel check gauges.kel
      kel check --deep gauges.kel --json
      kel check archive/*.kel || echo "some files need attention"
      kel snapshot gauges.kel > gauges.crcs.json; ...; kel check gauges.kel --against gauges.crcs.json
    """
    failed = False
    snapshot = read_snapshot(against) if against is not None else None

    def results() -> Iterator[dict[str, Any]]:
        nonlocal failed
        with Tracker("checking", len(files)) as tracker:
            for path in tracker.iterate(files):
                try:
                    with open_kel(path) as kel, reporting(path):
                        findings = kel.check(deep=deep)
                        if snapshot is not None:
                            findings = _with_changes(findings, kel, snapshot)
                except KelError as exc:
                    exc.show()
                    failed = True
                    yield {"file": path, "status": "error", "message": exc.format_message()}
                    continue
                if findings == _CLEAN:
                    yield {"file": path, "status": "ok", "message": "OK"}
                else:
                    failed = True
                    for finding in findings:
                        yield {"file": path, "status": "finding", "message": finding}

    def text(rows: Iterable[dict[str, Any]]) -> None:
        for row in rows:
            if row["status"] != "error":
                click.echo(f"{row['file']}: {row['message']}")

    emit(fmt, ["file", "status", "message"], results(), text)
    if failed:
        raise click.exceptions.Exit(1)


def _with_changes(findings: list[str], kel: Any, snapshot: list[tuple[str, int]]) -> list[str]:
    """The findings of a check and one per record that differs from the
    snapshot, in pathname order."""
    changed, added, removed = kel.changes_since(snapshot)
    more = sorted([(p, f"Data changed since the snapshot: {p}") for p in changed]
                  + [(p, f"Not in the snapshot: {p}") for p in added]
                  + [(p, f"Missing since the snapshot: {p}") for p in removed],
                  key=lambda item: Pathname.sort_key(item[0]))
    if not more:
        return findings
    return ([] if findings == _CLEAN else findings) + [text for _, text in more]


def _require_file(path: str) -> None:
    """Commands that change a file never create one."""
    if not os.path.exists(path):
        raise KelError("no such file", path)


@click.command("squeeze")
@click.argument("files", nargs=-1, required=True, type=click.Path(dir_okay=False))
@click.option("--dry-run", is_flag=True,
              help="Write nothing: show what a squeeze would give back (the dead space) and the size after.")
@output_options
def squeeze(files: tuple[str, ...], fmt: str, dry_run: bool) -> None:
    """Rebuild each FILE without its deleted and superseded records, and
    show the sizes before and after (in bytes with --json, --csv and
    --ndjson). A file that cannot be squeezed gets its error line on
    stderr and the others are still squeezed; the exit status is then 1.
    With --dry-run nothing is written: the sizes are those the dead space
    gives.

    \b
    Examples:
      kel squeeze gauges.kel
      kel squeeze --dry-run archive/*.kel
    """
    rows = []
    failed = False
    with Tracker("squeezing", len(files)) as tracker:
        for path in tracker.iterate(files):
            try:
                _require_file(path)
                before = os.path.getsize(path)
                if dry_run:
                    with open_kel(path) as kel, reporting(path):
                        dead = kel.space_use().dead_bytes
                    after = before - dead
                else:
                    with open_kel(path, "a") as kel, reporting(path):
                        kel.squeeze()
                    after = os.path.getsize(path)
            except KelError as exc:
                exc.show()
                failed = True
                continue
            rows.append({"file": path, "before": before, "after": after, "saved": before - after})
    emit(fmt, ["file", "before", "after", "saved"], rows,
         _squeeze_table)
    if failed:
        raise click.exceptions.Exit(1)


def _squeeze_table(rows: Iterable[dict[str, Any]]) -> None:
    cells = [(r["file"], _bytes(r["before"]), _bytes(r["after"]), _bytes(r["saved"])) for r in rows]
    if cells:
        table(["file", "before", "after", "saved"], cells, right=["before", "after", "saved"])


def _bytes(n: int) -> str:
    for unit in ("B", "KiB", "MiB", "GiB"):
        if abs(n) < 1024 or unit == "GiB":
            return f"{n} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1024  # type: ignore[assignment]
    return str(n)


@click.command("cp")
@click.argument("src", type=click.Path(dir_okay=False))
@click.argument("dest", type=click.Path(dir_okay=False))
@click.argument("filter", required=False, type=FILTER)
def cp(src: str, dest: str, filter: str | None) -> None:
    """Copy the records of SRC that match FILTER (all without one) into
    DEST, which is created when missing. Records already in DEST under the
    same pathname are replaced by the copies.

    \b
    Examples:
      kel cp gauges.kel flow-only.kel '/*/*/FLOW/'
      kel cp run042.kel archive.kel
    """
    if same_file(src, dest):
        raise KelError("source and destination are the same file", dest)
    skipped = []
    with open_kel(src) as source, open_kel(dest, "a") as target:
        with reporting(src):
            entries = source.records(filter)
        copied = 0
        with Tracker("copying", len(entries)) as tracker:
            for entry in tracker.iterate(entries):
                with reporting(src, entry.pathname):
                    if source.copy(entry.pathname, target):
                        copied += 1
                    else:
                        skipped.append(entry)
    for entry in skipped:
        KelError(f"not copied: records of type {int(entry.record_type)} cannot be copied",
                 src, entry.pathname).show()
    click.echo(f"{copied} record{'s' if copied != 1 else ''} copied to {dest}")
    if skipped:
        raise click.exceptions.Exit(1)


@click.command("rm")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("filter", type=FILTER)
@click.option("-n", "--dry-run", is_flag=True, help="List what would be deleted and delete nothing.")
@output_options
def rm(file: str, filter: str, dry_run: bool, fmt: str) -> None:
    """Delete the records of FILE that match FILTER. A series pathname with
    an empty D part matches all its blocks; a block pathname that block.
    Deleted records stay in the file until `kel squeeze` rebuilds it, and
    `kel undelete` brings them back until then. Prints, in pathname order,
    one line per series, 'deleted PATHNAME (N records)' (or 'would
    delete'), and 'deleted PATHNAME' per other record; --format json, csv
    and ndjson give action and pathname of every record.

    \b
    Examples:
      kel rm gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ --dry-run
      kel rm gauges.kel '/*/*/*/*/*/TEST*/' --ndjson
    """
    _require_file(file)
    with open_kel(file, "r" if dry_run else "a") as kel:
        with reporting(file):
            entries = kel.records(filter)
        if not entries:
            raise KelError(f"no record matches {filter}", file)

        def results() -> Iterator[dict[str, Any]]:
            if dry_run:
                yield from ({"action": "would delete", "pathname": e.pathname} for e in entries)
                return
            with Tracker("deleting", len(entries)) as tracker:
                for entry in tracker.iterate(entries):
                    with reporting(file, entry.pathname):
                        kel.delete(entry.pathname)
                    yield {"action": "deleted", "pathname": entry.pathname}

        emit(fmt, ["action", "pathname"], results(), _summary_lines)


def _series_of(pathname: str) -> str | None:
    """The series pathname of a block of a series (a dated D part and an E
    part that is an interval or IR-...), None for any other record."""
    try:
        p = Pathname.parse(pathname)
    except ValueError:
        return None
    if not p.d.strip() or p.end_time is not None:
        return None
    return str(p.series_pathname)


def _summary_lines(rows: Iterable[dict[str, Any]]) -> None:
    """One line per series, 'ACTION SERIES (N records)', for the blocks of
    a series that come one after another; 'ACTION PATHNAME' for any other
    record (and a series of one block)."""
    run: list[dict[str, Any]] = []

    def flush() -> None:
        if len(run) > 1:
            click.echo(f"{run[0]['action']} {_series_of(run[0]['pathname'])} ({len(run)} records)")
        elif run:
            click.echo(f"{run[0]['action']} {run[0]['pathname']}")
        run.clear()

    for row in rows:
        series = _series_of(row["pathname"])
        if run and (series is None or series.upper() != str(_series_of(run[0]["pathname"])).upper()
                    or row["action"] != run[0]["action"]):
            flush()
        run.append(row)
        if series is None:
            flush()
    flush()


@click.command("undelete")
@click.argument("file", type=click.Path(dir_okay=False))
@click.argument("pathnames", nargs=-1, required=True)
@output_options
def undelete(file: str, pathnames: tuple[str, ...], fmt: str) -> None:
    """Bring back the deleted records PATHNAMES of FILE, which no squeeze
    has removed yet. As in `kel rm`, a series pathname with an empty D
    part (/A/B/C//1HOUR/F/) means every block of the series (those no
    record written since has replaced), and a block pathname that block.
    Prints what came back as `kel rm` printed it: 'undeleted SERIES (N
    records)' per series, 'undeleted PATHNAME' per other record; one that
    cannot be brought back gets its error line on stderr, the others are
    still undeleted, and the exit status is then 1.

    \b
    Examples:
      kel undelete gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/
      kel undelete gauges.kel /BASIN/GAUGE1/FLOW/01JAN2021/1HOUR/OBS/
    """
    _require_file(file)
    failed = False
    with open_kel(file, "a") as kel:
        def results() -> Iterator[dict[str, Any]]:
            nonlocal failed
            for pathname in pathnames:
                try:
                    with reporting(file, pathname):
                        restored = kel.undelete(pathname)
                except KelError as exc:
                    exc.show()
                    failed = True
                    continue
                yield from ({"action": "undeleted", "pathname": p} for p in restored)

        emit(fmt, ["action", "pathname"], results(), _summary_lines)
    if failed:
        raise click.exceptions.Exit(1)


@click.command("diff")
@click.argument("old", type=click.Path(dir_okay=False))
@click.argument("new", type=click.Path(dir_okay=False))
@click.option("--exit-code", is_flag=True, help="Exit with status 1 when the files differ, as diff does.")
@output_options
def diff(old: str, new: str, exit_code: bool, fmt: str) -> None:
    """Which records differ between OLD and NEW, by the checksums of their
    data: one line per pathname, 'added', 'removed' or 'changed' (--json,
    --csv and --ndjson: change and pathname).

    \b
    Examples:
      kel diff yesterday.kel today.kel
      kel diff run041.kel run042.kel --exit-code > /dev/null || echo differ
    """
    with open_kel(old) as before, reporting(old):
        snapshot = before.snapshot()
    with open_kel(new) as after, reporting(new):
        changed, added, removed = after.changes_since(snapshot)
    lines = sorted([(p, "added") for p in added] + [(p, "removed") for p in removed]
                   + [(p, "changed") for p in changed], key=lambda item: Pathname.sort_key(item[0]))
    emit(fmt, ["change", "pathname"], [{"change": what, "pathname": p} for p, what in lines],
         _change_lines)
    if exit_code and lines:
        raise click.exceptions.Exit(1)


def _change_lines(rows: Iterable[dict[str, Any]]) -> None:
    for row in rows:
        click.echo(f"{row['change']:<8} {row['pathname']}")
