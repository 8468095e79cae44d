// SPDX-License-Identifier: Apache-2.0
// How every reader of image files reads Intel HEX record lines: the hex digit
// rule, the record header, the next-record search, the end-address scan and
// the lookup of the production file's QIM record. Addresses are the 16-bit
// load offsets alone; extended address records have no effect here (the
// import check takes an image only when its data lies in one 64 KiB segment,
// so its offsets place it as its full addresses would).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/InputFile.h"
#include "text/HexText.h"

namespace qim {

// Record types that readers tell apart.
constexpr uint8_t kRecordData = 0x00;
constexpr uint8_t kRecordDataAlt = 0x20;  // treated exactly like 0x00
constexpr uint8_t kRecordTag = 0x22;      // production-file tag record
constexpr uint8_t kRecordEnd = 0x01;
constexpr uint8_t kRecordSegmentBase = 0x02;  // extended segment address: base = value x 16
constexpr uint8_t kRecordLinearBase = 0x04;   // extended linear address: base = value x 65536

inline bool isDataRecordType(uint8_t type) { return type == kRecordData || type == kRecordDataAlt; }

// ---- Writing record lines ---------------------------------------------------

// The most data bytes one record holds (its length is one byte).
constexpr std::size_t kMaxRecordDataBytes = 255;

// The record's checksum: the two's complement of the 8-bit sum of its length,
// both offset bytes, its type and its data, so that all of them and the
// checksum add up to 0 modulo 256.
uint8_t recordChecksum(uint8_t type, uint16_t offset, const uint8_t* data, std::size_t count);

// One record line without a line break: ':', length, offset (most significant
// byte first), type, data and checksum, all in upper-case hex. Every program
// part and test that generates record lines writes them here. More than
// kMaxRecordDataBytes bytes have no length byte: std::length_error.
std::string recordLine(uint8_t type, uint16_t offset, const uint8_t* data, std::size_t count);
inline std::string recordLine(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
  return recordLine(type, offset, data.data(), data.size());
}
inline std::string dataRecordLine(uint16_t offset, const std::vector<uint8_t>& data) {
  return recordLine(kRecordData, offset, data);
}
// The extended linear address record that sets the upper 16 address bits.
inline std::string linearBaseRecordLine(uint16_t upper) {
  return recordLine(kRecordLinearBase, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

// The end-of-file record.
constexpr char kEndRecordLine[] = ":00000001FF";

// ---- Reading record lines ---------------------------------------------------

// These three are inline: the import check, the download plan and the
// session read every line of an image through them.

// True when the line's first character is ':'.
inline bool isRecordLine(const std::string& line) { return !line.empty() && line[0] == ':'; }

// True when the line is empty or holds only spaces and tabs. Editors leave
// such lines (an empty last line above all); the download passes over them.
inline bool isBlankLine(const std::string& line) {
  for (const char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}

struct RecordHeader {
  uint8_t length = 0;   // record length byte
  uint16_t offset = 0;  // load offset, most significant first
  uint8_t type = 0;
};

// readRecordHeader of a line that ends inside the header: a digit past its
// end reads as an invalid one.
RecordHeader readShortRecordHeader(const std::string& line, std::size_t pos);

// Reads length, offset and type of a record whose ':' stands at pos.
// Inline, so that the fields stay in registers: returned from a call, the
// header is packed into memory field by field and read back at a wider
// width, a load that stalls (half of a download plan's time went there).
inline RecordHeader readRecordHeader(const std::string& line, std::size_t pos = 0) {
  if (pos + 9 > line.size()) return readShortRecordHeader(line, pos);
  // The whole header is in the line: eight digits without bounds checks.
  const char* d = line.data() + pos + 1;
  auto byte = [d](int i) {
    return static_cast<uint8_t>((16 * hexDigitValue(d[2 * i]) + hexDigitValue(d[2 * i + 1])) & 0xFF);
  };
  RecordHeader h;
  h.length = byte(0);
  h.offset = static_cast<uint16_t>(byte(1) << 8 | byte(2));
  h.type = byte(3);
  return h;
}

// Data byte `index` of the record whose ':' stands at pos (characters
// pos+9+2*index, pos+10+2*index).
uint8_t recordDataByte(const std::string& line, std::size_t index, std::size_t pos = 0);
// Data bytes first .. first + count - 1 of the record at 0 in line, into out;
// each as recordDataByte reads it.
void recordDataBytes(const std::string& line, std::size_t first, std::size_t count, uint8_t* out);

// The first line at or after start whose first character is ':'; the line
// count when there is none.
std::size_t nextRecordLine(const std::vector<std::string>& lines, std::size_t start);

// Walks line indices N..1 (index N reads as empty, line 0 is never examined)
// and returns the end (exclusive, at most 0xFFFF) of the last data record, as
// the import computes the download's end address (TransferState::endAddress).
uint16_t endAddressScan(const std::vector<std::string>& lines, std::size_t lineCount);

// Tag bytes "QIM", "AMD", "AMC", "AMT", "ASD".
constexpr uint8_t kTagQim[3] = {0x51, 0x49, 0x4D};
constexpr uint8_t kTagDigest[3] = {0x41, 0x4D, 0x44};
constexpr uint8_t kTagPlainMarker[3] = {0x41, 0x4D, 0x43};
constexpr uint8_t kTagAmt[3] = {0x41, 0x4D, 0x54};
constexpr uint8_t kTagUserCode[3] = {0x41, 0x53, 0x44};

// Tag of a tag record line: its data bytes 0..2 (characters 9..14).
bool recordHasTag(const std::string& line, const uint8_t (&tag)[3]);

// Payload of a tag record: `length` bytes from character 15.
std::vector<uint8_t> tagPayload(const std::string& line);

// Payload of the first QIM record of the file; empty when there is none.
std::vector<uint8_t> findQimPayload(const std::vector<std::string>& lines);

// A text file as an ordered list of lines, line terminators removed.
struct TextLines {
  std::vector<std::string> lines;
  bool endsWithLineBreak = false;
};

// Splits file bytes into lines: a byte-order mark selects UTF-8 or UTF-16
// (converted to UTF-8), otherwise bytes pass as they are; CR LF, LF and CR
// each end a line.
TextLines splitTextLines(const std::string& bytes);

// The same split, but false (out unchanged) when the text has more than
// maxLines lines; they are counted before any line is made.
[[nodiscard]] bool splitTextLinesBounded(const std::string& bytes, std::size_t maxLines, TextLines& out);

// The largest file any reader takes. An Intel HEX image of the 64 KiB
// address space, one byte per record and in UTF-16, stays near 2 MiB; a file
// far beyond that is not an image, and reading it whole would only cost memory.
constexpr std::size_t kMaxInputFileBytes = 16u << 20;

// Reads a whole regular file (files/InputFile.h: a FIFO, device or folder is
// refused without waiting). Returns false and fills error when it cannot be
// read or is larger than kMaxInputFileBytes.
[[nodiscard]] bool readFileBytes(const std::string& path, std::string& bytes, std::string& error);

// Reads and splits a text file.
[[nodiscard]] bool readTextFile(const std::string& path, TextLines& out, std::string& error);

// Text of lines first..end joined, each followed by CR LF; the last one only
// when endsWithLineBreak is true.
std::string joinCrLf(const std::vector<std::string>& lines, std::size_t first, bool endsWithLineBreak);

}  // namespace qim
