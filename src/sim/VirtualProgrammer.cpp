#include "sim/VirtualProgrammer.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "files/FileCipher.h"
#include "files/FirmwareImage.h"
#include "wire/LinkBuffer.h"

namespace qim {

namespace {

using Frame = VirtualProgrammer::Frame;
using Report = VirtualProgrammer::Report;
using Step = VirtualProgrammer::Step;

// LinkBuffer position of byte 0 of an input report (position 65 is the
// report id, which the HID layer strips).
constexpr std::size_t kReportBase = 66;

// Word sent in status bytes 70..71; the program echoes it in bytes 4..5 of
// the download frames. This programmer needs no value there.
constexpr uint16_t kStatusStartWord = 0;

// The two file-kind markers of CmdStartDownload bytes 25..26.
constexpr uint8_t kPlainMarker[2] = {0xA5, 0x5B};  // "AMC": no digest record
constexpr uint8_t kAmtMarker[2] = {0xA7, 0x59};

// Firmware-update marker in bytes 10..11 of CmdStartDownload.
constexpr uint8_t kUpdateMarker[2] = {0xBB, 0xCC};

// Bits of CmdAutoProgram's StepMask.
constexpr uint32_t kMaskBlank = 0x01, kMaskErase = 0x02, kMaskVerify = 0x04, kMaskProgram = 0x10;

// S3 parameters the programmer knows.
constexpr uint32_t kS3Parameters[] = {0xA5, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0x8FFF, 0xFFFF, 0xA6, 0xA7};
// Preset oscillator calibrations, and the custom form's selector byte.
constexpr uint32_t kCalibrationPresets[] = {8, 32, 170};
constexpr uint8_t kCustomCalibration = 0x23;
constexpr uint16_t kCalibrationMinKHz = 14000, kCalibrationMaxKHz = 20000;

// EEPROM device addresses (24C02 / 24C04) and the largest size.
constexpr uint8_t kEepromFirstAddress = 0xA0, kEepromLastAddress = 0xA7;
constexpr std::size_t kEepromMaxSize = 512;

// Tag-record limits of the production file.
constexpr int kQimMinLength = 23, kQimMaxLength = 37;
constexpr int kMaxReservedLength = 8;
constexpr int kDigestLength = 16;
constexpr int kUserCodeMaxPrefix = 12, kUserCodeMaxCode = 8;
constexpr uint8_t kUserCodeFixed = 0x33, kUserCodeRolling = 0x22;

constexpr const char* kStateHeader = "qim-virtual-programmer-state 1";

struct Response {
  Report r{};
  explicit Response(uint8_t code) {
    r[0] = kResponseMarker;
    set(kRspCodePos, code);
  }
  void set(std::size_t pos, uint8_t v) { r.at(pos - kReportBase) = v; }
  void setWord(std::size_t pos, uint16_t v) {
    set(pos, uint8_t(v >> 8));
    set(pos + 1, uint8_t(v & 0xFF));
  }
  void set32(std::size_t pos, uint32_t v) {
    set(pos, uint8_t(v >> 24));
    set(pos + 1, uint8_t(v >> 16));
    set(pos + 2, uint8_t(v >> 8));
    set(pos + 3, uint8_t(v));
  }
};

uint16_t word(const Frame& f, std::size_t pos) { return uint16_t((f[pos] << 8) | f[pos + 1]); }
uint32_t parameter(const Frame& f) {
  return uint32_t(f[8]) | uint32_t(f[9]) << 8 | uint32_t(f[10]) << 16 | uint32_t(f[11]) << 24;
}

uint16_t sum16(const std::vector<uint8_t>& bytes, std::size_t last) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i <= last; ++i) sum += bytes[i];
  return uint16_t(sum & 0xFFFF);
}

// Byte 71 of RspDownloadDone: a key the program must return with every cache
// read. Derived from the stored image, never 0 (0 means "none" in the program).
uint8_t cacheKeyFor(uint16_t checksum) {
  const uint8_t k = uint8_t((checksum >> 8) ^ (checksum & 0xFF) ^ 0xA5);
  return k == 0 ? 0x5A : k;
}

bool isGenericCommand(uint8_t code) {
  switch (code) {
    case CmdAutoProgram:
    case CmdBlankCheck:
    case CmdReadEeprom:
    case CmdErase:
    case CmdVerify:
    case CmdWriteEeprom:
    case CmdReadChip:
    case CmdProgram:
    case CmdQueryStatus:
    case CmdEraseStorage:
    case CmdReadChecksum:
    case CmdSetS3:
    case CmdWriteUserOption:
    case CmdSetUserOption:
    case CmdAbortDownload:
      return true;
    default:
      return false;
  }
}

bool isChipCommand(uint8_t code) {
  switch (code) {
    case CmdAutoProgram:
    case CmdBlankCheck:
    case CmdErase:
    case CmdProgram:
    case CmdVerify:
    case CmdReadChecksum:
    case CmdReadChip:
    case CmdWriteUserOption:
      return true;
    default:
      return false;
  }
}

std::string hexByte(uint8_t b) { return hex2(b); }

std::string checkGeneric(const Frame& f) {
  if (f[2] != 6) return "GenericFrame length byte " + std::to_string(f[2]) + ", expected 6";
  if (f[4] != 0 || f[5] != 0) return "GenericFrame bytes 4..5 not zero";
  if (f[12] != genericCheckByte(f.data()))
    return "GenericFrame check byte " + hexByte(f[12]) + ", expected " + hexByte(genericCheckByte(f.data()));
  return {};
}

