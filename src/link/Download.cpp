// SPDX-License-Identifier: Apache-2.0
#include "link/Download.h"

#include <algorithm>

#include "files/FileCipher.h"
#include "files/HexRecord.h"

namespace qim {

namespace {
constexpr std::size_t kModelCharsShown = 10;
// Indexes into the configuration block: the model takes 5 to 14 and the flags are its last byte,
// so the one length check in handleTag covers all these reads.
constexpr std::size_t kBlockModelCode = 5;
constexpr std::size_t kBlockAutoProgramFlags = 20;
constexpr std::size_t kConfigBlockSize = 21;
}  // namespace

// The smaller of the two counts, so that no step indexes past the end of the lines.
std::size_t DownloadStepper::lineCount() const { return std::min(state_.lineCount, lines_->size()); }

uint8_t DownloadStepper::fillByte() const {
  const uint8_t key = link_.fileKey;
  return key == kFileKeyPlain || state_.plainBody ? 0xFF : FileCipher::fillByte(key);
}

void DownloadStepper::sendEndDownload() {
  buffer_.clearCommandFrame();
  encodeEndDownload(buffer_, state_.startWord, static_cast<uint16_t>(state_.address),
                    link_.fileKey);
  host_.writeCommandFrame();
  buffer_.clearCommandFrame();
  host_.downloadAllSent();
}

// The block's byte count must be set before this call, because the frame goes out as it stands.
void DownloadStepper::sendOpenFrame() {
  host_.writeCommandFrame();
  host_.traceCommandFrame();
  freeSpace_ = 0;
}

void DownloadStepper::refuse() {
  host_.downloadRefused();
  host_.sendAbortDownload();
}

// A step packs lines into one frame until that frame is sent. Only state_ and link_ carry the
// position to the next step; a line not finished is met again there through nextLine and
// lineOffset.
void DownloadStepper::downloadStep() {
  freeSpace_ = 0;
  dataIndex_ = 0;
  const std::size_t count = lineCount();
  state_.nextLine = nextRecordLine(*lines_, state_.nextLine);
  if (state_.nextLine >= count) {
    sendEndDownload();
    return;
  }
  buffer_.clearCommandFrame();
  for (;;) {
    if (state_.nextLine >= count) {
      // The file ended inside this step: the end address is the last address
      // written (inclusive), at least the highest reached, at most 0xFFFF.
      int64_t end = int64_t(state_.address) - 1;
      if (end < int64_t(state_.highestAddress)) end = state_.highestAddress;
      if (end > 0xFFFF) {
        end = 0xFFFF;
        state_.endAddress = 0xFFFF;
      }
      state_.address = static_cast<uint32_t>(end);
      // The open data goes first. nextLine stays at the end, so the next step sends the end
      // command with the address set above.
      if (freeSpace_ > 0 && dataBlockCount(buffer_) > 0) {
        sendOpenFrame();
        return;
      }
      sendEndDownload();
      return;
    }
    const std::string& line = (*lines_)[state_.nextLine];
    if (isBlankLine(line)) {
      // Editors leave blank lines, an empty last line above all; they carry
      // nothing and end nothing.
      ++state_.nextLine;
      continue;
    }
    if (!isRecordLine(line)) {
      state_.nextLine = count;
      host_.downloadFormatError();
      return;
    }
    const RecordHeader h = readRecordHeader(line);
    // Tested before the type, so a record of any type at this offset is reported, and is then
    // still handled below as its type asks.
    if (h.offset == 0x0100) {
      const uint32_t value = uint32_t(recordDataByte(line, 0)) << 24 | uint32_t(recordDataByte(line, 1)) << 16 |
                             uint32_t(recordDataByte(line, 2)) << 8 | uint32_t(recordDataByte(line, 3));
      host_.chooserOptionRecord(value);
    }
    if (h.type == kRecordTag) {
      if (handleTag(line) == Next::Return) return;
      continue;
    }
    if (!isDataRecordType(h.type)) {
      ++state_.nextLine;
      state_.lineOffset = 0;
      continue;
    }
    if (packData(line) == Next::Return) return;
  }
}

// tagState enforces the order of the tags: a matching digest arms it, user code records need it
// armed and leave it so, and the QIM record needs it armed and closes it. Each of these three ends
// the step, with its own frame or a refusal.
DownloadStepper::Next DownloadStepper::handleTag(const std::string& line) {
  const std::vector<uint8_t> payload = tagPayload(line);
  auto buildRecordFrame = [&](uint8_t code) { encodeRecordFrame(buffer_, code, payload); };

  if (recordHasTag(line, kTagQim)) {
    if (link_.tagState != TagState::Armed) {
      refuse();
      return Next::Return;
    }
    // A QIM record must hold its configuration block and fit one frame;
    // anything else is a damaged file, not something to send.
    const std::size_t len = payload.size();
    const uint8_t n = len > 0 ? payload[0] : 0;
    // When the payload is too short to hold m, 0 stands in and the length check below refuses the
    // record: the block would start at n + 2, already past the end. With n = 8 and m = 0 the block
    // starts at 10 and the payload needs 31 bytes.
    const uint8_t m = len > std::size_t(n) + 1 ? payload[n + 1] : 0;
    if (len > kMaxRecordFramePayload || len < 5 || len < qimBlockStart(n, m) + kConfigBlockSize) {
      link_.tagState = TagState::Closed;
      refuse();
      return Next::Return;
    }
    link_.tagState = TagState::Closed;
    buildRecordFrame(CmdConfigRecord);
    host_.writeCommandFrame();
    host_.traceCommandFrame();
    const uint8_t key = payload[len - 5];
    // Set before the fields below are deciphered; later gap filling and the end frame use it too.
    link_.fileKey = key;
    const std::size_t block = qimBlockStart(n, m);
    std::string model;
    for (std::size_t i = 0; i < kModelCharsShown; ++i) {
      const uint8_t c = FileCipher::decipher(payload[block + kBlockModelCode + i], key);
      if (c == 0) break;
      model += char(c);
    }
    host_.fileModel(model);
    host_.setStepsFromFile(FileCipher::decipher(payload[block + kBlockAutoProgramFlags], key));
    ++state_.nextLine;
    return Next::Return;
  }
  if (recordHasTag(line, kTagDigest)) {
    // The size is compared first, so the loop never reads past a short payload.
    bool same = payload.size() == 16;
    for (std::size_t i = 0; same && i < 16; ++i) same = payload[i] == link_.fileDigest[i];
    if (!same) {
      link_.tagState = TagState::Closed;
      refuse();
      return Next::Return;
    }
    buildRecordFrame(CmdDigestRecord);
    host_.writeCommandFrame();
    link_.tagState = TagState::Armed;
    ++state_.nextLine;
    return Next::Return;
  }
  if (recordHasTag(line, kTagUserCode)) {
    if (link_.tagState != TagState::Armed || payload.size() > kMaxRecordFramePayload) {
      link_.tagState = TagState::Closed;
      refuse();
      return Next::Return;
    }
    buildRecordFrame(CmdUserCodeRecord);
    host_.writeCommandFrame();
    ++state_.nextLine;
    return Next::Return;
  }
  // Other tags ("AMC", "AMT", unknown) are passed over.
  ++state_.nextLine;
  return Next::Continue;
}

// Puts one record into the open frame, or opens one. state_.address is where the next byte goes,
// and lineOffset how much of this record went out before. Continue means that the loop goes on
// with the same frame or a fresh one, Return that a frame was sent.
DownloadStepper::Next DownloadStepper::packData(const std::string& line) {
  const RecordHeader h = readRecordHeader(line);
  const uint32_t A = h.offset;
  const std::size_t L = h.length;
  const uint8_t fill = fillByte();
  // The gap must not exceed freeSpace_; both callers check this first.
  auto writeFill = [&](uint32_t gap) {
    for (uint32_t i = 0; i < gap; ++i) putDataBlockByte(buffer_, dataIndex_++, fill);
    setDataBlockCount(buffer_, static_cast<uint8_t>(dataBlockCount(buffer_) + gap));
    freeSpace_ -= static_cast<int>(gap);
  };

  if (freeSpace_ == 0) {
    freeSpace_ = kMaxDataBlockBytes;
    dataIndex_ = 0;
    // The rest of a split record goes on where the last frame stopped.
    if (state_.lineOffset > 0) {
      openDataBlock(buffer_, static_cast<uint16_t>(state_.address));
    } else if (state_.address < A && A - state_.address <= uint32_t(freeSpace_)) {
      openDataBlock(buffer_, static_cast<uint16_t>(state_.address));
      writeFill(A - state_.address);
      state_.address = A;
    } else {
      openDataBlock(buffer_, static_cast<uint16_t>(A));
      state_.address = A;
    }
  } else if (state_.address != A) {
    if (dataBlockCount(buffer_) == 0) {
      // Only empty records went into the open frame: start a new one at this
      // record rather than send a frame without data.
      freeSpace_ = 0;
      state_.address = A;
      state_.lineOffset = 0;
      // nextLine has not moved, so the loop brings the same line back and a frame is opened at A.
      return Next::Continue;
    }
    if (A < state_.address) {
      // The image goes back: the lower address starts the next frame.
      sendOpenFrame();
      state_.address = A;
      state_.lineOffset = 0;
      state_.highestAddress = std::max(state_.highestAddress, A);
      return Next::Return;
    }
    // A lies above the address here, so the subtraction cannot wrap.
    if (A - state_.address > uint32_t(freeSpace_)) {
      sendOpenFrame();
      state_.address = A;
      state_.lineOffset = 0;
      if (state_.highestAddress < A) state_.highestAddress = A + L - 1;
      return Next::Return;
    }
    writeFill(A - state_.address);
    state_.address = A;
    state_.lineOffset = 0;
  }

  const std::size_t offset = state_.lineOffset;
  const std::size_t n = L > offset ? L - offset : 0;
  // A record that fits exactly does not come here. With 10 bytes free and 16 to place, 10 go out,
  // lineOffset becomes 10 and the next step places the other 6.
  if (std::size_t(freeSpace_) < n) {
    const std::size_t f = std::size_t(freeSpace_);
    recordDataBytes(line, offset, f, dataBlockBytes(buffer_, dataIndex_, f));
    dataIndex_ += f;
    state_.address = A + offset + f;
    state_.lineOffset = offset + f;
    setDataBlockCount(buffer_, kMaxDataBlockBytes);
    sendOpenFrame();
    state_.highestAddress = std::max(state_.highestAddress, state_.address);
    return Next::Return;
  }
  setDataBlockCount(buffer_, static_cast<uint8_t>(dataBlockCount(buffer_) + n));
  recordDataBytes(line, offset, n, dataBlockBytes(buffer_, dataIndex_, n));
  dataIndex_ += n;
  state_.address = A + offset + n;
  freeSpace_ -= static_cast<int>(n);
  state_.lineOffset = 0;
  ++state_.nextLine;
  // A full frame goes out at once; one with room stays open for the next line.
  if (freeSpace_ == 0) {
    setDataBlockCount(buffer_, kMaxDataBlockBytes);
    sendOpenFrame();
    return Next::Return;
  }
  return Next::Continue;
}

}  // namespace qim
