#include "tools/tape/RestoredFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/posix/HostPath.h"
#include "tools/tape/CleanupOnSignal.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

constexpr std::size_t kMaxBaseInTemporaryName = 200;  // room for the suffix within NAME_MAX

constexpr std::size_t kReadBackBytes = 1024 * 1024;
// The copy goes to the disk while the rest is still being read, in steps of this size: left to
// itself the kernel starts writing only at the final flush, and the restore waits there for all
// of it (measured on ext4, a 64 MiB member: the whole restore takes 168 ms with the steps, 197
// ms without).
constexpr std::uint64_t kWritebackStepBytes = 8 * 1024 * 1024;

bool isDiskFull(int err) {
  return err == ENOSPC || err == EDQUOT;
}

// The old copy at DEST, opened to check it: a regular file or nothing. Anything else
// there (a planted symlink, a FIFO, a device) is refused before any byte is written.
int openOldCopy(const std::string& destination) {
  const int fd =
      ::open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    if (errno == ELOOP) {
      fail(ExitCode::writeFailed, destination + " is a symbolic link; it is left as it is");
    }
    struct stat info {};
    if (lstat(destination.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      fail(ExitCode::writeFailed, destination + " is not a regular file; it is left as it is");
    }
    return -1;  // unreadable but regular: the rename replaces it all the same
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    fail(ExitCode::writeFailed, destination + " is not a regular file; it is left as it is");
  }
  return fd;
}

// Gives the copy DEST's name, over the old copy only when `replace`; false with errno set.
bool moveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a second name, which is never taken over an
  // existing one, then the temporary name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

RestoredFile::RestoredFile(std::string destination, bool checkReadBack)
    : destination_(std::move(destination)) {
  if (checkReadBack) checksum_.emplace();
  if (const int old = openOldCopy(destination_); old >= 0) {
    ::close(old);
    replacing_ = true;
  }
  // A file without a name until it is whole: a restore that is killed outright (SIGKILL, the
  // out-of-memory killer) leaves nothing behind, since no handler runs then.
  fd_ = ::open(directoryOf(destination_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd_ >= 0) return;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    const int err = errno;
    fail(isDiskFull(err) ? ExitCode::diskFull : ExitCode::writeFailed,
         withErrno("cannot create a file beside " + destination_, err));
  }
  // A file system without unnamed files: a named one, removed on every way out a handler sees.
  fd_ = createNamedTemporary(O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    const int err = errno;
    fail(isDiskFull(err) ? ExitCode::diskFull : ExitCode::writeFailed,
         withErrno("cannot create a file beside " + destination_, err));
  }
}

// A new name beside DEST for the copy, registered for removal before it exists. With `linkFd`
// the name is given to that unnamed file; otherwise a new file is created under it. Returns the
// file's descriptor (the linked one's own), or -1 with errno set.
int RestoredFile::createNamedTemporary(int openFlags, int linkFd) {
  const std::string prefix = directoryOf(destination_) + "/." +
                             baseName(destination_).substr(0, kMaxBaseInTemporaryName) + ".tape-";
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%d-%08x", static_cast<int>(getpid()), entropy());
    temporaryPath_ = prefix + suffix;
    removeOnSignal(temporaryPath_);
    if (linkFd >= 0) {
      const std::string self = "/proc/self/fd/" + std::to_string(linkFd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporaryPath_.c_str(), AT_SYMLINK_FOLLOW) ==
          0)
        return linkFd;
    } else {
      const int fd = ::open(temporaryPath_.c_str(),
                            openFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) return fd;
    }
    if (errno != EEXIST) break;
  }
  const int err = errno;
  forgetRemoveOnSignal();
  temporaryPath_.clear();
  errno = err;
  return -1;
}

RestoredFile::~RestoredFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
  forgetRemoveOnSignal();
}

void RestoredFile::writeFailure(const std::string& what, int err) {
  fail(isDiskFull(err) ? ExitCode::diskFull : ExitCode::writeFailed,
       withErrno(what + " " + destination_, err));
}

void RestoredFile::setModificationTime(std::time_t seconds, long nanoseconds) {
  modificationTime_ = timespec{seconds, nanoseconds};
}

void RestoredFile::write(const char* data, std::size_t size) {
  if (checksum_) checksum_->update(data, size);
  while (size > 0) {
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      writeFailure("cannot write", errno);
    }
    data += done;
    size -= static_cast<std::size_t>(done);
    written_ += static_cast<std::uint64_t>(done);
  }
  if (written_ - writebackStarted_ >= kWritebackStepBytes) {
    // Only a start: the flush at the end still waits for every byte and reports any failure.
    sync_file_range(fd_, static_cast<off_t>(writebackStarted_),
                    static_cast<off_t>(written_ - writebackStarted_), SYNC_FILE_RANGE_WRITE);
    writebackStarted_ = written_;
  }
}

void RestoredFile::verifyReadBack(std::uint64_t expectedSize) {
  // Drop the cached pages first, so the read-back comes from the disk where possible.
  posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(kReadBackBytes);
  Crc32c readBack;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(total));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(ExitCode::verifyFailed, withErrno("cannot read back " + destination_, errno));
    }
    if (got == 0) break;
    readBack.update(buffer.data(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }
  if (total != expectedSize) {
    fail(ExitCode::verifyFailed, "verify failed for " + destination_ + ": read back " +
                                     std::to_string(total) + " bytes, the archive holds " +
                                     std::to_string(expectedSize));
  }
  if (readBack.value() != checksum_->value()) {
    fail(ExitCode::verifyFailed,
         "verify failed for " + destination_ + ": the data read back differs from the extracted");
  }
}

void RestoredFile::commit(std::uint64_t expectedSize) {
  if (modificationTime_) {
    const timespec times[2] = {{0, UTIME_NOW}, *modificationTime_};
    if (::futimens(fd_, times) != 0) writeFailure("cannot set the date of", errno);
  }
  if (::fsync(fd_) != 0) writeFailure("cannot flush", errno);
  if (checksum_) verifyReadBack(expectedSize);
  // The unnamed copy gets its name beside DEST only now that it is whole.
  if (temporaryPath_.empty() && createNamedTemporary(0, fd_) < 0)
    writeFailure("cannot give the restored copy a name beside", errno);
  if (::close(fd_) != 0) {
    fd_ = -1;
    writeFailure("cannot close", errno);
  }
  fd_ = -1;
  // Only the copy that was there when the restore began is replaced: a file that has taken the
  // name meanwhile (another restore's copy, one put there by hand) is someone else's.
  if (!moveIntoPlace(temporaryPath_, destination_, replacing_)) {
    const int err = errno;
    if (err == EEXIST) {
      fail(ExitCode::writeFailed,
           destination_ + " appeared while the member was restored; it is left as it is");
    }
    writeFailure("cannot rename the restored copy to", err);
  }
  committed_ = true;
  forgetRemoveOnSignal();
  // The rename is only durable once the directory is; DEST is complete either way.
  const std::string directory = directoryOf(destination_);
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0 || ::fsync(dirFd) != 0) {
    tellSysop("warning: cannot flush directory " + directory);
  }
  if (dirFd >= 0) ::close(dirFd);
}

}  // namespace quorvine::tape
