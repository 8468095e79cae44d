// SPDX-License-Identifier: Apache-2.0
#include "wire/Frames.h"

#include <algorithm>

namespace qim {

namespace {

// Two-word frames carry 4 in the length position whatever follows them.
constexpr uint8_t kTwoWordLength = 4;
// The start frame of a download says what kind of file follows, in two bytes.
constexpr std::size_t kStartFileKindPos = 25;  // 25..26
// The start frame of a firmware update is told apart by two bytes.
constexpr std::size_t kFirmwareStartMarkPos = 10;  // 10..11
constexpr uint8_t kFirmwareStartMark[2] = {0xBB, 0xCC};
// The custom calibration frame: its length, its marker, its four words.
constexpr uint8_t kCalibrationLength = 9;
constexpr std::size_t kCalibrationMarkerPos = 8;
constexpr std::size_t kCalibrationWordsPos = 9;  // 9..16, low byte first
// Response positions of read-back lines, results and progress.
constexpr std::size_t kLineCountPos = 67;
constexpr std::size_t kLineAddressPos = 69;  // 69..70
constexpr std::size_t kLineBytesPos = 71;
// Positions 70 to 77 mean different things in different answers, and the decoders do not check
// which answer the buffer holds: the caller must pick the matching one.
constexpr std::size_t kDoneKeyPos = 71;
constexpr std::size_t kDoneChecksumPos = 72;  // 72..73
constexpr std::size_t kDoneEndPos = 76;       // 76..77
constexpr std::size_t kStepProgressPos = 72;  // 72..73
constexpr std::size_t kChecksumPos = 72;      // 72..73
constexpr std::size_t kProgressPos = 70;      // 70..71
// The sequence total: bytes 75, 74, 72, 73 from most to least significant.
constexpr std::size_t kTotalBytePos[4] = {75, 74, 72, 73};

// Clears before building, so bytes of an earlier command do not linger; extra bytes such as a key
// or a mark must go in after this call.
void openTwoWordFrame(LinkBuffer& buffer, uint8_t code, uint16_t first, uint16_t second) {
  buffer.clearCommandFrame();
  buffer.buildTwoWordFrame(code, first, second);
}

// The count is kept as reported, while bytesCarried says how many bytes to take, since the two
// read-back answers count differently. Nothing past kResponseFrameEnd is read, so the block can
// hold fewer bytes than that.
ReadBlock decodeReadLine(const LinkBuffer& buffer, std::size_t bytesCarried) {
  ReadBlock block;
  block.count = buffer[kLineCountPos];
  block.address = buffer.word(kLineAddressPos);
  for (std::size_t i = 0; i < bytesCarried && kLineBytesPos + i <= kResponseFrameEnd; ++i)
    block.bytes.push_back(buffer[kLineBytesPos + i]);
  return block;
}

}  // namespace

void encodeReadCache(LinkBuffer& buffer, uint16_t from, uint16_t end, uint8_t cacheKey) {
  openTwoWordFrame(buffer, CmdReadCache, from, end);
  buffer[command::kKeyByte] = cacheKey;
}

void encodeStartDownload(LinkBuffer& buffer, uint16_t startWord, uint16_t address, DownloadFileKind kind) {
  openTwoWordFrame(buffer, CmdStartDownload, startWord, address);
  uint8_t mark[2] = {0, 0};
  if (kind == DownloadFileKind::PlainProductionFile) {
    mark[0] = 0xA5;
    mark[1] = 0x5B;
  } else if (kind == DownloadFileKind::AmtFile) {
    mark[0] = 0xA7;
    mark[1] = 0x59;
  }
  buffer[kStartFileKindPos] = mark[0];
  buffer[kStartFileKindPos + 1] = mark[1];
}

// Shares its command code with file downloads; the mark in 10..11 sets it apart, and the size
// takes the place of the address.
void encodeStartFirmwareUpdate(LinkBuffer& buffer, uint16_t size) {
  openTwoWordFrame(buffer, CmdStartDownload, 0, size);
  buffer[kFirmwareStartMarkPos] = kFirmwareStartMark[0];
  buffer[kFirmwareStartMarkPos + 1] = kFirmwareStartMark[1];
}

void encodeProceedDownload(LinkBuffer& buffer, uint16_t startWord, uint16_t address) {
  buffer.buildTwoWordFrame(CmdProceedDownload, startWord, address);
}

// The length position stays at 4 whatever the password's length; the real count is the first
// payload byte, with the characters after it. Text beyond kMaxPasswordLength is cut off without
// notice.
void encodePassword(LinkBuffer& buffer, const std::string& text) {
  buffer.clearCommandFrame();
  const std::size_t n = std::min(text.size(), kMaxPasswordLength);
  buffer[command::kMarker] = kCommandMarker;
  buffer[command::kLength] = kTwoWordLength;
  buffer[command::kCode] = CmdPassword;
  buffer[command::kPayload] = static_cast<uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) buffer[command::kPayload + 1 + i] = static_cast<uint8_t>(text[i]);
}

