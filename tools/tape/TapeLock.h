#pragma once
// Serialises the runs that read one tape: an exclusive flock held from open to exit. An archive
// file is locked itself; a device through a lock file named after it, so that the lock does not
// depend on what the tape driver makes of flock.

#include <string>

#include "tools/tape/OpenTape.h"

namespace quorvine::tape {

class TapeLock {
 public:
  // Waits for the lock; says on stderr that it waits when another run holds it.
  explicit TapeLock(const OpenTape& tape);
  ~TapeLock();
  TapeLock(const TapeLock&) = delete;
  TapeLock& operator=(const TapeLock&) = delete;

 private:
  int lockFileFd_ = -1;
};

// The lock file for a tape device: /run/lock/tape-NAME.lock, or in $TMPDIR (/tmp) when
// /run/lock is missing.
std::string lockFilePathFor(const std::string& devicePath, bool runLockUsable,
                            const std::string& tmpDir);

}  // namespace quorvine::tape
