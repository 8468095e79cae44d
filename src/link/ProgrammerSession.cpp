// SPDX-License-Identifier: Apache-2.0
#include "link/ProgrammerSession.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "files/FileCipher.h"
#include "files/FirmwareImage.h"
#include "files/HexRecord.h"
#include "files/Md5.h"
#include "devices/ConfigState.h"
#include "link/Calibration.h"

namespace qim {

namespace {

// Response codes whose status byte drives one step row.
int rowOfStepResponse(uint8_t code) {
  switch (code) {
    case RspBlankCheck: return RowBlankCheck;
    case RspErase: return RowErase;
    case RspProgram: return RowProgram;
    case RspVerify: return RowVerify;
    default: return -1;
  }
}
}  // namespace

ProgrammerSession::ProgrammerSession(Transport& transport, MainThreadPoster& poster, SessionEvents& events)
    : events_(events),
      link_(transport, poster),
      stepper_(buffer_, transfer_, state_, image_, *this) {
  link_.setReportHandler([this](const InputReport& report) { onReport(report); });
  // A read that fails means the programmer is gone (or unusable): the same
  // as its removal, and told, not retried in silence.
  link_.setFailureHandler([this] { programmerRemoved(); });
}

ProgrammerSession::~ProgrammerSession() { link_.CloseLink(); }

// ---------------------------------------------------------------- connection

void ProgrammerSession::CloseLink() { link_.CloseLink(); }

void ProgrammerSession::Reconnect() {
  const bool wasConnected = link_.connected();
  CloseLink();
  const auto result = link_.FindProgrammer();
  // A download belongs to the link it started on: it is over, and says so
  // after the new state of the link.
  const bool brokenOff = downloadRunning_;
  downloadRunning_ = false;
  awaitingPassword_ = false;
  forgetChipRuns();
  totalsQueried_ = false;
  endExchangesOfOldLink(result == ProgrammerLink::Found);
  if (result == ProgrammerLink::Found) {
    permissionNoticeShown_ = false;
    link_.startReader();
    events_.linkChanged(LinkEvent::Connected);
  } else if ((link_.permissionDenied() || link_.busy()) && !permissionNoticeShown_) {
    // A programmer that is there but may not be opened, or is held by
    // another process, gets a reason, once, instead of a bare "unconnected".
    permissionNoticeShown_ = true;
    events_.linkChanged(link_.permissionDenied() ? LinkEvent::PermissionDenied : LinkEvent::Busy);
  } else {
    events_.linkChanged(wasConnected ? LinkEvent::ProgrammerLost : LinkEvent::Unconnected);
  }
  if (brokenOff) events_.downloadFailed(DownloadFailure::BrokenOff);
  if (result == ProgrammerLink::Found) SendCommand(CmdQueryStatus, 0);
}

void ProgrammerSession::onDeviceChange(const DeviceWatcher::Notice& notice) {
  // Only our programmer moves the link: a mouse or keyboard plugged in while
  // a download runs must not close and reopen it under the download.
  switch (link_.actionFor(notice)) {
    case DeviceChangeAction::Connect:
      Reconnect();
      break;
    case DeviceChangeAction::Disconnect:
      programmerRemoved();
      break;
    case DeviceChangeAction::None:
      break;
  }
}

void ProgrammerSession::programmerRemoved() {
  CloseLink();
  // What ran on the link is over, as after a reconnect that finds nothing;
  // the link is not searched again, the programmer's arrival reconnects.
  const bool brokenOff = downloadRunning_;
  downloadRunning_ = false;
  awaitingPassword_ = false;
  forgetChipRuns();
  totalsQueried_ = false;
  endExchangesOfOldLink(false);
  events_.linkChanged(LinkEvent::ProgrammerLost);
  if (brokenOff) events_.downloadFailed(DownloadFailure::BrokenOff);
}

void ProgrammerSession::connectClicked() {
  pace();
  buffer_.clearBothFrames();
  Reconnect();
  ResetStepRows();
  events_.transferProgress(0);
}

void ProgrammerSession::pace() {
  const auto gap = std::chrono::milliseconds(kCommandGapMs);
  const auto since = std::chrono::steady_clock::now() - lastOperatorCommand_;
  if (since < gap) std::this_thread::sleep_for(gap - since);
  lastOperatorCommand_ = std::chrono::steady_clock::now();
}

// -------------------------------------------------------------------- frames

void ProgrammerSession::SendCommand(uint8_t code, int32_t parameter) {
  if (!link_.connected()) return;
  buffer_.buildGenericFrame(code, parameter, static_cast<uint16_t>(transfer_.TransferAddress));
  writeCommandFrame();
}

void ProgrammerSession::writeCommandFrame() {
  if (!link_.connected()) return;
  events_.frameSent(buffer_.commandFrame());
  // A frame that cannot be written leaves the programmer unreachable.
  if (link_.write(buffer_.commandFrame(), kReportSize) < 0) programmerRemoved();
}

void ProgrammerSession::onReport(const InputReport& report) {
  lastDownloadAnswer_ = std::chrono::steady_clock::now();
  lastChipRunAnswer_ = lastDownloadAnswer_;
  buffer_.storeInputReport(report.data(), report.size());
  ++reportsHandled_;
  events_.reportReceived(buffer_.responseFrame());
  DispatchResponse();
}

int ProgrammerSession::barValue(uint32_t count) const {
  if (transfer_.TransferEnd == 0) return kBarMaximum;
  const uint64_t v = uint64_t(count) * kBarMaximum / transfer_.TransferEnd;
  return static_cast<int>(std::min<uint64_t>(v, kBarMaximum));
}

void ProgrammerSession::handleStepResponse(uint8_t code) {
  const int row = rowOfStepResponse(code);
  const uint8_t status = buffer_[kRspStatusPos];
  if (status == 0) {
    events_.stepProgress(row, barValue(buffer_.word(72)));
    return;
  }
  if (status != 1 && status != 2) return;
  events_.stepFinished(row, status == 1);
  // A finished blank check or erase empties the rows after it.
  if (row == RowBlankCheck || row == RowErase) {
    events_.stepRowsCleared(row + 1);
    events_.transferProgress(0);
  }
}

void ProgrammerSession::DispatchResponse() {
  const uint8_t code = buffer_[kRspCodePos];
  const uint8_t status = buffer_[kRspStatusPos];
  if (dropLateChipRunAnswer(code)) {
    buffer_.ClearResponseFrame();
    return;
  }
  switch (code) {
    case RspBlankCheck:
    case RspErase:
    case RspProgram:
    case RspVerify:
      if (chipRun_ == ChipRun::Step && rowOfStepResponse(code) == chipRunRow_ && (status == 1 || status == 2))
        endChipRun();
      handleStepResponse(code);
      break;
    case RspProtectResult:
      if (status == 1 || status == 2) events_.protectionFinished(status == 1);
      break;
    case RspUserOptionResult:
      if (status == 1 || status == 2) events_.userOptionFinished(status == 1);
      break;
    case RspCacheData: {
      const uint8_t n = buffer_[67];
      const uint16_t address = buffer_.word(69);
      std::string line = ":" + hex2(n) + hex4(address) + "00";
      unsigned sum = 0;
      for (int i = 0; i < n && 71 + i <= int(kResponseFrameEnd); ++i) {
        line += hex2(buffer_[71 + i]);
        sum += buffer_[71 + i];
      }
      line += hex2(static_cast<uint8_t>(sum));
      appendReadLine(address, n, std::move(line));
      const uint32_t next = uint32_t(address) + n;
      // An empty block would ask for the same block forever: end the read.
      if (n > 0 && next < transfer_.TransferAddress) {
        buffer_.ClearCommandFrame();
        buffer_[1] = kCommandMarker;
        buffer_[2] = 4;
        buffer_[3] = CmdReadCache;
        buffer_.setWord(4, static_cast<uint16_t>(next));
        buffer_.setWord(6, static_cast<uint16_t>(transfer_.TransferAddress));
        buffer_[8] = state_.CacheKeyByte;
        writeCommandFrame();
        buffer_.ClearCommandFrame();
      } else {
        events_.cacheReadEnded();
      }
      break;
    }
    case RspDownloadDone: {
      checksum_ = buffer_.word(72);
      state_.CacheKeyByte = buffer_[71];
      const uint16_t end = buffer_.word(76);
      if (end > transfer_.TransferAddress) transfer_.TransferAddress = end;
      buffer_.ClearResponseFrame();
      const bool ours = downloadRunning_;
      downloadRunning_ = false;
      // A production file leaves its password in the programmer: the next
      // download compares with that one, not with the last status record's.
      if (ours && state_.FileKeyState != kFileKeyPlain) {
        state_.ProgrammerPassword = state_.FilePassword;
        state_.ProgrammerPasswordRawLength = state_.FilePassword.length;
      }
      events_.downloadFinished(DownloadDone{static_cast<uint16_t>(checksum_), end,
                                            state_.FileKeyState == kFileKeyPlain});
      break;
    }
    case RspAutoResult: {
      const uint32_t total = uint32_t(buffer_[75]) << 24 | uint32_t(buffer_[74]) << 16 |
                             uint32_t(buffer_[72]) << 8 | uint32_t(buffer_[73]);
      if (chipRun_ == ChipRun::Sequence) endChipRun();
      // Status 1 is a failed sequence; anything else counts as a pass.
      events_.sequenceFinished(status != 1, total);
      break;
    }
    case RspDownloadError:
      if (status == 1) {
        downloadRunning_ = false;
        events_.downloadFailed(DownloadFailure::ProgrammerError);
        SendCommand(CmdAbortDownload, 0);
      }
      break;
    case RspChipData: {
      const uint8_t n = buffer_[67];
      const uint16_t address = buffer_.word(69);
      std::string line = ":" + hex2(n) + hex4(address);
      unsigned sum = 0;
      for (int i = 0; i <= n && 71 + i <= int(kResponseFrameEnd); ++i) {
        line += hex2(buffer_[71 + i]);
        sum += buffer_[71 + i];
      }
      line += hex2(static_cast<uint8_t>(sum));
      appendReadLine(address, n, std::move(line));
      events_.readProgress(barValue(uint32_t(address) + n));
      buffer_.clearBothFrames();
      break;
    }
    case RspStatus:
      handleStatus();
      return;  // clears the frame itself (or leaves it, when busy)
    case RspStorageErased:
      events_.storageErased();
      break;
    case RspChecksum:
      checksum_ = buffer_.word(72);
      events_.chipChecksumRead(buffer_.word(72));
      break;
    case RspModelMismatch:
      buffer_.ClearResponseFrame();
      endChipRun();
      events_.wrongModel();
      break;
    case RspNoChip:
      buffer_.ClearResponseFrame();
      endChipRun();
      events_.noChip();
      break;
    case RspResend:
      writeCommandFrame();
      break;
    case RspPasswordRequest:
      buffer_.ClearResponseFrame();
      if (state_.ProgrammerPasswordRawLength != kNoPasswordReported && programmerPasswordMatchesFile())
        proceedDownload();
      else {
        awaitingPassword_ = true;
        events_.passwordRequested();
      }
      break;
    case RspPasswordAccepted:
      buffer_.ClearResponseFrame();
      awaitingPassword_ = false;
      events_.passwordAccepted();
      proceedDownload();
      break;
    case RspPasswordWrong:
      events_.passwordRejected();
      buffer_.clearBothFrames();
      break;
    case RspDownloadProgress: {
      const uint16_t received = buffer_.word(70);
      if (received == 0) {
        events_.transferShown();
        events_.transferProgress(0);
      } else {
        events_.transferProgress(barValue(received));
      }
      if (updateRunning())
        FirmwareChunkStep();
      else
        DownloadStep();
      break;
    }
    default:
      break;
  }
  buffer_.ClearResponseFrame();
}

StatusSummary ProgrammerSession::decodeStatus() const {
  StatusSummary summary;
  summary.startWord = buffer_.word(status::kStartWord);
  summary.endAddress = buffer_.word(status::kEndAddress);
  summary.checksum = buffer_.word(status::kChecksum);
  summary.stepBits = buffer_[status::kStepBits];
  summary.secondStepBits = buffer_[status::kSecondStepBits];
  summary.successTotal = buffer_.dword(status::kSuccessTotal);
  summary.failureTotal = buffer_.dword(status::kFailureTotal);
  summary.keyByte = buffer_[status::kKeyByte];
  const uint8_t raw = static_cast<uint8_t>(buffer_[status::kPasswordLength] - kStatusPasswordOffset);
  summary.passwordSet = raw != kNoPasswordReported && raw != 0;
  for (std::size_t i = 0; i < status::kModelLength && buffer_[status::kModel + i] != 0; ++i)
    summary.model += char(buffer_[status::kModel + i]);
  summary.versionPresent = buffer_[status::kVersionMarker] == status::kVersionPresent;
  summary.versionMajor = buffer_[status::kVersionMajor];
  summary.versionMinor = buffer_[status::kVersionMinor];
  summary.checkByteValid = summary.versionPresent || statusCheckByte(buffer_) == buffer_[status::kCheck];
  return summary;
}

void ProgrammerSession::handleStatus() {
  if (StatusBusy == 1) return;
  // The record asked for after a download brings the totals and nothing
  // else: it may come while the next download runs, whose transfer, file
  // and password state it must not touch; the boxes keep what the download
  // set, and the firmware is not tested again.
  if (totalsQueried_) {
    totalsQueried_ = false;
    events_.statusReceived(decodeStatus());
    buffer_.ClearResponseFrame();
    return;
  }
  StatusBusy = 1;
  transfer_.TransferStartWord = buffer_.word(status::kStartWord);
  transfer_.TransferEnd = buffer_.word(status::kEndAddress);
  transfer_.TransferAddress = transfer_.TransferEnd;
  checksum_ = buffer_.word(status::kChecksum);

  const uint8_t steps = buffer_[status::kStepBits];
  if (steps & 0x01) setStepBox(RowBlankCheck, true);
  if (steps & 0x02) setStepBox(RowErase, true);
  if (steps & 0x04) setStepBox(RowVerify, true);
  setStepBox(RowProgram, true);

  state_.FileKeyState = buffer_[status::kKeyByte];
  if (state_.FileKeyState != kFileKeyPlain) {
    for (int row = 0; row < kStepRows; ++row) setStepBoxEnabled(row, false);
    events_.stepButtonsEnabled(false);
  }

  const uint8_t raw = static_cast<uint8_t>(buffer_[status::kPasswordLength] - kStatusPasswordOffset);
  state_.ProgrammerPasswordRawLength = raw;
  const uint8_t length = std::min<uint8_t>(raw, kMaxPasswordLength);
  state_.ProgrammerPassword.length = length;
  for (uint8_t i = 0; i < length; ++i)
    state_.ProgrammerPassword.chars[i] =
        static_cast<uint8_t>(buffer_[status::kPasswordChars + i] - kStatusPasswordOffset);

  const uint8_t second = buffer_[status::kSecondStepBits];
  if (second & 0x01)
    setStepBox(RowBlankCheck, true);
  else if (second & 0x02)
    setStepBox(RowErase, true);
  else if (second & 0x04)
    setStepBox(RowVerify, true);

  StatusBusy = 0;

  const StatusSummary summary = decodeStatus();
  events_.statusReceived(summary);

  if (state_.UpdateMode == 0) {
    if (summary.versionPresent) {
      if (firmwareOlderThanCarried(summary.versionMajor, summary.versionMinor)) {
        buffer_.ClearResponseFrame();
        events_.firmwareChecked(FirmwareCheck::Older, summary.versionMajor, summary.versionMinor);
      } else {
        events_.firmwareChecked(FirmwareCheck::Current, summary.versionMajor, summary.versionMinor);
      }
    } else {
      events_.firmwareChecked(FirmwareCheck::NotReported, 0, 0);
      if (!summary.checkByteValid) SendCommand(CmdQueryStatus, 0);
    }
  }
  buffer_.ClearResponseFrame();
}

void ProgrammerSession::proceedDownload() {
  buffer_.buildTwoWordFrame(CmdProceedDownload, transfer_.TransferStartWord,
                            static_cast<uint16_t>(transfer_.TransferAddress));
  writeCommandFrame();
  buffer_.ClearCommandFrame();
}

bool ProgrammerSession::programmerPasswordMatchesFile() const {
  const uint8_t length = state_.ProgrammerPassword.length;
  if (length != state_.FilePassword.length) return false;
  for (uint8_t i = 0; i < length && i < kMaxPasswordLength; ++i)
    if (state_.ProgrammerPassword.chars[i] != state_.FilePassword.chars[i]) return false;
  return true;
}

// ---------------------------------------------------------------- operations

void ProgrammerSession::setStepBox(int row, bool checked) {
  if (row < 0 || row >= kStepRows || stepChecked_[row] == checked) return;
  stepChecked_[row] = checked;
  if (checked)
    stepMask_ = static_cast<uint8_t>(stepMask_ | kStepBits[row]);
  else
    stepMask_ = static_cast<uint8_t>(stepMask_ & ~kStepBits[row]);
  events_.stepSelectionChanged(row, checked, stepEnabled_[row]);
}

void ProgrammerSession::setStepBoxEnabled(int row, bool enabled) {
  if (row < 0 || row >= kStepRows) return;
  stepEnabled_[row] = enabled;
  events_.stepSelectionChanged(row, stepChecked_[row], enabled);
}

void ProgrammerSession::ResetStepRows() { events_.stepRowsCleared(RowBlankCheck); }

ProgrammerSession::SequenceStart ProgrammerSession::sequenceStart() const {
  if (!link_.connected()) return SequenceStart::NotConnected;
  if (!sequenceHasSteps(stepMask_)) return SequenceStart::NoSteps;
  return SequenceStart::Started;
}

ProgrammerSession::SequenceStart ProgrammerSession::startAutoProgram() {
  if (const SequenceStart refused = sequenceStart(); refused != SequenceStart::Started) return refused;
  pace();
  beginChipRun(ChipRun::Sequence, -1);
  SendCommand(CmdAutoProgram, stepMask_);
  ResetStepRows();
  events_.transferProgress(0);
  events_.sequenceStarted();
  return SequenceStart::Started;
}

void ProgrammerSession::runSingleStep(int row) {
  static constexpr uint8_t kCommands[kStepRows] = {CmdBlankCheck, CmdErase, CmdProgram, CmdVerify};
  if (row < 0 || row >= kStepRows) return;
  pace();
  beginChipRun(ChipRun::Step, row);
  // Blank check carries the step selection; the other steps carry 0.
  SendCommand(kCommands[row], row == RowBlankCheck ? stepMask_ : 0);
  ResetStepRows();
}

void ProgrammerSession::beginChipRun(ChipRun run, int row) {
  // Without a link nothing is sent, so no answer is awaited. A frame that
  // cannot be written ends the run with the link (forgetChipRuns).
  if (!link_.connected()) return;
  chipRun_ = run;
  chipRunRow_ = row;
  // From now on a late answer of a silenced run cannot be told apart from
  // this run's own.
  silencedRun_ = ChipRun::None;
  lastChipRunAnswer_ = std::chrono::steady_clock::now();
}

void ProgrammerSession::endChipRun() {
  chipRun_ = ChipRun::None;
  chipRunRow_ = -1;
}

void ProgrammerSession::forgetChipRuns() {
  // The old link's answers cannot come over a new one.
  endChipRun();
  silencedRun_ = ChipRun::None;
  silencedRow_ = -1;
}

void ProgrammerSession::checkChipRunSilence() {
  if (chipRun_ == ChipRun::None) return;
  const auto silent = std::chrono::steady_clock::now() - lastChipRunAnswer_;
  if (silent < std::chrono::milliseconds(chipRunAnswerTimeoutMs_)) return;
  // Nothing is sent: the programmer has no command that stops a running
  // step, and one that comes back finishes the run on its own; its answers
  // are dropped so that they show no result for a run already given up.
  silencedRun_ = chipRun_;
  silencedRow_ = chipRunRow_;
  endChipRun();
  events_.chipRunNoAnswer();
}

bool ProgrammerSession::dropLateChipRunAnswer(uint8_t code) {
  if (silencedRun_ == ChipRun::None) return false;
  const uint8_t status = buffer_[kRspStatusPos];
  bool ends = false;
  switch (code) {
    case RspBlankCheck:
    case RspErase:
    case RspProgram:
    case RspVerify:
      // A sequence's steps come before its result; a single step ends with its own row's.
      ends = silencedRun_ == ChipRun::Step && rowOfStepResponse(code) == silencedRow_ && (status == 1 || status == 2);
      break;
    case RspAutoResult:
      if (silencedRun_ != ChipRun::Sequence) return false;
      ends = true;
      break;
    case RspNoChip:
    case RspModelMismatch:
      ends = true;
      break;
    default:
      return false;
  }
  if (ends) {
    silencedRun_ = ChipRun::None;
    silencedRow_ = -1;
  }
  return true;
}

void ProgrammerSession::readChecksum() {
  pace();
  workList_.clear();
  SendCommand(CmdReadChecksum, 0);
  ResetStepRows();
}

void ProgrammerSession::writeUserOption() {
  pace();
  SendCommand(CmdWriteUserOption, 0);
}

void ProgrammerSession::eraseStorage() {
  pace();
  SendCommand(CmdEraseStorage, 0);
}

void ProgrammerSession::setS3(int index) {
  pace();
  const int count = int(sizeof kS3Parameters / sizeof kS3Parameters[0]);
  SendCommand(CmdSetS3, index >= 0 && index < count ? kS3Parameters[index] : kS3DefaultParameter);
}

void ProgrammerSession::sendUserOption(uint32_t word) { SendCommand(CmdSetUserOption, static_cast<int32_t>(word)); }

// ------------------------------------------------------------------- import

void ProgrammerSession::prepareImport() {
  transfer_.DownloadLineOffset = 0;
  transfer_.DownloadLineIndex = 0;
  transfer_.TransferAddress = 0;
  transfer_.TransferEnd = 0;
  transfer_.DownloadLineCount = 0;
}

void ProgrammerSession::resetRunDisplay() {
  for (int row = 0; row < kStepRows; ++row) {
    setStepBox(row, false);
    setStepBoxEnabled(row, true);
  }
  events_.stepButtonsEnabled(true);
  events_.stepRowsCleared(RowBlankCheck);
  events_.runReset();
}

ProgrammerSession::ImportResult ProgrammerSession::importFile(const std::string& path, std::string& detail) {
  if (!link_.connected()) return ImportResult::NotConnected;
  TextLines file;
  if (!readImageFile(path, file, detail)) return ImportResult::ReadFailed;
  // A production file changed since its export is refused as such first;
  // then what the download cannot carry, or the programmer would refuse.
  // Nothing changes before both passed.
  const Md5Digest digest = md5OfCrLfLines(file.lines, 1, file.endsWithLineBreak);
  if (!file.lines.empty() && recordHasTag(file.lines.front(), kTagDigest)) {
    for (std::size_t i = 0; i < digest.size(); ++i) {
      if (hexByteAt(file.lines.front(), 15 + 2 * i) != digest[i]) return ImportResult::DigestMismatch;
    }
  }
  if (const ImportProblem problem = checkImportLines(file.lines)) {
    detail = problem.detail;
    return ImportResult::UnsupportedLine;
  }

  resetRunDisplay();
  state_.FilePassword = {};

  image_ = std::move(file.lines);
  workList_.clear();  // the work list now serves this file's digest and download trace
  events_.fileImported(path);
  transfer_.DownloadLineCount = image_.size();

  // The production file's password, from its first QIM record.
  const std::vector<uint8_t> qim = findQimPayload(image_);
  if (qim.size() >= 5) {
    const uint8_t key = qim[qim.size() - 5];
    const std::size_t n = std::min<std::size_t>({qim[0], kMaxPasswordLength, qim.size() - 1});
    state_.FilePassword.length = static_cast<uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) state_.FilePassword.chars[i] = FileCipher::decipherText(qim[1 + i], key);
  }

