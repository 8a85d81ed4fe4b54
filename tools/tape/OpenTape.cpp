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

}  // namespace

OpenTape::OpenTape(const std::string& path, std::size_t recordSize)
    : path_(path), recordSize_(recordSize) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) fail(ExitCode::archiveUnreadable, withErrno("cannot open the tape " + path, errno));
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    const int err = errno;
    ::close(fd_);
    fail(ExitCode::archiveUnreadable, withErrno("cannot examine the tape " + path, err));
  }
  isDevice_ = S_ISCHR(info.st_mode);
  isRegular_ = S_ISREG(info.st_mode);
  size_ = static_cast<std::uint64_t>(info.st_size);
  mtimeSeconds_ = info.st_mtim.tv_sec;
  mtimeNanoseconds_ = info.st_mtim.tv_nsec;
  if (!isDevice_ && !isRegular_) {
    ::close(fd_);
    fail(ExitCode::archiveUnreadable, path + " is neither an archive file nor a tape device");
  }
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
    const ssize_t got = ::read(fd_, buffer, recordSize_);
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
  const std::uint64_t record = offset / recordSize_;
  toStart();
  if (isDevice_) {
    spaceRecords(fd_, record);
  } else if (::lseek(fd_, static_cast<off_t>(record * recordSize_), SEEK_SET) < 0) {
    fail(ExitCode::archiveUnreadable, withErrno("cannot seek in " + path_, errno));
  }
  movedTo(record * recordSize_);
  return static_cast<std::size_t>(offset % recordSize_);
}

ArchiveIdentity OpenTape::identity() {
  ArchiveIdentity id;
  if (isRegular_) {
    id.size = size_;
    id.mtimeSeconds = mtimeSeconds_;
    id.mtimeNanoseconds = mtimeNanoseconds_;
  }
  toStart();
  std::vector<char> record(recordSize_);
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