// Checks that need nothing but the frame itself. Empty = frame is sound.
std::string checkFrame(const Frame& f, std::size_t length) {
  if (length != kReportSize) return "report of " + std::to_string(length) + " bytes, expected 65";
  if (f[0] != 0) return "report id " + std::to_string(f[0]) + ", expected 0";
  if (f[1] != kCommandMarker) return "start marker " + hexByte(f[1]) + ", expected 3A";
  const uint8_t code = f[3];
  if (!isKnownCommand(code)) return "unknown command code " + std::to_string(code);

  if (isGenericCommand(code)) {
    if (auto why = checkGeneric(f); !why.empty()) return why;
    const uint32_t p = parameter(f);
    switch (code) {
      case CmdAutoProgram:
        if (p & ~(kMaskBlank | kMaskErase | kMaskVerify | kMaskProgram))
          return "step mask " + std::to_string(p) + " has undefined bits";
        break;
      case CmdReadEeprom:
      case CmdWriteEeprom:
        if (f[8] < kEepromFirstAddress || f[8] > kEepromLastAddress)
          return "EEPROM device address " + hexByte(f[8]) + " outside A0..A7";
        if ((f[9] != 1 && f[9] != 2) || f[10] != 0 || f[11] != 0)
          return "EEPROM size factor " + std::to_string(p >> 8) + ", expected 1 or 2";
        break;
      case CmdSetS3:
        if (std::find(std::begin(kS3Parameters), std::end(kS3Parameters), p) == std::end(kS3Parameters))
          return "unknown S3 parameter " + std::to_string(p);
        break;
      default:
        break;
    }
    return {};
  }

  switch (code) {
    case CmdCalibrateOsc:
      if (f[2] == 6) {
        if (auto why = checkGeneric(f); !why.empty()) return why;
        const uint32_t p = parameter(f);
        if (std::find(std::begin(kCalibrationPresets), std::end(kCalibrationPresets), p) ==
            std::end(kCalibrationPresets))
          return "unknown calibration parameter " + std::to_string(p);
        return {};
      }
      if (f[2] == 9) {
        if (f[4] || f[5] || f[6] || f[7]) return "custom calibration bytes 4..7 not zero";
        if (f[8] != kCustomCalibration) return "custom calibration selector " + hexByte(f[8]) + ", expected 23";
        const uint16_t khz = uint16_t(f[9] | f[10] << 8);
        if (khz < kCalibrationMinKHz || khz > kCalibrationMaxKHz)
          return "calibration frequency " + std::to_string(khz) + " kHz outside 14000..20000";
        return {};
      }
      return "calibration length byte " + std::to_string(f[2]) + ", expected 6 or 9";

    case CmdReadCache:
    case CmdProceedDownload:
      if (f[2] != 4) return "two-word frame length byte " + std::to_string(f[2]) + ", expected 4";
      return {};

    case CmdStartDownload: {
      if (f[2] != 4) return "two-word frame length byte " + std::to_string(f[2]) + ", expected 4";
      const bool none = f[25] == 0 && f[26] == 0;
      const bool plain = f[25] == kPlainMarker[0] && f[26] == kPlainMarker[1];
      const bool amt = f[25] == kAmtMarker[0] && f[26] == kAmtMarker[1];
      if (!none && !plain && !amt) return "unknown file-kind marker " + hexByte(f[25]) + " " + hexByte(f[26]);
      if (f[10] == kUpdateMarker[0] && f[11] == kUpdateMarker[1] &&
          (word(f, 4) != 0 || word(f, 6) != kFirmwareImageSize))
        return "firmware-update start with words " + hex4(word(f, 4)) + " " + hex4(word(f, 6)) +
               ", expected 0000 E1E0";
      return {};
    }

    case CmdEndDownload:
      return {};  // byte 2 carries no meaning here

    case CmdDataBlock:
      if (f[2] < 1 || f[2] > kMaxDataBlockBytes)
        return "data block of " + std::to_string(f[2]) + " bytes, expected 1..59";
      return {};

    case CmdPassword:
      if (f[2] != 4) return "password frame length byte " + std::to_string(f[2]) + ", expected 4";
      if (f[4] > kMaxPasswordLength) return "password of " + std::to_string(f[4]) + " characters, at most 6";
      return {};

    case CmdDigestRecord:
      if (f[2] != kDigestLength) return "digest record of " + std::to_string(f[2]) + " bytes, expected 16";
      return {};

    case CmdConfigRecord: {
      const int len = f[2];
      if (len < kQimMinLength || len > kQimMaxLength)
        return "QIM record of " + std::to_string(len) + " bytes, expected 23..37";
      const int n = f[4];
      if (n > int(kMaxPasswordLength)) return "QIM record password length " + std::to_string(n);
      const int m = f[4 + n + 1];
      if (m > kMaxReservedLength) return "QIM record reserved length " + std::to_string(m);
      if (n + m + 23 != len)
        return "QIM record length " + std::to_string(len) + " does not match n + m + 23 = " +
               std::to_string(n + m + 23);
      return {};
    }

    case CmdUserCodeRecord: {
      const int len = f[2];
      if (len < 2 || len > 61) return "user-code record of " + std::to_string(len) + " bytes";
      const uint8_t mode = f[4] & 0x3F;
      if (mode != kUserCodeFixed && mode != kUserCodeRolling) return "user-code mode byte " + hexByte(f[4]);
      const int prefix = f[5];
      if (prefix > kUserCodeMaxPrefix || prefix > len - 2)
        return "user-code prefix length " + std::to_string(prefix);
      if (len - 2 - prefix > kUserCodeMaxCode) return "user code of " + std::to_string(len - 2 - prefix) + " bytes";
      return {};
    }
    default:
      return "no layout for command code " + std::to_string(code);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

struct VirtualProgrammer::Impl {
  // Settings.
  int latencyMs = kDefaultLatencyMs;
  std::string password;  // up to 6 bytes; empty = no password
  bool passwordReported = true;
  uint32_t success = 0, failure = 0;
  char fwMajor = kExpectedFirmwareMajor, fwMinor = kExpectedFirmwareMinor;
  std::array<uint8_t, kModelSize> model{};
  uint8_t defaultStepBits = kDefaultStepBits;
  bool versionMarker = true;

  // Storage.
  bool hasImage = false;
  std::vector<uint8_t> image = std::vector<uint8_t>(kMemorySize, 0xFF);
  uint16_t end = 0;
  uint16_t checksum = 0;
  uint8_t keyByte = kFileKeyPlain;
  uint8_t cacheKey = 0;
  std::optional<std::array<uint8_t, kConfigBlockSize>> config;
  std::vector<uint8_t> userCode;

  // Target chip and EEPROM.
  std::vector<uint8_t> target = std::vector<uint8_t>(kMemorySize, 0xFF);
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(kEepromMaxSize, 0xFF);

  // Faults.
  bool chipPresent = true;
  bool modelMismatch = false;
  Step failing = Step::None;
  int corruptStatus = 0;
  int dropAnswers = 0;
  bool resendArmed = false;
  bool awaitingRepeat = false;

  // Logs.
  std::vector<Frame> received;
  std::vector<ProtocolError> errors;
  std::vector<std::string> rejected;
  std::vector<uint32_t> userOptions;
  std::vector<CalibrationFrame> calibrations;
  std::vector<uint32_t> s3;
  std::vector<uint32_t> eepromWrites;
  std::vector<ResendRecord> resends;

  // The download in progress.
  enum class Phase { Idle, AwaitingProceed, Receiving, Firmware, Refused };
  enum class Kind { Plain, Amc, Amt };
  Phase phase = Phase::Idle;
  struct Download {
    Kind kind = Kind::Plain;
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
  Download dl;

  // ---- helpers -----------------------------------------------------------

  void protocolError(const Frame& f, std::size_t length, std::string reason) {
    errors.push_back({f, length, std::move(reason)});
  }

  uint16_t workEnd() const { return hasImage ? end : uint16_t(kMemorySize - 1); }

  uint8_t stepBits() const {
    if (!config) return defaultStepBits;
    const uint8_t flags = (*config)[20];  // bit 0 blank, bit 2 erase, bit 3 verify
    return uint8_t((flags & 0x01) | ((flags >> 2) & 1) << 1 | ((flags >> 3) & 1) << 2);
  }

  // The end address the programmer reports (status record, download done):
  // one past the last address of the stored image, as the program's import
  // computes the end and as its buffer read-back counts it (it reads while
  // the next address is below it). 0xFFFF at most.
  uint16_t reportedEnd() const { return uint16_t(std::min<int>(int(end) + 1, 0xFFFF)); }

  Report statusRecord() {
    Response r(RspStatus);
    r.setWord(status::kStartWord, kStatusStartWord);
    r.setWord(status::kEndAddress, hasImage ? reportedEnd() : 0);
    r.setWord(status::kChecksum, hasImage ? checksum : 0);
    r.set(status::kStepBits, stepBits());
    r.set32(status::kSuccessTotal, success);
    r.set32(status::kFailureTotal, failure);
    r.set(status::kKeyByte, keyByte);
    if (passwordReported) {
      r.set(status::kPasswordLength, uint8_t(password.size() + kStatusPasswordOffset));
      for (std::size_t i = 0; i < password.size(); ++i)
        r.set(status::kPasswordChars + i, uint8_t(uint8_t(password[i]) + kStatusPasswordOffset));
    } else {
      r.set(status::kPasswordLength, uint8_t(kNoPasswordReported + kStatusPasswordOffset));
    }
    // The model of a held production file (ModelCode, block bytes 5..15),
    // else the configured one.
    for (std::size_t i = 0; i < kModelSize; ++i) r.set(status::kModel + i, config ? (*config)[5 + i] : model[i]);
    if (versionMarker) {
      r.set(status::kVersionMarker, status::kVersionPresent);
      r.set(status::kVersionMajor, uint8_t(fwMajor));
      r.set(status::kVersionMinor, uint8_t(fwMinor));
    }
    LinkBuffer lb;
    lb.storeInputReport(r.r.data(), r.r.size());
    uint8_t check = statusCheckByte(lb);
    if (corruptStatus > 0) {
      --corruptStatus;
      check = uint8_t(~check);
    }
    r.set(status::kCheck, check);
    return r.r;
  }

  static Report progress(uint8_t code, uint8_t statusByte, uint16_t count) {
    Response r(code);
    r.set(kRspStatusPos, statusByte);
    r.setWord(72, count);
    return r.r;
  }

  static Report downloadProgress(uint32_t taken) {
    Response r(RspDownloadProgress);
    r.setWord(70, uint16_t(std::min<uint32_t>(taken, 0xFFFF)));
    return r.r;
  }

  static Report plain(uint8_t code) { return Response(code).r; }

  static Report withStatus(uint8_t code, uint8_t statusByte) {
    Response r(code);
    r.set(kRspStatusPos, statusByte);
    return r.r;
  }

  // One step on the target. Returns true when it passed.
  bool runStep(Step s, std::vector<Report>& out) {
    uint8_t code = 0;
    switch (s) {
      case Step::BlankCheck: code = RspBlankCheck; break;
      case Step::Erase: code = RspErase; break;
      case Step::Program: code = RspProgram; break;
      case Step::Verify: code = RspVerify; break;
      case Step::None: return true;
    }
    const uint16_t last = workEnd();
    long failAt = -1;
    if (failing == s) {
      failAt = last / 2;  // a forced failure stops half-way and changes nothing
    } else {
      switch (s) {
        case Step::BlankCheck:
          for (std::size_t i = 0; i <= last; ++i)
            if (target[i] != 0xFF) { failAt = long(i); break; }
          break;
        case Step::Erase:
          std::fill(target.begin(), target.end(), 0xFF);
          break;
        case Step::Program:
          std::copy(image.begin(), image.begin() + last + 1, target.begin());
          break;
        case Step::Verify:
          for (std::size_t i = 0; i <= last; ++i)
            if (target[i] != image[i]) { failAt = long(i); break; }
          break;
        case Step::None: break;
      }
    }
    uint16_t count = 0;
    for (int k = 1; k <= kStepProgressReports; ++k) {
      const uint16_t c = uint16_t(uint32_t(last) * uint32_t(k) / kStepProgressReports);
      if (failAt >= 0 && c > failAt) break;
      count = c;
      out.push_back(progress(code, 0, c));
    }
    const bool passed = failAt < 0;
    out.push_back(progress(code, passed ? 1 : 2, count));
    return passed;
  }

  void readLines(uint8_t code, const std::vector<uint8_t>& mem, std::size_t size, std::vector<Report>& out) {
    for (std::size_t a = 0; a < size; a += kReadLineBytes) {
      const std::size_t n = std::min<std::size_t>(kReadLineBytes, size - a);
      Response r(code);
      r.set(kRspLengthPos, uint8_t(n));
      r.setWord(69, uint16_t(a));
      r.set(71, 0);  // record-type position of the read-back line: data
      for (std::size_t i = 0; i < n; ++i) r.set(72 + i, mem[a + i]);
      out.push_back(r.r);
    }
  }

  void refuse(std::string reason, std::vector<Report>& out) {
    rejected.push_back(std::move(reason));
    phase = Phase::Refused;
    out.push_back(withStatus(RspDownloadError, 1));
  }

  void startDownload(const Frame& f, std::vector<Report>& out) {
    dl = Download{};
    if (f[10] == kUpdateMarker[0] && f[11] == kUpdateMarker[1]) {
      dl.firmware.assign(kFirmwareImageSize, 0);
      dl.firmwareWritten.assign(kFirmwareImageSize, false);
      phase = Phase::Firmware;
      out.push_back(downloadProgress(0));
      return;
    }
    if (f[25] == kPlainMarker[0] && f[26] == kPlainMarker[1])
      dl.kind = Kind::Amc;
    else if (f[25] == kAmtMarker[0] && f[26] == kAmtMarker[1])
      dl.kind = Kind::Amt;
    phase = Phase::AwaitingProceed;
    out.push_back(plain(RspPasswordRequest));
  }

  void passwordFrame(const Frame& f, std::vector<Report>& out) {
    const std::string typed(reinterpret_cast<const char*>(&f[5]), f[4]);
    if (password.empty() || typed == password) {
      if (phase == Phase::AwaitingProceed || phase == Phase::Receiving) dl.unlocked = true;
      out.push_back(plain(RspPasswordAccepted));
    } else {
      out.push_back(plain(RspPasswordWrong));
    }
  }

  // A tag record is allowed only after the digest record, or in a file that
  // announced itself as plain production file ("AMC" marker).
  bool tagsOpen() const { return dl.digest || dl.kind == Kind::Amc; }

  void digestRecord(std::vector<Report>& out) {
    // The digest covers the file's text, which never travels as text: the
    // programmer cannot recompute it from frames. It checks that the record
    // carries its 16 bytes (frame check) and that it comes first.
    if (dl.digest) return refuse("second digest record", out);
    if (dl.qim || dl.userCodeSeen || dl.anyData) return refuse("digest record after other records", out);
    dl.digest = true;
    out.push_back(downloadProgress(dl.taken));
  }

  void userCodeRecord(const Frame& f, std::vector<Report>& out) {
    if (!tagsOpen()) return refuse("user-code record before the digest record", out);
    if (dl.qim) return refuse("user-code record after the QIM record", out);
    dl.userCodeSeen = true;
    dl.userCode.assign(f.begin() + 4, f.begin() + 4 + f[2]);
    out.push_back(downloadProgress(dl.taken));
  }

  void qimRecord(const Frame& f, std::vector<Report>& out) {
    if (dl.qim) return refuse("second QIM record", out);
    if (!tagsOpen()) return refuse("QIM record before the digest record", out);
    const uint8_t* p = &f[4];
    const int len = f[2];
    const int n = p[0];
    const int m = p[n + 1];
    const uint8_t key = p[len - 5];
    if (key == 0 || key == kFileKeyPlain) return refuse("QIM record key byte " + hexByte(key) + " outside 1..254", out);
    std::string pw;
    for (int i = 0; i < n; ++i) pw += char(FileCipher::decipherText(p[1 + i], key));
    std::array<uint8_t, kConfigBlockSize> block{};
    const uint8_t* enc = p + n + m + 2;
    for (std::size_t i = 0; i < kConfigBlockSize; ++i)
      block[i] = i == 16 ? enc[i] : FileCipher::decipher(enc[i], key);
    // A held password protects the stored file: only a download that was
    // unlocked with it, or a file carrying the same password, may replace it.
    if (!password.empty() && !dl.unlocked && pw != password)
      return refuse("the file's password differs from the programmer's and the download was not unlocked", out);
    dl.qim = true;
    dl.key = key;
    dl.password = pw;
    dl.config = block;
    out.push_back(downloadProgress(dl.taken));
  }

  void dataBlock(const Frame& f, std::size_t length, std::vector<Report>& out) {
    const int n = f[2];
    const uint16_t at = word(f, 4);
    if (phase == Phase::Firmware) {
      if (std::size_t(at) + n > kFirmwareImageSize)
        return protocolError(f, length, "firmware block at " + hex4(at) + " runs past the image end");
      for (int i = 0; i < n; ++i) {
        dl.firmware[at + i] = f[6 + i];
        dl.firmwareWritten[at + i] = true;
      }
      dl.taken += n;
      out.push_back(downloadProgress(dl.taken));
      return;
    }
    if (phase != Phase::Receiving) return protocolError(f, length, "data block outside a download");
    if (std::size_t(at) + n > kMemorySize)
      return protocolError(f, length, "data block at " + hex4(at) + " runs past 0xFFFF");
    for (int i = 0; i < n; ++i) {
      dl.raw[at + i] = f[6 + i];
      dl.written.set(at + i);
    }
    dl.highest = std::max(dl.highest, at + n - 1);
    dl.anyData = true;
    dl.taken += n;
    out.push_back(downloadProgress(dl.taken));
  }

  void endDownload(const Frame& f, std::size_t length, std::vector<Report>& out, bool& replug) {
    if (phase == Phase::Refused) {
      phase = Phase::Idle;
      out.push_back(withStatus(RspDownloadError, 1));
      return;
    }
    if (phase == Phase::Firmware) {
      phase = Phase::Idle;
      const bool complete =
          std::all_of(dl.firmwareWritten.begin(), dl.firmwareWritten.end(), [](bool b) { return b; });
      char major = 0, minor = 0;
      std::string why;
      if (!complete) {
        why = "firmware image incomplete";
      } else if (checkFirmwareImage(dl.firmware.data(), dl.firmware.size(), major, minor, why)) {
        fwMajor = major;
        fwMinor = minor;
        replug = true;  // the programmer restarts into the new firmware
        return;
      }
      rejected.push_back(why);
      out.push_back(withStatus(RspDownloadError, 1));
      return;
    }
    if (phase != Phase::Receiving) return protocolError(f, length, "end of download outside a download");

    const uint8_t expectedKey = dl.qim ? dl.key : kFileKeyPlain;
    if (f[8] != expectedKey)
      return refuse("end frame key byte " + hexByte(f[8]) + ", expected " + hexByte(expectedKey), out);
    if (dl.digest && !dl.qim) return refuse("production file without QIM record", out);
    if (!password.empty() && !dl.unlocked && !dl.qim)
      return refuse("image without password onto a password-protected programmer, not unlocked", out);
    if (!dl.anyData) return refuse("download carried no image data", out);

    // An "AMC" file carries its body in plain; every other production file
    // enciphers it under the key of its QIM record.
    const bool enciphered = dl.qim && dl.kind != Kind::Amc;
    for (std::size_t i = 0; i < kMemorySize; ++i) {
      if (!dl.written.test(i))
        image[i] = 0xFF;
      else
        image[i] = enciphered ? FileCipher::decipher(dl.raw[i], dl.key) : dl.raw[i];
    }
    hasImage = true;
    end = uint16_t(dl.highest);
    checksum = sum16(image, end);
    keyByte = dl.qim ? dl.key : kFileKeyPlain;
    if (dl.qim)
      config = dl.config;
    else
      config.reset();
    password = dl.qim ? dl.password : std::string();
    userCode = dl.userCode;
    cacheKey = cacheKeyFor(checksum);
    phase = Phase::Idle;

    Response r(RspDownloadDone);
    r.set(kRspStatusPos, cacheKey);
    r.setWord(72, checksum);
    r.setWord(76, reportedEnd());
    out.push_back(r.r);
  }

  void readCache(const Frame& f, std::size_t length, std::vector<Report>& out) {
    if (!hasImage || cacheKey == 0) return protocolError(f, length, "cache read without a stored image");
    if (f[8] != cacheKey)
      return protocolError(f, length, "cache key " + hexByte(f[8]) + ", expected " + hexByte(cacheKey));
    const uint16_t from = word(f, 4), to = word(f, 6);
    // The end of the range is exclusive, like the end address reported.
    const std::size_t n = from >= to ? 0 : std::min<std::size_t>(kReadLineBytes, std::size_t(to) - from);
    Response r(RspCacheData);
    r.set(kRspLengthPos, uint8_t(n));
    r.setWord(69, from);
    for (std::size_t i = 0; i < n; ++i) r.set(71 + i, image[from + i]);
    out.push_back(r.r);
  }

  void eraseStorage() {
    hasImage = false;
    std::fill(image.begin(), image.end(), 0xFF);
    end = 0;
    checksum = 0;
    keyByte = kFileKeyPlain;
    cacheKey = 0;
    config.reset();
    password.clear();
    userCode.clear();
  }
};

// ---------------------------------------------------------------------------

VirtualProgrammer::VirtualProgrammer() : impl_(std::make_unique<Impl>()) {
  thread_ = std::thread([this] {
#ifdef __linux__
    // Wake up on time: the default timer slack would add tens of
    // microseconds to every simulated answer.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
    run();
  });
}

VirtualProgrammer::~VirtualProgrammer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  inboxCv_.notify_all();
  outboxCv_.notify_all();
  thread_.join();
}

void VirtualProgrammer::receive(const uint8_t* report, std::size_t length) {
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gen = generation_;
  }
  receiveFor(gen, report, length);
}

bool VirtualProgrammer::receiveFor(uint64_t generation, const uint8_t* report, std::size_t length) {
  Frame f{};
  std::memcpy(f.data(), report, std::min(length, f.size()));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_ || generation != generation_ || stop_) return false;
    impl_->received.push_back(f);
    inbox_.push_back({f, length, std::chrono::steady_clock::now()});
  }
  inboxCv_.notify_one();
  return true;
}

