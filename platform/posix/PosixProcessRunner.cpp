#include "PosixProcessRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "DoorWaits.h"
#include "ErrnoText.h"
#include "PosixSignals.h"
#include "ProcStat.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"

extern char** environ;

namespace quorvine {

namespace {

// The door's own handlers and its ignored SIGPIPE must not reach the external programs:
// lrzsz and tar expect the ordinary dispositions.
constexpr int defaultedSignals[] = {SIGPIPE, SIGTERM, SIGHUP,  SIGINT, SIGQUIT,
                                    SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};

// What the interpreter gets when the door dies under it: the programs it runs (tape, dsz) end on
// it as on the BBS's own request, putting their line and files in order first.
constexpr int kParentDeathSignal = SIGTERM;

std::string commandInterpreter() {
  const char* named = std::getenv("COMSPEC");
  return named != nullptr && *named != '\0' ? std::string(named) : std::string("/bin/sh");
}

// `suffix` in small letters.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         toLowerAscii(text.substr(text.size() - suffix.size())) == suffix;
}

[[noreturn]] void raiseStartFailure(int failure, std::string_view call,
                                    const std::string& interpreter) {
  const int number =
      failure == ENOMEM || failure == EAGAIN ? err::OutOfMemory : err::IllegalFunctionCall;
  raiseError(number, std::string(call) + " " + interpreter + ": " + errnoText(failure));
}

// The door's environment with `extra` laid over it, as execve takes it. Built before the fork,
// so the child allocates nothing.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const Environment& extra) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      if (!replaced(text, extra)) strings_.emplace_back(text);
    }
    for (const auto& variable : extra) strings_.push_back(variable.name + "=" + variable.value);
    for (auto& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  static bool replaced(std::string_view entry, const Environment& extra) {
    for (const auto& variable : extra)
      if (entry.size() > variable.name.size() && entry.starts_with(variable.name) &&
          entry[variable.name.size()] == '=')
        return true;
    return false;
  }

  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// In the child between fork and exec: async-signal-safe calls only. A failed exec is told to
// the door through `report` as its errno.
[[noreturn]] void becomeInterpreter(pid_t door, int report, int progress, const char* interpreter,
                                    char** arguments, char** environment) {
  // The one descriptor of the door's that the program is to inherit.
  if (progress >= 0) ::fcntl(progress, F_SETFD, 0);
  struct sigaction defaulted {};
  defaulted.sa_handler = SIG_DFL;
  sigemptyset(&defaulted.sa_mask);
  for (int signal : defaultedSignals) ::sigaction(signal, &defaulted, nullptr);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  ::sigprocmask(SIG_SETMASK, &noneBlocked, nullptr);
  // The door may already have died between the fork and here; then nobody would send it.
  ::prctl(PR_SET_PDEATHSIG, kParentDeathSignal);
  if (::getppid() != door) ::_exit(127);
  ::execve(interpreter, arguments, environment);
  const int failure = errno;
  [[maybe_unused]] ssize_t ignored = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// The wait without a watch: a termination signal meanwhile does not end it, and the door acts
// on the signal at its next step.
int waitForExit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // The status is lost (SIGCHLD ignored after all): the program cannot be said to have done
    // its work.
    if (errno != EINTR) return 128;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

// The errno the child sent before its exit, if its exec failed.
std::optional<int> execFailure(int report) {
  int failure = 0;
  ssize_t n;
  do {
    n = ::read(report, &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) return failure;
  return std::nullopt;
}

// A door that leads neither its session nor a process group takes a group of its own, so that
// a kill of its group reaches everything it starts. Not while it is in the foreground of its
// controlling terminal: outside that group the terminal would stop it at its next read or
// setting change; the foreground group it shares then holds its programs anyway.
void leadOwnProcessGroup() {
  const pid_t self = ::getpid();
  if (::getsid(0) == self || ::getpgrp() == self) return;
  int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (terminal >= 0) {
    const pid_t foreground = ::tcgetpgrp(terminal);
    ::close(terminal);
    if (foreground == ::getpgrp()) return;
  }
  ::setpgid(0, 0);
}

// Programs the interpreter leaves behind when it ends first (a SIGHUP to the whole group kills
// the shell at once, while dsz still stops its sender and puts the line back) are adopted by
// the door, which sees them out before it goes on: a moment to end by themselves, then SIGTERM,
// then SIGKILL. None may outlive the door and keep the caller's line.
constexpr auto kLeftoverGrace = std::chrono::seconds(3);
constexpr auto kLeftoverTermGrace = std::chrono::seconds(5);
constexpr auto kLeftoverLook = std::chrono::milliseconds(10);

void adoptOrphanedDescendants() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Reaps every child that has ended; true while some are still running.
bool childrenRemain() {
  for (;;) {
    const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
    if (ended > 0) continue;
    if (ended == 0) return true;
    if (errno == EINTR) continue;
    return false;  // ECHILD: none left
  }
}

void signalChildren(int signal) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (parentOf(pid) == self) ::kill(pid, signal);
  }
  ::closedir(proc);
}

bool childrenRemainAfter(std::chrono::steady_clock::duration grace) {
  const auto end = std::chrono::steady_clock::now() + grace;
  while (childrenRemain()) {
    if (std::chrono::steady_clock::now() >= end) return true;
    const timespec look{0, std::chrono::nanoseconds(kLeftoverLook).count()};
    ::nanosleep(&look, nullptr);
  }
  return false;
}

void seeOutLeftovers() {
  if (!childrenRemainAfter(kLeftoverGrace)) return;
  signalChildren(SIGTERM);
  if (!childrenRemainAfter(kLeftoverTermGrace)) return;
  signalChildren(SIGKILL);
  childrenRemainAfter(kLeftoverTermGrace);
}

// A BBS may start the door with SIGCHLD ignored; its children's exit status is then lost.
void keepChildStatus() {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    struct sigaction defaulted {};
    defaulted.sa_handler = SIG_DFL;
    sigemptyset(&defaulted.sa_mask);
    ::sigaction(SIGCHLD, &defaulted, nullptr);
  }
}

