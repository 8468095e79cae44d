// SPDX-License-Identifier: Apache-2.0
// The session's chip runs: the step boxes and the mask they make, the
// automatic sequence and the single steps, their answers, and the end of a
// run whose programmer fell silent.
#include "devices/ConfigState.h"
#include "link/ProgrammerSession.h"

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

// ---------------------------------------------------------------- step boxes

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

void ProgrammerSession::resetStepRows() { events_.stepRowsCleared(RowBlankCheck); }

// ------------------------------------------------------------------ the runs

ProgrammerSession::SequenceStart ProgrammerSession::sequenceStart() const {
  if (!link_.connected()) return SequenceStart::NotConnected;
  if (!sequenceHasSteps(stepMask_)) return SequenceStart::NoSteps;
  return SequenceStart::Started;
}

ProgrammerSession::SequenceStart ProgrammerSession::startAutoProgram() {
  if (const SequenceStart refused = sequenceStart(); refused != SequenceStart::Started) return refused;
  paced([this] {
    beginChipRun(ChipRun::Sequence, -1);
    sendCommand(CmdAutoProgram, stepMask_);
    resetStepRows();
    events_.transferProgress(0);
    events_.sequenceStarted();
  });
  return SequenceStart::Started;
}

void ProgrammerSession::runSingleStep(int row) {
  static constexpr uint8_t kCommands[kStepRows] = {CmdBlankCheck, CmdErase, CmdProgram, CmdVerify};
  if (row < 0 || row >= kStepRows) return;
  paced([this, row] {
    beginChipRun(ChipRun::Step, row);
    // Blank check carries the step selection; the other steps carry 0.
    sendCommand(kCommands[row], row == RowBlankCheck ? stepMask_ : 0);
    resetStepRows();
  });
}

void ProgrammerSession::handleStepResponse(uint8_t code) {
  const int row = rowOfStepResponse(code);
  const uint8_t status = responseStatus(buffer_);
  if (chipRun_ == ChipRun::Step && row == chipRunRow_ && (status == 1 || status == 2)) endChipRun();
  if (status == 0) {
    events_.stepProgress(row, barValue(decodeStepProgress(buffer_)));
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

void ProgrammerSession::beginChipRun(ChipRun run, int row) {
  // Without a link nothing is sent, so no answer is awaited. A frame that
  // cannot be written ends the run with the link (forgetChipRuns).
  if (!link_.connected()) return;
  chipRun_ = run;
  chipRunRow_ = row;
  // From now on a late answer of a silenced run cannot be told apart from
  // this run's own.
  silencedRun_ = ChipRun::None;
  lastChipRunAnswer_ = clock_.now();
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
  const auto silent = clock_.now() - lastChipRunAnswer_;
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
  const uint8_t status = responseStatus(buffer_);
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

}  // namespace qim
