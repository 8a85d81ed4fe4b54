#include "PosixFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "PosixFileErrors.h"
#include "PosixOwnedFd.h"
#include "PosixPathResolver.h"
#include "PosixSharedAppendFile.h"

namespace quorvine {

namespace {

OwnedFd openResolved(const std::string& hostPath, int flags) {
  for (;;) {
    int fd = ::open(hostPath.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) return OwnedFd(fd);
    if (errno != EINTR) raiseFileError(errno, "open", hostPath);
  }
}

// Linux opens a directory for reading; DOS refuses it, and a directory must never pass the
// availability test as if it were the restored file.
void refuseDirectory(const OwnedFd& file, const std::string& hostPath) {
  struct stat status;
  if (::fstat(file.get(), &status) != 0) raiseFileError(errno, "fstat", hostPath);
  if (S_ISDIR(status.st_mode)) raiseFileError(EISDIR, "open", hostPath);
}

OwnedFd openForReading(const std::string& hostPath, int extraFlags) {
  OwnedFd file = openResolved(hostPath, O_RDONLY | extraFlags);
  refuseDirectory(file, hostPath);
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

}  // namespace

void PosixFileSystem::checkReadable(std::string_view path) {
  openForReading(resolveDosPath(path), 0);
}

std::string PosixFileSystem::readFile(std::string_view path, size_t limit) {
  std::string hostPath = resolveDosPath(path);
  return readStart(openForReading(hostPath, 0), hostPath, limit);
}

std::string PosixFileSystem::readOrCreate(std::string_view path, size_t limit) {
  std::string hostPath = resolveDosPath(path);
  return readStart(openForReading(hostPath, O_CREAT), hostPath, limit);
}

std::unique_ptr<SharedAppendFile> PosixFileSystem::openShared(std::string_view path) {
  return openSharedAppendFile(resolveDosPath(path));
}

void PosixFileSystem::remove(std::string_view path) {
  std::string hostPath = resolveDosPath(path);
  if (::unlink(hostPath.c_str()) != 0) raiseFileError(errno, "unlink", hostPath);
}

}  // namespace quorvine
