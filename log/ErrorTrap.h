#pragma once
// The one error trap: every numbered failure of the run ends here, in one of five reactions,
// and then in returnToBbs.

#include <string_view>

#include "include/Door.h"

namespace quorvine {

void armErrorTrap(Door& door);
// `detail` is the failure's own account for the sysop (the file or device and the system's
// reason); it goes to the sysop's report, never to the screens or the log.
[[noreturn]] void errorTrap(Door& door, int errorNumber, std::string_view detail = {});

}  // namespace quorvine
