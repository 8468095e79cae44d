// SPDX-License-Identifier: Apache-2.0
// The program's side of the programmer conversation, without the window: the
// link buffer, the connection, the response handling (dispatchResponse), the
// programming operations, the import and the download, the firmware update
// and the service reads. What it decides reaches the fronts as typed
// SessionEvents, so the window and the command-line tool share every rule and
// each decides only how to show it.
//
// One class, one state, its parts in one file each:
//   ProgrammerSession.cpp  connection, frames, response dispatch, status record
//   SessionChipRuns.cpp    step boxes, sequences and single steps, their silence
//   SessionDownload.cpp    import, download, password
//   SessionFirmware.cpp    firmware update
//   SessionService.cpp     chip, buffer and EEPROM reads, calibration, service commands
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/ImageDescription.h"
#include "files/ImageReading.h"
#include "files/ImportCheck.h"
#include "link/Clock.h"
#include "link/Download.h"
#include "link/FramePlan.h"
#include "link/ProgrammerLink.h"
#include "link/SessionEvents.h"
#include "link/SessionState.h"
#include "link/Transport.h"
#include "link/WorkList.h"
#include "wire/Frames.h"

namespace qim {

// Least gap between two commands the operator starts: the programmer needs a
// moment between commands. A command that comes sooner waits for the rest of
// the gap on a timer; the main thread does not sleep.
constexpr int kCommandGapMs = 10;

// A download whose programmer has not answered for this long is over: the
// programmer answers every frame within milliseconds.
constexpr int kDownloadAnswerTimeoutMs = 5000;

// An automatic sequence or single step whose programmer has not answered for
// this long is over. A running step answers with progress now and then, but
// the gaps are the chip's, not the programmer's: a full-chip erase or a
// blank check of a large memory on a slow target takes several seconds
// between two answers. 30 s is three times the tool's default wait for an
// answer: the operator cannot lengthen it, and giving up on a chip that was
// still being programmed would log it as unanswered.
constexpr int kChipRunAnswerTimeoutMs = 30000;

// Step-box bits of stepMask per row (blank check, erase, program, verify).
constexpr uint8_t kStepBits[kStepRows] = {0x01, 0x02, 0x10, 0x04};

// Parameters of the S3 box items.
constexpr int32_t kS3Parameters[] = {0xA5, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0x8FFF, 0xFFFF, 0xA6, 0xA7};
constexpr int32_t kS3DefaultParameter = 0xA5;

class ProgrammerSession : private DownloadHost {
 public:
  // clock: the time the answer time-outs and the command gap go by (the
  // link's reader uses it too).
  ProgrammerSession(Transport& transport, MainThreadPoster& poster, SessionEvents& events,
                    Clock& clock = steadyClock());
  ~ProgrammerSession() override;

  LinkBuffer& buffer() { return buffer_; }
  const LinkBuffer& buffer() const { return buffer_; }
  TransferState& transfer() { return transfer_; }
  LinkState& state() { return state_; }
  const LinkState& state() const { return state_; }
  ProgrammerLink& link() { return link_; }
  const ProgrammerLink& link() const { return link_; }
  // The work list: the read-back lines and the download trace.
  const std::vector<std::string>& workList() const { return workList_.lines(); }

  // ---- Connection ----
  void reconnect();
  void closeLink();
  bool connected() const { return link_.connected(); }
  // A device-change notice (one at a time, in arrival order). Only the
  // arrival of a programmer while none is connected (connects) and the
  // removal of the connected one (disconnects, ProgrammerLost) act; every
  // other change leaves the link as it is.
  void onDeviceChange(const DeviceWatcher::Notice& notice);
  // The connect button: after the command gap, clear both frames, reconnect,
  // reset the step rows and the download bar.
  void connectClicked();

  // ---- Frames ----
  // Builds GenericFrame with the code and parameter and writes it; nothing
  // while not connected (the frame then stays as it was).
  void sendCommand(uint8_t code, int32_t parameter);
  // Writes positions 0..64 as they stand.
  void writeCommandFrame() override;
  // Takes one input report (main thread) and handles it. answer: what the
  // link's reader already did for it (a frame of the running exchange's plan
  // it sent; see link/LinkReader.h).
  void onReport(const InputReport& report, const ReaderAnswer& answer = ReaderAnswer{});
  void dispatchResponse();

  // ---- Step boxes and operations ----
  uint8_t stepMask() const { return stepMask_; }
  bool stepBoxChecked(int row) const { return stepChecked_[row]; }
  bool stepBoxEnabled(int row) const { return stepEnabled_[row]; }
  // A step box changed state (operator click or program): its bit follows.
  void setStepBox(int row, bool checked);
  void setStepBoxEnabled(int row, bool enabled);
  void resetStepRows();
  // Commands the operator starts (the sequence, single steps, reads, service
  // commands, calibration, connect) keep kCommandGapMs between them: one that
  // comes sooner is run, in order, once the gap has passed.
  // True while such a command waits for its gap.
  bool commandWaiting() const { return !pendingCommands_.empty(); }

