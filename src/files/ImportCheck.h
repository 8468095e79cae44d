// SPDX-License-Identifier: Apache-2.0
// What the import refuses before anything is sent, written or reserved: every
// line the download would stop at or the programmer would refuse, data the
// programmer cannot place, and damaged record checksums. The download drops
// each line's checksum and sends the rest as it stands, so a damaged line
// found later would be programmed or would stall the transfer.
//
// Every path that takes an image (the main window's import, the tool's
// download, info, export and merge, the station, the configuration window's
// open) reads it with readImageFile and asks checkImportImage, so one file
// gets one verdict and one message everywhere. An image in another format
// (ELF, S-records, raw binary: files/ImageFormat.h) is turned into Intel HEX
// record lines as it is read (files/ImageData.h) and then checked as those.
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
#include "files/ImageFormat.h"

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
  // Found by the readers of the other formats:
  SegmentsOverlap,      // data given twice for one address (ELF segments, S-records)
  UnknownRecordType,    // an S-record of the reserved type S4, or not a digit
  RecordCountMismatch,  // an S5 or S6 count that differs from the data records before it
  ElfMalformed,         // an ELF file that is damaged, cut short or not an executable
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

// An image file as every path takes it: Intel HEX record lines, the file's
// own or made from its format's data.
struct ImageFile {
  TextLines text;
  ImageFormat format = ImageFormat::IntelHex;
  // What the reader of another format refused (text is then empty).
  ImportProblem refused;
};

// Reads an image file (readFileBytes), tells its format by its content and
// makes its record lines: Intel HEX is split into lines (false with error
// when it has more than kMaxImageLines lines, counted before any line is
// made), the other formats are read and turned into records, or refused
// (image.refused). False with error when the file cannot be read or is too
// large. With md5Hex, also the MD5 of the bytes read, in lower-case hex, so
// a caller that names the file by its digest names the very bytes it
// checked.
[[nodiscard]] bool readImageFile(const std::string& path, ImageFile& out, std::string& error,
                                 const ImageReadOptions& options = {}, std::string* md5Hex = nullptr);

// The same from bytes already read.
[[nodiscard]] bool readImageBytes(const std::string& bytes, ImageFile& out, std::string& error,
                                  const ImageReadOptions& options = {});

// The verdict on an image read so: its reader's refusal, or else
// checkImportLines of its lines.
ImportProblem checkImportImage(const ImageFile& image);

}  // namespace qim
