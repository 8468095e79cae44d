// SPDX-License-Identifier: Apache-2.0
// The report command: the yield report over production logs as a text table,
// as JSON and as one self-contained HTML page (inline style and SVG charts,
// nothing fetched from anywhere).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "cli/Commands.h"
#include "cli/Failure.h"
#include "files/AtomicSave.h"
#include "cli/ReportJson.h"
#include "production/YieldReport.h"
#include "store/LineDatabase.h"
#include "text/HtmlText.h"

namespace qim::cli {

namespace {

// Log text for the terminal: control characters (escape sequences included)
// shown as '?'.
std::string printable(const std::string& text) {
  // The copy leaves the report's own text as the log had it, so the JSON and the page start from
  // the raw value and treat it their own way.
  std::string out = text;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, test below
  // 0x20 and turn into '?'.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// 4667 -> "46.67" (a value times 100 with two decimals).
std::string centiText(int64_t x100) {
  // Integer division and remainder keep both decimals exact, with no rounding through a double.
  const std::string whole = std::to_string(x100 / 100);
  // A remainder below 10 needs its leading zero: 4605 gives "46", then ".0", then "5", where a
  // plain join would read 46.5.
  const int64_t cents = x100 % 100;
  return whole + (cents < 10 ? ".0" : ".") + std::to_string(cents);
}

// Basis points are hundredths of a percent, so centiText fits as it is. The test asks whether
// there is a value, not whether it is zero: a yield of 0 prints "0.00 %", no yield at all prints
// "-".
std::string yieldText(const YieldCounts& c) {
  const auto bp = c.yieldBasisPoints();
  return bp ? centiText(*bp) + " %" : "-";
}

// Same rule as yieldText: a missing rate prints "-", while 1250 prints "12.50".
std::string rateText(const YieldReport& r) {
  const auto x100 = r.unitsPerHourX100();
  return x100 ? centiText(*x100) : "-";
}

// "2026-12-15T08:00Z"
std::string hourText(int64_t startMs) { return utcTimeText(startMs).substr(0, 16) + "Z"; }

// The separator goes before each number but the first, so {3, 7} gives "3, 7" and an empty list
// gives empty text.
std::string lineList(const std::vector<int>& lines) {
  std::string out;
  for (const int n : lines) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

std::string digestLabel(const YieldDigest& d) { return d.md5.empty() ? "unknown" : d.md5; }

// With more set, the list is marked as cut short: "a.bin, b.bin, ...".
std::string joined(const std::vector<std::string>& names, bool more = false) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return more ? out + ", ..." : out;
}

// A group's file names; a source image's say so, as its md5 is not of a
// file any programmer held.
std::string digestFiles(const YieldDigest& d) {
  const std::string names = joined(d.names, d.moreNames);
  return d.sourceImage ? "built from " + names : names;
}

// "key=42 model=QIM-LA-V2J steps=erase,user-option,verify; key=7 ..."
std::string settingsText(const YieldDigest& d) {
  // Two levels of joining: blanks between the name=value pairs of one set, "; " between the sets,
  // so two ways of building the same image stay apart in one cell.
  std::string out;
  for (const ExportSettings& set : d.settings) {
    std::string one;
    for (const auto& [name, value] : set) one += (one.empty() ? "" : " ") + name + "=" + value;
    out += (out.empty() ? "" : "; ") + one;
  }
  return d.moreSettings ? out + "; ..." : out;
}

// One such digest is enough to give the whole table its settings column and its other heading. The
// console table and the page both ask here, so they switch together.
bool anySourceImage(const YieldReport& r) {
  return std::any_of(r.digests.begin(), r.digests.end(), [](const YieldDigest& d) { return d.sourceImage; });
}

// Display width of UTF-8 text, one column per character.
std::size_t columns(const std::string& text) {
  // UTF-8 continuation bytes have the top bits 10 and are not counted, so a two-byte letter such
  // as an e with an accent is one column and not two.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Rows of cells as aligned columns (numbers right-aligned), two blanks between.
std::vector<std::string> tableLines(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right) {
  // Two passes: this one finds the widest cell of each column, the next one pads to it. Rows may
  // differ in length, as the widths grow with the longest row.
  std::vector<std::size_t> width;
  for (const auto& row : rows)
    for (std::size_t k = 0; k < row.size(); ++k) {
      // The index rises by one from 0, so a single push is enough to reach column k.
      if (width.size() <= k) width.push_back(0);
      width[k] = std::max(width[k], columns(row[k]));
    }
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t k = 0; k < row.size(); ++k) {
      // The width is the maximum over the rows, this one included, so the unsigned subtraction
      // cannot wrap.
      const std::string pad(width[k] - columns(row[k]), ' ');
      // Columns past the end of the flags are left-aligned, and flags past the last cell are not
      // looked at.
      const bool alignRight = k < right.size() && right[k];
      // The two blanks also go before the first cell, which indents the table under its heading.
      // In a column 5 wide, a right-aligned "12" becomes two blanks, three of padding, then 12. A
      // left-aligned last cell gets no padding.
      line += "  " + (alignRight ? pad + row[k] : row[k] + (k + 1 < row.size() ? pad : ""));
    }
    // An empty last cell leaves no blanks at the end of the line.
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(line);
  }
  return out;
}

// The order is fixed by the headings and the alignment flags in printReport; change them together.
std::vector<std::string> countCells(const YieldCounts& c) {
  return {std::to_string(c.units), std::to_string(c.passes), std::to_string(c.failures), yieldText(c)};
}

// Gives for example "damaged line(s) 3, 9; not a record: line(s) 12", and empty text when nothing
// was skipped. It holds digits and fixed words but no log text, so callers use it without
// printable or htmlEscaped.
std::string skippedText(const YieldLogSummary& log) {
  std::string text;
  if (!log.damagedLines.empty()) text += "damaged line(s) " + lineList(log.damagedLines);
  if (!log.refusedLines.empty())
    text += std::string(text.empty() ? "" : "; ") + "not a record: line(s) " + lineList(log.refusedLines);
  return text;
}

// ---------------------------------------------------------------- text

void printReport(Console& console, const YieldReport& r) {
  // The labels in this first block are padded to 18 characters, the length of "first-pass yield:
  // ", so that the values start in one column.
  for (const YieldLogSummary& log : r.logs) {
    const std::size_t skipped = log.damagedLines.size() + log.refusedLines.size();
    console.result("log:              " + printable(log.log) + " (" + std::to_string(log.records) + " records" +
                   (skipped ? ", " + std::to_string(skipped) + (skipped == 1 ? " line" : " lines") + " skipped" : "") + ")");
  }
  if (r.sinceMs)
    console.result("since:            " + utcTimeText(*r.sinceMs) + " (" + std::to_string(r.leftOutBySince) +
                   " earlier records left out)");
  // The last time is read on the strength of the first: the builder has to set both or neither.
  if (r.firstUnitMs)
    console.result("period:           " + utcTimeText(*r.firstUnitMs) + " .. " + utcTimeText(*r.lastUnitMs));
  console.result("units:            " + std::to_string(r.total.units));
  console.result("passes:           " + std::to_string(r.total.passes));
  console.result("failures:         " + std::to_string(r.total.failures));
  console.result("first-pass yield: " + yieldText(r.total));
  console.result("units per hour:   " + rateText(r) + " (" + std::to_string(r.total.units) + " units in " +
                 std::to_string(r.activeHours) + " clock hours with units)");
  console.result("single steps:     " + std::to_string(r.singleSteps.count) + " (" +
                 std::to_string(r.singleSteps.passes) + " passed, " + std::to_string(r.singleSteps.failures) +
                 " failed; not units)");
  // This does not end the report. The failure kinds still follow, and the later sections drop out
  // by their own tests for empty lists.
  if (r.total.units == 0) {
    console.result("");
    console.result("no units in the log(s)");
  }

  console.result("");
  console.result("failures by kind:");
  // The same rows serve the later tables too; each of those assigns its heading row afresh, which
  // also drops the rows before it.
  std::vector<std::vector<std::string>> rows;
  for (const auto& [kind, n] : r.failuresByKind) rows.push_back({chipFailureId(kind), std::to_string(n)});
  for (const std::string& line : tableLines(rows, {false, true})) console.result(line);

  if (!r.hours.empty()) {
    console.result("");
    console.result(r.hoursWithoutUnitsLeftOut ? "units per clock hour (UTC; only hours with units, the span is long):"
                                              : "units per clock hour (UTC):");
    rows = {{"hour", "units", "passes", "failures"}};
    for (const YieldHour& h : r.hours)
      rows.push_back({hourText(h.startMs), std::to_string(h.counts.units), std::to_string(h.counts.passes),
                      std::to_string(h.counts.failures)});
    for (const std::string& line : tableLines(rows, {false, true, true, true})) console.result(line);
  }
  if (!r.programmers.empty()) {
    console.result("");
    console.result("per programmer:");
    rows = {{"host", "programmer", "units", "passes", "failures", "yield"}};
    for (const YieldProgrammer& p : r.programmers) {
      std::vector<std::string> row = {printable(p.host), printable(p.programmer)};
      // The temporary vector lives until the loop ends, so its strings can be moved out instead of
      // copied.
      for (std::string& cell : countCells(p.counts)) row.push_back(std::move(cell));
      rows.push_back(std::move(row));
    }
    for (const std::string& line : tableLines(rows, {false, false, true, true, true, true})) console.result(line);
  }
  if (!r.digests.empty()) {
    // A station's chips count under the image their files were built from,
    // with the settings they were built with.
    const bool sources = anySourceImage(r);
    console.result("");
    console.result(sources ? "per file digest (md5; a station's chips under the image their files were built from):"
                           : "per file digest (md5):");
    rows = {{"md5", "units", "passes", "failures", "yield", "files"}};
    // The extra heading and the extra cell of each row hang on the same flag; if they parted, the
    // settings would stand under no heading.
    if (sources) rows.front().push_back("settings");
    for (const YieldDigest& d : r.digests) {
      std::vector<std::string> row = {printable(digestLabel(d))};
      for (std::string& cell : countCells(d.counts)) row.push_back(std::move(cell));
      row.push_back(printable(digestFiles(d)));
      if (sources) row.push_back(printable(settingsText(d)));
      rows.push_back(std::move(row));
    }
    // Seven flags cover the table with settings. Without them the rows have six cells and the last
    // flag goes unused.
    for (const std::string& line : tableLines(rows, {false, true, true, true, true, false, false}))
      console.result(line);
  }
  if (r.skippedLines() > 0) {
    console.result("");
    console.result("skipped lines:");
    for (const YieldLogSummary& log : r.logs)
      if (!log.damagedLines.empty() || !log.refusedLines.empty())
        console.result("  " + printable(log.log) + ": " + skippedText(log));
  }
}

// ---------------------------------------------------------------- HTML

// A coordinate with one decimal, whatever the locale.
std::string num(double v) {
  // std::to_chars ignores the locale, so a decimal comma can never get into an SVG attribute. It
  // writes no terminating zero, hence the string is built from both pointers, and a value too long
  // for the buffer is reported as an error and becomes "0".
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

// The class names here are the ones the functions below write into the markup (n, figures, note,
// empty, pass, fail, axis); rename them in both places.
constexpr const char* kPageStyle = R"(
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, Arial, sans-serif; margin: 2em auto; max-width: 60em; padding: 0 1em; color: #1d1d1f; }
h1 { font-size: 1.6em; } h2 { font-size: 1.2em; margin-top: 2em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { padding: 0.25em 0.8em; border-bottom: 1px solid #e3e3e3; text-align: left; vertical-align: top; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
.figures td:first-child { color: #555; }
.note { color: #555; font-size: 0.9em; }
.empty { font-size: 1.1em; padding: 0.8em; background: #fff4d6; border: 1px solid #e8c66a; }
code { word-break: break-all; }
svg { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
svg text { font-size: 11px; fill: #333; }
.pass { fill: #3a9a4a; } .fail { fill: #d0443a; } .axis { stroke: #888; stroke-width: 1; }
)";

// The text goes in unescaped, which lets callers pass markup such as a code element. Log text must
// therefore go through htmlEscaped before it comes here.
std::string td(const std::string& text, bool number = false) {
  return std::string(number ? "<td class=\"n\">" : "<td>") + text + "</td>";
}

// The cells must keep the order of countHeads in reportPage.
std::string countTds(const YieldCounts& c) {
  return td(std::to_string(c.units), true) + td(std::to_string(c.passes), true) +
         td(std::to_string(c.failures), true) + td(yieldText(c), true);
}

// Bars of units per hour, passes below and failures stacked on them.
std::string hoursChart(const YieldReport& r) {
  // These are viewBox units, not pixels: the style scales the drawing to the page. The plot area
  // comes to 670 by 190.
  const double width = 720, height = 240, left = 40, right = 10, top = 10, bottom = 40;
  const double plotW = width - left - right, plotH = height - top - bottom;
  // Starting at 1 keeps the scaling below from dividing by zero when the counts are zero.
  int64_t most = 1;
  for (const YieldHour& h : r.hours) most = std::max(most, h.counts.units);
  // Divides by the number of hours, so the list must not be empty; reportPage calls this after
  // testing that. 67 hours give slots of 10.
  const double slot = plotW / static_cast<double>(r.hours.size());
  // The bar takes 80 % of its slot, 8 of 10, but never less than 0.5, so that bars of a very long
  // span stay visible. The floor takes effect above 1072 hours.
  const double bar = std::max(slot * 0.8, 0.5);
  // Rounds up so that at most six hour labels are drawn and do not run into each other: 24 hours
  // give 4, which labels hours 0, 4, 8 and so on up to 20.
  const std::size_t labelEvery = (r.hours.size() + 5) / 6;
  std::string s = "<svg viewBox=\"0 0 " + num(width) + " " + num(height) +
                  "\" role=\"img\" aria-label=\"Units per clock hour\">\n";
  s += "<line class=\"axis\" x1=\"" + num(left) + "\" y1=\"" + num(top + plotH) + "\" x2=\"" + num(width - right) +
       "\" y2=\"" + num(top + plotH) + "\"/>\n";
  s += "<line class=\"axis\" x1=\"" + num(left) + "\" y1=\"" + num(top) + "\" x2=\"" + num(left) + "\" y2=\"" +
       num(top + plotH) + "\"/>\n";
  s += "<text x=\"" + num(left - 6) + "\" y=\"" + num(top + 4) + "\" text-anchor=\"end\">" + std::to_string(most) +
       "</text>\n";
  s += "<text x=\"" + num(left - 6) + "\" y=\"" + num(top + plotH) + "\" text-anchor=\"end\">0</text>\n";
  for (std::size_t i = 0; i < r.hours.size(); ++i) {
    const YieldHour& h = r.hours[i];
    // Centres the bar in its slot: with a slot of 10 and a bar of 8 the first one starts at 41.
    const double x = left + slot * static_cast<double>(i) + (slot - bar) / 2;
    // With a highest hour of 20 units, 15 passes are 142.5 high. SVG's y grows downwards, so that
    // bar starts at 200 - 142.5 = 57.5, and 5 failures, 47.5 high, sit on it from y 10, the top of
    // the plot.
    const double passH = plotH * static_cast<double>(h.counts.passes) / static_cast<double>(most);
    const double failH = plotH * static_cast<double>(h.counts.failures) / static_cast<double>(most);
    // A title element inside the group makes browsers show these numbers when the pointer rests on
    // either bar.
    const std::string tip = "<title>" + hourText(h.startMs) + ": " + std::to_string(h.counts.units) + " units, " +
                            std::to_string(h.counts.passes) + " passed, " + std::to_string(h.counts.failures) +
                            " failed</title>";
    s += "<g>" + tip;
    s += "<rect class=\"pass\" x=\"" + num(x) + "\" y=\"" + num(top + plotH - passH) + "\" width=\"" + num(bar) +
         "\" height=\"" + num(passH) + "\"/>";
    s += "<rect class=\"fail\" x=\"" + num(x) + "\" y=\"" + num(top + plotH - passH - failH) + "\" width=\"" +
         num(bar) + "\" height=\"" + num(failH) + "\"/>";
    s += "</g>\n";
    // The label is cut from the UTC text by position: "2026-12-15T08:00" gives "12-15" and
    // "08:00".
    if (i % labelEvery == 0)
      s += "<text x=\"" + num(left + slot * (static_cast<double>(i) + 0.5)) + "\" y=\"" + num(top + plotH + 16) +
           "\" text-anchor=\"middle\">" + utcTimeText(h.startMs).substr(5, 5) + " " +
           utcTimeText(h.startMs).substr(11, 5) + "</text>\n";
  }
  s += "<rect class=\"pass\" x=\"" + num(left) + "\" y=\"" + num(height - 12) + "\" width=\"10\" height=\"10\"/>";
  s += "<text x=\"" + num(left + 14) + "\" y=\"" + num(height - 3) + "\">passed</text>";
  s += "<rect class=\"fail\" x=\"" + num(left + 70) + "\" y=\"" + num(height - 12) + "\" width=\"10\" height=\"10\"/>";
  s += "<text x=\"" + num(left + 84) + "\" y=\"" + num(height - 3) + "\">failed</text>\n";
  return s + "</svg>\n";
}

// One horizontal bar per failure kind.
std::string kindsChart(const YieldReport& r) {
  const double width = 720, rowH = 24, left = 110, right = 50, top = 6;
  // The drawing grows with the list: five kinds give 12 + 120 = 132.
  const double height = top * 2 + rowH * static_cast<double>(r.failuresByKind.size());
  // The right margin leaves room for the count, which is written just past the end of the bar,
  // even beside the longest one.
  const double plotW = width - left - right;
  // As in hoursChart, the 1 guards the division when each count is zero.
  int64_t most = 1;
  for (const auto& kind : r.failuresByKind) most = std::max(most, kind.second);
  std::string s = "<svg viewBox=\"0 0 " + num(width) + " " + num(height) +
                  "\" role=\"img\" aria-label=\"Failures by kind\">\n";
  for (std::size_t i = 0; i < r.failuresByKind.size(); ++i) {
    const auto& [kind, n] = r.failuresByKind[i];
    const double y = top + rowH * static_cast<double>(i);
    // The largest count fills the 560 units of plot width; with a largest of 8, a count of 2 is
    // 140 wide.
    const double w = plotW * static_cast<double>(n) / static_cast<double>(most);
    s += "<text x=\"" + num(left - 8) + "\" y=\"" + num(y + rowH * 0.65) + "\" text-anchor=\"end\">" +
         chipFailureId(kind) + "</text>";
    s += "<rect class=\"fail\" x=\"" + num(left) + "\" y=\"" + num(y + 4) + "\" width=\"" + num(w) + "\" height=\"" +
         num(rowH - 8) + "\"/>";
    s += "<text x=\"" + num(left + w + 6) + "\" y=\"" + num(y + rowH * 0.65) + "\">" + std::to_string(n) +
         "</text>\n";
  }
  return s + "</svg>\n";
}

// Builds the whole page in one string, in much the same order as printReport. Names, digests and
// settings that come from the logs pass htmlEscaped on their way in; numbers and times are formed
// here and do not need it.
std::string reportPage(const YieldReport& r) {
  std::string p = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                  "<title>Yield report</title>\n<style>";
  p += kPageStyle;
  p += "</style>\n</head>\n<body>\n<h1>Yield report</h1>\n";

  p += "<p class=\"note\">Logs: ";
  for (std::size_t i = 0; i < r.logs.size(); ++i)
    p += (i ? ", " : "") + std::string("<code>") + htmlEscaped(r.logs[i].log) + "</code>";
  if (r.sinceMs)
    p += ". Records since " + utcTimeText(*r.sinceMs) + " (" + std::to_string(r.leftOutBySince) +
         " earlier left out)";
  if (r.firstUnitMs) p += ". Units from " + utcTimeText(*r.firstUnitMs) + " to " + utcTimeText(*r.lastUnitMs);
  p += ". Times are UTC.</p>\n";
  // The table of figures still follows with its zeros. The sentence mentions the time limit when
  // one was set, since the logs may well hold older units.
  if (r.total.units == 0) p += "<p class=\"empty\">No units: the logs hold no automatic-sequence record" +
                               std::string(r.sinceMs ? " at or after the time asked for" : "") + ".</p>\n";

  p += "<table class=\"figures\">\n";
  p += "<tr>" + td("Units") + td(std::to_string(r.total.units), true) + "</tr>\n";
  p += "<tr>" + td("Passes") + td(std::to_string(r.total.passes), true) + "</tr>\n";
  p += "<tr>" + td("Failures") + td(std::to_string(r.total.failures), true) + "</tr>\n";
  p += "<tr>" + td("First-pass yield") + td(yieldText(r.total), true) + "</tr>\n";
  p += "<tr>" + td("Units per hour") + td(rateText(r), true) + "</tr>\n";
  p += "<tr>" + td("Clock hours with units") + td(std::to_string(r.activeHours), true) + "</tr>\n";
  p += "<tr>" + td("Single steps (not units)") +
       td(std::to_string(r.singleSteps.count) + " (" + std::to_string(r.singleSteps.passes) + " passed, " +
              std::to_string(r.singleSteps.failures) + " failed)",
          true) +
       "</tr>\n";
  p += "<tr>" + td("Skipped lines") + td(std::to_string(r.skippedLines()), true) + "</tr>\n</table>\n";

  if (!r.hours.empty()) {
    p += "<h2>Units per clock hour (UTC)</h2>\n";
    // The limit is kept in hours, so it is divided by 24 for the text.
    if (r.hoursWithoutUnitsLeftOut)
      p += "<p class=\"note\">The units span more than " + std::to_string(kMaxHourRowsSpan / 24) +
           " days: only the hours with units are listed.</p>\n";
    p += hoursChart(r);
    p += "<table>\n<tr><th>Hour</th><th class=\"n\">Units</th><th class=\"n\">Passes</th><th "
         "class=\"n\">Failures</th></tr>\n";
    for (const YieldHour& h : r.hours)
      p += "<tr>" + td(hourText(h.startMs)) + td(std::to_string(h.counts.units), true) +
           td(std::to_string(h.counts.passes), true) + td(std::to_string(h.counts.failures), true) + "</tr>\n";
    p += "</table>\n";
  }

  p += "<h2>Failures by kind</h2>\n";
  // Without failures each bar would have no width, so the chart is left out; the table below still
  // lists the kinds.
  if (r.total.failures > 0) p += kindsChart(r);
  p += "<table>\n<tr><th>Kind</th><th class=\"n\">Units</th></tr>\n";
  for (const auto& [kind, n] : r.failuresByKind)
    p += "<tr>" + td(chipFailureId(kind)) + td(std::to_string(n), true) + "</tr>\n";
  p += "</table>\n";

  // Shared by the programmer and digest tables, to match the four cells of countTds.
  const std::string countHeads =
      "<th class=\"n\">Units</th><th class=\"n\">Passes</th><th class=\"n\">Failures</th><th class=\"n\">Yield</th>";
  if (!r.programmers.empty()) {
    p += "<h2>Per programmer</h2>\n<table>\n<tr><th>Host</th><th>Programmer</th>" + countHeads + "</tr>\n";
    for (const YieldProgrammer& g : r.programmers)
      p += "<tr>" + td(htmlEscaped(g.host)) + td("<code>" + htmlEscaped(g.programmer) + "</code>") +
           countTds(g.counts) + "</tr>\n";
    p += "</table>\n";
  }
  if (!r.digests.empty()) {
    // Decides the note, the settings heading and the settings cell of each row alike, so that
    // heads and cells stay equal in number.
    const bool sources = anySourceImage(r);
    p += "<h2>Per file digest</h2>\n";
    if (sources)
      p += "<p class=\"note\">A station's chips are counted under the image their production files were built "
           "from, with the settings they were built with.</p>\n";
    // The column order differs from the console's: files and models come before the counts, and
    // the models appear here but not in the text table.
    p += "<table>\n<tr><th>MD5</th><th>Files</th><th>Models</th>" + countHeads +
         (sources ? "<th>Settings</th>" : "") + "</tr>\n";
    for (const YieldDigest& d : r.digests)
      p += "<tr>" + td("<code>" + htmlEscaped(digestLabel(d)) + "</code>") + td(htmlEscaped(digestFiles(d))) +
           td(htmlEscaped(joined(d.models, d.moreNames))) + countTds(d.counts) +
           (sources ? td("<code>" + htmlEscaped(settingsText(d)) + "</code>") : "") + "</tr>\n";
    p += "</table>\n";
  }
  if (r.skippedLines() > 0) {
    p += "<h2>Skipped lines</h2>\n<table>\n<tr><th>Log</th><th>Lines</th></tr>\n";
    for (const YieldLogSummary& log : r.logs)
      if (!log.damagedLines.empty() || !log.refusedLines.empty())
        p += "<tr>" + td("<code>" + htmlEscaped(log.log) + "</code>") + td(skippedText(log)) + "</tr>\n";
    p += "</table>\n";
  }

  p += "<h2>What the figures mean</h2>\n<p class=\"note\">A unit is one automatic-sequence record; the log cannot "
       "tell a chip tried again from a new one, so every sequence is a unit. Single steps are counted apart. "
       "First-pass yield is passes divided by units. Units per hour is units divided by the clock hours (UTC) that "
       "had at least one unit. A programmer is its path on its host. Lines that fail their check or hold no valid "
       "record are skipped and listed above.</p>\n";
  return p + "</body>\n</html>\n";
}

}  // namespace

// The options are checked before anything is read, then the logs and the database feed one
// builder, and the finished report goes out as page, JSON and text. The code after each fail call
// counts on it not returning.
int cmdReport(Context& ctx) {
  // Stays empty without --since, which means no time limit.
  std::optional<int64_t> since;
  if (const auto text = ctx.args.value("since")) {
    since = parseUtcTime(*text);
    if (!since)
      fail(kExitUsage, "bad --since '" + printable(*text) +
                           "': expected a UTC time as 2026-12-15, 2026-12-15T09:00 or 2026-12-15T09:00:00.000Z");
  }
  const auto htmlOut = ctx.args.value("html");
  // An option given with an empty value is refused here, so later code can take a set htmlOut as a
  // usable name.
  if (htmlOut && htmlOut->empty()) fail(kExitUsage, "--html needs a file name");

  // Either source is enough: logs, a database, or both together.
  if (ctx.args.operands.empty() && ctx.globals.database.empty()) fail(kExitUsage, "'report' needs LOG...");

  // One line at a time: a year of a station's log is never held whole.
  YieldReportBuilder builder(since);
  // The logs already counted, kept for the comparison with each further operand.
  std::vector<std::string> read;
  for (const std::string& path : ctx.args.operands) {
    // Compares the files themselves and not the spelling, so "a.log" and "./a.log" match. The
    // error_code overload does not throw; a path that cannot be looked up, such as a page not
    // written yet, counts as different.
    const auto sameAs = [&](const std::string& other) {
      std::error_code ec;
      return std::filesystem::equivalent(path, other, ec) && !ec;
    };
    // The same log given twice (or through a link) would count its units twice.
    if (const auto same = std::find_if(read.begin(), read.end(), sameAs); same != read.end()) {
      ctx.console.note(printable(path) + " is the same file as " + printable(*same) + "; it is read once");
      continue;
    }
    // The page written over a log would destroy the production record.
    if (htmlOut && sameAs(*htmlOut))
      fail(kExitUsage, "--html " + printable(*htmlOut) + " would overwrite the log " + printable(path));
    // Comes before the lines, as addLine and addDamagedLine name no log: what follows belongs to
    // the one started last.
    builder.startLog(path);
    std::string error;
    // A damaged line is counted with its number and the reading goes on; a failure of the reading
    // itself ends the command, so no report is made from part of a log.
    if (!forEachCheckedLine(
            path, [&](JsonValue&& object, int number) { builder.addLine(object, number); },
            [&](int number) { builder.addDamagedLine(number); }, error))
      fail(kExitFileError, error);
    read.push_back(path);
  }
  if (!ctx.globals.database.empty()) {
    // The line's records, read page by page, counted as one more log.
    LineDatabase db;
    std::string error;
    // The schema is checked once the connection stands, and error holds the message of whichever
    // step failed. A refusal gets the usage exit code, other problems the file one.
    if (!db.connect(ctx.globals.database, error) || !db.checkSchema(error))
      fail(db.problem() == DbProblem::Refused ? kExitUsage : kExitFileError, "cannot use the database: " + error);
    builder.startLog("database " + ctx.globals.database);
    // Records have no line number, so their place in reading order stands in for it in the skipped
    // lists.
    int number = 0;
    if (!db.forEachRecord(
            [&](const std::string& text) {
              // Counted before parsing, so that a bad record uses up a number too: if the second
              // one does not parse, the list says 2.
              ++number;
              // Valid JSON that is not an object, such as a bare number, is counted as damaged as
              // well.
              if (std::optional<JsonValue> object = parseJson(text); object && object->isObject())
                builder.addLine(*object, number);
              else
                builder.addDamagedLine(number);
            },
            error))
      fail(kExitFileError, "cannot read the database: " + error);
  }
  // Called after the last source, as the totals and rates span the logs and the database together.
  const YieldReport report = builder.finish();

  for (const YieldLogSummary& log : report.logs)
    if (!log.damagedLines.empty() || !log.refusedLines.empty())
      ctx.console.note(printable(log.log) + ": skipped " + skippedText(log));

  if (htmlOut) {
    // The page is saved before any result goes out, so a failed save ends the command without a
    // report that seems complete.
    std::string error;
    if (!saveTextAtomically(*htmlOut, reportPage(report), error))
      fail(kExitFileError, "cannot write " + printable(*htmlOut) + ": " + error);
  }
  reportJson(ctx.out, report);
  // The JSON gets the path as given; the console line below shows it through printable.
  if (htmlOut) ctx.out.set("html", *htmlOut);
  printReport(ctx.console, report);
  if (htmlOut) {
    ctx.console.result("");
    ctx.console.result("wrote " + printable(*htmlOut));
  }
  // Failed units, skipped lines and an empty report do not change the exit code: it tells that the
  // report was made, not how the production went.
  return kExitPass;
}

}  // namespace qim::cli