  // Automatic sequence (the part of the button and the Space key that sends).
  // Refused, with nothing sent and no event, without a programmer and when
  // no step is selected (sequenceHasSteps): the boxes of a plain import
  // start unchecked, and a production file without automatic steps leaves
  // them so; such a sequence would count a pass without programming.
  enum class SequenceStart { Started, NotConnected, NoSteps };
  SequenceStart startAutoProgram();
  // What startAutoProgram would do now, without doing it.
  SequenceStart sequenceStart() const;
  // One single step: send its command, then clear the four rows.
  void runSingleStep(int row);
  // A download runs: from its start frame to its end (done, refused, failed, broken off).
  bool downloadRunning() const { return downloadRunning_; }
  // A sequence or single step was sent and its result has not come yet.
  bool chipRunWaiting() const { return chipRun_ != ChipRun::None; }
  // Called now and then by the front: ends a sequence or single step whose
  // programmer fell silent (chipRunNoAnswer); the link stays open.
  void checkChipRunSilence();
  void setChipRunAnswerTimeoutMs(int ms) { chipRunAnswerTimeoutMs_ = ms; }
  void readChecksum();
  void writeUserOption();
  void eraseStorage();
  void setS3(int index);
  void sendUserOption(uint32_t word);

  // ---- Import and download ----
  enum class ImportResult { Started, NotConnected, ReadFailed, UnsupportedLine, DigestMismatch };
  // Step before the open dialog: the download counters to 0.
  void prepareImport();
  // Loads the file (in any image format, a raw binary at options.binaryBase)
  // and opens the download. On failure detail says why.
  ImportResult importFile(const std::string& path, std::string& detail, const ImageReadOptions& options = {});
  // The same for a file read already (files/ImageReading.h), which several
  // sessions may import at once: they share its lines.
  ImportResult importReading(const ImageReading& reading, std::string& detail);
  // The file the last started import read, as that reading found it (what a
  // chip's record says of the file it downloaded); empty before any.
  const ImageDescription& importedImage() const { return importedImage_; }
  void downloadStep();
  // Asks for the status record after a finished download, so that the
  // totals shown are the programmer's (statusReceived). The step boxes keep
  // what the download set, and the firmware version is not tested again.
  void queryTotals();
  // Called now and then by the front: ends a download whose programmer fell
  // silent (not while the operator is asked for the password), so the
  // operator is told and the link stays usable. First hands over the
  // progress the link's reader holds back (ProgrammerLink::handOverHeldReports).
  void checkDownloadSilence();
  void setDownloadAnswerTimeoutMs(int ms) { downloadAnswerTimeoutMs_ = ms; }

  // ---- Password ----
  // The password dialog's frame (at most 6 characters).
  void sendPassword(const std::string& text);
  // The operator closed the password request without an answer: the
  // download it held up is broken off. Nothing while no request is open.
  void cancelPassword();
  bool programmerPasswordMatchesFile() const;

  // ---- Firmware update ----
  void startFirmwareUpdate();
  void firmwareChunkStep();
  bool updateRunning() const { return state_.updateRunning; }

  // ---- Service reads, EEPROM, calibration ----
  void startReadChip();
  // First block request of the cache read; false when nothing could be sent
  // (no programmer), so no block will arrive to end the read.
  bool startCacheRead();
  void setEepromAddressIndex(int index);  // -1: no selection
  void setEepromTypeIndex(int index);     // -1: no selection
  int32_t eepromParameter() const;
  void readEeprom();
  void writeEeprom();
  void calibratePreset(int32_t parameter);
  // Custom calibration from the frequency text; false when out of range.
  bool calibrateCustom(const std::string& text);

  // Reports handled since the session began.
  uint64_t reportsHandled() const { return reportsHandled_; }
  // Frames the reader sent from a plan that were not the frame the session
  // itself then worked out (or that it would not have sent at all). The plan
  // comes from the session's own steppers, so this stays 0; the tests hold
  // it to that.
  uint64_t readerPlanMismatches() const { return readerPlanMismatches_; }
  // Download steps the session took from the plan instead of working them out.
  uint64_t stepsTakenFromPlan() const { return stepsTakenFromPlan_; }

 private:
  // DownloadHost
  void traceCommandFrame() override;
  void sendAbortDownload() override;
  void downloadFormatError() override;
  void downloadRefused() override;
  void downloadAllSent() override;
  void fileModel(const std::string& model) override;
  void setStepsFromFile(uint8_t autoProgramFlags) override;
  void chooserOptionRecord(uint32_t value) override;

