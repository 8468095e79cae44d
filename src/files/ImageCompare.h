// SPDX-License-Identifier: Apache-2.0
// Whether a chip holds an image: the image's data bytes at their 16-bit
// offsets (where the programmer puts them), the chip's bytes as its
// read-back lines give them, and the ranges where the two differ. Only the
// image's own bytes count: a gap in the image may hold anything on the chip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qim {

// The data an image puts into the 64 KiB the programmer loads.
struct OffsetImage {
  uint32_t segmentBase = 0;          // the full address of offset 0 (the image's one segment)
  std::vector<uint8_t> bytes;        // 64 KiB
  std::vector<bool> present;         // which offsets the image gives
  std::size_t count = 0;             // how many it gives
};

// The data records of lines that passed the import check (checkImportImage),
// a later record over an earlier one as the download writes them; the body
// of an enciphered production file is deciphered with its QIM record's key.
OffsetImage offsetImageOf(const std::vector<std::string>& lines);

// What the chip's read-back lines say (":" count, offset, type, data, sum;
// a line cut short gives the bytes it holds).
struct ChipBytes {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
  std::vector<bool> read = std::vector<bool>(0x10000, false);
};
ChipBytes chipBytesOf(const std::vector<std::string>& readBackLines);

// A run of consecutive image offsets where the chip does not hold the
// image's bytes (or holds nothing read back).
struct DifferingRange {
  uint32_t first = 0, last = 0;  // offsets, inclusive
  uint8_t imageByte = 0;         // at `first`
  uint8_t chipByte = 0;          // at `first`, when read
  bool read = true;              // false: the chip's bytes there were not read back
  std::size_t size() const { return last - first + 1; }
};

// In offset order. A range ends where the image has a gap, where the chip
// holds the image's byte again, or where read-back begins or ends.
std::vector<DifferingRange> differingRanges(const OffsetImage& image, const ChipBytes& chip);

}  // namespace qim