int VirtualProgrammer::nextReport(uint8_t* data64, int timeoutMs) {
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gen = generation_;
  }
  return readReport(data64, timeoutMs, gen, 0);
}

int VirtualProgrammer::readReport(uint8_t* data64, int timeoutMs, uint64_t generation, uint64_t minSequence) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] {
    if (!plugged_ || generation != generation_ || stop_) return true;
    while (!outbox_.empty() && outbox_.front().sequence < minSequence) outbox_.pop_front();
    return !outbox_.empty();
  };
  if (timeoutMs < 0)
    outboxCv_.wait(lock, ready);
  else if (!outboxCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
    return 0;
  if (!plugged_ || generation != generation_ || stop_) return -1;
  std::memcpy(data64, outbox_.front().report.data(), 64);
  outbox_.pop_front();
  return 64;
}

bool VirtualProgrammer::plugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugged_;
}

uint64_t VirtualProgrammer::plugGeneration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

uint64_t VirtualProgrammer::nextReportSequence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextSequence_;
}

void VirtualProgrammer::unplug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_) return;
    plugged_ = false;
    ++generation_;
    inbox_.clear();
    outbox_.clear();
    // Power is gone: a pending download is lost; what is stored stays.
    impl_->phase = Impl::Phase::Idle;
    impl_->dl = Impl::Download{};
  }
  outboxCv_.notify_all();
  idleCv_.notify_all();
  notifyPlug(false);
}