  // A sequence or single step: what was sent, and for a step its row.
  enum class ChipRun { None, Sequence, Step };
  void beginChipRun(ChipRun run, int row);
  // The run's result came: it is over.
  void endChipRun();
  // The link changed: neither the waiting run nor a silenced one gets
  // anything more over it.
  void forgetChipRuns();
  // An answer that belongs to the run silence ended is dropped (true); the
  // one that ends that run also ends the dropping.
  bool dropLateChipRunAnswer(uint8_t code);

  // Handlers of the answers, each in the file of its concern.
  void handleStepResponse(uint8_t code);
  void handleStatus();
  void handleCacheData();
  void handleChipData();
  void handleDownloadDone();
  void handlePasswordRequest();
  void handleDownloadProgress();
  void proceedDownload();
  // A new link (or none) ends what ran on the old one: the cache read and
  // a finished or broken-off firmware update.
  void endExchangesOfOldLink(bool programmerFound);
  void endFirmwareUpdateOfOldLink(bool programmerFound);
  // The connected programmer was unplugged: the link ends at once.
  void programmerRemoved();
  void resetRunDisplay();
  // Starts the download of reading, whose lines the session then shares.
  ImportResult startImport(const ImageReading& reading, std::string& detail);
  // The reader answers the running download's or firmware update's progress
  // reports with the frames worked out from where the session stands now.
  // A plan that could not be armed (reports were on their way) is tried
  // again once the main thread has caught up with the reader.
  void armDownloadPlan();
  void armFirmwarePlan();
  void endReaderPlan();
  enum class PendingPlan { None, Download, Firmware };
  PendingPlan pendingPlan_ = PendingPlan::None;
  // The steps of the download plan armed last (plannedId_), for the reports
  // the reader answers from it.
  PlannedSteps plannedSteps_;
  uint64_t plannedId_ = 0;
  uint64_t plansMade_ = 0;
  int barValue(uint32_t count) const;
  void appendReadLine(uint16_t address, uint8_t count, std::string text);
  // Runs an operator command now when the gap since the last one has
  // passed and none waits; otherwise queues it behind those waiting.
  void paced(std::function<void()> command);
  // Runs the waiting commands whose gap has passed; arms the timer for the rest.
  void runDueCommands();
  void armCommandTimer();

  Clock& clock_;
  LinkBuffer buffer_;
  TransferState transfer_;
  LinkState state_;
  // The lines of the file imported last, never null (shared with the
  // reading they came from, and with the gang's other sessions).
  std::shared_ptr<const ImageBuffer> image_ = std::make_shared<const ImageBuffer>();
  ImageDescription importedImage_;
  WorkList workList_;
  SessionEvents& events_;
  ProgrammerLink link_;
  MainThreadPoster& poster_;
  DownloadStepper stepper_;

  uint8_t stepMask_ = 0;
  std::array<bool, kStepRows> stepChecked_{};
  std::array<bool, kStepRows> stepEnabled_{true, true, true, true};
  // A status record is being taken over: a second one that arrives meanwhile
  // (from an event handler) is not taken over into the half-set state.
  bool handlingStatus_ = false;
  // The next status record answers queryTotals.
  bool totalsQueried_ = false;

  uint16_t eepromSizeFactor_ = 1;
  uint32_t checksum_ = 0;
  uint64_t reportsHandled_ = 0;
  // While a report is handled: what the reader did for it, and whether the
  // frame it sent has been matched with the one the session works out.
  const ReaderAnswer* readerAnswer_ = nullptr;
  bool readerFrameMatched_ = false;
  uint64_t readerPlanMismatches_ = 0;
  uint64_t stepsTakenFromPlan_ = 0;
  bool permissionNoticeShown_ = false;
  // A download runs from its start frame to its end (done, refused, failed).
  bool downloadRunning_ = false;
  // A password request is open: the download waits for the operator.
  bool awaitingPassword_ = false;
  Clock::time_point lastDownloadAnswer_{};
  int downloadAnswerTimeoutMs_ = kDownloadAnswerTimeoutMs;
  // When the last operator command ran; none yet: the first runs at once.
  std::optional<Clock::time_point> lastOperatorCommand_;
  std::deque<std::function<void()>> pendingCommands_;
  bool commandTimerArmed_ = false;
  // Timers posted by this session check it before they touch it.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
  // The sequence or single step waiting for its result.
  ChipRun chipRun_ = ChipRun::None;
  int chipRunRow_ = -1;
  Clock::time_point lastChipRunAnswer_{};
  int chipRunAnswerTimeoutMs_ = kChipRunAnswerTimeoutMs;
  // The run silence ended, while its late answers may still come: they are
  // dropped until its own end arrives, the next run starts or the link changes.
  ChipRun silencedRun_ = ChipRun::None;
  int silencedRow_ = -1;
};

}  // namespace qim
