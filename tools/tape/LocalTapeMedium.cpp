/*
 * Opens an archive file or tape drive by its path and hands it back behind the TapeMedium
 * interface. The path is opened first and judged afterwards by fstat on the descriptor, so the
 * checks hold for the very object that will be read, even if the name is changed meanwhile.
 * Whatever passes becomes one of two classes that share reading and closing and differ in how they
 * move: a file seeks to a byte, a drive spaces over records and file marks. A movement of the
 * wrong sort raises an internal error.
 */
#include "tools/tape/LocalTapeMedium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/tape/TapeDevice.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

// Closes the descriptor before raising, since no medium owns it yet. Callers build `why` before
// the close, so an errno text in it is that of the failed call.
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
  // With O_NOFOLLOW, open reports ELOOP when the last component of the path is a symlink.
  throughLink = fd < 0 && errno == ELOOP;
  if (throughLink) {
    struct stat target {};
    // stat follows the link, so this looks at the target; only a character device is opened
    // through it.
    if (stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) {
      refuse(-1, "the tape " + path + " is a symbolic link; name the archive itself");
    }
    fd = ::open(path.c_str(), flags);
  }
  if (fd < 0) fail(ExitCode::archiveUnreadable, withErrno("cannot open the tape " + path, errno));
  return fd;
}

// Owns the descriptor from construction and closes it once; copying is deleted because two copies
// would close the same number twice.
class LocalMedium : public TapeMedium {
 public:
  LocalMedium(std::string path, int fd, MediumFacts facts)
      : path_(std::move(path)), fd_(fd), facts_(facts) {}
  ~LocalMedium() override { ::close(fd_); }
  LocalMedium(const LocalMedium&) = delete;
  LocalMedium& operator=(const LocalMedium&) = delete;

  MediumFacts facts() const override { return facts_; }

  ssize_t read(void* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, size);
      if (got >= 0) return got;
      if (errno != EINTR) {
        // Kept here because a later call may overwrite errno before readFailure() is asked.
        readErrno_ = errno;
        return -1;
      }
    }
  }

  std::string readFailure() const override { return errnoText(readErrno_); }

 protected:
  std::string path_;
  int fd_;
  MediumFacts facts_;
  int readErrno_ = 0;
};

class LocalArchiveFile : public LocalMedium {
 public:
  using LocalMedium::LocalMedium;

  void seek(std::uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      fail(ExitCode::archiveUnreadable, withErrno("cannot seek in " + path_, errno));
    }
  }
  void rewind() override { seek(0); }
  void spaceFileMarks(std::uint64_t) override { notADrive(); }
  void spaceRecords(std::uint64_t) override { notADrive(); }
  int lockDescriptor() const override { return fd_; }

 private:
  [[noreturn]] void notADrive() {
    fail(ExitCode::internal, path_ + " is an archive file, not a tape drive");
  }
};

class LocalTapeDrive : public LocalMedium {
 public:
  using LocalMedium::LocalMedium;

  void seek(std::uint64_t) override {
    fail(ExitCode::internal, path_ + " is a tape drive, not an archive file");
  }
  void rewind() override { rewindTape(fd_); }
  void spaceFileMarks(std::uint64_t count) override { spaceFiles(fd_, count); }
  // Qualified because the member of the same name hides the free function inside this class.
  void spaceRecords(std::uint64_t count) override { quorvine::tape::spaceRecords(fd_, count); }
  std::optional<std::uint64_t> writtenBlocks() override {
    return quorvine::tape::writtenBlocks(fd_);
  }
};

}  // namespace

std::unique_ptr<TapeMedium> openLocalTape(const std::string& path) {
  bool throughLink = false;
  const int fd = openArchive(path, throughLink);
  struct stat info {};
  if (fstat(fd, &info) != 0) refuse(fd, withErrno("cannot examine the tape " + path, errno));
  MediumFacts facts;
  facts.isDevice = S_ISCHR(info.st_mode);
  if (facts.isDevice && !isTapeDrive(fd)) refuse(fd, path + " is a device but not a tape drive");
  // Looks again at what was really opened, as the link may have been pointed elsewhere after the
  // stat in openArchive.
  if (throughLink && !facts.isDevice) {
    refuse(fd, "the tape " + path + " is a symbolic link; name the archive itself");
  }
  if (!facts.isDevice && !S_ISREG(info.st_mode)) {
    refuse(fd, path + " is neither an archive file nor a tape device");
  }
  // Reads wait for the drive from here on; a regular file never waits anyway.
  const int flags = fcntl(fd, F_GETFL);
  // Skipped when F_GETFL fails, since its -1 would otherwise be written back as flags.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // A drive's facts carry only isDevice; size and modification time are filled in for files alone.
  if (facts.isDevice) return std::make_unique<LocalTapeDrive>(path, fd, facts);
  facts.size = static_cast<std::uint64_t>(info.st_size);
  facts.mtimeSeconds = info.st_mtim.tv_sec;
  facts.mtimeNanoseconds = info.st_mtim.tv_nsec;
  return std::make_unique<LocalArchiveFile>(path, fd, facts);
}

}  // namespace quorvine::tape
