// SPDX-License-Identifier: Apache-2.0
// A thread that asks for prompt wake-ups gets the short slice where the
// kernel grants one, and keeps its scheduling policy and nice value: a
// station that runs the tool under nice or as a batch job must not find its
// reader threads raised back to the default.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "files/PromptWakeUps.h"

namespace {

// The calling thread's time slice in ns as the kernel's scheduler shows it
// (/proc/thread-self/sched, "se.slice"); nothing where the kernel shows none.
std::optional<uint64_t> currentSlice() {
  std::ifstream sched("/proc/thread-self/sched");
  std::string line;
  while (std::getline(sched, line)) {
    if (line.rfind("se.slice", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::stoull(line.substr(colon + 1));
  }
  return std::nullopt;
}

int currentNice() { return ::getpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid))); }

struct Case {
  const char* name;
  int policy;
  int nice;
  bool slicePossible;  // false: the thread must be left as it is
};

class PromptWakeUps : public ::testing::TestWithParam<Case> {};

TEST_P(PromptWakeUps, KeepsPolicyAndNiceAndReportsWhatTheKernelHolds) {
  const Case c = GetParam();
  // On a thread of its own: the attributes are per thread.
  std::thread([&] {
    sched_param param{};
    ASSERT_EQ(::sched_setscheduler(0, c.policy, &param), 0);
    ASSERT_EQ(::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), c.nice), 0);
    const std::optional<uint64_t> before = currentSlice();

    const bool granted = qim::askForPromptWakeUps();

    EXPECT_EQ(::sched_getscheduler(0), c.policy);
    EXPECT_EQ(currentNice(), c.nice);
    EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
    const std::optional<uint64_t> after = currentSlice();
    if (!c.slicePossible) {
      EXPECT_FALSE(granted);
      EXPECT_EQ(after, before);
    } else if (after) {
      // Where the kernel ignores slices (before 6.12), nothing else changed.
      EXPECT_EQ(granted, *after == 100'000u) << "slice now " << *after;
    }
  }).join();
}

INSTANTIATE_TEST_SUITE_P(Policies, PromptWakeUps,
                         ::testing::Values(Case{"Normal", SCHED_OTHER, 0, true}, Case{"Niced", SCHED_OTHER, 7, true},
                                           Case{"Batch", SCHED_BATCH, 3, true}, Case{"Idle", SCHED_IDLE, 0, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
