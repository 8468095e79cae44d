// SPDX-License-Identifier: Apache-2.0
// The session's connection, its frames, the command gap, the dispatch of
// every answer to the part that handles it, and the status record.
#include "link/ProgrammerSession.h"

#include <algorithm>

#include "files/FirmwareImage.h"

namespace qim {

ProgrammerSession::ProgrammerSession(Transport& transport, MainThreadPoster& poster, SessionEvents& events,
                                     Clock& clock)
    : clock_(clock),
      events_(events),
      link_(transport, poster, clock),
      poster_(poster),
      stepper_(buffer_, transfer_, state_, *image_, *this) {
  link_.setReportHandler([this](const InputReport& report, const ReaderAnswer& answer) { onReport(report, answer); });
  // A read that fails means the programmer is gone (or unusable): the same
  // as its removal, and told, not retried in silence.
  link_.setFailureHandler([this] { programmerRemoved(); });
}

ProgrammerSession::~ProgrammerSession() { link_.closeLink(); }

// ---------------------------------------------------------------- connection

void ProgrammerSession::closeLink() { link_.closeLink(); }

void ProgrammerSession::reconnect() {
  const bool wasConnected = link_.connected();
  closeLink();
  const auto result = link_.findProgrammer();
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
  if (result == ProgrammerLink::Found) sendCommand(CmdQueryStatus, 0);
}

void ProgrammerSession::onDeviceChange(const DeviceWatcher::Notice& notice) {
  // Only our programmer moves the link: a mouse or keyboard plugged in while
  // a download runs must not close and reopen it under the download.
  switch (link_.actionFor(notice)) {
    case DeviceChangeAction::Connect:
      reconnect();
      break;
    case DeviceChangeAction::Disconnect:
      programmerRemoved();
      break;
    case DeviceChangeAction::None:
      break;
  }
}

void ProgrammerSession::programmerRemoved() {
  closeLink();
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
  paced([this] {
    buffer_.clearBothFrames();
    reconnect();
    resetStepRows();
    events_.transferProgress(0);
  });
}

void ProgrammerSession::endExchangesOfOldLink(bool programmerFound) {
  // A cache read asks block by block on the link it started on; its next
  // block will not come over a new link, so the read button is usable again.
  events_.cacheReadEnded();
  endFirmwareUpdateOfOldLink(programmerFound);
}

// ---------------------------------------------------------- the command gap

void ProgrammerSession::paced(std::function<void()> command) {
  pendingCommands_.push_back(std::move(command));
  runDueCommands();
}

void ProgrammerSession::runDueCommands() {
  const auto gap = std::chrono::milliseconds(kCommandGapMs);
  while (!pendingCommands_.empty()) {
    const Clock::time_point now = clock_.now();
    if (lastOperatorCommand_ && now - *lastOperatorCommand_ < gap) {
      armCommandTimer();
      return;
    }
    lastOperatorCommand_ = now;
    std::function<void()> command = std::move(pendingCommands_.front());
    pendingCommands_.pop_front();
    command();
  }
}

void ProgrammerSession::armCommandTimer() {
  if (commandTimerArmed_) return;
  commandTimerArmed_ = true;
  const auto left = *lastOperatorCommand_ + std::chrono::milliseconds(kCommandGapMs) - clock_.now();
  // Rounded up: the timer may not cut the gap short.
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(left);
  std::weak_ptr<int> alive = lifetime_;
  poster_.postAfter(std::max(delay, std::chrono::milliseconds(1)), [this, alive] {
    if (alive.expired()) return;
    commandTimerArmed_ = false;
    runDueCommands();
  });
}

// -------------------------------------------------------------------- frames

void ProgrammerSession::sendCommand(uint8_t code, int32_t parameter) {
  if (!link_.connected()) return;
  encodeGeneric(buffer_, code, parameter, static_cast<uint16_t>(transfer_.address));
  writeCommandFrame();
}

void ProgrammerSession::endReaderPlan() {
  pendingPlan_ = PendingPlan::None;
  link_.disarmPlan();
}

void ProgrammerSession::writeCommandFrame() {
  if (!link_.connected()) return;
  // The first frame the session works out for a report the reader answered
  // from its plan is that answer: it went out already.
  if (readerAnswer_ && readerAnswer_->sent && !readerFrameMatched_) {
    readerFrameMatched_ = true;
    const OutputFrame& sent = readerAnswer_->frame;
    if (std::equal(sent.begin(), sent.end(), buffer_.commandFrame())) {
      events_.frameSent(buffer_.commandFrame());
      if (readerAnswer_->writeFailed) programmerRemoved();
      return;
    }
    // Cannot happen while the plan comes from the session's own steppers.
    // Should it, the programmer still gets the frame the session worked
    // out, and nothing more comes from the plan.
    ++readerPlanMismatches_;
    endReaderPlan();
    events_.frameSent(sent.data());
  }
  events_.frameSent(buffer_.commandFrame());
  // A frame that cannot be written leaves the programmer unreachable.
  if (link_.write(buffer_.commandFrame(), kReportSize) < 0) programmerRemoved();
}

void ProgrammerSession::onReport(const InputReport& report, const ReaderAnswer& answer) {
  lastDownloadAnswer_ = clock_.now();
  lastChipRunAnswer_ = lastDownloadAnswer_;
  buffer_.storeInputReport(report.data(), report.size());
  ++reportsHandled_;
  // A handler that runs a nested event loop (a modal box) may have the next
  // reports handled inside this one: each keeps its own answer.
  const ReaderAnswer* const outerAnswer = readerAnswer_;
  const bool outerMatched = readerFrameMatched_;
  readerAnswer_ = &answer;
  readerFrameMatched_ = false;
  events_.reportReceived(buffer_.responseFrame());
  dispatchResponse();
  if (readerAnswer_ && readerAnswer_->sent && !readerFrameMatched_) {
    // The reader answered a report the session did not answer.
    ++readerPlanMismatches_;
    endReaderPlan();
    if (readerAnswer_->writeFailed && link_.connected()) programmerRemoved();
  }
  readerAnswer_ = outerAnswer;
  readerFrameMatched_ = outerMatched;
  // A plan that had to wait for reports on their way is worked out now,
  // from where the exchange stands, once none is left on its way.
  if (pendingPlan_ != PendingPlan::None && !readerAnswer_ && link_.caughtUp()) {
    if (pendingPlan_ == PendingPlan::Download && downloadRunning_ && !updateRunning())
      armDownloadPlan();
    else if (pendingPlan_ == PendingPlan::Firmware && updateRunning() && !state_.updateEndSent)
      armFirmwarePlan();
    else
      pendingPlan_ = PendingPlan::None;
  }
}

int ProgrammerSession::barValue(uint32_t count) const {
  if (transfer_.endAddress == 0) return kBarMaximum;
  const uint64_t v = uint64_t(count) * kBarMaximum / transfer_.endAddress;
  return static_cast<int>(std::min<uint64_t>(v, kBarMaximum));
}

void ProgrammerSession::dispatchResponse() {
  const uint8_t code = responseCode(buffer_);
  const uint8_t status = responseStatus(buffer_);
  if (dropLateChipRunAnswer(code)) {
    buffer_.clearResponseFrame();
    return;
  }
  switch (code) {
    case RspBlankCheck:
    case RspErase:
    case RspProgram:
    case RspVerify:
      handleStepResponse(code);
      break;
    case RspProtectResult:
      if (status == 1 || status == 2) events_.protectionFinished(status == 1);
      break;
    case RspUserOptionResult:
      if (status == 1 || status == 2) events_.userOptionFinished(status == 1);
      break;
    case RspCacheData:
      handleCacheData();
      break;
    case RspDownloadDone:
      handleDownloadDone();
      break;
    case RspAutoResult: {
      const uint32_t total = decodeSequenceTotal(buffer_);
      if (chipRun_ == ChipRun::Sequence) endChipRun();
      // Status 1 is a failed sequence; anything else counts as a pass.
      events_.sequenceFinished(status != 1, total);
      break;
    }
    case RspDownloadError:
      if (status == 1) {
        downloadRunning_ = false;
        endReaderPlan();
        events_.downloadFailed(DownloadFailure::ProgrammerError);
        sendCommand(CmdAbortDownload, 0);
      }
      break;
    case RspChipData:
      handleChipData();
      break;
    case RspStatus:
      handleStatus();
      return;  // clears the frame itself (or leaves it, while one is being taken over)
    case RspStorageErased:
      events_.storageErased();
      break;
    case RspChecksum:
      checksum_ = decodeChecksum(buffer_);
      events_.chipChecksumRead(decodeChecksum(buffer_));
      break;
    case RspModelMismatch:
      buffer_.clearResponseFrame();
      endChipRun();
      events_.wrongModel();
      break;
    case RspNoChip:
      buffer_.clearResponseFrame();
      endChipRun();
      events_.noChip();
      break;
    case RspResend:
      writeCommandFrame();
      break;
    case RspPasswordRequest:
      handlePasswordRequest();
      break;
    case RspPasswordAccepted:
      buffer_.clearResponseFrame();
      awaitingPassword_ = false;
      events_.passwordAccepted();
      proceedDownload();
      break;
    case RspPasswordWrong:
      events_.passwordRejected();
      buffer_.clearBothFrames();
      break;
    case RspDownloadProgress:
      handleDownloadProgress();
      break;
    default:
      break;
  }
  buffer_.clearResponseFrame();
}

// ------------------------------------------------------------- status record

void ProgrammerSession::handleStatus() {
  if (handlingStatus_) return;
  // The record asked for after a download brings the totals and nothing
  // else: it may come while the next download runs, whose transfer, file
  // and password state it must not touch; the boxes keep what the download
  // set, and the firmware is not tested again.
  if (totalsQueried_) {
    totalsQueried_ = false;
    events_.statusReceived(decodeStatus(buffer_));
    buffer_.clearResponseFrame();
    return;
  }
  handlingStatus_ = true;
  const StatusSummary summary = decodeStatus(buffer_);
  transfer_.startWord = summary.startWord;
  transfer_.endAddress = summary.endAddress;
  transfer_.address = transfer_.endAddress;
  checksum_ = summary.checksum;

  const uint8_t steps = summary.stepBits;
  if (steps & 0x01) setStepBox(RowBlankCheck, true);
  if (steps & 0x02) setStepBox(RowErase, true);
  if (steps & 0x04) setStepBox(RowVerify, true);
  setStepBox(RowProgram, true);

  state_.fileKey = summary.keyByte;
  if (state_.fileKey != kFileKeyPlain) {
    for (int row = 0; row < kStepRows; ++row) setStepBoxEnabled(row, false);
    events_.stepButtonsEnabled(false);
  }

  const ReportedPassword password = decodeStatusPassword(buffer_);
  state_.reportedPasswordLength = password.rawLength;
  state_.programmerPassword.length = password.length;
  std::copy(password.chars.begin(), password.chars.begin() + password.length, state_.programmerPassword.chars.begin());

  const uint8_t second = summary.secondStepBits;
  if (second & 0x01)
    setStepBox(RowBlankCheck, true);
  else if (second & 0x02)
    setStepBox(RowErase, true);
  else if (second & 0x04)
    setStepBox(RowVerify, true);

  handlingStatus_ = false;

  events_.statusReceived(summary);

  if (!state_.updateRunning) {
    if (summary.versionPresent) {
      if (firmwareOlderThanCarried(summary.versionMajor, summary.versionMinor)) {
        buffer_.clearResponseFrame();
        events_.firmwareChecked(FirmwareCheck::Older, summary.versionMajor, summary.versionMinor);
      } else {
        events_.firmwareChecked(FirmwareCheck::Current, summary.versionMajor, summary.versionMinor);
      }
    } else {
      events_.firmwareChecked(FirmwareCheck::NotReported, 0, 0);
      if (!summary.checkByteValid) sendCommand(CmdQueryStatus, 0);
    }
  }
  buffer_.clearResponseFrame();
}

}  // namespace qim
