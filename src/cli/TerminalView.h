// The session's MainView for a terminal. It keeps what the commands wait for
// (the status record, step and sequence results, the end of a download or a
// read, password requests), turns the programmer's and the files' messages
// into notes or into the command's failure with its exit code, moves the
// progress bar of the transfer in progress and writes the frame trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Console.h"
#include "cli/Failure.h"
#include "link/MainView.h"

namespace qim::cli {

// Programmer texts the window shows in a message box or its status line.
inline constexpr const char* kTextWrongModel = "芯片与烧录型号不同";
inline constexpr const char* kTextNoChip = "没有检测到芯片，请放入芯片!";
inline constexpr const char* kTextFileRefused = "文件错误！无法下载！";
inline constexpr const char* kTextFileFormat = "文件格式出错!";
inline constexpr const char* kTextDownloadError = "下载文件出错，请重新下载文件!";
inline constexpr const char* kTextDigestMismatch = "下载文件数据不对!请确认后再下载!";
inline constexpr const char* kTextUpdateOffered =
    "The firmware can update now,if you want to update,please click update button.";
inline constexpr const char* kTextPasswordWrongCaption = "QIM ISP Password is erro";

class TerminalView : public MainView {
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
  const std::optional<std::pair<uint16_t, uint16_t>>& downloadDone() const { return downloadDone_; }
  bool chooserRequested() const { return chooserRequested_; }
  int passwordRequests() const { return passwordRequests_; }
  int passwordRejections() const { return passwordRejections_; }
  int passwordAccepts() const { return passwordAccepts_; }
  const std::optional<std::string>& checksumRead() const { return checksumRead_; }
  bool cacheReadComplete() const { return cacheReadComplete_; }
  uint64_t readLines() const { return readLines_; }
  bool updateOffered() const { return updateOffered_; }
  // Result panel texts in order ("编程开始", "编程成功", "程序/数据保护失败!", ...).
  const std::vector<std::string>& results() const { return results_; }
  // CmdEndDownload frames written (a download's or a firmware update's end).
  uint64_t endFramesSent() const { return endFramesSent_; }
  // Reports received (every one restarts the answer timeout).
  uint64_t reportsReceived() const { return reports_; }
  // The first failure the programmer or the file caused, if any.
  const std::optional<Failure>& failure() const { return failure_; }

  // Forgets the results of earlier exchanges (the status record stays).
  void resetExchange();

  // ---- MainView ----
  void showStepBar(int row, int value) override;
  void showStepMarks(int, bool, bool) override {}
  void showStepBox(int, bool, bool) override {}
  void setStepButtonEnabled(int, bool) override {}
  void showDownloadBar(int value) override;
  void showDownloadBarInsteadOfFileBox(bool barShown) override;
  void showResult(const std::string& text, uint32_t colour) override;
  void showSuccessTotal(const std::string&) override {}
  void showFailureTotal(const std::string&) override {}
  void showModel(const std::string& text) override { model_ = text; }
  void showChecksum(const std::string& text) override;
  void showFileBox(const std::string& text) override;
  void setCaption(const std::string& text) override { caption_ = text; }
  std::string caption() const override { return caption_; }
  void showStatusLine(const std::string& text, uint32_t colour) override;
  void showConnectionText(const std::string&) override {}
  void setConnectEnabled(bool) override {}
  void setImportEnabled(bool) override {}
  void setUpdateOffered(bool visible) override { updateOffered_ = visible; }
  void setUpdateEnabled(bool) override {}
  void setReadCacheEnabled(bool enabled) override;
  void showMessage(const std::string& text) override;
  void openPasswordDialog() override { ++passwordRequests_; }
  void closePasswordDialog() override { ++passwordAccepts_; }
  void passwordRejected() override { ++passwordRejections_; }
  void applyChooserOptionRecord(uint32_t) override {}
  void disableChooserOptions() override {}
  void openChooserAfterDownload() override { chooserRequested_ = true; }

  void statusReceived(const StatusSummary& summary) override;
  void stepFinished(int row, bool passed) override;
  void autoSequenceFinished(bool success, uint32_t total) override;
  void downloadFinished(uint16_t checksum, uint16_t endAddress) override;
  void readLineArrived(const std::string& line) override;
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
  std::optional<std::pair<uint16_t, uint16_t>> downloadDone_;
  bool chooserRequested_ = false;
  int passwordRequests_ = 0;
  int passwordRejections_ = 0;
  int passwordAccepts_ = 0;
  std::optional<std::string> checksumRead_;
  bool cacheReadComplete_ = false;
  uint64_t readLines_ = 0;
  bool updateOffered_ = false;
  std::vector<std::string> results_;
  uint64_t reports_ = 0;
  uint64_t endFramesSent_ = 0;
  std::optional<Failure> failure_;
  std::string caption_;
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
