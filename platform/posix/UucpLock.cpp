#include "UucpLock.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "PosixOwnedFd.h"
#include "ProcStat.h"

namespace quorvine {

namespace {

constexpr const char* kDefaultDirectory = "/var/lock";
// A lock file that another program has created but not yet written: give it this long.
constexpr time_t kFreshUnreadableSeconds = 5;
constexpr int kAncestorHops = 64;

// The PID a lock file holds: HDB's ASCII form, or the old binary form of four bytes.
std::optional<pid_t> holderIn(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link under the lock's name, and O_NONBLOCK keeps a FIFO there
  // from hanging the open.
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
  // Signal 0 delivers nothing and just tests for the process; EPERM means it exists but belongs to
  // another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool isAncestor(pid_t holder) {
  pid_t pid = ::getppid();
  // The hop limit ends the climb even if the parents change while it looks; PID 1 is not counted
  // as an ancestor.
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
  // A file that has vanished counts as not recent, so take() goes on to its unlink and accepts
  // ENOENT there.
  if (::lstat(path.c_str(), &info) != 0) return false;
  return std::time(nullptr) - info.st_mtime < kFreshUnreadableSeconds;
}

std::string hdbContent(pid_t pid) {
  char text[16];
  // PID 1234 becomes six blanks, the digits and a newline: 11 bytes, which with the terminator fit
  // the 16.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Whether this process may link an open file into a directory (linkat's AT_EMPTY_PATH asks for
// CAP_DAC_READ_SEARCH).
bool mayLinkOpenFiles() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_DAC_READ_SEARCH / 32].effective & (1U << (CAP_DAC_READ_SEARCH % 32))) != 0;
}

// Our PID written in full before any other program can see it; link() puts it into place.
class Candidate {
 public:
  Candidate() = default;
  Candidate(const Candidate&) = delete;
  Candidate& operator=(const Candidate&) = delete;
  ~Candidate() {
    if (!named_.empty()) ::unlink(named_.c_str());
  }

  // Writes the candidate in `directory` (a named one only, if `named`): false with `why` set.
  bool write(const std::string& directory, std::string& why, bool named = false) {
    // A file without a name needs no name made up, no unlink after the link, and leaves nothing
    // behind when the door is killed; where it cannot be linked, the candidate has a name.
    if (!named && mayLinkOpenFiles()) {
      anonymous_ = OwnedFd(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
      if (anonymous_.valid() && fill(anonymous_.get())) return true;
      anonymous_.reset();
    }
    std::string path = directory + "/LTMP.XXXXXX";
    OwnedFd fd(::mkstemp(path.data()));
    if (fd.valid()) named_ = path;
    if (fd.valid() && fill(fd.get())) return true;
    const int err = errno;
    why = "cannot write a lock file in " + directory + ": " + errnoText(err);
    errno = err;
    return false;
  }

  // Links the candidate to `path`; false with errno set.
  bool linkTo(const std::string& path) {
    if (anonymous_.valid()) {
      if (::linkat(anonymous_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
      // A refusal of the link itself (ENOENT, EPERM where the capability does not reach this
      // file system) leaves the named way; any other answer is the lock directory's own.
      if (errno != ENOENT && errno != EPERM) return false;
      anonymous_.reset();
      std::string why;
      if (!write(directory(path), why, true)) return false;
    }
    return ::link(named_.c_str(), path.c_str()) == 0;
  }

 private:
  static bool fill(int fd) {
    const std::string content = hdbContent(::getpid());
    return ::fchmod(fd, 0644) == 0 &&
           ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  }
  static std::string directory(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  }

  OwnedFd anonymous_;
  std::string named_;  // the named candidate's path, removed when done
};

}  // namespace

// The source is left empty, so its destructor does not remove the lock file that moved here.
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
  Candidate candidate;
  if (!candidate.write(dir, result.detail)) return result;  // skipped
  // Two rounds: the second after a stale lock has been removed.
  for (int round = 0; round < 2; ++round) {
    if (candidate.linkTo(result.path)) {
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
      held_ = result.path;
      result.outcome = Outcome::taken;
      return result;
    }
    if (holder && alive(*holder)) {
      result.holder = *holder;
      result.outcome = isAncestor(*holder) ? Outcome::heldByAncestor : Outcome::busy;
      return result;
    }
    if (!holder && recentlyWritten(result.path)) {
      result.outcome = Outcome::busy;  // its writer has not written its PID yet
      return result;
    }
    // Stale: the process that held it is gone.
    if (::unlink(result.path.c_str()) != 0 && errno != ENOENT) {
      result.detail = "cannot remove the stale " + result.path + ": " + errnoText(errno);
      break;
    }
  }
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
