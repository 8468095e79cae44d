// SPDX-License-Identifier: Apache-2.0
// Every command frame the program sends is built here, and every response it
// reads is decoded here, by named position: the rest of the program speaks in
// values (addresses, counts, key bytes, a status record) and never in
// positions of the link buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/LinkBuffer.h"
#include "wire/Protocol.h"

namespace qim {

// ---- Command frames ---------------------------------------------------------
// Each encoder writes the command frame (positions 0..64). Those that say
// "clears first" start from a zeroed frame; the others change only the
// positions they name and leave the rest as it was, as the programmer has
// always received them.

// GenericFrame (LinkBuffer::buildGenericFrame), the frame of most commands.
inline void encodeGeneric(LinkBuffer& buffer, uint8_t code, int32_t parameter, uint16_t transferAddress) {
  buffer.buildGenericFrame(code, parameter, transferAddress);
}

// The next block of the buffer read-back: from..end under the key byte of
// the last download. Clears first.
void encodeReadCache(LinkBuffer& buffer, uint16_t from, uint16_t end, uint8_t cacheKey);

// What the start frame of a download tells about the file that follows.
enum class DownloadFileKind {
  Image,                 // a plain image or an enciphered production file
  PlainProductionFile,   // a production file with a plain body (its "AMC" marker record first)
  AmtFile,               // a file whose first record is the "AMT" tag
};
// The start of a download of a file. Clears first.
void encodeStartDownload(LinkBuffer& buffer, uint16_t startWord, uint16_t address, DownloadFileKind kind);

// The start of a firmware update of size bytes. Clears first.
void encodeStartFirmwareUpdate(LinkBuffer& buffer, uint16_t size);

// The go-ahead after the password exchange (two words: start, address).
void encodeProceedDownload(LinkBuffer& buffer, uint16_t startWord, uint16_t address);

// The password frame: at most kMaxPasswordLength characters of text (the
// rest is dropped). Clears first.
void encodePassword(LinkBuffer& buffer, const std::string& text);

// One chunk of the firmware image: count (at most kMaxDataBlockBytes) bytes
// for offset. The positions after the chunk are zeroed, so a short last
// chunk carries nothing of the frame before it.
void encodeFirmwareChunk(LinkBuffer& buffer, uint16_t offset, const uint8_t* bytes, std::size_t count);

// The end of a download or firmware update: start word, end address and key
// byte. Changes only those positions, the marker and the code.
void encodeEndDownload(LinkBuffer& buffer, uint16_t startWord, uint16_t endAddress, uint8_t keyByte);

// A tag record's payload as one frame (at most 61 bytes are carried). Clears first.
void encodeRecordFrame(LinkBuffer& buffer, uint8_t code, const std::vector<uint8_t>& payload);

// The custom oscillator calibration: frequency (kHz), the two counts and the
// trim start, each low byte first. Clears first.
void encodeCustomCalibration(uint8_t* frame, uint8_t marker, const std::array<uint16_t, 4>& words);

// A data block of the download is filled in place: opened at an address,
// then given bytes one by one; its count is the number of bytes it holds.
void openDataBlock(LinkBuffer& buffer, uint16_t address);
void setDataBlockAddress(LinkBuffer& buffer, uint16_t address);
void putDataBlockByte(LinkBuffer& buffer, std::size_t index, uint8_t value);
// Where count bytes of the data block go from index on (a whole record's
// bytes at once); throws std::out_of_range past the frame, as one byte would.
uint8_t* dataBlockBytes(LinkBuffer& buffer, std::size_t index, std::size_t count);
uint8_t dataBlockCount(const LinkBuffer& buffer);
void setDataBlockCount(LinkBuffer& buffer, uint8_t count);

// The code of a sent frame (65 bytes, report id first).
inline uint8_t sentFrameCode(const uint8_t* frame) { return frame[command::kCode]; }
// The first payload byte of a sent record frame: the password length of a
// QIM record, whose password characters follow it.
inline uint8_t sentRecordFirstByte(const uint8_t* frame) { return frame[command::kPayload]; }

// True when an input report (64 bytes, without its report id) is a response
// frame: it opens with the response marker.
inline bool isResponseReport(const uint8_t* report) { return report[0] == kResponseMarker; }
// The response code of an input report (64 bytes, without its report id), as
// responseCode reads it once the report is in the link buffer.
inline uint8_t reportResponseCode(const uint8_t* report) { return report[kRspCodePos - kResponseFrameStart - 1]; }

// ---- Responses ----------------------------------------------------------------

inline uint8_t responseCode(const LinkBuffer& buffer) { return buffer[kRspCodePos]; }
// The status byte of step, result and error answers: 0 running, 1 passed
// (for RspAutoResult and RspDownloadError: failed), 2 failed.
inline uint8_t responseStatus(const LinkBuffer& buffer) { return buffer[kRspStatusPos]; }

// The progress of a running step: how far it has come, in the units of the
// transfer's end address.
uint16_t decodeStepProgress(const LinkBuffer& buffer);

// One line of a read-back: its address, its count n and its bytes.
struct ReadBlock {
  uint8_t count = 0;
  uint16_t address = 0;
  std::vector<uint8_t> bytes;
};
// A block of the buffer read-back: n data bytes (fewer when the frame ends first).
ReadBlock decodeCacheData(const LinkBuffer& buffer);
// A line of the chip or EEPROM read-back. The programmer sends it as an Intel
// HEX record without its colon: the first byte after the address is the
// record type (0, data), so n data bytes come as n + 1 bytes, and the line
// the operator saves keeps all of them as they came (fewer when the frame
// ends first).
ReadBlock decodeChipData(const LinkBuffer& buffer);

// The end of a successful download.
struct DownloadDoneAnswer {
  uint8_t cacheKey = 0;    // the key the buffer read-back must carry
  uint16_t checksum = 0;   // the programmer's checksum of what it stored
  uint16_t endAddress = 0; // one past the last byte it stored
};
DownloadDoneAnswer decodeDownloadDone(const LinkBuffer& buffer);

// The total that a sequence's result carries (success total after a pass,
// failure total after a failure).
uint32_t decodeSequenceTotal(const LinkBuffer& buffer);

// The chip checksum of RspChecksum.
uint16_t decodeChecksum(const LinkBuffer& buffer);

// How many bytes of a transfer the programmer has received (0: it starts).
uint16_t decodeDownloadProgress(const LinkBuffer& buffer);

// The status record as reported; never the password itself.
struct StatusSummary {
  uint16_t startWord = 0;
  uint16_t endAddress = 0;
  uint16_t checksum = 0;
  uint8_t stepBits = 0;
  uint8_t secondStepBits = 0;
  uint32_t successTotal = 0;
  uint32_t failureTotal = 0;
  uint8_t keyByte = 255;       // 255: the programmer holds a plain image (or none)
  bool passwordSet = false;    // never the password itself
  std::string model;           // up to the first zero byte
  bool versionPresent = false;
  uint8_t versionMajor = 0;    // characters as reported ('3', '7')
  uint8_t versionMinor = 0;
  bool checkByteValid = true;  // only tested when no version is present

  bool holdsProductionFile() const { return keyByte != kFileKeyPlain; }
};
StatusSummary decodeStatus(const LinkBuffer& buffer);

// The password of a status record, without its travel offset.
struct ReportedPassword {
  uint8_t rawLength = 0;  // as reported; kNoPasswordReported: none
  uint8_t length = 0;     // characters held (at most kMaxPasswordLength)
  std::array<uint8_t, kMaxPasswordLength> chars{};
};
ReportedPassword decodeStatusPassword(const LinkBuffer& buffer);

}  // namespace qim
