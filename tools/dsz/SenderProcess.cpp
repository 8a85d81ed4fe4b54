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
#include "tools/dsz/LineRelay.h"

namespace quorvine::dsz {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

constexpr std::chrono::milliseconds kCarrierInterval{250};
constexpr std::chrono::seconds kTermGrace{5};
// Long enough for the last bytes at the slowest speed, short enough if CTS never comes back.
constexpr std::chrono::seconds kDrainLimit{10};
constexpr int kExitTimedOut = 124;
constexpr int kExitCarrierLost = 125;
constexpr int kExitNoProgram = 127;

[[noreturn]] void execSender(const SenderRun& run, const LineRelay& relay) {
  // This side ignores SIGPIPE for the relay; the sender gets the usual behaviour.
  signal(SIGPIPE, SIG_DFL);
  if (dup2(relay.senderInput(), STDIN_FILENO) < 0 ||
      dup2(relay.senderOutput(), STDOUT_FILENO) < 0) {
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

// Relays the line until the child has ended or `until` has passed; the wait status when it has
// ended.
std::optional<int> waitUntil(pid_t pid, int pidFd, Clock::time_point until, LineRelay& relay) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) throw DszError(withErrno("cannot wait for the sender", errno));
    if (Clock::now() >= until) return std::nullopt;
    relay.relayOnce(until, pidFd);
  }
}

int stop(pid_t pid, int pidFd, LineRelay& relay) {
  kill(pid, SIGTERM);
  if (const auto status = waitUntil(pid, pidFd, Clock::now() + kTermGrace, relay)) return *status;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

SenderOutcome runSender(const SenderRun& run) {
  signal(SIGPIPE, SIG_IGN);  // a sender gone shows as EPIPE on its pipe
  LineRelay relay(run.lineInput, run.lineOutput);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw DszError(withErrno("cannot start the sender", errno));
  if (pid == 0) execSender(run, relay);
  relay.releaseSenderEnds();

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
    if (const auto status = waitUntil(pid, pidFd, until, relay)) {
      outcome.exitStatus = statusOf(*status);
      relay.drain(Clock::now() + kDrainLimit);
      break;
    }
    if (Clock::now() >= deadline) {
      std::fprintf(stderr, "dsz: time limit of %lld s reached, stopping the sender\n",
                   static_cast<long long>(run.timeLimit.count()));
      stop(pid, pidFd, relay);
      outcome = {SenderEnd::timedOut, kExitTimedOut};
      break;
    }
    if (run.carrier) {
      const std::optional<bool> dcd = run.carrier();
      if (dcd && *dcd) carrierSeen = true;
      if (dcd && !*dcd && carrierSeen) {
        std::fprintf(stderr, "dsz: carrier lost, stopping the sender\n");
        stop(pid, pidFd, relay);
        outcome = {SenderEnd::carrierLost, kExitCarrierLost};
        break;
      }
    }
  }
  close(pidFd);
  return outcome;
}

}  // namespace quorvine::dsz
