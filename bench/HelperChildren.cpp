/*
 * Starts this same program again as a helper process and holds the loops such a helper runs. The
 * start functions pass a mode word and its arguments on the new command line, and the run
 * functions are the other end, taking the same values. The HelperChild they return owns the
 * process until waitExit reaps it or the destructor kills it.
 */
#include "bench/HelperChildren.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tests/support/Spawn.h"

namespace bench {

HelperChild::~HelperChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int HelperChild::waitExit() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // Forgetting the reaped pid keeps the destructor from signalling a process that may since have
  // been given the same number.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HelperChild startSelf(const std::vector<std::string>& arguments) {
  // This link names the running binary, so neither argv[0] nor PATH matters.
  std::vector<std::string> argv = {"/proc/self/exe"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return HelperChild(testsupport::spawn(argv));
}

HelperChild startBusyPoller(const std::string& slavePath, double seconds) {
  return startSelf({kBusyPollMode, slavePath, std::to_string(seconds)});
}

HelperChild startEchoRelay(const std::string& slavePath) {
  return startSelf({kEchoRelayMode, slavePath});
}

int runBusyPoller(const std::string& slavePath, double seconds) {
  // O_NOCTTY keeps the slave from becoming the helper's controlling terminal; O_NONBLOCK makes an
  // empty read return at once, which keeps the loop spinning until its time is up.
  const int fd = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 125;
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  char byte;
  while (Clock::now() < end) {
    if (read(fd, &byte, 1) == 1) continue;  // a key would be handled here
  }
  return 0;
}

int runEchoRelay(const std::string& slavePath) {
  const int fd = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return 125;
  char buffer[256];
  for (;;) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, -1) < 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Once the master is closed, read gives 0 or an error, and that is the relay's normal end.
    if (n <= 0) return 0;
    if (write(fd, buffer, static_cast<size_t>(n)) != n) return 1;
  }
}

}  // namespace bench
