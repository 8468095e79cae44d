// SPDX-License-Identifier: Apache-2.0
// An in-process programmer. It speaks the programmer's side of the HID
// protocol, so that the main window, the command-line tool and the tests run
// end to end without hardware.
//
// The programmer itself (frame checks, stored image and settings, target
// chip, EEPROM, password gate, download) is ProgrammerDeviceModel, a plain
// object; this class adds what a device on a bus has around it: answers
// that leave a latency after their frame, the queues of frames and reports,
// plugging and unplugging, and the listeners for device changes. It also
// keeps the log of every frame that reached the device.
//
// Time: every virtual programmer of a process is served by one timer thread
// (sim/AnswerTimer.h). A frame is handled there when its first answer is
// due, one latency after it arrived, and its answers leave one latency apart.
//
// Threads: receive() may be called from any thread (the app's main thread or
// a link's reader), nextReport() from another (the app's reader); setters and
// observers from any thread. Everything is guarded by one mutex.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/AnswerTimer.h"
#include "sim/WakeWord.h"
#include "sim/DeviceModel.h"

namespace qim {

class VirtualProgrammer : private sim::AnswerTimer::Client {
 public:
  using Frame = std::array<uint8_t, 65>;   // one output report, incl. report id
  using Report = std::array<uint8_t, 64>;  // one input report, without report id

  static constexpr std::size_t kMemorySize = sim::kMemorySize;  // image buffer and target flash
  static constexpr std::size_t kConfigBlockSize = sim::kConfigBlockSize;
  static constexpr std::size_t kModelSize = sim::kModelSize;

  // Answer latency used when none is set: tests want answers at once.
  static constexpr int kDefaultLatencyMs = 0;
  // Step bits reported while no production file is held: erase and verify
  // (the main window always adds program). Blank check is left out so that
  // repeated runs on the one simulated chip keep passing.
  static constexpr uint8_t kDefaultStepBits = sim::kDefaultStepBits;
  // Time the programmer stays away during its restart after a firmware update.
  static constexpr int kFirmwareReplugDelayMs = 20;
  // Data bytes per RspChipData and RspCacheData line.
  static constexpr int kReadLineBytes = sim::ProgrammerDeviceModel::kReadLineBytes;
  // Number of progress responses a step sends before its result.
  static constexpr int kStepProgressReports = sim::ProgrammerDeviceModel::kStepProgressReports;
  // Status byte 71 of RspAutoResult for a sequence that succeeded (1 = failed).
  static constexpr uint8_t kAutoResultSucceeded = sim::ProgrammerDeviceModel::kAutoResultSucceeded;

  using Step = sim::TargetStep;  // None, BlankCheck, Erase, Program, Verify
  using ProtocolError = sim::ProtocolError;        // frame, length, reason
  using CalibrationFrame = sim::CalibrationFrame;  // custom, parameter, frequencyKHz, valueA/B/T
  using ResendRecord = sim::ResendRecord;          // requested, repeated

  VirtualProgrammer();
  ~VirtualProgrammer() override;
  VirtualProgrammer(const VirtualProgrammer&) = delete;
  VirtualProgrammer& operator=(const VirtualProgrammer&) = delete;

  // ---- Link side ---------------------------------------------------------

  // One output report (65 bytes, report id 0 first), queued for the device
  // thread. Ignored while unplugged (the write never reaches a device).
  void receive(const uint8_t* report, std::size_t length);
  // Next input report (64 bytes, ';' first). Returns 64, 0 on time-out, -1
  // while unplugged (also when the device is unplugged during the wait).
  // A negative timeout waits without limit.
  [[nodiscard]] int nextReport(uint8_t* data64, int timeoutMs);

  bool plugged() const;
  void unplug();  // drops queued frames and answers, discards a pending download
  void plug();

  // For the transport: a handle belongs to one plug generation; reports are
  // numbered so that a freshly opened handle skips what was queued before.
  uint64_t plugGeneration() const;
  uint64_t nextReportSequence() const;
  // As nextReport, but -1 once the plug generation differs (a handle opened
  // before a re-plug stays dead) and reports numbered below minSequence are
  // dropped unread.
  // With interrupted (guarded by this programmer's lock, set through
  // interruptRead), 0 at once once it is set.
  [[nodiscard]] int readReport(uint8_t* data64, int timeoutMs, uint64_t generation, uint64_t minSequence,
                               const bool* interrupted = nullptr);
  // Any thread: sets interrupted (a flag readReport is given) and wakes the
  // read that waits on it.
  void interruptRead(bool& interrupted);
  // As receive, but false (nothing queued) for a stale generation or while unplugged.
  [[nodiscard]] bool receiveFor(uint64_t generation, const uint8_t* report, std::size_t length);

