#include "PosixSharedAppendFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "ErrnoText.h"
#include "PosixFileErrors.h"
#include "include/ErrorNumbers.h"

namespace quorvine {

namespace {

constexpr const char* kRunLockDirectory = "/run/lock";

[[noreturn]] void refuse(const std::string& hostPath, const std::string& why) {
  raiseError(err::PathFileAccessError, "open " + hostPath + ": " + why + " (refused)");
}

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

// Opens a regular file, creating it with `mode` when missing. What is there already is looked
// at before the open, so that no device (a serial port would raise its lines) and no FIFO is
// ever opened, and again after it, since it may have been swapped in between; the open itself
// never follows a final link and never blocks.
OwnedFd openRegularFile(const std::string& hostPath, mode_t mode) {
  struct stat status;
  if (::lstat(hostPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    refuse(hostPath, kindOf(status.st_mode));
  for (;;) {
    int fd = ::open(hostPath.c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) {
      OwnedFd file(fd);
      if (::fstat(file.get(), &status) != 0) raiseFileError(errno, "fstat", hostPath);
      if (!S_ISREG(status.st_mode)) refuse(hostPath, kindOf(status.st_mode));
      // A second name for the file is a link as well: the group would be written through it.
      if (status.st_nlink > 1) refuse(hostPath, std::to_string(status.st_nlink) + " links");
      return file;
    }
    if (errno == EINTR) continue;
    if (errno == ELOOP) refuse(hostPath, "a symbolic link");
    raiseFileError(errno, "open", hostPath);
  }
}

struct LockFile {
  OwnedFd fd;
  std::string path;
};

// The lock file beside the log: shared by every door that writes this log under this account.
LockFile lockBeside(const std::string& logPath) {
  LockFile lock{OwnedFd(), logPath + ".lock"};
  lock.fd = openRegularFile(lock.path, 0600);
  struct stat status;
  // Left wider by an earlier program: narrowed, so that no other account may lock it from now on.
  if (::fstat(lock.fd.get(), &status) == 0 && status.st_uid == ::geteuid() &&
      (status.st_mode & 077) != 0)
    ::fchmod(lock.fd.get(), 0600);
  return lock;
}

// The lock file under /run/lock, named after the log itself. Anyone may create files there, so
// one that another account planted under that name is refused.
LockFile lockInRunLock(const OwnedFd& log) {
  struct stat logStatus;
  if (::fstat(log.get(), &logStatus) != 0) raiseFileError(errno, "fstat", "the log");
  char name[96];
  std::snprintf(name, sizeof name, "%s/quorvine-log-%llx-%llu.lock", kRunLockDirectory,
                static_cast<unsigned long long>(logStatus.st_dev),
                static_cast<unsigned long long>(logStatus.st_ino));
  LockFile lock{OwnedFd(), name};
  lock.fd = openRegularFile(lock.path, 0600);
  struct stat status;
  if (::fstat(lock.fd.get(), &status) != 0) raiseFileError(errno, "fstat", lock.path);
  if (status.st_uid != ::geteuid()) refuse(lock.path, "belongs to another account");
  return lock;
}

}  // namespace

std::unique_ptr<SharedAppendFile> openSharedAppendFile(const std::string& hostPath) {
  OwnedFd log = openRegularFile(hostPath, 0666);
  LockFile lock;
  try {
    lock = lockBeside(hostPath);
  } catch (const DoorError& beside) {
    try {
      lock = lockInRunLock(log);
    } catch (const DoorError& fallback) {
      raiseError(err::PathFileAccessError,
                 "no lock file for the log: " + beside.detail() + "; " + fallback.detail());
    }
  }
  return std::make_unique<PosixSharedAppendFile>(std::move(log), hostPath, std::move(lock.fd),
                                                 std::move(lock.path));
}

PosixSharedAppendFile::PosixSharedAppendFile(OwnedFd file, std::string hostPath, OwnedFd lock,
                                             std::string lockPath)
    : file_(std::move(file)),
      hostPath_(std::move(hostPath)),
      lock_(std::move(lock)),
      lockPath_(std::move(lockPath)) {}

bool PosixSharedAppendFile::tryLock() {
  for (;;) {
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) raiseFileError(errno, "flock", lockPath_);
  }
}

void PosixSharedAppendFile::unlock() {
  if (::flock(lock_.get(), LOCK_UN) != 0) raiseFileError(errno, "flock unlock", lockPath_);
}

uint64_t PosixSharedAppendFile::size() {
  struct stat status;
  if (::fstat(file_.get(), &status) != 0) raiseFileError(errno, "fstat", hostPath_);
  return static_cast<uint64_t>(status.st_size);
}

std::string PosixSharedAppendFile::readAt(uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    ssize_t n =
        ::pread(file_.get(), bytes.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raiseFileError(errno, "pread", hostPath_);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

WriteOutcome PosixSharedAppendFile::writeAt(uint64_t offset, std::string_view bytes) {
  WriteOutcome outcome;
  while (outcome.taken < bytes.size()) {
    ssize_t n = ::pwrite(file_.get(), bytes.data() + outcome.taken, bytes.size() - outcome.taken,
                         static_cast<off_t>(offset + outcome.taken));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      outcome.refusal = "pwrite " + hostPath_ + ": " + errnoText(errno);
      break;
    }
    if (n == 0) {
      outcome.refusal = "pwrite " + hostPath_ + ": nothing taken";
      break;
    }
    // A partial write goes round again; a disk that is really full then says ENOSPC.
    outcome.taken += static_cast<size_t>(n);
  }
  return outcome;
}

void PosixSharedAppendFile::truncate(uint64_t size) {
  while (::ftruncate(file_.get(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) raiseFileError(errno, "ftruncate", hostPath_);
  }
}

}  // namespace quorvine
