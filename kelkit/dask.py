"""Many KEL files at once, on Dask.

A `KelFile` holds an open operating-system file and cannot be pickled, so
nothing here passes one between processes: every task gets a path, opens
the file itself and closes it before it returns. That makes the graphs
below run alike on the threaded scheduler, the process scheduler and a
`distributed` cluster.

    import kelkit.dask as kd

    df = kd.read_series_many(sorted(glob.glob("runs/*.kel")), "/*/*/FLOW/")
    df.groupby("b").value.max().compute()

    kd.map_files(lambda kel: len(kel), paths).compute()   # records per file

    kd.export(paths, "flows.parquet", "/*/*/FLOW/", scheduler="processes")

The long format has one row per value: the file it came from, the pathname
parts A, B, C, E and F of its series (the D part is the time), the time,
the value and the series' units. Text columns are categorical. A file
name that is not UTF-8 has each of its odd bytes as a backslash escape
(gauge\\xff.kel), in every output alike.

`export` is the one writer of that table, also behind `kel export`: a
missing value (NaN) becomes a null (an empty CSV field) unless `keep_nan`,
a CSV time is ISO 8601 (2021-03-01T00:00:00), and a CSV value is the
shortest text that reads back to the same double.
"""

from __future__ import annotations

import contextlib
import csv
import io
import multiprocessing
import os
import re
import shutil
import signal
import sys
import tempfile
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import ProcessPoolExecutor
from typing import Any

import dask.bag as db
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as pa_csv
import pyarrow.parquet as pq
from dask.dataframe.utils import clear_known_categories

import kelkit
from kelkit import _dates
from kelkit import series_listing as _series_listing
from kelkit import series_read as _series_read
from kelkit import window as _window
from kelkit.pathnames import Pathname

__all__ = ["COLUMNS", "SCHEMA", "Exported", "compute_options", "export", "export_format", "map_files",
           "read_file_long", "read_series_many"]

# Column order of the long format.
COLUMNS = ["file", "a", "b", "c", "e", "f", "time", "value", "units"]
_TEXT_COLUMNS = ["file", "a", "b", "c", "e", "f", "units"]
_PART_COLUMNS = ["a", "b", "c", "e", "f"]


def _empty_long() -> pd.DataFrame:
    no_text = pd.Index([], dtype="str")
    cols: dict[str, Any] = {name: pd.Categorical([], categories=no_text) for name in _TEXT_COLUMNS}
    cols["time"] = pd.DatetimeIndex([], dtype=_dates.DT64)
    cols["value"] = np.empty(0, dtype=np.float64)
    return pd.DataFrame(cols, columns=COLUMNS)


class _Columns:
    """One file's series in the long format, before they become a pandas
    frame or an Arrow table: per series its parts and units, and all the
    times (int64 ticks since 1970 in the unit kelkit hands to pandas,
    _dates.UNIT, which holds years 1 to 9999) and values end to end."""

    def __init__(self, name: str):
        self.name = name
        self.text: dict[str, list[str]] = {c: [] for c in _TEXT_COLUMNS[1:]}
        self.lengths: list[int] = []
        self.times: list[np.ndarray] = []
        self.values: list[np.ndarray] = []

    def add(self, parts: Pathname, times: np.ndarray, values: np.ndarray, units: str) -> None:
        for c in _PART_COLUMNS:
            self.text[c].append(getattr(parts, c))
        self.text["units"].append(units)
        self.lengths.append(len(values))
        self.times.append(times)
        self.values.append(values)

    def rows(self) -> int:
        return sum(self.lengths)

    def coded(self, shared: bool = False) -> Iterator[tuple[str, np.ndarray, list[str]]]:
        """(column, row codes, categories) for each text column; the codes
        are repeated per series, no string is made per row. With `shared`,
        the columns that hold one value share one array of zeros (for
        Arrow, whose arrays are never written to)."""
        n, lengths = self.rows(), np.asarray(self.lengths, dtype=np.int64)
        zeros = np.zeros(n, dtype=np.int32)
        yield "file", zeros, [utf8_text(self.name)]
        for column, per_series in self.text.items():
            codes, uniques = pd.factorize(pd.Index(per_series, dtype=object))
            if len(uniques) > 1:
                rows = np.repeat(codes.astype(np.int32), lengths)
            else:
                rows = zeros if shared else np.zeros(n, dtype=np.int32)
            yield column, rows, list(uniques)

    def time_values(self) -> tuple[np.ndarray, np.ndarray]:
        if not self.values:
            return np.empty(0, np.int64), np.empty(0, np.float64)
        return np.concatenate(self.times), np.concatenate(self.values)

    def frame(self) -> pd.DataFrame:
        if not self.values:
            return _empty_long()
        cols: dict[str, Any] = {
            column: pd.Categorical.from_codes(codes, categories=pd.Index(categories), validate=False)
            for column, codes, categories in self.coded()}
        t, v = self.time_values()
        cols["time"], cols["value"] = t.view(_dates.DT64), v
        return pd.DataFrame(cols, columns=COLUMNS, copy=False)

    def table(self, keep_nan: bool = False) -> pa.Table:
        """The rows as an Arrow table of `SCHEMA`; a missing value (NaN) is
        a null unless `keep_nan`."""
        # The codes are in range by construction: no check of each row.
        arrays = {column: pa.DictionaryArray.from_arrays(codes, pa.array(categories, pa.string()), safe=False)
                  for column, codes, categories in self.coded(shared=True)}
        t, v = self.time_values()
        arrays["time"] = pa.array(t.view(_dates.DT64))
        arrays["value"] = pa.array(v, mask=None if keep_nan else np.isnan(v))
        return pa.table([arrays[c] for c in COLUMNS], schema=SCHEMA)


