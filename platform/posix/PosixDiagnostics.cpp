#include "PosixDiagnostics.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "PosixPathResolver.h"
#include "include/ErrorNumbers.h"
#include "include/Text.h"

namespace quorvine {

namespace {

constexpr const char* kErrorFileName = "quorvine.err";

std::string sysopsErrorFile() {
  const char* named = std::getenv(kErrorFileVariable);
  return named != nullptr && *named != '\0' ? std::string(named) : std::string();
}

std::string absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return path;
  return std::string(directory) + "/" + path;
}

ErrorFile::Trust trustOf(bool sysops) {
  return sysops ? ErrorFile::Trust::named : ErrorFile::Trust::strict;
}

// The error file as standard error for the programs the door starts, or -1: a description of
// its own, blocking as the programs expect (only the open must not wait for a FIFO).
int standardErrorTarget(const std::string& path, bool sysops) {
  ErrorFile target;
  if (!target.open(path, trustOf(sysops))) return -1;
  const int fd = ::fcntl(target.descriptor(), F_DUPFD_CLOEXEC, 3);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool sameFile(int first, int second) {
  struct stat a {};
  struct stat b {};
  return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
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
  errorFileExpected_ = errorFileIsSysops_;
  openErrorFile();
  if (mayBeCallerLine) pointAway();
  chooseWriter();
}

PosixDiagnostics::~PosixDiagnostics() {
  if (writer_ >= 0) ::close(writer_);
  if (givenCopy_ >= 0) ::close(givenCopy_);
}

void PosixDiagnostics::report(std::string_view line) {
  const bool filed = errors_.write(line);
  const bool standardErrorIsFile =
      away_ || (errors_.isOpen() && sameFile(errors_.descriptor(), STDERR_FILENO));
  if (!standardErrorIsFile) writeStandardError(line);
  // Nothing of the door's may be silent: where the sysop would look for the error file and
  // finds none, or standard error leads nowhere, the system log has it.
  if (!filed && (errorFileExpected_ || away_)) toSystemLog(line);
}

void PosixDiagnostics::writeStandardError(std::string_view line) {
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
  if (writerToOpen_) {
    writerToOpen_ = false;
    writer_ = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

void PosixDiagnostics::toSystemLog(std::string_view line) {
  // The system log stamps the line itself.
  const std::string text =
      callFields() + " " + visibleControlBytes(line, "\t") + " (no error file: " +
      (errorFileProblem_.empty() ? std::string("the log directory is not known yet")
                                 : visibleControlBytes(errorFileProblem_)) +
      ")";
  ::openlog("quorvine", LOG_PID | LOG_NDELAY, LOG_USER);
  ::syslog(LOG_ERR, "%s", text.c_str());
  ::closelog();
}

void PosixDiagnostics::openErrorFile() {
  errorFileProblem_.clear();
  errors_.close();
  if (!errorFile_.empty())
    errors_.open(errorFile_, trustOf(errorFileIsSysops_), &errorFileProblem_);
}

void PosixDiagnostics::identifyCall(std::string_view controlFile, std::string_view callerName) {
  if (identifiedControlFile_ != controlFile) {
    try {
      node_ = absolute(hostPathAsFarAsItExists(controlFile));
    } catch (const DoorError&) {
      node_ = std::string(controlFile);
    }
    identifiedControlFile_ = std::string(controlFile);
  }
  nameNodeForErrorFile(node_);
  nameCallerForErrorFile(callerName);
}

void PosixDiagnostics::useLogDirectory(std::string_view logDir) {
  errorFileExpected_ = true;
  if (!errorFileIsSysops_) {
    const std::string named = std::string(logDir) + kErrorFileName;
    try {
      errorFile_ = absolute(resolveDosPath(named));
    } catch (const DoorError& missing) {
      // No such directory: the lines stay where they go now, and the system log has them.
      errorFileProblem_ = named + ": " + missing.detail();
      return;
    }
    openErrorFile();
    // The programs take $QUORVINE_ERRORS as it is: only a file that passed the door's check.
    if (errors_.isOpen())
      ::setenv(kErrorFileVariable, errorFile_.c_str(), 1);
    else
      ::unsetenv(kErrorFileVariable);
  }
  if (away_) pointAway();
}

void PosixDiagnostics::callerLineChosen(bool standardErrorIsCallerLine) {
  if (standardErrorIsCallerLine && !away_) pointAway();
  if (!standardErrorIsCallerLine && away_) giveBack();
}

void PosixDiagnostics::pointAway() {
  if (givenCopy_ < 0) givenCopy_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int target = errorFile_.empty() ? -1 : standardErrorTarget(errorFile_, errorFileIsSysops_);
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
  socketWriter_ = terminalWriter_ = writerToOpen_ = false;
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0 || S_ISREG(status.st_mode)) return;
  if (S_ISSOCK(status.st_mode)) {
    socketWriter_ = true;
    return;
  }
  terminalWriter_ = ::isatty(STDERR_FILENO) == 1;
  // Opened with the first line: most runs write none, and a first look into /proc costs a start
  // tens of microseconds.
  writerToOpen_ = true;
}

}  // namespace quorvine
