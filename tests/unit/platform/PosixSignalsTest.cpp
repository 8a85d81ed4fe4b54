// The termination handlers are process-wide: they must leave the process as they found it.

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/posix/PosixSignals.h"

namespace quorvine::testing {
namespace {

void (*dispositionOf(int signal))(int) {
  struct sigaction current = {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

TEST(PosixSignals, PutsTheEarlierDispositionsBack) {
  struct sigaction ignoring = {};
  ignoring.sa_handler = SIG_IGN;
  struct sigaction previousHangUp = {};
  ::sigaction(SIGHUP, &ignoring, &previousHangUp);
  {
    PosixSignals signals;
    EXPECT_EQ(dispositionOf(SIGPIPE), SIG_IGN);
    EXPECT_NE(dispositionOf(SIGHUP), SIG_IGN);
    EXPECT_FALSE(signals.terminationRequested());
  }
  EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
  for (int signal : {SIGTERM, SIGINT, SIGPIPE}) {
    EXPECT_EQ(dispositionOf(signal), SIG_DFL) << "signal " << signal;
  }
  ::sigaction(SIGHUP, &previousHangUp, nullptr);
}

}  // namespace
}  // namespace quorvine::testing
