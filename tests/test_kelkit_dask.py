"""kelkit.dask: many files as one Dask DataFrame, on the threaded and
process schedulers and on a real distributed.LocalCluster."""

import os
import pickle

import cloudpickle
import dask
import numpy as np
import pandas as pd
import pytest

import kelkit
import kelkit.dask as kd
from cli_files import make_run


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """20 model runs of 3 hourly flows each."""
    directory = tmp_path_factory.mktemp("runs")
    return [make_run(str(directory / f"run{i:02d}.kel"), i) for i in range(20)]


def serial_long(paths, filter=None, start=None, end=None):
    """The long format built by hand from File.read_series, file by file."""
    rows = []
    for path in paths:
        with kelkit.open(path) as kel:
            for entry in kel.series(filter):
                s = kel.read_series(entry.pathname, start, end)
                p = entry.parts
                rows.append(pd.DataFrame({"file": path, "a": p.a, "b": p.b, "c": p.c, "e": p.e, "f": p.f,
                                          "time": s.index.to_numpy(), "value": s.to_numpy(),
                                          "units": s.attrs["units"]}))
    return pd.concat(rows, ignore_index=True)


def plain(frame):
    """Categoricals as plain strings, a fresh index: comparable frames."""
    frame = frame.reset_index(drop=True)
    return frame.astype({c: str for c in frame.columns if isinstance(frame[c].dtype, pd.CategoricalDtype)})


@pytest.fixture
def mixed(tmp_path):
    """Series of every kind of step in one file, with missing values inside
    and a block padded before its first value."""
    path = str(tmp_path / "mixed.kel")
    hourly = pd.Series(np.arange(24 * 50, dtype=float), index=pd.date_range("2021-01-15 05:00", periods=24 * 50, freq="h"))
    hourly.iloc[100:130] = np.nan
    with kelkit.open(path, "w") as kel:
        kel.write_series("/A/HOURLY/FLOW//1HOUR/X/", hourly, units="CFS")
        kel.raw.write_text("/A/HOURLY/NOTE///X/", "not a series")
        kel.write_series("/A/DAILY/STAGE//1DAY/X/", pd.Series(np.linspace(0, 1, 400), index=pd.date_range(
            "2020-12-20", periods=400, freq="D")), units="FT")
        kel.write_series("/A/MONTHLY/VOLUME//1MON/X/", pd.Series(np.arange(30.0), index=pd.date_range(
            "2019-01-01", periods=30, freq="MS")), units="AF")
        kel.write_series("/A/IRR/FLOW//IR-MONTH/X/", pd.Series([1.0, 2.0, 3.0], index=pd.DatetimeIndex(
            ["2021-01-03 06:00", "2021-02-01 00:15", "2021-02-20"])), units="CFS")
    return path


@pytest.mark.parametrize("window", [(None, None), ("2021-02-10", None), (None, "2021-01-20 10:00"),
                                    ("2021-01-16", "2021-03-01 12:00")])
def test_long_format_holds_what_read_series_reads(mixed, window):
    got = kd.read_file_long(mixed, None, *window)
    pd.testing.assert_frame_equal(plain(got), plain(serial_long([mixed], None, *window)))
    assert set(got.e.astype(str)) == {"1HOUR", "1DAY", "1MON", "IR-MONTH"} or window != (None, None)


def test_an_end_text_covers_its_period_and_numbers_are_refused(mixed):
    got = kd.read_series_many([mixed], "/A/HOURLY/", "2021-02", "2021-02").compute()
    assert (got.time.min(), got.time.max()) == (pd.Timestamp("2021-02-01"), pd.Timestamp("2021-02-28 23:00"))
    with pytest.raises(TypeError, match="not positions"):
        kd.read_series_many([mixed], None, 0, 10)