  // Called with true on plug and false on unplug, on the thread that changed
  // the state, outside the device's lock. Returns an id for removal; once
  // removePlugListener returns, the listener is not called any more. A
  // listener must not add or remove listeners itself.
  int addPlugListener(std::function<void(bool plugged)> listener);
  void removePlugListener(int id);

  // Waits until every received frame has been handled and its answers are
  // queued. False on time-out.
  [[nodiscard]] bool waitIdle(int timeoutMs) const;

  // ---- Configuration -----------------------------------------------------

  void setLatencyMs(int ms);
  void setPassword(const std::string& password);  // first 6 characters; "" = none
  void setTotals(uint32_t success, uint32_t failure);
  void setFirmwareVersion(char major, char minor);
  // Model reported while no production file is held (11 bytes, zero padded).
  void setModel(const std::string& model);
  void setDefaultStepBits(uint8_t bits);
  // Without the version marker the status record looks like old firmware.
  void setVersionMarker(bool present);
  // false: the status record reports "no password" (raw length 255).
  void setPasswordReported(bool reported);
  // Puts a plain image into storage (key byte 255, no configuration block or
  // user code); the password set with setPassword stays.
  void setStoredImage(const std::vector<uint8_t>& image, uint16_t endAddress);
  void setTargetMemory(const std::vector<uint8_t>& memory);  // up to 64 KiB
  void insertBlankChip();                                    // target all 0xFF
  void setEeprom(const std::vector<uint8_t>& contents);      // up to 512 bytes
  // The USB serial number the transport lists it with.
  void setSerialNumber(const std::string& serial);
  std::string serialNumber() const;

  // ---- Faults a test can switch on ---------------------------------------

  void setChipPresent(bool present);           // false: chip commands get RspNoChip
  void setModelMismatch(bool mismatch);        // true: chip commands get RspModelMismatch
  void setFailingStep(Step step);              // that step reports status 2
  void setChangeByteAfterVerify(bool change);  // a verify that passed, then one chip byte changes
  // true: a sequence or single step command unplugs the programmer before
  // it answers (a cable pulled while the chip is programmed); it stays away.
  void setLeaveBusOnRun(bool leave);
  // frame > 0: the programmer unplugs when that data frame (counted from 1)
  // of a download arrives, before it answers; it stays away. 0: never.
  void setLeaveBusAtDataFrame(int frame);
  void corruptNextStatusRecords(int count);    // bad check byte in the next count records
  void dropNextAnswers(int count);             // the next count reports are not sent
  void requestResendOnNextCommand();           // next valid frame gets RspResend
  void injectReport(const Report& report);     // queued as if the device sent it
  // 64 bytes from a generator seeded with seed; byte 0 is ';' only if withMarker.
  void injectRandomReport(uint32_t seed, bool withMarker);

  // ---- Observers ---------------------------------------------------------

  std::vector<Frame> received() const;            // every frame, in arrival order
  std::vector<ProtocolError> protocolErrors() const;
  std::vector<std::string> rejectedDownloads() const;  // why each download was refused
  std::vector<uint32_t> userOptionWords() const;  // CmdSetUserOption parameters
  std::vector<CalibrationFrame> calibrationFrames() const;
  std::vector<uint32_t> s3Parameters() const;
  std::vector<uint32_t> eepromWriteParameters() const;
  std::vector<ResendRecord> resends() const;

  bool hasImage() const;
  std::vector<uint8_t> storedImage() const;  // 64 KiB, gaps 0xFF
  uint16_t imageEndAddress() const;          // highest written address; 0 without image
  uint16_t imageChecksum() const;            // sum of bytes 0..end, 16 bits; 0 without image
  uint8_t keyByte() const;                   // 255 for a plain image or none
  uint8_t cacheKey() const;                  // byte 71 of the last RspDownloadDone; 0 = none
  [[nodiscard]] std::optional<std::array<uint8_t, kConfigBlockSize>> configBlock() const;  // deciphered
  std::string password() const;
  std::vector<uint8_t> userCodeRecord() const;
  uint32_t successTotal() const;
  uint32_t failureTotal() const;
  std::vector<uint8_t> targetMemory() const;
  std::vector<uint8_t> eeprom() const;
  char firmwareMajor() const;
  char firmwareMinor() const;

