#include "tools/tape/OpenTape.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tools/tape/Crc32.h"
#include "tools/tape/TapeDevice.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

constexpr std::size_t kIdentityHeadBytes = 64 * 1024;
constexpr std::size_t kIdentityTailBytes = 64 * 1024;
// Large reads cost a file nothing in positioning (it is positioned to the byte) and save calls.
constexpr std::size_t kFileReadBytes = 1024 * 1024;

[[noreturn]] void refuse(int fd, const std::string& why) {
  if (fd >= 0) ::close(fd);
  fail(ExitCode::archiveUnreadable, why);
}

// The archive's own descriptor: O_NOFOLLOW so that a planted link to another file is not read,
// O_NONBLOCK so that a FIFO (or a drive without a tape) cannot hold the open. A tape drive may
// be named through a symlink, as udev names drives (/dev/tape/by-id/...).
int openArchive(const std::string& path, bool& throughLink) {
  const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW);
  throughLink = fd < 0 && errno == ELOOP;
  if (throughLink) {
    struct stat target {};
    if (stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) {
      refuse(-1, "the tape " + path + " is a symbolic link; name the archive itself");
    }
    fd = ::open(path.c_str(), flags);
  }
  if (fd < 0) fail(ExitCode::archiveUnreadable, withErrno("cannot open the tape " + path, errno));
  return fd;
}

}  // namespace

OpenTape::OpenTape(const std::string& path, std::size_t recordSize)
    : path_(path), recordSize_(recordSize), readSize_(recordSize) {
  bool throughLink = false;
  fd_ = openArchive(path, throughLink);
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    refuse(fd_, withErrno("cannot examine the tape " + path, errno));
  }
  isDevice_ = S_ISCHR(info.st_mode);
  isRegular_ = S_ISREG(info.st_mode);
  size_ = static_cast<std::uint64_t>(info.st_size);
  mtimeSeconds_ = info.st_mtim.tv_sec;
  mtimeNanoseconds_ = info.st_mtim.tv_nsec;
  if (isDevice_ && !isTapeDrive(fd_)) refuse(fd_, path + " is a device but not a tape drive");
  if (throughLink && !isDevice_) {
    refuse(fd_, "the tape " + path + " is a symbolic link; name the archive itself");
  }
  if (!isDevice_ && !isRegular_) {
    refuse(fd_, path + " is neither an archive file nor a tape device");
  }
  // Reads wait for the drive from here on; a regular file never waits anyway.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  if (isRegular_) readSize_ = kFileReadBytes;
}

OpenTape::~OpenTape() {
  ::close(fd_);
}

void OpenTape::movedTo(std::uint64_t position) {
  position_ = position;
  if (observer_) observer_(position_);
}

std::optional<std::uint64_t> OpenTape::knownSize() const {
  if (!isRegular_) return std::nullopt;
  return size_;
}

ssize_t OpenTape::readRecord(void* buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, readSize_);
    if (got >= 0) {
      movedTo(position_ + static_cast<std::uint64_t>(got));
      return got;
    }
    if (errno != EINTR) return -1;
  }
}

std::uint64_t OpenTape::skipBytes(std::uint64_t bytes) {
  if (!isRegular_) return 0;
  const off_t here = ::lseek(fd_, 0, SEEK_CUR);
  if (here < 0) return 0;
  const std::uint64_t left = size_ > static_cast<std::uint64_t>(here) ? size_ - here : 0;
  const std::uint64_t step = std::min(bytes, left);
  if (::lseek(fd_, static_cast<off_t>(here + step), SEEK_SET) < 0) return 0;
  movedTo(static_cast<std::uint64_t>(here) + step);
  return step;
}

void OpenTape::toStart() {
  if (isDevice_) {
    rewindTape(fd_);
  } else if (::lseek(fd_, 0, SEEK_SET) != 0) {
    fail(ExitCode::archiveUnreadable, withErrno("cannot seek in " + path_, errno));
  }
  movedTo(0);
}

std::size_t OpenTape::toRecordHolding(std::uint64_t offset) {
  if (!isDevice_) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      fail(ExitCode::archiveUnreadable, withErrno("cannot seek in " + path_, errno));
    }
    movedTo(offset);
    return 0;
  }
  const std::uint64_t record = offset / recordSize_;
  toStart();
  spaceRecords(fd_, record);
  movedTo(record * recordSize_);
  return static_cast<std::size_t>(offset % recordSize_);
}

std::uint32_t OpenTape::tailCrc() {
  const std::uint64_t start = size_ > kIdentityTailBytes ? size_ - kIdentityTailBytes : 0;
  std::vector<char> tail(static_cast<std::size_t>(size_ - start));
  std::size_t have = 0;
  while (have < tail.size()) {
    const ssize_t got =
        ::pread(fd_, tail.data() + have, tail.size() - have, static_cast<off_t>(start + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(ExitCode::archiveUnreadable, withErrno("cannot read " + path_, errno));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  Crc32 crc;
  crc.update(tail.data(), have);
  return crc.value();
}

ArchiveIdentity OpenTape::identity() {
  ArchiveIdentity id;
  if (isRegular_) {
    id.size = size_;
    id.mtimeSeconds = mtimeSeconds_;
    id.mtimeNanoseconds = mtimeNanoseconds_;
    id.tailCrc = tailCrc();
  } else if (const auto blocks = writtenBlocks(fd_)) {
    id.size = *blocks;
  }
  toStart();
  std::vector<char> record(readSize_);
  Crc32 crc;
  std::size_t seen = 0;
  while (seen < kIdentityHeadBytes) {
    const ssize_t got = readRecord(record.data());
    if (got < 0) fail(ExitCode::archiveUnreadable, withErrno("cannot read " + path_, errno));
    if (got == 0) break;
    const std::size_t used = std::min(static_cast<std::size_t>(got), kIdentityHeadBytes - seen);
    crc.update(record.data(), used);
    seen += used;
  }
  id.headCrc = crc.value();
  toStart();
  return id;
}

}  // namespace quorvine::tape
