"""kel serve's JSON API and its guards, against a real server (uvicorn on a
free port of 127.0.0.1) through httpx: what each call answers, the
limits on one request's work, the Host header and write token checks, a
file changing under the server, and damaged records."""

import io
import json
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
import pandas as pd
import pytest

httpx = pytest.importorskip("httpx")
pytest.importorskip("starlette")

import kelkit  # noqa: E402
from kelbytes import info_address, write_words  # noqa: E402
from webserver import (ARRAY, FLOW1, FLOW2, GRIDS, HOSTILE_TEXT, IRREGULAR, LOCATION, LONG, NOTE, RATING,  # noqa: E402
                       SPIKE, STAGE, Server, copy, make_gauges, make_hostile)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("web")
    gauges = make_gauges(str(folder / "gauges.kel"))
    hostile = make_hostile(str(folder / "hostile.kel"))
    return {"gauges": gauges, "hostile": hostile}


@pytest.fixture(scope="module")
def server(files):
    s = Server([files["gauges"], files["hostile"]])
    yield s
    s.stop()


@pytest.fixture(scope="module")
def client(server):
    with httpx.Client(base_url=server.url, timeout=60) as c:
        yield c


def get(client, url, status=200, **params):
    r = client.get(url, params=params)
    assert r.status_code == status, r.text
    return r.json() if r.headers["content-type"].startswith("application/json") else r


# ------------------------------------------------------------------- files


def test_files_lists_each_file_served(client, files):
    answer = get(client, "/api/files")
    assert [f["id"] for f in answer] == ["gauges", "hostile"]
    for row in answer:
        path = files[row["id"]]
        assert set(row) == {"id", "name", "bytes", "records", "modified"}
        assert row["name"] == os.path.basename(path)
        assert row["bytes"] == os.path.getsize(path)
        with kelkit.open(path) as kel:
            assert row["records"] == len(kel)
        assert row["modified"].endswith("Z") and row["modified"][4] == "-"


# ----------------------------------------------------------------- listing


def test_the_listing_takes_a_series_once(client, files):
    answer = get(client, "/api/files/gauges/series", limit=500)
    with kelkit.open(files["gauges"]) as kel:
        series, others = kel.contents()
    assert answer["total"] == len(series) + len(others)
    items = {i["pathname"]: i for i in answer["items"]}
    flow = items[FLOW1]
    assert set(flow) >= {"pathname", "kind", "interval", "start", "end", "count", "units", "data_type"}
    assert (flow["kind"], flow["interval"], flow["units"], flow["data_type"]) == ("regular", "1HOUR", "CFS", "INST-VAL")
    assert (flow["start"], flow["end"], flow["count"]) == ("2021-01-01T00:00:00", "2021-03-31T23:00:00", 2160)
    assert items[IRREGULAR]["kind"] == "irregular"
    assert items[NOTE]["kind"] == "text" and items[RATING]["kind"] == "paired"
    assert items[GRIDS[1]]["start"] == "2021-01-01T01:00:00"


@pytest.mark.parametrize("params, expected", [
    ({"filter": "/*/*/FLOW/"}, {FLOW1, FLOW2, LONG, IRREGULAR}),
    ({"filter": "/*/GAUGE1/*/"}, {FLOW1, STAGE, LONG, NOTE, RATING, LOCATION, ARRAY}),
    ({"q": "gauge2"}, {FLOW2}),
    ({"b": "GAUGE1", "kind": "regular"}, {FLOW1, STAGE, LONG}),
    ({"e": "1HOUR", "c": "FLOW"}, {FLOW1, FLOW2}),
    ({"filter": "/*/*/FLOW/", "e": "15MIN"}, {LONG}),
    ({"q": "no such thing"}, set()),
    ({"q": "gauge1/flow//1hour"}, {FLOW1}),
    ({"q": "/OBS//BASIN/"}, set()),  # the end of one pathname and the start of the next
    ({"b": "gauge2"}, {FLOW2}),
])
def test_filters_search_and_facets_narrow_the_listing(client, params, expected):
    answer = get(client, "/api/files/gauges/series", **params)
    assert {i["pathname"] for i in answer["items"]} == expected
    assert answer["total"] == len(expected)


