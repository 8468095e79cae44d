// SPDX-License-Identifier: Apache-2.0
// The session's events for a terminal. It keeps what the commands wait for
// (the status record, step and sequence results, the end of a download or a
// read, password requests), turns the typed outcomes of the programmer and
// the files into notes or into the command's failure with its exit code,
// moves the progress bar of the transfer in progress and writes the frame
// trace. It decides by event, never by a text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Console.h"
#include "cli/Failure.h"
#include "link/SessionEvents.h"
#include "production/ChipRecord.h"

namespace qim::cli {

class TerminalView : public SessionEvents {
 public:
  TerminalView(Console& console, bool trace);

  // What the progress bar stands for at the moment.
  // A download bar starts with the transfer's first progress answer, under
  // the given label.
  enum class Bar { None, Download, ChipRead };
  void setBar(Bar bar, std::string label) {
    bar_ = bar;
    barLabel_ = std::move(label);
  }

  // ---- What the commands wait for ----
  uint64_t statusCount() const { return statusCount_; }
  // Status records with a bad check byte since the last intact one.
  int badStatusRecords() const { return badStatus_; }
  const StatusSummary& lastStatus() const { return lastStatus_; }
  const std::vector<std::pair<int, bool>>& finishedSteps() const { return finishedSteps_; }
  const std::optional<std::pair<bool, uint32_t>>& autoResult() const { return autoResult_; }
  const std::optional<DownloadDone>& downloadDone() const { return downloadDone_; }
  bool chooserRequested() const { return downloadDone_ && downloadDone_->plainImage; }
  int passwordRequests() const { return passwordRequests_; }
  int passwordRejections() const { return passwordRejections_; }
  int passwordAccepts() const { return passwordAccepts_; }
  const std::optional<uint16_t>& checksumRead() const { return checksumRead_; }
  bool cacheReadComplete() const { return cacheReadComplete_; }
  uint64_t readLines() const { return readLines_; }
  bool updateOffered() const { return updateOffered_; }
  // CmdEndDownload frames written (a download's or a firmware update's end).
  uint64_t endFramesSent() const { return endFramesSent_; }
  // Reports received (every one restarts the answer timeout).
  uint64_t reportsReceived() const { return reports_; }
  // The first failure the programmer or the file caused, if any.
  const std::optional<Failure>& failure() const { return failure_; }
  // Called after the view took in a download's progress (false) or a step's
  // result (true); for the station's test hooks. Empty: none.
  void setProgressHook(std::function<void(bool step)> hook) { progressHook_ = std::move(hook); }
  // What the programmer said of the chip when it refused a step (no chip,
  // wrong model); None otherwise.
  ChipFailure chipRefusal() const { return chipRefusal_; }

  // Forgets the results of earlier exchanges (the status record stays).
  void resetExchange();

  // ---- SessionEvents ----
  void linkChanged(LinkEvent event) override;
  void statusReceived(const StatusSummary& status) override;
  void firmwareChecked(FirmwareCheck check, uint8_t, uint8_t) override;
  void stepFinished(int row, bool passed) override;
  void sequenceFinished(bool passed, uint32_t total) override;
  void protectionFinished(bool passed) override;
  void userOptionFinished(bool passed) override;
  void wrongModel() override;
  void noChip() override;
  void chipChecksumRead(uint16_t checksum) override { checksumRead_ = checksum; }
  void storageErased() override;
  void transferShown() override;
  void transferProgress(int percent) override;
  void fileModel(const std::string& model) override { model_ = model; }
  void downloadFinished(const DownloadDone& done) override { downloadDone_ = done; }
  void downloadFailed(DownloadFailure failure) override;
  void passwordRequested() override { ++passwordRequests_; }
  void passwordAccepted() override { ++passwordAccepts_; }
  void passwordRejected() override { ++passwordRejections_; }
  void readLineArrived(const ReadLine&) override { ++readLines_; }
  void readProgress(int percent) override;
  void cacheReadEnded() override { cacheReadComplete_ = true; }
  void frameSent(const uint8_t* frame) override;
  void reportReceived(const uint8_t* report) override;

  // The model text the session showed last (a production file's model).
  const std::string& model() const { return model_; }

 private:
  void setFailure(int code, std::string message);

  Console& console_;
  bool trace_;
  Bar bar_ = Bar::None;
  std::string barLabel_;

  uint64_t statusCount_ = 0;
  int badStatus_ = 0;
  StatusSummary lastStatus_;
  std::vector<std::pair<int, bool>> finishedSteps_;
  std::optional<std::pair<bool, uint32_t>> autoResult_;
  std::optional<DownloadDone> downloadDone_;
  int passwordRequests_ = 0;
  int passwordRejections_ = 0;
  int passwordAccepts_ = 0;
  std::optional<uint16_t> checksumRead_;
  bool cacheReadComplete_ = false;
  uint64_t readLines_ = 0;
  bool updateOffered_ = false;
  uint64_t reports_ = 0;
  uint64_t endFramesSent_ = 0;
  std::optional<Failure> failure_;
  ChipFailure chipRefusal_ = ChipFailure::None;
  std::function<void(bool)> progressHook_;
  std::string model_;
};

// Names of the step rows as the tool prints them ("blank check"), and as
// --steps and the JSON output write them ("blank").
const char* stepName(int row);
const char* stepId(int row);

// Status records with a bad check byte in a row after which the link counts
// as broken (the session asks again after each one, without a limit of its own).
constexpr int kMaxBadStatusRecords = 8;

}  // namespace qim::cli
