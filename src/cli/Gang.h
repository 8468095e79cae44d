// SPDX-License-Identifier: Apache-2.0
// The programmers one command drives. Without --all and with at most one
// --device that is one programmer, driven as always: the command's console
// and JSON object are its own, and its failure is the command's. With --all
// or several --device paths (virtual programmers by their paths "sim:N")
// the command runs on all of them at the same time in this one process:
// one link, reader and session per programmer, one event loop, one task per
// programmer, so a programmer that waits never holds up another. Each one
// gets a row of the terminal output labelled with its path and a JSON
// object of its own; one that fails or is unplugged ends only its own task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/GangBoard.h"
#include "cli/Programmer.h"
#include "cli/Task.h"

namespace qim::cli {

// True when the options name several programmers (--all, or --device more
// than once).
bool drivesSeveral(const GlobalOptions& options);

// The programmers --all or the --device paths name, in that order. Fails
// with a usage error for --all with --device, a path given twice or a
// virtual programmer that --simulate did not make, and with exit code 3
// when --all finds none.
std::vector<ProgrammerTarget> severalTargets(const GlobalOptions& options);

// Exit codes from the least to the most serious: 0, 1 (target), 2 (file),
// 3 (link), 64 (usage), 130 (interrupted by a signal).
int moreSerious(int a, int b);

// What a command does on one programmer: its own Programmer and Context
// (console, JSON object). Fails by throwing a Failure, as the commands do.
using ProgrammerBody = std::function<Task<void>(Programmer&, Context&)>;

struct ProgrammerOutcome {
  std::string path;
  int code = kExitPass;
  std::string message;  // the failure; empty when it passed
};

class ProgrammerGang {
 public:
  // Resolves the programmers (see severalTargets) and, with several, opens
  // the production log (--log) and the line's database (--database) once for
  // all of them. front: as Programmer. store: the database the caller opened
  // already (the station's), shared by every programmer.
  ProgrammerGang(Context& ctx, const char* front, std::shared_ptr<LineStore> store = nullptr);
  ~ProgrammerGang();

  bool several() const { return several_; }
  std::size_t size() const { return slots_.size(); }
  // Clears the progress bars from the terminal before a prompt.
  void pauseOutput() {
    if (board_) board_->pause();
  }
  // The i-th programmer once run() has set it up (null when it could not be).
  Programmer* programmer(std::size_t i) const;

  // Runs body on every programmer at once and returns how each ended, in
  // the order of the programmers. A programmer that cannot be set up (its
  // state file busy ...) ends with that failure; the others still run.
  std::vector<ProgrammerOutcome> run(const ProgrammerBody& body);

  // The command's ending. One programmer: its failure is thrown as the
  // command's. Several: the command's JSON object gets "programmers" (each
  // one's object with its path, "result", "exit_code" and "error"),
  // "passed" and "failed"; a summary line per programmer is written; when
  // any failed, a failure with the most serious code among them is thrown.
  // Returns kExitPass otherwise.
  [[nodiscard]] int conclude(const std::vector<ProgrammerOutcome>& outcomes);

 private:
  struct Slot;
  Context& ctx_;
  const char* front_;
  bool several_ = false;
  EventLoop loop_;
  std::unique_ptr<GangBoard> board_;
  std::shared_ptr<SyncedAppender> log_;
  std::shared_ptr<LineStore> store_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Runs body on the command's programmers and concludes (see above).
[[nodiscard]] int onEachProgrammer(Context& ctx, const char* front, const ProgrammerBody& body);

}  // namespace qim::cli