def utf8_text(text: str) -> str:
    """`text` as Arrow (Parquet, CSV) and pandas' str columns can hold
    it: UTF-8 only. A file name that is not UTF-8 comes from the operating
    system with its odd bytes as lone surrogates (os.fsdecode); each such
    byte becomes a backslash escape, \\xff, the rest of the name as it is."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    return text


def _read_columns(path: str | os.PathLike[str], filter: str | None, start: Any, end: Any,
                  storage_options: dict[str, Any] | None = None) -> _Columns:
    # One catalog walk per file and each series read once, as
    # File.read_series reads it (blocks joined, the window applied, open
    # ends trimmed to the first and last value that is not missing).
    out = _Columns(os.fspath(path))
    start_t, end_t = _window.window_bounds(start, end)
    pathname = None
    try:
        # Storage options are for URLs; a local file among them opens as it is.
        options = storage_options if "://" in out.name else None
        with kelkit.open(out.name, storage_options=options) as kel:
            for group in _series_listing.groups(kel, filter):
                pathname = group.pathname
                got = _series_read.read_values(kel, group, start_t, end_t)
                if got is None:
                    continue
                values, units, _ = got
                values = values.trim_missing(start_t is None, end_t is None)
                if values.values.size:
                    out.add(Pathname.parse(pathname), values.times_t(), values.values, units)
    except Exception as exc:
        _locate(exc, out.name, pathname)
        raise
    return out


def read_file_long(path: str | os.PathLike[str], filter: str | None = None,
                   start: Any = None, end: Any = None, *,
                   storage_options: dict[str, Any] | None = None) -> pd.DataFrame:
    """Every series of one file (a path or a URL) that matches `filter`,
    within `start` and `end`, in the long format (see the module's
    docstring). A file without matching series gives an empty frame with
    the same columns."""
    return _read_columns(path, filter, start, end, storage_options).frame()


def _locate(exc: BaseException, path: str, pathname: str | None) -> None:
    """Say which file (and series) a failure in a task came from. The
    attributes travel with the exception when a worker process pickles it."""
    if getattr(exc, "kel_file", None) is None:
        exc.kel_file = path  # type: ignore[attr-defined]
        exc.kel_pathname = pathname  # type: ignore[attr-defined]
        exc.add_note(f"while reading {path}" + (f", {pathname}" if pathname else ""))


class _LongReader:
    """The per-partition function of `read_series_many`: a plain object
    holding the filter and the window, so that it pickles by value."""

    def __init__(self, filter: str | None, start: Any, end: Any, storage_options: dict[str, Any] | None = None):
        _window.window_bounds(start, end)  # a bound that is no date fails here, not in a task
        self.filter, self.start, self.end = filter, start, end
        self.storage_options = storage_options

    def __call__(self, path: str) -> pd.DataFrame:
        return self.columns(path).frame()

    def columns(self, path: str) -> _Columns:
        return _read_columns(path, self.filter, self.start, self.end, self.storage_options)

    def __dask_tokenize__(self) -> tuple[str | None, ...]:
        return ("kelkit.dask._LongReader", self.filter, str(self.start), str(self.end),
                repr(sorted((self.storage_options or {}).items(), key=lambda kv: kv[0])))


def _paths(paths: Iterable[str | os.PathLike[str]] | str | os.PathLike[str]) -> list[str]:
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    out = [os.fspath(p) for p in paths]
    if not out:
        raise ValueError("no files given")
    return out


def read_series_many(paths: Iterable[str | os.PathLike[str]], filter: str | None = None,
                     start: Any = None, end: Any = None, *,
                     storage_options: dict[str, Any] | None = None) -> dd.DataFrame:
    """The series of many files as one Dask DataFrame in the long format,
    one partition per file, in the order of `paths`.

    Nothing is read until the frame is computed; each partition opens its
    file by path or URL (``s3://...``, with `storage_options` for its file
    system), so the graph runs on any scheduler and each worker reads the
    objects itself. `start` and `end` take what `read_series` takes:
    timestamps, or date texts, an end text covering its whole period
    ("2020-02" the month)."""
    files = _paths(paths)
    frame: dd.DataFrame = dd.from_map(_LongReader(filter, start, end, storage_options), files,
                                      meta=clear_known_categories(_empty_long()), label="read-kel",
                                      enforce_metadata=False)
    return frame


class _OnFile:
    def __init__(self, func: Callable[..., Any], mode: str, args: tuple[Any, ...], kwargs: dict[str, Any]):
        self.func, self.mode, self.args, self.kwargs = func, mode, args, kwargs

    def __call__(self, path: str) -> Any:
        with kelkit.open(path, self.mode) as kel:
            return self.func(kel, *self.args, **self.kwargs)


def map_files(func: Callable[..., Any], paths: Iterable[str | os.PathLike[str]], *args: Any,
              mode: str = "r", **kwargs: Any) -> db.Bag:
    """A Dask bag of func(kel, *args, **kwargs) for each file, one
    partition per file, in the order of `paths`: each task opens its file
    with `kelkit.open(path, mode)` and closes it when `func` returns.
    `func` and its arguments travel to the workers, so they must pickle
    (a lambda does: Dask uses cloudpickle); what `func` returns comes back
    to the caller and must pickle too (not the open file itself)."""
    files = _paths(paths)
    bag: db.Bag = db.from_sequence(files, npartitions=len(files)).map(_OnFile(func, mode, args, kwargs))
    return bag


_TEXT = pa.dictionary(pa.int32(), pa.string())
# The Arrow schema of the long format as written by `export`.
SCHEMA = pa.schema([(c, _TEXT) for c in _TEXT_COLUMNS[:-1]]
                   + [("time", pa.timestamp(_dates.UNIT)), ("value", pa.float64()), ("units", _TEXT)])
# Text columns repeat a few values and the series of one file mostly share
# their times: dictionary-encode those; values are nearly all distinct, and
# trying a dictionary on them only costs time.
PARQUET_OPTIONS: dict[str, Any] = {"use_dictionary": [*_TEXT_COLUMNS, "time"], "compression": "snappy"}
_FORMATS = {".parquet": "parquet", ".pq": "parquet", ".csv": "csv"}
_PART = re.compile(r"part\.\d+\.parquet")


def export_format(target: str | os.PathLike[str]) -> str:
    """'parquet' or 'csv', from the suffix of `target`."""
    suffix = os.path.splitext(os.fspath(target))[1].lower()
    try:
        return _FORMATS[suffix]
    except KeyError:
        raise ValueError(f"cannot tell the format of {os.fspath(target)} from its suffix: "
                         "use .parquet or .csv") from None


def iso_times(times: pa.Array | pa.ChunkedArray) -> pa.Array | pa.ChunkedArray:
    """Timestamps as ISO 8601 texts to the second, 2021-03-01T00:00:00
    (whole seconds are as fine as the format stores times)."""
    seconds = pc.cast(times, pa.timestamp("s"), safe=False)
    return pc.replace_substring(seconds.cast(pa.string()), " ", "T", max_replacements=1)


def csv_header() -> bytes:
    """The header line of an exported CSV file, every name quoted."""
    line = io.StringIO()
    csv.writer(line, quoting=csv.QUOTE_ALL, lineterminator="\n").writerow(COLUMNS)
    return line.getvalue().encode()


def write_part(table: pa.Table, target: str, fmt: str) -> None:
    """One file's rows: a Parquet file, or CSV lines without a header.

    CSV is written by pyarrow: texts quoted (any text reads back as it
    was), times in ISO 8601, values as the shortest text that reads back
    to the same double, nulls as empty fields and NaN as "nan"."""
    if fmt == "parquet":
        pq.write_table(table, target, **PARQUET_OPTIONS)
        return
    i = table.schema.get_field_index("time")
    table = table.set_column(i, "time", iso_times(table.column(i)))
    options = pa_csv.WriteOptions(include_header=False, batch_size=8192, quoting_style="needed")
    pa_csv.write_csv(table, target, write_options=options)


class _PartWriter:
    """Reads one file in the long format and writes it as one part; the
    task of `export`, one per file. It returns the rows and the series
    written."""

    def __init__(self, reader: _LongReader, directory: str, fmt: str, width: int, keep_nan: bool):
        self.reader, self.directory, self.fmt, self.width = reader, directory, fmt, width
        self.keep_nan = keep_nan

    def __call__(self, index: int, path: str) -> pd.DataFrame:
        columns = self.reader.columns(path)
        table = columns.table(self.keep_nan)
        try:
            write_part(table, os.path.join(self.directory, self.part_name(index)), self.fmt)
        except Exception as exc:
            _locate(exc, path, None)
            raise
        return pd.DataFrame({"rows": [table.num_rows], "series": [len(columns.lengths)]})

    def part_name(self, index: int) -> str:
        return f"part.{index:0{self.width}d}.{self.fmt}"

    def __dask_tokenize__(self) -> tuple[object, ...]:
        return ("kelkit.dask._PartWriter", self.reader.__dask_tokenize__(), self.directory, self.fmt,
                self.keep_nan)


class Exported(int):
    """What `export` wrote: the number of rows (this int itself), with
    `series`, the series that gave at least one row (a series counted once
    per file), and `files`, the files read."""

    series: int
    files: int

    def __new__(cls, rows: int, series: int, files: int) -> Exported:
        out = super().__new__(cls, rows)
        out.series, out.files = series, files
        return out

    @property
    def rows(self) -> int:
        return int(self)

    def __repr__(self) -> str:
        return f"Exported(rows={int(self)}, series={self.series}, files={self.files})"

    def __reduce__(self) -> tuple[Any, ...]:
        return (Exported, (int(self), self.series, self.files))


def _check_target(target: str, fmt: str, overwrite: bool) -> None:
    parent = os.path.dirname(os.path.abspath(target))
    if not os.path.isdir(parent):
        raise FileNotFoundError(f"directory {parent} does not exist")
    if not os.path.lexists(target):
        return
    if not overwrite:
        raise FileExistsError(f"{target} exists; pass overwrite=True to replace it")
    if os.path.isdir(target) and not os.path.islink(target):
        if fmt == "csv":
            raise IsADirectoryError(f"{target} is a directory")
        others = [n for n in os.listdir(target)
                  if not _PART.fullmatch(n) and n not in ("_metadata", "_common_metadata")]
        if others:
            raise FileExistsError(f"{target} holds files other than Parquet parts; not replaced")


def _replace(target: str, new: str) -> None:
    """Put `new` (a file or a directory) where `target` is."""
    if os.path.isdir(target) and not os.path.islink(target):
        shutil.rmtree(target)
    elif os.path.lexists(target) and os.path.isdir(new):
        os.remove(target)
    os.replace(new, target)


def export(paths: Iterable[str | os.PathLike[str]], to: str | os.PathLike[str],
           filter: str | None = None, start: Any = None, end: Any = None, *,
           overwrite: bool = False, keep_nan: bool = False, storage_options: dict[str, Any] | None = None,
           **compute_kwargs: Any) -> Exported:
    """Write the series of many files in the long format to `to` and
    return the number of rows written (an `Exported`, an int that also
    tells the series and files).

    `to` ending in .parquet (or .pq) becomes a Parquet dataset: a directory
    with one part per file, part.0.parquet, part.1.parquet, ... in the order
    of `paths` (pandas, pyarrow, Dask and DuckDB read the directory as one
    table). `to` ending in .csv becomes one CSV file with a header line,
    texts quoted, times in ISO 8601 (2021-03-01T00:00:00) and each value
    the shortest text that reads back to the same double.

    A missing value (NaN) is written as a null: null in Parquet, an empty
    field in CSV, so that an average over the column leaves it out. With
    `keep_nan` it stays NaN (the text "nan" in CSV), as export wrote it
    before nulls became the default.

    Each file is read and written by one task of `read_series_many`'s
    reader (`storage_options` for the files given by URL); `compute_kwargs`
    go to Dask's compute (scheduler="processes",
    num_workers=4, ...). The parts are written to a new directory beside
    `to`, which takes the place of `to` only when every part is written: a
    failed export leaves no output, and an existing `to` stays untouched
    unless `overwrite` is true."""
    files = _paths(paths)
    target = os.fspath(to)
    fmt = export_format(target)
    _check_target(target, fmt, overwrite)
    work = tempfile.mkdtemp(prefix=f".{os.path.basename(target)}.", dir=os.path.dirname(os.path.abspath(target)))
    try:
        writer = _PartWriter(_LongReader(filter, start, end, storage_options), work, fmt, len(str(len(files) - 1)), keep_nan)
        meta = pd.DataFrame({"rows": pd.Series([], dtype="int64"), "series": pd.Series([], dtype="int64")})
        try:
            counts = dd.from_map(writer, range(len(files)), files, label="export-kel", meta=meta,
                                 enforce_metadata=False).compute(**compute_kwargs)
        except BaseException:
            # No worker may still be writing into the directory removed below.
            _stop_workers(compute_kwargs.get("pool"))
            raise
        if fmt == "parquet":
            os.chmod(work, 0o777 & ~_umask())
            _replace(target, work)
        else:
            joined = os.path.join(work, "joined.csv")
            with open(joined, "wb") as out:
                out.write(csv_header())
                for i in range(len(files)):
                    with open(os.path.join(work, writer.part_name(i)), "rb") as part:
                        shutil.copyfileobj(part, out, 1 << 20)
            os.chmod(joined, 0o666 & ~_umask())
            _replace(target, joined)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return Exported(int(counts["rows"].sum()), int(counts["series"].sum()), len(files))


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _ignore_interrupts() -> None:
    """In a worker process: Ctrl-C is the parent's to handle. The terminal
    sends SIGINT to every process of its group; the parent stops the
    workers itself, and a worker that took the signal would print a
    traceback."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _stop_workers(pool: ProcessPoolExecutor | None) -> None:
    """End the workers of `pool` now, running tasks and all, and drop the
    tasks still queued."""
    if pool is None:
        return
    # The executor has no public way to end busy workers: its processes
    # (multiprocessing.Process objects) are terminated and joined, so that
    # none is still writing when the caller cleans up.
    processes = list((getattr(pool, "_processes", None) or {}).values())
    pool.shutdown(wait=False, cancel_futures=True)
    for process in processes:
        with contextlib.suppress(OSError, ValueError, AttributeError):
            process.terminate()
    for process in processes:
        with contextlib.suppress(OSError, ValueError, AttributeError):
            process.join()


