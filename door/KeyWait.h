#pragma once
// The one key wait of the door: the local keyboard and the modem, looked at in turn until one
// of them delivers a key text.

#include <string>

#include "CallerKeys.h"
#include "Events.h"
#include "include/Door.h"
#include "platform/LocalKeyboard.h"

namespace quorvine {

// One key text, the local keyboard's first when both sides have one; no key is lost, each
// waits for a later wait. Between passes it blocks in the platform's wait. A timed wait ends
// only with a key, through an event (timeout, hot key, termination) or a receive failure. An
// untimed one (the error trap's) ends with empty text as soon as no answer can come: a
// termination request, the caller's hang-up, the watched carrier lost for its CD time, and at
// the latest after the keyboard timeout's length.
std::string waitForKey(Door& door, LocalKeyboard& keyboard, CallerKeys& callerKeys,
                       DoorEvents& events);

}  // namespace quorvine
