// SPDX-License-Identifier: Apache-2.0
// Images the import refuses, each a small file (Intel HEX, S-records, ELF),
// with the verdict every path that takes an image must give: the kind of problem, the line it names and
// the words of the message. The unit, tool and window tests run the same
// list, so a path that judges a file differently shows up at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/HexRecord.h"
#include "image_writers.h"
#include "files/ImportCheck.h"
#include "text/HexText.h"

namespace importcases {

using qim::dataRecordLine;
using qim::kEndRecordLine;
using qim::linearBaseRecordLine;
using qim::recordLine;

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
  const std::string first = dataRecordLine(0x0000, {0x11, 0x22, 0x33, 0x44});
  std::string nonHex = dataRecordLine(0x0010, {0xAB, 0xCD, 0xEF, 0x01});
  nonHex.replace(9, 8, "XXXXXXXX");
  std::string badSum = dataRecordLine(0x0010, {5, 6});
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  std::string badSrec = imagewriters::sRecord('1', 2, 0x10, {5, 6});
  badSrec.back() = badSrec.back() == '0' ? '1' : '0';
  return {
      {"non-hex-data", crlf({first, nonHex, kEndRecordLine}), K::NotHexDigit, 2, "line 2 holds 'X' at character 10"},
      {"wrong-checksum", crlf({first, badSum, kEndRecordLine}), K::RecordChecksum, 2, "line 2 has a wrong record checksum"},
      {"truncated-line", crlf({first, dataRecordLine(0x0010, {1, 2, 3, 4}).substr(0, 13), kEndRecordLine}), K::RecordShort, 2,
       "line 2 is shorter than its record length says"},
      {"cut-header", crlf({first, ":0400", kEndRecordLine}), K::RecordShort, 2, "line 2 is cut short"},
      {"nul-bytes", crlf({first, std::string(3, '\0'), kEndRecordLine}), K::NotRecordLine, 2,
       "line 2 is not a record line (it holds a NUL byte)"},
      {"nul-after-record", crlf({first + std::string(1, '\0'), kEndRecordLine}), K::TrailingText, 1,
       "line 1 holds a NUL byte after its record's checksum"},
      {"comment-line", crlf({"; made by the linker", first, kEndRecordLine}), K::NotRecordLine, 1,
       "line 1 is not a record line (it does not start with ':')"},
      {"too-long-line", crlf({first, ":" + std::string(99, '0')}), K::LineTooLong, 2, "line 2 has 100 characters"},
      {"past-end", crlf({first, dataRecordLine(0xFFF8, std::vector<uint8_t>(16, 0xAB)), kEndRecordLine}), K::DataPastEnd, 2,
       "line 2: 16 bytes at FFF8H run past the end of the address space (FFFFH)"},
      {"zero-length-record", crlf({first, dataRecordLine(0x0010, {}), kEndRecordLine}), K::EmptyDataRecord, 2,
       "line 2 is a data record without data bytes"},
      {"empty-file", "", K::NoData, 0, "the file holds no data records"},
      {"end-record-only", crlf({kEndRecordLine}), K::NoData, 0, "the file holds no data records"},
      {"two-segments", crlf({linearBaseRecordLine(0x0800), first, linearBaseRecordLine(0x0801), dataRecordLine(0x0000, {0x55}), kEndRecordLine}),
       K::SegmentsDiffer, 4, "line 4: the data at 08010000H lies in another 64 KiB segment than the data at 08000000H"},
      {"unaligned-segment-base", crlf({recordLine(qim::kRecordSegmentBase, 0, {0x08, 0x00}), first, kEndRecordLine}), K::SegmentBaseUnaligned, 2,
       "line 2: the data at 00008000H would be loaded at 0000H"},
      {"short-extended-address", crlf({recordLine(qim::kRecordLinearBase, 0, {0x08}), first, kEndRecordLine}), K::ExtendedAddressMalformed, 1,
       "line 1: an extended address record holds 1 bytes instead of 2"},
      {"tag-in-plain-image", crlf({first, ":0000002251494D", kEndRecordLine}), K::TagOutOfOrder, 2,
       "line 2: a QIM record must follow the file's digest or marker record"},
      // The other formats, told by their content whatever the file's name.
      {"srec-wrong-checksum", imagewriters::sRecord('1', 2, 0, {1, 2}) + "\n" + badSrec + "\n", K::RecordChecksum, 2,
       "line 2 has a wrong record checksum"},
      {"srec-two-segments",
       imagewriters::sRecordFile({{0x08000000, {1, 2, 3}}, {0x08010000, {4, 5, 6}}}), K::SegmentsDiffer, 0,
       "line 3: the data at 08010000H lies in another 64 KiB segment than the data at 08000000H (line 2)"},
      {"elf-overlapping-segments",
       imagewriters::elfFile({{1, 0x08000000, 0, std::vector<uint8_t>(32, 1)}, {1, 0x08000010, 0, {2}}}),
       K::SegmentsOverlap, 0, "program header 1: the data at 08000010H to 08000010H overlaps the data of program header 0"},
      {"elf-flash-and-ram",
       imagewriters::elfFile({{1, 0x08000000, 0, {1, 2}}, {1, 0x20000000, 0, {3, 4}}}), K::SegmentsDiffer, 0,
       "program header 1: the data at 20000000H lies in another 64 KiB segment than the data at 08000000H"},
  };
}

}  // namespace importcases
