// SPDX-License-Identifier: Apache-2.0
// qimwriter-cli: the command-line front end. Parses the command line, runs one
// command, reports its result (text or one JSON object) and exits with the
// command's exit code.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli/Commands.h"
#include "cli/Failure.h"
#include "cli/Gang.h"
#include "files/ProcessSafety.h"
#include "store/LineDatabase.h"
#include "cli/FileRoles.h"
#include "text/Version.h"

using namespace qim::cli;
using qim::JsonValue;

namespace {

constexpr const char* kToolVersion = qim::kVersion;

// Text on stdout from main itself, flushed; a failed write is remembered
// with its error for the end (see finishStandardOutput).
void printOut(const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0 || std::ferror(stdout))
    Console::noteStandardOutputError(errno != 0 ? errno : EIO);
}

const Command* findCommand(const std::string& name) {
  for (const Command& c : commands())
    if (c.def.name == name) return &c;
  return nullptr;
}

const CommandDef* findDef(const std::string& name) {
  static const std::vector<CommandDef> defs = commandDefs();
  for (const CommandDef& s : defs)
    if (s.name == name) return &s;
  return nullptr;
}

int usageError(const std::string& message, bool json, const std::string& command) {
  if (json) {
    JsonValue out = JsonValue::object();
    out.set("command", command.empty() ? JsonValue() : JsonValue(command));
    out.set("result", "error");
    out.set("exit_code", kExitUsage);
    out.set("error", message);
    printOut(out.dump() + "\n");
  }
  std::fprintf(stderr, "error: %s\n", message.c_str());
  return kExitUsage;
}

// The global options; fails with a usage error.
GlobalOptions readGlobals(const ParsedArgs& a) {
  GlobalOptions g;
  g.json = a.has("json");
  g.trace = a.has("trace");
  if (a.has("simulate")) {
    g.simulate = true;
    g.stateFiles = a.options.at("simulate");  // one virtual programmer each; empty: no state file
  }
  if (a.has("device")) g.devices = a.options.at("device");
  g.all = a.has("all");
  if (const auto timeout = a.value("timeout"))
    g.timeoutMs = static_cast<int>(parseNumber(*timeout, kMinAnswerTimeoutMs, kMaxAnswerTimeoutMs, "timeout"));
  if (const auto file = a.value("password-file")) g.passwordFile = *file;
  if (const auto log = a.value("log")) {
    if (log->empty()) fail(kExitUsage, "--log needs a file name");
    g.logFile = *log;
  }
  if (const auto database = a.value("database")) {
    // Refused before anything is sent: a password on the command line is
    // readable by every user of the machine.
    if (const std::string why = qim::connectionTextProblem(*database); !why.empty()) fail(kExitUsage, why);
    g.database = *database;
  }
  if (const auto spool = a.value("spool")) {
    if (spool->empty()) fail(kExitUsage, "--spool needs a file name");
    if (!a.has("database")) fail(kExitUsage, "--spool needs --database");
    g.spoolFile = *spool;
  }
  if (const auto base = a.value("base"))
    g.imageRead.binaryBase = static_cast<uint64_t>(parseNumber(*base, 0, 0xFFFFFFFFLL, "--base"));
  if (a.has("sim-fault")) {
    if (!g.simulate) fail(kExitUsage, "--sim-fault needs --simulate");
    for (const std::string& text : a.options.at("sim-fault")) {
      const std::size_t at = text.find('@');
      SimFault fault{text.substr(0, at), at == std::string::npos ? std::string() : text.substr(at + 1)};
      bool known = false;
      for (const std::string& k : kSimFaults) known = known || k == fault.kind;
      if (!known) fail(kExitUsage, "unknown --sim-fault '" + fault.kind + "'");
      bool pathKnown = fault.path.empty();
      for (std::size_t i = 0; i < g.stateFiles.size(); ++i) pathKnown = pathKnown || fault.path == simPath(int(i));
      if (!pathKnown) fail(kExitUsage, "--sim-fault " + text + ": no virtual programmer at " + fault.path);
      g.simFaults.push_back(std::move(fault));
    }
  }
  if (const auto latency = a.value("sim-latency")) {
    if (!g.simulate) fail(kExitUsage, "--sim-latency needs --simulate");
    g.simLatencyMs = static_cast<int>(parseNumber(*latency, 0, 1000, "--sim-latency"));
  }
  if (const auto kill = a.value("sim-kill-at")) {
    if (!g.simulate) fail(kExitUsage, "--sim-kill-at needs --simulate");
    const std::size_t colon = kill->rfind(':');
    const std::string point = colon == std::string::npos ? *kill : kill->substr(0, colon);
    bool known = false;
    for (const std::string& k : kSimKillPoints) known = known || k == point;
    if (!known || colon == std::string::npos) fail(kExitUsage, "--sim-kill-at takes POINT:N, not '" + *kill + "'");
    g.simKillPoint = point;
    g.simKillChip = static_cast<int>(parseNumber(kill->substr(colon + 1), 1, 1000000, "--sim-kill-at chip"));
  }
  return g;
}

