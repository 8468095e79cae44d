// SPDX-License-Identifier: Apache-2.0
// What the import refuses before anything is sent, written or reserved: every
// line the download would stop at or the programmer would refuse, data the
// programmer cannot place, and damaged record checksums. The download drops
// each line's checksum and sends the rest as it stands, so a damaged line
// found later would be programmed or would stall the transfer.
//
// Every path that takes an image (the main window's import, the tool's
// download, info, export and merge, the station, the configuration window's
// open) reads it with readImageFile and asks checkImportLines, so one file
// gets one verdict and one message everywhere.
//
// Addresses are the 16-bit load offsets. Extended address records (types 02
// and 04) only decide whether the data lies in one 64 KiB segment: an image
// whose data all lies in one segment loads at its offsets whatever the
// segment's base; data spread over two segments would overlap or reorder
// when read by offsets, and is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/HexRecord.h"

namespace qim {

// Longest record line the download supports (44 data bytes).
constexpr std::size_t kMaxImportLineLength = 99;

// Most lines an image file may have. An image of the whole 64 KiB address
// space written one byte per record, with an extended address record or a
// blank line beside every record, stays near 2 x 65536 lines; a file with
// more than twice that is not an image the programmer can take, and reading
// it as lines would only cost memory.
constexpr std::size_t kMaxImageLines = 4 * 65536;

enum class ImportProblemKind {
  None,
  LineTooLong,       // more than 99 characters
  NotRecordLine,     // a line that is neither blank nor a record (a comment, NUL bytes)
  RecordShort,       // a record cut short: no full header, or fewer characters than its length byte says
  NotHexDigit,       // a record character that is not a hex digit
  TrailingText,      // characters after a record's checksum other than blanks
  RecordChecksum,    // a record whose checksum does not match
  EmptyDataRecord,   // a data record without data bytes
  DataPastEnd,       // a data record running past address 0xFFFF
  ExtendedAddressMalformed,  // a type 02 or 04 record that does not hold two bytes
  SegmentBaseUnaligned,      // data under a segment base that is not a multiple of 64 KiB
  SegmentsDiffer,            // data in two 64 KiB segments
  TagOutOfOrder,     // a tag record the download or the programmer refuses where it stands
  QimRecordMalformed,       // the QIM record is not n + m + 23 bytes with n <= 6, m <= 8, key 1..254
  QimRecordMissing,         // a production file with digest but without QIM record
  UserCodeRecordMalformed,  // the user-code record is not one the user-code rules build
  NoData,            // no data record at all: the programmer has nothing to store
};

struct [[nodiscard]] ImportProblem {
  ImportProblemKind kind = ImportProblemKind::None;
  std::size_t line = 0;  // 1-based; 0 when the problem is the file as a whole
  std::string detail;    // for people: names the line and what is wrong with it
  explicit operator bool() const { return kind != ImportProblemKind::None; }
};

// The first problem of the file's lines, in line order; kind None when there
// is none. Blank lines (empty or only spaces and tabs) are passed over, as
// the download passes over them.
ImportProblem checkImportLines(const std::vector<std::string>& lines);

// Reads an image file as lines (readFileBytes, then splitTextLines): false
// with error when it cannot be read, is too large, or has more than
// kMaxImageLines lines (counted before any line is made). With md5Hex, also
// the MD5 of the bytes read, in lower-case hex, so a caller that names the
// file by its digest names the very bytes it checked.
[[nodiscard]] bool readImageFile(const std::string& path, TextLines& out, std::string& error, std::string* md5Hex = nullptr);

}  // namespace qim