  // ---- Persistence (command-line tool) -------------------------------------
  //
  // What the programmer holds across power cycles (stored image and
  // production settings, totals, firmware version, target chip, EEPROM), in
  // the text file described in sim/StateStore.h. Saving is atomic; a new
  // file is readable and writable by its owner only (it holds the password).
  [[nodiscard]] bool saveState(const std::string& path, std::string& error) const;
  // Replaces the stored state only when the whole file is valid.
  [[nodiscard]] bool loadState(const std::string& path, std::string& error);

  // Called after the handling of a frame changed what saveState writes (a
  // finished download, a counted sequence, a write to the chip or the
  // EEPROM ...), before the frame's answers are queued (so the device idle
  // after waitIdle has told every change): on the timer thread,
  // outside the device's lock, so the listener may call any observer or
  // saveState, but not this function. Changes made through the setters and
  // loadState are not reported. An empty function removes the listener; once
  // this returns, the old one is not called any more.
  void setHeldStateListener(std::function<void()> listener);

 private:
  // Runs fn on the device model under the device's lock and gives back what
  // fn returns: the one way the setters and observers reach the model.
  // A setter may change what the programmer keeps: the next frame compares
  // it with what the held-state listener was told, whatever the frame is.
  template <class F>
  decltype(auto) withModel(F&& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    heldMayDiffer_ = true;
    return fn(model_);
  }
  template <class F>
  decltype(auto) withModel(F&& fn) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fn(model_);
  }

  // AnswerTimer::Client: handles the frames and sends the answers that are due.
  void onDue(sim::AnswerTimer::Clock::time_point now) override;
  // Under lock: handles the frames and sends the answers that are due by
  // now, then asks the timer for the next call.
  void answerDue(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point now);
  // Under lock: queues one report; the readers are woken when the lock is let go.
  void emitReport(const Report& report);
  void notifyPlug(bool plugged);
  void notifyHeldChanged();
  // Under lock: asks the timer for a call at due.
  void wakeAt(std::chrono::steady_clock::time_point due);

  mutable std::mutex mutex_;
  // Rung when a report is queued or the programmer goes (readers wait on it).
  mutable sim::WakeWord outboxBell_;
  mutable std::condition_variable idleCv_;
  struct Incoming {
    Frame frame;
    std::size_t length;
    std::chrono::steady_clock::time_point arrived;
  };
  std::deque<Incoming> inbox_;
  struct Queued {
    uint64_t sequence;
    Report report;
  };
  std::deque<Queued> outbox_;
  // The frame being answered: its answers not yet sent, when the next one
  // is due, and what the programmer does after the last one.
  struct Answering {
    std::vector<Report> reports;
    std::size_t next = 0;
    std::chrono::steady_clock::time_point due;
    bool leaveBus = false;
    bool restart = false;
    uint64_t generation = 0;
    // A restart is under way: the programmer comes back at this time.
    std::optional<std::chrono::steady_clock::time_point> replugAt;
  };
  std::optional<Answering> answering_;
  uint64_t nextSequence_ = 0;
  uint64_t generation_ = 0;
  bool plugged_ = true;
  bool stop_ = false;
  bool emittedSinceWake_ = false;  // reports queued that no reader was woken for yet

  // What the held-state listener was last told about (guarded by mutex_);
  // empty while no listener is set.
  std::optional<sim::HeldState> heldSeen_;
  bool heldMayDiffer_ = false;
  std::mutex heldListenerMutex_;
  std::function<void()> heldListener_;

  std::mutex listenerMutex_;
  std::map<int, std::function<void(bool)>> listeners_;
  int nextListenerId_ = 1;

  // Guarded by mutex_.
  sim::ProgrammerDeviceModel model_;
  std::vector<Frame> received_;  // every frame the device handled or dropped; the inbox holds the rest
  int latencyMs_ = kDefaultLatencyMs;
  int dropAnswers_ = 0;
  std::string serial_;
  // The timer every virtual programmer of the process shares.
  std::shared_ptr<sim::AnswerTimer> timer_ = sim::AnswerTimer::shared();
};

}  // namespace qim
