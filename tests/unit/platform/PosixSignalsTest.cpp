// The termination handlers are process-wide: they must leave the process as they found it.

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/LastWords.h"
#include "platform/posix/PosixSignals.h"

namespace quorvine::testing {
namespace {

void (*dispositionOf(int signal))(int) {
  struct sigaction current = {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

// Once the door's signals are torn down it is on its way out: termination requests are ignored,
// and the fatal signals have their earlier dispositions back.
TEST(PosixSignals, TheWayOutIgnoresTerminationsAndGivesTheFatalSignalsBack) {
  const int terminations[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
  struct sigaction saved[4] = {};
  for (int i = 0; i < 4; ++i) ::sigaction(terminations[i], nullptr, &saved[i]);
  const auto segvBefore = dispositionOf(SIGSEGV);  // a sanitizer's handler, or the default
  {
    PosixSignals signals;
    EXPECT_EQ(dispositionOf(SIGPIPE), SIG_IGN);
    EXPECT_NE(dispositionOf(SIGHUP), SIG_IGN);
    EXPECT_FALSE(signals.terminationRequested());
  }
  for (int signal : terminations) EXPECT_EQ(dispositionOf(signal), SIG_IGN) << "signal " << signal;
  EXPECT_EQ(dispositionOf(SIGSEGV), segvBefore);
  for (int i = 0; i < 4; ++i) ::sigaction(terminations[i], &saved[i], nullptr);
}

// Once the door's signals are torn down it is on its way out, and a termination signal then must
// not end it by the signal while it puts the line and the console back: neither the repeat of a
// request already noted (the session's SIGHUP and the BBS's own, or a copy forwarded by a
// wrapper, come moments apart) nor the session's SIGHUP that follows a line the door found gone,
// with no request noted.
TEST(PosixSignals, NoTerminationSignalCanCutShortTheWayOut) {
  for (const bool notedFirst : {true, false}) {
    for (int number : {SIGHUP, SIGTERM}) {
      const pid_t child = fork();
      if (child == 0) {
        {
          PosixSignals signals;
          if (notedFirst) ::raise(number);
          if (signals.terminationRequested() != notedFirst) _exit(2);
        }
        ::raise(number);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << sigabbrev_np(number) << (notedFirst ? " repeated" : " after the line went")
          << ": status " << status;
    }
  }
}

// A signal that ends the door outright still gives its terminals back first, and then ends it as
// the signal would have.
class FatalSignal : public ::testing::TestWithParam<int> {};

TEST_P(FatalSignal, PutsTheTerminalsBackBeforeItEndsTheDoor) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios found{};
  ASSERT_EQ(tcgetattr(slave, &found), 0);
  const int number = GetParam();
  const pid_t child = fork();
  if (child == 0) {
    PosixSignals signals;
    SavedTerminal saved;
    saved.capture(slave);
    rememberTerminal(&saved);
    termios raw = found;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    if (number == SIGABRT) std::abort();
    ::raise(number);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << "status " << status;
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  close(slave);
  close(master);
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, ::testing::Values(SIGUSR1, SIGABRT, SIGALRM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace quorvine::testing