def test_facets_count_what_the_listing_holds(client):
    answer = get(client, "/api/files/gauges/series", filter="/*/*/FLOW/")
    facets = {k: {f["value"]: f["count"] for f in v} for k, v in answer["facets"].items()}
    assert facets["b"] == {"GAUGE1": 2, "GAUGE2": 1, "GAUGE3": 1}
    assert facets["kind"] == {"regular": 3, "irregular": 1}
    assert facets["e"] == {"1HOUR": 2, "15MIN": 1, "IR-MONTH": 1}


def test_pages_put_together_are_the_whole_listing(client):
    whole = get(client, "/api/files/gauges/series", limit=500)["items"]
    pages = []
    for offset in range(0, len(whole), 3):
        pages += get(client, "/api/files/gauges/series", offset=offset, limit=3)["items"]
    assert pages == whole
    assert get(client, "/api/files/gauges/series", offset=10**6)["items"] == []


@pytest.mark.parametrize("sort, key, reverse", [
    ("pathname", lambda i: i["pathname"].upper(), False),
    ("-pathname", lambda i: i["pathname"].upper(), True),
    ("-count", lambda i: i["count"] or 0, True),
    ("start", lambda i: i["start"], False),
    ("-end", lambda i: i["end"], True),
])
def test_sorting(client, sort, key, reverse):
    items = get(client, "/api/files/gauges/series", sort=sort, kind="regular")["items"]
    assert [key(i) for i in items] == sorted((key(i) for i in items), reverse=reverse)


@pytest.mark.parametrize("params, status, text", [
    ({"limit": "ten"}, 400, "limit"),
    ({"limit": "0"}, 400, "limit"),
    ({"offset": "-1"}, 400, "offset"),
    ({"sort": "size"}, 400, "sort"),
])
def test_bad_listing_requests_are_refused_with_a_message(client, params, status, text):
    answer = get(client, "/api/files/gauges/series", status, **params)
    assert text in answer["error"]


def test_a_page_is_capped(client):
    assert get(client, "/api/files/gauges/series", limit=10**9)["limit"] == 500


# ------------------------------------------------------------------ values


def test_values_are_those_kelkit_reads(client, files):
    answer = get(client, "/api/files/gauges/values", pathname=FLOW1, start="2021-01-04", end="2021-01-06")
    with kelkit.open(files["gauges"]) as kel:
        s = kel.read_series(FLOW1, "2021-01-04", "2021-01-06")
    assert answer["pathname"] == FLOW1 and answer["units"] == "CFS" and answer["data_type"] == "INST-VAL"
    assert answer["times"] == [t.isoformat() for t in s.index]
    assert answer["values"] == [None if np.isnan(v) else v for v in s]
    assert None in answer["values"]  # the gap comes back as nulls
    assert answer["times"][-1] == "2021-01-06T23:00:00"  # an end date covers its day


@pytest.mark.parametrize("start, end, count", [
    ("2021-02", "2021-02", 28 * 24),
    ("2021-03-31 22:00", None, 2),
    (None, "2021-01-01 05", 6),
    ("0001-01-01", "9999-12-31", 2160),  # a window of millennia reads what is stored
    ("2030", None, 0),
])
def test_windows_follow_kelkits_rule(client, start, end, count):
    params = {"pathname": FLOW1, **({"start": start} if start else {}), **({"end": end} if end else {})}
    answer = get(client, "/api/files/gauges/values", **params)
    assert answer["count"] == count == len(answer["times"]) == len(answer["values"])


def test_a_long_window_is_downsampled_and_keeps_its_peaks(client, files):
    answer = get(client, "/api/files/gauges/values", pathname=LONG, max_points=800)
    with kelkit.open(files["gauges"]) as kel:
        s = kel.read_series(LONG)
    assert answer["count"] == len(s) and answer["downsampled"] is True
    assert 4 <= len(answer["values"]) <= 800
    assert max(answer["values"]) == SPIKE and min(answer["values"]) == pytest.approx(s.min(), abs=1e-3)
    assert answer["times"] == sorted(answer["times"])
    assert answer["times"][0] == "2020-01-01T00:00:00"


def test_downsampling_keeps_gaps(client):
    answer = get(client, "/api/files/gauges/values", pathname=FLOW1, max_points=100)
    assert answer["downsampled"] and None in answer["values"]


def test_a_block_pathname_names_its_series(client):
    answer = get(client, "/api/files/gauges/values", pathname="/BASIN/GAUGE1/FLOW/01FEB2021/1HOUR/OBS/")
    assert answer["pathname"] == FLOW1 and answer["count"] == 2160


