"""Reading KEL files in place: behind URLs of an S3 server (moto's, with
versioning on) and of an HTTP server that honours Range requests, and from
file objects; read-only, one version of the object, faults as errors."""

import io
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

pytest.importorskip("fsspec")
pytest.importorskip("s3fs")
pytest.importorskip("aiohttp")

import aiohttp  # noqa: E402
import fsspec  # noqa: E402

import kelkit  # noqa: E402
from cli_files import FLOW1, GRID, GRID_VALUES, NOTE, RATING, make_gauges  # noqa: E402
from remote_servers import Faults, range_server, s3_server  # noqa: E402

LONG = "/BASIN/GAUGE9/FLOW//15MIN/OBS/"
LONG_VALUES = np.arange(4 * 24 * 365 * 3, dtype=float) / 7.0
LONG_INDEX = pd.date_range("2019-01-01", periods=LONG_VALUES.size, freq="15min")
ARRAY = "/BASIN/GAUGE1/COEFFICIENTS///MODEL/"
LOCATION = "/BASIN/GAUGE1/LOCATION///SURVEY/"
KEL = os.path.join(os.path.dirname(sys.executable), "kel")


def build(path, offset=0.0):
    """The gauges of cli_files, a three-year 15-minute series (monthly
    blocks, about 850 kB: beyond what opening fetches), an array and a
    location."""
    make_gauges(path)
    with kelkit.open(path, "a") as kel:
        kel.write_series(LONG, pd.Series(LONG_VALUES + offset, index=LONG_INDEX), units="CFS")
        kel.write_array(ARRAY, [1, 2, 3], [0.5], [2.25, 4.5])
        kel.write_location(LOCATION, 1.5, 2.5, 3.5, supplemental="by boat")
    with open(path, "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def local(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("remote") / "gauges.kel")
    build(path)
    return path


@pytest.fixture(scope="module")
def data(local):
    with open(local, "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def http(data):
    with range_server() as server:
        server.put("gauges.kel", data)
        yield server


@pytest.fixture
def fresh_http(data):
    """A server of its own, for tests that break or change its files."""
    with range_server() as server:
        server.put("gauges.kel", data)
        yield server


# A client that gives up after a short time: no test waits long.
HTTP_OPTIONS = {"client_kwargs": {"timeout": aiohttp.ClientTimeout(total=3)}}


@pytest.fixture(scope="module")
def s3(data):
    """A versioned bucket on moto's server holding gauges.kel; yields the
    storage options and the s3fs file system."""
    with s3_server() as endpoint:
        options = {"endpoint_url": endpoint, "key": "testing", "secret": "testing", "skip_instance_cache": True}
        fs = fsspec.filesystem("s3", **options)
        fs.mkdir("runs")
        fs.call_s3("put_bucket_versioning", Bucket="runs", VersioningConfiguration={"Status": "Enabled"})
        fs.pipe("runs/gauges.kel", data)
        yield options, fs


def opened(kind, http, s3, data):
    """kelkit.open of the sample file through `kind`."""
    if kind == "http":
        return kelkit.open(http.url("gauges.kel"), storage_options=HTTP_OPTIONS)
    if kind == "s3":
        return kelkit.open("s3://runs/gauges.kel", storage_options=s3[0])
    if kind == "memory":
        fsspec.filesystem("memory").pipe("/remote-test/gauges.kel", data)
        return kelkit.open("memory://remote-test/gauges.kel")
    if kind == "bytesio":
        return kelkit.open(io.BytesIO(data))
    if kind == "fsspec-file":
        return kelkit.open(fsspec.open(http.url("gauges.kel"), mode="rb", **HTTP_OPTIONS).open())
    raise AssertionError(kind)


KINDS = ["http", "s3", "memory", "bytesio", "fsspec-file"]


# ------------------------------------------------------------------ reading

@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_reads_as_the_local_file(kind, local, http, s3, data):
    with kelkit.open(local) as kel:
        want_records = [(e.pathname, int(e.record_type)) for e in kel.records()]
        want_series = [e.pathname for e in kel.series()]
        want_window = kel.read_series(LONG, "2020-03-01", "2021-02-28")
        want_paired = kel.read_paired(RATING)
        want_check = kel.check(deep=True)
    with opened(kind, http, s3, data) as kel:
        assert kel.remote and not kel.writable
        assert [(e.pathname, int(e.record_type)) for e in kel.records()] == want_records
        assert [e.pathname for e in kel.series()] == want_series
        pd.testing.assert_series_equal(kel.read_series(LONG, "2020-03-01", "2021-02-28"), want_window)
        whole = kel.read_series(LONG)
        np.testing.assert_array_equal(whole.to_numpy(), LONG_VALUES)
        np.testing.assert_array_equal(kel.read_grid_array(GRID), GRID_VALUES)
        assert kel.read_text(NOTE) == "Gauge 1, read by hand.\nSecond line."
        pd.testing.assert_frame_equal(kel.read_paired(RATING), want_paired)
        assert kel.read_array(ARRAY)["double_values"] == [2.25, 4.5]
        assert kel.read_location(LOCATION)["supplemental"] == "by boat"
        assert kel.check(deep=True) == want_check
        assert LONG in kel and kel[NOTE].read() == kel.read_text(NOTE)


def test_open_costs_one_request_and_reads_are_cached(fresh_http):
    url = fresh_http.url("gauges.kel")
    fresh_http.reset_counts()
    with kelkit.open(url) as kel:
        # The header, hash table and first bin block, with the length and
        # version, in one GET.
        assert [m for m, _, _ in fresh_http.requests] == ["GET"]
        first = kel.read_series(LONG, "2020-01-01", "2020-12-31")
        after_first = fresh_http.count()
        again = kel.read_series(LONG, "2020-01-01", "2020-12-31")
        assert fresh_http.count() == after_first  # all from the cache
        pd.testing.assert_series_equal(first, again)
        assert kel.requests == fresh_http.count("GET")


def test_a_small_cache_reads_the_same_values(http, local):
    with kelkit.open(local) as kel:
        want = kel.read_series(LONG)
    with kelkit.open(http.url("gauges.kel"), cache_bytes=64 * 1024) as kel:
        pd.testing.assert_series_equal(kel.read_series(LONG), want)
        pd.testing.assert_series_equal(kel.read_series(LONG), want)


# --------------------------------------------------------------- read-only

WRITERS = {
    "write_series": lambda kel: kel.write_series(LONG, pd.Series([1.0], index=LONG_INDEX[:1])),
    "write_text": lambda kel: kel.write_text(NOTE, "changed"),
    "delete": lambda kel: kel.delete(NOTE),
    "undelete": lambda kel: kel.undelete(NOTE),
    "squeeze": lambda kel: kel.squeeze(),
    "write_grid": lambda kel: kel.write_grid(GRID, GRID_VALUES, 420),
    "setitem": lambda kel: kel.__setitem__(NOTE, "changed"),
    "raw write": lambda kel: kel.raw.write_text(NOTE, "changed"),
}


@pytest.mark.parametrize("writer", list(WRITERS))
def test_writers_refuse_and_say_how_to_copy(writer, http, data):
    url = http.url("gauges.kel")
    with kelkit.open(url) as kel:
        with pytest.raises(io.UnsupportedOperation, match=f"kel cp {url} local.kel"):
            WRITERS[writer](kel)
        assert kel.read_text(NOTE).startswith("Gauge 1")
    assert http.files["gauges.kel"] == data


@pytest.mark.parametrize("mode", ["r+", "a", "w", "x"])
def test_only_mode_r_opens_a_url(mode, http):
    with pytest.raises(io.UnsupportedOperation, match="read-only"):
        kelkit.open(http.url("gauges.kel"), mode)


def test_copy_into_a_local_file(http, local, tmp_path):
    target = str(tmp_path / "copy.kel")
    with kelkit.open(http.url("gauges.kel")) as src, kelkit.open(target, "w") as dest:
        for entry in src.records():
            assert src.copy(entry.pathname, dest)
    with kelkit.open(target) as kel, kelkit.open(local) as want:
        assert sorted(kel.snapshot()) == sorted(want.snapshot())  # copied in pathname order


@pytest.mark.parametrize("bad, error", [
    (io.StringIO("text"), TypeError),
    (object(), TypeError),
])
def test_what_is_not_a_binary_file_object(bad, error):
    with pytest.raises(error):
        kelkit.open(bad)


def test_not_a_kel_file(fresh_http):
    fresh_http.put("other.bin", b"x" * 5000)
    with pytest.raises(OSError, match="Not a valid KEL7 file"):
        kelkit.open(fresh_http.url("other.bin"))


# --------------------------------------------------------- one version only

def test_http_object_replaced_while_read(fresh_http, tmp_path):
    url = fresh_http.url("gauges.kel")
    with kelkit.open(url, storage_options=HTTP_OPTIONS) as kel:
        first_version = kel.version
        fresh_http.put("gauges.kel", build(str(tmp_path / "v2.kel"), offset=0.5))
        with pytest.raises(OSError, match=f"{url}: {LONG}: the file changed while it was read"):
            kel.read_series(LONG)
        kel.refresh()
        assert kel.version != first_version
        np.testing.assert_array_equal(kel.read_series(LONG).to_numpy(), LONG_VALUES + 0.5)


def test_s3_object_replaced_while_read(s3, data, tmp_path):
    options, fs = s3
    fs.pipe("runs/changing.kel", data)
    with kelkit.open("s3://runs/changing.kel", storage_options=options) as kel:
        first_version = kel.version
        assert first_version
        fs.pipe("runs/changing.kel", build(str(tmp_path / "v2.kel"), offset=0.25))
        with pytest.raises(OSError, match="the file changed while it was read"):
            kel.read_series(LONG)
        kel.refresh()
        assert kel.version != first_version
        np.testing.assert_array_equal(kel.read_series(LONG).to_numpy(), LONG_VALUES + 0.25)


# ------------------------------------------------------------------- faults

@pytest.mark.parametrize("fault, message", [
    ({"status": 500, "status_count": 1}, "500"),
    ({"status": 503, "status_count": 1}, "503"),
    ({"delay": 10.0, "delay_count": 1}, "Timeout"),
    ({"truncate_count": 1}, "failed"),
    # aiohttp sends a request again once when a kept-alive connection was
    # closed; a server that always closes it fails the read.
    ({"drop_count": -1}, "failed"),
])
def test_http_faults_raise_naming_url_and_record_and_leave_no_trace(fault, message, fresh_http, local):
    url = fresh_http.url("gauges.kel")
    with kelkit.open(local) as kel:
        want = kel.read_series(LONG)
    with kelkit.open(url, storage_options=HTTP_OPTIONS) as kel:
        for name, value in fault.items():
            setattr(fresh_http.faults, name, value)
        with pytest.raises(OSError, match=message) as caught:
            kel.read_series(LONG)
        assert url in str(caught.value) and LONG in str(caught.value)
        fresh_http.faults = Faults()
        # Nothing of the failed read was kept: the next read is whole.
        pd.testing.assert_series_equal(kel.read_series(LONG), want)


@pytest.mark.parametrize("status", [401, 403])
@pytest.mark.parametrize("when", ["open", "read"])
def test_http_denied(status, when, fresh_http):
    def deny():
        fresh_http.faults.status = status
        fresh_http.faults.status_count = -1

    if when == "open":
        deny()
        with pytest.raises(PermissionError):
            kelkit.open(fresh_http.url("gauges.kel"), storage_options=HTTP_OPTIONS)
        return
    with kelkit.open(fresh_http.url("gauges.kel"), storage_options=HTTP_OPTIONS) as kel:
        deny()
        with pytest.raises(PermissionError):
            kel.read_series(LONG)


@pytest.mark.parametrize("kind", ["http", "s3 key", "s3 bucket"])
def test_missing_object_or_bucket(kind, http, s3):
    with pytest.raises(FileNotFoundError):
        if kind == "http":
            kelkit.open(http.url("nothing.kel"), storage_options=HTTP_OPTIONS)
        elif kind == "s3 key":
            kelkit.open("s3://runs/nothing.kel", storage_options=s3[0])
        else:
            kelkit.open("s3://no-such-bucket/gauges.kel", storage_options=s3[0])


# ------------------------------------------------------- xarray, dask, kel

def test_xarray_engine_reads_urls(http, s3, local):
    xr = pytest.importorskip("xarray")
    want = xr.open_dataset(local, engine="kel")
    for url, options in [(http.url("gauges.kel"), HTTP_OPTIONS), ("s3://runs/gauges.kel", s3[0])]:
        got = xr.open_dataset(url, engine="kel", storage_options=options)
        xr.testing.assert_identical(got.drop_attrs(), want.drop_attrs())
        assert got.attrs["source"] == url
        tree = xr.open_datatree(url, engine="kel", storage_options=options)
        assert set(tree.groups) == set(xr.open_datatree(local, engine="kel").groups)
        got.close()
        tree.close()
    want.close()


def test_dask_cluster_reads_50_series_from_10_objects(s3, tmp_path):
    distributed = pytest.importorskip("distributed")
    import kelkit.dask as kd
    from cli_files import make_run

    options, fs = s3
    urls, paths = [], []
    for i in range(10):
        path = make_run(str(tmp_path / f"run{i:02d}.kel"), i, n_series=5, n_values=24 * 40)
        fs.put_file(path, f"runs/many/run{i:02d}.kel")
        urls.append(f"s3://runs/many/run{i:02d}.kel")
        paths.append(path)
    want = kd.read_series_many(paths).compute(scheduler="sync")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        got = client.compute(kd.read_series_many(urls, storage_options=options)).result(timeout=120)
    assert got.groupby(["file", "b"], observed=True).ngroups == 50
    got = got.reset_index(drop=True)
    want = want.reset_index(drop=True)
    pd.testing.assert_series_equal(got["value"], want["value"])
    assert list(got["file"].astype(str).unique()) == urls


def run_kel(*args, cwd):
    return subprocess.run([KEL, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def test_kel_command_reads_urls_and_copies_one_down(http, local, tmp_path):
    url = http.url("gauges.kel")
    for args in (["ls"], ["info", NOTE], ["cat", NOTE], ["check"]):
        remote = run_kel(args[0], url, *args[1:], cwd=tmp_path)
        here = run_kel(args[0], local, *args[1:], cwd=tmp_path)
        assert remote.returncode == 0, remote.stderr
        assert remote.stdout.replace(url, "FILE") == here.stdout.replace(local, "FILE")
    for target in ("remote.csv", "here.csv"):
        exported = run_kel("export", url if target == "remote.csv" else local, "--to", target, "-f",
                           "/*/*/FLOW/", cwd=tmp_path)
        assert exported.returncode == 0, exported.stderr
    assert (tmp_path / "remote.csv").read_text().replace(url, "FILE") == \
        (tmp_path / "here.csv").read_text().replace(local, "FILE")
    plotted = run_kel("plot", url, FLOW1, "-o", "flow.png", cwd=tmp_path)
    assert plotted.returncode == 0, plotted.stderr
    done = run_kel("cp", url, "local.kel", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    with kelkit.open(str(tmp_path / "local.kel")) as kel, kelkit.open(local) as want:
        assert sorted(kel.snapshot()) == sorted(want.snapshot())  # copied in pathname order
    refused = run_kel("rm", url, NOTE, cwd=tmp_path)
    assert refused.returncode != 0


# ------------------------------------------------------------ request counts

SITES = [f"/BASIN/SITE{i:02d}/FLOW//15MIN/OBS/" for i in range(12)]
RADAR = "/BASIN/RADAR/PRECIP/01JAN2010:{:02d}00/01JAN2010:{:02d}00/QPE/"


@pytest.fixture(scope="module")
def spread(tmp_path_factory):
    """A file whose bins and records lie spread over 12 MB, as a run's file
    does: 12 series of three years of 15-minute values in monthly blocks,
    then 20 grids. Served by an HTTP server of its own."""
    path = str(tmp_path_factory.mktemp("spread") / "run.kel")
    index = pd.date_range("2010-01-01", "2012-12-31 23:45", freq="15min")
    rng = np.random.default_rng(5)
    with kelkit.open(path, "w") as kel:
        for name in SITES:
            kel.write_series(name, pd.Series(rng.random(index.size), index=index), units="CFS")
        for hour in range(20):
            kel.write_grid(RADAR.format(hour, hour + 1), rng.random((100, 100), dtype=np.float32), 420)
    with range_server() as server, open(path, "rb") as f:
        server.put("run.kel", f.read())
        yield server, path


def requests_of(server, action, opened=True):
    """The requests the server receives for `action(kel)`, beyond opening
    the file when `opened`, and what it returned."""
    server.reset_counts()
    with kelkit.open(server.url("run.kel")) as kel:
        if opened:
            server.reset_counts()
        got = action(kel)
        return server.count(), got


def test_requests_of_a_window_a_grid_and_the_listing(spread):
    server, path = spread
    with kelkit.open(path) as kel:
        window = kel.read_series(SITES[5], "2011-01-01", "2011-12-31")
        grid = kel.read_grid_array(RADAR.format(9, 10))
        listing = kel.series()
    # Open and one year of one series: the header, the bins of the twelve
    # blocks in one batch, the records.
    n, got = requests_of(server, lambda kel: kel.read_series(SITES[5], "2011-01-01", "2011-12-31"), opened=False)
    assert n <= 4
    pd.testing.assert_series_equal(got, window)
    # One grid beyond open: its bin, then the record whole.
    n, got = requests_of(server, lambda kel: kel.read_grid_array(RADAR.format(9, 10)))
    assert n <= 2
    np.testing.assert_array_equal(got, grid)
    # The catalog costs a request per bin block (fetched together); the
    # condensed listing at most four more, whatever the number of records.
    walk, _ = requests_of(server, lambda kel: kel.records())
    n, got = requests_of(server, lambda kel: kel.series())
    assert n <= walk + 4
    assert got == listing


# ------------------------------------------------------- file objects change

def test_a_file_object_whose_file_changes_fails_the_read(local, tmp_path):
    path = tmp_path / "copy.kel"
    for change in ("append", "rewrite in place"):
        path.write_bytes(open(local, "rb").read())
        with open(path, "rb") as f, kelkit.open(f) as kel:
            kel.records()
            if change == "append":
                with open(path, "ab") as out:
                    out.write(b"\0" * 8)
            else:
                st = os.stat(path)
                with open(path, "r+b") as out:
                    out.seek(st.st_size - 8)
                    out.write(b"\1" * 8)
                os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
            with pytest.raises(OSError, match="the file changed while it was read"):
                kel.read_series(LONG)


def test_a_buffer_that_grows_fails_the_read(data):
    buffer = io.BytesIO(data)
    with kelkit.open(buffer) as kel:
        kel.records()
        buffer.seek(0, io.SEEK_END)
        buffer.write(b"\0" * 8)
        with pytest.raises(OSError, match="the file changed while it was read"):
            kel.read_series(LONG)


# ------------------------------------------------------ kel --storage-option

def test_kel_takes_storage_options_for_urls(s3, local, tmp_path):
    options, _ = s3
    given = ["--storage-option", f"endpoint_url={options['endpoint_url']}", "--storage-option", "key=testing",
             "--storage-option", "secret=testing", "--storage-option", "use_listings_cache=false"]
    here = run_kel("ls", local, cwd=tmp_path)
    remote = run_kel(*given, "ls", "s3://runs/gauges.kel", cwd=tmp_path)
    assert remote.returncode == 0, remote.stderr
    assert remote.stdout.replace("s3://runs/gauges.kel", "FILE") == here.stdout.replace(local, "FILE")
    # Local files among the arguments open as they are.
    both = run_kel(*given, "check", local, "s3://runs/gauges.kel", cwd=tmp_path)
    assert both.returncode == 0, both.stderr
    done = run_kel(*given, "cp", "s3://runs/gauges.kel", "down.kel", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    with kelkit.open(str(tmp_path / "down.kel")) as kel, kelkit.open(local) as want:
        assert sorted(kel.snapshot()) == sorted(want.snapshot())


def test_a_storage_option_without_key_is_refused_without_echo(tmp_path, local):
    bad = run_kel("--storage-option", "s3cr3t-value-no-key", "ls", local, cwd=tmp_path)
    assert bad.returncode == 2
    assert "KEY=VALUE" in bad.stderr and "s3cr3t" not in bad.stderr
