// SPDX-License-Identifier: Apache-2.0
// The user information code text in both modes. Every record built must be
// one the import takes back from a production file: the writer and the
// readers follow the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devices/ConfigState.h"
#include "devices/UserCodeRecord.h"
#include "files/ImportCheck.h"
#include "files/ProductionFile.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool hexMode = data[0] & 1;
  const uint8_t reduced = (data[0] >> 1) & 1;
  const uint8_t mode = (data[0] & 4) ? kUserCodeRolling : kUserCodeFixed;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const UserCodeResult r = buildUserCodeRecord(text, hexMode, mode, reduced);
  if (r.outcome != UserCodeOutcome::Record) {
    if (!r.payload.empty()) std::abort();
    return 0;
  }
  // Mode byte, prefix length, prefix, code bytes (at least one in decimal mode).
  if (r.payload.size() < 2 || std::size_t(2) + r.payload[1] > r.payload.size()) std::abort();
  if (!hexMode && std::size_t(2) + r.payload[1] == r.payload.size()) std::abort();
  // A lone user-code record is no production file: the check may refuse
  // the record's place or the file as a whole, never the record itself.
  const std::vector<std::string> file = {userCodeRecordLine(r.payload)};
  if (const ImportProblem problem = checkImportLines(file)) {
    if (problem.kind != ImportProblemKind::TagOutOfOrder && problem.kind != ImportProblemKind::QimRecordMissing &&
        problem.kind != ImportProblemKind::NoData)
      std::abort();
  }
  return 0;
}