  transfer_.TransferEnd = 0;
  transfer_.DownloadMaxAddress = 0;
  transfer_.TransferStartWord = 0;
  state_.FileKeyState = kFileKeyPlain;
  transfer_.DownloadLineIndex = 0;
  state_.UpdateMode = 0;
  transfer_.TransferEnd = endAddressScan(image_, transfer_.DownloadLineCount);

  for (std::size_t i = 0; i < digest.size(); ++i) state_.FileDigest[i] = digest[i];
  uint8_t marker[2] = {0, 0};
  transfer_.PlainBody = false;
  if (!image_.empty()) {
    const std::string& first = image_.front();
    if (recordHasTag(first, kTagPlainMarker)) {
      state_.TagState = kTagStateArmed;
      transfer_.PlainBody = true;
      marker[0] = 0xA5;
      marker[1] = 0x5B;
    } else if (recordHasTag(first, kTagAmt)) {
      marker[0] = 0xA7;
      marker[1] = 0x59;
    }
  }

  events_.chooserOptionsLocked();

  buffer_.ClearCommandFrame();
  buffer_.buildTwoWordFrame(CmdStartDownload, transfer_.TransferStartWord,
                            static_cast<uint16_t>(transfer_.TransferAddress));
  buffer_[25] = marker[0];
  buffer_[26] = marker[1];
  writeCommandFrame();
  buffer_.ClearCommandFrame();
  downloadRunning_ = true;
  lastDownloadAnswer_ = std::chrono::steady_clock::now();
  return ImportResult::Started;
}

