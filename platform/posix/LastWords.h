#pragma once
// Terminals put back even when a fatal signal ends the door (a fault, an abort, a signal whose
// default is to end the process): the lines and the console note their saved states here while
// they hold them, and the signal handlers restore every noted state before the signal takes its
// course. SIGKILL alone leaves a terminal as it was at that moment.

#include "SavedTerminal.h"

namespace quorvine {

// Notes a saved state until forgetTerminal; the object must stay where it is meanwhile. At most
// a handful are held at once (the console, a line's input and output); more are not noted.
void rememberTerminal(const SavedTerminal* saved);
void forgetTerminal(const SavedTerminal* saved);
// Async-signal-safe: only tcsetattr and fcntl.
void restoreRememberedTerminals();

}  // namespace quorvine
