// SPDX-License-Identifier: Apache-2.0
#include "files/PromptWakeUps.h"

#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace qim {

#ifdef __linux__
namespace {

// The first version of the kernel's sched_attr (48 bytes). glibc of this
// era wraps neither sched_getattr nor sched_setattr, and the kernel's header
// clashes with <sched.h>, so the layout is written out here.
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;  // the normal policies: the slice asked for, in ns
  uint64_t deadline;
  uint64_t period;
};
static_assert(sizeof(SchedAttr) == 48);

constexpr uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK
constexpr uint64_t kShortestSliceNs = 100'000;

}  // namespace
#endif

bool askForPromptWakeUps() {
#ifdef __linux__
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
  if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) return false;
  if (attr.runtime != 0 && attr.runtime <= kShortestSliceNs) return true;
  SchedAttr wanted{};
  wanted.size = sizeof wanted;
  wanted.policy = attr.policy;
  wanted.flags = attr.flags & kResetOnFork;
  wanted.nice = attr.nice;
  wanted.runtime = kShortestSliceNs;
  if (::syscall(SYS_sched_setattr, 0, &wanted, 0) != 0) return false;
  // A kernel that does not know slices for these policies takes the call and
  // ignores the runtime: ask what it holds now.
  SchedAttr now{};
  if (::syscall(SYS_sched_getattr, 0, &now, sizeof now, 0) != 0) return false;
  return now.runtime == kShortestSliceNs;
#else
  return false;
#endif
}

}  // namespace qim