void VirtualProgrammer::plug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugged_) return;
    plugged_ = true;
    ++generation_;
  }
  notifyPlug(true);
}

int VirtualProgrammer::addPlugListener(std::function<void(bool)> listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  const int id = nextListenerId_++;
  listeners_[id] = std::move(listener);
  return id;
}

void VirtualProgrammer::removePlugListener(int id) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listeners_.erase(id);
}

void VirtualProgrammer::notifyPlug(bool isPlugged) {
  // Holding the listener lock while calling makes removal wait for a call
  // in flight, so a removed listener is never called afterwards.
  std::lock_guard<std::mutex> lock(listenerMutex_);
  for (auto& [id, fn] : listeners_) fn(isPlugged);
}

bool VirtualProgrammer::waitIdle(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return idleCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return inbox_.empty() && !busy_; });
}

void VirtualProgrammer::emitReport(const Report& report) {
  if (impl_->dropAnswers > 0) {
    --impl_->dropAnswers;
    return;
  }
  outbox_.push_back({nextSequence_++, report});
  outboxCv_.notify_all();
}

void VirtualProgrammer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    inboxCv_.wait(lock, [&] { return stop_ || !inbox_.empty(); });
    if (stop_) return;
    const Frame frame = inbox_.front().frame;
    const std::size_t length = inbox_.front().length;
    // Answers leave one latency after the frame arrived (and one latency
    // apart), as a device polled once per USB frame answers; the time spent
    // handling the frame is part of that latency, not added to it.
    auto due = inbox_.front().arrived;
    inbox_.pop_front();
    busy_ = true;
    const uint64_t gen = generation_;
    std::vector<Report> answers;
    bool replug = false;
    handleFrame(frame, length, answers, replug);
    for (const auto& a : answers) {
      const int latency = impl_->latencyMs;
      if (latency > 0) {
        due += std::chrono::milliseconds(latency);
        lock.unlock();
        std::this_thread::sleep_until(due);
        lock.lock();
      }
      if (stop_ || gen != generation_) break;  // unplugged meanwhile: the rest is lost
      emitReport(a);
    }
    if (replug && !stop_ && gen == generation_) {
      lock.unlock();
      unplug();
      std::this_thread::sleep_for(std::chrono::milliseconds(kFirmwareReplugDelayMs));
      plug();
      lock.lock();
    }
    busy_ = false;
    idleCv_.notify_all();
  }
}

