#include "UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "ErrnoText.h"
#include "ProcStat.h"

namespace quorvine {

namespace {

constexpr const char* kDefaultDirectory = "/var/lock";
// A lock file that another program has created but not yet written: give it this long.
constexpr time_t kFreshUnreadableSeconds = 5;
constexpr int kAncestorHops = 64;

// The PID a lock file holds: HDB's ASCII form, or the old binary form of four bytes.
std::optional<pid_t> holderIn(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got == 4) {
    int binary = 0;
    std::memcpy(&binary, buffer, sizeof binary);
    if (binary > 0) return static_cast<pid_t>(binary);
  }
  if (got <= 0) return std::nullopt;
  buffer[got] = '\0';
  char* end = nullptr;
  const long value = std::strtol(buffer, &end, 10);
  if (end == buffer || value <= 0 || value > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool isAncestor(pid_t holder) {
  pid_t pid = ::getppid();
  for (int hop = 0; hop < kAncestorHops && pid > 1; ++hop) {
    if (pid == holder) return true;
    const auto parent = parentOf(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return false;
}

bool recentlyWritten(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return std::time(nullptr) - info.st_mtime < kFreshUnreadableSeconds;
}

std::string hdbContent(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Writes our PID under a temporary name in `directory`; its path, or nothing with `why` set.
std::optional<std::string> writeCandidate(const std::string& directory, std::string& why) {
  std::string path = directory + "/LTMP.XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    why = "cannot write a lock file in " + directory + ": " + errnoText(errno);
    return std::nullopt;
  }
  const std::string content = hdbContent(::getpid());
  const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, content.data(), content.size()) ==
                                                      static_cast<ssize_t>(content.size());
  const int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    why = "cannot write a lock file in " + directory + ": " + errnoText(err);
    return std::nullopt;
  }
  return path;
}

}  // namespace

UucpLock::UucpLock(UucpLock&& other) noexcept : held_(std::exchange(other.held_, {})) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, {});
  }
  return *this;
}

std::string UucpLock::defaultDirectory() {
  const char* configured = std::getenv("QUORVINE_LOCK_DIR");
  return configured != nullptr && *configured != '\0' ? configured : kDefaultDirectory;
}

std::string UucpLock::lockName(const std::string& devicePath) {
  std::string path = devicePath;
  if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  if (path.rfind("/dev/", 0) == 0) path.erase(0, 5);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  for (char& c : path)
    if (c == '/') c = '_';
  return "LCK.." + path;
}

UucpLock::Result UucpLock::take(const std::string& devicePath, const std::string& directory) {
  release();
  const std::string dir = directory.empty() ? defaultDirectory() : directory;
  Result result;
  result.path = dir + "/" + lockName(devicePath);
  auto candidate = writeCandidate(dir, result.detail);
  if (!candidate) return result;  // skipped
  // Two rounds: the second after a stale lock has been removed.
  for (int round = 0; round < 2; ++round) {
    if (::link(candidate->c_str(), result.path.c_str()) == 0) {
      ::unlink(candidate->c_str());
      held_ = result.path;
      result.outcome = Outcome::taken;
      return result;
    }
    if (errno != EEXIST) {
      result.detail = "cannot create " + result.path + ": " + errnoText(errno);
      break;
    }
    const auto holder = holderIn(result.path);
    if (holder && *holder == ::getpid()) {
      // Ours already (taken again without a release): keep it.
      ::unlink(candidate->c_str());
      held_ = result.path;
      result.outcome = Outcome::taken;
      return result;
    }
    if (holder && alive(*holder)) {
      ::unlink(candidate->c_str());
      result.holder = *holder;
      result.outcome = isAncestor(*holder) ? Outcome::heldByAncestor : Outcome::busy;
      return result;
    }
    if (!holder && recentlyWritten(result.path)) {
      ::unlink(candidate->c_str());
      result.outcome = Outcome::busy;  // its writer has not written its PID yet
      return result;
    }
    // Stale: the process that held it is gone.
    if (::unlink(result.path.c_str()) != 0 && errno != ENOENT) {
      result.detail = "cannot remove the stale " + result.path + ": " + errnoText(errno);
      break;
    }
  }
  ::unlink(candidate->c_str());
  if (result.detail.empty()) result.outcome = Outcome::busy;  // another took it meanwhile
  return result;
}

void UucpLock::release() {
  if (held_.empty()) return;
  const auto holder = holderIn(held_);
  if (holder && *holder == ::getpid()) ::unlink(held_.c_str());
  held_.clear();
}

}  // namespace quorvine
