// SPDX-License-Identifier: Apache-2.0
#include "cli/TerminalView.h"

#include "cli/Trace.h"
#include "ui/WindowTexts.h"

namespace qim::cli {

// Turns what a programmer reports into console notes, progress and trace output, and into state
// that the commands read afterwards, such as the finished steps, the sequence's result and the
// failure. One object serves many exchanges: resetExchange() clears what belongs to a single one,
// and the event methods fill it again.
const char* stepName(int row) {
  switch (row) {
    case RowBlankCheck: return "blank check";
    case RowErase: return "erase";
    case RowProgram: return "program";
    case RowVerify: return "verify";
    default: return "step";
  }
}

const char* stepId(int row) {
  switch (row) {
    case RowBlankCheck: return "blank";
    case RowErase: return "erase";
    case RowProgram: return "program";
    case RowVerify: return "verify";
    default: return "step";
  }
}

TerminalView::TerminalView(Console& console, bool trace) : console_(console), trace_(trace) {}

// The report, status and end-frame counters, the last status and the update offer are not cleared
// here: they carry over from one exchange to the next.
void TerminalView::resetExchange() {
  finishedSteps_.clear();
  autoResult_.reset();
  downloadDone_.reset();
  passwordRequests_ = passwordRejections_ = passwordAccepts_ = 0;
  checksumRead_.reset();
  cacheReadComplete_ = false;
  readLines_ = 0;
  failure_.reset();
  chipRefusal_ = ChipFailure::None;
}

// The first failure of an exchange wins: if noChip() is followed by a programmer error from
// downloadFailed(), the exit code stays kExitTargetFailure and the message stays that of the
// missing chip.
void TerminalView::setFailure(int code, std::string message) {
  if (!failure_) failure_ = Failure{code, std::move(message)};
}

void TerminalView::readProgress(int percent) {
  if (bar_ == Bar::ChipRead) console_.progress(percent);
}

void TerminalView::transferProgress(int percent) {
  if (bar_ == Bar::Download) console_.progress(percent);
  // Runs whichever bar is shown. False means progress within a transfer; stepFinished() passes
  // true.
  if (progressHook_) progressHook_(false);
}

void TerminalView::transferShown() {
  if (bar_ == Bar::Download && !console_.progressActive()) console_.progressStart(barLabel_);
}

void TerminalView::linkChanged(LinkEvent event) {
  if (event == LinkEvent::PermissionDenied) setFailure(kExitLinkError, texts::permissionHint());
}

// Protection and user-option results arrive inside a sequence; their
// failures are worth a note even when the sequence's own result decides.
void TerminalView::protectionFinished(bool passed) {
  if (!passed) console_.note("the programmer reports " + quoted(texts::kProtectionFailed));
}

void TerminalView::userOptionFinished(bool passed) {
  if (!passed) console_.note("the programmer reports " + quoted(texts::kUserOptionFailed));
}

void TerminalView::storageErased() { console_.note("the programmer reports " + quoted(texts::kStorageErased)); }

void TerminalView::wrongModel() {
  // Kept beside the failure because the exit code alone does not say why the chip was refused: the
  // station reads it to give the spoiled number its reason.
  chipRefusal_ = ChipFailure::WrongModel;
  setFailure(kExitTargetFailure,
             "the chip is not the model the programmer is set up for: " + quoted(texts::kWrongModel));
}

void TerminalView::noChip() {
  chipRefusal_ = ChipFailure::NoChip;
  setFailure(kExitTargetFailure, "no chip detected: " + quoted(texts::kNoChip));
}

void TerminalView::downloadFailed(DownloadFailure failure) {
  switch (failure) {
    case DownloadFailure::Refused:
      setFailure(kExitFileError, "the download was refused (tag records out of order or a wrong digest): " +
                                     quoted(texts::kFileRefused));
      break;
    case DownloadFailure::FormatError:
      setFailure(kExitFileError, "the file has a line that is not a record line: " + quoted(texts::kFileFormat));
      break;
    case DownloadFailure::ProgrammerError:
      setFailure(kExitFileError, "the programmer rejected the downloaded file: " + quoted(texts::kDownloadError));
      break;
    case DownloadFailure::BrokenOff:
    case DownloadFailure::NoAnswer:
      // The lost link or the answer timeout ends the wait with its own exit code.
      break;
    case DownloadFailure::PasswordCancelled:
      setFailure(kExitUsage, "the programmer asked for its password and none was given");
      break;
  }
}

void TerminalView::firmwareChecked(FirmwareCheck check, uint8_t, uint8_t) {
  // Set anew by each check, so a later result other than Older withdraws the offer.
  updateOffered_ = check == FirmwareCheck::Older;
  if (updateOffered_)
    console_.note("the programmer's firmware is older than this tool's; 'qimwriter-cli update-firmware' updates it");
}

void TerminalView::statusReceived(const StatusSummary& summary) {
  // A record with a bad check byte is asked for again by the session; only an
  // intact one counts.
  if (!summary.checkByteValid) {
    // Counts bad records in a row: two bad, one intact and one bad leave it at 1. The last intact
    // summary stays in lastStatus_ meanwhile.
    ++badStatus_;
    return;
  }
  badStatus_ = 0;
  lastStatus_ = summary;
  ++statusCount_;
}

void TerminalView::stepFinished(int row, bool passed) {
  // Recorded before the hook runs, so the hook already finds this step in the list.
  finishedSteps_.emplace_back(row, passed);
  if (progressHook_) progressHook_(true);
}

// Empty until this event, which lets a reader tell a sequence still running from one that failed.
void TerminalView::sequenceFinished(bool passed, uint32_t total) { autoResult_ = std::make_pair(passed, total); }

void TerminalView::frameSent(const uint8_t* frame) {
  // Counted with or without tracing.
  if (sentFrameCode(frame) == CmdEndDownload) ++endFramesSent_;
  if (trace_) console_.raw(traceSentFrame(frame));
}

void TerminalView::reportReceived(const uint8_t* report) {
  ++reports_;
  if (trace_) console_.raw(traceReceivedReport(report));
}

}  // namespace qim::cli
