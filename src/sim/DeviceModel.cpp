// SPDX-License-Identifier: Apache-2.0
#include "sim/DeviceModel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "files/FileCipher.h"
#include "files/FirmwareImage.h"
#include "sim/FrameRules.h"
#include "text/HexText.h"

namespace qim::sim {

namespace {

// Word sent in status bytes 4..5; the host echoes it in bytes 4..5 of the
// download frames. This programmer needs no value there.
constexpr uint16_t kStatusStartWord = 0;

// Index of the key byte inside the configuration block; it travels in plain.
constexpr std::size_t kConfigKeyIndex = 16;
// Model code inside the configuration block.
constexpr std::size_t kConfigModel = 5;
// Automatic-programming flags inside the configuration block: bit 0 blank
// check, bit 1 program, bit 2 erase, bit 3 verify.
constexpr std::size_t kConfigAutoFlags = 20;

// One input report under construction.
struct Response {
  // Starts as all zeros, so a field that a builder below leaves unset travels as 0.
  InputReport r{};
  explicit Response(uint8_t code) {
    r[in::kMarker] = kResponseMarker;
    r[in::kCode] = code;
  }
  void set(std::size_t i, uint8_t v) { r.at(i) = v; }
  // High byte first: 0x1234 puts 0x12 at i and 0x34 at i + 1. set32 keeps the same order over four
  // bytes.
  void setWord(std::size_t i, uint16_t v) {
    set(i, uint8_t(v >> 8));
    set(i + 1, uint8_t(v & 0xFF));
  }
  void set32(std::size_t i, uint32_t v) {
    set(i, uint8_t(v >> 24));
    set(i + 1, uint8_t(v >> 16));
    set(i + 2, uint8_t(v >> 8));
    set(i + 3, uint8_t(v));
  }
};

InputReport plain(uint8_t code) { return Response(code).r; }

InputReport withStatus(uint8_t code, uint8_t statusByte) {
  Response r(code);
  r.set(in::kStatus, statusByte);
  return r.r;
}

InputReport stepProgress(uint8_t code, uint8_t statusByte, uint16_t count) {
  Response r(code);
  r.set(in::kStatus, statusByte);
  r.setWord(in::kCount, count);
  return r.r;
}

InputReport downloadProgress(uint32_t taken) {
  Response r(rsp::DownloadProgress);
  // The count field has 16 bits. A download of 65536 bytes reports 65535 here instead of wrapping
  // to 0.
  r.setWord(in::kProgressTaken, uint16_t(std::min<uint32_t>(taken, 0xFFFF)));
  return r.r;
}

// `last` is included in the sum, so `bytes` must hold at least last + 1 elements. Only the low 16
// bits are kept.
uint16_t sum16(const std::vector<uint8_t>& bytes, std::size_t last) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i <= last; ++i) sum += bytes[i];
  return uint16_t(sum & 0xFFFF);
}

// Byte 5 of RspDownloadDone: a key the host must return with every buffer
// read. Derived from the stored image, never 0 (0 means "none" to the host).
uint8_t cacheKeyFor(uint16_t checksum) {
  // Checksum 0x1234 gives 0x12 ^ 0x34 ^ 0xA5 = 0x83. Checksum 0xA500 gives 0, which is replaced by
  // 0x5A.
  const uint8_t k = uint8_t((checksum >> 8) ^ (checksum & 0xFF) ^ 0xA5);
  return k == 0 ? 0x5A : k;
}

uint8_t stepResponse(TargetStep s) {
  switch (s) {
    case TargetStep::BlankCheck: return rsp::BlankCheck;
    case TargetStep::Erase: return rsp::Erase;
    case TargetStep::Program: return rsp::Program;
    case TargetStep::Verify: return rsp::Verify;
    case TargetStep::None: break;
  }
  return 0;
}

}  // namespace

// ---- Frames ------------------------------------------------------------------

