// SPDX-License-Identifier: Apache-2.0
// One programmer for the length of a command: the back end (hidapi, or the
// virtual programmer with its state file), the terminal view and the
// session, and the waits that bound every exchange. The main-thread event
// loop is its own, or shared with the other programmers of the command when
// the tool drives several at once; its waits are tasks (cli/Task.h) so that
// one programmer's wait never holds up another's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Console.h"
#include "cli/EventLoop.h"
#include "cli/Task.h"
#include "cli/TerminalView.h"
#include "files/FileLock.h"
#include "files/ImageFormat.h"
#include "link/ProgrammerSession.h"
#include "link/SessionEventsFanout.h"
#include "production/ChipRecorder.h"
#include "production/SyncedLines.h"
#include "store/LineStore.h"
#include "text/Json.h"

namespace qim {
class VirtualProgrammer;
class SimTransport;
class HidDeviceWatcher;
}  // namespace qim

namespace qim::cli {

// Faults of the virtual programmer that the hidden --sim-fault option
// switches on; for the tool's own tests. "unplug" leaves the bus when a
// sequence or single step starts, "unplug-download" in the middle of a
// download; "change-after-verify" changes a chip byte after a verify that
// passed (what only a comparison with the image finds).
inline const std::vector<std::string> kSimFaults = {"blank-check", "erase",     "program",    "verify",
                                                    "no-chip",     "wrong-model", "no-answer", "bad-status",
                                                    "unplug",      "unplug-download", "change-after-verify"};

// A fault for one virtual programmer (--sim-fault KIND@PATH) or for every
// one (--sim-fault KIND).
struct SimFault {
  std::string kind;
  std::string path;  // empty: every virtual programmer
};

// Points of a station's chip at which the hidden --sim-kill-at option kills
// the tool (SIGKILL); for the station's crash tests.
inline const std::vector<std::string> kSimKillPoints = {"before-reserve", "after-reserve", "mid-download",
                                                        "mid-sequence",   "after-result",  "before-mark"};

struct GlobalOptions {
  bool json = false;
  bool trace = false;
  bool simulate = false;
  // One virtual programmer per --simulate, with its state file (--simulate=
  // STATE_FILE; empty: none); the N-th (from 0) is at the path "sim:N".
  std::vector<std::string> stateFiles;
  std::vector<std::string> devices;         // --device PATH, each time given
  bool all = false;                         // --all: every attached programmer
  int timeoutMs = kDefaultAnswerTimeoutMs;  // --timeout MS
  std::optional<std::string> passwordFile;  // --password-file FILE
  std::vector<SimFault> simFaults;          // --sim-fault KIND[@PATH] (tests)
  int simLatencyMs = 0;                     // --sim-latency MS: the virtual programmers' answer latency
  std::string simKillPoint;                 // --sim-kill-at POINT:N (tests); empty: none
  int simKillChip = 0;                      //   N, 1-based chip of the station's run
  std::string logFile;                      // --log FILE: the production log; empty: none
  std::string database;                     // --database URI: the line's database; empty: none
  std::string spoolFile;                    // --spool FILE: its local spool; empty: the default
  ImageReadOptions imageRead;               // --base ADDRESS: where a raw binary image starts
};

// Which programmer a Programmer drives.
struct ProgrammerTarget {
  std::string device;     // the path to open; empty: the first one found
  int simIndex = -1;      // the virtual programmer's number (path "sim:N"); -1: a real programmer
  std::string stateFile;  // the virtual programmer's state file; empty: none
  std::vector<std::string> simFaults;  // its --sim-fault kinds
};

// The path of the N-th virtual programmer, and its USB serial number.
std::string simPath(int index);
std::string simSerial(int index);

// The prefix of --device serial:TEXT.
constexpr char kSerialDevicePrefix[] = "serial:";

// Replaces every --device serial:TEXT by the path of the one attached
// programmer (virtual ones with --simulate) whose USB serial number is TEXT.
// Fails with exit code 3 when none has it, and with a usage error when
// TEXT is empty or several attached programmers share it (the serial number
// then names none of them: name it by its path).
void resolveDeviceSerials(GlobalOptions& options);

// The programmer of a command that works on one: the one --device names
// (a virtual one by its path), else the first one found (the first virtual
// one with --simulate). Fails with a usage error when the options name
// several, or a virtual programmer that --simulate did not make.
ProgrammerTarget singleTarget(const GlobalOptions& options);

// Opens the line's database of --database (and its spool) for a command,
// telling the operator what the opening noted; fails with exit code 2 when
// it cannot be used (64 for a refused connection text).
std::shared_ptr<LineStore> openLineStore(const GlobalOptions& options, Console& console);

class Programmer {
 public:
  // Opens the production log (--log) first, so that a log that cannot be
  // written fails with exit code 2 before the programmer is touched (or
  // uses `log`, opened by the caller and shared with other programmers);
  // then sets up the back end; with a state file that exists, loads it (a
  // file that cannot be read or is not a valid state file fails with exit
  // code 2). The state file is saved after every change of what the
  // virtual programmer holds, before it answers, so a run killed at any
  // point leaves the file as a programmer's flash would be.
  // front: what the records name as the front ("cli", or "station").
  // loop: shared with the other programmers of the command; null: its own.
  // The line's database (--database) is opened the same way, before the
  // programmer is touched, or `store` is used, shared likewise.
  Programmer(const GlobalOptions& options, ProgrammerTarget target, Console& console, const char* front = "cli",
             EventLoop* loop = nullptr, std::shared_ptr<SyncedAppender> log = nullptr,
             std::shared_ptr<LineStore> store = nullptr);
  // The programmer singleTarget() names, with its own loop.
  Programmer(const GlobalOptions& options, Console& console, const char* front = "cli")
      : Programmer(options, singleTarget(options), console, front) {}
  // Saves the state file if finish() did not (a failure is only noted).
  ~Programmer();