void ProgrammerSession::DownloadStep() { stepper_.DownloadStep(); }

void ProgrammerSession::queryTotals() {
  if (!link_.connected()) return;
  totalsQueried_ = true;
  SendCommand(CmdQueryStatus, 0);
}

void ProgrammerSession::checkDownloadSilence() {
  if (!downloadRunning_ || awaitingPassword_) return;
  const auto silent = std::chrono::steady_clock::now() - lastDownloadAnswer_;
  if (silent < std::chrono::milliseconds(downloadAnswerTimeoutMs_)) return;
  downloadRunning_ = false;
  // A programmer that comes back drops the half download instead of waiting.
  SendCommand(CmdAbortDownload, 0);
  events_.downloadFailed(DownloadFailure::NoAnswer);
}

void ProgrammerSession::traceCommandFrame() { workList_.push_back(hexLine(buffer_.commandFrame(), kReportSize)); }
void ProgrammerSession::sendAbortDownload() { SendCommand(CmdAbortDownload, 0); }
void ProgrammerSession::downloadFormatError() {
  downloadRunning_ = false;
  events_.downloadFailed(DownloadFailure::FormatError);
}
void ProgrammerSession::downloadRefused() {
  downloadRunning_ = false;
  events_.downloadFailed(DownloadFailure::Refused);
}
void ProgrammerSession::downloadAllSent() { events_.transferProgress(kBarMaximum); }
void ProgrammerSession::fileModel(const std::string& model) { events_.fileModel(model); }
void ProgrammerSession::chooserOptionRecord(uint32_t value) { events_.chooserOptionRecord(value); }

