"""kel serve in a real browser: Debian's chromium, headless, driven by
Playwright against a real server. The tests find, filter, plot, zoom,
follow links and download as a person would, and open every page of a
file whose texts would run as script if a page did not escape them."""

import os
import shutil
import urllib.parse

import pytest

pytest.importorskip("starlette")
sync_api = pytest.importorskip("playwright.sync_api")

from webserver import (FLOW1, FLOW2, GRIDS, HOSTILE_SERIES, HOSTILE_TEXT, LONG, NOTE, RATING, SPIKE, STAGE,  # noqa: E402
                       Server, make_gauges, make_hostile)

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
pytestmark = pytest.mark.skipif(CHROMIUM is None, reason="no chromium (bash tools/ensure-packages.sh chromium)")
TIMEOUT = 30_000  # ms, for every wait


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("browser")
    s = Server([make_gauges(str(folder / "gauges.kel")), make_hostile(str(folder / "hostile.kel"))])
    yield s
    s.stop()


@pytest.fixture(scope="module")
def browser():
    # Playwright's driver and the browser are not ours to sanitize: under the
    # sanitizer run (a preloaded runtime) they start without it.
    saved = {k: os.environ.pop(k) for k in ("LD_PRELOAD",) if k in os.environ}
    try:
        with sync_api.sync_playwright() as p:
            b = p.chromium.launch(executable_path=CHROMIUM, headless=True,
                                  args=["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
                                  env={k: v for k, v in os.environ.items() if not k.startswith(("ASAN_", "UBSAN_"))})
            os.environ.update(saved)
            yield b
            b.close()
    finally:
        os.environ.update(saved)


@pytest.fixture
def page(browser, server):
    context = browser.new_context(base_url=server.url, accept_downloads=True, viewport={"width": 1280, "height": 900})
    context.set_default_timeout(TIMEOUT)
    pg = context.new_page()
    errors = []
    pg.on("pageerror", lambda exc: errors.append(str(exc)))
    pg.errors = errors
    yield pg
    context.close()


def wait_drawn(page):
    page.wait_for_selector("#plot[data-state=drawn]")


def drawn_points(page):
    """The points plotly drew: the vertices of each line's SVG path."""
    return page.evaluate("""() => Array.from(document.querySelectorAll('#plot .scatterlayer .trace path.js-line'))
        .map(p => (p.getAttribute('d') || '').split(/[ML]/).filter(s => s.trim()).length)""")


def test_find_filter_plot_zoom_and_download(page, tmp_path):
    page.goto("/")
    page.click("a.file:text('gauges.kel')")
    page.wait_for_url("**/files/gauges")
    page.fill("input[name=filter]", "/*/GAUGE1/FLOW/")
    page.click("button:text('Apply')")
    page.wait_for_url("**filter=*")
    shown = page.eval_on_selector_all("tr[data-pathname]", "rows => rows.map(r => r.dataset.pathname)")
    assert set(shown) == {FLOW1, LONG}
    # a facet: only the 15-minute series
    page.click(".facet[data-facet=e] a:text('15MIN')")
    page.wait_for_url("**e=15MIN*")
    assert page.eval_on_selector_all("tr[data-pathname]", "rows => rows.map(r => r.dataset.pathname)") == [LONG]
    page.click(f"td.pathname a:text('{LONG}')")
    page.wait_for_url("**/files/gauges/series?*")
    wait_drawn(page)
    points = page.evaluate("() => document.getElementById('plot').data[0].y")
    assert 100 < len(points) <= 20_000 and max(p for p in points if p is not None) == SPIKE
    assert max(drawn_points(page)) > 100
    assert "downsampled" in page.inner_text("#plot-status")

    # zoom: drag across the middle of the plot
    box = page.locator("#plot .nsewdrag").bounding_box()
    y = box["y"] + box["height"] / 2
    page.mouse.move(box["x"] + box["width"] * 0.40, y)
    page.mouse.down()
    page.mouse.move(box["x"] + box["width"] * 0.42, y, steps=8)
    page.mouse.up()
    page.wait_for_function("() => new URL(location.href).searchParams.get('start')")
    wait_drawn(page)
    page.wait_for_function("() => !document.getElementById('plot-status').textContent.includes('downsampled')")
    query = urllib.parse.parse_qs(urllib.parse.urlparse(page.url).query)
    assert query["pathname"] == [LONG] and query["start"][0] < query["end"][0]
    assert page.input_value("#start") == query["start"][0]

    # the download link follows the window shown
    with page.expect_download() as info:
        page.click("a.download[data-format=csv]")
    saved = tmp_path / "window.csv"
    info.value.save_as(saved)
    lines = saved.read_text().splitlines()
    assert lines[0] == "time,value" and len(lines) > 2
    assert lines[1].split(",")[0] >= query["start"][0].replace(" ", "T")[:16]
    assert page.errors == []

    # the link reproduces the page: opened afresh, the same window
    page.goto(page.url)
    wait_drawn(page)
    assert page.input_value("#start") == query["start"][0]


def test_several_series_on_one_time_axis_with_an_axis_per_unit(page):
    page.goto("/files/gauges?" + urllib.parse.urlencode({"filter": "/*/GAUGE1/*/", "e": "1HOUR"}))
    page.check(f"input[type=checkbox][value='{FLOW1}']")
    page.check(f"input[type=checkbox][value='{STAGE}']")
    page.click("#plot-selected")
    wait_drawn(page)
    traces = page.evaluate("() => document.getElementById('plot').data.map(t => [t.name, t.yaxis, t.x.length])")
    assert [t[:2] for t in traces] == [[FLOW1, "y"], [STAGE, "y2"]]
    assert all(100 < t[2] <= 2160 for t in traces)  # a point per pixel at most
    titles = page.evaluate("() => { const l = document.getElementById('plot').layout;"
                           " return [l.yaxis.title.text, l.yaxis2.title.text]; }")
    assert titles == ["CFS", "FT"]
    # hover shows the value with its units
    box = page.locator("#plot .nsewdrag").bounding_box()
    page.mouse.move(box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
    page.wait_for_selector(".hoverlayer text")
    hover = " ".join(page.eval_on_selector_all(".hoverlayer text", "ts => ts.map(t => t.textContent)"))
    assert "CFS" in hover and "FT" in hover


def test_the_table_pages_and_the_summary(page):
    page.goto("/files/gauges/series?" + urllib.parse.urlencode({"pathname": FLOW1, "start": "2021-01-05",
                                                                 "end": "2021-01-06"}))
    assert page.inner_text("table.summary tbody td:nth-child(3)") == "48"
    assert page.inner_text("table.summary tbody td:nth-child(4)") == "10"  # the gap
    first = page.inner_text("table.values tbody tr:first-child td:first-child")
    assert first == "2021-01-05T00:00:00"
    assert page.locator("nav.pager a[rel=next]").count() == 0  # 48 rows, one page
    page.goto("/files/gauges/series?" + urllib.parse.urlencode({"pathname": FLOW1, "start": "2021-01-05"}))
    page.click("nav.pager a[rel=next]")
    page.wait_for_url("**row=100*")
    assert page.inner_text("table.values tbody tr:first-child td:first-child") == "2021-01-09T04:00:00"
    assert page.locator("table.values tbody tr").count() <= 100


def test_grid_page_with_a_time_slider(page):
    page.goto("/files/gauges/record?" + urllib.parse.urlencode({"pathname": GRIDS[0]}))
    wait_drawn(page)
    z = page.evaluate("() => document.getElementById('plot').data[0].z")
    assert z[0][0] is None and z[2][3] == 11
    assert page.evaluate("() => document.getElementById('plot').data[0].colorbar.title.text") == "MM"
    assert page.locator("#plot .hm image, #plot .heatmaplayer image").count() >= 1
    page.evaluate("() => { const s = document.getElementById('grid-step'); s.value = '2';"
                  " s.dispatchEvent(new Event('input')); }")
    page.wait_for_function(f"() => decodeURIComponent(location.search).includes({GRIDS[2]!r})")
    page.wait_for_function("() => document.getElementById('plot').data[0].z[2][3] === 13")
    assert "02:00" in page.inner_text("#grid-time")
    # the value under the cursor
    box = page.locator("#plot .nsewdrag").bounding_box()
    page.mouse.move(box["x"] + box["width"] * 0.9, box["y"] + box["height"] * 0.1)
    page.wait_for_function("() => document.getElementById('grid-value').textContent.includes('MM')")


def test_paired_data_text_and_check(page):
    page.goto("/files/gauges/record?" + urllib.parse.urlencode({"pathname": RATING}))
    wait_drawn(page)
    assert max(drawn_points(page)) == 4
    rows = page.eval_on_selector_all("table.paired tbody tr", "rs => rs.map(r => r.innerText.split('\\t'))")
    assert rows == [["1.0", "0.0"], ["2.0", "10.0"], ["3.0", "40.0"], ["4.0", "90.0"]]
    page.goto("/files/gauges/record?" + urllib.parse.urlencode({"pathname": NOTE}))
    assert page.inner_text("pre.text") == "Gauge 1, read by hand.\nSecond line."
    page.click("a:text('gauges.kel')")
    page.click("h1 a:text('check')")
    assert "File integrity OK" in page.inner_text(".findings")


def hostile_pages():
    q = urllib.parse.urlencode
    return ["/", "/files/hostile", "/files/hostile?" + q({"q": "<img src=x onerror=__pwned=7>"}),
            "/files/hostile/series?" + q({"pathname": HOSTILE_SERIES}),
            "/files/hostile/series?" + q({"pathname": HOSTILE_SERIES, "start": "<script>__pwned=8</script>"}),
            "/files/hostile/check", "/files/hostile/record?" + q({"pathname": "<script>__pwned=9</script>"})]


@pytest.mark.parametrize("url", hostile_pages())
def test_hostile_texts_run_nothing(page, url):
    page.add_init_script("window.__pwned = 0;")
    page.goto(url)
    page.wait_for_load_state("networkidle")
    if page.locator("#plot").count():
        page.wait_for_selector("#plot[data-state=drawn], #plot[data-state=error]")
    assert page.evaluate("() => window.__pwned") == 0
    injected = page.evaluate("""() => document.querySelectorAll(
        'img[src=x], img[onerror], svg[onload], script:not([src]):not([type="application/json"]), b, i').length""")
    assert injected == 0


def test_hostile_records_show_their_texts_as_text(page):
    page.add_init_script("window.__pwned = 0;")
    page.goto("/files/hostile")
    links = page.eval_on_selector_all("td.pathname a", "as => as.map(a => a.href)")
    assert len(links) == 5
    for link in links:
        page.goto(link)
        page.wait_for_load_state("networkidle")
        if page.locator("#plot").count():
            page.wait_for_selector("#plot[data-state=drawn]")
        assert page.evaluate("() => window.__pwned") == 0
        assert page.evaluate("() => document.querySelectorAll('img[src=x], svg[onload], b, i').length") == 0
    page.goto(next(link for link in links if "NOTE" in link))
    assert page.inner_text("pre.text") == HOSTILE_TEXT
    page.goto(next(link for link in links if "/FLOW/" in urllib.parse.unquote(link)))
    page.wait_for_selector("#plot[data-state=drawn]")
    # plotly shows the units as the text they are
    assert page.evaluate("() => document.querySelector('#plot .ytitle').textContent") == \
        "<img src=x onerror=__pwned=2>"


def test_an_error_panel_instead_of_a_trace(page):
    page.goto("/files/gauges/series?" + urllib.parse.urlencode({"pathname": "/NO/SUCH/FLOW//1HOUR/OBS/"}))
    assert "holds no series" in page.inner_text(".panel.error")
    page.goto("/files/gauges/series?" + urllib.parse.urlencode({"pathname": FLOW1, "start": "never"}))
    assert "never" in page.inner_text(".panel.error")
    assert "Traceback" not in page.content()


def test_delete_and_undelete_from_the_page(browser, tmp_path):
    s = Server([make_gauges(str(tmp_path / "gauges.kel"))], writable=True)
    context = browser.new_context(base_url=s.url)
    context.set_default_timeout(TIMEOUT)
    try:
        page = context.new_page()
        page.on("dialog", lambda dialog: dialog.accept())
        page.goto("/files/gauges?" + urllib.parse.urlencode({"q": "GAUGE2"}))
        assert page.locator("#delete-selected").is_disabled()
        page.check(f"input[type=checkbox][value='{FLOW2}']")
        page.click("#delete-selected")
        page.wait_for_selector("#undelete")
        assert "Deleted 3 records" in page.inner_text("#write-result")
        listing = page.request.get("/api/files/gauges/series", params={"q": "GAUGE2"}).json()
        assert listing["total"] == 0
        with page.expect_navigation():
            page.click("#undelete")  # brings them back, and shows the page again
        assert page.eval_on_selector_all("tr[data-pathname]", "rows => rows.map(r => r.dataset.pathname)") == [FLOW2]
    finally:
        context.close()
        s.stop()
