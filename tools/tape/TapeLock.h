#pragma once
// Serialises the runs that read one tape: an exclusive flock on a lock file of tape's own, held
// from open to exit. Never a lock on the archive itself, which any account that can read it could
// hold. The lock file is ARCHIVE.lock beside an archive file (or, where that directory is not
// writable, /run/lock/tape-NAME.lock), /run/lock/tape-DEVICE.lock for a tape device and, on this
// machine, /run/lock/tape-NAME.lock for a remote tape (NAME its host and path made one file name,
// OpenTape::localName). It is created 0600 and never opened through a symlink.
//
// A run that finds the tape locked says so and waits at most kLockWaitSeconds, then fails with
// "tape busy" (ExitCode::busy). SIGTERM and SIGHUP end the wait, as they end the run.

#include <string>

#include "tools/tape/OpenTape.h"

namespace quorvine::tape {

inline constexpr int kLockWaitSeconds = 60;

class TapeLock {
 public:
  explicit TapeLock(const OpenTape& tape);
  ~TapeLock();
  TapeLock(const TapeLock&) = delete;
  TapeLock& operator=(const TapeLock&) = delete;

 private:
  int lockFileFd_ = -1;
};

// The lock file under /run/lock (or $TMPDIR, /tmp, when /run/lock is missing) for a tape device,
// or for an archive file whose own directory takes no new file.
std::string lockFilePathFor(const std::string& devicePath, bool runLockUsable,
                            const std::string& tmpDir);

}  // namespace quorvine::tape
