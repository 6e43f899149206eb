// The line's page: the stations live from /api/v1/events, the figures and a
// module's history from /api/v1/. Every text from a station or a record is
// set with textContent (never parsed as markup); charts are SVG built node
// by node.
"use strict";

const SVG = "http://www.w3.org/2000/svg";

// An element with its attributes and children (strings become text nodes).
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) node.setAttribute(name, value);
  for (const child of children) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  return node;
}

function svg(tag, attrs, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs || {})) node.setAttribute(name, String(value));
  if (text !== undefined) node.textContent = String(text);
  return node;
}

function percent(share) { return share === null || share === undefined ? "–" : (100 * share).toFixed(1) + " %"; }

function ago(seconds) {
  if (seconds < 90) return Math.round(seconds) + " s ago";
  if (seconds < 5400) return Math.round(seconds / 60) + " min ago";
  return Math.round(seconds / 3600) + " h ago";
}

// --- the stations, live ---

// A time of the line (UTC ISO 8601) in the reader's own clock.
function local(time) {
  const moment = new Date(time);
  return isNaN(moment) ? time : moment.toLocaleString();
}

function tile(p) {
  const ended = p.phase === "ended";
  const classes = ["tile"];
  if (ended && p.last_result === "done") classes.push("done");
  else if (ended && p.last_result) classes.push("failed");
  if (p.lock) classes.push("locked");
  const node = el("div", {class: classes.join(" "), "data-position": p.label},
    el("div", {class: "label"}, p.label),
    el("div", {class: "phase"}, p.phase),
    el("progress", {max: "100", value: String(p.percent)}),
    el("div", {class: "result"}, p.last_result ? p.last_result + (p.last_code ? " " + p.last_code : "") : "no unit yet"));
  if (p.lock) {
    node.append(el("div", {class: "lock"}, "LOCKED" + (p.locked_since ? " since " + local(p.locked_since) : "")));
    if (p.lock_rule) node.append(el("div", {class: "lock-rule"}, p.lock_rule));
  }
  if (p.unit_id) node.append(el("div", {class: "unit"}, p.unit_id));
  node.title = p.label + ": " + p.phase + ", " + p.percent + " %" + (p.since ? " since " + p.since : "") +
    (p.lock ? "; locked" + (p.lock_rule ? " (" + p.lock_rule + ")" : "") + (p.locked_since ? " since " + p.locked_since : "") : "");
  return node;
}

// Today's figures of each station, shown in its panel too.
let todayByStation = new Map();

function todayLine(station) {
  const t = todayByStation.get(station);
  if (!t) return null;
  return el("div", {class: "meta today"}, "today: " + t.units + " units, yield " + percent(t.yield) +
    (t.ids ? " · " + t.ids + " modules, first pass " + percent(t.first_pass_yield) + ", final " + percent(t.final_yield) : ""));
}

function panel(s) {
  const forwarding = s.forwarder === "connected" ? "forwarding" : "forwarder " + s.forwarder;
  const node = el("div", {class: "station" + (s.stale ? " stale" : ""), "data-station": s.station},
    el("h3", {}, s.station),
    el("div", {class: "meta"}, s.host + " · drovik " + s.version + " · " + s.image),
    el("div", {class: "meta"}, (s.stale ? "STALE · " : "") + "heard " + ago(s.age_s) + " · " + forwarding +
       " · " + s.records_waiting + " waiting" + (s.last_sent ? " · last sent " + s.last_sent : "")),
    el("div", {class: "tiles"}, ...s.positions.map(tile)));
  const today = todayLine(s.station);
  if (today) node.insertBefore(today, node.querySelector(".tiles"));
  if (s.last_error) node.append(el("div", {class: "meta error"}, s.last_error));
  return node;
}

let lastSnapshot = null;

function showStations(snapshot) {
  lastSnapshot = snapshot;
  const alerts = document.getElementById("alerts");
  const items = snapshot.alerts.map(a => el("li", {class: a.kind}, a.station + ": " + a.text));
  if (!snapshot.database.ok) items.unshift(el("li", {class: "database"}, "the line's database: " + snapshot.database.error));
  alerts.replaceChildren(...items);
  const stations = document.getElementById("stations");
  if (snapshot.stations.length === 0) stations.replaceChildren(el("p", {}, "No station has reported yet."));
  else stations.replaceChildren(...snapshot.stations.map(panel));
}

