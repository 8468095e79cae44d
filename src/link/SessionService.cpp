// SPDX-License-Identifier: Apache-2.0
// The session's service side: reading the chip, the programmer's buffer and
// the serial EEPROM back as text lines, writing the EEPROM, the checksum,
// user option, storage and S3 commands, and the oscillator calibration.
#include "link/Calibration.h"
#include "link/ProgrammerSession.h"

namespace qim {

namespace {

// The saved text of a read-back line: ':', count, address, the bytes as
// given, the low byte of their sum. typeByte: a record type to put after
// the address ahead of the bytes (none for a chip line, which carries its own).
std::string readLineText(const ReadBlock& block, const char* typeByte) {
  std::string line = ":" + hex2(block.count) + hex4(block.address) + typeByte;
  unsigned sum = 0;
  for (uint8_t b : block.bytes) {
    line += hex2(b);
    sum += b;
  }
  line += hex2(static_cast<uint8_t>(sum));
  return line;
}

}  // namespace

void ProgrammerSession::appendReadLine(uint16_t address, uint8_t count, std::string text) {
  workList_.push(text);
  events_.readLineArrived(ReadLine{address, count, std::move(text)});
}

// ------------------------------------------------------------- chip read-back

void ProgrammerSession::startReadChip() {
  paced([this] {
    workList_.clear();
    sendCommand(CmdReadChip, 0);
    events_.readProgress(0);
  });
}

void ProgrammerSession::handleChipData() {
  const ReadBlock block = decodeChipData(buffer_);
  appendReadLine(block.address, block.count, readLineText(block, ""));
  events_.readProgress(barValue(uint32_t(block.address) + block.count));
  buffer_.clearBothFrames();
}

// ----------------------------------------------------------- buffer read-back

bool ProgrammerSession::startCacheRead() {
  workList_.clear();
  if (!link_.connected()) return false;
  encodeReadCache(buffer_, 0, static_cast<uint16_t>(transfer_.address), state_.cacheKey);
  writeCommandFrame();
  return true;
}

void ProgrammerSession::handleCacheData() {
  const ReadBlock block = decodeCacheData(buffer_);
  // The buffer's lines carry data only: their record type is always 00.
  appendReadLine(block.address, block.count, readLineText(block, "00"));
  const uint32_t next = uint32_t(block.address) + block.count;
  // An empty block would ask for the same block forever: end the read.
  if (block.count > 0 && next < transfer_.address) {
    encodeReadCache(buffer_, static_cast<uint16_t>(next), static_cast<uint16_t>(transfer_.address),
                    state_.cacheKey);
    writeCommandFrame();
    buffer_.clearCommandFrame();
  } else {
    events_.cacheReadEnded();
  }
}

// --------------------------------------------------------------------- EEPROM

void ProgrammerSession::setEepromAddressIndex(int index) {
  state_.eepromDeviceAddress = static_cast<uint8_t>(0xA0 + (index >= 0 && index < 8 ? index : 0));
}

void ProgrammerSession::setEepromTypeIndex(int index) { eepromSizeFactor_ = index == 1 ? 2 : 1; }

int32_t ProgrammerSession::eepromParameter() const {
  return int32_t(eepromSizeFactor_) * 256 + state_.eepromDeviceAddress;
}

void ProgrammerSession::readEeprom() {
  paced([this, parameter = eepromParameter()] {
    workList_.clear();
    sendCommand(CmdReadEeprom, parameter);
    events_.readProgress(0);
  });
}

void ProgrammerSession::writeEeprom() {
  paced([this, parameter = eepromParameter()] {
    sendCommand(CmdWriteEeprom, parameter);
    events_.readProgress(0);
  });
}

// ----------------------------------------------------------- service commands

void ProgrammerSession::readChecksum() {
  paced([this] {
    workList_.clear();
    sendCommand(CmdReadChecksum, 0);
    resetStepRows();
  });
}

void ProgrammerSession::writeUserOption() {
  paced([this] { sendCommand(CmdWriteUserOption, 0); });
}

void ProgrammerSession::eraseStorage() {
  paced([this] { sendCommand(CmdEraseStorage, 0); });
}

void ProgrammerSession::setS3(int index) {
  const int count = int(sizeof kS3Parameters / sizeof kS3Parameters[0]);
  const int32_t parameter = index >= 0 && index < count ? kS3Parameters[index] : kS3DefaultParameter;
  paced([this, parameter] { sendCommand(CmdSetS3, parameter); });
}

void ProgrammerSession::sendUserOption(uint32_t word) { sendCommand(CmdSetUserOption, static_cast<int32_t>(word)); }

// ---------------------------------------------------------------- calibration

void ProgrammerSession::calibratePreset(int32_t parameter) {
  paced([this, parameter] { sendCommand(CmdCalibrateOsc, parameter); });
}

bool ProgrammerSession::calibrateCustom(const std::string& text) {
  const auto values = calibrationFromText(text);
  if (!values) return false;
  paced([this, v = *values] {
    buildCalibrationFrame(buffer_.commandFrame(), v);
    writeCommandFrame();
    buffer_.clearCommandFrame();
  });
  return true;
}

}  // namespace qim
