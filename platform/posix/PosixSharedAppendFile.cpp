#include "PosixSharedAppendFile.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PosixFileErrors.h"
#include "include/ErrorNumbers.h"

namespace quorvine {

PosixSharedAppendFile::PosixSharedAppendFile(OwnedFd file, std::string hostPath)
    : file_(std::move(file)), hostPath_(std::move(hostPath)) {}

void PosixSharedAppendFile::lock() {
  // Another door may hold the lock for a while; a signal meanwhile is acted on after the write.
  while (::flock(file_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) raiseFileError(errno, "flock", hostPath_);
  }
}

void PosixSharedAppendFile::unlock() {
  if (::flock(file_.get(), LOCK_UN) != 0) raiseFileError(errno, "flock unlock", hostPath_);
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

void PosixSharedAppendFile::writeAt(uint64_t offset, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A file that may not grow any further is a full disk as far as the log is concerned.
    if (n < 0 && errno == EFBIG) raiseError(err::DiskFull, "pwrite " + hostPath_ + ": too large");
    if (n < 0) raiseFileError(errno, "pwrite", hostPath_);
    if (n == 0) raiseError(err::DiskFull, "pwrite " + hostPath_ + ": nothing taken");
    // A partial write goes round again; a disk that is really full then says ENOSPC.
    done += static_cast<size_t>(n);
  }
}

}  // namespace quorvine
