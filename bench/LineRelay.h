#pragma once
// Carries a transfer between the caller's side of the line and a receiver on pipes, both ways,
// blocking in poll(), until `finished` says so or the receiver's output ends. Unlike the
// harness's relay, this one does not stop when the program on the other side ends.

#include <functional>
#include <string>

#include "tests/e2e/Harness.h"

namespace bench {

struct RelayEnds {
  int line = -1;     // the caller's end: a pseudo-terminal master or a socket
  int drained = -1;  // read and dropped on the way (a console nobody reads would stall), or -1
  // Bytes from the line that arrived before the relay began, for the receiver first.
  std::string early;
  // Applied to what the line gives before the receiver gets it, and to what the receiver sends
  // before the line gets it; none: the bytes as they are.
  std::function<std::string(std::string_view)> fromLine;
  std::function<std::string(std::string_view)> toLine;
};

void relayUntil(RelayEnds& ends, e2e::Receiver& receiver, double deadlineSeconds,
                const std::function<bool()>& finished);

}  // namespace bench
