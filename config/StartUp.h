#pragma once
// Start-up: the command tail and the control file, the channels, the caller data, the colours,
// the caller's opening log group and the serial port.

#include <string>
#include <string_view>

#include "include/Door.h"

namespace quorvine {

// The control path from the command tail: leading blanks skipped, a to z in capitals, inner and
// trailing blanks kept; empty when the tail is. A carriage return ends the tail, as on DOS.
std::string controlPathFromTail(std::string_view commandTail);

// The speed the port opens at: lockedSpeed (in capitals) unless that is "NO", else the caller's.
std::string portSpeed(const ControlRecord& control, std::string_view callerSpeed);
// The serial port's open string: commPort, the speed, ",", commParams, nothing between them.
std::string buildPortSpec(const ControlRecord& control, std::string_view speed);

void startUp(Door& door);

}  // namespace quorvine
