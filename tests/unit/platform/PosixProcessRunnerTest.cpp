// The command interpreter as the door starts it: which program, which arguments, the DOS null
// device, what the child inherits, and which failures to start carry which number.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "TempDirectory.h"
#include "include/ErrorNumbers.h"
#include "platform/posix/PosixProcessRunner.h"
#include "platform/posix/PosixSignals.h"

namespace quorvine::testing {
namespace {

// Sets or clears $COMSPEC for one test and puts the old value back afterwards.
class ComspecSetting {
 public:
  explicit ComspecSetting(std::optional<std::string> value) {
    if (const char* old = std::getenv("COMSPEC")) previous_ = old;
    if (value) {
      ::setenv("COMSPEC", value->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }
  ~ComspecSetting() {
    if (previous_) {
      ::setenv("COMSPEC", previous_->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }

 private:
  std::optional<std::string> previous_;
};

class PosixProcessRunnerTest : public ::testing::Test {
 protected:
  // An interpreter that writes each argument it was given, bracketed, to "arguments".
  std::string recordingInterpreter() {
    std::string script = dir / "record.sh";
    dir.writeFile("record.sh", "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + (dir / "arguments") + "'\n");
    ::chmod(script.c_str(), 0755);
    return script;
  }

  int errorNumberOfRun(std::string_view line) {
    try {
      runner.run(line);
    } catch (const DoorError& error) {
      return error.number();
    }
    return -1;
  }

  TempDirectory dir;
  PosixProcessRunner runner;
};

TEST_F(PosixProcessRunnerTest, PassesTheLineAsOneArgumentAfterDashC) {
  const struct {
    const char* line;
    const char* recorded;
  } cases[] = {
      {"C:\\TAPE\\tape restore \\GAME.ZIP D:\\DL\\GAME.ZIP /v=1 >nul",
       "[-c][C:\\TAPE\\tape restore \\GAME.ZIP D:\\DL\\GAME.ZIP /v=1 >/dev/null]"},
      {"tape restore \\a.zip b.zip /v=1 >NuL", "[-c][tape restore \\a.zip b.zip /v=1 >/dev/null]"},
      {"dsz port 2 sz -r \"a b\"", "[-c][dsz port 2 sz -r \"a b\"]"},
      // Only the redirection at the very end is the DOS null device.
      {"echo >nul x", "[-c][echo >nul x]"},
      {"echo a>nulx", "[-c][echo a>nulx]"},
      {"echo >nul ", "[-c][echo >nul ]"},
      {"", "[-c][]"},
  };
  ComspecSetting comspec(recordingInterpreter());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    runner.run(c.line);
    EXPECT_EQ(dir.readFile("arguments"), c.recorded);
  }
}

TEST_F(PosixProcessRunnerTest, WithoutComspecTheShellRunsTheLineAndNulGoesNowhere) {
  for (std::optional<std::string> setting :
       {std::optional<std::string>(), std::optional(std::string())}) {
    ComspecSetting comspec(setting);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    runner.run("printf ran > marker; echo hidden >NUL");
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(dir.readFile("marker"), "ran");
    // Passed as it stands, the shell would have made a file named NUL.
    EXPECT_FALSE(dir.exists("NUL"));
    std::filesystem::remove(dir / "marker");
  }
}

TEST_F(PosixProcessRunnerTest, AnInterpreterThatCannotStartRaisesIllegalFunctionCall) {
  dir.writeFile("not-executable", "#!/bin/sh\n");
  ::chmod((dir / "not-executable").c_str(), 0644);
  dir.makeDirectory("a-directory");
  for (const std::string& interpreter :
       {dir / "missing-shell", dir / "not-executable", dir / "a-directory"}) {
    SCOPED_TRACE(interpreter);
    ComspecSetting comspec(interpreter);
    EXPECT_EQ(errorNumberOfRun("echo hello"), err::IllegalFunctionCall);
  }
}

// The door ignores SIGPIPE and may have been started with other signals ignored; the external
// programs must start with the ordinary dispositions all the same.
TEST_F(PosixProcessRunnerTest, TheChildStartsWithDefaultSignalDispositions) {
  PosixSignals signals;  // ignores SIGPIPE
  struct sigaction ignoring = {};
  struct sigaction previousQuit = {};
  ignoring.sa_handler = SIG_IGN;
  ::sigaction(SIGQUIT, &ignoring, &previousQuit);

  ComspecSetting comspec(std::nullopt);
  runner.run("grep '^SigIgn:' /proc/$$/status > '" + (dir / "status") + "'");

  ::sigaction(SIGQUIT, &previousQuit, nullptr);

  std::istringstream status(dir.readFile("status"));
  std::string field, hex;
  status >> field >> hex;
  ASSERT_EQ(field, "SigIgn:");
  const unsigned long long ignored = std::stoull(hex, nullptr, 16);
  for (int signal : {SIGPIPE, SIGQUIT, SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EQ(ignored & (1ull << (signal - 1)), 0u) << "signal " << signal << " ignored";
  }
}

// A SIGTERM while the program runs must not cut the wait short: the program still owns the
// port, and the door acts on the request only when it has ended.
TEST_F(PosixProcessRunnerTest, ATerminationSignalDuringTheRunDoesNotEndTheWait) {
  PosixSignals signals;
  ComspecSetting comspec(std::nullopt);
  runner.run("kill -TERM $PPID; sleep 0.1; printf done > '" + (dir / "finished") + "'");
  EXPECT_TRUE(signals.terminationRequested());
  EXPECT_EQ(dir.readFile("finished"), "done");
}

}  // namespace
}  // namespace quorvine::testing