void ProgrammerSession::appendReadLine(uint16_t address, uint8_t count, std::string text) {
  workList_.push_back(text);
  events_.readLineArrived(ReadLine{address, count, std::move(text)});
}

void ProgrammerSession::setStepsFromFile(uint8_t flags) {
  for (int row = 0; row < kStepRows; ++row) setStepBoxEnabled(row, false);
  events_.stepButtonsEnabled(false);
  // File bits: 0 blank check, 1 program (user option step), 2 erase, 3 verify.
  setStepBox(RowBlankCheck, flags & 0x01);
  setStepBox(RowProgram, flags & 0x02);
  setStepBox(RowErase, flags & 0x04);
  setStepBox(RowVerify, flags & 0x08);
}

// ---------------------------------------------------------------- password

void ProgrammerSession::sendPassword(const std::string& text) {
  buffer_.ClearCommandFrame();
  const std::size_t n = std::min(text.size(), kMaxPasswordLength);
  buffer_[1] = kCommandMarker;
  buffer_[2] = 4;
  buffer_[3] = CmdPassword;
  buffer_[4] = static_cast<uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) buffer_[5 + i] = static_cast<uint8_t>(text[i]);
  writeCommandFrame();
  buffer_.ClearCommandFrame();
}

void ProgrammerSession::cancelPassword() {
  if (!awaitingPassword_) return;
  awaitingPassword_ = false;
  SendCommand(CmdAbortDownload, 0);
  if (downloadRunning_) {
    downloadRunning_ = false;
    events_.downloadFailed(DownloadFailure::PasswordCancelled);
  }
}

