// Where the door's standard error points and where its reports go. Each scenario runs in a
// child process, whose standard error is a pipe the test reads: that pipe stands for the
// caller's line, or for the sysop's terminal when it is not the caller's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "TempDirectory.h"
#include "platform/posix/PosixDiagnostics.h"
#include "tests/support/ErrorFileLines.h"

namespace quorvine {
namespace {

using testing::TempDirectory;

struct ChildRun {
  int status = -1;
  std::string standardError;  // what reached the child's original standard error
};

// Runs `scenario` in a child whose standard error is a pipe; its exit status says whether its
// own checks held. A child that hangs is killed after a generous bound, and fails.
ChildRun inChild(const std::function<bool()>& scenario) {
  int errors[2];
  EXPECT_EQ(::pipe(errors), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(errors[1], STDERR_FILENO);
    ::close(errors[0]);
    ::close(errors[1]);
    ::_exit(scenario() ? 0 : 1);
  }
  ::close(errors[1]);
  ChildRun run;
  char buffer[512];
  for (;;) {
    pollfd look{errors[0], POLLIN, 0};
    if (::poll(&look, 1, 10000) != 1) {
      ::kill(child, SIGKILL);
      break;
    }
    const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.standardError.append(buffer, static_cast<size_t>(n));
  }
  ::close(errors[0]);
  ::waitpid(child, &run.status, 0);
  return run;
}

bool exitedWell(const ChildRun& run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

TEST(PosixDiagnostics, CallerLineNeverGetsReportsAndTheLogDirectoryGetsTheErrorFile) {
  TempDirectory dir;
  dir.makeDirectory("logs");
  dir.writeFile("logs/QUORVINE.ERR", "earlier\n");
  const ChildRun run = inChild([&] {
    ::unsetenv("QUORVINE_ERRORS");
    PosixDiagnostics diagnostics(true);
    diagnostics.report("before the control file");
    // DOS-like, as the control file gives it: found whatever its case on disk.
    diagnostics.useLogDirectory(dir.path() + "\\LOGS\\");
    diagnostics.report("after it");
    const char* exported = std::getenv("QUORVINE_ERRORS");
    const bool named = exported && std::string(exported) == dir / "logs/QUORVINE.ERR";
    // The programs the door starts write to standard error as it now points.
    (void)!::write(STDERR_FILENO, "a program's\n", 12);
    return named && diagnostics.pointedAway();
  });
  EXPECT_TRUE(exitedWell(run));
  EXPECT_EQ(run.standardError, "") << "nothing reaches the caller's line";
  // The door's own lines are stamped; a program's are as it wrote them.
  EXPECT_EQ(testsupport::errorFileTexts(dir.readFile("logs/QUORVINE.ERR")),
            "earlier\nafter it\na program's\n");
  EXPECT_TRUE(testsupport::errorFileLines(dir.readFile("logs/QUORVINE.ERR"))[1].stamped);
}

TEST(PosixDiagnostics, StandardErrorThatIsNotTheCallersLineIsGivenBack) {
  const ChildRun run = inChild([] {
    ::unsetenv("QUORVINE_ERRORS");
    PosixDiagnostics diagnostics(true);
    diagnostics.report("dropped while it may be the caller's");
    diagnostics.callerLineChosen(false);
    diagnostics.report("for the sysop");
    (void)!::write(STDERR_FILENO, "a program's\n", 12);
    return !diagnostics.pointedAway();
  });
  EXPECT_TRUE(exitedWell(run));
  EXPECT_EQ(run.standardError, "for the sysop\na program's\n");
}

TEST(PosixDiagnostics, SysopsErrorFileIsUsedFromTheStart) {
  TempDirectory dir;
  const ChildRun run = inChild([&] {
    ::setenv("QUORVINE_ERRORS", (dir / "errors.txt").c_str(), 1);
    PosixDiagnostics diagnostics(false);
    diagnostics.report("for the sysop's terminal");
    diagnostics.callerLineChosen(true);
    diagnostics.report("first");
    diagnostics.useLogDirectory(dir.path() + "/");
    diagnostics.report("second");
    const char* exported = std::getenv("QUORVINE_ERRORS");
    return exported && std::string(exported) == dir / "errors.txt";
  });
  EXPECT_TRUE(exitedWell(run));
  EXPECT_EQ(run.standardError, "for the sysop's terminal\n");
  // Every line reaches the error file, the one the sysop's terminal was told as well.
  EXPECT_EQ(testsupport::errorFileTexts(dir.readFile("errors.txt")),
            "for the sysop's terminal\nfirst\nsecond\n");
  EXPECT_FALSE(dir.exists("quorvine.err"));
}

// A planted link where the door chooses the error file's name is not followed.
TEST(PosixDiagnostics, DoorsOwnErrorFileIsNoLink) {
  TempDirectory dir;
  dir.writeFile("elsewhere", "");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "quorvine.err").c_str()), 0);
  const ChildRun run = inChild([&] {
    ::unsetenv("QUORVINE_ERRORS");
    PosixDiagnostics diagnostics(true);
    diagnostics.useLogDirectory(dir.path() + "/");
    diagnostics.report("lost rather than written through the link");
    return true;
  });
  EXPECT_TRUE(exitedWell(run));
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(dir.readFile("elsewhere"), "");
}

// Caller text in a report cannot drive the sysop's terminal.
TEST(PosixDiagnostics, ControlBytesAreShownNotSent) {
  const ChildRun run = inChild([] {
    PosixDiagnostics diagnostics(false);
    diagnostics.report("name \x1b[2J\x07 end");
    return true;
  });
  EXPECT_TRUE(exitedWell(run));
  EXPECT_EQ(run.standardError, "name ^[[2J^G end\n");
}

// A standard error that takes nothing more (a stalled terminal, a full pipe) loses the report
// instead of holding the door.
TEST(PosixDiagnostics, ReportNeverWaitsForAStandardErrorThatTakesNothing) {
  const ChildRun run = inChild([] {
    int full[2];
    if (::pipe(full) != 0) return false;
    ::fcntl(full[1], F_SETFL, O_NONBLOCK);
    while (::write(full[1], "xxxxxxxxxxxxxxxx", 16) > 0) {
    }
    ::fcntl(full[1], F_SETFL, 0);  // blocking again, as a terminal's would be
    ::dup2(full[1], STDERR_FILENO);
    PosixDiagnostics diagnostics(false);
    for (int i = 0; i < 100; ++i) diagnostics.report("nobody reads this");
    return true;
  });
  EXPECT_TRUE(exitedWell(run)) << "the report waited";
}

}  // namespace
}  // namespace quorvine