def test_max_points_is_capped(client):
    answer = get(client, "/api/files/gauges/values", pathname=LONG, max_points=10**9)
    assert len(answer["values"]) <= 20_000


@pytest.mark.parametrize("params, status, text", [
    ({"pathname": "/BASIN/NOWHERE/FLOW//1HOUR/OBS/"}, 404, "no series"),
    ({"pathname": NOTE}, 400, "not a series"),
    ({"pathname": "FLOW"}, 400, "six parts"),
    ({}, 400, "pathname"),
    ({"pathname": FLOW1, "start": "not a date"}, 400, "window"),
    ({"pathname": FLOW1, "max_points": "many"}, 400, "max_points"),
])
def test_bad_values_requests_are_refused_with_a_message(client, params, status, text):
    assert text in get(client, "/api/files/gauges/values", status, **params)["error"]


def test_a_window_of_too_many_values_is_refused_before_it_is_read(tmp_path):
    # Two minutes a century apart: the window between them holds 5e7 values.
    path = str(tmp_path / "sparse.kel")
    with kelkit.open(path, "w") as kel:
        for when in ("1950-01-01", "2050-01-01"):
            kel.write_series("/A/B/FLOW//1MIN/OBS/", pd.Series([1.0], index=pd.DatetimeIndex([when])).asfreq("min"))
    s = Server([path])
    try:
        r = httpx.get(f"{s.url}/api/files/sparse/values", params={"pathname": "/A/B/FLOW//1MIN/OBS/"}, timeout=60)
        assert r.status_code == 413
        assert "shorter window" in r.json()["error"]
        r = httpx.get(f"{s.url}/api/files/sparse/values", timeout=60,
                      params={"pathname": "/A/B/FLOW//1MIN/OBS/", "start": "2050-01-01", "end": "2050-01-01"})
        assert r.status_code == 200 and r.json()["count"] == 1  # the window is cut to the values stored
    finally:
        s.stop()


# ----------------------------------------------------------------- records


@pytest.mark.parametrize("pathname, kind, check", [
    (NOTE, "text", lambda d: d["text"] == "Gauge 1, read by hand.\nSecond line."),
    (RATING, "paired", lambda d: d["ordinates"] == [1.0, 2.0, 3.0, 4.0] and d["curves"][0]["values"] == [0, 10, 40, 90]
     and (d["units_independent"], d["units_dependent"]) == ("FT", "CFS")),
    (LOCATION, "location", lambda d: (d["x"], d["y"], d["timezone"]) == (-120.5, 38.25, "PST")),
    (ARRAY, "array", lambda d: d["int_values"] == [1, 2, 3] and d["double_values"] == [0.5, 1.5]),
    (GRIDS[0], "grid", lambda d: [s["pathname"] for s in d["steps"]] == GRIDS and d["cells"] is None),
])
def test_records_by_kind(client, pathname, kind, check):
    answer = get(client, "/api/files/gauges/record", pathname=pathname)
    assert answer["pathname"] == pathname and answer["kind"] == kind
    assert check(answer["data"])
    assert answer["fields"]["pathname"] == pathname


def test_a_grid_with_its_cells(client):
    answer = get(client, "/api/files/gauges/record", pathname=GRIDS[2], cells=1)
    assert (answer["fields"]["nx"], answer["fields"]["ny"], answer["fields"]["units"]) == (4, 3, "MM")
    cells = answer["data"]["cells"]
    assert cells[0][0] is None and cells[0][1] == 3.0 and cells[2][3] == 13.0
    assert (answer["data"]["min"], answer["data"]["max"]) == (3.0, 13.0)


