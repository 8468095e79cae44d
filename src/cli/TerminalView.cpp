#include "cli/TerminalView.h"

#include "cli/Trace.h"
#include "link/ProgrammerSession.h"

namespace qim::cli {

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

void TerminalView::resetExchange() {
  finishedSteps_.clear();
  autoResult_.reset();
  downloadDone_.reset();
  chooserRequested_ = false;
  passwordRequests_ = passwordRejections_ = passwordAccepts_ = 0;
  checksumRead_.reset();
  cacheReadComplete_ = false;
  readLines_ = 0;
  results_.clear();
  failure_.reset();
}

void TerminalView::setFailure(int code, std::string message) {
  if (!failure_) failure_ = Failure{code, std::move(message)};
}

void TerminalView::showStepBar(int row, int value) {
  // The chip read moves the program row's bar.
  if (bar_ == Bar::ChipRead && row == RowProgram) console_.progress(value);
}

void TerminalView::showDownloadBar(int value) {
  if (bar_ == Bar::Download) console_.progress(value);
}

void TerminalView::showDownloadBarInsteadOfFileBox(bool barShown) {
  if (barShown && bar_ == Bar::Download && !console_.progressActive()) console_.progressStart(barLabel_);
}

void TerminalView::showResult(const std::string& text, uint32_t colour) {
  results_.push_back(text);
  // Protection and user-option results arrive inside a sequence; their
  // failures are worth a note even when the sequence's own result decides.
  if (colour == colour::Red && text != "编程失败") console_.note("the programmer reports " + quoted(text));
}

void TerminalView::showChecksum(const std::string& text) {
  // The checksum read answer is shown with a blank before the H; the status
  // record and the download end show it without.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, " H") == 0) checksumRead_ = text.substr(0, text.size() - 2);
}

void TerminalView::showFileBox(const std::string& text) {
  if (text == "擦除整片FLASH成功!") console_.note("the programmer reports " + quoted(text));
}

void TerminalView::showStatusLine(const std::string& text, uint32_t) {
  if (text == kTextDownloadError)
    setFailure(kExitFileError, "the programmer rejected the downloaded file: " + quoted(text));
}

void TerminalView::setReadCacheEnabled(bool enabled) {
  if (enabled) cacheReadComplete_ = true;
}

void TerminalView::showMessage(const std::string& text) {
  if (text == kTextWrongModel) {
    setFailure(kExitTargetFailure, "the chip is not the model the programmer is set up for: " + quoted(text));
  } else if (text == kTextNoChip) {
    setFailure(kExitTargetFailure, "no chip detected: " + quoted(text));
  } else if (text == kTextFileRefused) {
    setFailure(kExitFileError, "the download was refused (tag records out of order or a wrong digest): " +
                                   quoted(text));
  } else if (text == kTextFileFormat) {
    setFailure(kExitFileError, "the file has a line that is not a record line: " + quoted(text));
  } else if (text == kTextUpdateOffered) {
    updateOffered_ = true;
    console_.note("the programmer's firmware is older than this tool's; 'qimwriter-cli update-firmware' updates it");
  } else if (text == kPermissionHint) {
    setFailure(kExitLinkError, text);
  } else {
    console_.note(quoted(text));
  }
}

void TerminalView::statusReceived(const StatusSummary& summary) {
  // A record with a bad check byte is asked for again by the session; only an
  // intact one counts.
  if (!summary.checkByteValid) {
    ++badStatus_;
    return;
  }
  badStatus_ = 0;
  lastStatus_ = summary;
  ++statusCount_;
}

void TerminalView::stepFinished(int row, bool passed) { finishedSteps_.emplace_back(row, passed); }

void TerminalView::autoSequenceFinished(bool success, uint32_t total) { autoResult_ = std::make_pair(success, total); }

void TerminalView::downloadFinished(uint16_t checksum, uint16_t endAddress) {
  downloadDone_ = std::make_pair(checksum, endAddress);
}

void TerminalView::readLineArrived(const std::string&) { ++readLines_; }

void TerminalView::frameSent(const uint8_t* frame) {
  if (frame[3] == CmdEndDownload) ++endFramesSent_;
  if (trace_) console_.raw(traceSentFrame(frame));
}

void TerminalView::reportReceived(const uint8_t* report) {
  ++reports_;
  if (trace_) console_.raw(traceReceivedReport(report));
}

}  // namespace qim::cli
