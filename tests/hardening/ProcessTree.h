#pragma once
// The processes below one process in the parent chain, found by their command name while they
// run: how a test finds the `tape` or `dsz` that a door has started, to end it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace hardening {

// Living descendants of `ancestor` (children, their children, ...) whose command name is
// `name`; zombies do not count.
std::vector<pid_t> descendantsNamed(pid_t ancestor, const std::string& name);

// True while `pid` runs (not ended, not a zombie).
bool isRunning(pid_t pid);

}  // namespace hardening
