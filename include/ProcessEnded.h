#pragma once
// How the run ends. endProcess throws ProcessEnded, which only the program's entry catches: the
// stack unwinds (the console is restored by its owner) and main returns the status. It is not a
// std::exception on purpose, so no handler for failures can swallow the end of the run.

namespace quorvine {

struct ProcessEnded {
  int status;
};

[[noreturn]] inline void endProcess(int status) { throw ProcessEnded{status}; }

}  // namespace quorvine
