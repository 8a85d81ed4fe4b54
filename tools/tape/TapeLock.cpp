#include "tools/tape/TapeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/tape/TapeError.h"

namespace quorvine::tape {

namespace {

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void lockWaiting(int fd, const std::string& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK)
    fail(ExitCode::archiveUnreadable, withErrno("cannot lock " + path, errno));
  std::fprintf(stderr, "tape: waiting for %s, which another run is reading\n", path.c_str());
  std::fflush(stderr);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) fail(ExitCode::archiveUnreadable, withErrno("cannot lock " + path, errno));
  }
}

}  // namespace

std::string lockFilePathFor(const std::string& devicePath, bool runLockUsable,
                            const std::string& tmpDir) {
  const std::string dir = runLockUsable ? "/run/lock" : (tmpDir.empty() ? "/tmp" : tmpDir);
  return dir + "/tape-" + baseName(devicePath) + ".lock";
}

TapeLock::TapeLock(const OpenTape& tape) {
  if (!tape.isDevice() && !tape.isRemote()) {
    lockWaiting(tape.fd(), tape.path());
    return;
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string lockPath =
      lockFilePathFor(tape.localName(), access("/run/lock", W_OK) == 0, tmp ? tmp : "");
  lockFileFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFileFd_ < 0) {
    fail(ExitCode::archiveUnreadable, withErrno("cannot open the lock file " + lockPath, errno));
  }
  lockWaiting(lockFileFd_, tape.path());
}

// Closing the descriptor releases the lock; an archive file's lock goes with its own descriptor.
TapeLock::~TapeLock() {
  if (lockFileFd_ >= 0) ::close(lockFileFd_);
}

}  // namespace quorvine::tape
