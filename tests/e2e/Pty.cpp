/*
 * Owns both ends of a pseudo-terminal; the slave stays open here so its settings can be read and
 * changed while the door uses it by path.
 */
#include "tests/e2e/Pty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace e2e {

namespace {

void setCloseOnExec(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

Pty::Pty() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  slavePath_ = name;
  // Neither end may leak into the door: the door opens the slave by its path.
  setCloseOnExec(master_);
  setCloseOnExec(slave_);
  // Harness reads the master until EAGAIN, so it must not block.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void Pty::makeRaw() {
  termios settings{};
  // Settings belong to the terminal, not the descriptor, so the door sees them too.
  tcgetattr(slave_, &settings);
  cfmakeraw(&settings);
  tcsetattr(slave_, TCSANOW, &settings);
}

void Pty::hangUp() {
  if (master_ >= 0) close(master_);
  // Keeps the destructor from closing the number twice.
  master_ = -1;
}

termios Pty::settings() const {
  termios settings{};
  tcgetattr(slave_, &settings);
  return settings;
}

int Pty::flags() const {
  return fcntl(slave_, F_GETFL);
}

}  // namespace e2e
