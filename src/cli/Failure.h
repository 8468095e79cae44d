// SPDX-License-Identifier: Apache-2.0
// A command that cannot go on: its exit code and the message for the user.
// Thrown inside the tool and caught once, in main, which reports it.
#pragma once

#include <string>

#include "cli/ExitCodes.h"

namespace qim::cli {

struct Failure {
  int code = kExitUsage;
  std::string message;
};

[[noreturn]] inline void fail(int code, std::string message) { throw Failure{code, std::move(message)}; }

// The programmer's and the files' Chinese texts, quoted as the window shows them.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace qim::cli
