#pragma once
// The strings the local console needs from terminfo: the three display operations the door
// uses and the key strings the terminal sends. The terminal is only described, never taken
// over (no initscr, no alternate screen, no keypad-transmit mode).

#include <string>
#include <string_view>
#include <vector>

#include "platform/Console.h"

namespace quorvine {

struct TerminalStrings {
  std::string clear;          // clears the display and homes the cursor
  std::string cursorAddress;  // terminfo "cup" with its parameters; empty: the ANSI form
  std::string cursorVisible;
  std::string resetAttributes;    // colours and attributes back to the terminal's normal
  std::vector<KeySequence> keys;  // from terminfo alone; the decoder adds the common forms
  // A terminal that shows neither colours nor cursor movement: no type, "dumb", one terminfo
  // does not know, or one that can neither clear nor address the cursor. The display strings
  // are then empty but for a line end that stands for the clear, and no escape sequence of the
  // door's may reach the terminal.
  bool plain = false;
};

// Looks up `terminalType` ($TERM when null); a capability a known type lacks gets the ANSI
// form. `fd` is the terminal, or -1.
TerminalStrings loadTerminalStrings(const char* terminalType, int fd);

// The bytes that put the cursor at `row` and `column`, both counted from 1; none for a plain
// terminal.
std::string cursorMoveString(const TerminalStrings& strings, int row, int column);

// Removes terminfo delay marks ("$<50>"): they are instructions to tputs, not bytes to send.
std::string withoutPadding(std::string_view capability);

}  // namespace quorvine