void VirtualProgrammer::handleFrame(const Frame& f, std::size_t length, std::vector<Report>& out,
                                    bool& replug) {
  Impl& d = *impl_;
  if (d.awaitingRepeat) {
    d.awaitingRepeat = false;
    d.resends.back().repeated = f;
  }
  if (auto why = checkFrame(f, length); !why.empty()) return d.protocolError(f, length, std::move(why));
  if (d.resendArmed) {
    d.resendArmed = false;
    d.awaitingRepeat = true;
    d.resends.push_back({f, std::nullopt});
    out.push_back(Impl::plain(RspResend));
    return;
  }

  const uint8_t code = f[3];
  if (isChipCommand(code)) {
    if (!d.chipPresent) return out.push_back(Impl::plain(RspNoChip));
    if (d.modelMismatch) return out.push_back(Impl::plain(RspModelMismatch));
  }

  switch (code) {
    case CmdQueryStatus:
      out.push_back(d.statusRecord());
      break;
    case CmdBlankCheck:
      d.runStep(Step::BlankCheck, out);
      break;
    case CmdErase:
      d.runStep(Step::Erase, out);
      break;
    case CmdProgram:
      d.runStep(Step::Program, out);
      break;
    case CmdVerify:
      d.runStep(Step::Verify, out);
      break;
    case CmdAutoProgram: {
      const uint32_t mask = parameter(f);
      bool ok = true;
      const std::pair<uint32_t, Step> order[] = {{kMaskBlank, Step::BlankCheck},
                                                 {kMaskErase, Step::Erase},
                                                 {kMaskProgram, Step::Program},
                                                 {kMaskVerify, Step::Verify}};
      for (const auto& [bit, step] : order) {
        if (!(mask & bit)) continue;
        if (!d.runStep(step, out)) {
          ok = false;
          break;  // a failed step ends the sequence
        }
      }
      const uint32_t total = ok ? ++d.success : ++d.failure;
      Response r(RspAutoResult);
      r.set(kRspStatusPos, ok ? kAutoResultSucceeded : 1);
      r.set(72, uint8_t(total >> 8));
      r.set(73, uint8_t(total));
      r.set(74, uint8_t(total >> 16));
      r.set(75, uint8_t(total >> 24));
      out.push_back(r.r);
      break;
    }
    case CmdReadChecksum: {
      Response r(RspChecksum);
      r.setWord(72, sum16(d.target, d.workEnd()));
      out.push_back(r.r);
      break;
    }
    case CmdEraseStorage:
      d.eraseStorage();
      out.push_back(Impl::plain(RspStorageErased));
      break;
    case CmdWriteUserOption:
      out.push_back(Impl::withStatus(RspUserOptionResult, 1));
      break;
    case CmdSetUserOption:
      d.userOptions.push_back(parameter(f));
      break;
    case CmdSetS3:
      d.s3.push_back(parameter(f));
      break;
    case CmdCalibrateOsc: {
      CalibrationFrame c;
      if (f[2] == 9) {
        c.custom = true;
        c.frequencyKHz = uint16_t(f[9] | f[10] << 8);
        c.valueA = uint16_t(f[11] | f[12] << 8);
        c.valueB = uint16_t(f[13] | f[14] << 8);
        c.valueT = uint16_t(f[15] | f[16] << 8);
      } else {
        c.parameter = parameter(f);
      }
      d.calibrations.push_back(c);
      break;
    }
    case CmdReadChip:
      d.readLines(RspChipData, d.target, std::size_t(d.workEnd()) + 1, out);
      break;
    case CmdReadEeprom:
      d.readLines(RspChipData, d.eeprom, std::size_t(f[9]) * 256, out);
      break;
    case CmdWriteEeprom:
      d.eepromWrites.push_back(parameter(f));
      break;
    case CmdReadCache:
      d.readCache(f, length, out);
      break;
    case CmdStartDownload:
      d.startDownload(f, out);
      break;
    case CmdPassword:
      d.passwordFrame(f, out);
      break;
    case CmdProceedDownload:
      if (d.phase != Impl::Phase::AwaitingProceed)
        return d.protocolError(f, length, "proceed without a download waiting for it");
      d.phase = Impl::Phase::Receiving;
      out.push_back(Impl::downloadProgress(0));
      break;
    case CmdDataBlock:
      if (d.phase == Impl::Phase::Refused) return d.protocolError(f, length, "data block of a refused download");
      d.dataBlock(f, length, out);
      break;
    case CmdDigestRecord:
    case CmdUserCodeRecord:
    case CmdConfigRecord:
      if (d.phase == Impl::Phase::Refused) return d.protocolError(f, length, "tag record of a refused download");
      if (d.phase != Impl::Phase::Receiving) return d.protocolError(f, length, "tag record outside a download");
      if (code == CmdDigestRecord)
        d.digestRecord(out);
      else if (code == CmdUserCodeRecord)
        d.userCodeRecord(f, out);
      else
        d.qimRecord(f, out);
      break;
    case CmdEndDownload:
      d.endDownload(f, length, out, replug);
      break;
    case CmdAbortDownload:
      d.phase = Impl::Phase::Idle;
      d.dl = Impl::Download{};
      break;
    default:
      break;  // checkFrame lets only known codes through
  }
}

