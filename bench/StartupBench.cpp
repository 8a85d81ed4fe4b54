// How long the door takes from its fork to the last banner line on the caller's line, against
// fork, exec and wait of /bin/true. Both are started by one small launcher (this program run
// afresh): fork() costs more the larger the process that calls it, and a launcher as large as
// the benchmark would add the same to both sides and pull the ratio toward 1.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "bench/Benches.h"
#include "bench/HelperChildren.h"
#include "bench/MasterReader.h"
#include "bench/Spawn.h"
#include "tests/e2e/DemoNode.h"
#include "tests/e2e/Pty.h"

namespace bench {

namespace {

const int kPairs = pairCount(40);
const std::string kTrue = "/bin/true";

// Looks every 2 ms until `seconds` have passed, then kills and reaps before throwing, so that no
// zombie stays behind. The negative pid names the process group, which exists because the child
// called setsid and so leads a group of its own number.
void reapOrKill(pid_t pid, double seconds) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    pause(0.002);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  throw std::runtime_error("the door did not end after N");
}

// One start of the door as a BBS gives it: its own session with the console as controlling
// terminal, the caller's line as COM2. Returns the seconds to the banner's last line end.
double doorToBanner(const std::string& workDir, const std::string& tape,
                    const std::vector<std::string>& wrapper = {}) {
  e2e::Pty console;
  e2e::Pty modem;
  modem.makeRaw();
  const std::string program = doorProgram();
  // The whole environment of the door: apart from PATH nothing of the launcher's own settings
  // reaches it.
  std::vector<std::string> envStrings = {
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "TERM=xterm", "QUORVINE_COM1=/nonexistent/quorvine-no-device",
      "QUORVINE_COM2=" + modem.slavePath(), "TAPE=" + tape};
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = wrapper;
  argStrings.push_back(program);
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string terminal = console.slavePath();

  // The terminals, strings and pointer arrays are ready by now, so the time covers the fork, the
  // child's set-up, the exec and the door's own start.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Must precede TIOCSCTTY: only a session leader without a controlling terminal can take one.
    setsid();
    const int fd = open(terminal.c_str(), O_RDWR);
    if (fd < 0) _exit(125);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    // Comes after the dup2 calls, since it closes `fd` as well. It also closes the inherited
    // descriptors of both masters, which would otherwise stay open in the door and keep its lines
    // from hanging up when the bench closes its own.
    close_range(3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  MasterReader reader(modem.master(), {console.master()});
  double seconds = 0;
  try {
    // A start under a wrapper may be far slower, so its limits are 120 s instead of 5 s.
    reader.waitFor("Version 1.0\r", wrapper.empty() ? 5 : 120);
    const double wait = wrapper.empty() ? 5 : 120;
    // The clock stops at the carriage return after the version line's own, using the time that
    // waitFor returns for it.
    seconds = std::chrono::duration<double>(reader.waitFor("\r", wait) - start).count();
    // Outside the measured time: the door is answered at its prompt so that it can end by itself.
    reader.waitFor("Select: ", wait);
    reader.send("N");
  } catch (...) {
    // A failed wait must not leave the door running beside later starts, so its whole group is
    // killed and the child reaped before the error goes on.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw;
  }
  reapOrKill(pid, wrapper.empty() ? 5 : 120);
  return seconds;
}

// Times the anchor from just before the fork to the reaping, with an empty environment. Anything
// but a normal exit with status 0 throws, so a failed exec (127) cannot pass for a fast run.
double trueToEnd() {
  char* argv[] = {const_cast<char*>(kTrue.c_str()), nullptr};
  char* envp[] = {nullptr};
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    execve(argv[0], argv, envp);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("/bin/true failed");
  return secondsSince(start);
}

}  // namespace

int runStartLauncher(int pairs, const std::string& workDir, const std::string& tape,
                     const std::string& reportPath) {
  signal(SIGPIPE, SIG_IGN);
  try {
    doorToBanner(workDir, tape);  // both programs in the page cache before the first pair
    trueToEnd();
    std::ofstream report(reportPath);
    for (int i = 0; i < pairs; ++i) {
      double door = 0, bare = 0;
      // Even pairs start the door first and odd pairs /bin/true, so that neither side always has
      // the same place in a pair and a slow drift of the machine weighs on both.
      if (i % 2 == 0) {
        door = doorToBanner(workDir, tape);
        bare = trueToEnd();
      } else {
        bare = trueToEnd();
        door = doorToBanner(workDir, tape);
      }
      report << door << " " << bare << "\n";
    }
    return report ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvine_bench launcher: %s\n", error.what());
    return 1;
  }
}

// Makes a single start and prints its time, without an anchor or a verdict. The wrapper's words go
// in front of the door's path, so the first of them is what execve runs and must itself be a path.
int runStartUnder(const std::vector<std::string>& wrapper) {
  signal(SIGPIPE, SIG_IGN);
  try {
    e2e::DemoNode node;
    node.writeControl();
    const double seconds = doorToBanner(node.dir(), node.path("no-tape"), wrapper);
    std::printf("start to banner under the wrapper: %.2f ms\n", seconds * 1000);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvine_bench: %s\n", error.what());
    return 1;
  }
}

std::vector<Row> startupRows() {
  e2e::DemoNode node;
  node.writeControl();
  const std::string report = node.path("starts.txt");
  {
    HelperChild launcher = startSelf(
        {kStartLauncherMode, std::to_string(kPairs), node.dir(), node.path("no-tape"), report});
    if (launcher.waitExit() != 0)
      throw std::runtime_error("the launcher failed (its message is above the table)");
  }
  std::ifstream in(report);
  std::vector<double> door, bare, ratios;
  for (double d = 0, b = 0; in >> d >> b;) {
    door.push_back(d * 1000);
    bare.push_back(b * 1000);
    ratios.push_back(d / b);
  }
  if (door.size() != static_cast<size_t>(kPairs))
    throw std::runtime_error("the launcher reported " + std::to_string(door.size()) + " pairs");
  const RatioSummary ratio = summarize(ratios);
  Row row;
  row.measure = "Start to banner, " + std::to_string(kPairs) + " pairs from a small launcher";
  row.door = "median " + fixed(median(door), 2) + " ms";
  row.anchor = "/bin/true median " + fixed(median(bare), 2) + " ms";
  row.ratio = ratio.text();
  row.goal = "<= 1.5x /bin/true";
  row.verdict = verdictOf(ratio.median <= 1.5);
  row.anchorCommand =
      "fork(); execve(\"/bin/true\"); waitpid() from the launcher that starts the door "
      "(quorvine_bench --launch-starts), alternating with the door's starts";
  return {row};
}

}  // namespace bench