// Bytes beyond kMaxDataBlockBytes are dropped, so the caller must split the image and advance the
// offset itself.
void encodeFirmwareChunk(LinkBuffer& buffer, uint16_t offset, const uint8_t* bytes, std::size_t count) {
  count = std::min<std::size_t>(count, kMaxDataBlockBytes);
  buffer[command::kMarker] = kCommandMarker;
  buffer[command::kLength] = static_cast<uint8_t>(count);
  buffer[command::kCode] = CmdDataBlock;
  buffer.setWord(command::kFirstWord, offset);
  for (std::size_t i = 0; i < count; ++i) buffer[command::kData + i] = bytes[i];
  // The frame is not cleared first, so a short chunk must wipe what a longer one left behind.
  for (std::size_t pos = command::kData + count; pos < kReportSize; ++pos) buffer[pos] = 0;
}

// Writes only the marker, code, two words and key byte; the length position and the rest keep what
// the buffer held.
void encodeEndDownload(LinkBuffer& buffer, uint16_t startWord, uint16_t endAddress, uint8_t keyByte) {
  buffer[command::kMarker] = kCommandMarker;
  buffer[command::kCode] = CmdEndDownload;
  buffer.setWord(command::kFirstWord, startWord);
  buffer.setWord(command::kSecondWord, endAddress);
  buffer[command::kKeyByte] = keyByte;
}

void encodeRecordFrame(LinkBuffer& buffer, uint8_t code, const std::vector<uint8_t>& payload) {
  buffer.clearCommandFrame();
  buffer[command::kMarker] = kCommandMarker;
  buffer[command::kLength] = static_cast<uint8_t>(payload.size());
  buffer[command::kCode] = code;
  for (std::size_t i = 0; i < payload.size() && command::kPayload + i < kReportSize; ++i)
    buffer[command::kPayload + i] = payload[i];
}