function watchStations() {
  const link = document.getElementById("link");
  const events = new EventSource("/api/v1/events");
  events.addEventListener("stations", e => {
    link.textContent = "live";
    link.className = "link live";
    showStations(JSON.parse(e.data));
    // Today's figures follow the units as they end, at most every 10 s.
    if (Date.now() - todayShown > 10000) showToday();
  });
  events.onerror = () => { link.textContent = "reconnecting…"; link.className = "link lost"; };
}

// --- the figures ---

function query(form) {
  const params = new URLSearchParams();
  for (const [name, value] of new FormData(form)) if (value) params.set(name, value);
  return params;
}

async function getJson(path, params) {
  const answer = await fetch(path + "?" + params.toString());
  const body = await answer.json();
  if (!answer.ok) throw new Error(body.error || answer.statusText);
  return body;
}

function fillTable(table, headings, rows) {
  table.tHead.replaceChildren(el("tr", {}, ...headings.map(h => el("th", {}, h))));
  table.tBodies[0].replaceChildren(...rows);
}

function cell(value, number) { return el("td", number ? {class: "number"} : {}, value); }

function showYield(body) {
  const headings = [...body.by, "units", "done", "failed", "yield", "first-pass yield", "final yield"];
  // First-pass and final yield come with unit ids; until then "–".
  const rows = body.rows.map(r => el("tr", {}, ...body.by.map(k => cell(r[k])), cell(r.units, true),
    cell(r.done, true), cell(r.failed, true), cell(percent(r.yield), true),
    cell(percent(r.first_pass_yield), true), cell(percent(r.final_yield), true)));
  fillTable(document.getElementById("yield"), headings, rows);
}

function barChart(target, bars, cumulative) {
  const width = Math.max(240, 28 * bars.length + 40), height = 160, top = 10, bottom = 40, left = 30;
  const chart = svg("svg", {width, height, viewBox: `0 0 ${width} ${height}`, role: "img"});
  const highest = Math.max(1, ...bars.map(b => b.value));
  const step = (width - left - 10) / Math.max(1, bars.length);
  const y = v => top + (height - top - bottom) * (1 - v / highest);
  chart.append(svg("text", {x: 2, y: top + 8}, highest));
  bars.forEach((b, n) => {
    const x = left + n * step;
    const bar = svg("rect", {class: "bar", x: x + 2, y: y(b.value), width: Math.max(1, step - 4),
                             height: height - bottom - y(b.value)});
    bar.append(svg("title", {}, b.label + ": " + b.value));
    chart.append(bar, svg("text", {x: x + 2, y: height - bottom + 12, transform: `rotate(30 ${x + 2} ${height - bottom + 12})`}, b.label));
  });
  if (cumulative) {
    const points = cumulative.map((c, n) => `${left + n * step + step / 2},${top + (height - top - bottom) * (1 - c)}`);
    chart.append(svg("polyline", {class: "cumulative", points: points.join(" ")}));
  }
  target.replaceChildren(bars.length ? chart : el("p", {}, "nothing in this period"));
}

function showOutliers(body) {
  const rows = body.positions.map(p => el("tr", {class: p.flagged ? "flagged" : ""}, cell(p.station), cell(p.position),
    cell(p.units, true), cell(p.failed, true), cell(percent(p.rate), true), cell(percent(p.rest_of_line_rate), true),
    cell(percent(p.same_position_elsewhere_rate), true), cell(p.p.toPrecision(2), true), cell(p.flagged ? "stands out" : "")));
  fillTable(document.getElementById("outliers"),
    ["station", "position", "units", "failed", "failure rate", "rest of the line", "same position elsewhere", "p", ""], rows);
}