// --------------------------------------------------------- firmware update

void ProgrammerSession::startFirmwareUpdate() {
  prepareImport();  // the same counters to 0; the cursor is DownloadLineOffset
  resetRunDisplay();
  transfer_.TransferStartWord = 0;
  transfer_.TransferAddress = kFirmwareImageSize;
  buffer_.ClearCommandFrame();
  buffer_.buildTwoWordFrame(CmdStartDownload, 0, static_cast<uint16_t>(kFirmwareImageSize));
  buffer_[10] = 0xBB;
  buffer_[11] = 0xCC;
  writeCommandFrame();
  buffer_.ClearCommandFrame();
  state_.UpdateMode = kUpdateModeActive;
  transfer_.TransferEnd = kFirmwareImageSize;
  state_.UpdateEndSent = false;
  events_.firmwareUpdateStarted();
}

void ProgrammerSession::endExchangesOfOldLink(bool programmerFound) {
  // A cache read asks block by block on the link it started on; its next
  // block will not come over a new link, so the read button is usable again.
  events_.cacheReadEnded();
  // A firmware update belongs to the link it ran on. Once its end frame has
  // gone out the programmer restarts into the new firmware and comes back as
  // a new device; a programmer that went away mid-transfer cannot take the
  // rest. Either way the update is over: the next status record runs the
  // version test again (new version in the caption, or the offer to update
  // once more) and the import and the file box are usable again.
  if (!updateRunning()) return;
  if (!state_.UpdateEndSent && programmerFound) return;
  state_.UpdateMode = 0;
  state_.UpdateEndSent = false;
  events_.firmwareUpdateEnded();
}

