#pragma once
// The program entry of the door: one caller, from start-up to the return to the BBS.

#include "platform/Platform.h"

namespace quorvine {

// Never returns: the run ends by throwing ProcessEnded (include/ProcessEnded.h).
[[noreturn]] void runDoor(Platform& platform);

}  // namespace quorvine
