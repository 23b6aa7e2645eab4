"""kel check, squeeze, cp, rm and diff: keeping files sound and small."""

from __future__ import annotations

import os

import click

from ._ui import FILTER, KelError, Tracker, open_kel, reporting, table

_CLEAN = ["File integrity OK"]


@click.command("check")
@click.argument("files", nargs=-1, required=True, type=click.Path(dir_okay=False))
@click.option("--deep", is_flag=True, help="Also read every record whole and report each that cannot be read.")
def check(files: tuple[str, ...], deep: bool) -> None:
    """Check the integrity of each FILE: its header, the info block of
    every record, and that every record can be reached by its pathname.
    With --deep, also read every record whole by the reader of its kind
    (series values, a grid's compressed stream, ...) and report each that
    fails. Prints 'FILE: OK' or one line per finding; the exit status is 1
    when any file has findings or cannot be opened.

    \b
    Examples:
      kel check gauges.kel
      kel check --deep gauges.kel
      kel check archive/*.kel || echo "some files need attention"
    """
    failed = False
    with Tracker("checking", len(files)) as tracker:
        for path in tracker.iterate(files):
            try:
                with open_kel(path) as kel, reporting(path):
                    findings = kel.check(deep=deep)
            except KelError as exc:
                exc.show()
                failed = True
                continue
            if findings == _CLEAN:
                click.echo(f"{path}: OK")
            else:
                failed = True
                for finding in findings:
                    click.echo(f"{path}: {finding}")
    if failed:
        raise click.exceptions.Exit(1)


def _require_file(path: str) -> None:
    """Commands that change a file never create one."""
    if not os.path.exists(path):
        raise KelError("no such file", path)


@click.command("squeeze")
@click.argument("files", nargs=-1, required=True, type=click.Path(dir_okay=False))
def squeeze(files: tuple[str, ...]) -> None:
    """Rebuild each FILE without its deleted and superseded records, and
    show the sizes before and after.

    \b
    Examples:
      kel squeeze gauges.kel
      kel squeeze archive/*.kel
    """
    rows = []
    with Tracker("squeezing", len(files)) as tracker:
        for path in tracker.iterate(files):
            _require_file(path)
            before = os.path.getsize(path)
            with open_kel(path, "a") as kel, reporting(path):
                kel.squeeze()
            after = os.path.getsize(path)
            rows.append((path, _bytes(before), _bytes(after), _bytes(before - after)))
    table(["file", "before", "after", "saved"], rows, right=["before", "after", "saved"])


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
    if os.path.exists(src) and os.path.exists(dest) and os.path.samefile(src, dest):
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
def rm(file: str, filter: str, dry_run: bool) -> None:
    """Delete the records of FILE that match FILTER. A series pathname with
    an empty D part matches all its blocks. Deleted records stay in the
    file until `kel squeeze` rebuilds it.

    \b
    Examples:
      kel rm gauges.kel /BASIN/GAUGE1/FLOW//1HOUR/OBS/ --dry-run
      kel rm gauges.kel '/*/*/*/*/*/TEST*/'
    """
    _require_file(file)
    with open_kel(file, "r" if dry_run else "a") as kel:
        with reporting(file):
            entries = kel.records(filter)
        if not entries:
            raise KelError(f"no record matches {filter}", file)
        if dry_run:
            for entry in entries:
                click.echo(f"would delete {entry.pathname}")
            return
        with Tracker("deleting", len(entries)) as tracker:
            for entry in tracker.iterate(entries):
                with reporting(file, entry.pathname):
                    kel.delete(entry.pathname)
                click.echo(f"deleted {entry.pathname}")


@click.command("diff")
@click.argument("old", type=click.Path(dir_okay=False))
@click.argument("new", type=click.Path(dir_okay=False))
@click.option("--exit-code", is_flag=True, help="Exit with status 1 when the files differ, as diff does.")
def diff(old: str, new: str, exit_code: bool) -> None:
    """Which records differ between OLD and NEW, by the checksums of their
    data: one line per pathname, 'added', 'removed' or 'changed'.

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
                   + [(p, "changed") for p in changed])
    for pathname, what in lines:
        click.echo(f"{what:<8} {pathname}")
    if exit_code and lines:
        raise click.exceptions.Exit(1)
