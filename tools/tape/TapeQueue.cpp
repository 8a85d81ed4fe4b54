#include "tools/tape/TapeQueue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include "tools/tape/CleanupOnSignal.h"
#include "tools/tape/Crc32.h"
#include "tools/tape/RemoteTapeName.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

constexpr std::size_t kNumberDigits = 12;
constexpr unsigned kStDriveMajor = 9;      // the Linux SCSI tape driver
constexpr std::size_t kLongestKey = 160;   // a file name has room for 255 bytes
constexpr unsigned kDirectoryMode = 0777;  // every account clears dead tickets
constexpr unsigned kTicketMode = 0644;     // every account tests a ticket's lock

[[noreturn]] void unusable(const std::string& what, int err) {
  fail(ExitCode::archiveUnreadable, withErrno(what, err));
}

std::string ticketName(const std::string& key, std::uint64_t number) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*llu", static_cast<int>(kNumberDigits),
                static_cast<unsigned long long>(number));
  return key + "," + digits;
}

// The number of a ticket of `key`; nothing for any other name.
std::optional<std::uint64_t> ticketNumber(const std::string& key, std::string_view name) {
  if (name.size() != key.size() + 1 + kNumberDigits || !name.starts_with(key) ||
      name[key.size()] != ',') {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(key.size() + 1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// Whether `name` is a ticket of any key.
bool isTicket(std::string_view name) {
  const auto comma = name.rfind(',');
  if (comma == std::string_view::npos || comma == 0) return false;
  return ticketNumber(std::string(name.substr(0, comma)), name).has_value();
}

// The tickets of `key` in the directory (of every key when `key` is empty), by name and number.
std::vector<std::pair<std::string, std::uint64_t>> ticketsOf(int directoryFd,
                                                             const std::string& key) {
  std::vector<std::pair<std::string, std::uint64_t>> tickets;
  const int listing = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    const int err = errno;
    if (listing >= 0) ::close(listing);
    unusable("cannot read the tape queue's directory", err);
  }
  while (const dirent* entry = readdir(dir)) {
    if (key.empty()) {
      if (isTicket(entry->d_name)) tickets.emplace_back(entry->d_name, 0);
    } else if (const auto number = ticketNumber(key, entry->d_name)) {
      tickets.emplace_back(entry->d_name, *number);
    }
  }
  closedir(dir);
  return tickets;
}

enum class TicketState { live, dead, gone };

// A ticket is live while its owner holds it; a dead one is removed (only while the name still
// stands for the inode found dead, so that a ticket taken since under the same name stays).
TicketState judgeTicket(int directoryFd, const std::string& name) {
  const int fd = ::openat(directoryFd, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? TicketState::gone : TicketState::live;
  TicketState state = TicketState::live;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 &&
        fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      unlinkat(directoryFd, name.c_str(), 0);
    }
    state = TicketState::dead;
  }
  ::close(fd);
  return state;
}

int openDirectory(const std::string& directory) {
  const bool made = ::mkdir(directory.c_str(), kDirectoryMode) == 0;
  if (!made && errno != EEXIST)
    unusable("cannot make the tape queue's directory " + directory, errno);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) unusable("cannot open the tape queue's directory " + directory, errno);
  // The account's umask must not close it to the others.
  if (made) fchmod(fd, kDirectoryMode);
  return fd;
}

}  // namespace

TapeQueue::TapeQueue(const std::string& directory, const std::string& key)
    : directory_(directory), key_(key) {
  directoryFd_ = openDirectory(directory_);
  try {
    take();
  } catch (...) {
    ::close(directoryFd_);
    throw;
  }
}

// An account out of inotify instances goes without: its wait looks again now and then instead.
void TapeQueue::watch() {
  watchTried_ = true;
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && inotify_add_watch(watch_, directory_.c_str(),
                                       IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_ONLYDIR |
                                           IN_DONT_FOLLOW) < 0) {
    ::close(watch_);
    watch_ = -1;
  }
}

