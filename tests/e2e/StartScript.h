#pragma once
// A BBS's start script for a native door, as the tests write it: it notes the caller's
// terminal (stty -g and the descriptor flags of its standard input, which it shares with the
// door) before it runs the door and again after, so a test can tell the terminal was handed
// back exactly as found.

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/e2e/Harness.h"
#include "tests/support/Processes.h"

namespace e2e {

struct TerminalState {
  std::string stty;   // stty -g
  std::string flags;  // the file status flags, octal, as /proc shows them
  bool operator==(const TerminalState&) const = default;
};

class StartScript {
 public:
  // Written into `dir`; its notes go there as well.
  explicit StartScript(const std::string& dir);
  // The wrapper for DoorOptions::wrapper: the script runs the door it is given.
  std::vector<std::string> wrapper() const { return {"/bin/sh", script_}; }
  TerminalState before() const;
  TerminalState after() const;

 private:
  std::string dir_;
  std::string script_;
};

// The processes `pid` has started (the door under its start script).
using testsupport::childrenOf;

std::string describe(const TerminalState& state);

}  // namespace e2e
