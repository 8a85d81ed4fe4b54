#pragma once
// The run of the door: one caller, from start-up to the return to the BBS. The flow's own
// operations (the exit, the step boundary, the key wait, the keyboard timer) that the lower
// subsystems call back into live with it.

#include "platform/Platform.h"

namespace quorvine {

// Never returns: the run ends by throwing ProcessEnded (include/ProcessEnded.h).
[[noreturn]] void runDoor(Platform& platform);

}  // namespace quorvine
