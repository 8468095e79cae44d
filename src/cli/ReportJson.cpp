// SPDX-License-Identifier: Apache-2.0
#include "cli/ReportJson.h"

#include "cli/ExitCodes.h"

namespace qim::cli {

namespace {

// Turns a finished yield report into JSON, working out no figures beyond those the report's own
// methods give. reportJson() writes the members into an object the caller owns, and
// reportJsonText() wraps them in the opening and closing members of a passed command. Counts that
// carry a yield go through countsJson(), whose caller picks the yield's key, and addMembers() then
// lays them flat in the target object. A value the report lacks becomes null rather than a missing
// key, so readers can rely on the key being there.
JsonValue countsJson(const YieldCounts& c, const char* yieldKey) {
  JsonValue o = JsonValue::object();
  o.set("units", c.units);
  o.set("passes", c.passes);
  o.set("failures", c.failures);
  const auto bp = c.yieldBasisPoints();
  o.set(yieldKey, bp ? JsonValue(*bp) : JsonValue());
  return o;
}

// Merges one level deep, without a nested object. `from` must be a JSON object, because the result
// of members() is dereferenced unchecked; countsJson() always returns one.
void addMembers(JsonValue& to, const JsonValue& from) {
  for (const auto& [key, value] : *from.members()) to.set(key, value);
}

}  // namespace

void reportJson(JsonValue& out, const YieldReport& r) {
  JsonValue logs = JsonValue::array();
  for (const YieldLogSummary& log : r.logs) {
    JsonValue item = JsonValue::object();
    item.set("log", log.log);
    item.set("records", log.records);
    JsonValue damaged = JsonValue::array();
    for (const int n : log.damagedLines) damaged.push(n);
    JsonValue refused = JsonValue::array();
    for (const int n : log.refusedLines) refused.push(n);
    item.set("damaged_lines", damaged);
    item.set("refused_lines", refused);
    logs.push(item);
  }
  out.set("logs", logs);
  // The test is for presence, not for zero: a start of 0 ms is still written as a time, and only
  // an unset one gives null.
  out.set("since", r.sinceMs ? JsonValue(utcTimeText(*r.sinceMs)) : JsonValue());
  out.set("left_out_by_since", r.leftOutBySince);
  // The totals land at the top level of `out`, under a yield key of their own; programmers and
  // digests use "yield_bp" inside their items.
  addMembers(out, countsJson(r.total, "first_pass_yield_bp"));
  JsonValue kinds = JsonValue::object();
  // Only kinds present in the map get a member, so a reader must not expect every known kind here.
  for (const auto& [kind, n] : r.failuresByKind) kinds.set(chipFailureId(kind), n);
  out.set("failures_by_kind", kinds);
  JsonValue steps = JsonValue::object();
  steps.set("count", r.singleSteps.count);
  steps.set("passes", r.singleSteps.passes);
  steps.set("failures", r.singleSteps.failures);
  out.set("single_steps", steps);
  out.set("first_unit", r.firstUnitMs ? JsonValue(utcTimeText(*r.firstUnitMs)) : JsonValue());
  out.set("last_unit", r.lastUnitMs ? JsonValue(utcTimeText(*r.lastUnitMs)) : JsonValue());
  out.set("active_hours", r.activeHours);
  const auto rate = r.unitsPerHourX100();
  // Hundredths keep the rate free of fractions: 1250 stands for 12.50 units per hour.
  out.set("units_per_hour_x100", rate ? JsonValue(*rate) : JsonValue());
  out.set("hours_without_units_left_out", r.hoursWithoutUnitsLeftOut);
  JsonValue hours = JsonValue::array();
  for (const YieldHour& h : r.hours) {
    JsonValue item = JsonValue::object();
    item.set("start", utcTimeText(h.startMs));
    // Set one by one because countsJson() would also add a yield member, which the hours do not
    // have.
    item.set("units", h.counts.units);
    item.set("passes", h.counts.passes);
    item.set("failures", h.counts.failures);
    hours.push(item);
  }
  out.set("hours", hours);
  JsonValue programmers = JsonValue::array();
  for (const YieldProgrammer& p : r.programmers) {
    JsonValue item = JsonValue::object();
    item.set("host", p.host);
    item.set("programmer", p.programmer);
    addMembers(item, countsJson(p.counts, "yield_bp"));
    programmers.push(item);
  }
  out.set("programmers", programmers);
  JsonValue digests = JsonValue::array();
  for (const YieldDigest& d : r.digests) {
    JsonValue item = JsonValue::object();
    // An empty digest is written as null, so a reader need not treat "" as a special case.
    item.set("md5", d.md5.empty() ? JsonValue() : JsonValue(d.md5));
    JsonValue names = JsonValue::array();
    for (const std::string& n : d.names) names.push(n);
    item.set("files", names);
    JsonValue models = JsonValue::array();
    for (const std::string& m : d.models) models.push(m);
    item.set("models", models);
    item.set("more_files_or_models", d.moreNames);
    item.set("source_image", d.sourceImage);
    JsonValue settings = JsonValue::array();
    // Each set of settings stays an object of its own, so the same name with different values in
    // two sets does not collide.
    for (const ExportSettings& set : d.settings) {
      JsonValue one = JsonValue::object();
      for (const auto& [name, value] : set) one.set(name, value);
      settings.push(one);
    }
    item.set("settings", settings);
    item.set("more_settings", d.moreSettings);
    addMembers(item, countsJson(d.counts, "yield_bp"));
    digests.push(item);
  }
  out.set("digests", digests);
  out.set("skipped_lines", r.skippedLines());
}

std::string reportJsonText(const YieldReport& r) {
  // As main() finishes a command's object: "command" first, "result" and
  // "exit_code" last.
  JsonValue out = JsonValue::object();
  out.set("command", "report");
  reportJson(out, r);
  // The result and exit code are fixed, not derived from `r`, so call this only for a report that
  // succeeded.
  out.set("result", "pass");
  out.set("exit_code", kExitPass);
  return out.dump() + "\n";
}

}  // namespace qim::cli
