// SPDX-License-Identifier: Apache-2.0
#include "files/ImageCompare.h"

#include "files/HexRecord.h"
#include "files/ProductionFile.h"
#include "text/HexText.h"

namespace qim {

// Lays an image and a chip's read-back lines into 64 KiB arrays indexed by 16-bit offset, then
// walks both once to collect the ranges that differ. Separate presence flags, not byte values,
// tell whether a side gave an offset, so an image byte equal to the 0xFF filler still counts.
OffsetImage offsetImageOf(const std::vector<std::string>& lines) {
  OffsetImage image;
  image.bytes.assign(0x10000, 0xFF);
  image.present.assign(0x10000, false);
  const bool enciphered = detectFileKind(lines) == FileKind::Digest;
  const uint8_t key = enciphered ? qimPayloadKey(findQimPayload(lines)) : 0;
  bool baseSeen = false;
  uint32_t base = 0;
  for (const std::string& raw : lines) {
    if (!isRecordLine(raw) || raw.size() < 11) continue;
    const RecordHeader h = readRecordHeader(raw);
    if (h.type == kRecordSegmentBase || h.type == kRecordLinearBase) {
      if (h.length == 2) {
        const uint32_t value = uint32_t(recordDataByte(raw, 0)) << 8 | recordDataByte(raw, 1);
        // A value of 1000H gives base 10000H from a segment record, but 10000000H from a linear
        // one.
        base = h.type == kRecordSegmentBase ? value << 4 : value << 16;
      }
      continue;
    }
    if (!isDataRecordType(h.type)) continue;
    const std::string line = enciphered ? decipheredBodyLine(raw, key) : raw;
    if (!baseSeen) {
      image.segmentBase = base & 0xFFFF0000u;
      baseSeen = true;
    }
    for (std::size_t k = 0; k < h.length && 9 + 2 * k + 2 <= line.size(); ++k) {
      const uint32_t offset = uint32_t(h.offset) + uint32_t(k);
      if (offset > 0xFFFF) break;
      // Tested before the flag is set, so an offset given by two records counts once.
      if (!image.present[offset]) ++image.count;
      image.present[offset] = true;
      image.bytes[offset] = recordDataByte(line, k);
    }
  }
  return image;
}

ChipBytes chipBytesOf(const std::vector<std::string>& readBackLines) {
  ChipBytes chip;
  for (const std::string& line : readBackLines) {
    if (line.size() < 11 || line[0] != ':') continue;
    const RecordHeader h = readRecordHeader(line);
    // The last two digits are the line's sum; the data come before them.
    const std::size_t held = (line.size() - 11) / 2;
    // A line of 15 characters holds (15 - 11) / 2 = 2 data bytes, even when its length byte says
    // 16.
    const std::size_t n = std::min<std::size_t>(h.length, held);
    for (std::size_t k = 0; k < n; ++k) {
      const uint32_t offset = uint32_t(h.offset) + uint32_t(k);
      if (offset > 0xFFFF) break;
      chip.bytes[offset] = recordDataByte(line, k);
      chip.read[offset] = true;
    }
  }
  return chip;
}

std::vector<DifferingRange> differingRanges(const OffsetImage& image, const ChipBytes& chip) {
  std::vector<DifferingRange> ranges;
  bool open = false;
  for (uint32_t offset = 0; offset < 0x10000; ++offset) {
    const bool differs =
        image.present[offset] && (!chip.read[offset] || chip.bytes[offset] != image.bytes[offset]);
    if (!differs) {
      open = false;
      continue;
    }
    // Unread and wrong bytes never share a range: with 10 and 11 unread and 12 read but different,
    // the result is 10 to 11 and 12 to 12.
    if (open && ranges.back().read == chip.read[offset]) {
      ranges.back().last = offset;
      continue;
    }
    ranges.push_back({offset, offset, image.bytes[offset], chip.bytes[offset], chip.read[offset]});
    open = true;
  }
  return ranges;
}

}  // namespace qim
