#pragma once
// Carries a transfer between the caller's pseudo-terminal master and a receiver on pipes, both
// ways, blocking in poll(), until `finished` says so or the receiver's output ends. Unlike the
// harness's relay, this one does not stop when the program on the slave ends.

#include <functional>

#include "tests/e2e/Harness.h"

namespace bench {

// `drained` (or -1) is read and dropped on the way: a console nobody reads would stall the door.
void relayUntil(int master, int drained, e2e::Receiver& receiver, double deadlineSeconds,
                const std::function<bool()>& finished);

}  // namespace bench
