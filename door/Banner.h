#pragma once

#include "include/Door.h"

namespace quorvine {

// The program's title block, in the caller's yellow, on both sides.
void showBanner(Door& door);

}  // namespace quorvine
