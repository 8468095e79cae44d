// SPDX-License-Identifier: Apache-2.0
// Turns the session's typed events into production-log records: one per
// automatic sequence and one per single step that reaches the chip. Both
// fronts put it ahead of their own view (SessionEventsFanout), so a record is
// complete, and can be appended and synced, before the front shows the
// result.
//
// The front says what starts (begin) because a single step has no event of
// its own before its result; everything else comes from the events: the
// steps' results, the end of the sequence, no chip, wrong model, a lost
// programmer, a programmer that fell silent (the session's own time-out). A
// front whose own wait for the programmer gave up calls abandon.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/ImageDescription.h"
#include "link/SessionEvents.h"
#include "production/ChipRecord.h"

namespace qim {

class ProgrammerSession;

// What a record says about the file behind an import: kind, MD5 of the
// bytes, key (a production file's), and the user information code it
// carries as text. A file the station built also names the image it was
// built from.
struct ImportedFile {
  HeldFileInfo info;
  std::string userCode;
  std::optional<SourceImage> source;
};
// The file imported from path as the session read it (kind Unknown when
// image describes no reading).
ImportedFile importedFileOf(const std::string& path, const ImageDescription& image);

// This machine's host name ("unknown" when the system gives none).
std::string localHostName();

class ChipRecorder : public SessionEvents {
 public:
  // front: "window", "cli" or "station". The session gives the programmer's
  // path and the step boxes.
  ChipRecorder(const ProgrammerSession& session, std::string front);

  // Called with each finished record, before the event that finished it
  // reaches the front's view.
  std::function<void(const ChipRecord&)> onRecord;

  // The file this run downloaded (after its download finished); the
  // status record's key byte and checksum fill in what a run that
  // downloaded nothing knows.
  void setImportedFile(const ImportedFile& file);
  // The serial number the station programs with the next record; nothing
  // outside a station.
  void setSerial(std::optional<uint64_t> serial);

  // A sequence (the steps checked in the session's boxes) or one single step
  // (row) is about to be sent. A run still in progress gets no answer any
  // more: it is recorded first, as NoAnswer.
  void beginSequence();
  void beginStep(int row);
  bool running() const { return running_; }
  // The run in progress ends without a result from the programmer (a front's
  // wait gave up: NoAnswer; or LinkLost); makes its record. Nothing when no
  // run is in progress.
  void abandon(ChipFailure why);

  // ---- SessionEvents (the ones a record needs; the rest do nothing) ----
  // Any change of the link while a run is in progress ends it as LinkLost.
  void linkChanged(LinkEvent event) override;
  void statusReceived(const StatusSummary& status) override;
  void stepFinished(int row, bool passed) override;
  void sequenceFinished(bool passed, uint32_t total) override;
  void wrongModel() override;
  void noChip() override;
  // The session gave up waiting for the run's result: NoAnswer.
  void chipRunNoAnswer() override;
  // An import or firmware update starts: the file told before is no longer
  // what the programmer holds.
  void runReset() override;
  void downloadFinished(const DownloadDone& done) override;

 private:
  void finish(bool passed, ChipFailure failure);

  const ProgrammerSession& session_;
  std::string front_;
  std::string host_;
  ImportedFile file_;
  bool fileKnown_ = false;
  std::optional<uint64_t> serial_;
  StatusSummary status_;
  bool statusKnown_ = false;
  // The checksum of what the programmer holds: its last status record's, or
  // a later download's.
  std::optional<uint16_t> heldChecksum_;

  bool running_ = false;
  ChipRecord current_;
  int64_t startedMs_ = 0;  // steady clock
  void begin(ChipAction action, std::vector<int> stepsAsked);
};

}  // namespace qim