ProgrammerDeviceModel::Answer ProgrammerDeviceModel::handle(const OutputReport& f, std::size_t length) {
  Answer answer;
  // The frame that follows a resend request is noted as its repeat before any check, so a
  // malformed repeat is on record too. The flag is set only together with a new entry in resends_,
  // so back() exists.
  if (awaitingRepeat_) {
    awaitingRepeat_ = false;
    resends_.back().repeated = f;
  }
  // A frame that fails the checks is logged and gets no report. It returns before the faults
  // below, so it uses none of them up.
  if (auto why = checkCommandFrame(f, length); !why.empty()) {
    protocolError(f, length, std::move(why));
    return answer;
  }
  // Works once: the flag is cleared, the command is not carried out, and the host has to send it
  // again to get its real answer.
  if (faults.resendOnNextCommand) {
    faults.resendOnNextCommand = false;
    awaitingRepeat_ = true;
    resends_.push_back({f, std::nullopt});
    answer.reports.push_back(plain(rsp::Resend));
    return answer;
  }
  const uint8_t code = f[out::kCode];
  // The programmer leaves before the step runs, so the target and the totals stay as they were.
  if (faults.leaveBusOnRun && (code == cmd::AutoProgram || code == cmd::BlankCheck || code == cmd::Erase ||
                               code == cmd::Program || code == cmd::Verify)) {
    answer.leaveBus = true;
    return answer;
  }
  if (code == cmd::StartDownload) dataFramesOfDownload_ = 0;
  // The counter moves only for data blocks, as && skips the second half for other codes. Frames
  // count from 1 in each download, and the frame that hits the number is not stored.
  if (code == cmd::DataBlock && ++dataFramesOfDownload_ == faults.leaveBusAtDataFrame) {
    answer.leaveBus = true;
    return answer;
  }
  // An absent chip is tested first, so with both faults set the host sees NoChip. Commands that
  // need no chip pass by both.
  if (isChipCommand(code)) {
    if (!faults.chipPresent) {
      answer.reports.push_back(plain(rsp::NoChip));
      return answer;
    }
    if (faults.modelMismatch) {
      answer.reports.push_back(plain(rsp::ModelMismatch));
      return answer;
    }
  }
  dispatch(f, length, answer);
  return answer;
}

void ProgrammerDeviceModel::dispatch(const OutputReport& f, std::size_t length, Answer& answer) {
  std::vector<InputReport>& reports = answer.reports;
  // Each case adds its reports to the answer in the order the host will get them. Cases that add
  // none leave the host without a report for that frame.
  switch (f[out::kCode]) {
    case cmd::QueryStatus:
      reports.push_back(statusRecord());
      break;
    // A single step's result travels in its answer; only a sequence stops
    // at a failed step, so the returned verdict is not needed here.
    case cmd::BlankCheck:
      (void)runStep(TargetStep::BlankCheck, reports);
      break;
    case cmd::Erase:
      (void)runStep(TargetStep::Erase, reports);
      break;
    case cmd::Program:
      (void)runStep(TargetStep::Program, reports);
      break;
    case cmd::Verify:
      (void)runStep(TargetStep::Verify, reports);
      break;
    case cmd::AutoProgram:
      autoProgram(genericParameter(f), reports);
      break;
    case cmd::ReadChecksum: {
      Response r(rsp::Checksum);
      // Sums the chip's own memory, not the stored image, over the image's range; without an image
      // it covers the whole memory.
      r.setWord(in::kChecksum, sum16(held_.target, workEnd()));
      reports.push_back(r.r);
      break;
    }
    case cmd::EraseStorage:
      eraseStorage();
      reports.push_back(plain(rsp::StorageErased));
      break;
    case cmd::WriteUserOption:
      reports.push_back(withStatus(rsp::UserOptionResult, 1));
      break;
    case cmd::SetUserOption:
      // Kept in order of arrival and not reported back, as are the S3, calibration and EEPROM
      // write frames below.
      userOptions_.push_back(genericParameter(f));
      break;
    case cmd::SetS3:
      s3_.push_back(genericParameter(f));
      break;
    case cmd::CalibrateOsc:
      recordCalibration(f);
      break;
    case cmd::ReadChip:
      // workEnd is the last address itself, so the size is one more: an end of 0xFFFF reads 65536
      // bytes.
      readLines(held_.target, std::size_t(workEnd()) + 1, reports);
      break;
    case cmd::ReadEeprom:
      // Parameter: size factor x 256 + device address; 256 bytes per factor.
      readLines(held_.eeprom, std::size_t(f[out::kGenericParameter + 1]) * 256, reports);
      break;
    case cmd::WriteEeprom:
      eepromWrites_.push_back(genericParameter(f));
      break;
    case cmd::ReadCache:
      readCache(f, length, reports);
      break;
    case cmd::StartDownload:
      startDownload(f, reports);
      break;
    case cmd::Password:
      passwordFrame(f, reports);
      break;
    case cmd::ProceedDownload:
      proceedDownload(f, length, reports);
      break;
    case cmd::DataBlock:
      // Caught here so that the log tells a block of a refused download from one sent outside any
      // download, which dataBlock reports.
      if (phase_ == Phase::Refused) return protocolError(f, length, "data block of a refused download");
      dataBlock(f, length, reports);
      break;
    case cmd::DigestRecord:
    case cmd::UserCodeRecord:
    case cmd::ConfigRecord:
      tagRecord(f, length, reports);
      break;
    case cmd::EndDownload:
      endDownload(f, length, answer);
      break;
    case cmd::AbortDownload:
      abortDownload();
      break;
    default:
      break;  // the frame checks let only known codes through
  }
}

