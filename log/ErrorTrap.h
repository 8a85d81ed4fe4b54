#pragma once
// The one error trap: every numbered failure of the run ends here, in one of five reactions,
// and then in returnToBbs.

#include "include/Door.h"

namespace quorvine {

void armErrorTrap(Door& door);
[[noreturn]] void errorTrap(Door& door, int errorNumber);

}  // namespace quorvine
