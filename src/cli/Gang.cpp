// SPDX-License-Identifier: Apache-2.0
#include "cli/Gang.h"

#include <algorithm>
#include <exception>

#include "cli/Failure.h"
#include "link/HidTransport.h"

namespace qim::cli {

namespace {

// Turns an exit code into a rank that can be compared. A code without a case of its own ranks 4,
// above a link error but below an interrupt.
int severity(int code) {
  switch (code) {
    case kExitPass: return 0;
    case kExitTargetFailure: return 1;
    case kExitFileError: return 2;
    case kExitLinkError: return 3;
    case kExitInterrupted: return 5;  // the operator stopped everything
    default: return 4;                // usage, and anything unexpected
  }
}

const char* resultWord(int code) {
  return code == kExitPass ? "pass" : code == kExitTargetFailure ? "fail" : "error";
}

// Ends one programmer's task with its failure instead of the command's.
Task<void> guarded(const ProgrammerBody& body, Programmer& p, Context& ctx, ProgrammerOutcome& outcome) {
  // The outcome starts as a pass and only a catch changes it, so a body that returns normally
  // needs no further step. The coroutine holds its arguments by reference: body, programmer,
  // context and outcome must all outlive the task.
  try {
    co_await body(p, ctx);
  } catch (const Failure& f) {
    outcome.code = f.code;
    outcome.message = f.message;
  } catch (const std::exception& e) {
    // An exception that is not a Failure brings no exit code, so it is filed under the link
    // error's code.
    outcome.code = kExitLinkError;
    outcome.message = std::string("unexpected problem: ") + e.what();
  }
  // One of several says at once how it ended; the others go on.
  if (ctx.several) {
    // The message goes out before the row is marked as finished. A lone programmer prints nothing
    // here, because conclude() throws its message as the command's own failure.
    if (outcome.code != kExitPass) ctx.console.error(outcome.message);
    ctx.console.rowFinished(outcome.code == kExitPass ? "passed" : "FAILED (" + std::to_string(outcome.code) + ")");
  }
}

}  // namespace

// --all counts as several even if it finds a single programmer, so the shape of the output does
// not depend on how many are plugged in. One --device does not count.
bool drivesSeveral(const GlobalOptions& options) { return options.all || options.devices.size() > 1; }

// On equal rank a wins, so a running worst value keeps the first code of that rank.
int moreSerious(int a, int b) { return severity(b) > severity(a) ? b : a; }

std::vector<ProgrammerTarget> severalTargets(const GlobalOptions& options) {
  if (options.all && !options.devices.empty()) fail(kExitUsage, "--all and --device do not go together");
  std::vector<std::string> paths = options.devices;
  if (options.all) {
    if (options.simulate) {
      // Virtual programmers are numbered by their state files, so with --simulate no USB device is
      // enumerated.
      for (std::size_t i = 0; i < options.stateFiles.size(); ++i) paths.push_back(simPath(int(i)));
    } else {
      HidTransport transport;
      for (const ProgrammerInfo& info : transport.enumerate()) paths.push_back(info.path);
    }
    if (paths.empty()) fail(kExitLinkError, "no programmer attached");
  }
  std::vector<ProgrammerTarget> targets;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Searches only the paths before the i-th, so a path does not match itself. For A, B, A the
    // third is found among the first two and refused. The comparison is by text.
    if (std::find(paths.begin(), paths.begin() + long(i), paths[i]) != paths.begin() + long(i))
      fail(kExitUsage, "--device " + paths[i] + " is given twice");
    // Each path is resolved as if it had been the command's only --device. all has to be cleared
    // in the copy, since singleTarget() is to see one named programmer.
    GlobalOptions one = options;
    one.all = false;
    one.devices = {paths[i]};
    targets.push_back(singleTarget(one));
  }
  return targets;
}

// All that belongs to one programmer. Slots are held by pointer because the task keeps references
// to its slot's programmer, context and outcome, which must not move when the list grows. With a
// single programmer console and ctx stay null and the command's own are used. The task is declared
// last, so it is destroyed first.
struct ProgrammerGang::Slot {
  ProgrammerTarget target;
  std::unique_ptr<Console> console;
  JsonValue out = JsonValue::object();
  std::unique_ptr<Context> ctx;
  std::unique_ptr<Programmer> programmer;
  ProgrammerOutcome outcome;
  Task<void> task;
};

ProgrammerGang::ProgrammerGang(Context& ctx, const char* front, std::shared_ptr<LineStore> store)
    : ctx_(ctx), front_(front), several_(drivesSeveral(ctx.globals)), store_(std::move(store)) {
  // A lone programmer needs no board, shared log or slot context, so board_ and log_ stay null and
  // run() passes that null log on.
  if (!several_) {
    auto slot = std::make_unique<Slot>();
    slot->target = singleTarget(ctx.globals);
    slots_.push_back(std::move(slot));
    return;
  }
  std::vector<ProgrammerTarget> targets = severalTargets(ctx.globals);
  // One log for all: its appends come from this one thread, one line each.
  if (!ctx.globals.logFile.empty()) {
    log_ = std::make_shared<SyncedAppender>();
    std::string error;
    if (!log_->open(ctx.globals.logFile, error)) fail(kExitFileError, "cannot use the production log: " + error);
  }
  // A database handed in by the caller takes precedence; one is opened here only when there is
  // none and --database names it.
  if (!store_ && !ctx.globals.database.empty()) store_ = openLineStore(ctx.globals, ctx.console);
  std::vector<std::string> labels;
  for (const ProgrammerTarget& t : targets) labels.push_back(t.device);
  // The labels were copied out above because the loop below moves the targets away. The consoles
  // refer to the board, which is declared before slots_ and therefore outlives them.
  board_ = std::make_unique<GangBoard>(labels, ctx.console.stderrIsTerminal(), ctx.console.outStream(),
                                       ctx.console.errStream());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto slot = std::make_unique<Slot>();
    slot->target = std::move(targets[i]);
    slot->console = std::make_unique<Console>(ctx.globals.json, *board_, int(i), ctx.console.outStream(),
                                              ctx.console.errStream());
    slot->ctx = std::make_unique<Context>(Context{ctx.args, ctx.globals, *slot->console, slot->out, true});
    slots_.push_back(std::move(slot));
  }
}

