// SPDX-License-Identifier: Apache-2.0
// The tool's tasks are the core's (production/Task.h): each command runs as a
// task per programmer, and a task that waits for an answer suspends at
// EventLoop::nextRound until the loop has done a round.
#pragma once

#include "production/Task.h"

namespace qim::cli {
using qim::Task;
}  // namespace qim::cli