// Everything the tool wrote to stdout must have arrived: a closed pipe
// (`| head -c1`) or a full disk (/dev/full) is a file error, reported on
// stderr, never a silent success.
int finishStandardOutput(int code) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int flushError = errno;
  if (flushed && !std::ferror(stdout)) return code;
  if (flushed && Console::standardOutputErrorReported()) return moreSerious(code, kExitFileError);
  const int err = !flushed && flushError != 0 ? flushError : Console::standardOutputError();
  std::fprintf(stderr, "error: cannot write to standard output: %s\n", std::strerror(err != 0 ? err : EIO));
  return moreSerious(code, kExitFileError);
}

int runTool(int argc, char** argv) {
  const ParseOutcome parsed = parseArgs(argc, argv, commandDefs(), globalOptions());
  const ParsedArgs& args = parsed.args;
  const bool json = args.has("json");
  if (!parsed.error.empty()) return usageError(parsed.error, json, args.command);

  if (args.has("version")) {
    printOut(std::string("qimwriter-cli ") + kToolVersion + "\n");
    return kExitPass;
  }
  if (args.command.empty()) {
    if (args.help) {
      printOut(toolHelp());
      return kExitPass;
    }
    std::fputs(toolHelp().c_str(), stderr);
    return kExitUsage;
  }
  if (args.command == "help") {
    if (args.operands.empty()) {
      printOut(toolHelp());
      return kExitPass;
    }
    const CommandDef* def = findDef(args.operands[0]);
    if (!def) return usageError("unknown command '" + args.operands[0] + "'", json, "help");
    printOut(commandHelp(*def));
    return kExitPass;
  }
  const Command* command = findCommand(args.command);
  if (args.help) {
    printOut(commandHelp(command->def));
    return kExitPass;
  }

  GlobalOptions globals;
  try {
    globals = readGlobals(args);
    refuseFileInTwoRoles(args, globals);
  } catch (const Failure& f) {
    return usageError(f.message, json, args.command);
  }

  Console console(globals.json, ::isatty(STDERR_FILENO) == 1);
  JsonValue out = JsonValue::object();
  out.set("command", args.command);
  Context ctx{args, globals, console, out};

  int code = kExitPass;
  std::string error;
  try {
    refuseInputsThatAreNoFiles(args, globals);
    // --device serial:TEXT names the programmer whose USB serial number is
    // TEXT, wherever it is plugged in now.
    if (command->def.needsProgrammer) resolveDeviceSerials(globals);
    code = command->run(ctx);
  } catch (const Failure& f) {
    code = f.code;
    error = f.message;
  } catch (const std::exception& e) {
    // Only commands that talk to a programmer can fail on the link.
    code = command->def.needsProgrammer ? kExitLinkError : kExitFileError;
    error = std::string("unexpected problem: ") + e.what();
  }
  console.progressEnd();

  if (globals.json) {
    out.set("result", code == kExitPass ? "pass" : code == kExitTargetFailure ? "fail" : "error");
    out.set("exit_code", code);
    if (!error.empty()) out.set("error", error);
    printOut(out.dump() + "\n");
  }
  if (!error.empty()) console.error(error);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened (see files/ProcessSafety.h).
  if (!qim::makeProcessSafe()) return kExitFileError;
  return finishStandardOutput(runTool(argc, argv));
}
