#pragma once

#include "include/Door.h"

namespace quorvine {

// Upper-cases screenMode and fills the colour set: SGR strings for "ANSI", empty otherwise.
void chooseColours(Door& door);

}  // namespace quorvine
