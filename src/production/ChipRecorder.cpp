// SPDX-License-Identifier: Apache-2.0
#include "production/ChipRecorder.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>

#include "files/HexRecord.h"
#include "files/ProductionFile.h"
#include "link/ProgrammerSession.h"

namespace qim {

namespace {

int64_t steadyNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string versionText(const StatusSummary& s) {
  if (!s.versionPresent) return {};
  // As the tool's status command writes it.
  return std::to_string(versionMajor(s.versionMajor)) + "." + std::to_string(versionMinor(s.versionMinor));
}

}  // namespace

ImportedFile importedFileOf(const std::string& path, const ImageDescription& image) {
  ImportedFile out;
  out.info.name = path;
  out.info.md5 = image.md5;
  if (image.md5.empty()) return out;
  out.info.kind = image.production ? HeldFileInfo::Kind::Production : HeldFileInfo::Kind::Plain;
  if (image.key) out.info.key = *image.key;
  out.userCode = image.userCode;
  return out;
}

std::string localHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

ChipRecorder::ChipRecorder(const ProgrammerSession& session, std::string front)
    : session_(session), front_(std::move(front)), host_(localHostName()) {}

void ChipRecorder::setImportedFile(const ImportedFile& file) {
  file_ = file;
  fileKnown_ = true;
}

void ChipRecorder::setSerial(std::optional<uint64_t> serial) { serial_ = serial; }

void ChipRecorder::begin(ChipAction action, std::vector<int> stepsAsked) {
  // A run still waiting for its result when the next one is sent will not
  // get it: the programmer did not answer in time.
  if (running_) finish(false, ChipFailure::NoAnswer);
  current_ = ChipRecord{};
  current_.action = action;
  current_.stepsAsked = std::move(stepsAsked);
  // Taken now: once the link is lost the session no longer names it.
  current_.programmer = session_.link().path();
  // A serial number belongs to one chip.
  current_.serial = serial_;
  serial_.reset();
  startedMs_ = steadyNowMs();
  running_ = true;
}

void ChipRecorder::beginSequence() {
  std::vector<int> asked;
  for (int row = 0; row < kStepRows; ++row)
    if (session_.stepBoxChecked(row)) asked.push_back(row);
  begin(ChipAction::Sequence, std::move(asked));
}

void ChipRecorder::beginStep(int row) { begin(ChipAction::Step, {row}); }

void ChipRecorder::abandon(ChipFailure why) {
  if (running_) finish(false, why);
}

void ChipRecorder::linkChanged(LinkEvent) {
  // Any change of the link ends the exchange the run was waiting on: lost,
  // or reopened (whatever the programmer did, its answer went with the old link).
  if (running_) finish(false, ChipFailure::LinkLost);
}

void ChipRecorder::statusReceived(const StatusSummary& status) {
  status_ = status;
  statusKnown_ = true;
  heldChecksum_ = status.checksum;
}

void ChipRecorder::stepFinished(int row, bool passed) {
  if (!running_) return;
  current_.steps.push_back({row, passed});
  if (current_.action == ChipAction::Step && !current_.stepsAsked.empty() && row == current_.stepsAsked.front())
    finish(passed, passed ? ChipFailure::None : stepFailure(row));
}

void ChipRecorder::sequenceFinished(bool passed, uint32_t total) {
  if (!running_ || current_.action != ChipAction::Sequence) return;
  if (passed) {
    current_.successTotal = total;
    if (statusKnown_) current_.failureTotal = status_.failureTotal;
  } else {
    current_.failureTotal = total;
    if (statusKnown_) current_.successTotal = status_.successTotal;
  }
  // What the record says next time the programmer's status is not asked.
  if (statusKnown_) {
    status_.successTotal = current_.successTotal.value_or(status_.successTotal);
    status_.failureTotal = current_.failureTotal.value_or(status_.failureTotal);
  }
  ChipFailure failure = ChipFailure::None;
  if (!passed) {
    failure = ChipFailure::Other;
    for (const ChipStepResult& step : current_.steps)
      if (!step.passed) {
        failure = stepFailure(step.row);
        break;
      }
  }
  finish(passed, failure);
}

void ChipRecorder::wrongModel() {
  if (running_) finish(false, ChipFailure::WrongModel);
}

void ChipRecorder::noChip() {
  if (running_) finish(false, ChipFailure::NoChip);
}

void ChipRecorder::chipRunNoAnswer() { abandon(ChipFailure::NoAnswer); }

void ChipRecorder::runReset() {
  fileKnown_ = false;
  file_ = ImportedFile{};
}

void ChipRecorder::downloadFinished(const DownloadDone& done) { heldChecksum_ = done.checksum; }

void ChipRecorder::finish(bool passed, ChipFailure failure) {
  running_ = false;
  ChipRecord record = std::move(current_);
  current_ = ChipRecord{};
  record.timeMs = utcNowMs();
  record.durationMs = steadyNowMs() - startedMs_;
  record.host = host_;
  record.front = front_;
  record.passed = passed;
  record.failure = passed ? ChipFailure::None : failure;
  if (statusKnown_) {
    record.firmware = versionText(status_);
    record.model = status_.model;
    // Totals the sequence result did not give: the programmer counts
    // sequences only, so after a single step, no chip or a wrong model they
    // stand as last reported. After a lost link or silence nobody knows.
    const bool countsKnown = failure != ChipFailure::LinkLost && failure != ChipFailure::NoAnswer;
    if (countsKnown) {
      if (!record.successTotal) record.successTotal = status_.successTotal;
      if (!record.failureTotal) record.failureTotal = status_.failureTotal;
    }
  }
  record.checksum = heldChecksum_;
  if (fileKnown_) {
    record.file = file_.info;
    record.userCode = file_.userCode;
    record.source = file_.source;
  } else if (statusKnown_) {
    // What the status record says: the key byte tells plain from production.
    if (status_.holdsProductionFile()) {
      record.file.kind = HeldFileInfo::Kind::Production;
      record.file.key = status_.keyByte;
    } else {
      record.file.kind = HeldFileInfo::Kind::Plain;
    }
  }
  if (onRecord) onRecord(record);
}

}  // namespace qim
