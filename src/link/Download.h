// SPDX-License-Identifier: Apache-2.0
// The download of an imported image or production file into the programmer:
// each acknowledgement of the programmer makes one step, and each step sends
// exactly one frame (a tag record, up to 59 image bytes with gaps filled, or
// the end command).
#pragma once

#include <cstdint>
#include <string>

#include "link/SessionState.h"
#include "wire/Frames.h"

namespace qim {

// What a download step needs from its owner.
class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  // Writes command-frame positions 0..64 to the programmer.
  virtual void writeCommandFrame() = 0;
  // Appends the command frame to the trace list (130 hex digits).
  virtual void traceCommandFrame() = 0;
  // Sends CmdAbortDownload with parameter 0.
  virtual void sendAbortDownload() = 0;
  // A line that is neither blank nor a record line met inside a step: the
  // download stops. (Blank lines are passed over.)
  virtual void downloadFormatError() = 0;
  // A tag record out of order or a digest that does not match the file:
  // the download is refused (CmdAbortDownload follows).
  virtual void downloadRefused() = 0;
  // The end command went out: everything was sent.
  virtual void downloadAllSent() = 0;
  // The model that the production file names.
  virtual void fileModel(const std::string& model) = 0;
  // The production file's automatic-programming steps: the step boxes are
  // set from them and locked.
  virtual void setStepsFromFile(uint8_t autoProgramFlags) = 0;
  // An option record (address 0x0100), first data byte most significant.
  virtual void chooserOptionRecord(uint32_t value) = 0;
};

class DownloadStepper {
 public:
  DownloadStepper(LinkBuffer& buffer, TransferState& state, LinkState& link, const ImageBuffer& lines,
                  DownloadHost& host)
      : buffer_(buffer), state_(state), link_(link), lines_(&lines), host_(host) {}

  // Steps through lines from now on (which must outlive their use here).
  void useLines(const ImageBuffer& lines) { lines_ = &lines; }

  // Sends at most one frame (or CmdEndDownload) and returns.
  void downloadStep();

 private:
  enum class Next { Continue, Return };
  void sendEndDownload();
  Next handleTag(const std::string& line);
  Next packData(const std::string& line);
  void sendOpenFrame();
  void refuse();
  uint8_t fillByte() const;
  std::size_t lineCount() const;

  LinkBuffer& buffer_;
  TransferState& state_;
  LinkState& link_;
  const ImageBuffer* lines_;
  DownloadHost& host_;
  // Working values of one step.
  int freeSpace_ = 0;  // 0 = no frame open
  std::size_t dataIndex_ = 0;  // next data byte of the open block
};

// The 21-byte configuration block starts at this payload index of a QIM
// record with password length n and reserved length m.
inline std::size_t qimBlockStart(uint8_t n, uint8_t m) { return std::size_t(n) + m + 2; }

}  // namespace qim