// ---- Configuration ---------------------------------------------------------

void VirtualProgrammer::setLatencyMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->latencyMs = std::max(0, ms);
}

void VirtualProgrammer::setPassword(const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->password = password.substr(0, kMaxPasswordLength);
}

void VirtualProgrammer::setTotals(uint32_t success, uint32_t failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->success = success;
  impl_->failure = failure;
}

void VirtualProgrammer::setFirmwareVersion(char major, char minor) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->fwMajor = major;
  impl_->fwMinor = minor;
}

void VirtualProgrammer::setModel(const std::string& model) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->model.fill(0);
  std::memcpy(impl_->model.data(), model.data(), std::min(model.size(), kModelSize));
}

void VirtualProgrammer::setDefaultStepBits(uint8_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->defaultStepBits = uint8_t(bits & 0x07);
}

void VirtualProgrammer::setVersionMarker(bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->versionMarker = present;
}

void VirtualProgrammer::setPasswordReported(bool reported) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->passwordReported = reported;
}

void VirtualProgrammer::setStoredImage(const std::vector<uint8_t>& image, uint16_t endAddress) {
  std::lock_guard<std::mutex> lock(mutex_);
  Impl& d = *impl_;
  const std::string keptPassword = d.password;
  d.eraseStorage();
  d.password = keptPassword;
  std::copy_n(image.begin(), std::min(image.size(), kMemorySize), d.image.begin());
  d.hasImage = true;
  d.end = endAddress;
  d.checksum = sum16(d.image, endAddress);
  d.cacheKey = cacheKeyFor(d.checksum);
}