// Other download frames collect in dl_ and reach held_ only at EndDownload, which is why that one
// alone is listed. Verify belongs here because a fault can flip a target byte after it. A new
// command that writes held_ has to be added.
bool ProgrammerDeviceModel::mayChangeHeld(const OutputReport& frame) {
  switch (frame[out::kCode]) {
    case cmd::BlankCheck:
    case cmd::Erase:
    case cmd::Program:
    case cmd::Verify:
    case cmd::AutoProgram:
    case cmd::EraseStorage:
    case cmd::EndDownload:
      return true;
    default:
      return false;
  }
}

void ProgrammerDeviceModel::protocolError(const OutputReport& f, std::size_t length, std::string reason) {
  errors_.push_back({f, length, std::move(reason)});
}

// A download in progress lives only in dl_ and is lost; the stored image, password and totals in
// held_ stay.
void ProgrammerDeviceModel::powerLoss() { abortDownload(); }

// ---- Status record -----------------------------------------------------------

uint16_t ProgrammerDeviceModel::workEnd() const {
  // The last address the steps work on, inclusive, unlike reportedEnd. Without an image it is the
  // last address of the memory.
  return held_.hasImage ? held_.end : uint16_t(kMemorySize - 1);
}

uint8_t ProgrammerDeviceModel::stepBits() const {
  if (!held_.config) return held_.defaultStepBits;
  // Block flags (bit 0 blank, bit 2 erase, bit 3 verify) to status bits
  // (bit 0 blank, bit 1 erase, bit 2 verify).
  const uint8_t flags = (*held_.config)[kConfigAutoFlags];
  // Flags 0x09 (blank check and verify) give 1 | 0 | 4 = 5. The program flag, bit 1, has no status
  // bit and is dropped, so 0x0F and 0x0D both give 7.
  return uint8_t((flags & 0x01) | ((flags >> 2) & 1) << 1 | ((flags >> 3) & 1) << 2);
}

// The end address the programmer reports (status record, download done):
// one past the last address of the stored image, as the host's import
// computes the end and as its buffer read-back counts it (it reads while the
// next address is below it). 0xFFFF at most.
uint16_t ProgrammerDeviceModel::reportedEnd() const {
  // The sum is made in int, so an end of 0xFFFF becomes 65536 and is held at 0xFFFF; in 16 bits it
  // would wrap to 0.
  return uint16_t(std::min<int>(int(held_.end) + 1, 0xFFFF));
}

InputReport ProgrammerDeviceModel::statusRecord() {
  Response r(rsp::Status);
  r.setWord(status::kStartWord, kStatusStartWord);
  // Without an image the field is 0. reportedEnd would give 1 there, since it adds one to the
  // cleared end.
  r.setWord(status::kEndAddress, held_.hasImage ? reportedEnd() : 0);
  r.setWord(status::kChecksum, held_.hasImage ? checksum_ : 0);
  r.set(status::kStepBits, stepBits());
  r.set32(status::kSuccessTotal, held_.success);
  r.set32(status::kFailureTotal, held_.failure);
  r.set(status::kKeyByte, held_.keyByte);
  const std::string& pw = held_.password;
  // The length and each character are sent with kStatusPasswordOffset added. When the password is
  // not reported, the length field carries a marker value and the character bytes stay 0.
  if (passwordReported_) {
    r.set(status::kPasswordLength, uint8_t(pw.size() + kStatusPasswordOffset));
    for (std::size_t i = 0; i < pw.size(); ++i)
      r.set(status::kPasswordChars + i, uint8_t(uint8_t(pw[i]) + kStatusPasswordOffset));
  } else {
    r.set(status::kPasswordLength, uint8_t(kNoPasswordReported + kStatusPasswordOffset));
  }
  // The model of a held production file (model code of the configuration
  // block), else the configured one.
  for (std::size_t i = 0; i < status::kModelLength; ++i)
    r.set(status::kModel + i, held_.config ? (*held_.config)[kConfigModel + i] : held_.model[i]);
  // Without the marker the two version bytes stay 0, so the record gives no version even though
  // held_ has one.
  if (versionMarker_) {
    r.set(status::kVersionMarker, status::kVersionPresent);
    r.set(status::kVersionMajor, uint8_t(held_.fwMajor));
    r.set(status::kVersionMinor, uint8_t(held_.fwMinor));
  }
  // Computed once every other field is filled in; a field set after this point would not be
  // covered by the check byte.
  uint8_t check = statusRecordCheckByte(r.r);
  // Spoils this many records, one per query, by inverting the check byte. The fields themselves
  // stay right, so a later query gets a good record.
  if (faults.corruptStatusRecords > 0) {
    --faults.corruptStatusRecords;
    check = uint8_t(~check);
  }
  r.set(status::kCheck, check);
  return r.r;
}

// ---- Steps on the target -------------------------------------------------------

