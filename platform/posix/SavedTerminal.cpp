/*
 * Notes a descriptor's flags and termios and puts them back later, a negative fd_ meaning there is
 * nothing to restore.
 */
#include "SavedTerminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvine {

void SavedTerminal::capture(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    fd_ = -1;
    haveSettings_ = false;
    return;
  }
  fd_ = fd;
  flags_ = flags;
  // Fails on a pipe or plain file, whose flags alone are then restored.
  haveSettings_ = ::tcgetattr(fd, &settings_) == 0;
}

void SavedTerminal::restore() const {
  if (fd_ < 0) return;
  if (haveSettings_) {
    while (::tcsetattr(fd_, TCSANOW, &settings_) != 0 && errno == EINTR) {
    }
  }
  ::fcntl(fd_, F_SETFL, flags_);
}

}  // namespace quorvine
