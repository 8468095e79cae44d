// SPDX-License-Identifier: Apache-2.0
// What the programmer commands share with the station: the download of a
// file (with the password the programmer may ask for) and one run of the
// automatic sequence.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "cli/Task.h"

namespace qim::cli {

class ImageOnce;

// The download of one file, as the window's import and the programmer's
// answers run it; asks for the password when the programmer wants it.
// Ends once the programmer reported the download done; fails otherwise.
// One of several programmers (ctx.several) takes its password only from
// --password-file: a prompt would hold up the others. With once (for the
// same path), the programmers of one command import one reading of the file
// (cli/ImageOnce.h); it must outlive the task.
Task<void> downloadFile(Programmer& p, Context& ctx, std::string path, ImageOnce* once = nullptr);

struct SequenceResult {
  bool passed = false;
  std::vector<std::pair<int, bool>> steps;  // (step row, passed) as they came
  int failedRow = -1;                       // the first step that failed; -1: none
  std::string failedStepName;
  uint32_t successTotal = 0, failureTotal = 0;  // the programmer's totals afterwards
};

// Starts the automatic sequence with the steps the programmer holds, waits
// for its result and prints each step's. With --log the run's record is
// appended before this returns, and out gets "logged" (see
// Programmer::beginSequenceRecord). A link that fails meanwhile fails as
// every wait does (exit code 3; 2 when the record could not be written).
Task<SequenceResult> runSequence(Programmer& p, Context& ctx, JsonValue& out);

}  // namespace qim::cli
