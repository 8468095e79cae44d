// SPDX-License-Identifier: Apache-2.0
#include "cli/FileRoles.h"

#include <sys/stat.h>

#include "cli/Failure.h"
#include "files/FileIdentity.h"
#include "files/InputFile.h"

namespace qim::cli {

namespace {

// One file the command line names. role is the phrase both checks put into their messages, so it
// carries the option the file came from as well as its purpose.
struct Use {
  std::string role;
  std::string path;
  bool written = false;
  bool output = false;  // made or replaced whole by the command (an atomic save)
};

// Builds the one list that both checks below walk, so a new option naming a file must be added
// here for either check to see it. The order of the add() calls decides which role a refusal names
// first.
std::vector<Use> usesOf(const ParsedArgs& args, const GlobalOptions& options) {
  std::vector<Use> uses;
  // An empty path adds nothing, which is how a command without a log gets no log entry.
  const auto add = [&](std::string role, const std::string& path, bool written, bool output = false) {
    if (!path.empty()) uses.push_back({std::move(role), path, written, output});
  };
  for (std::size_t i = 0; i < options.stateFiles.size(); ++i)
    add("the state file of " + simPath(int(i)) + " (--simulate=" + options.stateFiles[i] + ")", options.stateFiles[i],
        true);
  add("the production log (--log " + options.logFile + ")", options.logFile, true);
  if (options.passwordFile) add("the password file (--password-file " + *options.passwordFile + ")", *options.passwordFile, false);

  const std::string& command = args.command;
  const bool takesImage = command == "download" || command == "info" || command == "export" || command == "station" ||
                          command == "compare";
  // These commands take the image as their first operand only; merge reads each of its operands as
  // an image.
  if (takesImage && !args.operands.empty()) add("the image " + args.operands[0], args.operands[0], false);
  if (command == "merge")
    for (const std::string& image : args.operands) add("the image " + image, image, false);
  if (command == "read-cache")
    if (const auto image = args.value("download")) add("the image (--download " + *image + ")", *image, false);
  if (command == "export" || command == "station")
    if (const auto settings = args.value("settings")) add("the settings file (--settings " + *settings + ")", *settings, false);
  if (command == "station")
    if (const auto journal = args.value("serial-journal"))
      add("the serial journal (--serial-journal " + *journal + ")", *journal, true);
  // The output sets both flags: written, so it may not coincide with an input, and output, so the
  // regular-file check leaves it out.
  if (command == "export" || command == "merge" || command == "read-chip" || command == "read-cache" ||
      command == "eeprom-read")
    if (const auto output = args.value("output")) add("the output (-o " + *output + ")", *output, true, true);
  return uses;
}

}  // namespace

void refuseFileInTwoRoles(const ParsedArgs& args, const GlobalOptions& options) {
  const std::vector<Use> uses = usesOf(args, options);
  std::vector<FileIdentity> ids;
  // ids runs parallel to uses: ids[i] belongs to uses[i], and the pairs below compare without
  // looking a path up again.
  for (const Use& use : uses) ids.push_back(fileIdentity(use.path));
  // Files only read may be one file; a written one may be nothing else.
  for (std::size_t i = 0; i < uses.size(); ++i)
    for (std::size_t j = i + 1; j < uses.size(); ++j)
      if ((uses[i].written || uses[j].written) && sameFile(ids[i], ids[j]))
        fail(kExitUsage, uses[i].role + " and " + uses[j].role + " are one file: a command uses a file in one role only");
}

void refuseInputsThatAreNoFiles(const ParsedArgs& args, const GlobalOptions& options) {
  for (const Use& use : usesOf(args, options)) {
    if (use.output) continue;  // its atomic save has its own rules
    struct stat st {};
    // stat() follows symbolic links, so a link to a regular file passes. A path that cannot be
    // looked up, such as a file not made yet, passes too: this check only judges what exists.
    if (::stat(use.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      fail(kExitFileError, "cannot use " + use.role + ": " + use.path + " is not a regular file (" +
                               fileKindText(st.st_mode) + ")");
  }
}

}  // namespace qim::cli