// The ticket is locked before its name appears: an unnamed file (O_TMPFILE) linked in, or, on a
// file system without those, a file of this process's own name linked to the ticket's.
void TapeQueue::take() {
  int fd = ::openat(directoryFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kTicketMode);
  std::string scratch;
  if (fd < 0) {
    scratch = key_ + ",new," + std::to_string(getpid());
    fd = ::openat(directoryFd_, scratch.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                  kTicketMode);
  }
  if (fd < 0) unusable("cannot take a ticket in the tape queue " + directory_, errno);
  fchmod(fd, kTicketMode);
  // A new file: nobody else can hold it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (!scratch.empty()) unlinkat(directoryFd_, scratch.c_str(), 0);
    ::close(fd);
    unusable("cannot lock a ticket in the tape queue " + directory_, err);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (;;) {
    std::uint64_t highest = 0;
    for (const auto& [name, number] : ticketsOf(directoryFd_, key_)) {
      highest = std::max(highest, number);
    }
    const std::string name = ticketName(key_, highest + 1);
    const int linked =
        scratch.empty()
            ? ::linkat(AT_FDCWD, self.c_str(), directoryFd_, name.c_str(), AT_SYMLINK_FOLLOW)
            : ::linkat(directoryFd_, scratch.c_str(), directoryFd_, name.c_str(), 0);
    if (linked == 0) {
      number_ = highest + 1;
      break;
    }
    if (errno == EEXIST) continue;  // another run took that number first
    const int err = errno;
    if (!scratch.empty()) unlinkat(directoryFd_, scratch.c_str(), 0);
    ::close(fd);
    unusable("cannot take a ticket in the tape queue " + directory_, err);
  }
  if (!scratch.empty()) unlinkat(directoryFd_, scratch.c_str(), 0);
  ticket_ = fd;
  removeTicketOnSignal(directory_ + "/" + ticketName(key_, number_));
}

TapeQueue::~TapeQueue() {
  forgetTicketOnSignal();
  unlinkat(directoryFd_, ticketName(key_, number_).c_str(), 0);
  ::close(ticket_);
  try {
    sweepEveryTape();
  } catch (const TapeError&) {
    // What cannot be cleared now is cleared by the next run.
  }
  if (watch_ >= 0) ::close(watch_);
  ::close(directoryFd_);
}

unsigned TapeQueue::liveAhead() {
  unsigned live = 0;
  for (const auto& [name, number] : ticketsOf(directoryFd_, key_)) {
    if (number < number_ && judgeTicket(directoryFd_, name) == TicketState::live) ++live;
  }
  return live;
}

// The directory is watched only once a wait is ahead: most runs find the tape free, and closing
// an inotify instance waits for the kernel's grace period (up to 16 ms measured). The count
// after the watch has begun is the one returned, so that no ticket gone before it passes unseen.
unsigned TapeQueue::ahead() {
  const unsigned live = liveAhead();
  if (live == 0 || watchTried_) return live;
  watch();
  return liveAhead();
}

// A tape whose runs were all killed outright, or whose archive is gone, has no run of its own
// left to clear its tickets: every run's end clears the dead tickets of every tape.
void TapeQueue::sweepEveryTape() {
  for (const auto& ticket : ticketsOf(directoryFd_, "")) judgeTicket(directoryFd_, ticket.first);
}

void TapeQueue::drainChanges() {
  char events[4096];
  while (watch_ >= 0 && ::read(watch_, events, sizeof events) > 0) {
  }
}

std::string tapeQueueDirectory() {
  struct stat info {};
  const bool runLock = ::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode);
  return std::string(runLock ? "/run/lock" : "/tmp") + "/quorvine-tape";
}

std::optional<std::string> tapeQueueKey(const std::string& archivePath, bool forceLocal) {
  if (const auto remote = parseRemoteTapeName(archivePath, forceLocal)) {
    std::string key = "remote-" + remoteTapeFileName(*remote);
    if (key.size() > kLongestKey) {
      Crc32 crc;
      crc.update(key.data(), key.size());
      char tail[16];
      std::snprintf(tail, sizeof tail, "-%08x", crc.value());
      key = key.substr(0, kLongestKey) + tail;
    }
    return key;
  }
  struct stat info {};
  if (::stat(archivePath.c_str(), &info) != 0) return std::nullopt;
  if (S_ISCHR(info.st_mode)) {
    const unsigned devMajor = major(info.st_rdev);
    const unsigned devMinor = minor(info.st_rdev);
    if (devMajor == kStDriveMajor) {
      // st's minor number holds the drive and, in bits 5 to 7, the mode and the rewind.
      return "st" + std::to_string(((devMinor & ~255u) >> 3) | (devMinor & 31u));
    }
    return "char-" + std::to_string(devMajor) + "-" + std::to_string(devMinor);
  }
  return "file-" + std::to_string(major(info.st_dev)) + "-" + std::to_string(minor(info.st_dev)) +
         "-" + std::to_string(info.st_ino);
}

}  // namespace quorvine::tape
