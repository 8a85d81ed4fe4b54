#include "PosixFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "HostPath.h"
#include "PosixCopyHold.h"
#include "PosixFileErrors.h"
#include "PosixOwnedFd.h"
#include "PosixPathResolver.h"
#include "PosixSharedAppendFile.h"
#include "include/ErrorNumbers.h"

namespace quorvine {

namespace {

// What the door's reads always add: a final symbolic link is refused, a FIFO or a device does
// not hold the open, a terminal does not become the door's controlling one.
constexpr int kSafeOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

OwnedFd openResolved(const std::string& hostPath, int flags) {
  for (;;) {
    int fd = ::open(hostPath.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) return OwnedFd(fd);
    if (errno != EINTR) raiseFileError(errno, "open", hostPath);
  }
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// A directory, FIFO, device, socket or link where the door expects a file is refused as an
// access it may not make; DOS refused a directory the same way.
// A regular file with a second name is refused as a link is: which of its names the sysop
// meant cannot be told, and a planted hard link would lead the door to another's file.
void requireRegular(const struct stat& status, const std::string& hostPath) {
  if (!S_ISREG(status.st_mode))
    raiseError(err::PathFileAccessError, hostPath + " is " + kindOf(status.st_mode));
  if (status.st_nlink > 1)
    raiseError(err::PathFileAccessError,
               hostPath + " has " + std::to_string(status.st_nlink) + " links (refused)");
}

struct stat statusOf(const OwnedFd& file, const std::string& hostPath) {
  struct stat status;
  if (::fstat(file.get(), &status) != 0) raiseFileError(errno, "fstat", hostPath);
  return status;
}

// Looked at before the open, so that a FIFO or a device is never opened at all, and again on
// what was opened, in case the name was swapped between the two.
OwnedFd openRegular(const std::string& hostPath, int flags) {
  struct stat before;
  if (::lstat(hostPath.c_str(), &before) == 0) {
    requireRegular(before, hostPath);
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    // Reported as the open it stands for.
    raiseFileError(errno, "open", hostPath);
  }
  OwnedFd file = openResolved(hostPath, flags | kSafeOpenFlags);
  requireRegular(statusOf(file, hostPath), hostPath);
  return file;
}

std::string readStart(const OwnedFd& file, const std::string& hostPath, size_t limit) {
  std::string bytes;
  char block[4096];
  while (bytes.size() < limit) {
    size_t want = std::min(sizeof block, limit - bytes.size());
    ssize_t n = ::read(file.get(), block, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raiseFileError(errno, "read", hostPath);
    if (n == 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  return bytes;
}

CopyIdentity identityOf(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          static_cast<int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
}

// Nothing at the copy's path: not available (53), unless its directory is missing (76).
[[noreturn]] void raiseNoCopy(int failure, const std::string& hostPath) {
  struct stat directory;
  const std::string dir = directoryOf(hostPath);
  if (failure == ENOENT && (::stat(dir.c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode)))
    raiseError(err::PathNotFound, "no directory " + dir);
  raiseFileError(failure, "open", hostPath);
}

// Only a regular file with one link can be a copy the restore wrote: a symbolic link or a hard
// link planted in downloadDir would hand the caller some other file, and a FIFO, directory,
// socket or device is no file to send. The caller is told the file is not available.
void refuseUnofferable(const struct stat& status, const std::string& hostPath) {
  if (!S_ISREG(status.st_mode))
    raiseError(err::FileNotFound, hostPath + " is " + kindOf(status.st_mode) + ", not offered");
  if (status.st_nlink > 1)
    raiseError(err::FileNotFound,
               hostPath + " has " + std::to_string(status.st_nlink) + " links, not offered");
}

}  // namespace

void PosixFileSystem::checkReadable(std::string_view path) {
  checkedPath_.clear();
  checkedFile_.reset();
  std::string hostPath = resolveDosPath(path);
  checkedFile_ = openRegular(hostPath, O_RDONLY);
  checkedPath_ = path;
  checkedHostPath_ = std::move(hostPath);
}

std::string PosixFileSystem::readFile(std::string_view path, size_t limit) {
  if (!checkedPath_.empty() && checkedPath_ == path) {
    checkedPath_.clear();
    const OwnedFd file = std::move(checkedFile_);
    return readStart(file, checkedHostPath_, limit);
  }
  checkedPath_.clear();
  checkedFile_.reset();
  const std::string hostPath = resolveDosPath(path);
  return readStart(openRegular(hostPath, O_RDONLY), hostPath, limit);
}

std::string PosixFileSystem::readOrCreate(std::string_view path, size_t limit) {
  std::string hostPath = resolveDosPath(path);
  return readStart(openRegular(hostPath, O_RDONLY | O_CREAT), hostPath, limit);
}

std::unique_ptr<SharedAppendFile> PosixFileSystem::openShared(std::string_view path) {
  return openSharedAppendFile(resolveDosPath(path));
}

std::string PosixFileSystem::hostPath(std::string_view name) {
  return hostPathAsFarAsItExists(name);
}

std::optional<CopyIdentity> PosixFileSystem::identify(std::string_view hostPathView) {
  std::string hostPath(hostPathView);
  struct stat status;
  // What cannot be looked at is left for the availability test to report.
  if (::lstat(hostPath.c_str(), &status) != 0) return std::nullopt;
  return identityOf(status);
}

CopyIdentity PosixFileSystem::checkOfferable(std::string_view hostPathView) {
  std::string hostPath(hostPathView);
  struct stat before;
  if (::lstat(hostPath.c_str(), &before) != 0) raiseNoCopy(errno, hostPath);
  refuseUnofferable(before, hostPath);
  int fd;
  do {
    fd = ::open(hostPath.c_str(), O_RDONLY | kSafeOpenFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP)
    raiseError(err::FileNotFound, hostPath + " became a symbolic link, not offered");
  if (fd < 0) raiseFileError(errno, "open", hostPath);
  OwnedFd file(fd);
  struct stat opened = statusOf(file, hostPath);
  refuseUnofferable(opened, hostPath);
  return identityOf(opened);
}

std::unique_ptr<CopyHold> PosixFileSystem::holdCopy(std::string_view hostPath) {
  return PosixCopyHold::take(std::string(hostPath));
}

bool PosixFileSystem::removeCopy(std::string_view hostPathView, const CopyIdentity& identity) {
  std::string hostPath(hostPathView);
  struct stat status;
  if (::lstat(hostPath.c_str(), &status) != 0) raiseFileError(errno, "lstat", hostPath);
  if (identityOf(status) != identity) return false;
  if (::unlink(hostPath.c_str()) != 0) raiseFileError(errno, "unlink", hostPath);
  return true;
}

}  // namespace quorvine
