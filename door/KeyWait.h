#pragma once
// The one key wait of the door: the local keyboard and the modem, looked at in turn until one
// of them delivers a key text.

#include <string>

#include "Events.h"
#include "include/Door.h"
#include "platform/LocalKeyboard.h"

namespace quorvine {

// One key text. The local key of a pass is replaced by any modem byte of the same pass, and of
// several modem bytes only the last counts. Between passes it blocks in the platform's wait.
// Ends only with a key, through an event (timeout, hot key, termination) or a receive failure;
// while the error trap holds events, a termination request ends it with empty text.
std::string waitForKey(Door& door, LocalKeyboard& keyboard, DoorEvents& events);

// A prompt's wait: the keyboard timeout armed for exactly the length of the wait.
std::string timedKeyWait(Door& door);

}  // namespace quorvine
