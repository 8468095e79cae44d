// SPDX-License-Identifier: Apache-2.0
// The session's import and download: the checks before anything is sent,
// the start frame, one download step per progress answer, the password
// exchange, the end and the silence of a programmer in the middle.
#include <algorithm>

#include "files/FileCipher.h"
#include "files/HexRecord.h"
#include "files/Md5.h"
#include "link/FramePlan.h"
#include "link/ProgrammerSession.h"

namespace qim {

// ------------------------------------------------------------------- import

void ProgrammerSession::prepareImport() {
  transfer_.lineOffset = 0;
  transfer_.nextLine = 0;
  transfer_.address = 0;
  transfer_.endAddress = 0;
  transfer_.lineCount = 0;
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

ProgrammerSession::ImportResult ProgrammerSession::importFile(const std::string& path, std::string& detail,
                                                             const ImageReadOptions& options) {
  if (!link_.connected()) return ImportResult::NotConnected;
  return startImport(readImageForImport(path, options), detail);
}

ProgrammerSession::ImportResult ProgrammerSession::importReading(const ImageReading& reading, std::string& detail) {
  if (!link_.connected()) return ImportResult::NotConnected;
  return startImport(reading, detail);
}

ProgrammerSession::ImportResult ProgrammerSession::startImport(const ImageReading& reading, std::string& detail) {
  // Nothing changes before the reading passed.
  switch (importVerdict(reading, detail)) {
    case ImageVerdict::Importable: break;
    case ImageVerdict::ReadFailed: return ImportResult::ReadFailed;
    case ImageVerdict::UnsupportedLine: return ImportResult::UnsupportedLine;
    case ImageVerdict::DigestMismatch: return ImportResult::DigestMismatch;
  }
  const std::string& path = reading.path;
  const Md5Digest& digest = reading.linesDigest;

  resetRunDisplay();
  state_.filePassword = {};
  importedImage_ = describeImage(reading.md5Hex, *reading.lines);

  image_ = reading.lines;
  stepper_.useLines(*image_);
  const ImageBuffer& lines = *image_;
  workList_.clear();  // the work list now serves this file's digest and download trace
  events_.fileImported(path);
  transfer_.lineCount = lines.size();

  // The production file's password, from its first QIM record.
  const std::vector<uint8_t> qim = findQimPayload(lines);
  if (qim.size() >= 5) {
    const uint8_t key = qim[qim.size() - 5];
    const std::size_t n = std::min<std::size_t>({qim[0], kMaxPasswordLength, qim.size() - 1});
    state_.filePassword.length = static_cast<uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) state_.filePassword.chars[i] = FileCipher::decipherText(qim[1 + i], key);
  }

  transfer_.endAddress = 0;
  transfer_.highestAddress = 0;
  transfer_.startWord = 0;
  state_.fileKey = kFileKeyPlain;
  transfer_.nextLine = 0;
  state_.updateRunning = false;
  transfer_.endAddress = endAddressScan(lines, transfer_.lineCount);

  for (std::size_t i = 0; i < digest.size(); ++i) state_.fileDigest[i] = digest[i];
  DownloadFileKind kind = DownloadFileKind::Image;
  transfer_.plainBody = false;
  if (!lines.empty()) {
    const std::string& first = lines.front();
    if (recordHasTag(first, kTagPlainMarker)) {
      state_.tagState = TagState::Armed;
      transfer_.plainBody = true;
      kind = DownloadFileKind::PlainProductionFile;
    } else if (recordHasTag(first, kTagAmt)) {
      kind = DownloadFileKind::AmtFile;
    }
  }

  events_.chooserOptionsLocked();

  // Armed before the start frame goes out, so that the reader sees its answer.
  armDownloadPlan();
  encodeStartDownload(buffer_, transfer_.startWord, static_cast<uint16_t>(transfer_.address), kind);
  writeCommandFrame();
  buffer_.clearCommandFrame();
  downloadRunning_ = true;
  lastDownloadAnswer_ = clock_.now();
  return ImportResult::Started;
}

// ----------------------------------------------------------------- download

void ProgrammerSession::downloadStep() {
  // A report the reader answered from the plan: its step was worked out with
  // the plan, by this same stepper. When it is a plain one and starts where
  // the session stands, the session takes its end and its frame instead of
  // working them out again (most of what a report costs the main thread).
  if (readerAnswer_ && readerAnswer_->sent && readerAnswer_->planId == plannedId_ &&
      readerAnswer_->planIndex < plannedSteps_.size()) {
    const std::size_t index = readerAnswer_->planIndex;
    const PlannedSteps::Step& step = plannedSteps_[index];
    if (step.plain && plannedSteps_.before(index) == transfer_ && step.fileKey == state_.fileKey &&
        step.tagState == state_.tagState) {
      transfer_ = step.after;
      ++stepsTakenFromPlan_;
      std::copy(readerAnswer_->frame.begin(), readerAnswer_->frame.end(), buffer_.commandFrame());
      writeCommandFrame();
      traceCommandFrame();
      return;
    }
  }
  stepper_.downloadStep();
}

void ProgrammerSession::armDownloadPlan() {
  ReaderPlan plan = planDownloadFrames(buffer_, transfer_, state_, *image_, &plannedSteps_);
  plan.id = ++plansMade_;
  plannedId_ = plan.id;
  const bool armed = link_.armPlan(std::move(plan));
  if (!armed) plannedSteps_.clear();
  pendingPlan_ = armed || !link_.connected() ? PendingPlan::None : PendingPlan::Download;
}

void ProgrammerSession::handleDownloadProgress() {
  const uint16_t received = decodeDownloadProgress(buffer_);
  if (received == 0) {
    events_.transferShown();
    events_.transferProgress(0);
  } else {
    events_.transferProgress(barValue(received));
  }
  if (updateRunning())
    firmwareChunkStep();
  else
    downloadStep();
}

void ProgrammerSession::handleDownloadDone() {
  const DownloadDoneAnswer answer = decodeDownloadDone(buffer_);
  checksum_ = answer.checksum;
  state_.cacheKey = answer.cacheKey;
  if (answer.endAddress > transfer_.address) transfer_.address = answer.endAddress;
  buffer_.clearResponseFrame();
  const bool ours = downloadRunning_;
  downloadRunning_ = false;
  endReaderPlan();
  // A production file leaves its password in the programmer: the next
  // download compares with that one, not with the last status record's.
  if (ours && state_.fileKey != kFileKeyPlain) {
    state_.programmerPassword = state_.filePassword;
    state_.reportedPasswordLength = state_.filePassword.length;
  }
  events_.downloadFinished(DownloadDone{static_cast<uint16_t>(checksum_), answer.endAddress,
                                        state_.fileKey == kFileKeyPlain});
}

void ProgrammerSession::queryTotals() {
  if (!link_.connected()) return;
  totalsQueried_ = true;
  sendCommand(CmdQueryStatus, 0);
}

void ProgrammerSession::checkDownloadSilence() {
  // Progress the reader holds back for its batch pace comes first: a silent
  // programmer's last answers are handled before its silence is judged.
  link_.handOverHeldReports();
  if (!downloadRunning_ || awaitingPassword_) return;
  const auto silent = clock_.now() - lastDownloadAnswer_;
  if (silent < std::chrono::milliseconds(downloadAnswerTimeoutMs_)) return;
  downloadRunning_ = false;
  endReaderPlan();
  // A programmer that comes back drops the half download instead of waiting.
  sendCommand(CmdAbortDownload, 0);
  events_.downloadFailed(DownloadFailure::NoAnswer);
}

void ProgrammerSession::traceCommandFrame() { workList_.pushFrame(buffer_.commandFrame()); }
void ProgrammerSession::sendAbortDownload() { sendCommand(CmdAbortDownload, 0); }
void ProgrammerSession::downloadFormatError() {
  downloadRunning_ = false;
  endReaderPlan();
  events_.downloadFailed(DownloadFailure::FormatError);
}
void ProgrammerSession::downloadRefused() {
  downloadRunning_ = false;
  endReaderPlan();
  events_.downloadFailed(DownloadFailure::Refused);
}
void ProgrammerSession::downloadAllSent() { events_.transferProgress(kBarMaximum); }
void ProgrammerSession::fileModel(const std::string& model) { events_.fileModel(model); }
void ProgrammerSession::chooserOptionRecord(uint32_t value) { events_.chooserOptionRecord(value); }

void ProgrammerSession::setStepsFromFile(uint8_t flags) {
  for (int row = 0; row < kStepRows; ++row) setStepBoxEnabled(row, false);
  events_.stepButtonsEnabled(false);
  // File bits: 0 blank check, 1 program (user option step), 2 erase, 3 verify.
  setStepBox(RowBlankCheck, flags & 0x01);
  setStepBox(RowProgram, flags & 0x02);
  setStepBox(RowErase, flags & 0x04);
  setStepBox(RowVerify, flags & 0x08);
}

// ----------------------------------------------------------------- password

void ProgrammerSession::handlePasswordRequest() {
  buffer_.clearResponseFrame();
  if (state_.reportedPasswordLength != kNoPasswordReported && programmerPasswordMatchesFile()) {
    proceedDownload();
  } else {
    awaitingPassword_ = true;
    events_.passwordRequested();
  }
}

void ProgrammerSession::proceedDownload() {
  encodeProceedDownload(buffer_, transfer_.startWord, static_cast<uint16_t>(transfer_.address));
  writeCommandFrame();
  buffer_.clearCommandFrame();
}

bool ProgrammerSession::programmerPasswordMatchesFile() const {
  const uint8_t length = state_.programmerPassword.length;
  if (length != state_.filePassword.length) return false;
  for (uint8_t i = 0; i < length && i < kMaxPasswordLength; ++i)
    if (state_.programmerPassword.chars[i] != state_.filePassword.chars[i]) return false;
  return true;
}

void ProgrammerSession::sendPassword(const std::string& text) {
  encodePassword(buffer_, text);
  writeCommandFrame();
  buffer_.clearCommandFrame();
}

void ProgrammerSession::cancelPassword() {
  if (!awaitingPassword_) return;
  awaitingPassword_ = false;
  endReaderPlan();
  sendCommand(CmdAbortDownload, 0);
  if (downloadRunning_) {
    downloadRunning_ = false;
    events_.downloadFailed(DownloadFailure::PasswordCancelled);
  }
}

}  // namespace qim
