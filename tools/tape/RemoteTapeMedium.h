#pragma once
// A tape drive or an archive file on another machine, read through its remote tape server.
// The drive's host serialises the machines that share the drive by its exclusive open: while
// it answers "busy", the open is retried (said once to the sysop, given up after a bounded
// wait with "tape busy", ExitCode::busy).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tools/tape/RemoteTapeName.h"
#include "tools/tape/TapeLock.h"
#include "tools/tape/TapeMedium.h"

namespace quorvine::tape {

struct RemoteTapeAccess {
  RemoteTapeName name;
  std::string shownName;                   // as the sysop wrote it, for messages
  std::optional<std::string> remoteShell;  // $RSH; ssh when unset
  std::string serverCommand;               // $TAPE_RMT; /etc/rmt when unset
};

// The same bound as a wait for the local lock.
struct BusyRetry {
  std::chrono::milliseconds limit{kLockWaitSeconds * 1000};
  std::chrono::milliseconds interval{2'000};
};

// Raises TapeError when the tape cannot be opened there.
std::unique_ptr<TapeMedium> openRemoteTape(const RemoteTapeAccess& access,
                                           const BusyRetry& busy = {});

}  // namespace quorvine::tape
