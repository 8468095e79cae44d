// SPDX-License-Identifier: Apache-2.0
// The S-record reader on any text, then the records made from what it read:
// whatever it takes must come out as lines the import check accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/ImageData.h"
#include "files/ImportCheck.h"
#include "files/SRecordReader.h"

using namespace qim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TextLines text;
  if (!splitTextLinesBounded(bytes, kMaxImageLines, text)) return 0;
  std::vector<ImageChunk> chunks;
  if (readSRecords(text.lines, chunks)) return 0;
  TextLines lines;
  if (imageChunksToRecords(std::move(chunks), lines)) return 0;
  if (checkImportLines(lines.lines)) std::abort();
  return 0;
}
