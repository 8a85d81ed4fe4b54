#pragma once
// Start-up: the command tail and the control file, the channels, the caller data, the colours,
// the caller's opening log group and the serial port.

#include <string>
#include <string_view>

#include "include/Door.h"

namespace quorvine {

// The control path from the command tail: leading blanks skipped, a to z in capitals, inner and
// trailing blanks kept; empty when the tail is.
std::string controlPathFromTail(std::string_view commandTail);

void startUp(Door& door);

}  // namespace quorvine
