// SPDX-License-Identifier: Apache-2.0
// Command-line parsing: global options (accepted before and after the
// command), one command word, the command's own options and its operands.
// Options are written --name VALUE, --name=VALUE, -x VALUE or -xVALUE; "--"
// ends the options. Nothing here knows what a command does.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qim::cli {

struct OptionDef {
  std::string name;        // long name without "--"
  char shortName = 0;      // 0: none
  enum class Value { None, Required, OnlyWithEquals } value = Value::None;
  std::string valueName;   // for help, e.g. "FILE"
  std::string help;
};

struct CommandDef {
  std::string name;
  std::string operands;     // for help, e.g. "FILE" or "A.hex B.hex ..."
  std::string summary;      // one line
  std::string description;  // paragraph(s) for "help CMD"
  std::vector<OptionDef> options;
  int minOperands = 0;
  int maxOperands = 0;      // -1: no limit
  bool needsProgrammer = false;
};

struct ParsedArgs {
  std::string command;                    // empty: none given
  std::vector<std::string> operands;
  // Option name -> values in the order given (a repeated option keeps all).
  std::map<std::string, std::vector<std::string>> options;
  bool help = false;                      // --help / -h anywhere

  bool has(const std::string& name) const { return options.count(name) != 0; }
  // The last value given, if any.
  [[nodiscard]] std::optional<std::string> value(const std::string& name) const;
};

struct [[nodiscard]] ParseOutcome {
  ParsedArgs args;
  std::string error;  // not empty: a usage error
};

// argv[0] is skipped. `commands` decides which words are commands and which
// options each takes; `globals` are accepted anywhere.
ParseOutcome parseArgs(int argc, const char* const* argv, const std::vector<CommandDef>& commands,
                       const std::vector<OptionDef>& globals);

// Help text of one option list, one option per line (or two when long).
std::string formatOptions(const std::vector<OptionDef>& options);

}  // namespace qim::cli