// One step on the target. Returns true when it passed.
bool ProgrammerDeviceModel::runStep(TargetStep s, std::vector<InputReport>& reports) {
  if (s == TargetStep::None) return true;
  const uint8_t code = stepResponse(s);
  const uint16_t last = workEnd();
  std::vector<uint8_t>& target = held_.target;
  const std::vector<uint8_t>& image = held_.image;
  // The first failing address, or -1 while the step has not failed.
  long failAt = -1;
  if (faults.failingStep == s) {
    failAt = last / 2;  // a forced failure stops half-way and changes nothing
  } else {
    switch (s) {
      case TargetStep::BlankCheck:
        for (std::size_t i = 0; i <= last; ++i)
          if (target[i] != 0xFF) {
            failAt = long(i);
            break;
          }
        break;
      case TargetStep::Erase:
        // Clears the whole target, also above the image's last address, while the other steps stop
        // at `last`.
        std::fill(target.begin(), target.end(), 0xFF);
        break;
      case TargetStep::Program:
        // Copies addresses 0 to `last` inclusive, hence the + 1. Bytes of the target above `last`
        // keep their value.
        std::copy(image.begin(), image.begin() + last + 1, target.begin());
        break;
      case TargetStep::Verify:
        for (std::size_t i = 0; i <= last; ++i)
          if (target[i] != image[i]) {
            failAt = long(i);
            break;
          }
        break;
      case TargetStep::None:
        break;
    }
  }
  uint16_t count = 0;
  for (int k = 1; k <= kStepProgressReports; ++k) {
    // Counts grow in equal parts of `last`, and the final one is `last` itself. The product is
    // made in 32 bits because it can exceed 16.
    const uint16_t c = uint16_t(uint32_t(last) * uint32_t(k) / kStepProgressReports);
    // No report claims progress beyond the failing address. With last = 1000 and a forced failure
    // at 500, counts above 500 are not sent.
    if (failAt >= 0 && c > failAt) break;
    count = c;
    reports.push_back(stepProgress(code, 0, c));
  }
  const bool passed = failAt < 0;
  // The closing report: 1 for passed, 2 for failed, where the running ones carry 0. Its count is
  // that of the last progress report, or 0 if there was none.
  reports.push_back(stepProgress(code, passed ? 1 : 2, count));
  // Done after the verdict is fixed, so this Verify still reports a pass and only a later read,
  // checksum or verify meets the changed byte.
  if (s == TargetStep::Verify && passed && faults.changeByteAfterVerify) target[last] ^= 0x01;
  if (s == TargetStep::Program) {
    // Failed programming is entered too, with its verdict. At the limit the oldest entry goes
    // first, so the list holds the most recent ones in order.
    std::vector<ProgramEntry>& history = held_.history;
    if (history.size() >= kMaxProgramHistory) history.erase(history.begin());
    history.push_back({held_.userCode, passed});
  }
  return passed;
}

void ProgrammerDeviceModel::autoProgram(uint32_t mask, std::vector<InputReport>& reports) {
  // Stays true if the mask selects no step; such a run counts as a success.
  bool ok = true;
  // The table sets the order of the steps, whatever the values of the mask bits: erase must come
  // before program, and verify after it.
  const std::pair<uint32_t, TargetStep> order[] = {{kMaskBlankCheck, TargetStep::BlankCheck},
                                                   {kMaskErase, TargetStep::Erase},
                                                   {kMaskProgram, TargetStep::Program},
                                                   {kMaskVerify, TargetStep::Verify}};
  for (const auto& [bit, step] : order) {
    if (!(mask & bit)) continue;
    if (!runStep(step, reports)) {
      ok = false;
      break;  // a failed step ends the sequence
    }
  }
  // Each run raises exactly one of the two totals, and the report carries the one raised:
  // successes after a pass, failures otherwise.
  const uint32_t total = ok ? ++held_.success : ++held_.failure;
  Response r(rsp::AutoResult);
  r.set(in::kStatus, ok ? kAutoResultSucceeded : 1);
  // The four bytes do not lie in one running order, so set32 cannot write them. For a total of
  // 0x01020304, kTotalBits8 gets 0x03, kTotalBits0 0x04, kTotalBits16 0x02 and kTotalBits24 0x01.
  r.set(in::kTotalBits8, uint8_t(total >> 8));
  r.set(in::kTotalBits0, uint8_t(total));
  r.set(in::kTotalBits16, uint8_t(total >> 16));
  r.set(in::kTotalBits24, uint8_t(total >> 24));
  reports.push_back(r.r);
}

// ---- Read-back and settings ----------------------------------------------------

void ProgrammerDeviceModel::readLines(const std::vector<uint8_t>& memory, std::size_t size,
                                      std::vector<InputReport>& reports) {
  // One report per line. The last line is shorter when the size is not a multiple of
  // kReadLineBytes, and a size of 0 sends nothing.
  for (std::size_t a = 0; a < size; a += kReadLineBytes) {
    const std::size_t n = std::min<std::size_t>(kReadLineBytes, size - a);
    Response r(rsp::ChipData);
    r.set(in::kLength, uint8_t(n));
    r.setWord(in::kLineAddress, uint16_t(a));
    r.set(in::kChipRecordType, 0);  // data
    for (std::size_t i = 0; i < n; ++i) r.set(in::kChipData + i, memory[a + i]);
    reports.push_back(r.r);
  }
}

