// SPDX-License-Identifier: Apache-2.0
// Record-line reading of any file: the line split (byte-order marks, UTF-16,
// the three line ends) and every record helper on every line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/HexRecord.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const TextLines text = splitTextLines(std::string(reinterpret_cast<const char*>(data), size));
  const auto& lines = text.lines;
  unsigned sink = 0;
  for (const std::string& line : lines) {
    if (!isRecordLine(line)) continue;
    const RecordHeader header = readRecordHeader(line);
    // Every data byte the length byte claims, and one past it.
    for (std::size_t i = 0; i <= header.length; ++i) sink += recordDataByte(line, i);
    sink += recordHasTag(line, kTagQim) + recordHasTag(line, kTagDigest) + recordHasTag(line, kTagUserCode);
    sink += unsigned(tagPayload(line).size());
    // Records that follow on the same line, as the window's grid reads them.
    for (std::size_t pos = line.find(':', 1); pos != std::string::npos; pos = line.find(':', pos + 1))
      sink += readRecordHeader(line, pos).length + recordDataByte(line, 0, pos);
  }
  for (std::size_t i = 0; i <= lines.size(); i = nextRecordLine(lines, i) + 1) ++sink;
  sink += endAddressScan(lines, lines.size());
  sink += unsigned(findQimPayload(lines).size());
  sink += unsigned(joinCrLf(lines, 1, text.endsWithLineBreak).size());
  if (!lines.empty()) sink += unsigned(joinCrLf(lines, 0, text.endsWithLineBreak).size());
  volatile unsigned keep = sink;
  (void)keep;
  return 0;
}
