// SPDX-License-Identifier: Apache-2.0
#include "cli/PasswordInput.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "cli/Failure.h"
#include "files/HexRecord.h"
#include "files/ProcessSafety.h"

namespace qim::cli {

// The password is the first line without its line ending: "abc\r\nxyz" gives "abc". A file with no
// line ending is taken whole, and one that starts with a line ending gives an empty password.
std::string readPasswordFile(const std::string& path) {
  std::string bytes, error;
  if (!readFileBytes(path, bytes, error)) fail(kExitFileError, "cannot read the password file " + path + ": " + error);
  const std::size_t end = bytes.find_first_of("\r\n");
  std::string password = end == std::string::npos ? bytes : bytes.substr(0, end);
  // The buffer holds the whole file, password included, so it is wiped before its memory is
  // released.
  wipeSecret(bytes);
  return password;
}

namespace {

// The terminal settings to restore when the user interrupts the prompt.
int gTtyFd = -1;
// Holds settings worth restoring only while gTtyFd is not negative.
struct termios gSaved;

// Puts the terminal back, then raises the signal again under its default action, so the process
// ends as interrupted and not as a normal exit.
void restoreAndReraise(int sig) {
  if (gTtyFd >= 0) ::tcsetattr(gTtyFd, TCSANOW, &gSaved);
  std::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

// Returns nullopt when there is no terminal to ask on, which differs from the empty string of a
// user who just presses Enter.
std::optional<std::string> askPassword(const std::string& prompt) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct termios saved;
  if (::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  [[maybe_unused]] ssize_t w = ::write(fd, prompt.data(), prompt.size());
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Line mode lets the terminal handle corrections such as backspace before the bytes are read
  // here.
  quiet.c_lflag |= ICANON;
  gTtyFd = fd;
  gSaved = saved;
  // The handlers go in after the globals they read are set and before echo is turned off, so an
  // interrupt during the prompt finds what it must restore.
  auto oldInt = std::signal(SIGINT, restoreAndReraise);
  auto oldTerm = std::signal(SIGTERM, restoreAndReraise);
  ::tcsetattr(fd, TCSAFLUSH, &quiet);

  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n' && c != '\r') line += c;

  ::tcsetattr(fd, TCSAFLUSH, &saved);
  std::signal(SIGINT, oldInt);
  std::signal(SIGTERM, oldTerm);
  gTtyFd = -1;
  // The user's Enter was not echoed, so the line break is written here.
  w = ::write(fd, "\n", 1);
  ::close(fd);
  return line;
}

}  // namespace qim::cli
