#include "PosixCopyHold.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "HostPath.h"
#include "UucpLock.h"

namespace quorvine {

namespace {

// A deleting node holds the lock only for the moment of its unlink.
constexpr std::chrono::milliseconds kSharedWaitLimit{2000};
constexpr int kRetryMs = 10;

bool lockRange(int fd, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock file at `path`, opened as a regular file of its own; nothing when it cannot be.
std::optional<OwnedFd> openLockFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  OwnedFd file(fd);
  struct stat status;
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return file;
}

enum class Attempt { held, retry, unusable };

// One try at the shared lock. A lock file that a deleting node removed meanwhile is no lock at
// all: the caller opens the name again.
Attempt trySharedLock(const std::string& path, std::optional<OwnedFd>& held) {
  std::optional<OwnedFd> file = openLockFile(path);
  if (!file) return Attempt::unusable;
  if (!lockRange(file->get(), F_RDLCK))
    return errno == EAGAIN || errno == EACCES ? Attempt::retry : Attempt::unusable;
  struct stat opened, named;
  if (::fstat(file->get(), &opened) != 0) return Attempt::unusable;
  if (::lstat(path.c_str(), &named) != 0 || !sameFile(opened, named)) return Attempt::retry;
  held = std::move(file);
  return Attempt::held;
}

}  // namespace

std::string PosixCopyHold::lockPathIn(const std::string& lockDirectory,
                                      const std::string& copyHostPath) {
  struct stat directory;
  if (::stat(directoryOf(copyHostPath).c_str(), &directory) != 0) return {};
  return lockDirectory + "/quorvine-copy," + std::to_string(directory.st_dev) + "," +
         std::to_string(directory.st_ino) + "," + baseName(copyHostPath);
}

std::unique_ptr<PosixCopyHold> PosixCopyHold::take(const std::string& copyHostPath) {
  const std::string candidates[] = {
      lockPathIn(UucpLock::defaultDirectory(), copyHostPath),
      directoryOf(copyHostPath) + "/." + baseName(copyHostPath) + ",quorvine-lock",
  };
  const auto end = std::chrono::steady_clock::now() + kSharedWaitLimit;
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    for (;;) {
      std::optional<OwnedFd> held;
      Attempt attempt = trySharedLock(path, held);
      if (attempt == Attempt::held)
        return std::unique_ptr<PosixCopyHold>(new PosixCopyHold(std::move(*held), path));
      if (attempt == Attempt::unusable) break;
      if (std::chrono::steady_clock::now() >= end) return nullptr;
      ::poll(nullptr, 0, kRetryMs);
    }
  }
  return nullptr;
}

PosixCopyHold::PosixCopyHold(OwnedFd file, std::string lockPath)
    : file_(std::move(file)), lockPath_(std::move(lockPath)) {}

PosixCopyHold::~PosixCopyHold() {
  // The last holder removes the lock file, while no other node can be holding it.
  if (!exclusive_) exclusive_ = lockRange(file_.get(), F_WRLCK);
  if (!exclusive_) return;
  struct stat opened, named;
  if (::fstat(file_.get(), &opened) == 0 && ::lstat(lockPath_.c_str(), &named) == 0 &&
      sameFile(opened, named))
    ::unlink(lockPath_.c_str());
}

bool PosixCopyHold::takeExclusive() {
  // Converting an open-file-description lock is atomic: when it fails, the shared one stays.
  if (!exclusive_) exclusive_ = lockRange(file_.get(), F_WRLCK);
  return exclusive_;
}

}  // namespace quorvine
