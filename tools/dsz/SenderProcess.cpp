#include "tools/dsz/SenderProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/dsz/DszError.h"

namespace quorvine::dsz {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

constexpr std::chrono::milliseconds kCarrierInterval{250};
constexpr std::chrono::seconds kTermGrace{5};
constexpr int kExitTimedOut = 124;
constexpr int kExitCarrierLost = 125;
constexpr int kExitNoProgram = 127;

[[noreturn]] void execSender(const SenderRun& run) {
  if (dup2(run.lineInput, STDIN_FILENO) < 0 || dup2(run.lineOutput, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "dsz: cannot attach the line: %s\n", std::strerror(errno));
    _exit(kExitNoProgram);
  }
  std::vector<char*> argv;
  for (const std::string& argument : run.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(run.program.c_str(), argv.data());
  std::fprintf(stderr, "dsz: cannot run %s: %s\n", run.program.c_str(), std::strerror(errno));
  _exit(kExitNoProgram);
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks the C linkage a C++ caller needs.
int openPidFd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

// Waits until the child has ended or `until` has passed; the wait status when it has ended.
std::optional<int> waitUntil(pid_t pid, int pidFd, Clock::time_point until) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) throw DszError(withErrno("cannot wait for the sender", errno));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watch{pidFd, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      throw DszError(withErrno("cannot wait for the sender", errno));
    }
  }
}

int stop(pid_t pid, int pidFd) {
  kill(pid, SIGTERM);
  if (const auto status = waitUntil(pid, pidFd, Clock::now() + kTermGrace)) return *status;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

SenderOutcome runSender(const SenderRun& run) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw DszError(withErrno("cannot start the sender", errno));
  if (pid == 0) execSender(run);

  const int pidFd = openPidFd(pid);
  if (pidFd < 0) {
    const int err = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw DszError(withErrno("cannot watch the sender", err));
  }
  const Clock::time_point deadline = Clock::now() + run.timeLimit;
  // Only a carrier that was there and went away ends the run: a line without DCD wiring
  // reads as "off" from the start and must still be usable.
  bool carrierSeen = false;
  SenderOutcome outcome;
  for (;;) {
    Clock::time_point until = deadline;
    if (run.carrier) until = std::min(deadline, Clock::now() + kCarrierInterval);
    if (const auto status = waitUntil(pid, pidFd, until)) {
      outcome.exitStatus = statusOf(*status);
      break;
    }
    if (Clock::now() >= deadline) {
      std::fprintf(stderr, "dsz: time limit of %lld s reached, stopping the sender\n",
                   static_cast<long long>(run.timeLimit.count()));
      stop(pid, pidFd);
      outcome = {SenderEnd::timedOut, kExitTimedOut};
      break;
    }
    if (run.carrier) {
      const std::optional<bool> dcd = run.carrier();
      if (dcd && *dcd) carrierSeen = true;
      if (dcd && !*dcd && carrierSeen) {
        std::fprintf(stderr, "dsz: carrier lost, stopping the sender\n");
        stop(pid, pidFd);
        outcome = {SenderEnd::carrierLost, kExitCarrierLost};
        break;
      }
    }
  }
  close(pidFd);
  return outcome;
}

}  // namespace quorvine::dsz
