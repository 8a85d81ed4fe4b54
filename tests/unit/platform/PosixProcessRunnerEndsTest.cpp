// How the command interpreter's run ends as the door sees it: its exit status, the variables
// it was given, and that it does not outlive the door, however the door ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "TempDirectory.h"
#include "platform/posix/PosixProcessRunner.h"
#include "tests/support/Processes.h"

namespace quorvine::testing {
namespace {

// Runs the door's commands with /bin/sh, whatever $COMSPEC the test was started with.
class PlainShell {
 public:
  PlainShell() {
    if (const char* old = std::getenv("COMSPEC")) previous_ = old;
    ::unsetenv("COMSPEC");
  }
  ~PlainShell() {
    if (previous_) ::setenv("COMSPEC", previous_->c_str(), 1);
  }

 private:
  std::optional<std::string> previous_;
};

// True once the process has gone (or is only a zombie waiting to be reaped), within a
// generous deadline.
bool endsWithin(pid_t pid, std::chrono::seconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (testsupport::processGone(pid)) return true;
    ::usleep(10'000);
  }
  return false;
}

pid_t readPid(const std::string& path, std::chrono::seconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    ::usleep(10'000);
  }
  return 0;
}

class ProcessRunnerEnds : public ::testing::Test {
 protected:
  TempDirectory dir;
  PlainShell shell;
};

TEST_F(ProcessRunnerEnds, ReturnsTheExitStatusOrTheSignalThatEndedIt) {
  PosixProcessRunner runner;
  EXPECT_EQ(runner.run("true"), 0);
  EXPECT_EQ(runner.run("exit 3"), 3);
  EXPECT_EQ(runner.run("kill -KILL $$"), 128 + SIGKILL);
}

TEST_F(ProcessRunnerEnds, GivesTheProgramTheExtraVariablesOverTheDoorsOwn) {
  ::setenv("QUORVINE_TEST_KEPT", "door's", 1);
  ::setenv("QUORVINE_CALLER_SPEED", "old", 1);
  PosixProcessRunner runner;
  runner.run("printf '%s|%s|%s' \"$QUORVINE_TEST_KEPT\" \"$QUORVINE_CALLER_SPEED\" \"$EXTRA\" > '" +
                 (dir / "seen") + "'",
             {{"QUORVINE_CALLER_SPEED", "2400"}, {"EXTRA", "a b"}});
  ::unsetenv("QUORVINE_TEST_KEPT");
  ::unsetenv("QUORVINE_CALLER_SPEED");
  EXPECT_EQ(dir.readFile("seen"), "door's|2400|a b");
}

// A door killed while the interpreter runs (SIGKILL: no handler, no clean-up) must not leave
// it running: the parent-death signal ends it.
TEST_F(ProcessRunnerEnds, TheInterpreterEndsWhenTheDoorIsKilled) {
  const std::string pidFile = dir / "interpreter.pid";
  pid_t door = ::fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    PosixProcessRunner runner;
    // The shell itself waits, in short sleeps that end by themselves once it has gone.
    runner.run("echo $$ > '" + pidFile + "'; while :; do sleep 0.1; done");
    ::_exit(0);
  }
  pid_t interpreter = readPid(pidFile, std::chrono::seconds(10));
  ::kill(door, SIGKILL);
  ::waitpid(door, nullptr, 0);
  ASSERT_GT(interpreter, 0);
  EXPECT_TRUE(endsWithin(interpreter, std::chrono::seconds(10)));
  if (!endsWithin(interpreter, std::chrono::seconds(0))) ::kill(interpreter, SIGKILL);
}

// A shell that ends before a program it started (killed by a hang-up of the whole group, or
// one that does not wait) must not leave that program on the caller's line: run() returns only
// once it has gone too.
TEST_F(ProcessRunnerEnds, AProgramTheInterpreterLeftBehindIsSeenOut) {
  const std::string pidFile = dir / "left.pid";
  PosixProcessRunner runner;
  EXPECT_EQ(runner.run("sleep 600 & echo $! > '" + pidFile + "'; exit 0"), 0);
  pid_t left = readPid(pidFile, std::chrono::seconds(1));
  ASSERT_GT(left, 0);
  // Reaped by the door already: no process of that number is left at all.
  EXPECT_EQ(::kill(left, 0), -1) << "still running after run()";
  EXPECT_EQ(errno, ESRCH);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child of the door was left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

// What the door reports when it cannot say: the status of the helper's own check.
int inHelper(bool withControllingTerminal) {
  pid_t helper = ::fork();
  if (helper == 0) {
    ::setsid();  // leads its session and its group, as a BBS would
    if (withControllingTerminal) {
      int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(10);
      int slave = ::open(::ptsname(master), O_RDWR);
      if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(11);
    }
    pid_t door = ::fork();
    if (door == 0) {
      PosixProcessRunner runner;
      ::_exit(::getpgrp() == ::getpid() ? 1 : 2);
    }
    int status = 0;
    ::waitpid(door, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 12);
  }
  int status = 0;
  ::waitpid(helper, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Started inside another's process group, the door leads one of its own, so that a kill of its
// group reaches what it starts; but not out of its terminal's foreground, where the terminal
// would stop it.
TEST_F(ProcessRunnerEnds, TheDoorLeadsItsOwnGroupWhereThatIsSafe) {
  EXPECT_EQ(inHelper(false), 1) << "without a controlling terminal: a group of its own";
  EXPECT_EQ(inHelper(true), 2) << "in the terminal's foreground: stays in that group";
}

}  // namespace
}  // namespace quorvine::testing
