#pragma once
// The one way out of the run.

#include "include/Door.h"

namespace quorvine {

// Closes every channel, raises DTR and RTS on the port commPort names for the BBS, and ends
// the process with status 0. Shows nothing and logs nothing of its own.
[[noreturn]] void returnToBbs(Door& door);

}  // namespace quorvine
