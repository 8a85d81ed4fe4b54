#include "tools/tape/RemoteShell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "platform/posix/HostPath.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

// Longer than any tape movement takes (a full rewind or a space over many file marks takes
// minutes); a server silent for this long is gone, and the restore must end rather than hang.
constexpr int kAnswerLimitMilliseconds = 15 * 60 * 1000;
constexpr int kExitWaitMilliseconds = 10 * 1000;

// Like tape's own messages, the remote shell's (ssh's "Permission denied", a missing rmt) go
// to the error file the door names, when it names one: a regular file, never through a link.
void standardErrorToErrorFile() {
  const char* path = std::getenv("QUORVINE_ERRORS");
  if (path == nullptr || *path == '\0') return;
  const int fd =
      open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) dup2(fd, STDERR_FILENO);
  close(fd);
}

// Without an error file, a standard error that is the caller's line (a terminal that is not the
// sysop's) takes nothing of the remote shell's either.
void standardErrorAwayFromTheCaller() {
  if (::isatty(STDERR_FILENO) != 1 || sysopTerminal() >= 0) return;
  const int fd = open("/dev/null", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  dup2(fd, STDERR_FILENO);
  close(fd);
}

[[noreturn]] void runChild(const std::vector<std::string>& command, int channel, int report,
                           pid_t parent) {
  // A session of its own, without a controlling terminal: /dev/tty cannot be opened, so no
  // password or host-key question can reach the caller's line, nor its answer come back.
  setsid();
  // Before standard input becomes the channel: it may be the caller's line the door names.
  standardErrorAwayFromTheCaller();
  standardErrorToErrorFile();
  dup2(channel, STDIN_FILENO);
  dup2(channel, STDOUT_FILENO);
  // The remote shell must not outlive the adapter, however the adapter ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<std::string> words = command;
  words[0] = baseName(command[0]);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(command[0].c_str(), argv.data());
  const int err = errno;
  [[maybe_unused]] const ssize_t ignored = write(report, &err, sizeof err);
  _exit(127);
}

// Waits up to `milliseconds` for the child to end; true when it has (and is reaped).
bool waitForExit(pid_t pid, int milliseconds, int& status) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd watch{pidfd, POLLIN, 0};
    const int ready = poll(&watch, 1, milliseconds);
    close(pidfd);
    if (ready <= 0) return false;
    return waitpid(pid, &status, 0) == pid;
  }
  // No pidfd (an old kernel): look every 100 ms.
  for (int waited = 0;; waited += 100) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    if (waited >= milliseconds) return false;
    poll(nullptr, 0, 100);
  }
}

}  // namespace

std::vector<std::string> remoteShellCommand(const RemoteTapeName& name,
                                            const std::optional<std::string>& remoteShell,
                                            const std::string& serverCommand) {
  std::vector<std::string> command{remoteShell.value_or("ssh")};
  // ssh asks nothing in batch mode, however the sysop named it.
  if (baseName(command[0]) == "ssh") {
    command.push_back("-o");
    command.push_back("BatchMode=yes");
  }
  command.push_back(name.host);
  if (!name.user.empty()) {
    command.push_back("-l");
    command.push_back(name.user);
  }
  command.push_back(serverCommand);
  return command;
}

RemoteShell::RemoteShell(const std::vector<std::string>& command) : program_(command.at(0)) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    fail(ExitCode::archiveUnreadable, withErrno("cannot make a socket for " + program_, errno));
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    close(ends[0]);
    close(ends[1]);
    fail(ExitCode::archiveUnreadable, withErrno("cannot make a pipe for " + program_, err));
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) runChild(command, ends[1], report[1], parent);
  const int forkErr = errno;
  close(ends[1]);
  close(report[1]);
  socket_ = ends[0];
  if (pid_ < 0) {
    close(report[0]);
    close(socket_);
    fail(ExitCode::archiveUnreadable, withErrno("cannot start " + program_, forkErr));
  }
  int execErr = 0;
  ssize_t got;
  do {
    got = read(report[0], &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof execErr)) {
    close(socket_);
    socket_ = -1;
    reap(kExitWaitMilliseconds);
    fail(ExitCode::archiveUnreadable,
         withErrno("cannot run the remote shell " + program_, execErr));
  }
  fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
}

RemoteShell::~RemoteShell() {
  if (socket_ >= 0) close(socket_);
  reap(kExitWaitMilliseconds);
}

void RemoteShell::reap(int waitMilliseconds) {
  if (pid_ < 0 || exitStatus_ >= 0) return;
  int status = 0;
  if (!waitForExit(pid_, waitMilliseconds, status)) {
    kill(pid_, SIGTERM);
    if (!waitForExit(pid_, 2000, status)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  exitStatus_ = status;
}

bool RemoteShell::waitReady(short events) {
  pollfd watch{socket_, events, 0};
  for (;;) {
    const int ready = poll(&watch, 1, kAnswerLimitMilliseconds);
    if (ready > 0) return true;
    if (ready == 0) {
      silent_ = true;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

bool RemoteShell::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (errno == EAGAIN && !waitReady(POLLOUT)) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::size_t RemoteShell::receive(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t got = ::recv(socket_, buffer, capacity, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !waitReady(POLLIN)) return 0;
  }
}

std::string RemoteShell::whyClosed() {
  if (silent_) return "no answer for 15 minutes";
  // A program that ended closed the connection as it went; give it a moment to be reaped.
  if (exitStatus_ < 0 && pid_ > 0) {
    int status = 0;
    if (waitForExit(pid_, 2000, status)) exitStatus_ = status;
  }
  if (exitStatus_ < 0) return "";
  const std::string who = baseName(program_);
  if (WIFEXITED(exitStatus_)) {
    return who + " exited with status " + std::to_string(WEXITSTATUS(exitStatus_));
  }
  if (WIFSIGNALED(exitStatus_)) {
    return who + " was ended by signal " + std::to_string(WTERMSIG(exitStatus_));
  }
  return "";
}

}  // namespace quorvine::tape
