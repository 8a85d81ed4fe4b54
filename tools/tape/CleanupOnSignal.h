#pragma once
// A run killed by SIGINT, SIGTERM or SIGHUP must not leave its half-written temporary file
// beside DEST, nor its ticket in the tape's queue: the handler removes the registered paths and
// dies of the same signal.

#include <string>

namespace quorvine::tape {

void installSignalCleanup();
// Registered before the file is created, so that no moment leaves it unguarded.
void removeOnSignal(const std::string& path);
void forgetRemoveOnSignal();
// The run's ticket, registered once its name stands.
void removeTicketOnSignal(const std::string& path);
void forgetTicketOnSignal();

}  // namespace quorvine::tape
