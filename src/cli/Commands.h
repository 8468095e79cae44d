// SPDX-License-Identifier: Apache-2.0
// The tool's commands: the table the parser and the help read, and one
// function per command. A command writes its results to the console (people)
// and to its JSON object (--json), and returns its exit code or throws a
// Failure.
#pragma once

#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Console.h"
#include "text/Json.h"
#include "cli/Programmer.h"

namespace qim::cli {

struct Context {
  const ParsedArgs& args;
  const GlobalOptions& globals;
  Console& console;
  JsonValue& out;  // the command's JSON object; "command" is set already
  // One of several programmers the command drives at once (console and
  // JSON object are that programmer's own; nothing may be asked at the
  // terminal while the others run).
  bool several = false;
};

using CommandFunction = int (*)(Context&);

struct Command {
  CommandDef def;
  CommandFunction run;
};

// Every command, in the order the help lists them.
const std::vector<Command>& commands();
std::vector<CommandDef> commandDefs();
// Options accepted before and after the command.
const std::vector<OptionDef>& globalOptions();

// Help texts.
std::string toolHelp();
std::string commandHelp(const CommandDef& def);

// ---- File commands (no programmer) ----
int cmdInfo(Context& ctx);
int cmdExport(Context& ctx);
int cmdMerge(Context& ctx);
int cmdModels(Context& ctx);
int cmdReport(Context& ctx);
int cmdSettings(Context& ctx);
int cmdDatabase(Context& ctx);
int cmdServe(Context& ctx);

// ---- Programmer commands ----
int cmdList(Context& ctx);
int cmdStatus(Context& ctx);
int cmdDownload(Context& ctx);
int cmdRun(Context& ctx);
int cmdBlankCheck(Context& ctx);
int cmdErase(Context& ctx);
int cmdProgram(Context& ctx);
int cmdVerify(Context& ctx);
int cmdChecksum(Context& ctx);
int cmdReadChip(Context& ctx);
int cmdCompare(Context& ctx);
int cmdReadCache(Context& ctx);
int cmdEepromRead(Context& ctx);
int cmdEepromWrite(Context& ctx);
int cmdCalibrate(Context& ctx);
int cmdSetUserOption(Context& ctx);
int cmdUpdateFirmware(Context& ctx);
int cmdStation(Context& ctx);

// ---- Helpers shared by the commands ----
// A number written in decimal or with 0x in hex, within [min, max]; fails
// with a usage error naming `what`.
long long parseNumber(const std::string& text, long long min, long long max, const std::string& what);

}  // namespace qim::cli
