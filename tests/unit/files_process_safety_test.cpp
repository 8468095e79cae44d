// SPDX-License-Identifier: Apache-2.0
// What both executables do first: closed standard descriptors on /dev/null,
// SIGPIPE ignored, no core dump. Checked in a child process, which the
// changes must not outlive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/ProcessSafety.h"

namespace qim {
namespace {

// Runs in the forked child: 0 when all holds, otherwise the first check
// that failed.
int checkInChild() {
  const int before = ::fcntl(1, F_DUPFD, 10);  // what 1 is now, away from 0..2
  ::close(0);
  ::close(2);  // 1 stays: it must not be touched
  if (!makeProcessSafe()) return 10;
  struct stat devNull {};
  if (::stat("/dev/null", &devNull) != 0) return 11;
  for (int fd : {0, 2}) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_rdev != devNull.st_rdev) return 20 + fd;
  }
  struct stat out {}, kept {};
  if (::fstat(1, &out) != 0 || ::fstat(before, &kept) != 0 || out.st_ino != kept.st_ino) return 31;
  // The next file opened does not get a standard descriptor.
  const int next = ::open("/dev/null", O_RDONLY);
  if (next <= 2) return 32;
  struct sigaction action {};
  if (::sigaction(SIGPIPE, nullptr, &action) != 0 || action.sa_handler != SIG_IGN) return 40;
  if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 50;
  return 0;
}

TEST(ProcessSafety, ClosedStandardDescriptorsSigpipeAndDumps) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(checkInChild());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed (see checkInChild)";
}

}  // namespace
}  // namespace qim
