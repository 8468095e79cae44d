// SPDX-License-Identifier: Apache-2.0
// Production logs as the yield report reads them: any bytes as log text. The
// check of each line keeps most mutations out of the record reader, so every
// line is also read as plain JSON and given to the record reader directly.
// Invariants: a record that reads is written and read back unchanged; a
// checked line of any object reads back as that object; the report's
// figures add up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "production/ChipRecord.h"
#include "production/SyncedLines.h"
#include "production/YieldReport.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  YieldLog rechecked{"rechecked", {}};
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const auto object = parseJson(line);
    if (!object || !object->isObject()) continue;
    if (const auto record = chipRecordFromJson(*object)) {
      const JsonValue written = chipRecordJson(*record);
      const auto again = chipRecordFromJson(*parseJson(written.dump()));
      if (!again || chipRecordJson(*again).dump() != written.dump()) std::abort();
    }
    if (object->members()->empty() || object->find("crc32")) continue;
    const auto back = readCheckedLine(checkedLine(*object));
    if (!back || back->dump() != object->dump()) std::abort();
    rechecked.lines.objects.push_back(*back);
    rechecked.lines.objectLines.push_back(number);
  }

  const YieldReport asGiven = buildYieldReport({{"log", readCheckedLinesText(text)}}, std::nullopt);
  const YieldReport report = buildYieldReport({rechecked}, std::nullopt);
  for (const YieldReport* r : {&asGiven, &report}) {
    if (r->total.passes + r->total.failures != r->total.units) std::abort();
    int64_t byKind = 0;
    for (const auto& [kind, count] : r->failuresByKind) byKind += count;
    if (byKind != r->total.failures) std::abort();
  }
  return 0;
}
