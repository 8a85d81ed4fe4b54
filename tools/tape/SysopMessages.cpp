#include "tools/tape/SysopMessages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/LineName.h"
#include "platform/posix/ErrorFile.h"
#include "platform/posix/ProcessEnvironment.h"

namespace quorvine::tape {

namespace {

constexpr int kMessageWaitMillis = 2000;  // a stalled terminal costs a line, not the restore

std::function<void()>& beforeMessage() {
  static std::function<void()> hook;
  return hook;
}

// The error file, opened once: a regular file with one link, never through a symlink, never
// waiting.
ErrorFile& errorFile() {
  static ErrorFile file;
  static const bool opened = file.openNamed();
  (void)opened;
  return file;
}

std::optional<dev_t> terminalDevice(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  return info.st_rdev;
}

// The device of the caller's line as the door hands it on in the table's variable: a path,
// "stdio" (our standard input, the door's) or an inherited descriptor.
std::optional<dev_t> callersDevice(const char* variable) {
  const auto value = environmentValue(variable);
  if (!value || value->empty()) return std::nullopt;
  const LineName line = readLineName(*value);
  switch (line.kind) {
    case LineName::Kind::standardIo:
      return terminalDevice(STDIN_FILENO);
    case LineName::Kind::telnet:
    case LineName::Kind::descriptor:
      return terminalDevice(line.fd);
    case LineName::Kind::device:
      break;
  }
  struct stat info {};
  if (stat(line.path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  return info.st_rdev;
}

// A descriptor of its own for the terminal, so that O_NONBLOCK does not change the door's or
// the shell's view of the same terminal.
int reopenedNonBlocking(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

void writeLine(int fd, std::string_view bytes, int waitMillis) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(done));
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno == EAGAIN && waitMillis > 0) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, waitMillis) > 0) continue;
    }
    return;
  }
}

}  // namespace

int sysopTerminal() {
  static const int fd = [] {
    const auto own = terminalDevice(STDERR_FILENO);
    if (!own || ::isatty(STDERR_FILENO) != 1) return -1;
    for (int port = 0; port < kTablePorts; ++port) {
      if (callersDevice(tableVariable(port)) == own) return -1;
    }
    return reopenedNonBlocking(STDERR_FILENO);
  }();
  return fd;
}

void onMessage(std::function<void()> endProgressLine) {
  beforeMessage() = std::move(endProgressLine);
}

void tellSysop(const std::string& text) {
  if (beforeMessage()) beforeMessage()();
  if (ErrorFile& file = errorFile(); file.isOpen()) {
    // A regular file takes a whole appended line in one write.
    file.write("tape: " + text);
    return;
  }
  const std::string line = "tape: " + text + "\n";
  if (::isatty(STDERR_FILENO) == 1) {
    if (const int terminal = sysopTerminal(); terminal >= 0) {
      writeLine(terminal, line, kMessageWaitMillis);
      return;
    }
    // A terminal that is the caller's line is no place for our messages.
    if (terminalDevice(STDERR_FILENO)) return;
  }
  writeLine(STDERR_FILENO, line, 0);
}

}  // namespace quorvine::tape
