// SPDX-License-Identifier: Apache-2.0
// The yield report as the JSON members that `report --json` prints and the
// dashboard's /api/v1/report serves: one function, so both are the same
// bytes over the same records.
#pragma once

#include "production/YieldReport.h"
#include "text/Json.h"

namespace qim::cli {

// Adds the report's members to `out` (after "command", before "result").
void reportJson(JsonValue& out, const YieldReport& r);

// The whole object `report --json` prints for a report that passed:
// {"command":"report", the report's members, "result":"pass","exit_code":0},
// dumped, with its line break.
std::string reportJsonText(const YieldReport& r);

}  // namespace qim::cli
