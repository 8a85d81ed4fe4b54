#pragma once
// The start-or-abort prompt after the restore, and the protocol driver's run.

#include <string>

#include "include/Door.h"

namespace quorvine {

std::string transferCommand(const Door& door);
[[noreturn]] void offerTransfer(Door& door);

}  // namespace quorvine
