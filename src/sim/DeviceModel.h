// SPDX-License-Identifier: Apache-2.0
// The programmer's firmware as a plain object: one command frame in, the
// reports it answers with. No threads, no lock, no clock; the virtual
// programmer wraps it with those, tests drive it directly.
//
// It checks every frame the way careful firmware does and refuses what is
// malformed (the frame is logged as a protocol error and gets no answer),
// and it keeps a record of what it was told (user options, calibrations,
// S3 settings, EEPROM writes, refused downloads) so tests can prove what
// was sent.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/HeldState.h"
#include "sim/ProtocolConstants.h"

namespace qim::sim {

enum class TargetStep { None, BlankCheck, Erase, Program, Verify };

struct ProtocolError {
  OutputReport frame{};
  std::size_t length = 0;  // length the frame arrived with
  std::string reason;
};

struct CalibrationFrame {
  bool custom = false;
  uint32_t parameter = 0;  // generic-layout parameter (8, 32 or 170)
  uint16_t frequencyKHz = 0, valueA = 0, valueB = 0, valueT = 0;  // custom form
};

struct ResendRecord {
  OutputReport requested{};             // the frame answered with RspResend
  std::optional<OutputReport> repeated;  // the frame that arrived next
};

// Faults a test can switch on; the model reads them while it answers.
struct DeviceFaults {
  bool chipPresent = true;           // false: chip commands get RspNoChip
  bool modelMismatch = false;        // true: chip commands get RspModelMismatch
  TargetStep failingStep = TargetStep::None;  // that step reports status 2
  int corruptStatusRecords = 0;      // bad check byte in the next that many records
  bool resendOnNextCommand = false;  // next valid frame gets RspResend
  bool leaveBusOnRun = false;        // a sequence or single step unplugs the programmer
  int leaveBusAtDataFrame = 0;       // > 0: that data frame of a download unplugs it
  // A verify that passed is followed by a change of one chip byte (the last
  // one of the image flips its lowest bit), as a cell that lost its charge:
  // only a later read-back can tell.
  bool changeByteAfterVerify = false;
};

class ProgrammerDeviceModel {
 public:
  // Data bytes per RspChipData and RspCacheData line.
  static constexpr int kReadLineBytes = 16;
  // Number of progress responses a step sends before its result.
  static constexpr int kStepProgressReports = 4;
  // Status byte of RspAutoResult for a sequence that succeeded (1 = failed).
  static constexpr uint8_t kAutoResultSucceeded = 0;

  struct Answer {
    std::vector<InputReport> reports;  // in the order they are sent
    // A firmware update was accepted: the programmer drops off the bus and
    // comes back running the new firmware.
    bool restart = false;
    // The programmer drops off the bus and stays away (leaveBusOnRun,
    // leaveBusAtDataFrame).
    bool leaveBus = false;
  };

  // One output report as it arrived; length is what the host wrote (a
  // report of any other length than 65 is refused).
  Answer handle(const OutputReport& frame, std::size_t length);

  // Whether handling frame can change held(): the chip steps and the
  // sequence, the storage erase and a download's end. Every other frame
  // (a download's data and records above all) leaves it as it was, so the
  // virtual programmer compares what it keeps only after these.
  static bool mayChangeHeld(const OutputReport& frame);

  // Power is gone: a pending download is lost; what is stored stays.
  void powerLoss();

  DeviceFaults faults;

  // ---- Settings ------------------------------------------------------------

  void setPassword(const std::string& password);  // first 6 characters; "" = none
  void setTotals(uint32_t success, uint32_t failure);
  void setFirmwareVersion(char major, char minor);
  void setModel(const std::string& model);  // 11 bytes, zero padded
  void setDefaultStepBits(uint8_t bits);
  void setVersionMarker(bool present);
  void setPasswordReported(bool reported);
  // A plain image in storage (key byte 255, no configuration block or user
  // code); the password stays.
  void setStoredImage(const std::vector<uint8_t>& image, uint16_t endAddress);
  void setTargetMemory(const std::vector<uint8_t>& memory);  // up to 64 KiB, rest 0xFF
  void setEeprom(const std::vector<uint8_t>& contents);      // up to 512 bytes, rest 0xFF

