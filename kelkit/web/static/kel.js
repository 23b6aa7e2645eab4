// kel serve: the plots of the series, paired data and grid pages, and the
// writes of a server started with --write. Every text from a file reaches
// the page as text (textContent), or, for plotly, which reads a few tags
// in labels, with <, >, & and " written as entities.
"use strict";
(function () {
  function esc(text) {
    return String(text == null ? "" : text).replace(/&/g, "&amp;").replace(/</g, "&lt;")
      .replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/%/g, "&#37;");
  }
  function enc(text) { return encodeURIComponent(text); }
  async function getJSON(url) {
    const r = await fetch(url, { headers: { Accept: "application/json" } });
    let body;
    try { body = await r.json(); } catch (e) { body = { error: r.status + " " + r.statusText }; }
    if (!r.ok) throw new Error(body.error || (r.status + " " + r.statusText));
    return body;
  }
  function showError(where, message) {
    const panel = document.createElement("div");
    panel.className = "panel error";
    panel.setAttribute("role", "alert");
    panel.textContent = message;
    where.replaceChildren(panel);
    where.dataset.state = "error";
  }
  // "2021-03-05 12:34:56.789" (what plotly gives) as a time to the second.
  function second(t) { return String(t).replace("T", " ").slice(0, 19); }

  const config = document.getElementById("kel-data");
  const cfg = config ? JSON.parse(config.textContent) : null;
  const CONFIG = { displaylogo: false, responsive: true, scrollZoom: true };

  function seriesPage() {
    const plot = document.getElementById("plot");
    const status = document.getElementById("plot-status");
    let window_ = { start: cfg.start, end: cfg.end };
    let busy = false, pending = null;

    function downloadLinks(start, end) {
      document.querySelectorAll("a.download").forEach(function (a) {
        const u = new URL(a.href);
        if (start) u.searchParams.set("start", start); else u.searchParams.delete("start");
        if (end) u.searchParams.set("end", end); else u.searchParams.delete("end");
        a.href = u.pathname + u.search;
      });
    }
    function remember(start, end) {
      const u = new URL(location.href);
      if (start) u.searchParams.set("start", start); else u.searchParams.delete("start");
      if (end) u.searchParams.set("end", end); else u.searchParams.delete("end");
      u.searchParams.delete("row");
      history.replaceState(null, "", u.pathname + u.search);
      document.getElementById("start").value = start || "";
      document.getElementById("end").value = end || "";
      downloadLinks(start, end);
    }

    function fetchValues(start, end) {
      const width = Math.max(200, plot.clientWidth | 0);
      const points = Math.min(cfg.maxPoints, width);  // a point per pixel; each stretch's extremes kept
      return Promise.all(cfg.pathnames.map(function (p) {
        const q = new URLSearchParams({ pathname: p, max_points: String(points) });
        if (start) q.set("start", start);
        if (end) q.set("end", end);
        return getJSON("/api/files/" + enc(cfg.file) + "/values?" + q.toString());
      }));
    }
    // The first values are asked for at once, while plotly.js still loads.
    let early = fetchValues(window_.start, window_.end);
    early.catch(function () {});

    async function load(start, end, keepRange) {
      let answers;
      if (early) { answers = await early; early = null; }
      else answers = await fetchValues(start, end);
      const units = [];
      answers.forEach(function (a) { if (units.indexOf(a.units) < 0) units.push(a.units); });
      const layout = {
        margin: { l: 60, r: 60, t: 40, b: 40 }, hovermode: "x unified", uirevision: "keep",
        legend: { orientation: "h", x: 1, xanchor: "right", y: 1.02, yanchor: "bottom" },
        showlegend: answers.length > 1,
        xaxis: { type: "date", rangeslider: { visible: false },
                 rangeselector: { x: 0, y: 1.02, yanchor: "bottom", buttons: [
                   { count: 1, label: "1d", step: "day", stepmode: "backward" },
                   { count: 7, label: "1w", step: "day", stepmode: "backward" },
                   { count: 1, label: "1m", step: "month", stepmode: "backward" },
                   { count: 1, label: "1y", step: "year", stepmode: "backward" },
                   { step: "all", label: "all" }] } },
      };
      const left = Math.ceil(units.length / 2), right = Math.floor(units.length / 2);
      layout.xaxis.domain = [Math.max(0, (left - 1) * 0.07), 1 - Math.max(0, (right - 1) * 0.07)];
      units.forEach(function (u, i) {
        const name = i === 0 ? "yaxis" : "yaxis" + (i + 1);
        const side = i % 2 === 0 ? "left" : "right";
        const k = Math.floor(i / 2);
        layout[name] = { title: { text: esc(u || "(no units)") }, side: side, automargin: true };
        if (i > 0) layout[name].overlaying = "y";
        if (k > 0) { layout[name].anchor = "free"; layout[name].position = side === "left" ? k * 0.07 - 0.07 + 0.0 : 1 - (k - 1) * 0.07 - 0.0; }
      });
      let total = 0, shown = 0, down = false;
      const traces = answers.map(function (a) {
        const i = units.indexOf(a.units);
        total += a.count; shown += a.values.length; down = down || a.downsampled;
        return { type: "scatter", mode: a.kind === "irregular" ? "lines+markers" : "lines", name: esc(a.pathname),
                 x: a.times, y: a.values, yaxis: i === 0 ? "y" : "y" + (i + 1), connectgaps: false,
                 meta: [esc(a.units), esc(a.pathname)], line: { width: 1.3 },
                 hovertemplate: "%{y:.6g} %{meta[0]}<extra>%{meta[1]}</extra>" };
      });
      if (keepRange && start && end) layout.xaxis.range = [start, end];
      await Plotly.react(plot, traces, layout, CONFIG);
      plot.dataset.points = String(shown);
      if (!plot.dataset.drawnAt) plot.dataset.drawnAt = String(Math.round(performance.now()));
      plot.dataset.state = "drawn";
      status.textContent = shown.toLocaleString() + " of " + total.toLocaleString() + " values shown" +
        (down ? " (downsampled to the plot's width, peaks kept; zoom in for every value)" : "");
    }

    async function reload(start, end, keepRange) {
      if (busy) { pending = [start, end, keepRange]; return; }
      busy = true;
      plot.dataset.state = "loading";
      try { await load(start, end, keepRange); }
      catch (e) { status.textContent = ""; showError(plot, e.message); }
      busy = false;
      if (pending) { const p = pending; pending = null; reload(p[0], p[1], p[2]); }
    }

    ready(function () { reload(window_.start, window_.end, false).then(function () {
      if (!plot.on) return;
      let timer = null;
      plot.on("plotly_relayout", function (ev) {
        let start = null, end = null, reset = false;
        if (ev["xaxis.range[0]"] !== undefined) { start = second(ev["xaxis.range[0]"]); end = second(ev["xaxis.range[1]"]); }
        else if (ev["xaxis.range"]) { start = second(ev["xaxis.range"][0]); end = second(ev["xaxis.range"][1]); }
        else if (ev["xaxis.autorange"]) { reset = true; }
        else return;
        clearTimeout(timer);
        timer = setTimeout(function () {
          if (reset) { remember(cfg.start, cfg.end); reload(cfg.start, cfg.end, false); }
          else { remember(start, end); reload(start, end, true); }
        }, 200);
      });
    }); });
  }

  function pairedPage() {
    const plot = document.getElementById("plot");
    const d = cfg.data;
    const traces = d.curves.map(function (c) {
      return { type: "scatter", mode: "lines+markers", name: esc(c.label), x: d.ordinates, y: c.values,
               meta: [esc(d.units_independent), esc(d.units_dependent), esc(c.label)],
               hovertemplate: "%{x:.6g} %{meta[0]} → %{y:.6g} %{meta[1]}<extra>%{meta[2]}</extra>" };
    });
    Plotly.newPlot(plot, traces, {
      margin: { l: 60, r: 30, t: 30, b: 50 }, showlegend: d.curves.length > 1,
      xaxis: { title: { text: esc(d.units_independent) } }, yaxis: { title: { text: esc(d.units_dependent) } },
    }, CONFIG).then(function () { plot.dataset.state = "drawn"; plot.dataset.points = String(d.ordinates.length); });
  }

  function gridPage() {
    const plot = document.getElementById("plot");
    const readout = document.getElementById("grid-value");
    const slider = document.getElementById("grid-step");
    const timeLabel = document.getElementById("grid-time");
    const png = document.getElementById("grid-png");
    let units = cfg.units || "";
    async function show(pathname) {
      plot.dataset.state = "loading";
      try {
        const r = await getJSON("/api/files/" + enc(cfg.file) + "/record?" +
          new URLSearchParams({ pathname: pathname, cells: "1" }).toString());
        units = r.fields.units || "";
        timeLabel.textContent = (r.fields.start || "") + (r.fields.end ? " – " + r.fields.end : "");
        const imageUrl = "/api/files/" + enc(cfg.file) + "/grid.png?" + new URLSearchParams({ pathname: pathname }).toString();
        png.href = imageUrl;
        if (!r.data.cells) {
          const img = document.createElement("img");
          img.src = imageUrl; img.alt = "heat map"; img.style.imageRendering = "pixelated"; img.style.maxWidth = "100%";
          const note = document.createElement("p"); note.className = "hint"; note.textContent = r.data.too_large || "";
          plot.replaceChildren(img, note);
          plot.dataset.state = "drawn";
          return;
        }
        const cellSize = r.fields["cell size"] || 0;
        const trace = { type: "heatmap", z: r.data.cells, colorscale: "Viridis", zmin: r.data.min, zmax: r.data.max,
                        colorbar: { title: { text: esc(units) } }, meta: [esc(units)],
                        hovertemplate: "column %{x}, row %{y}: %{z:.6g} %{meta[0]}<extra></extra>" };
        await Plotly.react(plot, [trace], {
          margin: { l: 60, r: 30, t: 20, b: 50 }, uirevision: "grid",
          xaxis: { title: { text: "column" + (cellSize ? " (cell size " + cellSize + ")" : "") }, constrain: "domain" },
          yaxis: { title: { text: "row" }, scaleanchor: "x" },
        }, CONFIG);
        plot.dataset.state = "drawn";
        if (!plot.dataset.hover) {
          plot.dataset.hover = "1";
          plot.on("plotly_hover", function (ev) {
            const p = ev.points[0];
            readout.textContent = "column " + p.x + ", row " + p.y + ": " +
              (p.z === null || p.z === undefined ? "missing" : p.z + " " + units);
          });
        }
      } catch (e) { showError(plot, e.message); }
    }
    if (slider) {
      slider.addEventListener("input", function () {
        const step = cfg.steps[Number(slider.value)];
        if (!step) return;
        const u = new URL(location.href);
        u.searchParams.set("pathname", step.pathname);
        history.replaceState(null, "", u.pathname + u.search);
        show(step.pathname);
      });
    }
    show(cfg.pathname);
  }

  function writes() {
    const token = document.querySelector('meta[name="kel-token"]');
    const button = document.getElementById("delete-selected");
    const result = document.getElementById("write-result");
    if (!token || !button) return;
    const file = location.pathname.split("/")[2];
    function chosen() {
      return Array.from(document.querySelectorAll("table.series input[type=checkbox]:checked")).map(function (c) { return c.value; });
    }
    document.addEventListener("change", function () { button.disabled = chosen().length === 0; });
    async function post(action, pathnames) {
      const r = await fetch("/api/files/" + file + "/" + action, {
        method: "POST", headers: { "Content-Type": "application/json", "X-Kel-Token": token.content },
        body: JSON.stringify({ pathnames: pathnames }) });
      const body = await r.json();
      if (!r.ok) throw new Error(body.error || String(r.status));
      return body;
    }
    button.addEventListener("click", async function () {
      const pathnames = chosen();
      if (!pathnames.length || !confirm("Delete " + pathnames.length + " series or records? They can be brought back until the file is squeezed.")) return;
      try {
        const body = await post("delete", pathnames);
        result.textContent = "Deleted " + body.deleted.length + " records. ";
        if (body.errors.length) result.textContent += body.errors.map(function (e) { return e.pathname + ": " + e.error; }).join("; ") + " ";
        const undo = document.createElement("button");
        undo.type = "button"; undo.textContent = "Undelete"; undo.id = "undelete";
        undo.addEventListener("click", async function () {
          try { await post("undelete", body.deleted); location.reload(); }
          catch (e) { result.textContent = e.message; }
        });
        result.appendChild(undo);
        pathnames.forEach(function (p) {
          document.querySelectorAll("tr[data-pathname]").forEach(function (tr) { if (tr.dataset.pathname === p) tr.style.opacity = "0.4"; });
        });
      } catch (e) { result.textContent = e.message; }
    });
  }

  // plotly.js loads after this script (both deferred): what draws waits
  // for it, which DOMContentLoaded follows.
  function ready(fn) {
    if (window.Plotly) fn();
    else document.addEventListener("DOMContentLoaded", fn);
  }
  if (cfg && cfg.page === "series") seriesPage();
  else if (cfg && cfg.page === "paired") ready(pairedPage);
  else if (cfg && cfg.page === "grid") ready(gridPage);
  writes();
})();
