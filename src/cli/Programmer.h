// One programmer for the length of a command: the back end (hidapi, or the
// virtual programmer with its state file), the main-thread event loop, the
// terminal view and the session, and the waits that bound every exchange.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/EventLoop.h"
#include "cli/TerminalView.h"
#include "files/FileLock.h"
#include "link/ProgrammerSession.h"
#include "link/SessionEventsFanout.h"
#include "production/ChipRecorder.h"
#include "production/SyncedLines.h"
#include "text/Json.h"

namespace qim {
class VirtualProgrammer;
class SimTransport;
class HidDeviceWatcher;
}  // namespace qim

namespace qim::cli {

// Faults of the virtual programmer that the hidden --sim-fault option
// switches on; for the tool's own tests.
inline const std::vector<std::string> kSimFaults = {"blank-check", "erase",     "program",  "verify",
                                                    "no-chip",     "wrong-model", "no-answer", "bad-status",
                                                    "unplug"};

// Points of a station's chip at which the hidden --sim-kill-at option kills
// the tool (SIGKILL); for the station's crash tests.
inline const std::vector<std::string> kSimKillPoints = {"before-reserve", "after-reserve", "mid-download",
                                                        "mid-sequence",   "after-result",  "before-mark"};

struct GlobalOptions {
  bool json = false;
  bool trace = false;
  bool simulate = false;
  std::string stateFile;                    // --simulate=STATE_FILE; empty: none
  std::string device;                       // --device PATH
  int timeoutMs = kDefaultAnswerTimeoutMs;  // --timeout MS
  std::optional<std::string> passwordFile;  // --password-file FILE
  std::vector<std::string> simFaults;       // --sim-fault KIND (tests)
  std::string simKillPoint;                 // --sim-kill-at POINT:N (tests); empty: none
  int simKillChip = 0;                      //   N, 1-based chip of the station's run
  std::string logFile;                      // --log FILE: the production log; empty: none
};

class Programmer {
 public:
  // Opens the production log (--log) first, so that a log that cannot be
  // written fails with exit code 2 before the programmer is touched; then
  // sets up the back end; with a state file that exists, loads it (a file
  // that cannot be read or is not a valid state file fails with exit code 2).
  // The state file is saved after every change of what the virtual
  // programmer holds, before it answers, so a run killed at any point leaves
  // the file as a programmer's flash would be.
  // front: what the records name as the front ("cli", or "station").
  Programmer(const GlobalOptions& options, Console& console, const char* front = "cli");
  // Saves the state file if finish() did not (a failure is only noted).
  ~Programmer();

  // Opens the link and waits for the first intact status record.
  void connect();

  // Runs the event loop until done() holds. Fails with the view's failure as
  // soon as one is recorded, with exit code 3 when the link is lost or no
  // report arrived within the answer timeout. `what` names the exchange in
  // messages ("downloading", ...). done() may act (answer a password
  // request); it is called on the main thread after every round. While
  // linkMayDrop() holds, a lost link is waited out (the programmer restarts
  // after a firmware update).
  void waitFor(const std::function<bool()>& done, const std::string& what,
               const std::function<bool()>& linkMayDrop = {});

  // ---- Production log ----
  // A sequence (the checked step boxes) or one single step is about to be
  // sent. Sets "logged" in out: false now, true once the record of this run
  // is appended and synced (before waitFor returns its result). Without
  // --log nothing is recorded and "logged" stays false.
  void beginSequenceRecord(JsonValue& out);
  void beginStepRecord(JsonValue& out, int row);
  // A download of this invocation finished: later records name its file.
  void fileDownloaded(const std::string& path);
  // The serial number the station programs with the next records; nothing
  // outside a station.
  void setSerial(std::optional<uint64_t> serial) { recorder_->setSerial(serial); }
  // A record could not be appended to the production log (the command
  // fails with exit code 2 at its next wait).
  bool logFailed() const { return logError_.has_value(); }

  // For commands the programmer does not answer: lets the frames reach the
  // device (the virtual programmer handles them before its state is saved).
  void settle();

  // Saves the virtual programmer's state file, if there is one (exit code 2
  // when it cannot be written).
  void finish();

  ProgrammerSession& session() { return *session_; }
  TerminalView& view() { return *view_; }
  EventLoop& loop() { return loop_; }
  Transport& transport() { return *transport_; }
  const GlobalOptions& options() const { return options_; }
  std::string path() const { return session_->link().path(); }

 private:
  void onRecord(const ChipRecord& record);
  // Fails with exit code 2 when a record could not be appended.
  void checkLog();
  // The record of the run in progress ends without a result (why), then the
  // command fails with the link error (or exit code 2 when that record
  // could not be appended).
  [[noreturn]] void failLink(ChipFailure why, std::string message);

  const GlobalOptions& options_;
  Console& console_;
  EventLoop loop_;
  FileLock stateLock_;  // held while the state file is in use
  std::shared_ptr<VirtualProgrammer> device_;
  std::unique_ptr<Transport> transport_;
  SimTransport* sim_ = nullptr;
  std::unique_ptr<HidDeviceWatcher> watcher_;
  std::unique_ptr<TerminalView> view_;
  SyncedAppender log_;
  std::optional<std::string> logError_;  // the first append that failed
  JsonValue* logMark_ = nullptr;          // the command's JSON object ("logged")
  SessionEventsFanout events_;            // the recorder first, then the view
  std::unique_ptr<ProgrammerSession> session_;
  std::unique_ptr<ChipRecorder> recorder_;
  bool finished_ = false;
};

}  // namespace qim::cli
