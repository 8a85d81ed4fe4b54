// A watched run: the watch ends the program's whole tree (also what left its group or
// session, also what ignores SIGTERM), the program reports on its progress descriptor, and a
// run without that wish gets none.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TempDirectory.h"
#include "platform/posix/PosixProcessRunner.h"

namespace quorvine::testing {
namespace {

class ScriptedWatch : public RunWatch {
 public:
  explicit ScriptedWatch(std::function<bool()> end, bool progress = false)
      : end_(std::move(end)), progress_(progress) {}
  bool wantsProgress() const override { return progress_; }
  void progress(std::string_view bytes) override { received += bytes; }
  bool endNow() override {
    ++looks;
    return end_();
  }

  std::string received;
  int looks = 0;

 private:
  std::function<bool()> end_;
  bool progress_;
};

std::vector<pid_t> pidsIn(const std::string& path) {
  std::ifstream in(path);
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

bool running(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

class ProcessRunnerWatch : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("COMSPEC"); }
  TempDirectory dir;
};

// The shell, a program of its own process group, one of its own session, and one that
// ignores SIGTERM: all are gone when run() returns, and the door is left no child.
TEST_F(ProcessRunnerWatch, EndsTheProgramsWholeTree) {
  const std::string pids = dir / "pids";
  const std::string started = dir / "started";
  PosixProcessRunner runner;
  ScriptedWatch watch([&] { return std::filesystem::exists(started); });
  const int status = runner.run("echo $$ >> '" + pids + "'; sleep 600 & echo $! >> '" + pids +
                                    "'; setsid sleep 600 & echo $! >> '" + pids +
                                    "'; (trap '' TERM; exec sleep 600) & " + "echo $! >> '" + pids +
                                    "'; touch '" + started + "'; wait",
                                {}, &watch);
  EXPECT_EQ(status, 128 + SIGTERM);
  const auto all = pidsIn(pids);
  ASSERT_EQ(all.size(), 4u);
  for (pid_t pid : all) {
    EXPECT_FALSE(running(pid)) << pid << " outlived the run";
    if (running(pid)) ::kill(pid, SIGKILL);
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A program that ends by itself is not ended: its status is the run's.
TEST_F(ProcessRunnerWatch, AProgramThatEndsItselfKeepsItsStatus) {
  PosixProcessRunner runner;
  ScriptedWatch watch([] { return false; });
  EXPECT_EQ(runner.run("exit 3", {}, &watch), 3);
  EXPECT_EQ(runner.run("sleep 1.2; exit 4", {}, &watch), 4);
  EXPECT_GE(watch.looks, 1) << "a run of more than a second is looked at meanwhile";
}

// The descriptor is the program's alone: named in QUORVINE_PROGRESS_FD, read to its end by the
// door, and not given where the watch does not ask for it.
TEST_F(ProcessRunnerWatch, GivesAProgressDescriptorOnlyWhenAskedFor) {
  PosixProcessRunner runner;
  ScriptedWatch asking([] { return false; }, true);
  EXPECT_EQ(runner.run("echo 'wait 2' >&\"$QUORVINE_PROGRESS_FD\"; sleep 0.2; "
                       "printf 'read 5 10\\ndone\\n' >&\"$QUORVINE_PROGRESS_FD\"",
                       {}, &asking),
            0);
  EXPECT_EQ(asking.received, "wait 2\nread 5 10\ndone\n");

  ScriptedWatch plain([] { return false; });
  EXPECT_EQ(runner.run("test -z \"$QUORVINE_PROGRESS_FD\"", {}, &plain), 0)
      << "no descriptor without the wish";
  EXPECT_EQ(runner.run("test -z \"$QUORVINE_PROGRESS_FD\""), 0) << "nor without a watch";
}

// A grandchild that keeps the descriptor open after the shell has gone does not hold the
// run: the door waits for the program, not for the pipe's end.
TEST_F(ProcessRunnerWatch, AWriterLeftBehindDoesNotHoldTheRun) {
  const std::string pid = dir / "pid";
  PosixProcessRunner runner;
  ScriptedWatch watch([] { return false; }, true);
  EXPECT_EQ(runner.run("sleep 600 & echo $! > '" + pid + "'; exit 0", {}, &watch), 0);
  for (pid_t left : pidsIn(pid)) EXPECT_FALSE(running(left));
}

}  // namespace
}  // namespace quorvine::testing
