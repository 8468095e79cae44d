// SPDX-License-Identifier: Apache-2.0
// Exit codes of qimwriter-cli and the values that bound its waits.
#pragma once

namespace qim::cli {

// The result of a command, as scripts see it.
enum ExitCode : int {
  kExitPass = 0,           // the command did what it was asked
  kExitTargetFailure = 1,  // a step failed on the chip, no chip, wrong model
  kExitFileError = 2,      // a file unreadable, malformed, digest mismatch, refused by the programmer, not writable
  kExitLinkError = 3,      // no programmer, unplugged, no answer in time
  kExitUsage = 64,         // the command line is wrong (or the command does not fit the programmer's state)
  // A station stopped by SIGINT, SIGTERM or SIGHUP between its steps (the
  // number in hand marked, the temporary file removed): 128 + SIGINT, what
  // a shell reports for Ctrl-C.
  kExitInterrupted = 130,
};

// Longest wait for the programmer's next answer, in milliseconds; every
// answer restarts it (so a long automatic sequence that keeps reporting never
// times out). Changed with --timeout MS.
constexpr int kDefaultAnswerTimeoutMs = 10000;

// Bounds accepted for --timeout.
constexpr int kMinAnswerTimeoutMs = 1;
constexpr int kMaxAnswerTimeoutMs = 3600000;

// Failed password attempts asked at the terminal before the download is given up.
constexpr int kMaxPasswordPrompts = 3;

}  // namespace qim::cli