  // What survives power cycles (the state file), and putting it back.
  const HeldState& held() const { return held_; }
  void restore(const HeldState& state);

  // ---- Observers -------------------------------------------------------------

  uint16_t imageChecksum() const { return held_.hasImage ? checksum_ : uint16_t(0); }
  const std::vector<ProtocolError>& protocolErrors() const { return errors_; }
  const std::vector<std::string>& rejectedDownloads() const { return rejected_; }
  const std::vector<uint32_t>& userOptionWords() const { return userOptions_; }
  const std::vector<CalibrationFrame>& calibrationFrames() const { return calibrations_; }
  const std::vector<uint32_t>& s3Parameters() const { return s3_; }
  const std::vector<uint32_t>& eepromWriteParameters() const { return eepromWrites_; }
  const std::vector<ResendRecord>& resends() const { return resends_; }

 private:
  enum class Phase { Idle, AwaitingProceed, Receiving, Firmware, Refused };
  enum class FileKind { Plain, Amc, Amt };
  // The download in progress; it becomes the stored image only at its end.
  struct Download {
    FileKind kind = FileKind::Plain;
    bool unlocked = false;  // a correct CmdPassword came for this download
    bool digest = false, qim = false, userCodeSeen = false, anyData = false;
    std::vector<uint8_t> raw = std::vector<uint8_t>(kMemorySize, 0xFF);
    std::bitset<kMemorySize> written;
    int highest = -1;
    uint32_t taken = 0;
    uint8_t key = 0;
    std::string password;
    std::array<uint8_t, kConfigBlockSize> config{};
    std::vector<uint8_t> userCode;
    std::vector<uint8_t> firmware;
    std::vector<bool> firmwareWritten;
  };

  void dispatch(const OutputReport& f, std::size_t length, Answer& answer);
  InputReport statusRecord();  // consumes one armed status corruption
  void protocolError(const OutputReport& f, std::size_t length, std::string reason);
  uint16_t workEnd() const;
  uint8_t stepBits() const;
  uint16_t reportedEnd() const;

  [[nodiscard]] bool runStep(TargetStep step, std::vector<InputReport>& reports);
  void autoProgram(uint32_t mask, std::vector<InputReport>& reports);
  void readLines(const std::vector<uint8_t>& memory, std::size_t size, std::vector<InputReport>& reports);
  void readCache(const OutputReport& f, std::size_t length, std::vector<InputReport>& reports);
  void recordCalibration(const OutputReport& f);

  void refuse(std::string reason, std::vector<InputReport>& reports);
  void startDownload(const OutputReport& f, std::vector<InputReport>& reports);
  void proceedDownload(const OutputReport& f, std::size_t length, std::vector<InputReport>& reports);
  void passwordFrame(const OutputReport& f, std::vector<InputReport>& reports);
  bool tagsOpen() const;
  void tagRecord(const OutputReport& f, std::size_t length, std::vector<InputReport>& reports);
  void digestRecord(std::vector<InputReport>& reports);
  void userCodeRecord(const OutputReport& f, std::vector<InputReport>& reports);
  void qimRecord(const OutputReport& f, std::vector<InputReport>& reports);
  void dataBlock(const OutputReport& f, std::size_t length, std::vector<InputReport>& reports);
  void endDownload(const OutputReport& f, std::size_t length, Answer& answer);
  void abortDownload();
  void eraseStorage();

  HeldState held_;
  uint16_t checksum_ = 0;  // 16-bit sum of image bytes 0..end
  bool passwordReported_ = true;
  bool versionMarker_ = true;

  bool awaitingRepeat_ = false;
  int dataFramesOfDownload_ = 0;  // data frames since the download started

  std::vector<ProtocolError> errors_;
  std::vector<std::string> rejected_;
  std::vector<uint32_t> userOptions_;
  std::vector<CalibrationFrame> calibrations_;
  std::vector<uint32_t> s3_;
  std::vector<uint32_t> eepromWrites_;
  std::vector<ResendRecord> resends_;

  Phase phase_ = Phase::Idle;
  Download dl_;
};

}  // namespace qim::sim
