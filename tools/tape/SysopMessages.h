#pragma once
// What tape tells the sysop besides its result: falls-back, damage skipped, waits, failures.
// They go to the error file the door names in $QUORVINE_ERRORS (appended, one write per line,
// so lines of several programs never interleave), else to standard error. Neither may hold up
// a restore: a terminal that does not take a line within a moment loses that line.

#include <functional>
#include <string>

namespace quorvine::tape {

// Writes "tape: " + `text` + a line end, after ending a progress line that is being drawn.
void tellSysop(const std::string& text);
// Called before each message while a progress line may be open; empty to stop.
void onMessage(std::function<void()> endProgressLine);

// Standard error as a descriptor that never blocks, or -1 when it is no terminal the sysop
// watches: not a terminal at all, or the caller's own line (the device the door hands on in
// $QUORVINE_COM1 or $QUORVINE_COM2).
int sysopTerminal();

}  // namespace quorvine::tape
