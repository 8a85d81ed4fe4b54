#include "PosixDiagnostics.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "PosixPathResolver.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"

namespace quorvine {

namespace {

constexpr const char* kErrorsVariable = "QUORVINE_ERRORS";
constexpr const char* kErrorFileName = "quorvine.err";

std::string sysopsErrorFile() {
  const char* named = std::getenv(kErrorsVariable);
  return named != nullptr && *named != '\0' ? std::string(named) : std::string();
}

std::string absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return path;
  return std::string(directory) + "/" + path;
}

// The error file for appending, or -1. One the door chose itself must be a regular file that no
// planted link leads elsewhere; the sysop's own may be anything that takes writes.
int openErrorFile(const std::string& path, bool sysops) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  if (!sysops) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return -1;
  struct stat status {};
  if (!sysops && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    ::close(fd);
    return -1;
  }
  // Non-blocking only for the open (a FIFO's); the programs the door starts write it normally.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void writeQuietly(int fd, std::string_view text) {
  while (::write(fd, text.data(), text.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace

PosixDiagnostics::PosixDiagnostics(bool mayBeCallerLine) {
  given_ = identityOf(STDERR_FILENO);
  errorFile_ = sysopsErrorFile();
  errorFileIsSysops_ = !errorFile_.empty();
  if (mayBeCallerLine) pointAway();
  chooseWriter();
}

PosixDiagnostics::~PosixDiagnostics() {
  if (writer_ >= 0) ::close(writer_);
  if (givenCopy_ >= 0) ::close(givenCopy_);
}

void PosixDiagnostics::report(std::string_view line) {
  std::string text = visibleControlBytes(line, "\t");
  // A terminal in raw mode (the sysop's console) needs the carriage return as well.
  text += terminalWriter_ ? "\r\n" : "\n";
  // One write, so that lines of several nodes sharing one file do not interleave.
  if (socketWriter_) {
    while (::send(STDERR_FILENO, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
           errno == EINTR) {
    }
    return;
  }
  if (writer_ >= 0) return writeQuietly(writer_, text);
  // A file, or no handle of our own could be had: never wait for the latter.
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) == 0 && !S_ISREG(status.st_mode)) {
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT)) return;
  }
  writeQuietly(STDERR_FILENO, text);
}

void PosixDiagnostics::useLogDirectory(std::string_view logDir) {
  if (!errorFileIsSysops_) {
    try {
      errorFile_ = absolute(resolveDosPath(std::string(logDir) + kErrorFileName));
    } catch (const DoorError&) {
      return;  // no such directory: the lines stay where they go now
    }
    ::setenv(kErrorsVariable, errorFile_.c_str(), 1);
  }
  if (away_) pointAway();
}

void PosixDiagnostics::callerLineChosen(bool standardErrorIsCallerLine) {
  if (standardErrorIsCallerLine && !away_) pointAway();
  if (!standardErrorIsCallerLine && away_) giveBack();
}

void PosixDiagnostics::pointAway() {
  if (givenCopy_ < 0) givenCopy_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int target = errorFile_.empty() ? -1 : openErrorFile(errorFile_, errorFileIsSysops_);
  if (target < 0) target = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (target >= 0) {
    ::dup2(target, STDERR_FILENO);  // without close-on-exec: the programs inherit it
    ::close(target);
  }
  away_ = true;
  chooseWriter();
}

void PosixDiagnostics::giveBack() {
  if (givenCopy_ >= 0) {
    ::dup2(givenCopy_, STDERR_FILENO);
    ::close(givenCopy_);
    givenCopy_ = -1;
  }
  away_ = false;
  chooseWriter();
}

// Standard error's description is shared with the BBS and the programs: it keeps its flags, and
// the door writes through a handle of its own that does not wait.
void PosixDiagnostics::chooseWriter() {
  if (writer_ >= 0) ::close(writer_);
  writer_ = -1;
  socketWriter_ = terminalWriter_ = false;
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0 || S_ISREG(status.st_mode)) return;
  if (S_ISSOCK(status.st_mode)) {
    socketWriter_ = true;
    return;
  }
  terminalWriter_ = ::isatty(STDERR_FILENO) == 1;
  writer_ = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace quorvine
