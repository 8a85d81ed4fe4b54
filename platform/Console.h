#pragma once
// The local console: the sysop's display and keyboard. On Linux it is the door's controlling
// terminal in raw mode; without one (or when the caller's line is the door's own terminal) it is
// absent: output is dropped and no key ever arrives.

#include <string>
#include <string_view>
#include <vector>

namespace quorvine {

// A byte sequence the terminal sends for a key that has no character code, and what it means.
struct KeySequence {
  std::string bytes;
  int scanCode;  // PC scan code; 68 is F10, the hot key
};

class Console {
 public:
  virtual ~Console() = default;
  virtual bool present() const = 0;
  // Writes every byte, or raises 57 when the terminal does not take them whole.
  virtual void write(std::string_view bytes) = 0;
  virtual void clearDisplay() = 0;                    // cursor to the top left
  virtual void placeCursor(int row, int column) = 0;  // counted from 1
  virtual void showCursor() = 0;
  // Bytes typed since the last call, without waiting; empty when none.
  virtual std::string readInput() = 0;
  // The sequences this terminal sends for keys without a character code (terminfo for $TERM);
  // the key decoder knows the common xterm and Linux console forms itself.
  virtual std::vector<KeySequence> keySequences() const = 0;
  // Writes what write() and the display operations have collected, when the console collects
  // its output: the waiter calls it before the door blocks, so that a step of the door's flow
  // reaches the terminal in one write. A console that writes at once has nothing to do.
  virtual void flushOutput() {}
  // Around an external program: the terminal back in its normal mode, then raw again.
  virtual void suspend() = 0;
  virtual void resume() = 0;
  // A handle to wait on for input (a file descriptor), or -1.
  virtual int pollHandle() const = 0;
};

}  // namespace quorvine
