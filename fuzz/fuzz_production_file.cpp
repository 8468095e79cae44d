// SPDX-License-Identifier: Apache-2.0
// Production-file reading: the kind of file, its digest, its tag records
// (QIM record, password, key) and the import's line check; plus the body
// cipher both ways on every line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/HexRecord.h"
#include "files/ImportCheck.h"
#include "files/ProductionFile.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const TextLines text = splitTextLines(std::string(reinterpret_cast<const char*>(data), size));
  const auto& lines = text.lines;

  volatile unsigned sink = unsigned(detectFileKind(lines));
  sink = sink + verifyDigest(lines, text.endsWithLineBreak);
  if (!lines.empty()) {
    Md5Digest stored{};
    sink = sink + readStoredDigest(lines.front(), stored);
  }

  const std::vector<uint8_t> qim = findQimPayload(lines);
  std::string error;
  if (const auto record = parseQimPayload(qim, &error)) {
    if (record->password.size() != record->passwordLength) std::abort();
    if (record->reserved.size() > kMaxQimReservedLength) std::abort();
    // The writer's payload from what was read reads back the same.
    const std::vector<uint8_t> again = buildQimPayload(record->password, record->reserved, record->configBlock);
    if (record->passwordLength <= kMaxFilePasswordLength && again != qim) std::abort();
  }
  const FilePassword password = readFilePassword(qim);
  if (password.characters.size() > kMaxFilePasswordLength) std::abort();
  sink = sink + qimPayloadKey(qim);

  // The same bytes taken as a payload directly.
  const std::vector<uint8_t> raw(data, data + std::min<std::size_t>(size, 64));
  (void)parseQimPayload(raw, &error);
  (void)readFilePassword(raw);

  if (const ImportProblem problem = checkImportLines(lines)) {
    // A problem names its line, except the two about the file as a whole.
    const bool wholeFile =
        problem.kind == ImportProblemKind::QimRecordMissing || problem.kind == ImportProblemKind::NoData;
    if (problem.line > lines.size() || (problem.line == 0) != wholeFile) std::abort();
  }

  const uint8_t key = size ? data[0] : 1;
  for (const std::string& line : lines) {
    sink = sink + unsigned(decipheredBodyLine(line, key).size());
    sink = sink + unsigned(encipheredBodyLine(line, key).size());
  }
  (void)sink;
  return 0;
}