void ProgrammerDeviceModel::readCache(const OutputReport& f, std::size_t length, std::vector<InputReport>& reports) {
  // eraseStorage sets the cache key to 0 and cacheKeyFor never returns 0, so 0 means that there is
  // nothing to read back.
  if (!held_.hasImage || held_.cacheKey == 0) return protocolError(f, length, "cache read without a stored image");
  const uint8_t key = f[out::kCacheKeyByte];
  if (key != held_.cacheKey)
    return protocolError(f, length, "cache key " + hex2(key) + ", expected " + hex2(held_.cacheKey));
  const uint16_t from = frameWord(f, out::kFirstWord), to = frameWord(f, out::kSecondWord);
  // The end of the range is exclusive, like the end address reported.
  const std::size_t n = from >= to ? 0 : std::min<std::size_t>(kReadLineBytes, std::size_t(to) - from);
  Response r(rsp::CacheData);
  // An empty or reversed range still gets an answer, with length 0. As `to` is at most 0xFFFF and
  // exclusive, from + i stays inside the image.
  r.set(in::kLength, uint8_t(n));
  r.setWord(in::kLineAddress, from);
  for (std::size_t i = 0; i < n; ++i) r.set(in::kCacheData + i, held_.image[from + i]);
  reports.push_back(r.r);
}

void ProgrammerDeviceModel::recordCalibration(const OutputReport& f) {
  CalibrationFrame c;
  // The frame's length tells the two forms apart. The long form carries four words, low byte
  // first; the short one a single parameter. The fields of the form not used keep their defaults.
  if (f[out::kLength] == out::kCalibrationCustomLength) {
    c.custom = true;
    c.frequencyKHz = frameWordLe(f, out::kCalibrationFrequency);
    c.valueA = frameWordLe(f, out::kCalibrationA);
    c.valueB = frameWordLe(f, out::kCalibrationB);
    c.valueT = frameWordLe(f, out::kCalibrationT);
  } else {
    c.parameter = genericParameter(f);
  }
  calibrations_.push_back(c);
}

// ---- Download ----------------------------------------------------------------------

void ProgrammerDeviceModel::refuse(std::string reason, std::vector<InputReport>& reports) {
  // Notes the reason and tells the host at once. The phase stays Refused, so later data blocks and
  // tag records are logged without an answer, until an end, a new start or an abort.
  rejected_.push_back(std::move(reason));
  phase_ = Phase::Refused;
  reports.push_back(withStatus(rsp::DownloadError, 1));
}

void ProgrammerDeviceModel::startDownload(const OutputReport& f, std::vector<InputReport>& reports) {
  // Clears everything of the download before, including its unlocked flag: a password has to be
  // given anew for each download.
  dl_ = Download{};
  // A firmware update needs no password or proceed frame; it goes straight to its own phase and
  // accepts blocks. The written map lets endDownload find gaps that the zero-filled buffer would
  // hide.
  if (f[out::kUpdateMarker] == kFirmwareUpdateMarker[0] && f[out::kUpdateMarker + 1] == kFirmwareUpdateMarker[1]) {
    dl_.firmware.assign(kFirmwareImageSize, 0);
    dl_.firmwareWritten.assign(kFirmwareImageSize, false);
    phase_ = Phase::Firmware;
    reports.push_back(downloadProgress(0));
    return;
  }
  const uint8_t kind0 = f[out::kFileKind], kind1 = f[out::kFileKind + 1];
  if (kind0 == kPlainProductionMarker[0] && kind1 == kPlainProductionMarker[1])
    dl_.kind = FileKind::Amc;
  else if (kind0 == kAmtMarker[0] && kind1 == kAmtMarker[1])
    dl_.kind = FileKind::Amt;
  // The request goes out even when no password is held; the host moves on with a proceed frame,
  // which is valid only in this phase.
  phase_ = Phase::AwaitingProceed;
  reports.push_back(plain(rsp::PasswordRequest));
}

void ProgrammerDeviceModel::proceedDownload(const OutputReport& f, std::size_t length,
                                            std::vector<InputReport>& reports) {
  if (phase_ != Phase::AwaitingProceed)
    return protocolError(f, length, "proceed without a download waiting for it");
  phase_ = Phase::Receiving;
  reports.push_back(downloadProgress(0));
}

