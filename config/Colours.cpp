#include "Colours.h"

#include "include/Text.h"

namespace quorvine {

void chooseColours(Door& door) {
  door.state.screenMode = toUpperAscii(door.state.screenMode);
  if (door.state.screenMode == "ANSI") {
    // Each colour switches every attribute off first, which also ends blinking.
    door.colours = ColourSet{
        .red = "\x1b[0;1;31;40m",
        .yellow = "\x1b[0;1;33;40m",
        .blue = "\x1b[0;1;34;40m",
        .green = "\x1b[0;1;32;40m",
        .blink = "\x1b[5m",
    };
  } else {
    door.colours = ColourSet{};
  }
}

}  // namespace quorvine
