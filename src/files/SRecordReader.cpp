// SPDX-License-Identifier: Apache-2.0
#include "files/SRecordReader.h"

#include "files/MessageText.h"
#include "text/HexText.h"

namespace qim {

namespace {

// Only spaces and tabs are dropped, so padding after the checksum does not count as trailing text;
// another stray character at the end stays and fails the hex digit check.
std::size_t trimmedSize(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return end;
}

// Address bytes of each record type; 0 for the reserved S4.
int addressBytes(char type) {
  switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
  }
}

}  // namespace

// The first line that is not blank decides alone; with no such line the answer is false.
bool looksLikeSRecords(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (isBlankLine(line)) continue;
    return line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9';
  }
  return false;
}

// Each line passes its checks in a fixed order, since each makes the next read possible: minimum
// size, type, hex digits, count against size, checksum. The first failure ends the read and leaves
// out untouched.
ImportProblem readSRecords(const std::vector<std::string>& lines, std::vector<ImageChunk>& out) {
  std::vector<ImageChunk> chunks;
  uint64_t dataRecords = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (isBlankLine(line)) continue;
    if (line[0] != 'S')
      return {ImportProblemKind::NotRecordLine, i + 1, lineText(i) + " is not an S-record (it does not start with 'S')"};
    const std::size_t size = trimmedSize(line);
    if (size < 4)
      return {ImportProblemKind::RecordShort, i + 1, lineText(i) + " is cut short: an S-record has at least 4 characters"};
    const char type = line[1];
    const int addressSize = addressBytes(type);
    // Covers S4 as well as a second character that is not a digit.
    if (addressSize == 0)
      return {ImportProblemKind::UnknownRecordType, i + 1,
              lineText(i) + " is an S-record of type " + characterText(type) + ", which is not S0 to S3 or S5 to S9"};
    for (std::size_t k = 2; k < size; ++k)
      if (hexDigitValue(line[k]) < 0)
        return {ImportProblemKind::NotHexDigit, i + 1,
                lineText(i) + " holds " + characterText(line[k]) + " at character " + std::to_string(k + 1) +
                    ", which is not a hex digit"};
    const std::size_t count = hexByteAt(line, 2);
    // The count covers address, data and checksum, two digits per byte. A count of 05 on an S1
    // record means 2 address, 2 data and 1 checksum byte, so the line must be 4 + 10 = 14
    // characters long.
    const std::size_t recordEnd = 4 + 2 * count;
    if (count < std::size_t(addressSize) + 1)
      return {ImportProblemKind::RecordShort, i + 1,
              lineText(i) + ": its count of " + std::to_string(count) + " bytes cannot hold its address and checksum"};
    if (size < recordEnd)
      return {ImportProblemKind::RecordShort, i + 1, lineText(i) + " is shorter than its count says"};
    if (size > recordEnd)
      return {ImportProblemKind::TrailingText, i + 1, lineText(i) + " is longer than its count says"};
    // The sum takes in the count byte and stops before the checksum. For S1 with 05 00 10 01 02 it
    // is 0x18, and the low byte of its complement, 0xE7, must be the checksum.
    unsigned sum = 0;
    for (std::size_t k = 0; k < count; ++k) sum += hexByteAt(line, 2 + 2 * k);
    if (uint8_t(~sum) != hexByteAt(line, 2 + 2 * count))
      return {ImportProblemKind::RecordChecksum, i + 1, lineText(i) + " has a wrong record checksum"};

    uint64_t address = 0;
    for (int k = 0; k < addressSize; ++k) address = address << 8 | hexByteAt(line, 4 + 2 * std::size_t(k));
    if (type == '1' || type == '2' || type == '3') {
      ImageChunk chunk;
      chunk.address = address;
      chunk.where = lineText(i);
      const std::size_t dataBytes = count - std::size_t(addressSize) - 1;
      chunk.bytes.reserve(dataBytes);
      for (std::size_t k = 0; k < dataBytes; ++k) chunk.bytes.push_back(hexByteAt(line, 4 + 2 * (addressSize + k)));
      if (chunk.bytes.empty())
        return {ImportProblemKind::EmptyDataRecord, i + 1, lineText(i) + " is a data record without data bytes"};
      chunks.push_back(std::move(chunk));
      ++dataRecords;
    } else if (type == '5' || type == '6') {
      // In a count record the address field holds the count. It is compared with the data records
      // read so far, not with the total of the file.
      if (address != dataRecords)
        return {ImportProblemKind::RecordCountMismatch, i + 1,
                lineText(i) + ": the count record says " + std::to_string(address) + " data records, the file has " +
                    std::to_string(dataRecords) + " before it; a record is missing or was added"};
    }
  }
  // Reached only when every line passed, so the caller gets all pieces or none.
  out = std::move(chunks);
  return {};
}

}  // namespace qim