void ProgrammerDeviceModel::passwordFrame(const OutputReport& f, std::vector<InputReport>& reports) {
  // Built from an explicit count, so a zero byte does not cut the password short.
  const std::string typed(reinterpret_cast<const char*>(&f[out::kPasswordChars]), f[out::kPasswordCount]);
  // With no password held, whatever is typed is accepted. Outside a download the answer is the
  // same, but nothing is unlocked, since startDownload would clear the flag anyway.
  if (held_.password.empty() || typed == held_.password) {
    if (phase_ == Phase::AwaitingProceed || phase_ == Phase::Receiving) dl_.unlocked = true;
    reports.push_back(plain(rsp::PasswordAccepted));
  } else {
    reports.push_back(plain(rsp::PasswordWrong));
  }
}

// A tag record is allowed only after the digest record, or in a file that
// announced itself as plain production file ("AMC" marker).
bool ProgrammerDeviceModel::tagsOpen() const { return dl_.digest || dl_.kind == FileKind::Amc; }

void ProgrammerDeviceModel::tagRecord(const OutputReport& f, std::size_t length, std::vector<InputReport>& reports) {
  if (phase_ == Phase::Refused) return protocolError(f, length, "tag record of a refused download");
  if (phase_ != Phase::Receiving) return protocolError(f, length, "tag record outside a download");
  switch (f[out::kCode]) {
    case cmd::DigestRecord: return digestRecord(reports);
    case cmd::UserCodeRecord: return userCodeRecord(f, reports);
    // dispatch sends only three codes here, so what is left is the configuration record.
    default: return qimRecord(f, reports);
  }
}

void ProgrammerDeviceModel::digestRecord(std::vector<InputReport>& reports) {
  // The digest covers the file's text, which never travels as text: the
  // programmer cannot recompute it from frames. It checks that the record
  // carries its 16 bytes (frame check) and that it comes first.
  if (dl_.digest) return refuse("second digest record", reports);
  // The digest has to lead the file: after a user code, a QIM record or any data it is too late.
  if (dl_.qim || dl_.userCodeSeen || dl_.anyData) return refuse("digest record after other records", reports);
  dl_.digest = true;
  // Tag records are answered with the count of data bytes so far, which they do not raise.
  reports.push_back(downloadProgress(dl_.taken));
}

void ProgrammerDeviceModel::userCodeRecord(const OutputReport& f, std::vector<InputReport>& reports) {
  if (!tagsOpen()) return refuse("user-code record before the digest record", reports);
  if (dl_.qim) return refuse("user-code record after the QIM record", reports);
  // Kept apart from the text, so that an empty user code still counts as a record that came before
  // a digest.
  dl_.userCodeSeen = true;
  const auto first = f.begin() + out::kRecordPayload;
  dl_.userCode.assign(first, first + f[out::kLength]);
  reports.push_back(downloadProgress(dl_.taken));
}

void ProgrammerDeviceModel::qimRecord(const OutputReport& f, std::vector<InputReport>& reports) {
  if (dl_.qim) return refuse("second QIM record", reports);
  if (!tagsOpen()) return refuse("QIM record before the digest record", reports);
  // n, password[n], m, reserved[m], configuration block[21]; the block's key
  // byte travels in plain, everything else is enciphered under it.
  const uint8_t* p = &f[out::kRecordPayload];
  const int len = f[out::kLength];
  const int n = p[0];
  const int m = p[n + 1];
  // The key is found from the end of the record, because it is needed before anything can be
  // deciphered. With n = 4 and m = 0 the record has 27 bytes and the key is at 27 - 21 + 16 = 22,
  // the same place as block start 6 plus 16.
  const uint8_t key = p[len - int(kConfigBlockSize) + int(kConfigKeyIndex)];
  // Both values are taken: kPlainKeyByte stands for an image without a QIM record in the end frame
  // and in held_.keyByte.
  if (key == 0 || key == kPlainKeyByte) return refuse("QIM record key byte " + hex2(key) + " outside 1..254", reports);
  std::string pw;
  // The password goes through decipherText and the block below through decipher; the two are not
  // interchangeable.
  for (int i = 0; i < n; ++i) pw += char(FileCipher::decipherText(p[1 + i], key));
  std::array<uint8_t, kConfigBlockSize> block{};
  const uint8_t* enciphered = p + n + m + 2;
  for (std::size_t i = 0; i < kConfigBlockSize; ++i)
    block[i] = i == kConfigKeyIndex ? enciphered[i] : FileCipher::decipher(enciphered[i], key);
  // A held password protects the stored file: only a download that was
  // unlocked with it, or a file carrying the same password, may replace it.
  if (!held_.password.empty() && !dl_.unlocked && pw != held_.password)
    return refuse("the file's password differs from the programmer's and the download was not unlocked", reports);
  // Set only after every refusal above. Until endDownload these values stay in dl_, so the
  // password and configuration in force do not change yet.
  dl_.qim = true;
  dl_.key = key;
  dl_.password = pw;
  dl_.config = block;
  reports.push_back(downloadProgress(dl_.taken));
}

