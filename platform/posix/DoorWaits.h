#pragma once
// What the door's waits in PosixWaiter tell the rest of the platform: each step of the door's
// flow ends at a wait. So the console collects a step's output and writes it there, in one
// write; and an input is known to hold nothing to read, so that no read is made that could only
// answer EAGAIN, from a read that emptied it (EAGAIN, or a read shorter than asked for) or from
// a wait that watched it and saw nothing, until the next wait ends: the waits are where the
// door learns that something may have arrived. Where no PosixWaiter does the waiting (a part of
// the platform used on its own), output is written at once and every read is made.

namespace quorvine::doorWaits {

// Whether a PosixWaiter does the waiting. Then a read that returns less than asked for has
// also emptied its input (an end of input behind it is seen by the next wait at once).
bool inUse();

// A read of `fd` found nothing more.
void readToEnd(int fd);
// True when nothing can have been noticed on `fd` since it was found empty.
bool knownEmpty(int fd);
// Nothing is known of `fd` any more (a new descriptor under its number, or poll has just said
// something is there).
void forget(int fd);

// For PosixWaiter: a waiter now does (or no longer does) the waiting; one of its waits has
// ended, and `quiet` (of `count`) were watched for input and had none.
void waiterArrived();
void waiterLeft();
void waitEnded(const int* quiet, int count);

}  // namespace quorvine::doorWaits
