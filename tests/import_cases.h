// SPDX-License-Identifier: Apache-2.0
// Images the import refuses, each a small file, with the verdict every path
// that takes an image must give: the kind of problem, the line it names and
// the words of the message. The unit, tool and window tests run the same
// list, so a path that judges a file differently shows up at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/ImportCheck.h"
#include "text/HexText.h"

namespace importcases {

// A record line with a correct checksum.
inline std::string recordLine(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  std::string line = ":" + qim::hex2(uint8_t(data.size())) + qim::hex4(address) + qim::hex2(type);
  unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
  for (uint8_t b : data) {
    line += qim::hex2(b);
    sum += b;
  }
  return line + qim::hex2(uint8_t(0x100 - (sum & 0xFF)));
}

inline std::string dataLine(uint16_t address, const std::vector<uint8_t>& data) { return recordLine(0, address, data); }

// An extended linear address record: the upper 16 bits of what follows.
inline std::string linearBase(uint16_t upper) { return recordLine(4, 0, {uint8_t(upper >> 8), uint8_t(upper)}); }

inline const std::string kEndLine = ":00000001FF";

inline std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

struct RefusedImage {
  std::string name;  // also a file name: letters, digits and '-'
  std::string text;  // the file's bytes
  qim::ImportProblemKind kind;
  std::size_t line;     // 1-based, 0 for the file as a whole
  std::string mention;  // words the message holds
};

inline std::vector<RefusedImage> refusedImages() {
  using K = qim::ImportProblemKind;
  const std::string first = dataLine(0x0000, {0x11, 0x22, 0x33, 0x44});
  std::string nonHex = dataLine(0x0010, {0xAB, 0xCD, 0xEF, 0x01});
  nonHex.replace(9, 8, "XXXXXXXX");
  std::string badSum = dataLine(0x0010, {5, 6});
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  return {
      {"non-hex-data", crlf({first, nonHex, kEndLine}), K::NotHexDigit, 2, "line 2 holds 'X' at character 10"},
      {"wrong-checksum", crlf({first, badSum, kEndLine}), K::RecordChecksum, 2, "line 2 has a wrong record checksum"},
      {"truncated-line", crlf({first, dataLine(0x0010, {1, 2, 3, 4}).substr(0, 13), kEndLine}), K::RecordShort, 2,
       "line 2 is shorter than its record length says"},
      {"cut-header", crlf({first, ":0400", kEndLine}), K::RecordShort, 2, "line 2 is cut short"},
      {"nul-bytes", crlf({first, std::string(3, '\0'), kEndLine}), K::NotRecordLine, 2,
       "line 2 is not a record line (it holds a NUL byte)"},
      {"nul-after-record", crlf({first + std::string(1, '\0'), kEndLine}), K::TrailingText, 1,
       "line 1 holds a NUL byte after its record's checksum"},
      {"comment-line", crlf({"; made by the linker", first, kEndLine}), K::NotRecordLine, 1,
       "line 1 is not a record line (it does not start with ':')"},
      {"too-long-line", crlf({first, ":" + std::string(99, '0')}), K::LineTooLong, 2, "line 2 has 100 characters"},
      {"past-end", crlf({first, dataLine(0xFFF8, std::vector<uint8_t>(16, 0xAB)), kEndLine}), K::DataPastEnd, 2,
       "line 2: 16 bytes at FFF8H run past the end of the address space (FFFFH)"},
      {"zero-length-record", crlf({first, dataLine(0x0010, {}), kEndLine}), K::EmptyDataRecord, 2,
       "line 2 is a data record without data bytes"},
      {"empty-file", "", K::NoData, 0, "the file holds no data records"},
      {"end-record-only", crlf({kEndLine}), K::NoData, 0, "the file holds no data records"},
      {"two-segments", crlf({linearBase(0x0800), first, linearBase(0x0801), dataLine(0x0000, {0x55}), kEndLine}),
       K::SegmentsDiffer, 4, "line 4: the data at 08010000H lies in another 64 KiB segment than the data at 08000000H"},
      {"unaligned-segment-base", crlf({recordLine(2, 0, {0x08, 0x00}), first, kEndLine}), K::SegmentBaseUnaligned, 2,
       "line 2: the data at 00008000H would be loaded at 0000H"},
      {"short-extended-address", crlf({recordLine(4, 0, {0x08}), first, kEndLine}), K::ExtendedAddressMalformed, 1,
       "line 1: an extended address record holds 1 bytes instead of 2"},
      {"tag-in-plain-image", crlf({first, ":0000002251494D", kEndLine}), K::TagOutOfOrder, 2,
       "line 2: a QIM record must follow the file's digest or marker record"},
  };
}

}  // namespace importcases
