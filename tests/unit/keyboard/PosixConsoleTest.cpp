// The Linux console on a real pseudo-terminal. The console opens the controlling terminal, so
// each scenario runs in a child process that makes the pseudo-terminal its controlling terminal;
// the test plays the sysop at the master side and the child reports what it saw.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "include/ErrorNumbers.h"
#include "platform/posix/PosixConsole.h"

namespace quorvine {
namespace {

// Long enough never to matter on a healthy machine; only there so a broken console fails the
// test instead of hanging it.
constexpr int hangGuardMs = 10000;

std::string hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof digits, "%02x", c);
    out += digits;
  }
  return out;
}

bool isRaw(int fd) {
  termios now{};
  if (tcgetattr(fd, &now) != 0) return false;
  return !(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) && !(now.c_iflag & (IXON | ICRNL)) &&
         !(now.c_oflag & OPOST);
}

bool sameModes(int fd, const termios& original) {
  termios now{};
  if (tcgetattr(fd, &now) != 0) return false;
  return now.c_lflag == original.c_lflag && now.c_iflag == original.c_iflag &&
         now.c_oflag == original.c_oflag;
}

std::string typedInto(PosixConsole& console, size_t count) {
  std::string typed;
  while (typed.size() < count) {
    pollfd ready{console.pollHandle(), POLLIN, 0};
    if (poll(&ready, 1, hangGuardMs) <= 0) break;
    typed += console.readInput();
  }
  return typed;
}

void waitForGo(int goFd) {
  char go;
  (void)!read(goFd, &go, 1);
}

// The child's side: what the door does with its console, reported as "name=value" lines.
[[noreturn]] void runConsoleScenario(int slave, int reportFd, int goFd) {
  std::ostringstream report;
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  signal(SIGHUP, SIG_IGN);
  setenv("TERM", "xterm", 1);
  termios original{};
  tcgetattr(slave, &original);
  {
    PosixConsole console;
    report << "present=" << console.present() << "\n";
    report << "rawAfterOpen=" << isRaw(slave) << "\n";
    console.write("hello\n");
    console.placeCursor(3, 7);
    console.showCursor();
    console.clearDisplay();
    console.write("READY");
    report << "typed=" << hex(typedInto(console, 4)) << "\n";

    console.suspend();
    report << "modesWhileSuspended=" << sameModes(slave, original) << "\n";
    console.write("SUSPENDED");
    waitForGo(goFd);
    console.resume();
    report << "rawAfterResume=" << isRaw(slave) << "\n";
    console.write("RESUMED");
    report << "typedAfterResume=" << hex(typedInto(console, 1)) << "\n";
  }
  report << "modesAfterClose=" << sameModes(slave, original) << "\n";
  {
    PosixConsole console;
    console.write("DONE");
    waitForGo(goFd);  // the sysop's terminal has gone away
    try {
      console.write("x");
      report << "writeError=none\n";
    } catch (const DoorError& error) {
      report << "writeError=" << error.number() << "\n";
    }
    console.readInput();
    report << "pollHandleAfterHangUp=" << console.pollHandle() << "\n";
  }
  const std::string text = report.str();
  (void)!write(reportFd, text.data(), text.size());
  _exit(0);
}

// Reads the master side until `marker` has appeared; returns everything read.
std::string readUntil(int master, const std::string& marker) {
  std::string seen;
  char buffer[512];
  while (seen.find(marker) == std::string::npos) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, hangGuardMs) <= 0) break;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<size_t>(got));
  }
  return seen;
}

std::map<std::string, std::string> parseReport(int reportFd) {
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = read(reportFd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

void typeAt(int master, const std::string& bytes) {
  ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(PosixConsoleOnPty, RawModeDisplayKeysSuspensionAndHangUp) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(master);
    close(report[0]);
    close(go[1]);
    runConsoleScenario(slave, report[1], go[0]);
  }
  close(slave);
  close(report[1]);
  close(go[0]);

  // Raw output: the line feed is not turned into CR LF; display strings are xterm's.
  EXPECT_EQ(readUntil(master, "READY"), "hello\n\x1b[3;7H\x1b[?12l\x1b[?25h\x1b[H\x1b[2JREADY");
  typeAt(master, "ab\x7f\r");
  readUntil(master, "SUSPENDED");
  // Typed while an external program has the terminal; the echo shows the terminal has it.
  typeAt(master, "zz");
  readUntil(master, "zz");
  ASSERT_EQ(write(go[1], "g", 1), 1);
  readUntil(master, "RESUMED");
  typeAt(master, "q");
  readUntil(master, "DONE");
  close(master);
  ASSERT_EQ(write(go[1], "g", 1), 1);

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  auto values = parseReport(report[0]);
  close(report[0]);
  close(go[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(values["present"], "1");
  EXPECT_EQ(values["rawAfterOpen"], "1");
  EXPECT_EQ(values["typed"], "61627f0d") << "input was translated";
  EXPECT_EQ(values["modesWhileSuspended"], "1");
  EXPECT_EQ(values["rawAfterResume"], "1");
  EXPECT_EQ(values["typedAfterResume"], "71") << "keys typed while suspended reached the door";
  EXPECT_EQ(values["modesAfterClose"], "1");
  EXPECT_EQ(values["writeError"], "57");
  EXPECT_EQ(values["pollHandleAfterHangUp"], "-1");
}

TEST(PosixConsoleAbsent, WithoutControllingTerminal) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();  // a new session has no controlling terminal
    PosixConsole console;
    bool absent = !console.present() && console.pollHandle() == -1;
    console.write("dropped");
    console.clearDisplay();
    absent = absent && console.readInput().empty();
    _exit(absent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The door's terminal may be the caller's line (a BBS that starts the door on its own
// pseudo-terminal); which port is the caller's is known only once the control file is read.
// Until then such a terminal is held unused; then it is the console, or absent for good.
struct HeldCase {
  const char* name;
  bool lineIsConsole;
};

void PrintTo(const HeldCase& c, std::ostream* out) {
  *out << c.name;
}

class PosixConsoleHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(PosixConsoleHeld, UntilTheCallerLineIsKnown) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const bool lineIsConsole = GetParam().lineIsConsole;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    setenv("TERM", "xterm", 1);
    termios original{};
    tcgetattr(slave, &original);
    bool ok;
    {
      PosixConsole console({identityOf(slave)});
      ok = !console.present() && console.pollHandle() == -1 && sameModes(slave, original);
      console.write("dropped");
      console.callerLineChosen(lineIsConsole ? std::vector<FileIdentity>{identityOf(slave)}
                                             : std::vector<FileIdentity>{identityOf(0)});
      ok = ok && console.present() == !lineIsConsole;
      ok = ok && (lineIsConsole ? sameModes(slave, original) : isRaw(slave));
      console.write(lineIsConsole ? "dropped too" : "shown");
    }
    ok = ok && sameModes(slave, original);
    _exit(ok ? 0 : 1);
  }
  close(slave);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string seen;
  char buffer[256];
  ssize_t got;
  while ((got = read(master, buffer, sizeof buffer)) > 0) seen.append(buffer, got);
  close(master);
  // xterm's sgr0 resets the colours the door may have left, once it wrote at all.
  EXPECT_EQ(seen, lineIsConsole ? "" : "shown\x1b(B\x1b[m");
}

INSTANTIATE_TEST_SUITE_P(CallerLine, PosixConsoleHeld,
                         ::testing::Values(HeldCase{"IsTheConsole", true},
                                           HeldCase{"IsAnotherLine", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvine
