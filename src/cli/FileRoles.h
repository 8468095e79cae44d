// SPDX-License-Identifier: Apache-2.0
// One command uses one file in one role: a file the command writes (the
// production log, a virtual programmer's state file, the serial journal, an
// output) must not also be another of its files, whichever path, symbolic
// link or hard link names it. Otherwise a state save would delete the log's
// records, a log record would land in the image, an export would replace its
// own input. Files only read may be named twice.
#pragma once

#include "cli/Args.h"
#include "cli/Programmer.h"

namespace qim::cli {

// Fails with a usage error (exit code 64) naming both roles and both paths
// when two roles of the command lead to one file and one of them is written.
// Runs before anything is opened, sent or written.
void refuseFileInTwoRoles(const ParsedArgs& args, const GlobalOptions& options);

// Fails with exit code 2 when a file the command reads or writes exists but
// is not a regular file (a FIFO, a device, a folder), naming the file and
// what it is, before the programmer is touched. The readers check again as
// they open (files/InputFile.h); this check makes the refusal come first.
void refuseInputsThatAreNoFiles(const ParsedArgs& args, const GlobalOptions& options);

}  // namespace qim::cli