@contextlib.contextmanager
def compute_options(jobs: int) -> Iterator[dict[str, Any]]:
    """Dask compute arguments for `jobs` worker processes (1: everything in
    this process). On Linux the workers are forked, which spares each of
    them importing pandas, pyarrow and Dask again; they start before any
    progress display, while this process runs no other thread.

    The workers ignore Ctrl-C (SIGINT): this process gets the
    KeyboardInterrupt, and on it, as on any failure, the workers are ended
    without waiting for their tasks."""
    if jobs == 1:
        yield {"scheduler": "synchronous"}
        return
    method = "fork" if sys.platform.startswith("linux") else "spawn"
    pool = ProcessPoolExecutor(jobs, mp_context=multiprocessing.get_context(method), initializer=_ignore_interrupts)
    try:
        # SIGINT is held back while the workers start: a forked worker
        # inherits the blocked signal (and so never sees one before its
        # initializer ignores it); this process gets it once unblocked.
        blocked = hasattr(signal, "pthread_sigmask")
        if blocked:
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        try:
            pool.submit(int).result()  # start the workers now
        finally:
            if blocked:
                signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        yield {"scheduler": "processes", "num_workers": jobs, "pool": pool}
    except BaseException:
        _stop_workers(pool)
        raise
    pool.shutdown()
