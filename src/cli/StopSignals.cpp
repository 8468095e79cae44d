// SPDX-License-Identifier: Apache-2.0
#include "cli/StopSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace qim::cli {

// Turns the stop signals into a descriptor that is read without waiting. The constructor makes it
// and blocks the signals; received() and the destructor both empty it through drain(), which keeps
// the first signal read: SIGINT followed by SIGTERM still reports SIGINT.
StopSignals::StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  fd_ = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) return;
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &stops, &previous_) == 0;
  // Unblocked signals would take their default action instead of reaching the descriptor, so it is
  // given up too; fd_ at -1 then makes the destructor skip everything.
  if (!blocked_) {
    ::close(fd_);
    fd_ = -1;
  }
}

StopSignals::~StopSignals() {
  if (fd_ < 0) return;
  drain();
  ::close(fd_);
  if (blocked_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void StopSignals::drain() {
  signalfd_siginfo info;
  for (;;) {
    const ssize_t n = ::read(fd_, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) {
      if (first_ == 0) first_ = static_cast<int>(info.ssi_signo);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // nothing more pending (EAGAIN)
  }
}

int StopSignals::received() {
  if (fd_ >= 0) drain();
  return first_;
}

const char* StopSignals::name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace qim::cli