void ProgrammerDeviceModel::dataBlock(const OutputReport& f, std::size_t length, std::vector<InputReport>& reports) {
  const int n = f[out::kLength];
  const uint16_t at = frameWord(f, out::kDataAddress);
  const uint8_t* data = &f[out::kData];
  if (phase_ == Phase::Firmware) {
    // Added in size_t, because a 16-bit sum could wrap: 0xFFF0 plus 32 bytes is 65552, not 16. The
    // block is checked as a whole, so none of it is stored when it runs over.
    if (std::size_t(at) + n > kFirmwareImageSize)
      return protocolError(f, length, "firmware block at " + hex4(at) + " runs past the image end");
    for (int i = 0; i < n; ++i) {
      dl_.firmware[at + i] = data[i];
      dl_.firmwareWritten[at + i] = true;
    }
    // Counts bytes received, so a block sent twice counts twice. Whether the image is complete is
    // judged by firmwareWritten, not by this number.
    dl_.taken += n;
    reports.push_back(downloadProgress(dl_.taken));
    return;
  }
  if (phase_ != Phase::Receiving) return protocolError(f, length, "data block outside a download");
  if (std::size_t(at) + n > kMemorySize)
    return protocolError(f, length, "data block at " + hex4(at) + " runs past 0xFFFF");
  for (int i = 0; i < n; ++i) {
    // Stored as received. The QIM record that brings the key may follow the data, so deciphering
    // waits for endDownload.
    dl_.raw[at + i] = data[i];
    dl_.written.set(at + i);
  }
  // The last address written, inclusive: 32 bytes at 0x0100 reach 0x011F. Blocks may come in any
  // order, so the maximum is kept.
  dl_.highest = std::max(dl_.highest, at + n - 1);
  dl_.anyData = true;
  dl_.taken += n;
  reports.push_back(downloadProgress(dl_.taken));
}

void ProgrammerDeviceModel::endDownload(const OutputReport& f, std::size_t length, Answer& answer) {
  std::vector<InputReport>& reports = answer.reports;
  // The refusal is repeated as the answer to the end frame, and only then is the programmer ready
  // for another download.
  if (phase_ == Phase::Refused) {
    phase_ = Phase::Idle;
    reports.push_back(withStatus(rsp::DownloadError, 1));
    return;
  }
  if (phase_ == Phase::Firmware) {
    // Set before the checks, so the firmware phase is over whether the image is accepted or not.
    phase_ = Phase::Idle;
    const bool complete = std::all_of(dl_.firmwareWritten.begin(), dl_.firmwareWritten.end(), [](bool b) { return b; });
    char major = 0, minor = 0;
    std::string why;
    // A gap is reported before the content is looked at; checkFirmwareImage sees only a buffer in
    // which every byte was sent. The version in held_ changes only when it passes.
    if (!complete) {
      why = "firmware image incomplete";
    } else if (checkFirmwareImage(dl_.firmware.data(), dl_.firmware.size(), major, minor, why)) {
      held_.fwMajor = major;
      held_.fwMinor = minor;
      answer.restart = true;  // the programmer restarts into the new firmware
      return;
    }
    rejected_.push_back(why);
    reports.push_back(withStatus(rsp::DownloadError, 1));
    return;
  }
  if (phase_ != Phase::Receiving) return protocolError(f, length, "end of download outside a download");

  // The end frame must name the key the data was enciphered with, or kPlainKeyByte when no QIM
  // record came.
  const uint8_t expectedKey = dl_.qim ? dl_.key : kPlainKeyByte;
  const uint8_t sentKey = f[out::kEndKeyByte];
  if (sentKey != expectedKey)
    return refuse("end frame key byte " + hex2(sentKey) + ", expected " + hex2(expectedKey), reports);
  if (dl_.digest && !dl_.qim) return refuse("production file without QIM record", reports);
  // With a QIM record this was settled in qimRecord, where the file's own password could match. A
  // file without one has only the unlocked flag to show.
  if (!held_.password.empty() && !dl_.unlocked && !dl_.qim)
    return refuse("image without password onto a password-protected programmer, not unlocked", reports);
  // The last refusal. Up to here held_ is untouched, so a refused download leaves the earlier
  // image and password in force.
  if (!dl_.anyData) return refuse("download carried no image data", reports);

  // An "AMC" file carries its body in plain; every other production file
  // enciphers it under the key of its QIM record.
  const bool enciphered = dl_.qim && dl_.kind != FileKind::Amc;
  // Goes over the whole memory, not just the written part, so nothing of the earlier image
  // remains. Gaps become 0xFF directly; deciphering them would yield other values.
  for (std::size_t i = 0; i < kMemorySize; ++i) {
    if (!dl_.written.test(i))
      held_.image[i] = 0xFF;
    else
      held_.image[i] = enciphered ? FileCipher::decipher(dl_.raw[i], dl_.key) : dl_.raw[i];
  }
  held_.hasImage = true;
  held_.end = uint16_t(dl_.highest);
  // Needs the deciphered image and the new end address, and the cache key below is derived from
  // it, so the order of these steps matters.
  checksum_ = sum16(held_.image, held_.end);
  held_.keyByte = dl_.qim ? dl_.key : kPlainKeyByte;
  if (dl_.qim)
    held_.config = dl_.config;
  else
    held_.config.reset();
  // The new file's password replaces the held one. An image without a QIM record leaves the
  // programmer without a password.
  held_.password = dl_.qim ? dl_.password : std::string();
  held_.userCode = dl_.userCode;
  held_.cacheKey = cacheKeyFor(checksum_);
  phase_ = Phase::Idle;

  Response r(rsp::DownloadDone);
  // The host needs this key for its cache reads: readCache turns away a frame that carries another
  // one.
  r.set(in::kDoneCacheKey, held_.cacheKey);
  r.setWord(in::kDoneChecksum, checksum_);
  r.setWord(in::kDoneEndAddress, reportedEnd());
  reports.push_back(r.r);
}

