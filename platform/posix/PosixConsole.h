#pragma once
// The local console on Linux: the controlling terminal (/dev/tty) in raw mode, with display
// operations and key sequences from terminfo for $TERM (ANSI forms as the fallback).

#include "platform/Console.h"

namespace quorvine {

class PosixConsole : public Console {
 public:
  // With `absent` (the caller's line is the door's own terminal) or without a controlling
  // terminal, the console is absent: output is dropped and no key arrives.
  explicit PosixConsole(bool absent);
  ~PosixConsole() override;  // restores the terminal
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  // Puts the terminal back as it was found; safe to call more than once.
  void restore();

  bool present() const override;
  void write(std::string_view bytes) override;
  void clearDisplay() override;
  void placeCursor(int row, int column) override;
  void showCursor() override;
  std::string readInput() override;
  std::vector<KeySequence> keySequences() const override;
  void suspend() override;
  // Raw mode again; input typed while suspended belonged to the external program and is
  // discarded, so an F10 typed during a transfer never reaches the door.
  void resume() override;
  int pollHandle() const override;

 private:
  struct State;
  State* state_;
};

}  // namespace quorvine