  // Opens the link and waits for the first intact status record.
  Task<void> connect();

  // Waits, round by round of the event loop, until done() holds. Fails with
  // the view's failure as soon as one is recorded, with exit code 3 when
  // the link is lost or no report arrived within the answer timeout. `what`
  // names the exchange in messages ("downloading", ...). done() may act
  // (answer a password request); it is called on the main thread after
  // every round. While linkMayDrop() holds, a lost link is waited out (the
  // programmer restarts after a firmware update).
  Task<void> waitFor(std::function<bool()> done, std::string what, std::function<bool()> linkMayDrop = {});

  // Runs a task of this programmer to its end on the loop, for commands
  // that drive one programmer (never inside a task).
  template <class T>
  T run(Task<T> task) {
    return loop_.run(std::move(task));
  }

  // ---- Production log ----
  // A sequence (the checked step boxes) or one single step is about to be
  // sent. Sets "logged" in out: false now, true once the record of this run
  // is appended and synced (before waitFor returns its result). Without
  // --log nothing is recorded and "logged" stays false.
  void beginSequenceRecord(JsonValue& out);
  void beginStepRecord(JsonValue& out, int row);
  // A download of this invocation finished: later records name its file
  // (and the source image set for it).
  void fileDownloaded(const std::string& path);
  // The image the next downloaded file was built from (the station's);
  // records name it with that file until another file is downloaded.
  void setSourceImage(std::optional<SourceImage> source) { pendingSource_ = std::move(source); }
  // The serial number the station programs with the next records; nothing
  // outside a station.
  void setSerial(std::optional<uint64_t> serial) { recorder_->setSerial(serial); }
  // A record could not be appended to the production log (the command
  // fails with exit code 2 at its next wait).
  bool logFailed() const { return logError_.has_value(); }
  // The station stores each record with its number's mark: records are kept
  // for takeRecord() instead of going to the database on their own (the
  // production log still gets them as they come). Records are made with
  // --database even without --log.
  void holdRecords() { holdRecords_ = true; }
  std::optional<ChipRecord> takeRecord() { return std::exchange(heldRecord_, std::nullopt); }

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
  const ProgrammerTarget& target() const { return target_; }
  // The path the link is open on; before it is open, the target's.
  std::string path() const;

 private:
  void onRecord(const ChipRecord& record);
  // Fails with exit code 2 when a record could not be appended.
  void checkLog();
  // The record of the run in progress ends without a result (why), then the
  // command fails with the link error (or exit code 2 when that record
  // could not be appended).
  [[noreturn]] void failLink(ChipFailure why, std::string message);

  const GlobalOptions& options_;
  const ProgrammerTarget target_;
  Console& console_;
  std::unique_ptr<EventLoop> ownLoop_;
  EventLoop& loop_;
  FileLock stateLock_;  // held while the state file is in use
  std::shared_ptr<VirtualProgrammer> device_;
  std::unique_ptr<Transport> transport_;
  SimTransport* sim_ = nullptr;
  std::unique_ptr<HidDeviceWatcher> watcher_;
  std::unique_ptr<TerminalView> view_;
  std::shared_ptr<SyncedAppender> log_;  // null without --log
  std::optional<std::string> logError_;  // the first append that failed
  std::shared_ptr<LineStore> store_;     // null without --database
  bool holdRecords_ = false;
  std::optional<ChipRecord> heldRecord_;
  JsonValue* logMark_ = nullptr;          // the command's JSON object ("logged")
  std::optional<SourceImage> pendingSource_;  // for the next fileDownloaded
  SessionEventsFanout events_;            // the recorder first, then the view
  std::unique_ptr<ProgrammerSession> session_;
  std::unique_ptr<ChipRecorder> recorder_;
  bool finished_ = false;
};

}  // namespace qim::cli