void ProgrammerSession::FirmwareChunkStep() {
  const std::vector<uint8_t>& image = embeddedFirmwareImage();
  std::size_t& cursor = transfer_.DownloadLineOffset;
  if (cursor < kFirmwareImageSize) {
    const std::size_t n = std::min<std::size_t>(kMaxDataBlockBytes, kFirmwareImageSize - cursor);
    buffer_[1] = kCommandMarker;
    buffer_[2] = static_cast<uint8_t>(n);
    buffer_[3] = CmdDataBlock;
    buffer_.setWord(4, static_cast<uint16_t>(cursor));
    for (std::size_t i = 0; i < n; ++i) buffer_[6 + i] = i + cursor < image.size() ? image[cursor + i] : 0xFF;
    // The short last frame carries nothing of the frame before it.
    for (std::size_t pos = 6 + n; pos < kReportSize; ++pos) buffer_[pos] = 0;
    cursor += n;
    writeCommandFrame();
    return;
  }
  if (state_.UpdateEndSent) return;
  state_.UpdateEndSent = true;
  buffer_[1] = kCommandMarker;
  buffer_[3] = CmdEndDownload;
  buffer_.setWord(4, transfer_.TransferStartWord);
  buffer_.setWord(6, static_cast<uint16_t>(cursor));
  buffer_[8] = 0;
  writeCommandFrame();
  buffer_.ClearCommandFrame();
  events_.transferProgress(kBarMaximum);
}

