#include "tools/tape/RestoredFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "tools/tape/CleanupOnSignal.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

constexpr std::size_t kMaxBaseInTemporaryName = 200;  // room for the suffix within NAME_MAX

std::string baseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isDiskFull(int err) {
  return err == ENOSPC || err == EDQUOT;
}

}  // namespace

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

RestoredFile::RestoredFile(std::string destination) : destination_(std::move(destination)) {
  const std::string prefix = directoryOf(destination_) + "/." +
                             baseOf(destination_).substr(0, kMaxBaseInTemporaryName) + ".tape-";
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%d-%08x", static_cast<int>(getpid()), entropy());
    temporaryPath_ = prefix + suffix;
    removeOnSignal(temporaryPath_);
    fd_ = ::open(temporaryPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ >= 0) return;
    if (errno != EEXIST) break;
  }
  const int err = errno;
  forgetRemoveOnSignal();
  fail(isDiskFull(err) ? ExitCode::diskFull : ExitCode::writeFailed,
       withErrno("cannot create a file beside " + destination_, err));
}

RestoredFile::~RestoredFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporaryPath_.c_str());
  forgetRemoveOnSignal();
}

void RestoredFile::writeFailure(const std::string& what, int err) {
  fail(isDiskFull(err) ? ExitCode::diskFull : ExitCode::writeFailed,
       withErrno(what + " " + destination_, err));
}

void RestoredFile::write(const char* data, std::size_t size) {
  crc_.update(data, size);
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
}

void RestoredFile::verifyReadBack(std::uint64_t expectedSize) {
  // Drop the cached pages first, so the read-back comes from the disk where possible.
  posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(64 * 1024);
  Crc32 readBack;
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
  if (readBack.value() != crc_.value()) {
    fail(ExitCode::verifyFailed,
         "verify failed for " + destination_ + ": the data read back differs from the extracted");
  }
}

void RestoredFile::commit(bool verify, std::uint64_t expectedSize) {
  if (::fsync(fd_) != 0) writeFailure("cannot flush", errno);
  if (verify) verifyReadBack(expectedSize);
  if (::close(fd_) != 0) {
    fd_ = -1;
    writeFailure("cannot close", errno);
  }
  fd_ = -1;
  if (::rename(temporaryPath_.c_str(), destination_.c_str()) != 0) {
    writeFailure("cannot rename the restored copy to", errno);
  }
  committed_ = true;
  forgetRemoveOnSignal();
  // The rename is only durable once the directory is; DEST is complete either way.
  const std::string directory = directoryOf(destination_);
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0 || ::fsync(dirFd) != 0) {
    std::fprintf(stderr, "tape: warning: cannot flush directory %s\n", directory.c_str());
  }
  if (dirFd >= 0) ::close(dirFd);
}

}  // namespace quorvine::tape