// Every process below the door: its children, theirs, and so on. The door runs one program at
// a time, so that is the program's whole tree, also what left its process group or session.
std::vector<pid_t> descendants() {
  std::unordered_map<pid_t, pid_t> parents;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (auto parent = parentOf(pid)) parents[pid] = *parent;
    }
    ::closedir(proc);
  }
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  for (const auto& [pid, parent] : parents) {
    pid_t above = parent;
    // A chain longer than the table is a loop read across a reused PID: not ours.
    for (size_t steps = 0; above > 1 && above != self && steps < parents.size(); ++steps) {
      auto next = parents.find(above);
      above = next == parents.end() ? 0 : next->second;
    }
    if (above == self) found.push_back(pid);
  }
  return found;
}

void signalDescendants(int signal) {
  for (pid_t pid : descendants()) ::kill(pid, signal);
}

// A program the door ends: its tree gets SIGTERM (tape removes its temporary copy, dsz cancels
// the transfer and puts the line back), and after the grace SIGKILL. The adopted leftovers are
// reaped on the way; the interpreter's status no longer matters.
constexpr auto kEndGrace = std::chrono::seconds(2);
constexpr auto kKillGrace = std::chrono::seconds(2);

void endProgramTree() {
  signalDescendants(SIGTERM);
  if (!childrenRemainAfter(kEndGrace)) return;
  signalDescendants(SIGKILL);
  if (childrenRemainAfter(kKillGrace)) signalDescendants(SIGKILL);
}

// The interpreter's exit status as run() reports it.
int statusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

// A descriptor that tells when the process has ended (a pidfd), or -1 where the kernel has none.
int exitHandle(pid_t child) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, child, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

// Without a pidfd the end of the program is looked for this often.
constexpr int kExitLookMs = 50;
constexpr int kWatchLookMs = 1000;

