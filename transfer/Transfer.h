#pragma once
// The start-or-abort prompt after the restore, and the protocol driver's run.

#include <string>
#include <string_view>

#include "include/Door.h"

namespace quorvine {

// The driver's command line, sending the copy at `copyHostPath`.
std::string transferCommand(Door& door, std::string_view copyHostPath);
[[noreturn]] void offerTransfer(Door& door);

}  // namespace quorvine