// ---------------------------------------------------------- service reads

void ProgrammerSession::startReadChip() {
  pace();
  workList_.clear();
  SendCommand(CmdReadChip, 0);
  events_.readProgress(0);
}

bool ProgrammerSession::startCacheRead() {
  workList_.clear();
  if (!link_.connected()) return false;
  buffer_.ClearCommandFrame();
  buffer_[1] = kCommandMarker;
  buffer_[2] = 4;
  buffer_[3] = CmdReadCache;
  buffer_.setWord(4, 0);
  buffer_.setWord(6, static_cast<uint16_t>(transfer_.TransferAddress));
  buffer_[8] = state_.CacheKeyByte;
  writeCommandFrame();
  return true;
}

void ProgrammerSession::setEepromAddressIndex(int index) {
  state_.EepromDeviceAddress = static_cast<uint8_t>(0xA0 + (index >= 0 && index < 8 ? index : 0));
}

void ProgrammerSession::setEepromTypeIndex(int index) { EepromSizeFactor = index == 1 ? 2 : 1; }

int32_t ProgrammerSession::eepromParameter() const {
  return int32_t(EepromSizeFactor) * 256 + state_.EepromDeviceAddress;
}

void ProgrammerSession::readEeprom() {
  pace();
  workList_.clear();
  SendCommand(CmdReadEeprom, eepromParameter());
  events_.readProgress(0);
}

void ProgrammerSession::writeEeprom() {
  pace();
  SendCommand(CmdWriteEeprom, eepromParameter());
  events_.readProgress(0);
}

void ProgrammerSession::calibratePreset(int32_t parameter) {
  pace();
  SendCommand(CmdCalibrateOsc, parameter);
}

bool ProgrammerSession::calibrateCustom(const std::string& text) {
  const auto values = calibrationFromText(text);
  if (!values) return false;
  pace();
  buildCalibrationFrame(buffer_.commandFrame(), *values);
  writeCommandFrame();
  buffer_.ClearCommandFrame();
  return true;
}

}  // namespace qim
