// SPDX-License-Identifier: Apache-2.0
#include "cli/DashboardPage.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace qim::cli {

namespace {

// Builds the dashboard's page as one string, writes the Content-Security-Policy that goes with it,
// and picks the language the page starts in. The page is joined from the constants here, and the
// policy hashes the same style and script constants, so the two agree as long as both take the
// text from this one place. In the browser the script fetches the figures, puts them into the
// body's elements by id, and fetches again on record events and every 30 seconds. The language
// goes from the environment through the locale rule into two attributes of the html element.
constexpr const char* kStyle = R"CSS(
body { font-family: system-ui, "WenQuanYi Micro Hei", "Noto Sans CJK SC", Arial, sans-serif; margin: 0; color: #1d1d1f; background: #f4f5f7; }
header { display: flex; align-items: center; gap: 1em; padding: 0.6em 1.2em; background: #1f3a5f; color: #fff; }
header h1 { font-size: 1.3em; margin: 0; flex: 1; }
header button { background: #fff; color: #1f3a5f; border: 0; border-radius: 3px; padding: 0.25em 0.7em; cursor: pointer; }
header button.on { background: #9cc3f0; }
#status { font-size: 0.85em; }
#status.live::before { content: "\25CF  "; color: #6fe07a; }
#status.lost::before { content: "\25CF  "; color: #f0a030; }
main { padding: 0.8em 1.2em; max-width: 80em; margin: 0 auto; }
.cards { display: flex; gap: 1em; flex-wrap: wrap; }
.card { background: #fff; border-radius: 6px; padding: 0.8em 1.2em; flex: 1; min-width: 18em; box-shadow: 0 1px 2px #0002; }
.card h2 { margin: 0 0 0.4em; font-size: 1em; color: #555; border: 0; }
.figures { display: flex; gap: 1.6em; flex-wrap: wrap; }
.figure .v { font-size: 2em; font-variant-numeric: tabular-nums; }
.figure .l { color: #666; font-size: 0.85em; }
section { background: #fff; border-radius: 6px; padding: 0.6em 1.2em 0.9em; margin-top: 1em; box-shadow: 0 1px 2px #0002; }
section h2 { font-size: 1.05em; margin: 0.3em 0 0.5em; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.25em 0.6em; border-bottom: 1px solid #e3e3e3; text-align: left; vertical-align: top; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
td.pass { color: #2d7d3a; font-weight: bold; } td.fail { color: #c0392b; font-weight: bold; }
.empty { color: #777; font-style: italic; }
.note { color: #666; font-size: 0.85em; }
svg { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
svg text { font-size: 11px; fill: #333; }
.barpass { fill: #3a9a4a; } .barfail { fill: #d0443a; } .axis { stroke: #888; stroke-width: 1; }
)CSS";

// Every text of the page in both languages; the figures come from the API.
constexpr const char* kScript = R"JS(
"use strict";
const TEXTS = {
  zh: {
    title: "产线看板", live: "实时", lost: "连接中断，正在重连…", asOf: "更新于",
    hour: "本小时", day: "今天", units: "产量", yield: "直通率", passes: "成功", failures: "失败",
    perHour: "每小时产量", activeHours: "有产量的小时",
    stations: "工位与烧录器", host: "工位", programmer: "烧录器", today: "今日产量", todayYield: "今日直通率",
    lastResult: "最后结果", lastFailure: "最后失败类型", since: "距上一芯片", model: "型号",
    kinds: "今日失败类型", kind: "失败类型", count: "次数",
    latest: "最近 20 次失败", time: "时间", serial: "序列号", userCode: "用户信息代码", file: "文件",
    report: "良率报告（全部记录）", hoursChart: "每个时钟小时的产量（UTC）", kindsChart: "失败类型（全部记录）",
    noUnits: "还没有产量", noFailures: "没有失败", pass: "成功", fail: "失败", never: "—",
    skipped: "跳过的行", singleSteps: "单步（不计产量）",
    s: " 秒", min: " 分", h: " 小时", utc: "UTC",
    k_blank_check: "空检验", k_erase: "擦除", k_program: "编程", k_verify: "校验", k_no_chip: "无芯片",
    k_wrong_model: "型号不同", k_link_lost: "连接断开", k_no_answer: "烧录器无应答", k_other: "其他",
    passed: "成功", failed: "失败"
  },
  en: {
    title: "Line dashboard", live: "live", lost: "connection lost, reconnecting…", asOf: "as of",
    hour: "This hour", day: "Today", units: "Units", yield: "First-pass yield", passes: "Passes", failures: "Failures",
    perHour: "Units per hour", activeHours: "Hours with units",
    stations: "Stations and programmers", host: "Station", programmer: "Programmer", today: "Units today",
    todayYield: "Yield today", lastResult: "Last result", lastFailure: "Last failure kind", since: "Since last chip",
    model: "Model", kinds: "Failures by kind today", kind: "Kind", count: "Count",
    latest: "The last 20 failures", time: "Time", serial: "Serial", userCode: "User code", file: "File",
    report: "Yield report (every record)", hoursChart: "Units per clock hour (UTC)",
    kindsChart: "Failures by kind (every record)", noUnits: "No units yet", noFailures: "No failures",
    pass: "pass", fail: "FAIL", never: "-", skipped: "Skipped lines", singleSteps: "Single steps (not units)",
    s: " s", min: " min", h: " h", utc: "UTC",
    k_blank_check: "blank check", k_erase: "erase", k_program: "program", k_verify: "verify", k_no_chip: "no chip",
    k_wrong_model: "wrong model", k_link_lost: "link lost", k_no_answer: "no answer", k_other: "other",
    passed: "passed", failed: "failed"
  }
};
const params = new URLSearchParams(location.search);
let lang = TEXTS[params.get("lang")] ? params.get("lang") : document.documentElement.dataset.lang;
let live = null, report = null, clockOffset = 0, connected = false;
const $ = (id) => document.getElementById(id);
const t = (key) => TEXTS[lang][key] || key;
const kindText = (id) => id ? t("k_" + id) : t("never");

function centi(x100) {
  if (x100 === null || x100 === undefined) return "-";
  return Math.floor(x100 / 100) + "." + String(x100 % 100).padStart(2, "0");
}
const pct = (bp) => bp === null || bp === undefined ? "-" : centi(bp) + " %";
function ago(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return s + t("s");
  if (s < 3600) return Math.floor(s / 60) + t("min") + " " + (s % 60) + t("s");
  return Math.floor(s / 3600) + t("h") + " " + Math.floor((s % 3600) / 60) + t("min");
}
const hhmm = (iso) => iso.substring(11, 16);
const shortTime = (iso) => iso.substring(5, 10) + " " + iso.substring(11, 19);

function setText(id, text) { $(id).textContent = text; }
function cell(row, text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  row.appendChild(td);
  return td;
}
function fillRows(tbodyId, items, columns, emptyText) {
  const body = $(tbodyId);
  body.replaceChildren();
  if (items.length === 0) {
    const row = document.createElement("tr");
    const td = cell(row, emptyText, "empty");
    td.colSpan = columns;
    body.appendChild(row);
  }
  return body;
}

function renderTexts() {
  document.documentElement.lang = lang === "zh" ? "zh-CN" : "en";
  document.title = t("title");
  for (const el of document.querySelectorAll("[data-t]")) el.textContent = t(el.dataset.t);
  $("lang-zh").className = lang === "zh" ? "on" : "";
  $("lang-en").className = lang === "en" ? "on" : "";
  $("status").textContent = connected ? t("live") : t("lost");
  $("status").className = connected ? "live" : "lost";
}

function renderLive() {
  if (!live) return;
  const hourEnd = new Date(Date.parse(live.hour_start) + 3600000).toISOString();
  setText("hour-label", hhmm(live.hour_start) + "–" + hhmm(hourEnd) + " " + t("utc"));
  setText("day-label", live.day_start.substring(0, 10) + " " + t("utc"));
  setText("as-of", t("asOf") + " " + live.now.substring(11, 19) + " " + t("utc"));
  setText("hour-units", live.hour.units);
  setText("hour-yield", pct(live.hour.first_pass_yield_bp));
  setText("hour-passes", live.hour.passes);
  setText("hour-failures", live.hour.failures);
  setText("day-units", live.day.units);
  setText("day-yield", pct(live.day.first_pass_yield_bp));
  setText("day-rate", centi(live.day.units_per_hour_x100));
  setText("day-failures", live.day.failures);

  const now = Date.now() + clockOffset;
  let body = fillRows("programmers", live.programmers, 7, t("noUnits"));
  for (const p of live.programmers) {
    const row = document.createElement("tr");
    cell(row, p.host);
    cell(row, p.programmer);
    cell(row, p.today.units, "n");
    cell(row, pct(p.today.first_pass_yield_bp), "n");
    cell(row, p.last_result === "pass" ? t("pass") : t("fail"), p.last_result === "pass" ? "pass" : "fail");
    cell(row, kindText(p.last_failure));
    const since = cell(row, ago(now - p.last_unit_ms), "n since");
    since.dataset.ms = p.last_unit_ms;
    body.appendChild(row);
  }

  const kinds = Object.entries(live.day_failures_by_kind).filter(([, n]) => n > 0);
  body = fillRows("kinds", kinds, 2, t("noFailures"));
  for (const [kind, n] of kinds) {
    const row = document.createElement("tr");
    cell(row, kindText(kind));
    cell(row, n, "n");
    body.appendChild(row);
  }

  body = fillRows("failures", live.latest_failures, 7, t("noFailures"));
  for (const f of live.latest_failures) {
    const row = document.createElement("tr");
    cell(row, shortTime(f.time));
    cell(row, f.host);
    cell(row, f.programmer);
    cell(row, f.model);
    cell(row, kindText(f.failure));
    cell(row, f.user_code || (f.serial === null ? "" : String(f.serial)));
    cell(row, f.file);
    body.appendChild(row);
  }
}

function svgElement(name, attributes, text) {
  const el = document.createElementNS("http://www.w3.org/2000/svg", name);
  for (const [key, value] of Object.entries(attributes)) el.setAttribute(key, String(value));
  if (text !== undefined) el.textContent = text;
  return el;
}

// Bars of units per hour: passes below, failures stacked on them (as the report's page draws them).
function hoursChart(hours) {
  const width = 720, height = 240, left = 40, right = 10, top = 10, bottom = 40;
  const plotW = width - left - right, plotH = height - top - bottom;
  const svg = svgElement("svg", { viewBox: `0 0 ${width} ${height}`, role: "img" });
  const most = Math.max(1, ...hours.map((h) => h.units));
  const slot = plotW / Math.max(1, hours.length), bar = Math.min(Math.max(slot * 0.8, 0.5), 48);
  const labelEvery = Math.max(1, Math.floor((hours.length + 5) / 6));
  svg.appendChild(svgElement("line", { class: "axis", x1: left, y1: top + plotH, x2: width - right, y2: top + plotH }));
  svg.appendChild(svgElement("line", { class: "axis", x1: left, y1: top, x2: left, y2: top + plotH }));
  svg.appendChild(svgElement("text", { x: left - 6, y: top + 4, "text-anchor": "end" }, String(most)));
  svg.appendChild(svgElement("text", { x: left - 6, y: top + plotH, "text-anchor": "end" }, "0"));
  hours.forEach((h, i) => {
    const x = left + slot * i + (slot - bar) / 2;
    const passH = plotH * h.passes / most, failH = plotH * h.failures / most;
    const g = svgElement("g", {});
    g.appendChild(svgElement("title", {}, `${h.start.substring(0, 16)}Z: ${h.units} ${t("units")}, ${h.passes} ${t("passed")}, ${h.failures} ${t("failed")}`));
    g.appendChild(svgElement("rect", { class: "barpass", x: x, y: top + plotH - passH, width: bar, height: passH }));
    g.appendChild(svgElement("rect", { class: "barfail", x: x, y: top + plotH - passH - failH, width: bar, height: failH }));
    svg.appendChild(g);
    if (i % labelEvery === 0)
      svg.appendChild(svgElement("text", { x: left + slot * (i + 0.5), y: top + plotH + 16, "text-anchor": "middle" },
                                 h.start.substring(5, 10) + " " + h.start.substring(11, 16)));
  });
  svg.appendChild(svgElement("rect", { class: "barpass", x: left, y: height - 12, width: 10, height: 10 }));
  svg.appendChild(svgElement("text", { x: left + 14, y: height - 3 }, t("passed")));
  svg.appendChild(svgElement("rect", { class: "barfail", x: left + 90, y: height - 12, width: 10, height: 10 }));
  svg.appendChild(svgElement("text", { x: left + 104, y: height - 3 }, t("failed")));
  return svg;
}

// One horizontal bar per failure kind.
function kindsChart(kinds) {
  const width = 720, rowH = 24, left = 130, right = 50, top = 6;
  const height = top * 2 + rowH * kinds.length, plotW = width - left - right;
  const most = Math.max(1, ...kinds.map(([, n]) => n));
  const svg = svgElement("svg", { viewBox: `0 0 ${width} ${height}`, role: "img" });
  kinds.forEach(([kind, n], i) => {
    const y = top + rowH * i, w = plotW * n / most;
    svg.appendChild(svgElement("text", { x: left - 8, y: y + rowH * 0.65, "text-anchor": "end" }, kindText(kind)));
    svg.appendChild(svgElement("rect", { class: "barfail", x: left, y: y + 4, width: w, height: rowH - 8 }));
    svg.appendChild(svgElement("text", { x: left + w + 6, y: y + rowH * 0.65 }, String(n)));
  });
  return svg;
}

function renderReport() {
  if (!report) return;
  setText("report-units", report.units);
  setText("report-passes", report.passes);
  setText("report-failures", report.failures);
  setText("report-yield", pct(report.first_pass_yield_bp));
  setText("report-rate", centi(report.units_per_hour_x100));
  setText("report-steps", report.single_steps.count);
  setText("report-skipped", report.skipped_lines);
  $("hours-chart").replaceChildren(report.hours.length ? hoursChart(report.hours) : document.createTextNode(t("noUnits")));
  const kinds = Object.entries(report.failures_by_kind);
  $("kinds-chart").replaceChildren(report.failures > 0 ? kindsChart(kinds) : document.createTextNode(t("noFailures")));
  const body = fillRows("report-programmers", report.programmers, 6, t("noUnits"));
  for (const p of report.programmers) {
    const row = document.createElement("tr");
    cell(row, p.host);
    cell(row, p.programmer);
    cell(row, p.units, "n");
    cell(row, p.passes, "n");
    cell(row, p.failures, "n");
    cell(row, pct(p.yield_bp), "n");
    body.appendChild(row);
  }
  const models = $("report-models");
  models.replaceChildren();
  for (const d of report.digests) {
    const row = document.createElement("tr");
    cell(row, d.md5 === null ? "unknown" : d.md5);
    cell(row, d.files.join(", "));
    cell(row, d.models.join(", "));
    cell(row, d.units, "n");
    cell(row, pct(d.yield_bp), "n");
    models.appendChild(row);
  }
}

function tick() {
  const now = Date.now() + clockOffset;
  for (const el of document.querySelectorAll("td.since")) el.textContent = ago(now - Number(el.dataset.ms));
}

// One fetch at a time; an event that comes while one runs asks for one more after it.
let fetching = false, again = false;
async function refresh() {
  if (fetching) { again = true; return; }
  fetching = true;
  try {
    do {
      again = false;
      const [a, r] = await Promise.all([fetch("api/v1/live", { cache: "no-store" }), fetch("api/v1/report", { cache: "no-store" })]);
      if (!a.ok || !r.ok) throw new Error("HTTP " + a.status + " " + r.status);
      live = await a.json();
      report = await r.json();
      clockOffset = live.now_ms - Date.now();
      renderLive();
      renderReport();
      document.body.dataset.generation = live.generation;
    } while (again);
  } catch (e) {
    connected = false;
    renderTexts();
  } finally {
    fetching = false;
  }
}

function listen() {
  const events = new EventSource("api/v1/events");
  events.addEventListener("open", () => { connected = true; renderTexts(); refresh(); });
  events.addEventListener("record", () => refresh());
  events.addEventListener("error", () => { connected = false; renderTexts(); });
}

for (const code of ["zh", "en"])
  $("lang-" + code).addEventListener("click", () => { lang = code; renderTexts(); renderLive(); renderReport(); });
renderTexts();
refresh();
listen();
setInterval(tick, 1000);
// The hour and the day move on without records too.
setInterval(refresh, 30000);
)JS";

// The script finds its places here by name, so ids and data-t keys must change together with
// kScript. An element with data-t is empty until renderTexts() fills it from TEXTS, and a figure
// shows "-" until the first fetch succeeds. The column counts are tied as well: fillRows() is
// given 7 for "programmers" and "failures", 2 for "kinds" and 6 for "report-programmers", and
// stretches the "nothing yet" cell over that many columns. Inline style attributes or onclick
// handlers would not work here, since the policy admits only the hashed style and script blocks.
constexpr const char* kBody = R"HTML(
<header><h1 data-t="title"></h1><span id="status"></span><span id="as-of"></span>
<button id="lang-zh" type="button">中文</button><button id="lang-en" type="button">English</button></header>
<main>
<div class="cards">
<div class="card"><h2><span data-t="hour"></span> <span id="hour-label"></span></h2><div class="figures">
<div class="figure"><div class="v" id="hour-units">-</div><div class="l" data-t="units"></div></div>
<div class="figure"><div class="v" id="hour-yield">-</div><div class="l" data-t="yield"></div></div>
<div class="figure"><div class="v" id="hour-passes">-</div><div class="l" data-t="passes"></div></div>
<div class="figure"><div class="v" id="hour-failures">-</div><div class="l" data-t="failures"></div></div>
</div></div>
<div class="card"><h2><span data-t="day"></span> <span id="day-label"></span></h2><div class="figures">
<div class="figure"><div class="v" id="day-units">-</div><div class="l" data-t="units"></div></div>
<div class="figure"><div class="v" id="day-yield">-</div><div class="l" data-t="yield"></div></div>
<div class="figure"><div class="v" id="day-rate">-</div><div class="l" data-t="perHour"></div></div>
<div class="figure"><div class="v" id="day-failures">-</div><div class="l" data-t="failures"></div></div>
</div></div>
</div>
<section><h2 data-t="stations"></h2><table><thead><tr><th data-t="host"></th><th data-t="programmer"></th>
<th class="n" data-t="today"></th><th class="n" data-t="todayYield"></th><th data-t="lastResult"></th>
<th data-t="lastFailure"></th><th class="n" data-t="since"></th></tr></thead><tbody id="programmers"></tbody></table></section>
<div class="cards">
<section class="card"><h2 data-t="kinds"></h2><table><thead><tr><th data-t="kind"></th><th class="n" data-t="count"></th></tr></thead>
<tbody id="kinds"></tbody></table></section>
</div>
<section><h2 data-t="latest"></h2><table><thead><tr><th data-t="time"></th><th data-t="host"></th><th data-t="programmer"></th>
<th data-t="model"></th><th data-t="kind"></th><th data-t="userCode"></th><th data-t="file"></th></tr></thead>
<tbody id="failures"></tbody></table></section>
<section><h2 data-t="report"></h2><div class="figures">
<div class="figure"><div class="v" id="report-units">-</div><div class="l" data-t="units"></div></div>
<div class="figure"><div class="v" id="report-passes">-</div><div class="l" data-t="passes"></div></div>
<div class="figure"><div class="v" id="report-failures">-</div><div class="l" data-t="failures"></div></div>
<div class="figure"><div class="v" id="report-yield">-</div><div class="l" data-t="yield"></div></div>
<div class="figure"><div class="v" id="report-rate">-</div><div class="l" data-t="perHour"></div></div>
<div class="figure"><div class="v" id="report-steps">-</div><div class="l" data-t="singleSteps"></div></div>
<div class="figure"><div class="v" id="report-skipped">-</div><div class="l" data-t="skipped"></div></div>
</div>
<h2 data-t="hoursChart"></h2><div id="hours-chart"></div>
<h2 data-t="kindsChart"></h2><div id="kinds-chart"></div>
<table><thead><tr><th data-t="host"></th><th data-t="programmer"></th><th class="n" data-t="units"></th>
<th class="n" data-t="passes"></th><th class="n" data-t="failures"></th><th class="n" data-t="yield"></th></tr></thead>
<tbody id="report-programmers"></tbody></table>
<table><thead><tr><th>MD5</th><th data-t="file"></th><th data-t="model"></th><th class="n" data-t="units"></th>
<th class="n" data-t="yield"></th></tr></thead><tbody id="report-models"></tbody></table>
</section>
</main>
)HTML";

// 'sha256-BASE64' of the text, as a Content-Security-Policy source.
std::string hashSource(const std::string& text) {
  // Sized for the largest digest OpenSSL can produce, 64 bytes. SHA-256 fills 32 of them, and
  // length tells how many count; the rest of the array is never read.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The hash covers the text byte for byte, including the line break that follows the opening of
  // each raw string. The browser hashes what stands between the tags in the same way, so one space
  // more on either side makes it refuse the block.
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 turns each group of three bytes, the last one possibly incomplete, into four
  // characters, and EVP_EncodeBlock adds a terminating NUL. For 64 bytes that is 4 * 22 + 1 = 89,
  // enough for any digest the array above can hold.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  // The returned count leaves out the NUL. The 32 bytes of a SHA-256 digest give 44 characters,
  // the last of them a padding "=", which belongs to the source expression and must stay.
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  // The single quotes are part of the policy's syntax. Without them a browser would not read the
  // word as a hash, and the block it stands for would be blocked.
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

}  // namespace

// The comparison is exact and case-sensitive, so "EN" and "en_US" are refused. On false, out keeps
// the value it had, which lets a caller set a default before the call.
bool pageLanguageNamed(const std::string& name, PageLanguage& out) {
  if (name == "zh") out = PageLanguage::Chinese;
  else if (name == "en") out = PageLanguage::English;
  else return false;
  return true;
}

// Works on its two arguments alone and never reads the environment, so the rule can be tried with
// any combination of values. For example "en_US.UTF-8" with an empty list gives English,
// "de_DE.UTF-8" with "en:de" gives English, and "de_DE.UTF-8" with "de:en" gives Chinese, because
// only the first entry of the list counts.
PageLanguage pageLanguageForLocale(const std::string& messagesLocale, const std::string& languageList) {
  // Cuts off the character set and the modifier: "en_US.UTF-8" becomes "en_US", "C.UTF-8" becomes
  // "C", and "de_DE@euro" becomes "de_DE". When neither sign is found, find_first_of gives npos
  // and substr keeps the whole string.
  std::string base = messagesLocale.substr(0, messagesLocale.find_first_of(".@"));
  // This has to come before the list is looked at. Under the C locale gettext ignores LANGUAGE, so
  // LANGUAGE=en together with LANG=C still gives Chinese. An empty name, meaning that no locale
  // variable is set, counts as C too.
  if (base.empty() || base == "C" || base == "POSIX") return PageLanguage::Chinese;
  // As gettext: LANGUAGE's first entry over the locale's own language.
  const std::string first = languageList.substr(0, languageList.find(':'));
  // An empty first entry falls back to the locale itself. That covers both an unset LANGUAGE and a
  // list that begins with a colon: ":de" over "en_GB" leaves "en_GB".
  const std::string ui = first.empty() ? base : first;
  // rfind with position 0 tests the start of the string only. The separator is part of the test so
  // that a longer language code that happens to begin with "en" is not taken for English; "en_GB"
  // and "en-GB" both pass, as does the bare "en".
  const bool english = ui == "en" || ui.rfind("en_", 0) == 0 || ui.rfind("en-", 0) == 0;
  // Chinese is the fallback for every other language, not only for Chinese locales: "fr_FR" ends
  // here as Chinese.
  return english ? PageLanguage::English : PageLanguage::Chinese;
}

// Collects the settings from the process environment and leaves the decision to
// pageLanguageForLocale(). The pointers from getenv belong to the environment and may become
// invalid when it is changed, so the values are copied into strings straight away.
PageLanguage systemPageLanguage() {
  std::string messages;
  // The order is the precedence that POSIX gives these variables for messages: LC_ALL overrides
  // LC_MESSAGES, which overrides LANG. With LC_ALL unset, LC_MESSAGES=en_US.UTF-8 and
  // LANG=zh_CN.UTF-8 the page starts in English.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the search goes on to the next one. If
    // none has a value, messages stays empty and the rule treats it as the C locale.
    if (value != nullptr && *value != '\0') {
      messages = value;
      break;
    }
  }
  // getenv gives a null pointer for an unset variable, and a std::string must not be built from
  // null. The empty string passed instead means "no list".
  const char* list = std::getenv("LANGUAGE");
  return pageLanguageForLocale(messages, list != nullptr ? list : "");
}

// The language changes only the two attributes of the html element. Style, body and script are the
// same bytes in both languages, which is why one policy fits both pages and why the reader can
// switch without loading anything again.
std::string dashboardPage(PageLanguage language) {
  // The code must be a key of TEXTS in the script, which reads it from data-lang as its starting
  // language. A "lang" parameter in the page's address comes before it if TEXTS has that key;
  // otherwise the parameter is ignored.
  const char* code = language == PageLanguage::English ? "en" : "zh";
  // The doctype has to be the very first thing in the document, because browsers fall back to
  // their quirks layout without it.
  std::string p = "<!DOCTYPE html>\n<html lang=\"";
  // This is the language tag for browsers and screen readers, so Chinese is "zh-CN" here and not
  // the short key. renderTexts() sets the same two values again when the reader switches, so a
  // change here needs one there.
  p += language == PageLanguage::English ? "en" : "zh-CN";
  // The character set is declared near the top because the browser looks for it only at the start
  // of the document, and the texts further down contain Chinese. The title stays empty:
  // renderTexts() sets it in the chosen language.
  p += "\" data-lang=\"" + std::string(code) + "\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title></title>\n<style>";
  // Nothing may be added between the tag and the constant, not even a line break for looks:
  // dashboardPagePolicy() hashes kStyle alone, and the browser would then find a different hash
  // and drop the whole style.
  p += kStyle;
  p += "</style>\n</head>\n<body>";
  p += kBody;
  // The script stands after the body on purpose. It looks up its elements and attaches the click
  // handlers of the language buttons as soon as it runs, and in the head it would find none of
  // them.
  p += "<script>";
  // The text must not contain a closing script tag, not even in a string or a comment, since the
  // HTML parser would end the block there. The figures arrive as whole numbers: a yield of 9876 is
  // shown as "98.76 %" and one of 5 as "0.05 %". Ages are reckoned on the server's clock through
  // clockOffset, so a browser whose clock is wrong still shows the right age; 3725000 ms becomes 1
  // hour 2 minutes.
  p += kScript;
  p += "</script>\n</body>\n</html>\n";
  return p;
}

// Belongs to the page of either language. Both hashes are taken from the constants that
// dashboardPage() inserts, so an edit to the style or the script needs no change here; only a
// further inline block would have to be added to the policy.
std::string dashboardPagePolicy() {
  // Computed on the first call and kept, so later requests copy a string and do not hash again.
  // C++ guarantees that a local static is initialized once even when several server threads arrive
  // together. Everything starts forbidden by default-src 'none' and is then opened singly:
  // connect-src 'self' is what lets the script's fetch calls and its event stream reach this
  // server, and without it the page would load but stay without figures.
  static const std::string policy = "default-src 'none'; script-src " + hashSource(kScript) + "; style-src " +
                                    hashSource(kStyle) + "; connect-src 'self'; img-src 'self'; base-uri 'none'; "
                                    "form-action 'none'; frame-ancestors 'none'";
  return policy;
}

}  // namespace qim::cli
