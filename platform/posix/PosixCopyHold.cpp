#include "PosixCopyHold.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "HostPath.h"
#include "PosixPathResolver.h"
#include "UucpLock.h"
#include "include/Text.h"

namespace quorvine {

namespace {

// A deleting node holds the lock only for the moment of its unlink, a naming one for the
// moment of a directory lookup.
constexpr std::chrono::milliseconds kWaitLimit{2000};
constexpr int kRetryMs = 10;

constexpr const char* kLockPrefix = "quorvine-copy,";
constexpr const char* kBesideSuffix = ",quorvine-lock";

// The byte ranges of the lock file: the hold, the naming, and the whole file for the removal.
struct Range {
  off_t start;
  off_t length;  // 0: to the end and beyond
};
constexpr Range kHold{0, 1};
constexpr Range kNaming{1, 1};
constexpr Range kWhole{0, 0};

// A spelling the lock file records is a name, never longer than a directory entry's.
constexpr size_t kRecordLimit = 255;

bool lockRange(int fd, short type, Range range) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = range.start;
  lock.l_len = range.length;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool heldElsewhere() {
  return errno == EAGAIN || errno == EACCES;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still names the file open at `fd`.
bool stillNamed(int fd, const std::string& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(opened, named);
}

void pause() {
  ::poll(nullptr, 0, kRetryMs);
}

std::string foldedName(const std::string& copyHostPath) {
  return toLowerAscii(baseName(copyHostPath));
}

std::string besideLockPath(const std::string& copyHostPath) {
  return directoryOf(copyHostPath) + "/." + foldedName(copyHostPath) + kBesideSuffix;
}

bool isLockFileName(const std::string& name) {
  if (name.rfind(kLockPrefix, 0) == 0) return true;
  const std::string suffix = kBesideSuffix;
  return name.size() > suffix.size() + 1 && name.front() == '.' && name.ends_with(suffix);
}

// The lock file at `path`, opened as a regular file of its own; nothing when it cannot be.
std::optional<OwnedFd> openLockFile(const std::string& path, int createFlag) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | createFlag | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  OwnedFd file(fd);
  struct stat status;
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return file;
}

enum class Attempt { held, retry, unusable };

// One try at the shared hold. A lock file that a removing node unlinked meanwhile is no lock at
// all: the caller opens the name again.
Attempt trySharedHold(const std::string& path, std::optional<OwnedFd>& held) {
  std::optional<OwnedFd> file = openLockFile(path, O_CREAT);
  if (!file) return Attempt::unusable;
  if (!lockRange(file->get(), F_RDLCK, kHold))
    return heldElsewhere() ? Attempt::retry : Attempt::unusable;
  if (!stillNamed(file->get(), path)) return Attempt::retry;
  held = std::move(file);
  return Attempt::held;
}

std::optional<std::string> recordedSpelling(int fd, const std::string& name) {
  char text[kRecordLimit + 1];
  ssize_t got;
  do {
    got = ::pread(fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0 || static_cast<size_t>(got) > kRecordLimit) return std::nullopt;
  std::string spelling(text, static_cast<size_t>(got));
  // Only another letter case of the very name counts.
  if (toLowerAscii(spelling) != toLowerAscii(name)) return std::nullopt;
  return spelling;
}

void record(int fd, const std::string& spelling) {
  ssize_t put;
  do {
    put = ::pwrite(fd, spelling.data(), spelling.size(), 0);
  } while (put < 0 && errno == EINTR);
  // A record that cannot be written leaves the next node to the directory and its own
  // spelling, as without a lock file.
  if (put == static_cast<ssize_t>(spelling.size()))
    (void)::ftruncate(fd, static_cast<off_t>(spelling.size()));
}

// The copy's spelling, chosen while this node has the naming range: the entry already there in
// any case (the exact name first), else the one another holder recorded, else the given one.
std::string settleSpelling(int fd, const std::string& copyHostPath) {
  const std::string directory = directoryOf(copyHostPath);
  const std::string given = baseName(copyHostPath);
  struct stat status;
  std::optional<std::string> chosen;
  if (::lstat(copyHostPath.c_str(), &status) == 0) chosen = given;
  if (!chosen) chosen = entryIgnoringCase(directory, given);
  const std::optional<std::string> recorded = recordedSpelling(fd, given);
  if (!chosen) chosen = recorded;
  if (!chosen) chosen = given;
  if (chosen != recorded) record(fd, *chosen);
  return directory == "/" ? "/" + *chosen : directory + "/" + *chosen;
}

// The naming range, waited for until `end`; false when it cannot be had.
bool takeNaming(int fd, std::chrono::steady_clock::time_point end) {
  for (;;) {
    if (lockRange(fd, F_WRLCK, kNaming)) return true;
    if (!heldElsewhere() || std::chrono::steady_clock::now() >= end) return false;
    pause();
  }
}

// Removes the lock file at `path` when it is the door's and nobody holds it.
void removeIfUnheld(const std::string& path) {
  std::optional<OwnedFd> file = openLockFile(path, 0);
  if (!file) return;
  struct stat status;
  if (::fstat(file->get(), &status) != 0 || status.st_nlink != 1 || status.st_uid != ::geteuid())
    return;
  if (!lockRange(file->get(), F_WRLCK, kWhole)) return;
  if (stillNamed(file->get(), path)) ::unlink(path.c_str());
}

}  // namespace

std::string PosixCopyHold::lockPathIn(const std::string& lockDirectory,
                                      const std::string& copyHostPath) {
  struct stat directory;
  if (::stat(directoryOf(copyHostPath).c_str(), &directory) != 0) return {};
  return lockDirectory + "/" + kLockPrefix + std::to_string(directory.st_dev) + "," +
         std::to_string(directory.st_ino) + "," + foldedName(copyHostPath);
}

void PosixCopyHold::removeUnheldLockFiles(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(listing))
      if (isLockFileName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(listing);
  }
  for (const std::string& name : names) removeIfUnheld(directory + "/" + name);
}

std::unique_ptr<PosixCopyHold> PosixCopyHold::take(const std::string& copyHostPath) {
  const std::string candidates[] = {
      lockPathIn(UucpLock::defaultDirectory(), copyHostPath),
      besideLockPath(copyHostPath),
  };
  const auto end = std::chrono::steady_clock::now() + kWaitLimit;
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    for (;;) {
      std::optional<OwnedFd> held;
      Attempt attempt = trySharedHold(path, held);
      if (attempt == Attempt::held) {
        if (!takeNaming(held->get(), end)) return nullptr;
        std::string copyPath = settleSpelling(held->get(), copyHostPath);
        lockRange(held->get(), F_UNLCK, kNaming);
        return std::unique_ptr<PosixCopyHold>(
            new PosixCopyHold(std::move(*held), path, std::move(copyPath)));
      }
      if (attempt == Attempt::unusable) break;
      if (std::chrono::steady_clock::now() >= end) return nullptr;
      pause();
    }
  }
  return nullptr;
}

PosixCopyHold::PosixCopyHold(OwnedFd file, std::string lockPath, std::string copyPath)
    : file_(std::move(file)), lockPath_(std::move(lockPath)), copyPath_(std::move(copyPath)) {}

PosixCopyHold::~PosixCopyHold() {
  // Let go first: the removal then finds this node's own lock file unheld when it was the last
  // holder, together with any other that nobody holds.
  file_.reset();
  removeUnheldLockFiles(directoryOf(lockPath_));
  const std::string besideCopies = directoryOf(copyPath_);
  if (besideCopies != directoryOf(lockPath_)) removeUnheldLockFiles(besideCopies);
}

bool PosixCopyHold::takeExclusive() {
  // Converting an open-file-description lock is atomic: when it fails, the shared one stays.
  if (!exclusive_) exclusive_ = lockRange(file_.get(), F_WRLCK, kHold);
  return exclusive_;
}

}  // namespace quorvine
