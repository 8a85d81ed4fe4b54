/*
 * Holds one run's claim on a tape for the lifetime of a TapeLock. The constructor picks a lock
 * file path from the kind of tape, opens it, then polls a non-blocking flock until it wins or the
 * wait runs out. Failures end as TapeError, so a constructed object holds the lock.
 */
#include "tools/tape/TapeLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/HostPath.h"
#include "tools/tape/SysopMessages.h"
#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

// How often a waiting run tries the lock again: flock cannot wait with a bound itself.
constexpr int kRetryMillis = 100;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// -1 with errno set when the file cannot be opened; refuses what is not a regular file.
int openLockFile(const std::string& path) {
  // O_NOFOLLOW turns a symbolic link into ELOOP, and O_CLOEXEC keeps an executed program from
  // inheriting the descriptor and with it the lock.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      fail(ExitCode::archiveUnreadable,
           "the lock file " + path + " is a symbolic link, which is not followed");
    }
    // errno must reach the constructor unchanged, since it decides there whether to try the shared
    // path.
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    fail(ExitCode::archiveUnreadable, "the lock file " + path + " is not a regular file");
  }
  return fd;
}

void lockWaiting(int fd, const std::string& tapePath) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) {
    fail(ExitCode::archiveUnreadable, withErrno("cannot lock " + tapePath, errno));
  }
  tellSysop("waiting for " + tapePath + ", which another run is reading");
  // Monotonic time, so setting the system clock neither shortens nor stretches the wait.
  const double deadline = monotonicSeconds() + kLockWaitSeconds;
  while (monotonicSeconds() < deadline) {
    poll(nullptr, 0, kRetryMillis);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    // An interrupted attempt counts as a busy one and is retried until the deadline.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      fail(ExitCode::archiveUnreadable, withErrno("cannot lock " + tapePath, errno));
    }
  }
  fail(ExitCode::busy, "tape busy: another run has held " + tapePath + " for " +
                           std::to_string(kLockWaitSeconds) + " s");
}

}  // namespace

std::string lockFilePathFor(const std::string& devicePath, bool runLockUsable,
                            const std::string& tmpDir) {
  // Without a usable /run/lock and with an empty tmpDir, /dev/nst0 gives /tmp/tape-nst0.lock.
  const std::string dir = runLockUsable ? "/run/lock" : (tmpDir.empty() ? "/tmp" : tmpDir);
  return dir + "/tape-" + baseName(devicePath) + ".lock";
}

TapeLock::TapeLock(const OpenTape& tape) {
  // A remote tape's lock lies on this machine, named after its host and path, as a device's.
  const bool beside = !tape.isDevice() && !tape.isRemote();
  const char* tmp = std::getenv("TMPDIR");
  const std::string shared =
      lockFilePathFor(tape.localName(), access("/run/lock", W_OK) == 0, tmp ? tmp : "");
  std::string lockPath = beside ? tape.path() + ".lock" : shared;
  lockFileFd_ = openLockFile(lockPath);
  // Only an archive file in a directory that refuses the lock file falls back; other errors are
  // reported for the first path.
  if (lockFileFd_ < 0 && beside && (errno == EACCES || errno == EROFS)) {
    lockPath = shared;
    lockFileFd_ = openLockFile(lockPath);
  }
  if (lockFileFd_ < 0) {
    fail(ExitCode::archiveUnreadable, withErrno("cannot open the lock file " + lockPath, errno));
  }
  lockWaiting(lockFileFd_, tape.path());
}

// Closing the descriptor releases the lock.
TapeLock::~TapeLock() {
  // The file itself stays: unlinking it would let a new run lock a fresh file while another still
  // holds the old one.
  if (lockFileFd_ >= 0) ::close(lockFileFd_);
}

}  // namespace quorvine::tape