def test_one_partition_per_file_and_a_graph_that_pickles(runs):
    df = kd.read_series_many(runs[:5], "/*/SITE1/")
    assert df.npartitions == 5 and list(df.columns) == kd.COLUMNS
    again = pickle.loads(cloudpickle.dumps(df))
    pd.testing.assert_frame_equal(plain(again.compute(scheduler="synchronous")), plain(serial_long(runs[:5], "/*/SITE1/")))


@pytest.mark.parametrize("scheduler", ["threads", "processes"])
def test_local_schedulers_agree_with_a_serial_read(runs, scheduler):
    window = (pd.Timestamp("2021-01-10 05:00"), pd.Timestamp("2021-01-12"))
    got = kd.read_series_many(runs[:6], None, *window).compute(scheduler=scheduler, num_workers=2)
    pd.testing.assert_frame_equal(plain(got), plain(serial_long(runs[:6], None, *window)))
    assert got.time.min() == window[0] and got.time.max() == window[1]


def test_local_cluster_of_two_worker_processes_reads_like_a_serial_read(runs):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        df = kd.read_series_many(runs, "/BASIN/")
        got = client.compute(df).result()
        pids = client.run(os.getpid)
        counts = kd.map_files(len, runs).compute()
        written = kd.export(runs, os.path.join(os.path.dirname(runs[0]), "cluster.parquet"), "/*/SITE2/")
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()
    expected = serial_long(runs, "/BASIN/")
    pd.testing.assert_frame_equal(plain(got), plain(expected))
    assert len(got) == 20 * 3 * 24 * 40 and got.file.cat.categories.tolist() == runs
    assert counts == [6] * 20  # three series of two monthly blocks
    back = pd.read_parquet(os.path.join(os.path.dirname(runs[0]), "cluster.parquet"))
    assert written == len(back) == 20 * 24 * 40 and set(back.b.astype(str)) == {"SITE2"}


def test_map_files_runs_a_function_on_each_open_file(runs):
    bag = kd.map_files(lambda kel, pattern: [e.pathname for e in kel.series(pattern)], runs[:3], "/*/SITE0/")
    assert bag.npartitions == 3
    assert bag.compute(scheduler="processes") == [[f"/BASIN/SITE0/FLOW//1HOUR/RUN{i:02d}/"] for i in range(3)]


def test_map_files_may_write(tmp_path):
    path = make_run(str(tmp_path / "w.kel"), 0, n_series=1, n_values=24)
    kd.map_files(lambda kel: kel.raw.write_text("/A/B/NOTE///X/", "done"), [path], mode="a").compute()
    with kelkit.open(path) as kel:
        assert kel.raw.read_text("/A/B/NOTE///X/") == "done"


def test_a_file_without_matching_series_gives_an_empty_partition(runs):
    got = kd.read_series_many(runs[:2], "/NOTHING/").compute(scheduler="synchronous")
    assert len(got) == 0 and list(got.columns) == kd.COLUMNS and got.value.dtype == np.float64


def test_a_failure_names_its_file(runs, tmp_path):
    bad = tmp_path / "bad.kel"
    bad.write_bytes(b"\0" * 800)
    with pytest.raises(OSError) as info:
        kd.read_series_many([runs[0], str(bad)]).compute(scheduler="processes", num_workers=2)
    assert info.value.kel_file == str(bad) and "Not a valid KEL7 file" in str(info.value)


def test_export_leaves_no_output_after_a_failure(runs, tmp_path):
    bad = tmp_path / "bad.kel"
    bad.write_bytes(b"\0" * 800)
    target = tmp_path / "out.csv"
    with pytest.raises(OSError):
        kd.export([runs[0], bad], target, scheduler="synchronous")
    assert sorted(os.listdir(tmp_path)) == ["bad.kel"]


def test_export_replaces_only_parquet_parts(runs, tmp_path):
    target = tmp_path / "out.parquet"
    target.mkdir()
    (target / "notes.txt").write_text("mine")
    with pytest.raises(FileExistsError):
        kd.export(runs[:1], target, overwrite=True, scheduler="synchronous")
    assert os.listdir(target) == ["notes.txt"]
    (target / "notes.txt").unlink()
    (target / "part.7.parquet").write_bytes(b"old")
    assert kd.export(runs[:2], target, "/*/SITE0/", overwrite=True, scheduler="synchronous") == 2 * 24 * 40
    assert sorted(os.listdir(target)) == ["part.0.parquet", "part.1.parquet"]