void ProgrammerDeviceModel::abortDownload() {
  // Held state is not touched, and no report is sent. It also ends a refused download, since the
  // phase returns to Idle.
  phase_ = Phase::Idle;
  dl_ = Download{};
}

void ProgrammerDeviceModel::eraseStorage() {
  // Clears what a download stored, the password included. The target, the EEPROM, the totals, the
  // firmware version and the programming history stay.
  held_.hasImage = false;
  std::fill(held_.image.begin(), held_.image.end(), 0xFF);
  held_.end = 0;
  checksum_ = 0;
  held_.keyByte = kPlainKeyByte;
  held_.cacheKey = 0;
  held_.config.reset();
  held_.password.clear();
  held_.userCode.clear();
}

// ---- Settings ------------------------------------------------------------------------

void ProgrammerDeviceModel::setPassword(const std::string& password) {
  // A longer password is cut to the limit, not refused.
  held_.password = password.substr(0, kMaxPasswordLength);
}

void ProgrammerDeviceModel::setTotals(uint32_t success, uint32_t failure) {
  held_.success = success;
  held_.failure = failure;
}

void ProgrammerDeviceModel::setFirmwareVersion(char major, char minor) {
  held_.fwMajor = major;
  held_.fwMinor = minor;
}

void ProgrammerDeviceModel::setModel(const std::string& model) {
  // Cleared first, so a shorter name leaves no characters of the one before; a longer name is cut
  // at kModelSize.
  held_.model.fill(0);
  std::memcpy(held_.model.data(), model.data(), std::min(model.size(), kModelSize));
}

// Keeps the three bits the status record knows: blank check, erase and verify. They count only
// while no configuration block is held.
void ProgrammerDeviceModel::setDefaultStepBits(uint8_t bits) { held_.defaultStepBits = uint8_t(bits & 0x07); }

void ProgrammerDeviceModel::setVersionMarker(bool present) { versionMarker_ = present; }

void ProgrammerDeviceModel::setPasswordReported(bool reported) { passwordReported_ = reported; }

void ProgrammerDeviceModel::setStoredImage(const std::vector<uint8_t>& image, uint16_t endAddress) {
  // eraseStorage clears the password too, so it is set aside and put back; only the image is meant
  // to change here.
  const std::string keptPassword = held_.password;
  eraseStorage();
  held_.password = keptPassword;
  // An image shorter than the memory leaves 0xFF behind it, from the erase above; a longer one is
  // cut.
  std::copy_n(image.begin(), std::min(image.size(), kMemorySize), held_.image.begin());
  held_.hasImage = true;
  // The last address itself, inclusive, as after a download; the status record then shows one
  // more.
  held_.end = endAddress;
  checksum_ = sum16(held_.image, endAddress);
  held_.cacheKey = cacheKeyFor(checksum_);
}

void ProgrammerDeviceModel::setTargetMemory(const std::vector<uint8_t>& memory) {
  // Filled with 0xFF first, so addresses beyond the given contents read as blank. setEeprom does
  // the same.
  std::fill(held_.target.begin(), held_.target.end(), 0xFF);
  std::copy_n(memory.begin(), std::min(memory.size(), kMemorySize), held_.target.begin());
}

void ProgrammerDeviceModel::setEeprom(const std::vector<uint8_t>& contents) {
  std::fill(held_.eeprom.begin(), held_.eeprom.end(), 0xFF);
  std::copy_n(contents.begin(), std::min(contents.size(), kEepromMaxSize), held_.eeprom.begin());
}

void ProgrammerDeviceModel::restore(const HeldState& state) {
  held_ = state;
  // The checksum lies outside held_, so it is worked out again from the restored image; otherwise
  // the status record would show the one from before.
  checksum_ = held_.hasImage ? sum16(held_.image, held_.end) : 0;
}

}  // namespace qim::sim
