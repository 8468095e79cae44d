// SPDX-License-Identifier: Apache-2.0
// SIGINT, SIGTERM and SIGHUP as a request to stop, for a command that must
// end between its steps rather than wherever the signal finds it (the
// station: the number in hand is marked, the temporary file removed).
//
// While an object lives the three signals are blocked in the calling thread
// (and in every thread started from it afterwards, which inherits the mask)
// and read from a signalfd instead: no code runs in a signal handler, and
// the descriptor can be watched by the event loop like any other. Create it
// on the main thread before the command starts any thread.
#pragma once

#include <csignal>

namespace qim::cli {

class StopSignals {
 public:
  StopSignals();
  // Reads what is still pending (so it is not delivered when the mask is
  // restored), then restores the thread's earlier signal mask.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable when a stop signal has arrived; -1 when the descriptor could
  // not be made (the signals then keep their default action).
  int fd() const { return fd_; }

  // The first stop signal received so far (reads what has arrived, never
  // waits); 0 while none.
  int received();

  // "SIGINT", "SIGTERM" or "SIGHUP".
  static const char* name(int signal);

 private:
  void drain();

  int fd_ = -1;
  int first_ = 0;
  sigset_t previous_{};
  bool blocked_ = false;
};

}  // namespace qim::cli
