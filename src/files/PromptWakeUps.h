// SPDX-License-Identifier: Apache-2.0
// For a thread that sleeps most of the time and must run soon after it is
// woken: a link's reader (woken by each answer of its programmer) and the
// virtual programmers' timer (woken when an answer is due). Each frame of a
// download waits for such a wake-up, so how soon the thread gets a CPU adds
// to every frame.
#pragma once

namespace qim {

// Asks the kernel, for the calling thread only:
// - a timer slack of 1 ns, so that a timed sleep ends on time rather than up
//   to the default 50 us late;
// - the shortest time slice the scheduler grants (100 us). On a kernel whose
//   fair scheduler honours a thread's slice (Linux 6.12 and later), a woken
//   thread with a short slice takes the CPU from a busy job at once instead
//   of waiting for that job's slice to end. The thread's policy and nice
//   value are kept; a thread under another policy than the normal or batch
//   one is left as it is.
// Both are requests: a kernel that refuses or ignores them leaves the thread
// as it was. Returns true when the kernel took the slice.
bool askForPromptWakeUps();

}  // namespace qim
