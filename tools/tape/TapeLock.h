#pragma once
// A run's turn at its tape: restores, lists and indexes of one tape (an archive file, a drive,
// a remote drive's host and path) run one at a time, in the order they started, whatever the
// account (TapeQueue). Taken before the tape is opened, held until the run ends.
//
// A run that finds others before it says so (to the sysop, and as "wait N" to the door) and
// waits at most TAPE_WAIT seconds, then fails with "tape busy" (ExitCode::busy). SIGTERM and
// SIGHUP end the wait, as they end the run; its ticket goes with it.

#include <chrono>
#include <optional>

#include "tools/tape/TapeQueue.h"

namespace quorvine::tape {

struct TapeSettings;

// How long a remote drive's host may answer "busy" before the open gives up.
inline constexpr int kLockWaitSeconds = 60;

class TapeLock {
 public:
  explicit TapeLock(const TapeSettings& settings);
  TapeLock(const TapeLock&) = delete;
  TapeLock& operator=(const TapeLock&) = delete;

  // How long the run waited for its turn.
  std::chrono::steady_clock::duration waited() const { return waited_; }

 private:
  std::optional<TapeQueue> queue_;
  std::chrono::steady_clock::duration waited_{};
};

}  // namespace quorvine::tape
