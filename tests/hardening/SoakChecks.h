#pragma once
// What every soak call is checked for once the door has ended, whatever ended it: the exit
// status, processes left, the log group and its ending, the delivered files, the terminals, the
// caller's device, and files and lock files left in the node.

#include <string>

#include "tests/e2e/Harness.h"
#include "tests/hardening/CallerRelay.h"
#include "tests/hardening/SoakCall.h"

namespace hardening {

inline const std::string kTimeoutText = "Keyboard timeout...  Returning to BBS...";
inline const std::string kNotAvailableText = " is not available for download!";

// What the checks need to know of a call that has ended.
struct EndedCall {
  const SoakNode& node;
  const SoakTape& tape;
  const CallPlan& plan;
  e2e::DoorProcess& door;
  CallerRelay* relay;  // null when the call did not reach the transfer
  bool hungUp;         // the caller's line has gone
  bool ownLog;         // the log is the node's alone: its new text is exactly this call's group
  size_t logBefore;    // the log's size before the call
};

// Adds every problem found to `result`, and its allowed endings and findings.
void checkEndedCall(const EndedCall& call, CallResult& result);

}  // namespace hardening