async function showFigures() {
  const form = document.getElementById("figures-form");
  const error = document.getElementById("figures-error");
  const params = query(form);
  try {
    showYield(await getJson("/api/v1/yield", params));
    const pareto = await getJson("/api/v1/pareto", params);
    barChart(document.getElementById("pareto"), pareto.codes.map(c => ({label: c.code, value: c.count})),
             pareto.codes.map(c => c.cumulative));
    const perHour = await getJson("/api/v1/units-per-hour", params);
    const totals = new Map();
    for (const h of perHour.hours) totals.set(h.hour, (totals.get(h.hour) || 0) + h.units);
    barChart(document.getElementById("per-hour"), [...totals].map(([hour, units]) => ({label: hour.slice(5, 13), value: units})));
    showOutliers(await getJson("/api/v1/outliers", params));
    error.textContent = "";
  } catch (e) {
    error.textContent = e.message;
  }
}

// --- today, by station and position ---

let todayShown = 0;

function periodTable(table, rows) {
  const body = rows.map(r => el("tr", {class: r.position ? "" : "station-row", "data-station": r.station,
                                      "data-position": r.position},
    cell(r.station), cell(r.position || "all"), cell(r.units, true), cell(r.done, true), cell(r.failed, true),
    cell(r.stopped, true), cell(percent(r.yield), true), cell(r.ids, true), cell(percent(r.first_pass_yield), true),
    cell(percent(r.final_yield), true)));
  fillTable(table, ["station", "position", "units", "done", "failed", "stopped", "yield", "modules",
                    "first-pass yield", "final yield"], body);
}

async function showToday() {
  todayShown = Date.now();
  const error = document.getElementById("today-error");
  try {
    const body = await getJson("/api/v1/today", new URLSearchParams());
    document.getElementById("today-heading").textContent = "Today, " + body.day + " (" + body.zone + ")";
    periodTable(document.getElementById("today"), body.rows);
    todayByStation = new Map(body.rows.filter(r => !r.position).map(r => [r.station, r]));
    const shiftTable = document.getElementById("shift"), shiftHeading = document.getElementById("shift-heading");
    shiftTable.hidden = shiftHeading.hidden = !body.shift;
    if (body.shift) {
      shiftHeading.textContent = "This shift, " + body.shift.label;
      periodTable(shiftTable, body.shift.rows);
    }
    error.textContent = body.rows.length ? "" : "no unit has ended today";
    if (lastSnapshot) showStations(lastSnapshot);
  } catch (e) {
    error.textContent = e.message;
  }
}

// --- a module's history ---

async function searchHistory() {
  const error = document.getElementById("history-error");
  const summary = document.getElementById("history-summary");
  try {
    const body = await getJson("/api/v1/history", query(document.getElementById("history-form")));
    const rows = body.records.map(r => el("tr", {}, cell(r.ended), cell(r.station), cell(r.position), cell(r.unit, true),
      cell(r.unit_id), cell(r.attempt || "", true), cell(r.result), cell(r.code), cell(r.reason),
      cell(r.transfer_s.toFixed(1), true), cell(r.image), cell(r.operator)));
    fillTable(document.getElementById("history"),
      ["ended", "station", "position", "unit", "unit id", "attempt", "result", "code", "reason", "transfer s", "image",
       "operator"], rows);
    error.textContent = rows.length ? "" : "no record matches";
    // A module's history: every attempt, oldest first, on every station.
    const stations = [...new Set(body.records.map(r => r.station))];
    summary.textContent = body.unit_id && rows.length
      ? body.unit_id + ": " + rows.length + (rows.length === 1 ? " attempt" : " attempts") + ", oldest first, on " +
        stations.join(", ")
      : "";
  } catch (e) {
    error.textContent = e.message;
    summary.textContent = "";
  }
}

document.addEventListener("DOMContentLoaded", () => {
  watchStations();
  document.getElementById("figures-form").addEventListener("submit", e => { e.preventDefault(); showFigures(); });
  document.getElementById("history-form").addEventListener("submit", e => { e.preventDefault(); searchHistory(); });
  // The first view is today's (UTC), quick on a line of millions of records;
  // clear Since for all time.
  const since = document.getElementById("figures-form").elements.since;
  if (!since.value) since.value = new Date().toISOString().slice(0, 10);
  showToday();
  showFigures();
});
