#pragma once
// A restore killed by SIGINT, SIGTERM or SIGHUP must not leave its half-written temporary file
// beside DEST: the handler removes the one registered path and dies of the same signal.

#include <string>

namespace quorvine::tape {

void installSignalCleanup();
// Registered before the file is created, so that no moment leaves it unguarded.
void removeOnSignal(const std::string& path);
void forgetRemoveOnSignal();

}  // namespace quorvine::tape