def test_export_writes_the_dask_frame_it_reads(runs, tmp_path):
    target = tmp_path / "all.parquet"
    with dask.config.set(scheduler="threads"):
        rows = kd.export(runs[:3], target, start="2021-01-05", end="2021-01-06")
        expected = kd.read_series_many(runs[:3], start="2021-01-05", end="2021-01-06").compute()
    back = pd.read_parquet(target)
    assert rows == len(back) == 3 * 3 * 48  # the end day is the whole of 6 January
    pd.testing.assert_frame_equal(plain(back), plain(expected))


# ------------------------------------------------------------ export's values

#: Doubles whose short texts are easy to get wrong, then a missing value.
HARD = [0.1 + 0.2, 1 / 3, 1e-310, -0.0, 2.0 ** 53 + 2, 1.7976931348623157e308, 123456789.123456789]


@pytest.fixture
def hard(tmp_path):
    """One hourly series of HARD values with a NaN inside, and a text part
    that needs quoting."""
    path = str(tmp_path / "hard.kel")
    values = [*HARD, np.nan, 5.0]
    with kelkit.open(path, "w") as kel:
        kel.write_series('/A/GAUGE "1", LEFT/FLOW//1HOUR/X/', pd.Series(values, index=pd.date_range(
            "1969-12-31 22:00", periods=len(values), freq="h")), units="CFS")
    return path


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.int64)


@pytest.mark.parametrize("suffix", ["csv", "parquet"])
@pytest.mark.parametrize("keep_nan", [False, True])
def test_export_writes_missing_values_as_nulls_unless_kept(hard, tmp_path, suffix, keep_nan):
    target = tmp_path / f"out.{suffix}"
    written = kd.export([hard], target, keep_nan=keep_nan, scheduler="synchronous")
    assert (written, written.series, written.files) == (len(HARD) + 2, 1, 1)
    back = pd.read_csv(target) if suffix == "csv" else pd.read_parquet(target)
    assert np.array_equal(bits(back.value.to_numpy()[:len(HARD)]), bits(HARD)) and back.value.iloc[-1] == 5.0
    assert back.value.isna().sum() == 1 and np.isnan(back.value.iloc[len(HARD)])
    if suffix == "parquet":
        import pyarrow.parquet as pq

        assert pq.read_table(target).column("value").null_count == (0 if keep_nan else 1)
    else:
        missing = target.read_text().splitlines()[1 + len(HARD)]
        assert missing.endswith(',nan,"CFS"' if keep_nan else ',,"CFS"')


def test_export_csv_times_are_iso_and_texts_read_back(hard, tmp_path):
    target = tmp_path / "out.csv"
    kd.export([hard], target, scheduler="synchronous")
    lines = target.read_text().splitlines()
    assert lines[0] == '"file","a","b","c","e","f","time","value","units"'
    assert lines[1] == f'"{hard}","A","GAUGE ""1"", LEFT","FLOW","1HOUR","X","1969-12-31T22:00:00",0.30000000000000004,"CFS"'
    back = pd.read_csv(target, parse_dates=["time"])
    assert back.b.unique().tolist() == ['GAUGE "1", LEFT']
    assert back.time.tolist() == pd.date_range("1969-12-31 22:00", periods=len(HARD) + 2, freq="h").tolist()


def test_export_of_many_files_counts_rows_series_and_files(runs, tmp_path):
    written = kd.export(runs[:3], tmp_path / "x.parquet", "/*/SITE1/", scheduler="synchronous")
    assert (written.rows, written.series, written.files) == (3 * 24 * 40, 3, 3)
    assert pickle.loads(pickle.dumps(written)).series == 3
