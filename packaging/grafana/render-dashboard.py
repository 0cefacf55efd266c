#!/usr/bin/python3
"""Draws the panels of velmora-dashboard.json from a Prometheus server's HTTP API, with the
panels' own PromQL queries, into an HTML page (Chart.js from Debian's libjs-chart.js) that a
headless browser turns into a PNG. For a picture of the dashboard where Grafana is not
installed.

  render-dashboard.py DASHBOARD PROMETHEUS_URL START END OUT.html
"""
import json
import sys
import urllib.parse
import urllib.request

CHART_JS = "file:///usr/share/javascript/chart.js/chart.min.js"
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#17becf", "#7f7f7f"]


def query_range(prometheus, expr, start, end, step):
    query = urllib.parse.urlencode({"query": expr, "start": start, "end": end, "step": step})
    with urllib.request.urlopen(f"{prometheus}/api/v1/query_range?{query}", timeout=30) as reply:
        answer = json.load(reply)
    if answer.get("status") != "success":
        raise SystemExit(f"prometheus refused {expr}: {answer}")
    return answer["data"]["result"]


def legend(template, labels):
    text = template
    for name, value in labels.items():
        text = text.replace("{{" + name + "}}", value)
    return text


def series_of(panel, prometheus, start, end, step):
    series = []
    for target in panel["targets"]:
        for result in query_range(prometheus, target["expr"], start, end, step):
            points = [{"x": (float(t) - start), "y": float(v)} for t, v in result["values"]
                      if v not in ("NaN", "+Inf", "-Inf")]
            series.append({"label": legend(target.get("legendFormat", ""), result["metric"]),
                           "data": points})
    return series


def main():
    dashboard_file, prometheus, start, end, out = sys.argv[1:6]
    start, end = float(start), float(end)
    step = max(1.0, (end - start) / 240)
    with open(dashboard_file, encoding="utf-8") as file:
        dashboard = json.load(file)
    charts = []
    for panel in dashboard["panels"]:
        series = series_of(panel, prometheus, start, end, step)
        for i, one in enumerate(series):
            one.update({"borderColor": COLOURS[i % len(COLOURS)], "pointRadius": 0,
                        "borderWidth": 2, "fill": False, "tension": 0.2})
        charts.append({"title": panel["title"], "grid": panel["gridPos"],
                       "unit": panel["fieldConfig"]["defaults"].get("unit", "short"),
                       "series": series})
    page = PAGE.replace("@TITLE@", dashboard["title"]).replace("@CHART_JS@", CHART_JS)
    page = page.replace("@CHARTS@", json.dumps(charts))
    with open(out, "w", encoding="utf-8") as file:
        file.write(page)


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>@TITLE@</title>
<script src="@CHART_JS@"></script>
<style>
body { background: #111217; color: #ccccdc; font-family: sans-serif; margin: 8px; }
h1 { font-size: 18px; font-weight: normal; margin: 4px 8px 10px; }
#grid { display: grid; grid-template-columns: repeat(24, 1fr); grid-auto-rows: 34px; gap: 8px; }
.panel { background: #181b1f; border: 1px solid #2c3235; border-radius: 3px; padding: 6px;
         display: flex; flex-direction: column; }
.panel h2 { font-size: 13px; margin: 0 0 4px; font-weight: 500; }
.panel div { flex: 1; position: relative; }
</style></head>
<body><h1>@TITLE@ <small>(drawn from Prometheus with the dashboard's queries; time in
seconds from the start of the run)</small></h1><div id="grid"></div>
<script>
Chart.defaults.color = "#ccccdc";
Chart.defaults.borderColor = "#2c3235";
Chart.defaults.animation = false;
for (const chart of @CHARTS@) {
  const panel = document.createElement("section");
  panel.className = "panel";
  panel.style.gridColumn = (chart.grid.x + 1) + " / span " + chart.grid.w;
  panel.style.gridRow = (chart.grid.y + 1) + " / span " + chart.grid.h;
  panel.innerHTML = "<h2></h2><div><canvas></canvas></div>";
  panel.querySelector("h2").textContent = chart.title;
  document.getElementById("grid").appendChild(panel);
  new Chart(panel.querySelector("canvas"), {
    type: "line",
    data: { datasets: chart.series },
    options: { maintainAspectRatio: false, parsing: true,
      plugins: { legend: { position: "bottom", labels: { boxWidth: 10, font: { size: 10 } } } },
      scales: { x: { type: "linear", ticks: { font: { size: 10 } } },
                y: { beginAtZero: true, ticks: { font: { size: 10 } },
                     title: { display: chart.unit === "s", text: "seconds" } } } }
  });
}
</script></body></html>
"""

if __name__ == "__main__":
    main()