// Works on a bare frame, which must have room for kReportSize bytes. Words go low byte first: a
// first word of 0x1234 puts 0x34 at 9 and 0x12 at 10, and the fourth word ends at 16.
void encodeCustomCalibration(uint8_t* frame, uint8_t marker, const std::array<uint16_t, 4>& words) {
  std::fill(frame, frame + kReportSize, 0);
  frame[command::kMarker] = kCommandMarker;
  frame[command::kLength] = kCalibrationLength;
  frame[command::kCode] = CmdCalibrateOsc;
  frame[kCalibrationMarkerPos] = marker;
  for (std::size_t i = 0; i < words.size(); ++i) {
    frame[kCalibrationWordsPos + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    frame[kCalibrationWordsPos + 2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
}

// Starts a block with count 0. Bytes are then placed with putDataBlockByte or through
// dataBlockBytes, neither of which updates the count, so setDataBlockCount has to follow. Bytes of
// an earlier block stay in the data area.
void openDataBlock(LinkBuffer& buffer, uint16_t address) {
  buffer[command::kMarker] = kCommandMarker;
  buffer[command::kCode] = CmdDataBlock;
  buffer[command::kLength] = 0;
  buffer.setWord(command::kFirstWord, address);
}

void setDataBlockAddress(LinkBuffer& buffer, uint16_t address) { buffer.setWord(command::kFirstWord, address); }

void putDataBlockByte(LinkBuffer& buffer, std::size_t index, uint8_t value) { buffer[command::kData + index] = value; }

uint8_t* dataBlockBytes(LinkBuffer& buffer, std::size_t index, std::size_t count) {
  // With no bytes there is no last byte to check; the start of the data is returned whatever the
  // index is.
  if (count == 0) return &buffer[command::kData];
  (void)buffer[command::kData + index + count - 1];  // the last byte is in the frame
  return &buffer[command::kData + index];
}

uint8_t dataBlockCount(const LinkBuffer& buffer) { return buffer[command::kLength]; }

void setDataBlockCount(LinkBuffer& buffer, uint8_t count) { buffer[command::kLength] = count; }

uint16_t decodeStepProgress(const LinkBuffer& buffer) { return buffer.word(kStepProgressPos); }

ReadBlock decodeCacheData(const LinkBuffer& buffer) { return decodeReadLine(buffer, buffer[kLineCountPos]); }

// This answer reports one less than it carries: a count byte of 15 means 16 bytes, and the block's
// count still says 15. Cache data reports the number itself.
ReadBlock decodeChipData(const LinkBuffer& buffer) {
  return decodeReadLine(buffer, std::size_t(buffer[kLineCountPos]) + 1);
}

DownloadDoneAnswer decodeDownloadDone(const LinkBuffer& buffer) {
  DownloadDoneAnswer done;
  done.cacheKey = buffer[kDoneKeyPos];
  done.checksum = buffer.word(kDoneChecksumPos);
  done.endAddress = buffer.word(kDoneEndPos);
  return done;
}

uint32_t decodeSequenceTotal(const LinkBuffer& buffer) {
  uint32_t total = 0;
  // Shifts in the most significant byte first: 0x00 at 75, 0x01 at 74, 0x02 at 72 and 0x03 at 73
  // give 0x00010203, or 66051.
  for (std::size_t pos : kTotalBytePos) total = total << 8 | buffer[pos];
  return total;
}

uint16_t decodeChecksum(const LinkBuffer& buffer) { return buffer.word(kChecksumPos); }

uint16_t decodeDownloadProgress(const LinkBuffer& buffer) { return buffer.word(kProgressPos); }

StatusSummary decodeStatus(const LinkBuffer& buffer) {
  StatusSummary summary;
  summary.startWord = buffer.word(status::kStartWord);
  summary.endAddress = buffer.word(status::kEndAddress);
  summary.checksum = buffer.word(status::kChecksum);
  summary.stepBits = buffer[status::kStepBits];
  summary.secondStepBits = buffer[status::kSecondStepBits];
  summary.successTotal = buffer.dword(status::kSuccessTotal);
  summary.failureTotal = buffer.dword(status::kFailureTotal);
  summary.keyByte = buffer[status::kKeyByte];
  // The cast wraps the difference to a byte, so a stored value below the offset becomes a large
  // length instead of a negative one.
  const uint8_t raw = static_cast<uint8_t>(buffer[status::kPasswordLength] - kStatusPasswordOffset);
  summary.passwordSet = raw != kNoPasswordReported && raw != 0;
  // The name ends at the first zero byte or after kModelLength characters, so a full field needs
  // no terminator.
  for (std::size_t i = 0; i < status::kModelLength && buffer[status::kModel + i] != 0; ++i)
    summary.model += char(buffer[status::kModel + i]);
  summary.versionPresent = buffer[status::kVersionMarker] == status::kVersionPresent;
  summary.versionMajor = buffer[status::kVersionMajor];
  summary.versionMinor = buffer[status::kVersionMinor];
  // The check byte is compared only when no version is reported; a record with a version counts as
  // valid without it.
  summary.checkByteValid = summary.versionPresent || statusCheckByte(buffer) == buffer[status::kCheck];
  return summary;
}

// The raw length keeps the reported value, while the other is capped so that the loop reads at
// most kMaxPasswordLength characters. kNoPasswordReported gets no special treatment here;
// passwordSet from decodeStatus covers it.
ReportedPassword decodeStatusPassword(const LinkBuffer& buffer) {
  ReportedPassword password;
  password.rawLength = static_cast<uint8_t>(buffer[status::kPasswordLength] - kStatusPasswordOffset);
  password.length = std::min<uint8_t>(password.rawLength, kMaxPasswordLength);
  for (uint8_t i = 0; i < password.length; ++i)
    password.chars[i] = static_cast<uint8_t>(buffer[status::kPasswordChars + i] - kStatusPasswordOffset);
  return password;
}

}  // namespace qim
