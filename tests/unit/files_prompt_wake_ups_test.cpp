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
#include <thread>

#include "files/PromptWakeUps.h"

namespace {

struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};

SchedAttr currentAttr() {
  SchedAttr attr{};
  ::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0);
  return attr;
}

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
    const SchedAttr before = currentAttr();

    const bool granted = qim::askForPromptWakeUps();

    const SchedAttr after = currentAttr();
    EXPECT_EQ(after.policy, uint32_t(c.policy));
    EXPECT_EQ(after.nice, c.nice);
    EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
    if (!c.slicePossible) {
      EXPECT_FALSE(granted);
      EXPECT_EQ(after.runtime, before.runtime);
    } else {
      // Where the kernel ignores slices (before 6.12), nothing else changed.
      EXPECT_EQ(granted, after.runtime == 100'000u) << "slice now " << after.runtime;
    }
  }).join();
}

INSTANTIATE_TEST_SUITE_P(Policies, PromptWakeUps,
                         ::testing::Values(Case{"Normal", SCHED_OTHER, 0, true}, Case{"Niced", SCHED_OTHER, 7, true},
                                           Case{"Batch", SCHED_BATCH, 3, true}, Case{"Idle", SCHED_IDLE, 0, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