void VirtualProgrammer::setTargetMemory(const std::vector<uint8_t>& memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fill(impl_->target.begin(), impl_->target.end(), 0xFF);
  std::copy_n(memory.begin(), std::min(memory.size(), kMemorySize), impl_->target.begin());
}

void VirtualProgrammer::insertBlankChip() { setTargetMemory({}); }

void VirtualProgrammer::setEeprom(const std::vector<uint8_t>& contents) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fill(impl_->eeprom.begin(), impl_->eeprom.end(), 0xFF);
  std::copy_n(contents.begin(), std::min(contents.size(), kEepromMaxSize), impl_->eeprom.begin());
}

// ---- Faults ----------------------------------------------------------------

void VirtualProgrammer::setChipPresent(bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->chipPresent = present;
}

void VirtualProgrammer::setModelMismatch(bool mismatch) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->modelMismatch = mismatch;
}

void VirtualProgrammer::setFailingStep(Step step) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->failing = step;
}

void VirtualProgrammer::corruptNextStatusRecords(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->corruptStatus = std::max(0, count);
}

void VirtualProgrammer::dropNextAnswers(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->dropAnswers = std::max(0, count);
}

void VirtualProgrammer::requestResendOnNextCommand() {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->resendArmed = true;
}

void VirtualProgrammer::injectReport(const Report& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return;
  outbox_.push_back({nextSequence_++, report});
  outboxCv_.notify_all();
}

void VirtualProgrammer::injectRandomReport(uint32_t seed, bool withMarker) {
  std::mt19937 gen(seed);
  Report r;
  for (auto& b : r) b = uint8_t(gen());
  if (withMarker)
    r[0] = kResponseMarker;
  else if (r[0] == kResponseMarker)
    r[0] = uint8_t(~kResponseMarker);
  injectReport(r);
}

// ---- Observers -------------------------------------------------------------

std::vector<VirtualProgrammer::Frame> VirtualProgrammer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->received;
}

std::vector<VirtualProgrammer::ProtocolError> VirtualProgrammer::protocolErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->errors;
}

std::vector<std::string> VirtualProgrammer::rejectedDownloads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->rejected;
}

std::vector<uint32_t> VirtualProgrammer::userOptionWords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->userOptions;
}

std::vector<VirtualProgrammer::CalibrationFrame> VirtualProgrammer::calibrationFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->calibrations;
}

std::vector<uint32_t> VirtualProgrammer::s3Parameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->s3;
}

std::vector<uint32_t> VirtualProgrammer::eepromWriteParameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->eepromWrites;
}

std::vector<VirtualProgrammer::ResendRecord> VirtualProgrammer::resends() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->resends;
}

bool VirtualProgrammer::hasImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->hasImage;
}

std::vector<uint8_t> VirtualProgrammer::storedImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->image;
}

uint16_t VirtualProgrammer::imageEndAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->hasImage ? impl_->end : uint16_t(0);
}

uint16_t VirtualProgrammer::imageChecksum() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->hasImage ? impl_->checksum : uint16_t(0);
}

uint8_t VirtualProgrammer::keyByte() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->keyByte;
}

uint8_t VirtualProgrammer::cacheKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->cacheKey;
}

std::optional<std::array<uint8_t, VirtualProgrammer::kConfigBlockSize>> VirtualProgrammer::configBlock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->config;
}

std::string VirtualProgrammer::password() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->password;
}

std::vector<uint8_t> VirtualProgrammer::userCodeRecord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->userCode;
}

uint32_t VirtualProgrammer::successTotal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->success;
}

uint32_t VirtualProgrammer::failureTotal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->failure;
}

std::vector<uint8_t> VirtualProgrammer::targetMemory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->target;
}

std::vector<uint8_t> VirtualProgrammer::eeprom() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->eeprom;
}

char VirtualProgrammer::firmwareMajor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->fwMajor;
}