// The read end of the progress pipe: everything there is now, handed to the watch; false at its
// end (every writer has closed it).
bool passProgressOn(int fd, RunWatch& watch) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      watch.progress(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

struct WatchedRun {
  pid_t child;
  int progress;  // read end, or -1
  PosixSignals* signals;
};

// The wait for the program that its watch can end. Returns the interpreter's status, or 128
// plus SIGTERM when the watch ended it.
int waitWatched(const WatchedRun& run, RunWatch& watch) {
  const int exited = exitHandle(run.child);
  int progress = run.progress;
  int line = watch.lineHandle();
  const int keyboard = watch.keyboardHandle();
  const int wake = run.signals != nullptr ? run.signals->wakeHandle() : -1;
  int result = -1;
  try {
    while (result < 0) {
      pollfd fds[5];
      nfds_t count = 0;
      for (auto [fd, events] :
           {std::pair{exited, POLLIN}, std::pair{wake, POLLIN}, std::pair{progress, POLLIN},
            std::pair{keyboard, POLLIN}, std::pair{line, POLLRDHUP}})
        if (fd >= 0) fds[count++] = pollfd{fd, static_cast<short>(events), 0};
      if (::poll(fds, count, exited >= 0 ? kWatchLookMs : kExitLookMs) < 0 && errno != EINTR &&
          errno != ENOMEM) {
        // No watch to be had: the plain wait, as for an unwatched run.
        result = waitForExit(run.child);
        break;
      }
      // A wait of the door's has ended: what was known of its inputs (the console) is old.
      doorWaits::waitEnded(nullptr, 0);
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == wake) run.signals->drainWakeups();
        // A line that has hung up stays so: it is told once, and the watch looks at it from
        // then on.
        if (fds[i].fd == line) line = -1;
        if (fds[i].fd == progress && !passProgressOn(progress, watch)) progress = -1;
      }
      int status = 0;
      pid_t ended;
      while ((ended = ::waitpid(run.child, &status, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (ended == run.child || ended < 0) {
        // Ended by itself (or its status lost: SIGCHLD ignored after all); the watch still
        // learns what came meanwhile, a signal to the whole group or a hang-up that ended it.
        result = ended < 0 ? 128 : statusOf(status);
        watch.endNow();
      } else if (watch.endNow()) {
        endProgramTree();
        result = 128 + SIGTERM;
      }
    }
  } catch (...) {
    endProgramTree();
    if (exited >= 0) ::close(exited);
    throw;
  }
  if (exited >= 0) ::close(exited);
  return result;
}

// The pipe the program reports its progress on: the read end non-blocking for the door, the
// write end for the program.
struct ProgressPipe {
  int read = -1;
  int write = -1;
  ~ProgressPipe() {
    for (int fd : {read, write})
      if (fd >= 0) ::close(fd);
  }
  void open(const std::string& interpreter) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) raiseStartFailure(errno, "pipe2", interpreter);
    read = ends[0];
    write = ends[1];
    ::fcntl(read, F_SETFL, ::fcntl(read, F_GETFL) | O_NONBLOCK);
  }
  void closeWriteEnd() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

}  // namespace

std::string withHostNullDevice(std::string_view commandLine) {
  constexpr std::string_view dosNull = ">nul";
  if (!endsWithIgnoringCase(commandLine, dosNull)) return std::string(commandLine);
  std::string line(commandLine.substr(0, commandLine.size() - dosNull.size()));
  return line + ">/dev/null";
}

namespace {

// Only this exact value: the screens stay as they are for every board that has not asked.
bool progressAsked() {
  const char* asked = std::getenv("QUORVINE_PROGRESS");
  return asked != nullptr && std::string_view(asked) == "yes";
}

}  // namespace

PosixProcessRunner::PosixProcessRunner(PosixSignals* signals)
    : signals_(signals), progressShown_(progressAsked()) {
  leadOwnProcessGroup();
  keepChildStatus();
  adoptOrphanedDescendants();
}

int PosixProcessRunner::run(std::string_view commandLine, const Environment& environment,
                            RunWatch* watch) {
  std::string interpreter = commandInterpreter();
  std::string option = "-c";
  std::string line = withHostNullDevice(commandLine);
  char* arguments[] = {interpreter.data(), option.data(), line.data(), nullptr};
  ProgressPipe progress;
  Environment variables = environment;
  if (watch != nullptr && watch->wantsProgress()) {
    progress.open(interpreter);
    variables.push_back({kProgressDescriptorVariable, std::to_string(progress.write)});
  }
  ChildEnvironment childEnvironment(variables);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) raiseStartFailure(errno, "pipe2", interpreter);
  const pid_t door = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    becomeInterpreter(door, report[1], progress.write, interpreter.c_str(), arguments,
                      childEnvironment.get());
  }
  const int forkFailure = errno;
  ::close(report[1]);
  progress.closeWriteEnd();
  if (child < 0) {
    ::close(report[0]);
    raiseStartFailure(forkFailure, "fork", interpreter);
  }
  std::optional<int> failure = execFailure(report[0]);
  ::close(report[0]);
  const int status = watch != nullptr && !failure
                         ? waitWatched({child, progress.read, signals_}, *watch)
                         : waitForExit(child);
  seeOutLeftovers();
  if (failure) raiseStartFailure(*failure, "execve", interpreter);
  return status;
}

}  // namespace quorvine
