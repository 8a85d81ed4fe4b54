#pragma once
// The caller's screens between the banner and the tape restore. Each writes the same lines to
// the local screen and to the modem; every question is a timed wait.

#include "include/Door.h"

namespace quorvine {

void showIntroduction(Door& door);
// Returns on Y; N ends the run.
void askContinue(Door& door);
// Returns once Enter has been pressed.
void showDelayNotice(Door& door);
// Returns with protocolKey "z", "x" or "y"; Q ends the run.
void askProtocol(Door& door);
// Returns with a fileName of 6 characters or more; a shorter one ends the run silently.
void askFileName(Door& door);
// True for Y, false for N (the name is asked for again).
bool askConfirmation(Door& door);

}  // namespace quorvine
