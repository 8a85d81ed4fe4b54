#pragma once
// One call of the soak: the real door behind the group watcher, driven to the plan's point and
// ended there by the plan's way, then checked for everything a call may not leave behind.

#include <string>
#include <vector>

#include "tests/hardening/SoakNode.h"
#include "tests/hardening/SoakPlan.h"
#include "tests/hardening/WatchedCall.h"

namespace hardening {

// What a problem is about, for the soak's figures.
enum class Trouble {
  course,    // the call did not go as planned (the door ended early, never ended, ...)
  exit,      // an exit status other than 0, or a signal
  process,   // a process left running
  file,      // a temporary or other file left, or the restored copy where it must be gone
  lock,      // a lock file left in $QUORVINE_LOCK_DIR (the line's UUCP lock, a copy's hold)
  device,    // the caller's device still held
  terminal,  // a terminal's settings or descriptor flags not as they were
  log,       // a log group not whole, or not ending as the way of ending says
  delivery,  // a delivered file not byte-identical to the tape's member
};
inline constexpr int kTroubleCount = 9;
const char* troubleName(Trouble trouble);

struct Problem {
  Trouble kind;
  std::string text;
};

struct CallResult {
  std::string caller;
  std::vector<Problem> problems;
  std::vector<Ending> allowedEndings;  // for the check of a shared log as a whole
  bool earlyTimeout = false;           // the door's fast clock ran out before the way was taken
  bool tapeFinishedFirst = false;      // killTape: `tape` had ended before the kill
  bool downloaded = false;             // a whole file reached the caller
  bool lineLockSeen = false;           // the COM2 line's UUCP lock was there during the call
};

// Plays `plan` as the call of `caller` on `node`. With `ownLog` the log's new text must be
// exactly this call's group; otherwise the group is looked for in the shared log.
CallResult playSoakCall(SoakNode& node, const SoakTape& tape, const CallPlan& plan,
                        const std::string& caller, bool ownLog);

}  // namespace hardening
