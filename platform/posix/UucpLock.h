#pragma once
// The UUCP lock file that minicom, cu and the uucp tools honour for a serial device: LCK..NAME
// in /var/lock ($QUORVINE_LOCK_DIR when set), in the HDB form: the holder's PID as ten
// characters, right-aligned, and a newline. NAME is the device's path without "/dev/", with any
// further "/" as "_" (LCK..ttyS0, LCK..pts_3), after symbolic links are followed, so every name
// of one device finds one lock. The lock is written under a name of its own and linked into
// place, so it appears whole or not at all; a lock whose process has gone is stale and is taken
// over. A lock held by one of this process's ancestors (the door that started this program) is
// the ancestor's to keep and counts as held for us.

#include <sys/types.h>

#include <string>

namespace quorvine {

class UucpLock {
 public:
  enum class Outcome {
    taken,           // the lock file is ours until release()
    heldByAncestor,  // our parent (or its parent ...) holds it: nothing to take or release
    busy,            // another live process holds it
    skipped,         // no lock directory we may write: the device is used without a lock
  };
  struct Result {
    Outcome outcome = Outcome::skipped;
    pid_t holder = 0;    // busy, heldByAncestor: the PID in the lock file
    std::string path;    // the lock file's path
    std::string detail;  // skipped: why, for the sysop
  };

  UucpLock() = default;
  ~UucpLock() { release(); }
  UucpLock(UucpLock&& other) noexcept;
  UucpLock& operator=(UucpLock&& other) noexcept;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock of `devicePath` for this process, in `directory` (empty: the default).
  Result take(const std::string& devicePath, const std::string& directory = {});
  // Removes the lock file when it still names this process.
  void release();
  bool holds() const { return !held_.empty(); }

  // $QUORVINE_LOCK_DIR when set and not empty, else /var/lock.
  static std::string defaultDirectory();
  // "LCK..ttyS0" for /dev/ttyS0 (and for a symbolic link to it).
  static std::string lockName(const std::string& devicePath);

 private:
  std::string held_;  // the lock file's path while it is ours
};

}  // namespace quorvine
