// SPDX-License-Identifier: Apache-2.0
#include "files/ImageDescription.h"

#include "devices/UserCodeRecord.h"
#include "files/HexRecord.h"
#include "files/ProductionFile.h"

namespace qim {

// Builds the description from lines already in memory; a plain image returns early with only its
// digest, and the scan for a user code stops at the first such record.
ImageDescription describeImage(std::string md5Hex, const std::vector<std::string>& lines) {
  ImageDescription out;
  out.md5 = std::move(md5Hex);
  if (detectFileKind(lines) == FileKind::PlainImage) return out;
  out.production = true;
  const std::vector<uint8_t> qim = findQimPayload(lines);
  // Key 0 leaves the field empty, so it reads as no key named.
  if (const uint8_t key = qimPayloadKey(qim); key != 0) out.key = key;
  for (const std::string& line : lines) {
    if (isRecordLine(line) && readRecordHeader(line).type == kRecordTag && recordHasTag(line, kTagUserCode)) {
      out.userCode = userCodeText(tagPayload(line));
      break;
    }
  }
  return out;
}

}  // namespace qim
