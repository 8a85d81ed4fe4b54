#pragma once
// Carries a transfer between the caller's side of the line and a receiver on pipes, both ways,
// blocking in poll(), until `finished` says so or the receiver's output ends. Unlike the
// harness's relay, this one does not stop when the program on the other side ends.

#include <functional>
#include <string>
#include <string_view>

#include "tests/e2e/Harness.h"

namespace bench {

struct RelayEnds {
  int line = -1;     // the caller's end: a pseudo-terminal master or a socket
  int drained = -1;  // read and dropped on the way (a console nobody reads would stall), or -1
  // Data from the line that arrived before the relay began, for the receiver first.
  std::string early;
  // The line's framing as the caller speaks it (telnet's), or null: the bytes as they are.
  e2e::ModemFraming* framing = nullptr;
  // Sees the line's data, framing taken out, as it arrives.
  std::function<void(std::string_view)> onLineData;
};

void relayUntil(RelayEnds& ends, e2e::Receiver& receiver, double deadlineSeconds,
                const std::function<bool()>& finished);

}  // namespace bench
