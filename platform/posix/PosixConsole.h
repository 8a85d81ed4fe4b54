#pragma once
// The local console on Linux: the controlling terminal (/dev/tty) in raw mode, with display
// operations and key sequences from terminfo for $TERM (ANSI forms as the fallback), looked up
// when the first bytes go to the terminal or a key sequence is asked for. When the
// caller's line is the door's own terminal (a BBS that starts the door on its pseudo-terminal),
// there is no separate console: it is absent. Which line is the caller's is known only once the
// control file has named the port, so a terminal that may be that line is held unused until
// then.

#include <vector>

#include "FileIdentity.h"
#include "platform/Console.h"

namespace quorvine {

class PosixConsole : public Console {
 public:
  // Without a controlling terminal the console is absent: output is dropped and no key arrives.
  // A controlling terminal among `callerFiles` (what the device table's entries may be) is held
  // unused, as absent, until callerLineChosen says.
  explicit PosixConsole(const std::vector<FileIdentity>& callerFiles = {});
  ~PosixConsole() override;  // restores the terminal, its colours included

  // The caller's port is open (or being opened) on `lineFiles`: the console is taken, or is
  // absent for the rest of the run when it is that line.
  void callerLineChosen(const std::vector<FileIdentity>& lineFiles);
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  // Puts the terminal back as it was found, with its colours and attributes reset when the door
  // wrote to it; safe to call more than once.
  void restore();

  bool present() const override;
  // Collects the bytes; they reach the terminal at flushOutput (the waiter's, before the door
  // blocks), before an external program gets the terminal, and at the end.
  void write(std::string_view bytes) override;
  void flushOutput() override;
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
  struct Piece;
  void take();
  void letGo();
  void collect(Piece piece);
  void collected();  // passes the collected bytes on when they are many or nothing waits

  struct State;
  State* state_;
};

}  // namespace quorvine