ProgrammerGang::~ProgrammerGang() {
  // The programmers go before the loop and the log they use.
  for (auto& slot : slots_) {
    // Assigning an empty task drops a coroutine that may still be suspended, and with it the
    // references it holds, before its programmer goes.
    slot->task = Task<void>();
    slot->programmer.reset();
  }
}

// Null before run() and for a programmer whose setup failed; an index out of range throws.
Programmer* ProgrammerGang::programmer(std::size_t i) const { return slots_.at(i)->programmer.get(); }

// Works in two passes: first every programmer is set up and its task made, then the tasks are
// driven together. tasks points into the slots, which stay in place throughout.
std::vector<ProgrammerOutcome> ProgrammerGang::run(const ProgrammerBody& body) {
  std::vector<Task<void>*> tasks;
  for (auto& slot : slots_) {
    slot->outcome.path = slot->target.device;
    Context& c = several_ ? *slot->ctx : ctx_;
    try {
      // Several programmers share loop_. A lone one gets no loop from here and is driven through
      // its own run() below.
      slot->programmer = std::make_unique<Programmer>(ctx_.globals, slot->target, c.console, front_,
                                                      several_ ? &loop_ : nullptr, log_, store_);
    } catch (const Failure& f) {
      // A failed setup makes no task, so guarded() never reports it and the message is written
      // here. A lone programmer's failure leaves run() at once instead, without reaching
      // conclude().
      slot->outcome.code = f.code;
      slot->outcome.message = f.message;
      if (several_) c.console.error(f.message);
      else throw;
      continue;
    }
    slot->task = guarded(body, *slot->programmer, c, slot->outcome);
    tasks.push_back(&slot->task);
  }
  if (several_)
    loop_.runTasks(tasks);
  else if (!tasks.empty())
    slots_.front()->programmer->run(std::move(slots_.front()->task));
  std::vector<ProgrammerOutcome> outcomes;
  for (auto& slot : slots_) {
    // The target may carry no device path when the user named none; the programmer that was set up
    // can then supply it.
    if (slot->programmer && slot->outcome.path.empty()) slot->outcome.path = slot->programmer->path();
    outcomes.push_back(slot->outcome);
  }
  return outcomes;
}

// Expects the list run() returned: outcomes[i] is matched with slots_[i] by position.
int ProgrammerGang::conclude(const std::vector<ProgrammerOutcome>& outcomes) {
  if (!several_) {
    const ProgrammerOutcome& only = outcomes.front();
    if (only.code != kExitPass) fail(only.code, only.message);
    return kExitPass;
  }
  JsonValue list = JsonValue::array();
  int worst = kExitPass;
  std::size_t passed = 0;
  std::string failedList;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const ProgrammerOutcome& o = outcomes[i];
    JsonValue item = JsonValue::object();
    item.set("programmer", o.path);
    // The body's keys come after "programmer" and before the verdict. set() replaces an existing
    // key, so "result", "exit_code" and "error" written below win over keys of the same name from
    // the body.
    for (const auto& [key, value] : *slots_[i]->out.members()) item.set(key, value);
    item.set("result", resultWord(o.code));
    item.set("exit_code", o.code);
    if (o.code != kExitPass) item.set("error", o.message);
    list.push(item);
    // Codes 1, 3, 0 in turn give 1, 3, 3, so the command ends with 3 whatever the order of the
    // programmers.
    worst = moreSerious(worst, o.code);
    if (o.code == kExitPass) {
      ++passed;
      ctx_.console.result(o.path + ": passed");
    } else {
      ctx_.console.result(o.path + ": FAILED (exit code " + std::to_string(o.code) + "): " + o.message);
      failedList += (failedList.empty() ? "" : ", ") + o.path + " (" + std::to_string(o.code) + ")";
    }
  }
  // The JSON object and the summary are completed before fail() throws, so a failed run still
  // reports each programmer.
  ctx_.out.set("programmers", list);
  ctx_.out.set("passed", passed);
  ctx_.out.set("failed", outcomes.size() - passed);
  ctx_.console.result(std::to_string(passed) + " of " + std::to_string(outcomes.size()) + " programmers passed");
  if (worst != kExitPass)
    fail(worst, std::to_string(outcomes.size() - passed) + " of " + std::to_string(outcomes.size()) +
                    " programmers failed: " + failedList);
  return kExitPass;
}

// The gang has to live until conclude() is done, because that reads the JSON objects kept in its
// slots.
int onEachProgrammer(Context& ctx, const char* front, const ProgrammerBody& body) {
  ProgrammerGang gang(ctx, front);
  return gang.conclude(gang.run(body));
}

}  // namespace qim::cli