char VirtualProgrammer::firmwareMinor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->fwMinor;
}

// ---- Persistence -------------------------------------------------------------

namespace {

std::string toHex(const uint8_t* bytes, std::size_t n) { return hexLine(bytes, n); }
std::string toHex(const std::vector<uint8_t>& v) { return hexLine(v.data(), v.size()); }
std::string toHex(const std::string& s) { return hexLine(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool fromHex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(uint8_t(hi * 16 + lo));
  }
  return true;
}

bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

}  // namespace

bool VirtualProgrammer::saveState(const std::string& path, std::string& error) const {
  std::ostringstream s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Impl& d = *impl_;
    const uint8_t fw[2] = {uint8_t(d.fwMajor), uint8_t(d.fwMinor)};
    s << kStateHeader << '\n';
    s << "firmware=" << toHex(fw, 2) << '\n';
    s << "success-total=" << d.success << '\n';
    s << "failure-total=" << d.failure << '\n';
    s << "default-step-bits=" << hex2(d.defaultStepBits) << '\n';
    s << "key-byte=" << hex2(d.keyByte) << '\n';
    s << "cache-key=" << hex2(d.cacheKey) << '\n';
    s << "model=" << toHex(d.model.data(), d.model.size()) << '\n';
    s << "password=" << toHex(d.password) << '\n';
    s << "user-code=" << toHex(d.userCode) << '\n';
    s << "config-block=" << (d.config ? toHex(d.config->data(), d.config->size()) : std::string()) << '\n';
    s << "image-end=" << (d.hasImage ? hex4(d.end) : std::string()) << '\n';
    if (d.hasImage) s << "image=" << toHex(d.image) << '\n';
    s << "target=" << toHex(d.target) << '\n';
    s << "eeprom=" << toHex(d.eeprom) << '\n';
  }
  const std::string text = s.str();

  // Write next to the target and rename, so a crash never leaves half a file.
  // mkstemp creates the file with mode 0600: the password stays private.
  const auto slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string tmpl = dir + "/.qim-sim-state-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = "cannot create a temporary file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot write the state file: ") + std::strerror(errno);
      ::close(fd);
      ::unlink(name.data());
      return false;
    }
    done += std::size_t(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = std::string("cannot write the state file: ") + std::strerror(errno);
    ::unlink(name.data());
    return false;
  }
  if (std::rename(name.data(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(name.data());
    return false;
  }
  return true;
}

bool VirtualProgrammer::loadState(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != kStateHeader) {
    error = path + " is not a virtual programmer state file";
    return false;
  }
  std::map<std::string, std::string> values;
  int lineNo = 1;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      error = path + ":" + std::to_string(lineNo) + ": line without '='";
      return false;
    }
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }

  auto bytes = [&](const char* key, std::vector<uint8_t>& out, std::size_t minSize, std::size_t maxSize) {
    const auto it = values.find(key);
    if (it == values.end()) {
      error = path + ": " + key + " missing";
      return false;
    }
    if (!fromHex(it->second, out) || out.size() < minSize || out.size() > maxSize) {
      error = path + ": " + key + " is not " + std::to_string(minSize) +
              (minSize == maxSize ? "" : ".." + std::to_string(maxSize)) + " bytes of hex";
      return false;
    }
    return true;
  };
  auto number = [&](const char* key, uint64_t max, uint64_t& out) {
    const auto it = values.find(key);
    if (it == values.end() || !parseUnsigned(it->second, max, out)) {
      error = path + ": " + key + " missing or not a number";
      return false;
    }
    return true;
  };

  std::vector<uint8_t> fw, stepBits, key, cache, model, pw, userCode, config, imageEnd, image, target, eeprom;
  uint64_t success = 0, failure = 0;
  if (!bytes("firmware", fw, 2, 2) || !number("success-total", 0xFFFFFFFF, success) ||
      !number("failure-total", 0xFFFFFFFF, failure) || !bytes("default-step-bits", stepBits, 1, 1) ||
      !bytes("key-byte", key, 1, 1) || !bytes("cache-key", cache, 1, 1) || !bytes("model", model, kModelSize, kModelSize) ||
      !bytes("password", pw, 0, kMaxPasswordLength) || !bytes("user-code", userCode, 0, 59) ||
      !bytes("config-block", config, 0, kConfigBlockSize) || !bytes("image-end", imageEnd, 0, 2) ||
      !bytes("target", target, kMemorySize, kMemorySize) || !bytes("eeprom", eeprom, kEepromMaxSize, kEepromMaxSize))
    return false;
  if (!config.empty() && config.size() != kConfigBlockSize) {
    error = path + ": config-block must be empty or 21 bytes";
    return false;
  }
  if (imageEnd.size() == 1) {
    error = path + ": image-end must be empty or 4 hex digits";
    return false;
  }
  const bool withImage = imageEnd.size() == 2;
  if (withImage && !bytes("image", image, kMemorySize, kMemorySize)) return false;

  std::lock_guard<std::mutex> lock(mutex_);
  Impl& d = *impl_;
  d.fwMajor = char(fw[0]);
  d.fwMinor = char(fw[1]);
  d.success = uint32_t(success);
  d.failure = uint32_t(failure);
  d.defaultStepBits = uint8_t(stepBits[0] & 0x07);
  d.keyByte = key[0];
  d.cacheKey = cache[0];
  std::copy(model.begin(), model.end(), d.model.begin());
  d.password.assign(pw.begin(), pw.end());
  d.userCode = userCode;
  if (config.empty()) {
    d.config.reset();
  } else {
    std::array<uint8_t, kConfigBlockSize> block{};
    std::copy(config.begin(), config.end(), block.begin());
    d.config = block;
  }
  d.hasImage = withImage;
  if (withImage) {
    d.image = image;
    d.end = uint16_t(imageEnd[0] << 8 | imageEnd[1]);
    d.checksum = sum16(d.image, d.end);
  } else {
    std::fill(d.image.begin(), d.image.end(), 0xFF);
    d.end = 0;
    d.checksum = 0;
  }
  d.target = target;
  d.eeprom = eeprom;
  return true;
}

}  // namespace qim
