// SPDX-License-Identifier: Apache-2.0
// What the programmer session reports to a front, as typed events: what
// happened, never how to show it. The main window turns each event into its
// texts, colours and control states; the command-line tool into progress,
// results, exit codes and JSON. No event carries a display text, so a
// reworded message cannot change what a front decides. All calls come on the
// main thread, in the order the programmer's answers caused them.
#pragma once

#include <cstdint>
#include <string>

#include "wire/Frames.h"

namespace qim {

// Step rows of the operator's station, in screen order.
enum StepRow : int { RowBlankCheck = 0, RowErase = 1, RowProgram = 2, RowVerify = 3 };
constexpr int kStepRows = 4;
// Progress values run from 0 to this (percent).
constexpr int kBarMaximum = 100;

// Why the link is as it is now.
enum class LinkEvent {
  Connected,         // a programmer was found and opened; its status record is asked for
  Unconnected,       // no programmer could be opened, and none was open before
  ProgrammerLost,    // the programmer of the open link is gone, and no other could be opened
  PermissionDenied,  // a programmer is attached but this user may not open it
                     // (reported once, until a programmer is opened again;
                     // afterwards the same state reports Unconnected)
  Busy,              // a programmer is attached but another process holds it
                     // (reported once, as PermissionDenied)
};

// The firmware-version test that follows an intact status record while no
// firmware update runs.
enum class FirmwareCheck {
  Current,      // the programmer's version is not older than the carried image's
  Older,        // older: an update is offered
  NotReported,  // the record carries no version (old firmware)
};

// How a download that was running ended without RspDownloadDone.
enum class DownloadFailure {
  Refused,          // a tag record out of order or a digest that does not match the file
  FormatError,      // a line that is not a record line inside the data
  ProgrammerError,  // the programmer reported an error in what it received
  BrokenOff,        // the link went away while the download ran
  PasswordCancelled,  // the operator closed the password request without an answer
  NoAnswer,         // the programmer stopped answering in the middle of the download
};

// The end of a successful download.
struct DownloadDone {
  uint16_t checksum = 0;    // the programmer's checksum of what it stored
  uint16_t endAddress = 0;  // one past the last byte it stored
  bool plainImage = false;  // a plain image: the operator chooses its options next
};

// A line of a read-back (chip, buffer or EEPROM), as the save button writes it.
struct ReadLine {
  uint16_t address = 0;
  uint8_t count = 0;
  std::string text;
};

// Every handler does nothing unless a listener overrides it: a listener
// names the few events it cares about.
class SessionEvents {
 public:
  virtual ~SessionEvents() = default;

  // ---- Link and status ----
  virtual void linkChanged(LinkEvent /*event*/) {}
  virtual void statusReceived(const StatusSummary& /*status*/) {}
  // majorChar and minorChar as reported ('3', '7'); meaningful unless NotReported.
  virtual void firmwareChecked(FirmwareCheck /*check*/, uint8_t /*majorChar*/, uint8_t /*minorChar*/) {}

  // ---- Step rows ----
  // A step's box: whether it is selected for the automatic sequence and
  // whether the operator may change it.
  virtual void stepSelectionChanged(int /*row*/, bool /*checked*/, bool /*enabled*/) {}
  // The single-step buttons are usable (false while a production file fixes the steps).
  virtual void stepButtonsEnabled(bool /*enabled*/) {}
  virtual void stepProgress(int /*row*/, int /*percent*/) {}
  virtual void stepFinished(int /*row*/, bool /*passed*/) {}
  // Rows firstRow..3 lose their progress and marks.
  virtual void stepRowsCleared(int /*firstRow*/) {}

  // ---- Results on the chip ----
  virtual void sequenceStarted() {}
  // total: the programmer's success total after a pass, its failure total after a failure.
  virtual void sequenceFinished(bool /*passed*/, uint32_t /*total*/) {}
  virtual void protectionFinished(bool /*passed*/) {}
  virtual void userOptionFinished(bool /*passed*/) {}
  virtual void wrongModel() {}
  virtual void noChip() {}
  // An automatic sequence or single step was sent and the programmer stopped
  // answering before its result came: the run is over without a result. The
  // link stays open; answers of that run that still come are dropped.
  virtual void chipRunNoAnswer() {}
  // The checksum of the chip's contents, as the checksum read reports it.
  virtual void chipChecksumRead(uint16_t /*checksum*/) {}
  virtual void storageErased() {}

  // ---- Import and download ----
  // An import or firmware update starts: the step rows, the result and the totals start afresh.
  virtual void runReset() {}
  virtual void fileImported(const std::string& /*path*/) {}
  // The import locks the chooser's options until a plain image asks for them.
  virtual void chooserOptionsLocked() {}
  // The first progress answer of a transfer: its progress replaces the file name.
  virtual void transferShown() {}
  virtual void transferProgress(int /*percent*/) {}
  virtual void fileModel(const std::string& /*model*/) {}
  // An option record of the image (address 0x0100), first data byte most significant.
  virtual void chooserOptionRecord(uint32_t /*value*/) {}
  virtual void downloadFinished(const DownloadDone& /*done*/) {}
  virtual void downloadFailed(DownloadFailure /*failure*/) {}

  // ---- Password ----
  virtual void passwordRequested() {}
  virtual void passwordAccepted() {}
  virtual void passwordRejected() {}

  // ---- Firmware update ----
  virtual void firmwareUpdateStarted() {}
  // The update is over: its end frame went out and the programmer restarted,
  // or the programmer went away in the middle.
  virtual void firmwareUpdateEnded() {}

  // ---- Read-back ----
  virtual void readLineArrived(const ReadLine& /*line*/) {}
  virtual void readProgress(int /*percent*/) {}
  // A buffer read reached its end or cannot go on (no programmer, new link).
  virtual void cacheReadEnded() {}

  // ---- Frames (65 bytes each, report id first) ----
  virtual void frameSent(const uint8_t* /*frame*/) {}
  virtual void reportReceived(const uint8_t* /*report*/) {}
};

}  // namespace qim
