// How long the door takes from its fork to the last banner line on the caller's line, against
// the bare cost of fork, exec and wait of /bin/true.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "bench/Benches.h"
#include "bench/MasterReader.h"
#include "bench/Spawn.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Pty.h"

namespace bench {

namespace {

constexpr int kRuns = 25;

void reapOrKill(pid_t pid) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    pause(0.002);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// One start of the door as a BBS gives it: its own session with the console as controlling
// terminal, the caller's line as COM2. Returns the seconds to the banner's last line end.
double doorToBanner(const e2e::DemoNode& node) {
  e2e::Pty console;
  e2e::Pty modem;
  modem.makeRaw();
  const std::string program = std::string(QUORVINE_BIN_DIR) + "/quorvine";
  std::vector<std::string> envStrings = {
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "TERM=xterm", "QUORVINE_COM1=/nonexistent/quorvine-no-device",
      "QUORVINE_COM2=" + modem.slavePath(), "TAPE=" + node.path("no-tape")};
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const std::string terminal = console.slavePath();
  const std::string workDir = node.dir();

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    const int fd = open(terminal.c_str(), O_RDWR);
    if (fd < 0) _exit(125);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    close_range(3, ~0U, 0);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  MasterReader reader(modem.master(), {console.master()});
  double seconds = 0;
  try {
    reader.waitFor("Version 1.0\r");
    seconds = std::chrono::duration<double>(reader.waitFor("\r") - start).count();
    reader.waitFor("Select: ");
    reader.send("N");
  } catch (...) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw;
  }
  reapOrKill(pid);
  return seconds;
}

}  // namespace

std::vector<Row> startupRows() {
  e2e::DemoNode node;
  node.writeControl();
  const std::string truePath = "/bin/true";
  doorToBanner(node);  // warm the page cache for both programs
  runToEnd({truePath}, "");
  std::vector<double> door, bare;
  for (int i = 0; i < kRuns; ++i) {
    door.push_back(doorToBanner(node) * 1000);
    bare.push_back(runToEnd({truePath}, "").seconds * 1000);
  }
  Row row;
  row.measure = "3. Start to banner, median of " + std::to_string(kRuns);
  row.door = fixed(median(door), 2) + " ms";
  row.anchor = "/bin/true " + fixed(median(bare), 2) + " ms";
  row.ratio = median(door) / median(bare);
  row.goal = "<= 3x /bin/true";
  row.verdict = verdictOf(row.ratio <= 3);
  return {row};
}

}  // namespace bench
