// SPDX-License-Identifier: Apache-2.0
#include "cli/Args.h"

namespace qim::cli {

// An option written without a value is stored as an empty string, so a flag that was given yields
// an empty string here and an option not given yields nullopt; test the optional, not the text.
// For '--timeout 5 --timeout 9' the result is '9'.
std::optional<std::string> ParsedArgs::value(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

namespace {

const OptionDef* findLong(const std::vector<OptionDef>& list, const std::string& name) {
  for (const OptionDef& o : list)
    if (o.name == name) return &o;
  return nullptr;
}

// Several options share the shortName 0 for having no short form, so 0 is ruled out before the
// comparison.
const OptionDef* findShort(const std::vector<OptionDef>& list, char c) {
  for (const OptionDef& o : list)
    if (o.shortName != 0 && o.shortName == c) return &o;
  return nullptr;
}

const CommandDef* findCommand(const std::vector<CommandDef>& commands, const std::string& name) {
  for (const CommandDef& c : commands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

ParseOutcome parseArgs(int argc, const char* const* argv, const std::vector<CommandDef>& commands,
                       const std::vector<OptionDef>& globals) {
  ParseOutcome out;
  ParsedArgs& a = out.args;
  const CommandDef* command = nullptr;
  bool optionsEnded = false;

  // Until the command word is read, only the globals are searched, so a command's own option
  // placed ahead of it is unknown. Afterwards the command's options win over a global of the same
  // name.
  auto lookupLong = [&](const std::string& name) -> const OptionDef* {
    if (command)
      if (const OptionDef* o = findLong(command->options, name)) return o;
    return findLong(globals, name);
  };
  auto lookupShort = [&](char c) -> const OptionDef* {
    if (command)
      if (const OptionDef* o = findShort(command->options, c)) return o;
    return findShort(globals, c);
  };
  auto where = [&]() { return command ? " for '" + command->name + "'" : std::string(); };

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone '-' and an empty argument count as words, so a short option below has a character at
    // arg[1]. After '--' the first word can still be the command if none was read yet.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      if (!command && a.command.empty()) {
        command = findCommand(commands, arg);
        if (!command) {
          out.error = "unknown command '" + arg + "' (see 'qimwriter-cli --help')";
          return out;
        }
        a.command = arg;
      } else {
        a.operands.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Reading goes on after a help request, so an unknown option further along is still an error.
    if (arg == "--help" || arg == "-h") {
      a.help = true;
      continue;
    }
    const OptionDef* def = nullptr;
    std::optional<std::string> inlineValue;
    std::string shown;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      // For '--key=7' eq is 5: the name is the 3 characters from position 2 and the value is '7'.
      // '--key=' gives an empty value that still counts as given.
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) inlineValue = arg.substr(eq + 1);
      def = lookupLong(name);
      shown = "--" + name;
    } else {
      def = lookupShort(arg[1]);
      if (arg.size() > 2) inlineValue = arg.substr(2);
      shown = arg.substr(0, 2);
    }
    if (!def) {
      out.error = "unknown option '" + shown + "'" + where();
      return out;
    }
    std::string value;
    switch (def->value) {
      case OptionDef::Value::None:
        if (inlineValue) {
          out.error = "option '" + shown + "' takes no value";
          return out;
        }
        break;
      case OptionDef::Value::OnlyWithEquals:
        // The next argument is left alone: in '--simulate list' the word 'list' stays the command.
        if (inlineValue) value = *inlineValue;
        break;
      case OptionDef::Value::Required:
        if (inlineValue) {
          value = *inlineValue;
        } else if (i + 1 < argc) {
          // The next argument is taken whatever it looks like, even '--json'; the increment stops
          // the loop from reading it again.
          value = argv[++i];
        } else {
          out.error = "option '" + shown + "' needs a value (" + def->valueName + ")";
          return out;
        }
        break;
    }
    // Stored under the long name, so '-o a' and '--output b' fill one list in the order given.
    a.options[def->name].push_back(value);
  }

  // A help request skips the operand count, so 'merge --help' needs no image.
  if (command && !a.help) {
    const int n = static_cast<int>(a.operands.size());
    if (n < command->minOperands) {
      out.error = "'" + command->name + "' needs " + (command->operands.empty() ? "an operand" : command->operands);
    } else if (command->maxOperands >= 0 && n > command->maxOperands) {
      // Operands count from 0, so index maxOperands is the first surplus one.
      out.error = "too many operands for '" + command->name + "': '" + a.operands[command->maxOperands] + "'";
    }
  }
  return out;
}

std::string formatOptions(const std::vector<OptionDef>& options) {
  constexpr std::size_t kColumn = 30;
  std::string out;
  for (const OptionDef& o : options) {
    std::string head = "  ";
    head += o.shortName ? std::string("-") + o.shortName + ", " : std::string("    ");
    head += "--" + o.name;
    if (o.value == OptionDef::Value::Required) head += " " + o.valueName;
    if (o.value == OptionDef::Value::OnlyWithEquals) head += "[=" + o.valueName + "]";
    if (head.size() + 2 > kColumn) {
      out += head + "\n" + std::string(kColumn, ' ');
    } else {
      out += head + std::string(kColumn - head.size(), ' ');
    }
    // Continuation lines of the help text line up with its first line.
    for (char c : o.help) {
      out += c;
      if (c == '\n') out += std::string(kColumn, ' ');
    }
    out += "\n";
  }
  return out;
}

}  // namespace qim::cli
