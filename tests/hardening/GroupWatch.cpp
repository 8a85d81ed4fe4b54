#include "tests/hardening/GroupWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/posix/ProcStat.h"
#include "tests/support/Spawn.h"

namespace hardening {

namespace {

constexpr int kForwarded[] = {SIGHUP, SIGTERM, SIGINT};

// Zero while there is no child to signal; volatile sig_atomic_t because forward() reads it inside
// a signal handler.
volatile sig_atomic_t doorPid = 0;

void forward(int number) {
  // After a failed fork doorPid is -1, and kill() would take that as nearly every process; 0 would
  // mean the watcher's own group.
  if (doorPid > 0) kill(doorPid, number);
}

struct ProcessInfo {
  pid_t pid;
  std::string comm;
  char state;
  pid_t ppid, pgrp, session;
};

bool readProcess(pid_t pid, ProcessInfo& info) {
  // A process that ends between the open and the read fails the read: not an exception.
  const auto read = quorvine::procFileText("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return false;
  const std::string text = read->substr(0, read->find('\n'));
  // The command name is in parentheses and may itself hold blanks and parentheses.
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  info.pid = pid;
  info.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  rest >> info.state >> info.ppid >> info.pgrp >> info.session;
  return static_cast<bool>(rest);
}

// Every live process that belongs to this watcher's group or session, or that was orphaned
// into its care, other than the watcher itself.
std::vector<ProcessInfo> survivors() {
  const pid_t self = getpid(), group = getpgrp(), session = getsid(0);
  std::vector<ProcessInfo> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    ProcessInfo info{};
    if (!readProcess(static_cast<pid_t>(pid), info)) continue;
    if (info.state == 'Z' || info.state == 'X') continue;  // already dead, only not reaped
    // A descendant that called setsid() has left both group and session; the parent test finds it
    // once its own parent has died.
    if (info.pgrp == group || info.session == session || info.ppid == self) found.push_back(info);
  }
  closedir(proc);
  return found;
}

// Each settings text is one word without blanks, because readWatchReport() reads it back with >>.
std::vector<DescriptorState> stdioStates() {
  std::vector<DescriptorState> states;
  for (int fd = 0; fd <= 2; ++fd) {
    DescriptorState state;
    state.fd = fd;
    state.flags = fcntl(fd, F_GETFL);
    termios settings{};
    if (state.flags < 0)
      state.settings = "closed";
    else if (!isatty(fd))
      state.settings = "none";
    else if (tcgetattr(fd, &settings) != 0)
      state.settings = "-";
    else
      state.settings = terminalSettingsText(settings);
    states.push_back(state);
  }
  return states;
}

void writeStates(std::ostream& report, const char* when, const std::vector<DescriptorState>& all) {
  for (const auto& state : all)
    report << "stdio " << when << " " << state.fd << " " << state.flags << " " << state.settings
           << "\n";
}

void reapOrphans() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Leftovers are killed so that they cannot disturb the next test; the report already has them.
void clearAway(const std::vector<ProcessInfo>& leftovers) {
  for (const auto& p : leftovers) kill(p.pid, SIGKILL);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // survivors() skips zombies, so a killed process counts as gone before it is reaped; two seconds
  // bound the wait.
  while (!survivors().empty() && std::chrono::steady_clock::now() < end) {
    reapOrphans();
    poll(nullptr, 0, 10);
  }
  reapOrphans();
}

}  // namespace

int watchGroupMain(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s %s REPORT PROGRAM [ARGS...]\n", argv[0], kWatchGroupFlag);
    return 2;
  }
  const std::string reportPath = argv[2];
  // Descendants that lose their parent come to the watcher, not to init, so none escapes.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  sigset_t forwarded, before;
  sigemptyset(&forwarded);
  for (int number : kForwarded) sigaddset(&forwarded, number);
  // Held until the door's pid is known, so no signal is lost or sent to pid 0.
  sigprocmask(SIG_BLOCK, &forwarded, &before);
  struct sigaction action {};
  action.sa_handler = forward;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : kForwarded) sigaction(number, &action, nullptr);

  // What the BBS handed over, to compare with what the door hands back.
  const std::vector<DescriptorState> handedOver = stdioStates();
  // Everything the BBS handed over goes on to the door; its signal mask is the BBS's.
  testsupport::SpawnOptions options;
  options.closeOthers = false;
  options.beforeExec = [&before] { sigprocmask(SIG_SETMASK, &before, nullptr); };
  pid_t child = -1;
  try {
    child = testsupport::spawn(std::vector<std::string>(argv + 3, argv + argc), options);
  } catch (const std::exception&) {
  }
  doorPid = child;
  sigprocmask(SIG_SETMASK, &before, nullptr);

  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  doorPid = 0;
  std::vector<ProcessInfo> leftovers = survivors();
  const std::vector<DescriptorState> handedBack = stdioStates();

  {
    std::ofstream report(reportPath, std::ios::trunc);
    if (child < 0)
      report << "status exit 126\n";
    else if (WIFEXITED(status))
      report << "status exit " << WEXITSTATUS(status) << "\n";
    else
      report << "status signal " << WTERMSIG(status) << "\n";
    for (const auto& p : leftovers) report << "leftover " << p.pid << " " << p.comm << "\n";
    writeStates(report, "before", handedOver);
    writeStates(report, "after", handedBack);
  }
  clearAway(leftovers);
  if (child < 0) return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

WatchReport readWatchReport(const std::string& path) {
  WatchReport report;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "status") {
      std::string how;
      int value = 0;
      words >> how >> value;
      report.written = true;
      report.exited = how == "exit";
      if (report.exited)
        report.exitStatus = value;
      else
        report.signal = value;
    } else if (kind == "leftover") {
      // Skips the nine characters of "leftover " and keeps the rest whole, since a command name
      // may hold blanks: "412 my tool".
      report.leftovers.push_back(line.substr(9));
    } else if (kind == "stdio") {
      std::string when;
      DescriptorState state;
      words >> when >> state.fd >> state.flags >> state.settings;
      (when == "before" ? report.stdioBefore : report.stdioAfter).push_back(state);
    }
  }
  return report;
}

std::string terminalSettingsText(const termios& settings) {
  std::ostringstream text;
  text << std::hex << settings.c_iflag << ":" << settings.c_oflag << ":" << settings.c_cflag << ":"
       << settings.c_lflag << ":" << static_cast<unsigned>(settings.c_line);
  for (cc_t c : settings.c_cc) text << ":" << static_cast<unsigned>(c);
  text << ":" << cfgetispeed(&settings) << ":" << cfgetospeed(&settings);
  return text.str();
}

std::string selfExecutable() {
  char path[PATH_MAX] = {};
  // readlink() adds no terminator, so the string is built from the returned length; failure gives
  // an empty string.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace hardening