def png_size_and_pixels(body):
    assert body[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", body[16:24])
    pos, data = 8, b""
    while pos < len(body):
        (n,) = struct.unpack(">I", body[pos:pos + 4])
        tag = body[pos + 4:pos + 8]
        if tag == b"IDAT":
            data += body[pos + 8:pos + 8 + n]
        pos += 12 + n
    rows = zlib.decompress(data)
    pixels = np.frombuffer(rows, dtype=np.uint8).reshape(height, 1 + 4 * width)[:, 1:].reshape(height, width, 4)
    return width, height, pixels


def test_the_grid_as_a_png(client):
    r = get(client, "/api/files/gauges/grid.png", pathname=GRIDS[0])
    assert r.headers["content-type"] == "image/png"
    width, height, pixels = png_size_and_pixels(r.content)
    assert (width, height) == (4, 3)
    # Row 0 at the bottom: its first cell, missing, is transparent.
    assert pixels[2, 0, 3] == 0 and pixels[0, 0, 3] == 255
    # The largest value is yellow, the smallest dark blue.
    assert tuple(pixels[0, 3, :3]) == (253, 231, 37) and tuple(pixels[2, 1, :3]) == (68, 1, 84)


@pytest.mark.parametrize("url, params, status", [
    ("/api/files/gauges/record", {"pathname": "/NO/SUCH/RECORD///X/"}, 404),
    ("/api/files/gauges/grid.png", {"pathname": NOTE}, 400),
    ("/api/files/nosuchfile/record", {"pathname": NOTE}, 404),
    ("/api/files/gauges/record", {}, 400),
])
def test_missing_records_and_files(client, url, params, status):
    assert "error" in get(client, url, status, **params)


def test_a_series_record_is_described(client):
    answer = get(client, "/api/files/gauges/record", pathname="/BASIN/GAUGE1/FLOW/01JAN2021/1HOUR/OBS/")
    assert answer["kind"] == "regular" and answer["fields"]["values"] == 744


# ------------------------------------------------------------ check, export


def test_check(client):
    assert get(client, "/api/files/gauges/check") == {"ok": True, "deep": True, "findings": ["File integrity OK"]}
    assert get(client, "/api/files/gauges/check", deep=0)["deep"] is False


def test_exports_hold_the_window(client, files):
    with kelkit.open(files["gauges"]) as kel:
        s = kel.read_series(FLOW1, "2021-01-05", "2021-01-05")
    params = {"pathname": FLOW1, "start": "2021-01-05", "end": "2021-01-05"}
    csv = get(client, "/api/files/gauges/export", **params, format="csv")
    assert csv.headers["content-type"].startswith("text/csv")
    assert "attachment" in csv.headers["content-disposition"] and ".csv" in csv.headers["content-disposition"]
    back = pd.read_csv(io.StringIO(csv.text), parse_dates=["time"], index_col="time")["value"]
    np.testing.assert_array_equal(back.to_numpy(), s.to_numpy())
    assert list(back.index) == list(s.index)
    as_json = get(client, "/api/files/gauges/export", **params, format="json")
    assert as_json["values"] == [None if np.isnan(v) else v for v in s] and as_json["units"] == "CFS"
    parquet = pd.read_parquet(io.BytesIO(get(client, "/api/files/gauges/export", **params, format="parquet").content))
    np.testing.assert_array_equal(parquet["value"].to_numpy(), s.to_numpy())
    assert list(parquet["time"]) == list(s.index)
    assert "format" in get(client, "/api/files/gauges/export", 400, **params, format="xlsx")["error"]


def test_texts_come_back_as_they_are(client):
    answer = get(client, "/api/files/hostile/series")
    note = next(i for i in answer["items"] if i["kind"] == "text")
    assert get(client, "/api/files/hostile/record", pathname=note["pathname"])["data"]["text"] == HOSTILE_TEXT


# ------------------------------------------------------------------ guards


@pytest.mark.parametrize("host, allowed", [
    ("127.0.0.1:{port}", True),
    ("localhost:{port}", True),
    ("LOCALHOST", True),
    ("[::1]:{port}", True),
    ("evil.example:{port}", False),
    ("127.0.0.1.evil.example", False),
    ("", False),
])
def test_the_host_header_must_name_this_server(server, host, allowed):
    r = httpx.get(f"{server.url}/api/files", headers={"Host": host.format(port=server.port)}, timeout=30)
    assert (r.status_code == 200) is allowed, r.text
    if not allowed:
        assert r.status_code == 421


def test_no_cors_headers_unless_asked(client, files):
    r = client.get("/api/files", headers={"Origin": "https://evil.example"})
    assert not any(k.lower().startswith("access-control-") for k in r.headers)
    s = Server([files["gauges"]], cors_origins=["https://friend.example"])
    try:
        r = httpx.get(f"{s.url}/api/files", headers={"Origin": "https://friend.example"}, timeout=30)
        assert r.headers["access-control-allow-origin"] == "https://friend.example"
    finally:
        s.stop()


def test_pages_are_guarded_by_headers(client):
    r = client.get("/")
    assert r.headers["x-frame-options"] == "DENY" and "script-src 'self'" in r.headers["content-security-policy"]


@pytest.mark.parametrize("url", [
    "/files/..%2F..%2Fetc%2Fpasswd", "/api/files/..%2Fgauges/series", "/static/..%2F..%2F__init__.py",
    "/static/../app.py", "/api/files/%2Fetc%2Fpasswd/record?pathname=x",
])
def test_no_url_reaches_the_file_system(client, url):
    r = client.get(url)
    assert r.status_code == 404, r.text
    assert "root:" not in r.text and "import" not in r.text


def test_writes_are_refused_on_a_read_only_server(client):
    r = client.post("/api/files/gauges/delete", json={"pathnames": [FLOW1]}, headers={"X-Kel-Token": "x"})
    assert r.status_code == 403 and "read-only" in r.json()["error"]


@pytest.fixture
def writable(files, tmp_path):
    s = Server([copy(files["gauges"], tmp_path / "gauges.kel")], writable=True)
    yield s
    s.stop()


@pytest.mark.parametrize("headers, status", [
    ({}, 403),
    ({"X-Kel-Token": "guess"}, 403),
    ({"X-Kel-Token": "{token}", "Content-Type": "text/plain"}, 415),
])
def test_writes_need_the_servers_token(writable, headers, status):
    headers = {k: v.format(token=writable.token) for k, v in headers.items()}
    body = json.dumps({"pathnames": [FLOW1]})
    r = httpx.post(f"{writable.url}/api/files/gauges/delete", content=body,
                   headers={"Content-Type": "application/json", **headers}, timeout=30)
    assert r.status_code == status, r.text
    listing = httpx.get(f"{writable.url}/api/files/gauges/series", params={"q": "GAUGE1/FLOW//1HOUR"}, timeout=30)
    assert listing.json()["total"] == 1


def test_delete_and_undelete_with_the_token(writable):
    headers = {"X-Kel-Token": writable.token}
    with httpx.Client(base_url=writable.url, timeout=30) as c:
        r = c.post("/api/files/gauges/delete", json={"pathnames": [FLOW1, "/NO/SUCH///X/Y/"]}, headers=headers)
        assert r.status_code == 200
        deleted = r.json()["deleted"]
        assert len(deleted) == 3 and all("/GAUGE1/FLOW/" in p for p in deleted)
        assert [e["pathname"] for e in r.json()["errors"]] == ["/NO/SUCH///X/Y/"]
        assert FLOW1 not in {i["pathname"] for i in c.get("/api/files/gauges/series").json()["items"]}
        r = c.post("/api/files/gauges/undelete", json={"pathnames": deleted}, headers=headers)
        assert r.json() == {"undeleted": deleted, "errors": []}
        assert c.get("/api/files/gauges/values", params={"pathname": FLOW1}).json()["count"] == 2160


def test_a_page_carries_the_token_only_when_writable(client, writable):
    assert "kel-token" not in client.get("/files/gauges").text
    assert writable.token in httpx.get(f"{writable.url}/files/gauges", timeout=30).text


# ------------------------------------------------- a file changing under us

WRITER = """
import sys, numpy as np, pandas as pd, kelkit
with kelkit.open(sys.argv[1], "r+") as kel:
    if sys.argv[2] == "write":
        kel.write_series("/BASIN/GAUGE9/FLOW//1DAY/OBS/", pd.Series(np.ones(10), pd.date_range("2021-01-01", periods=10, freq="D")))
    elif sys.argv[2] == "delete":
        kel.delete("/BASIN/GAUGE2/FLOW//1HOUR/OBS/")
    else:
        kel.squeeze()
"""


def test_the_next_request_sees_what_another_process_wrote(files, tmp_path):
    path = copy(files["gauges"], tmp_path / "gauges.kel")
    s = Server([path])
    try:
        with httpx.Client(base_url=s.url, timeout=60) as c:
            def pathnames():
                return {i["pathname"] for i in c.get("/api/files/gauges/series", params={"limit": 500}).json()["items"]}

            before = pathnames()
            for step in ("write", "delete", "squeeze"):
                subprocess.run([sys.executable, "-c", WRITER, path, step], check=True, timeout=120)
                now = pathnames()
                if step == "write":
                    assert now == before | {"/BASIN/GAUGE9/FLOW//1DAY/OBS/"}
                else:
                    assert now == (before | {"/BASIN/GAUGE9/FLOW//1DAY/OBS/"}) - {FLOW2}
                assert c.get("/api/files").json()[0]["records"] == len(kelkit.open(path))
            assert c.get("/api/files/gauges/values", params={"pathname": FLOW1}).json()["count"] == 2160
    finally:
        s.stop()


def test_an_unchanged_file_is_not_listed_again(server):
    sf = server.app.state.served.get("gauges")
    first = sf.cached(("catalog", None), lambda kel: pytest.fail("listed again"))
    assert first.records > 0


# ----------------------------------------------------------------- damage


def test_a_damaged_record_is_an_error_panel_and_the_server_goes_on(files, tmp_path):
    path = copy(files["gauges"], tmp_path / "gauges.kel")
    write_words(path, info_address(path, "/BASIN/GAUGE2/FLOW/01JAN2021/1HOUR/OBS/") + 19, [10**12])
    s = Server([path])
    try:
        with httpx.Client(base_url=s.url, timeout=60) as c:
            listing = c.get("/api/files/gauges/series").json()
            assert FLOW2 not in {i["pathname"] for i in listing["items"]} and FLOW1 in {i["pathname"] for i in listing["items"]}
            page = c.get("/files/gauges")
            assert page.status_code == 200 and "01JAN2021" in page.text  # the warning names the record
            r = c.get("/api/files/gauges/values", params={"pathname": FLOW2})
            assert r.status_code == 500 and "01JAN2021" in r.json()["error"]
            page = c.get("/files/gauges/series", params={"pathname": FLOW2})
            assert page.status_code == 500 and "01JAN2021" in page.text and 'class="panel error"' in page.text
            assert "Traceback" not in page.text and "File \"" not in page.text
            assert c.get("/api/files/gauges/check").json()["ok"] is False
            assert c.get("/api/files/gauges/values", params={"pathname": FLOW1}).json()["count"] == 2160
    finally:
        s.stop()


def test_a_file_that_is_not_kel_is_shown_with_its_error(tmp_path):
    bad = tmp_path / "notes.kel"
    bad.write_text("not a KEL file\n")
    s = Server([str(bad)])
    try:
        answer = httpx.get(f"{s.url}/api/files", timeout=30).json()
        assert answer[0]["records"] is None and answer[0]["error"]
        page = httpx.get(f"{s.url}/files/notes", timeout=30)
        assert page.status_code in (400, 500) and "panel error" in page.text and "Traceback" not in page.text
    finally:
        s.stop()


def test_a_folder_serves_its_kel_files(files):
    folder = os.path.dirname(files["gauges"])
    s = Server([folder])
    try:
        assert [f["id"] for f in httpx.get(f"{s.url}/api/files", timeout=30).json()] == ["gauges", "hostile"]
    finally:
        s.stop()


# -------------------------------------------------------------- the pages


@pytest.mark.parametrize("url", [
    "/", "/api", "/files/gauges", f"/files/gauges/series?pathname={FLOW1}&pathname={STAGE}",
    f"/files/gauges/record?pathname={NOTE}", f"/files/gauges/record?pathname={RATING}",
    f"/files/gauges/record?pathname={LOCATION}", f"/files/gauges/record?pathname={ARRAY}",
    f"/files/gauges/record?pathname={GRIDS[0]}", "/files/gauges/check",
])
def test_every_page_renders(client, url):
    r = client.get(url)
    assert r.status_code == 200 and r.headers["content-type"].startswith("text/html")
    assert "</html>" in r.text


def test_a_series_record_page_goes_to_its_series(client):
    r = client.get("/files/gauges/record", params={"pathname": "/BASIN/GAUGE1/FLOW/01JAN2021/1HOUR/OBS/"},
                   follow_redirects=False)
    assert r.status_code == 303 and "/files/gauges/series?pathname=%2FBASIN%2FGAUGE1%2FFLOW%2F%2F1HOUR%2FOBS%2F" in r.headers["location"]


def test_the_page_and_the_api_agree(client):
    page = client.get("/files/gauges", params={"filter": "/*/*/FLOW/", "sort": "-count"}).text
    items = get(client, "/api/files/gauges/series", filter="/*/*/FLOW/", sort="-count")["items"]
    positions = [page.index(f'data-pathname="{i["pathname"]}"') for i in items]
    assert positions == sorted(positions)


def test_scripts_come_from_the_package(client):
    r = client.get("/static/plotly.min.js")
    assert r.status_code == 200 and len(r.content) > 1_000_000
    page = client.get("/files/gauges/series", params={"pathname": FLOW1}).text
    assert "http://" not in page.replace("http://127.0.0.1", "") and "https://" not in page
