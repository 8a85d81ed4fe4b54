#include "bench/HelperChildren.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace bench {

namespace {

template <typename Body>
HelperChild forkChild(const std::string& slavePath, int extraFlags, Body body) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd = open(slavePath.c_str(), O_RDWR | O_NOCTTY | extraFlags);
    if (fd < 0) _exit(125);
    body(fd);
    _exit(0);
  }
  return HelperChild(pid);
}

}  // namespace

HelperChild::~HelperChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

HelperChild startBusyPoller(const std::string& slavePath, double seconds) {
  return forkChild(slavePath, O_NONBLOCK, [seconds](int fd) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    char byte;
    while (Clock::now() < end) {
      if (read(fd, &byte, 1) == 1) continue;  // a key would be handled here
    }
  });
}

HelperChild startEchoRelay(const std::string& slavePath) {
  return forkChild(slavePath, 0, [](int fd) {
    char buffer[256];
    for (;;) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, -1) < 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      if (write(fd, buffer, static_cast<size_t>(n)) != n) return;
    }
  });
}

}  // namespace bench
